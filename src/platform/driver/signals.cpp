/*
 * Turns signals into flags that the static queries read, plus a byte in a pipe that ends a sleep
 * in poll. The handler, the flags and the pipe are shared by all Signals objects: the first one
 * made installs them and the last one destroyed restores the old handling. watch() puts the pipe
 * into a sleep, and ready() empties it afterwards.
 */
#include "platform/driver/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/fd.h"

namespace {

volatile sig_atomic_t hangup_signal = 0;     // SIGHUP or SIGTERM
volatile sig_atomic_t hangup_count = 0;      // every one of them
volatile sig_atomic_t interrupt_signal = 0;  // SIGINT
Pipe wake;

struct SavedSignals {
    struct sigaction hup {};
    struct sigaction term {};
    struct sigaction intr {};
    struct sigaction pipe {};
};
SavedSignals saved_signals;
int takers = 0;  // Signals alive

void on_signal(int sig)
{
    // The handler may run between a failed call and its caller's look at errno, which write()
    // could change.
    int saved = errno;
    if (sig == SIGINT) {
        interrupt_signal = 1;
    } else {
        hangup_signal = sig;
        hangup_count = hangup_count + 1;
    }
    // Set after the flag it announces, so whoever sees it finds that flag set.
    signals_detail::arrived = 1;
    if (wake.write) {
        char c = 0;
        ssize_t n = write(wake.write.get(), &c, 1);
        (void)n;
    }
    errno = saved;
}

// Takes a signal unless it was ignored when we started (nohup, a background job), or
// `always`.
void take_signal(int sig, struct sigaction& old, bool always)
{
    struct sigaction current {};
    sigaction(sig, nullptr, &current);
    // Saved even when the signal stays ignored, since the destructor restores it regardless.
    old = current;
    if (!always && current.sa_handler == SIG_IGN)
        return;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

void clear_flags()
{
    hangup_signal = 0;
    hangup_count = 0;
    interrupt_signal = 0;
    signals_detail::arrived = 0;
}

}  // namespace

Signals::Signals()
{
    if (takers++ > 0)
        return;
    // Non-blocking, so that a full pipe cannot hang the handler; the bytes already in it wake the
    // sleep anyway.
    make_pipe(wake, O_CLOEXEC | O_NONBLOCK);
    clear_flags();
    take_signal(SIGTERM, saved_signals.term, true);
    take_signal(SIGHUP, saved_signals.hup, false);
    take_signal(SIGINT, saved_signals.intr, false);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &saved_signals.pipe);
}

Signals::~Signals()
{
    if (--takers > 0)
        return;
    sigaction(SIGTERM, &saved_signals.term, nullptr);
    sigaction(SIGHUP, &saved_signals.hup, nullptr);
    sigaction(SIGINT, &saved_signals.intr, nullptr);
    sigaction(SIGPIPE, &saved_signals.pipe, nullptr);
    // Closed only once the old handlers are back, so on_signal no longer writes to it.
    wake = Pipe();
    clear_flags();
}

bool Signals::hangup()
{
    return hangup_signal != 0;
}

int Signals::hangup_signal_number()
{
    return hangup_signal;
}

long Signals::hangups()
{
    return hangup_count;
}

bool Signals::interrupt()
{
    return interrupt_signal != 0;
}

void Signals::clear_interrupt()
{
    interrupt_signal = 0;
}

void Signals::watch(PollSet& set)
{
    if (wake.read)
        set.add(wake.read.get(), POLLIN, this);
}

void Signals::ready(int /*tag*/, short /*revents*/, long long /*now_us*/)
{
    char sink[64];
    // Reads until the pipe is empty, when the non-blocking read fails; a byte left behind would
    // wake the next sleep at once.
    while (read(wake.read.get(), sink, sizeof sink) > 0) {
    }
}
