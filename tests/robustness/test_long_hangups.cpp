// Two hundred whole BBS sessions ended at random moments: the caller's line closing,
// SIGHUP, SIGTERM and pairs of them, from the door files to the session's own end
// (the schedule and what must hold are in hangup_runs.h).
#include "hangup_runs.h"

namespace {

TEST(Hangups, TwoHundredAtRandomMoments)
{
    hangups::run_schedule(19, 200);
}

}  // namespace
