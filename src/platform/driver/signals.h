// The signals a BBS sends (SIGHUP, SIGTERM) and the terminal raises (SIGINT), taken
// while a driver lives: each a flag that every driver call and every round of a wait
// looks at, and a byte in a pipe that wakes a wait already asleep when one comes.
// SIGPIPE is ignored: a caller or a server that goes away must show up as a dead line,
// not kill the program.
#pragma once

#include <signal.h>

#include "platform/driver/wait.h"

namespace signals_detail {
// Any signal since the driver last looked: the one flag a busy driver call tests.
inline volatile sig_atomic_t arrived = 0;
}  // namespace signals_detail

class Signals : public WaitSource {
public:
    // The first of them alive takes the signals (SIGHUP and SIGINT only unless they
    // were ignored when the program started: what the BBS chose to ignore stays
    // ignored) and makes the pipe; the last gives them back (a test may make the next
    // driver before the last one has gone).
    Signals();
    ~Signals() override;
    Signals(const Signals&) = delete;
    Signals& operator=(const Signals&) = delete;

    static bool arrived() { return signals_detail::arrived != 0; }
    // Cleared before the flags are looked at: one that comes meanwhile sets it again.
    static void clear_arrived() { signals_detail::arrived = 0; }
    // SIGHUP or SIGTERM has come: the BBS ends the door.
    static bool hangup();
    // Which of them came (the last): SIGHUP or SIGTERM, 0 for none.
    static int hangup_signal_number();
    // Every SIGHUP and SIGTERM so far, for those that come while the program ends.
    static long hangups();
    // SIGINT has come and not been taken.
    static bool interrupt();
    static void clear_interrupt();

    // The wake pipe, in the sleep's watch; drained when it is ready.
    void watch(PollSet& set);
    void ready(int tag, short revents, long long now_us) override;
};
