// Paces a byte stream to a line rate: how many bytes may have gone out by a given
// time, counting from when the line last fell idle. Times are milliseconds.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

struct Pacer {
    int64_t rate = 0;    // bytes per second; 0 or less: no pacing
    int64_t origin = 0;  // when the current burst began
    int64_t count = 0;   // bytes let through since origin
    bool idle = true;

    void set_rate(int64_t bytes_per_second)
    {
        origin = finish();
        count = 0;
        rate = bytes_per_second;
        idle = true;
    }

    // When the last byte let through has fully left.
    int64_t finish() const { return rate > 0 ? origin + (count * 1000 + rate - 1) / rate : origin; }

    // Bytes that may go now. A burst starts no earlier than the last one finished,
    // so the first byte goes at once and later ones one character time apart.
    std::size_t allowed(int64_t now)
    {
        if (rate <= 0)
            return std::numeric_limits<std::size_t>::max();
        if (idle) {
            origin = std::max(now, finish());
            count = 0;
            idle = false;
        }
        if (now < origin)
            return 0;
        const int64_t total = (now - origin) * rate / 1000 + 1;
        return static_cast<std::size_t>(std::max<int64_t>(0, total - count));
    }

    void take(std::size_t n) { count += static_cast<int64_t>(n); }

    // Nothing waits to be sent: the next byte starts a new burst.
    void rest() { idle = true; }

    // The time at which `n` more bytes will be allowed (call after allowed()).
    int64_t due(std::size_t n) const
    {
        if (rate <= 0 || idle)
            return 0;
        const int64_t needed = count + static_cast<int64_t>(n) - 1;
        return origin + (needed * 1000 + rate - 1) / rate;
    }
};
