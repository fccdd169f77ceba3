// What the driver does about a line that has died, as a schedule over a clock that
// the caller passes in (milliseconds): when to try to get it back, and which steps are
// worth telling. Nothing here touches the system; the driver does the trying.
//
// A network line is tried again 1 s after it is lost, then after twice as long each
// time a try fails, up to 30 s between tries. A device is looked for every second, as
// a USB adapter may be plugged in again at any moment, and a failed look is told only
// when its reason is new (not once a second that the device is still away). A line
// open again counts as back only once it has stayed up for PROVE_MS: a server that
// takes the connection and closes it at once (ser2net's "Port already in use") makes
// a failed try, and the tries go on at the growing interval, not every second.
#pragma once

#include <string>

#include "seam/driver.h"

class Revival {
public:
    static constexpr long long FIRST_MS = 1000;
    static constexpr long long LONGEST_MS = 30000;
    static constexpr long long LOOK_MS = 1000;
    static constexpr long long PROVE_MS = 2000;

    Revival() = default;
    explicit Revival(LineRetry retry) : retry_(retry) {}

    LineRetry retry() const { return retry_; }
    bool down() const { return state_ == State::down; }
    // The line is up and has proved itself: nothing to do until it dies.
    bool settled() const { return state_ == State::up; }

    // The line has died at `now`, for `why`: the step to tell, a loss, or a failed try
    // when it had not yet proved itself since it was last back.
    LineEvent died(long long now, const std::string& why);
    // A try is due at `now`.
    bool due(long long now) const;
    // A try has begun (a connection is being made): no other is due until it ends.
    void trying();
    // The program is ending and needs the line: a line that is down is tried at
    // `now`, and the tries after it come at the first interval and on from there. A
    // try under way goes on.
    void hurry(long long now);
    // The try failed at `now`, for `why`: true with the step to tell, false when it
    // says nothing new.
    bool failed(long long now, const std::string& why, LineEvent& tell);
    // The try opened the line at `now`.
    void reopened(long long now);
    // At `now`, a line open again that has stayed up is back: true with the step.
    bool proven(long long now, LineEvent& tell);
    // How long from `now` until due() or proven() may change; -1 never.
    long long wait_ms(long long now) const;

private:
    enum class State : unsigned char { up, proving, down };

    bool tries() const { return retry_ == LineRetry::after || retry_ == LineRetry::watch; }
    LineEvent step(LineEventKind kind, const std::string& why) const;
    void next_try(long long now, bool grow);

    LineRetry retry_ = LineRetry::none;
    State state_ = State::up;
    long long delay_ms_ = 0;   // from one try to the next
    long long next_try_ = -1;  // when the next try is due; -1 none
    long long proving_until_ = 0;
    std::string last_told_;  // the reason last told, for a device's looks
};
