// The sysop's shell (the local command list's "!"): a program run with an empty
// command line on the sysop's terminal, or with /dev/null when there is none, never on
// a serial line (our standard streams may be the caller's or the TNC's). While it runs,
// Ctrl-C and Ctrl-\ at the terminal are its own, as system() leaves them, and the
// driver waits for it in its one wait, so that the lines keep receiving.
#pragma once

#include <sys/types.h>

#include <functional>

#include "platform/posix/fd.h"

class Shell {
public:
    // A running shell is looked at this often.
    static constexpr int CHECK_MS = 20;

    // Waits until the predicate holds (the driver's wait, with no limit).
    using WaitUntil = std::function<void(const std::function<bool()>&)>;

    // The pipe the exec's failure comes back through; false when there is none, and
    // nothing can be run.
    bool prepare();
    // Runs `program` (prepared) on `terminal_fd`, or /dev/null when it is -1, and waits
    // for it through `wait`; true when the program ran. A SIGINT taken meanwhile was
    // the shell's, and is forgotten.
    bool run(const char* program, int terminal_fd, const WaitUntil& wait);
    bool running() const { return pid_ >= 0; }
    // The program ends: a shell still running is hung up.
    void hang_up();

private:
    Pipe report_;
    pid_t pid_ = -1;
};
