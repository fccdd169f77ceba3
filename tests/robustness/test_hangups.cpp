// Ten whole BBS sessions ended at random moments (the schedule and what must hold are
// in hangup_runs.h); the two hundred of the long test run the same way.
#include "hangup_runs.h"

namespace {

TEST(Hangups, TenAtRandomMoments)
{
    hangups::run_schedule(11, 10);
}

}  // namespace
