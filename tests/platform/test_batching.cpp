// When a line's bytes meet the system: the rules alone, on a made-up clock. A line
// that follows them, counted in writes, is in test_line_output.cpp.

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "platform/lines/batching.h"

namespace {

constexpr long long DEFER = Batching::DEFER_US;

TEST(Batching, AFlushInABurstMayComeBackAtOnceAndOneAfterAQuietSpellMayNot)
{
    // A flush is deferred only on a stream, with its bytes free to go, and less than DEFER after
    // the flush before it. In the burst the third flush comes DEFER + 9 after the first but DEFER
    // - 1 after the second, so the gap runs from the previous flush. A gap of exactly DEFER
    // already counts as quiet.
    const struct {
        const char* name;
        bool stream;
        bool free;
        std::vector<long long> flushes;  // the times of the flushes
        std::vector<bool> deferred;      // whether each may come back at once
    } cases[] = {
        {"a stream in a burst", true, true, {0, 10, 10 + DEFER - 1}, {false, true, true}},
        {"a stream after a quiet spell", true, true, {0, DEFER, 3 * DEFER}, {false, false, false}},
        {"a stream whose bytes are held back", true, false, {0, 10, 20}, {false, false, false}},
        {"a device", false, true, {0, 10, 20}, {false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh object for each case: the first flush must have none before it.
        Batching b(c.stream);
        for (std::size_t i = 0; i < c.flushes.size(); ++i)
            EXPECT_EQ(b.flush_may_defer(c.flushes[i], c.free), c.deferred[i]) << "flush " << i;
    }
}

TEST(Batching, WhatWaitsIsOverdueDeferUsAfterItsFirstByteOrAfterTheSystemLeftIt)
{
    Batching b(true);
    EXPECT_FALSE(b.write_on_send(100, 1, false)) << "a lone byte waits for company";
    EXPECT_FALSE(b.write_on_send(500, 2, false));
    EXPECT_FALSE(b.overdue(100 + DEFER - 1));
    EXPECT_TRUE(b.overdue(100 + DEFER)) << "counted from the first byte, not the last";

    // Bytes the system left behind start a new wait, so the deadline moves from 100 + DEFER to
    // 5000 + DEFER.
    b.left_waiting(5000);
    EXPECT_FALSE(b.overdue(5000 + DEFER - 1));
    EXPECT_TRUE(b.overdue(5000 + DEFER));

    EXPECT_TRUE(b.write_on_send(6000, Batching::CHUNK, false)) << "a chunk goes at once";
    EXPECT_FALSE(b.write_on_send(6000, Batching::CHUNK + 1, true)) << "not while the system is full";

    Batching device(false);
    EXPECT_TRUE(device.write_on_send(0, 1, false));
    EXPECT_FALSE(device.overdue(DEFER * 10)) << "a device keeps nothing back";
}

TEST(Batching, AQuietStreamIsAskedForInputAgainOnlyAfterLookUs)
{
    Batching stream(true);
    EXPECT_TRUE(stream.may_look(0));
    // An empty look at 0 bars the next one up to LOOK_US - 1; at LOOK_US itself it is allowed
    // again.
    stream.looked(0, false);
    EXPECT_FALSE(stream.may_look(Batching::LOOK_US - 1));
    EXPECT_TRUE(stream.may_look(Batching::LOOK_US));
    stream.looked(Batching::LOOK_US, true);
    EXPECT_TRUE(stream.may_look(Batching::LOOK_US)) << "a stream that had something is asked again at once";
    // No time passes after this empty look, so only look_at_once can make the answer at 100 true.
    stream.looked(100, false);
    stream.look_at_once();
    EXPECT_TRUE(stream.may_look(100));

    Batching device(false);
    device.looked(0, false);
    EXPECT_TRUE(device.may_look(0)) << "a device is always asked";
}

}  // namespace
