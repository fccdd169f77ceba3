#include "platform/driver/wait.h"

#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <climits>

#include "platform/posix/clock.h"

SystemClock::SystemClock()
{
    // A wait for a paced line's transmitter is a millisecond or less: the kernel's
    // usual 50 us of slack on every timed wake would be a twentieth of it.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

long long SystemClock::now_us()
{
    return monotonic_us();
}

int SystemClock::sleep(std::vector<pollfd>& fds, long long timeout_us)
{
    timespec ts{timeout_us / 1000000, (timeout_us % 1000000) * 1000};
    return ppoll(fds.data(), fds.size(), timeout_us < 0 ? nullptr : &ts, nullptr);
}

void PollSet::clear(long long timeout)
{
    fds.clear();
    owners.clear();
    timeout_us = timeout;
}

void PollSet::add(int fd, short events, WaitSource* source, int tag)
{
    fds.push_back({fd, events, 0});
    owners.push_back({source, tag});
}

void PollSet::cap(long long us)
{
    if (us >= 0 && (timeout_us < 0 || us < timeout_us))
        timeout_us = us;
}

bool Wait::until(WaitRound& round, const std::function<bool()>& done, int timeout_ms)
{
    // Read for every wait, the unbounded ones too: what the sleep is timed by (a frame
    // for the sysop's screen, a due look at a line) is counted from it.
    round.read_clock();
    long long deadline = timeout_ms < 0 ? LLONG_MAX : round.now_us() + timeout_ms * 1000LL;
    for (;;) {
        deadline = std::min(deadline, round.begin_round());
        if (done())
            return true;
        const long long now = round.now_us();
        if (now >= deadline)
            return false;
        set_.clear(deadline == LLONG_MAX ? -1 : deadline - now);
        round.watch(set_, now);
        int ready = clock_.sleep(set_.fds, set_.timeout_us);
        // What is moved now is moved after the sleep, and the next round starts from it.
        round.read_clock();
        if (ready >= 0)
            dispatch(round.now_us());
    }
}

// What the sleep found, to whom it belongs; then each descriptor watched for input
// that had none, as good as asked.
void Wait::dispatch(long long now_us)
{
    for (std::size_t i = 0; i < set_.fds.size(); ++i)
        if (set_.fds[i].revents != 0)
            set_.owners[i].source->ready(set_.owners[i].tag, set_.fds[i].revents, now_us);
    for (std::size_t i = 0; i < set_.fds.size(); ++i)
        if ((set_.fds[i].events & POLLIN) != 0 && (set_.fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0)
            set_.owners[i].source->quiet(set_.owners[i].tag, now_us);
}
