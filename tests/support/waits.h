// Bounded waits for tests that watch another process or a device: a monotonic clock in
// milliseconds and a wait for a condition that gives up, so that no test can hang.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "platform/posix/clock.h"

inline long long clock_ms()
{
    return monotonic_ms();
}

// Looks at `ready` every 20 ms until it holds or `ms` have passed; then once more.
inline bool wait_until(const std::function<bool()>& ready, int ms)
{
    const long long end = clock_ms() + ms;
    while (clock_ms() < end) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ready();
}
