// When to try a modem's line again after it was lost: after 1, 2, 4 ... up to 30
// seconds. A line opened again is back, and the interval starts again from 1 second,
// only once it has stayed up for 2 seconds: ser2net-like servers, a modem that is
// starting or turning clients away, and a USB TNC half plugged in take the line and
// drop it at once, and are tried ever less often, without a word each time. The loss
// is said in one line on standard error, and so is the return.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "program_name.h"

class Redial {
public:
    static constexpr int64_t FIRST_MS = 1000;
    static constexpr int64_t LONGEST_MS = 30000;
    static constexpr int64_t STAYED_UP_MS = 2000;

    // `what` names the modem in the messages: "the modem at HOST:PORT".
    explicit Redial(std::string what) : what_(std::move(what)) {}

    // The line is open (again).
    void opened(int64_t now)
    {
        up_since_ = now;
        retry_at_ = -1;
    }

    // While it is open: once it has stayed up, the interval starts again and a loss
    // said is followed by its return.
    void check(int64_t now)
    {
        if (up_since_ < 0 || now - up_since_ < STAYED_UP_MS)
            return;
        up_since_ = -1;
        backoff_ms_ = FIRST_MS;
        if (lost_said_)
            std::fprintf(stderr, "%s: %s is back\n", program_name(), what_.c_str());
        lost_said_ = false;
    }

    // The open line is lost: said unless a loss is said and it has not been back since.
    void lost(const std::string& why, int64_t now)
    {
        check(now);
        up_since_ = -1;
        if (!lost_said_)
            std::fprintf(stderr, "%s: lost %s: %s; trying again\n", program_name(), what_.c_str(), why.c_str());
        lost_said_ = true;
        later(now);
    }

    // A try failed, or the line was lost: the next one after the interval, which doubles.
    void later(int64_t now)
    {
        retry_at_ = now + backoff_ms_;
        backoff_ms_ = std::min(backoff_ms_ * 2, LONGEST_MS);
    }

    // A try is due now (and is taken: call later() if it fails).
    bool due(int64_t now)
    {
        if (retry_at_ < 0 || now < retry_at_)
            return false;
        retry_at_ = -1;
        return true;
    }

    // The next time that check() or due() has something to do; -1 for none.
    int64_t next_event() const
    {
        if (retry_at_ >= 0)
            return retry_at_;
        return up_since_ >= 0 ? up_since_ + STAYED_UP_MS : -1;
    }

private:
    std::string what_;
    int64_t backoff_ms_ = FIRST_MS;
    int64_t retry_at_ = -1;
    int64_t up_since_ = -1;  // opened and not yet up for STAYED_UP_MS; -1 otherwise
    bool lost_said_ = false;
};
