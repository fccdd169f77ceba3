// Three hundred sessions in a row against one TNC emulator, as a BBS runs the door
// for one caller after another all day: each a whole run of the binary, a listed
// caller who works the TNC and leaves with CTRL X. What must hold: every run ends
// normally and logs its one line; the emulator, which lives through them all, holds
// no more descriptors at the end than after the first few sessions, its memory does
// not grow and it ends without a leak; each run of the door holds the same
// descriptors as the one before.
#include <gtest/gtest.h>

#include <signal.h>

#include <sstream>
#include <string>

#include "door_run.h"
#include "files.h"
#include "process_resources.h"
#include "scoped_env.h"
#include "scratch_dir.h"
#include "seam/exit_codes.h"
#include "text.h"
#include "tncsim_process.h"

namespace {

constexpr int SESSIONS = 300;
constexpr int WARM_UP = 10;  // sessions before the descriptors are counted
// The emulator's memory is first looked at half-way: a process under the sanitizers
// grows over its first hundred sessions or so as their allocator and its records of
// where memory was taken fill in, whether it leaks or not.
constexpr int HALF_WAY = SESSIONS / 2;
constexpr long long GROWTH_KB = 256;  // what the emulator's memory may wander by

TEST(ManySessions, ThreeHundredInARowLeakNothing)
{
    ::signal(SIGPIPE, SIG_IGN);
    ScratchDir scratch("korvelin-many-sessions");
    door_run::write_listed_caller(scratch.path());
    const ScopedEnv sanitizer("ASAN_OPTIONS", sanitizer_options_for_memory());
    TncsimProcess sim({"--deterministic", "--link-ms", "20", "--no-pace"});
    ASSERT_GT(sim.port(), 0) << sim.stderr_text();
    const std::string url = "rfc2217://127.0.0.1:" + std::to_string(sim.port());

    int warm_fds = -1;
    long long half_way_kb = -1;
    int door_fds = -1;
    for (int n = 1; n <= SESSIONS; ++n) {
        DoorRun run(scratch.path(), {"BBS=1", "TNC=2"}, {{"FOSSIL_COM2", url}}, CallerLine::fd);
        ASSERT_TRUE(door_run::relay_running(run, "W1ABC")) << "session " << n << ": " << shown(run.caller());
        const int fds = open_descriptors(run.pid());
        if (door_fds >= 0) {
            EXPECT_EQ(fds, door_fds) << "session " << n << " holds other descriptors than the one before";
        }
        door_fds = fds;
        run.type("\x18");
        ASSERT_TRUE(run.wait_text("Are you sure? ")) << "session " << n << ": " << shown(run.caller());
        run.type("y");
        ASSERT_EQ(run.finish(), EXIT_NORMAL) << "session " << n << ": " << run.err();
        if (n == WARM_UP)
            warm_fds = open_descriptors(sim.pid());
        if (n == HALF_WAY)
            half_way_kb = process_status_kb(sim.pid(), "VmRSS");
    }
    // The emulator has seen the last client go.
    ASSERT_TRUE(wait_until([&] { return open_descriptors(sim.pid()) <= warm_fds; }, 5000))
        << open_descriptors(sim.pid()) << " descriptors open, " << warm_fds << " after " << WARM_UP << " sessions";
    const long long end_kb = process_status_kb(sim.pid(), "VmRSS");
    RecordProperty("tncsim_kb_half_way", static_cast<int>(half_way_kb));
    RecordProperty("tncsim_kb_at_end", static_cast<int>(end_kb));
    EXPECT_LT(end_kb - half_way_kb, GROWTH_KB) << "resident " << half_way_kb << " kB after " << HALF_WAY
                                               << " sessions, " << end_kb << " kB after " << SESSIONS;

    std::istringstream log(read_file(scratch.path() + "/tnc.log"));
    std::string line;
    int lines = 0;
    while (std::getline(log, line))
        lines += line.find("John Smith [W1ABC]\r") != std::string::npos ? 1 : 0;
    EXPECT_EQ(lines, SESSIONS);

    // The emulator ends with its control input, and under the sanitizers checks for leaks.
    sim.close_control();
    EXPECT_EQ(sim.wait_exit(10000), 0) << sim.stderr_text();
    EXPECT_FALSE(has_sanitizer_report(sim.stderr_text())) << sim.stderr_text();
}

}  // namespace
