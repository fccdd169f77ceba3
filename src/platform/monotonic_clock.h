// The driver's one clock: CLOCK_MONOTONIC, which no change of the date moves. The
// driver reads it once a step and hands the time to what it drives (a line's batching
// and pumping); the console's socket, the attach and the lines' own models of time (a
// network serial port's transmitter, a connect's bound) read it here too.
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
