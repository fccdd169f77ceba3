// The driver's one wait (platform/driver/wait.h) on a made-up clock, with owners of
// descriptors that are not there: a sleep's timeout and what it finds are the test's,
// so that every round is seen without any time passing.
#include "platform/driver/wait.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace {

// What the sleeps find, in turn: for each, the descriptors ready with what they say,
// and how long the sleep took (negative: its whole timeout).
struct Sleep {
    std::map<int, short> ready;
    long long took_us = -1;
};

class ScriptedClock final : public WaitClock {
public:
    long long now_us() override { return now; }
    int sleep(std::vector<pollfd>& fds, long long timeout_us) override
    {
        timeouts.push_back(timeout_us);
        watched.push_back(fds);
        Sleep s = script.empty() ? Sleep{} : script.front();
        if (!script.empty())
            script.erase(script.begin());
        int n = 0;
        for (pollfd& p : fds) {
            auto it = s.ready.find(p.fd);
            p.revents = it == s.ready.end() ? static_cast<short>(0) : it->second;
            n += p.revents != 0 ? 1 : 0;
        }
        now += s.took_us >= 0 ? s.took_us : std::max(timeout_us, 0LL);
        return n;
    }

    long long now = 5000000;
    std::vector<Sleep> script;
    std::vector<long long> timeouts;
    std::vector<std::vector<pollfd>> watched;
};

struct Heard {
    int tag;
    short revents;
    bool quiet;
    long long now_us;
    bool operator==(const Heard&) const = default;
};

class Owner final : public WaitSource {
public:
    void ready(int tag, short revents, long long now_us) override { heard.push_back({tag, revents, false, now_us}); }
    void quiet(int tag, long long now_us) override { heard.push_back({tag, 0, true, now_us}); }
    std::vector<Heard> heard;
};

// The driver's side of the rounds: its time as it reads it, the bound of its end, and
// what the sleep is to watch.
class Round final : public WaitRound {
public:
    explicit Round(ScriptedClock& c) : clock(c) {}
    void read_clock() override
    {
        now = clock.now_us();
        ++readings;
    }
    long long now_us() const override { return now; }
    long long begin_round() override
    {
        ++rounds;
        return bound_us;
    }
    void watch(PollSet& set, long long /*now_us*/) override
    {
        if (fill)
            fill(set);
    }

    ScriptedClock& clock;
    long long now = 0;
    int readings = 0;
    int rounds = 0;
    long long bound_us = LLONG_MAX;
    std::function<void(PollSet&)> fill;
};

bool never()
{
    return false;
}

TEST(Wait, AWaitForTimeAloneSleepsOnceForItsWholeTimeout)
{
    ScriptedClock clock;
    Round round(clock);
    Wait wait(clock);
    const long long start = clock.now;
    EXPECT_FALSE(wait.until(round, never, 30));
    EXPECT_EQ(clock.timeouts, std::vector<long long>{30000});
    EXPECT_EQ(clock.now - start, 30000);
    // The clock read at the start and after the sleep; the round that found the time
    // up asked nothing of the sleep.
    EXPECT_EQ(round.readings, 2);
    EXPECT_EQ(round.rounds, 2);
}

TEST(Wait, ATimeoutOfNothingNeverSleepsAndNoLimitSleepsWithoutOne)
{
    ScriptedClock clock;
    Round round(clock);
    Wait wait(clock);
    EXPECT_FALSE(wait.until(round, never, 0));
    EXPECT_TRUE(clock.timeouts.empty());

    int asked = 0;
    clock.script = {Sleep{{}, 1000}, Sleep{{}, 1000}};
    EXPECT_TRUE(wait.until(
        round, [&] { return ++asked == 3; }, -1));
    EXPECT_EQ(clock.timeouts, (std::vector<long long>{-1, -1}));
}

