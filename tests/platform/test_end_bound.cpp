// The end's bound (platform/driver/end_bound.h), over times the test hands in.
#include "platform/driver/end_bound.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(EndBound, NothingIsBoundUntilTheEndBegins)
{
    const EndBound end;
    EXPECT_FALSE(end.ending());
    // Without a bound the answer is -1, which keeps "no limit" apart from the 0 of a bound that
    // has passed.
    EXPECT_EQ(end.ms_left(1000), -1);
    EXPECT_FALSE(end.passed(1000));
    EXPECT_EQ(end.deadline_us(), LLONG_MAX);
}

TEST(EndBound, ABoundIsNeverLengthenedAndWhatIsLeftNeverGoesBelowNothing)
{
    EndBound end;
    end.bound(10000);
    EXPECT_TRUE(end.ending());
    EXPECT_EQ(end.ms_left(2000), 8000);
    end.bound(50000);
    EXPECT_EQ(end.ms_left(2000), 8000) << "lengthened";
    end.bound(6000);
    EXPECT_EQ(end.ms_left(2000), 4000);
    // The bound is given in milliseconds and read here in microseconds: 6000 becomes 6000000.
    EXPECT_EQ(end.deadline_us(), 6000000);
    EXPECT_FALSE(end.passed(5999));
    EXPECT_TRUE(end.passed(6000));
    EXPECT_EQ(end.ms_left(9000), 0);
}

TEST(EndBound, AHangUpHasItsGraceAndTheBbsInsistingHasTheLastWord)
{
    EndBound end;
    end.hang_up(1000, 1);
    EXPECT_EQ(end.ms_left(1000), EndBound::HANGUP_GRACE_MS);
    // The count 1 was already taken in by hang_up(), so repeating it shortens nothing; 2 does.
    EXPECT_FALSE(end.insisted(1200, 1)) << "the hang-up that began the end";
    EXPECT_EQ(end.ms_left(1200), EndBound::HANGUP_GRACE_MS - 200);
    EXPECT_TRUE(end.insisted(1500, 2));
    EXPECT_EQ(end.ms_left(1500), EndBound::LAST_WORD_MS);
    EXPECT_FALSE(end.insisted(1600, 2));
    // A later word never lengthens what is left.
    EXPECT_TRUE(end.insisted(1900, 3));
    // The last word still runs from 1500, so 400 of it are gone at 1900, although insisted()
    // returned true again.
    EXPECT_EQ(end.ms_left(1900), EndBound::LAST_WORD_MS - 400);
}

TEST(EndBound, AHangUpNotYetSeenWhenTheRelayEndsCountsAsInsisting)
{
    EndBound end;
    EXPECT_FALSE(end.insisted(100, 1)) << "not ending: a hang-up is the driver's to act on";
    end.bound(100 + 8000);  // the relay's own end
    // The refused call at 100 must not have used up count 1, or this one would return false.
    EXPECT_TRUE(end.insisted(200, 1));
    EXPECT_EQ(end.ms_left(200), EndBound::LAST_WORD_MS);
}

}  // namespace
