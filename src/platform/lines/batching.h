// When a line's bytes meet the system: the batching rules of a line, apart from the
// bytes themselves.
//
// On a stream (standard streams, fd:N, tcp://, rfc2217://) what is handed over may
// wait in the output buffer for a moment, so that a relay moving one character at a
// time hands the system a chunk per write instead of a byte: one system call per
// relayed byte costs more than the byte's share of any stream's speed. What waits so
// goes out when a chunk has gathered, when the driver is about to wait, when the
// status is asked, before any other request that reaches the far end, and otherwise
// at most DEFER_US after the oldest of it, on the next driver call. A flush in a
// burst (less than DEFER_US after the one before) may come back at once and leave
// its bytes to that; a flush after a quiet spell writes. A serial device is slower
// than any of that and writes at once.
//
// Input the other way: a stream just found with nothing more to say (a read that took
// less than it could, or a wait's poll that saw nothing) is not asked again for
// LOOK_US (a wait's poll still sees its input at once), so that a program that peeks
// at one line while it moves the other's text a character per pass does not pay a
// system call per character for the quiet one, nor a relay woken for one byte a
// second read for the next. A device is always asked.
//
// Pure: it keeps only times, each handed in (microseconds on the driver's clock), and
// the line tells it what holds its bytes back; so the rules are tested on a made-up
// clock.
#pragma once

#include <cstddef>

class Batching {
public:
    // A byte handed over on a stream waits at most this long for company, as long as
    // the program keeps calling the driver; and this much gathered goes at once: the
    // output buffer's size, for each write wakes the far end, and on a loopback that
    // wake-up costs the writer more than the bytes.
    static constexpr long long DEFER_US = 1000;
    static constexpr std::size_t CHUNK = 4096;
    // A quiet stream is asked for input again after this long: a busy relay moves
    // thousands of characters the other way meanwhile, and a key typed in it waits
    // no longer than a character's time on a serial line.
    static constexpr long long LOOK_US = 1000;

    explicit Batching(bool stream) : stream_(stream) {}

    bool stream() const { return stream_; }

    // A byte handed over at `now`, `queued` bytes waiting with it; `stalled`: the
    // system took nothing more at the last write. True: it is written now.
    bool write_on_send(long long now_us, std::size_t queued, bool stalled)
    {
        if (stream_ && queued == 1)
            oldest_us_ = now_us;
        return !stream_ || (queued >= CHUNK && !stalled);
    }

    // The system left output waiting at `now`: it is tried again when poll says there
    // is room, or DEFER_US from now.
    void left_waiting(long long now_us) { oldest_us_ = now_us; }

    // A flush at `now`. `free`: nothing holds its bytes back (the far end's flow
    // control, a full system buffer, a dead line, bytes of the backend's own) and the
    // backend does not pace the far end's transmitter. True: the flush may come back
    // at once, its bytes left to go with those that follow.
    bool flush_may_defer(long long now_us, bool free)
    {
        bool burst = now_us - last_flush_us_ < DEFER_US;
        last_flush_us_ = now_us;
        return stream_ && burst && free;
    }

    // What waits on a stream has waited DEFER_US or more by `now`.
    bool overdue(long long now_us) const { return stream_ && now_us - oldest_us_ >= DEFER_US; }

    // Whether the system is asked for input at `now`, and what the asking found:
    // `more`, it may hold more (the read took all it could).
    bool may_look(long long now_us) const { return now_us >= next_look_us_; }
    void looked(long long now_us, bool more) { next_look_us_ = stream_ && !more ? now_us + LOOK_US : 0; }
    void look_at_once() { next_look_us_ = 0; }

private:
    bool stream_;
    long long oldest_us_ = 0;  // when the output waiting began, or was last tried
    long long last_flush_us_ = -DEFER_US;
    long long next_look_us_ = 0;
};
