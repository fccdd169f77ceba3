// The driver's clock in a test (platform/driver/wait.h): made-up time, which moves only
// when a wait sleeps with nothing to say, by its whole timeout at once, or when the test
// moves it. A sleep looks at its descriptors without waiting, so that what the test's
// peers have sent is seen and a wait for time alone (a pause, a timeout, the next try at
// a line that is down, the end's bound) takes none.
#pragma once

#include <poll.h>

#include <vector>

#include "platform/driver/wait.h"

class MadeUpClock final : public WaitClock {
public:
    // A sleep without end and with nothing to say waits this long in real time for the
    // test's peers, the made-up time standing still.
    static constexpr int UNBOUNDED_REAL_MS = 20;

    long long now_us() override { return now_us_; }
    int sleep(std::vector<pollfd>& fds, long long timeout_us) override
    {
        timeouts.push_back(timeout_us);
        int ready = ::poll(fds.data(), fds.size(), timeout_us < 0 ? UNBOUNDED_REAL_MS : 0);
        if (ready == 0 && timeout_us > 0)
            now_us_ += timeout_us;
        return ready;
    }

    long long ms() const { return now_us_ / 1000; }
    void advance_ms(long long ms) { now_us_ += ms * 1000; }

    std::vector<long long> timeouts;  // of every sleep, in microseconds (negative: none)

private:
    long long now_us_ = 1000000000LL;  // a made-up moment, well after any start
};
