// The one clock of the programs here: CLOCK_MONOTONIC, which no change of the date
// moves. The loops that wait read it and hand the time in to what decides by it (a
// line's batching, the TNC emulator's pacing, the console's frames), which so run in
// the tests on a made-up time.
#pragma once

#include <time.h>

inline long long monotonic_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

inline long long monotonic_us()
{
    return monotonic_ns() / 1000;
}

inline long long monotonic_ms()
{
    return monotonic_ns() / 1000000;
}
