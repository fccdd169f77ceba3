// The schedule of a dead line's revival over a clock the test sets: the tries of a
// network line 1 s apart growing to 30 s, a device looked for every second and told
// only when the reason is new, a line back only once it has stayed up, and lines that
// are never tried.
#include "platform/lines/revival.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Fails every try as soon as it is due, from `now` on, `tries` times; the delays told.
std::vector<long long> failing_tries(Revival& r, long long& now, int tries, const std::string& why)
{
    std::vector<long long> delays;
    for (int i = 0; i < tries; ++i) {
        now += r.wait_ms(now);
        EXPECT_TRUE(r.due(now));
        r.trying();
        EXPECT_FALSE(r.due(now)) << "a second try while one is under way";
        EXPECT_EQ(r.wait_ms(now), -1);
        LineEvent told;
        EXPECT_TRUE(r.failed(now, why, told));
        EXPECT_EQ(told.kind, LineEventKind::failed);
        EXPECT_EQ(told.detail, why);
        delays.push_back(told.retry_ms);
    }
    return delays;
}

TEST(Revival, ANetworkLineIsTriedAfterOneSecondThenTwiceAsLongUpToThirty)
{
    Revival r(LineRetry::after);
    EXPECT_EQ(r.wait_ms(0), -1);
    long long now = 5000;
    LineEvent lost = r.died(now, "the server closed the connection");
    EXPECT_EQ(lost.kind, LineEventKind::lost);
    EXPECT_EQ(lost.retry, LineRetry::after);
    EXPECT_EQ(lost.retry_ms, 1000);
    EXPECT_EQ(lost.detail, "the server closed the connection");
    EXPECT_FALSE(r.due(now + 999));
    EXPECT_EQ(r.wait_ms(now + 400), 600);
    EXPECT_EQ(failing_tries(r, now, 7, "Connection refused"),
              (std::vector<long long>{2000, 4000, 8000, 16000, 30000, 30000, 30000}));
    EXPECT_EQ(now, 5000 + 1000 + 2000 + 4000 + 8000 + 16000 + 30000 + 30000);
}

// A server that takes the connection and closes it at once (a port in use) is a
// failed try, and the interval goes on growing; a line that has stayed up is back,
// and when it is lost again the tries start from a second again.
TEST(Revival, ALineBackCountsOnlyOnceItHasStayedUp)
{
    Revival r(LineRetry::after);
    long long now = 0;
    r.died(now, "the server closed the connection");
    now = 1000;
    ASSERT_TRUE(r.due(now));
    r.trying();
    r.reopened(now);
    EXPECT_EQ(r.wait_ms(now + 500), Revival::PROVE_MS - 500);
    LineEvent e = r.died(now + 50, "the server closed the connection");
    EXPECT_EQ(e.kind, LineEventKind::failed);
    EXPECT_EQ(e.retry_ms, 2000);

    now += 50 + 2000;
    ASSERT_TRUE(r.due(now));
    r.trying();
    r.reopened(now);
    EXPECT_FALSE(r.proven(now + Revival::PROVE_MS - 1, e));
    ASSERT_TRUE(r.proven(now + Revival::PROVE_MS, e));
    EXPECT_EQ(e.kind, LineEventKind::back);
    EXPECT_EQ(e.detail, "");
    EXPECT_FALSE(r.proven(now + Revival::PROVE_MS + 1, e)) << "told once";
    EXPECT_EQ(r.wait_ms(now + 10000), -1);
    EXPECT_FALSE(r.due(now + 100000));

    e = r.died(now + 60000, "Connection reset by peer");
    EXPECT_EQ(e.kind, LineEventKind::lost);
    EXPECT_EQ(e.retry_ms, 1000);
}

// A device is looked for every second, and a look that fails for the reason last told
// says nothing; a new reason is told, and after the device has been back the old
// reason is new again.
TEST(Revival, ADeviceIsLookedForEverySecondAndToldOnlyWhatIsNew)
{
    Revival r(LineRetry::watch);
    long long now = 0;
    LineEvent e = r.died(now, "the line was hung up");
    EXPECT_EQ(e.kind, LineEventKind::lost);
    EXPECT_EQ(e.retry, LineRetry::watch);
    EXPECT_EQ(e.retry_ms, 0);
    // clang-format off
    const struct {
        const char* why;
        bool told;
    } looks[] = {
        {"No such file or directory", true},
        {"No such file or directory", false},
        {"No such file or directory", false},
        {"Permission denied", true},
        {"No such file or directory", true},
    };
    // clang-format on
    for (const auto& look : looks) {
        SCOPED_TRACE(look.why);
        EXPECT_EQ(r.wait_ms(now), Revival::LOOK_MS);
        now += Revival::LOOK_MS;
        ASSERT_TRUE(r.due(now));
        r.trying();
        EXPECT_EQ(r.failed(now, look.why, e), look.told);
    }
    now += Revival::LOOK_MS;
    r.trying();
    r.reopened(now);
    ASSERT_TRUE(r.proven(now + Revival::PROVE_MS, e));
    now += Revival::PROVE_MS + 5000;
    r.died(now, "the line was hung up");
    now += Revival::LOOK_MS;
    r.trying();
    EXPECT_TRUE(r.failed(now, "No such file or directory", e));
}

// The program's end needs the line: a line that is down is tried at once, and after a
// failed try the tries start again from the first interval; a try under way goes on,
// and a line that is never tried is not tried for the end either.
TEST(Revival, AnEndInAHurryTriesAtOnceAndThenFromTheFirstInterval)
{
    Revival r(LineRetry::after);
    long long now = 0;
    r.died(now, "the far end closed the connection");
    EXPECT_EQ(failing_tries(r, now, 3, "Connection refused"), (std::vector<long long>{2000, 4000, 8000}));
    now += 100;
    r.hurry(now);
    EXPECT_TRUE(r.due(now));
    EXPECT_EQ(r.wait_ms(now), 0);
    EXPECT_EQ(failing_tries(r, now, 3, "Connection refused"), (std::vector<long long>{1000, 2000, 4000}));

    // A try under way when the end comes is not cut short for another.
    r.trying();
    r.hurry(now);
    EXPECT_FALSE(r.due(now));
    EXPECT_EQ(r.wait_ms(now), -1);

    Revival device(LineRetry::watch);
    device.died(0, "the line was hung up");
    device.hurry(10);
    EXPECT_TRUE(device.due(10));

    Revival up(LineRetry::after);
    up.hurry(0);
    EXPECT_FALSE(up.due(0));  // nothing to hurry on a line that is up

    for (LineRetry retry : {LineRetry::none, LineRetry::off}) {
        Revival never(retry);
        never.died(0, "end of input");
        never.hurry(0);
        EXPECT_FALSE(never.due(1000000000));
    }
}

TEST(Revival, LinesThatCannotOrMayNotComeBackAreNeverTried)
{
    for (LineRetry retry : {LineRetry::none, LineRetry::off}) {
        SCOPED_TRACE(static_cast<int>(retry));
        Revival r(retry);
        LineEvent e = r.died(0, "end of input");
        EXPECT_EQ(e.kind, LineEventKind::lost);
        EXPECT_EQ(e.retry, retry);
        EXPECT_EQ(e.retry_ms, 0);
        EXPECT_TRUE(r.down());
        EXPECT_FALSE(r.due(1000000000));
        EXPECT_EQ(r.wait_ms(0), -1);
    }
}

}  // namespace
