// The end's bound: once the program is ending, every wait of the driver comes back by
// one moment, and past it a line whose output has not left is given up. The relay's
// own end sets it (Driver::end_within), a hang-up sets it when it is noticed, the
// shutdown sets it for the lines' last chance; a bound already set is never
// lengthened, and a SIGHUP or SIGTERM that comes during the end cuts what is left of
// it. Times are handed in, in milliseconds of the driver's clock.
#pragma once

#include <algorithm>
#include <climits>

class EndBound {
public:
    // How long a hang-up may take over, from the moment it is noticed: the BBS allows
    // five seconds between SIGHUP and SIGTERM, and a TNC that will not drop its link
    // or a line held by flow control must not keep the TNC from getting its callsign
    // back, or the program from ending, within them.
    static constexpr int HANGUP_GRACE_MS = 4000;
    // A further SIGHUP or SIGTERM while the program is ending leaves it this long.
    static constexpr int LAST_WORD_MS = 500;

    bool ending() const { return ending_; }

    // The program ends by `deadline_ms`, or sooner when a bound is set already.
    void bound(long long deadline_ms)
    {
        deadline_ms_ = ending_ ? std::min(deadline_ms_, deadline_ms) : deadline_ms;
        ending_ = true;
    }
    // A hang-up noticed at `now_ms`, with the count of SIGHUP and SIGTERM so far.
    void hang_up(long long now_ms, long hangups)
    {
        hangups_seen_ = hangups;
        bound(now_ms + HANGUP_GRACE_MS);
    }
    // While ending, with the count of SIGHUP and SIGTERM so far: one not seen before
    // is the BBS insisting, and what is left of the end is cut short. True when it was.
    bool insisted(long long now_ms, long hangups)
    {
        if (!ending_ || hangups == hangups_seen_)
            return false;
        hangups_seen_ = hangups;
        bound(now_ms + LAST_WORD_MS);
        return true;
    }
    // Whether the bound has passed at `now_ms` (never while not ending).
    bool passed(long long now_ms) const { return ending_ && now_ms >= deadline_ms_; }
    // What is left of the bound at `now_ms`: 0 once it has passed; -1 while not ending.
    int ms_left(long long now_ms) const
    {
        if (!ending_)
            return -1;
        return static_cast<int>(std::clamp(deadline_ms_ - now_ms, 0LL, static_cast<long long>(INT_MAX)));
    }
    // The bound in microseconds, as a wait's deadline: LLONG_MAX while not ending.
    long long deadline_us() const { return ending_ ? deadline_ms_ * 1000 : LLONG_MAX; }

private:
    bool ending_ = false;
    long long deadline_ms_ = 0;
    long hangups_seen_ = 0;  // SIGHUP and SIGTERM counted when the end began
};
