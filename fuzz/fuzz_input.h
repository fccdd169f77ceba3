// What the fuzz targets share: a check that stops the run with a message when what
// must hold does not (libFuzzer then keeps the input that broke it, and the corpus
// replay in the test suite fails), and a reader that takes choices, numbers and pieces
// of bytes off the front of an input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

[[noreturn]] inline void fuzz_failed(const char* condition, const std::string& what, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: must hold: %s\n  %s\n", file, line, condition, what.c_str());
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_REQUIRE(condition, what) \
    ((condition) ? static_cast<void>(0) : fuzz_failed(#condition, (what), __FILE__, __LINE__))

// Bytes as C escapes, for the messages of a failed check.
inline std::string printable(std::string_view bytes)
{
    std::string out;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out;
}

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, std::size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

    bool empty() const { return rest_.empty(); }
    std::size_t size() const { return rest_.size(); }

    // The next byte; 0 once the input is used up.
    uint8_t byte()
    {
        if (rest_.empty())
            return 0;
        const auto b = static_cast<uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return b;
    }

    // A number from 0 to `high` from the next byte (two when `high` is above 255).
    std::size_t below_or(std::size_t high)
    {
        std::size_t value = byte();
        if (high > 0xFF)
            value = value << 8 | byte();
        return high == 0 ? 0 : value % (high + 1);
    }

    // The next `n` bytes, fewer when the input ends first.
    std::string_view take(std::size_t n)
    {
        const std::string_view piece = rest_.substr(0, n);
        rest_.remove_prefix(piece.size());
        return piece;
    }

    // Up to the next `separator` (dropped), or the rest.
    std::string_view until(char separator)
    {
        const std::size_t at = rest_.find(separator);
        const std::string_view piece = rest_.substr(0, at);
        rest_.remove_prefix(at == std::string_view::npos ? rest_.size() : at + 1);
        return piece;
    }

    std::string_view rest()
    {
        const std::string_view all = rest_;
        rest_ = {};
        return all;
    }

    // Places to cut a stream into the pieces reads might deliver: a byte for how many
    // (up to `most`), and a byte for each; scaled to the stream's length with
    // cut_points() once it is known.
    std::vector<uint8_t> cuts(std::size_t most)
    {
        const std::string_view where = take(below_or(most));
        return {where.begin(), where.end()};
    }

private:
    std::string_view rest_;
};

// The cuts as offsets into a stream of `length` bytes, in order.
inline std::vector<std::size_t> cut_points(const std::vector<uint8_t>& cuts, std::size_t length)
{
    std::vector<std::size_t> points;
    points.reserve(cuts.size());
    for (uint8_t b : cuts)
        points.push_back(b * length / 256);
    std::sort(points.begin(), points.end());
    return points;
}
