// The emulator's one clock: steady, which no change of the date moves. The loops that
// wait (the server's, the AGW client's, the air pipe's) read it and hand the time to
// what decides by it (the Tnc, the pacer, the AGW client's backoff and questions).
#pragma once

#include <chrono>
#include <cstdint>

inline int64_t steady_us()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

inline int64_t steady_ms()
{
    return steady_us() / 1000;
}