TEST(Wait, TheWaitEndsAsSoonAsItsConditionHoldsAskedEachRoundBeforeTheSleep)
{
    ScriptedClock clock;
    Round round(clock);
    Wait wait(clock);
    EXPECT_TRUE(wait.until(
        round, [] { return true; }, 1000));
    EXPECT_TRUE(clock.timeouts.empty());

    int asked = 0;
    clock.script = {Sleep{{}, 100}, Sleep{{}, 100}};
    EXPECT_TRUE(wait.until(
        round, [&] { return ++asked == 3; }, 1000));
    EXPECT_EQ(asked, 3);
    // Each sleep is for what is left of the timeout, from the time read after the last.
    EXPECT_EQ(clock.timeouts, (std::vector<long long>{1000000, 999900}));
}

TEST(Wait, TheEndsBoundAndTheSoonestThingDueCutTheSleep)
{
    const struct {
        const char* what;
        long long bound_from_now_us;  // LLONG_MAX: not ending
        long long cap_us;             // negative: none
        int timeout_ms;
        std::vector<long long> sleeps;
        bool result;
    } cases[] = {
        {"the timeout alone", LLONG_MAX, -1, 50, {50000}, false},
        {"the end's bound, sooner", 10000, -1, 50, {10000}, false},
        {"the end's bound, later", 80000, -1, 50, {50000}, false},
        {"the end's bound, with no timeout", 10000, -1, -1, {10000}, false},
        {"a line's drain, sooner", LLONG_MAX, 2000, 5, {2000, 2000, 1000}, false},
        {"a cap of no time", LLONG_MAX, 0, 0, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedClock clock;
        Round round(clock);
        Wait wait(clock);
        round.bound_us = c.bound_from_now_us == LLONG_MAX ? LLONG_MAX : clock.now + c.bound_from_now_us;
        round.fill = [&](PollSet& set) { set.cap(c.cap_us); };
        EXPECT_EQ(wait.until(round, never, c.timeout_ms), c.result);
        EXPECT_EQ(clock.timeouts, c.sleeps);
    }
}

TEST(Wait, WhatTheSleepFindsGoesToItsOwnerAndInputNotFoundIsQuiet)
{
    ScriptedClock clock;
    Round round(clock);
    Wait wait(clock);
    Owner a;
    Owner b;
    round.fill = [&](PollSet& set) {
        set.add(10, POLLIN, &a, 1);
        set.add(11, static_cast<short>(POLLIN | POLLOUT), &b, 2);
        set.add(12, POLLOUT, &b, 3);  // no input asked: never quiet
        set.add(13, POLLIN, &b, 4);
    };
    clock.script = {Sleep{{{11, POLLOUT}, {13, POLLHUP}}, 700}};
    int rounds = 0;
    EXPECT_TRUE(wait.until(
        round, [&] { return ++rounds == 2; }, 1000));
    const long long after = clock.now;
    ASSERT_EQ(clock.watched.size(), 1u);
    EXPECT_EQ(clock.watched[0].size(), 4u);
    // First every one ready, in the order watched; then each watched for input that
    // had none. A hang-up is input's news.
    EXPECT_EQ(a.heard, (std::vector<Heard>{{1, 0, true, after}}));
    EXPECT_EQ(b.heard,
              (std::vector<Heard>{{2, POLLOUT, false, after}, {4, POLLHUP, false, after}, {2, 0, true, after}}));
}

TEST(Wait, ASleepThatFailsHandsNothingOn)
{
    // As ppoll's -1 for a signal: nothing is handed on, and the next round begins.
    class FailingClock final : public WaitClock {
    public:
        long long now_us() override { return now; }
        int sleep(std::vector<pollfd>& fds, long long) override
        {
            for (pollfd& p : fds)
                p.revents = POLLIN;
            now += 1000;
            return -1;
        }
        long long now = 0;
    } clock;
    class ClockRound final : public WaitRound {
    public:
        explicit ClockRound(FailingClock& c) : clock(c) {}
        void read_clock() override { now = clock.now; }
        long long now_us() const override { return now; }
        long long begin_round() override { return LLONG_MAX; }
        void watch(PollSet& set, long long) override { set.add(3, POLLIN, &owner); }
        FailingClock& clock;
        Owner owner;
        long long now = 0;
    } round(clock);
    Wait wait(clock);
    EXPECT_FALSE(wait.until(round, never, 3));
    EXPECT_TRUE(round.owner.heard.empty());
}

}  // namespace
