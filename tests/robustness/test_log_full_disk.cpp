// tnc.log on a full disk, in a whole session of the real binary: the sysop's screen a
// tmux pane, the TNC played by tncsim. The disk fills inside the session's line (a
// file-size limit of 512 bytes, which the shell sets for the door, with the signal
// for it ignored, as a disk that has just filled cuts a write short), or is full
// already (tnc.log a link to /dev/full, on which every write fails with ENOSPC). What
// must hold: the sysop is told in red, once, with the reason; the log holds exactly
// what it held before, no piece of the line; the session goes on and ends normally.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "case_names.h"
#include "files.h"
#include "scratch_dir.h"
#include "text.h"
#include "tmux_session.h"
#include "tncsim_process.h"
#include "waits.h"

namespace {

namespace fs = std::filesystem;

constexpr int WAIT_MS = 20000;

// Twelve lines of an earlier session: 480 bytes, 32 short of the limit.
std::string earlier_log()
{
    std::string log;
    for (int i = 0; i < 12; ++i)
        log += "  3/07/92  14:05  Someone Else [K1OLD]\r\n";
    return log;
}

struct FullDisk {
    const char* name;
    bool device;       // tnc.log a link to /dev/full; else the earlier log and the limit
    const char* said;  // after "Session log tnc.log not written: "
};

void PrintTo(const FullDisk& c, std::ostream* os)
{
    *os << c.name;
}

class LogOnAFullDisk : public ::testing::TestWithParam<FullDisk> {
protected:
    ScratchDir work{"korvelin-log-full"};
    TmuxSession tmux_{work.path(), "korvelin-log-full", "sysop", 5000};
    RecordingTnc tnc;

    void SetUp() override
    {
        if (!tmux_available())
            GTEST_SKIP() << "tmux is not installed";
        if (GetParam().device && !fs::exists("/dev/full"))
            GTEST_SKIP() << "no /dev/full";
    }

    void TearDown() override { tmux_.kill_and_check(work.file("stderr")); }

    // A local session, with the file-size limit when `limited`.
    void start(bool limited)
    {
        ASSERT_GT(tnc.port(), 0) << "tncsim did not start";
        // The shell's limit counts in blocks of 512 bytes, as POSIX has it (bash counts
        // 1024 outside its POSIX mode: hence sh).
        const std::string limit = limited ? "trap \"\" XFSZ; ulimit -f 1; " : "";
        const std::string command =
            "cd '" + work.path() + "' && env -u COMSPEC -u FOSSIL_CONSOLE" +
            " TERM=screen-256color FOSSIL_COM1=rfc2217://127.0.0.1:" + std::to_string(tnc.port()) + " sh -c '" + limit +
            "exec " + KORVELIN_BINARY + " LOCAL TNC=1 MYCALL=N0CALL' 2> stderr; echo $? > rc; exec sleep 300";
        const Ran r = tmux_.start(command);
        ASSERT_TRUE(succeeded(r)) << r.out;
    }

    std::string screen() { return tmux_.capture(); }
    bool screen_shows(const std::string& text)
    {
        return wait_until([&] { return tmux_.capture_run_together().find(text) != std::string::npos; }, WAIT_MS);
    }
};

TEST_P(LogOnAFullDisk, TheSysopIsToldAndTheLogKeepsWhatItHeld)
{
    const FullDisk& c = GetParam();
    const std::string before = c.device ? "" : earlier_log();
    if (c.device)
        fs::create_symlink("/dev/full", work.file("tnc.log"));
    else
        write_file(work.file("tnc.log"), before);
    start(!c.device);

    const std::string said = std::string("Session log tnc.log not written: ") + c.said;
    ASSERT_TRUE(screen_shows(said)) << screen() << read_file(work.file("stderr"));
    EXPECT_TRUE(tmux_.red_before("Session log tnc.log not written")) << tmux_.capture(true);
    EXPECT_EQ(count_of(tmux_.capture_run_together(), "Session log"), 1) << screen();

    // The session goes on: the TNC's text is shown, and the sysop leaves as ever.
    ASSERT_TRUE(screen_shows("cmd:")) << screen();
    tnc.control("raw still relaying\\r\\n");
    ASSERT_TRUE(screen_shows("still relaying")) << screen();
    tmux_.keys({"C-d"});
    ASSERT_TRUE(screen_shows("Are you sure? <y/[n]>")) << screen();
    tmux_.keys({"y"});
    std::string rc;
    ASSERT_TRUE(wait_until([&] { return !(rc = read_file(work.file("rc"))).empty(); }, WAIT_MS)) << screen();
    EXPECT_EQ(std::atoi(rc.c_str()), 0) << read_file(work.file("stderr"));

    if (c.device) {
        EXPECT_TRUE(fs::is_symlink(work.file("tnc.log")));
    } else {
        const std::string log = read_file(work.file("tnc.log"));
        EXPECT_EQ(log, before) << shown(log);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, LogOnAFullDisk, ::testing::Values(
    FullDisk{"TheDiskFillsInsideTheLine", false,
             "only 32 of 42 bytes could be written (is the disk full?), and they were taken back out"},
    FullDisk{"TheDiskIsFullAlready", true, "No space left on device"}
), CaseName{});
// clang-format on

}  // namespace
