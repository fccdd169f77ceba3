// The driver's one wait. Whatever the program waits for (room to send, output
// draining, a key, a pause, input, a running shell) the driver waits in rounds: its
// service, then the question whether the wait is over, then one sleep over every
// descriptor that may have something to say, each ready one handed to its owner.
//
// The time and the sleep are the clock's, handed in: the system's for the program, a
// made-up one in the tests, on which a wait's rounds run without any time passing.
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <vector>

// What a wait goes by: the time, and a sleep until a descriptor is ready or a timeout
// passes.
class WaitClock {
public:
    virtual ~WaitClock() = default;
    virtual long long now_us() = 0;
    // Sleeps until one of `fds` has something to say or `timeout_us` passes (negative:
    // no limit); the number of ready descriptors, as poll() gives it.
    virtual int sleep(std::vector<pollfd>& fds, long long timeout_us) = 0;
};

// CLOCK_MONOTONIC, and ppoll with a timeout in microseconds: a line's transmitter may
// be due to finish well within a millisecond.
class SystemClock final : public WaitClock {
public:
    SystemClock();  // the process's timer slack cut to a nanosecond
    long long now_us() override;
    int sleep(std::vector<pollfd>& fds, long long timeout_us) override;
};

class WaitSource;

// What one sleep watches: each descriptor with its owner (and the owner's tag for it),
// and the timeout, cut to the soonest thing due.
struct PollSet {
    struct Owner {
        WaitSource* source = nullptr;
        int tag = 0;
    };
    std::vector<pollfd> fds;
    std::vector<Owner> owners;
    long long timeout_us = -1;  // negative: no limit

    void clear(long long timeout);
    void add(int fd, short events, WaitSource* source, int tag = 0);
    void cap(long long us);  // the timeout cut to `us` when that is sooner (negative: no cut)
};

// An owner of descriptors a wait sleeps on.
class WaitSource {
public:
    virtual ~WaitSource() = default;
    // A descriptor of its own (`tag` as it was added) has something to say; `now_us`
    // is the driver's time, read after the sleep.
    virtual void ready(int tag, short revents, long long now_us) = 0;
    // A descriptor of its own watched for input had none.
    virtual void quiet(int /*tag*/, long long /*now_us*/) {}
};

// What a wait asks of the driver each round.
class WaitRound {
public:
    virtual ~WaitRound() = default;
    // The driver reads its clock: at the start of the wait and after each sleep.
    virtual void read_clock() = 0;
    // The driver's time, as it last read its clock.
    virtual long long now_us() const = 0;
    // Everything due before the wait's end is asked (the signals, the lines' news,
    // what a stream keeps back); the bound the program's end sets, in the clock's
    // microseconds (LLONG_MAX: none).
    virtual long long begin_round() = 0;
    // What the sleep watches, its timeout as the wait sets it.
    virtual void watch(PollSet& set, long long now_us) = 0;
};

class Wait {
public:
    explicit Wait(WaitClock& clock) : clock_(clock) {}

    // Rounds until `done` or `timeout_ms` (negative: no limit); false on the timeout.
    // The timeout runs from the clock's reading at the start, and the end's bound cuts
    // it.
    bool until(WaitRound& round, const std::function<bool()>& done, int timeout_ms);

private:
    void dispatch(long long now_us);

    WaitClock& clock_;
    PollSet set_;  // kept between waits, so that a wait allocates nothing
};
