// The audit trail of the real binary in the system log: a session's start and end
// (how it ended, how long it took) and a caller turned away (and why), each one
// message with the identity "korvelin" and the process id, received on a /dev/log of
// the test's (support/system_log_sink.h) while tnc.log keeps its own line.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "door_run.h"
#include "scratch_dir.h"
#include "seam/exit_codes.h"
#include "system_log_sink.h"
#include "text.h"
#include "tncsim_process.h"

namespace {

namespace fs = std::filesystem;

// LOG_USER with LOG_INFO and LOG_NOTICE.
constexpr const char* INFO = "<14>";
constexpr const char* NOTICE = "<13>";

class AuditTrail : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::signal(SIGPIPE, SIG_IGN);
        if (!sink_.unavailable().empty())
            GTEST_SKIP() << "not run: " << sink_.unavailable();
    }

    // The messages of the run whose process id is `pid`, their text after "korvelin[PID]: ",
    // each with its priority in front; a message of another form fails the test.
    std::vector<std::string> lines_of(pid_t pid)
    {
        std::vector<std::string> out;
        const std::string ident = " korvelin[" + std::to_string(pid) + "]: ";
        for (const std::string& m : sink_.messages()) {
            const std::size_t at = m.find(ident);
            EXPECT_NE(at, std::string::npos) << shown(m);
            if (at != std::string::npos)
                out.push_back(m.substr(0, 4) + m.substr(at + ident.size()));
        }
        return out;
    }

    DoorRun& start(std::vector<std::string> args, CallerLine caller = CallerLine::fd)
    {
        run_ = std::make_unique<DoorRun>(dir_, std::move(args),
                                         std::map<std::string, std::string>{{"FOSSIL_COM2", url()}}, caller, nullptr,
                                         sink_.wrapper());
        return *run_;
    }
    std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(tnc_.port()); }

    SystemLogSink sink_;
    ScratchDir scratch_{"korvelin-audit"};
    const fs::path dir_ = scratch_.path();
    RecordingTnc tnc_;
    std::unique_ptr<DoorRun> run_;
};

TEST_F(AuditTrail, ASessionsStartAndEndAreLoggedAndTncLogKeepsItsLine)
{
    write_listed_caller(dir_);
    DoorRun& run = start({"BBS=1", "TNC=2"});
    ASSERT_TRUE(relay_running(run, "W1ABC")) << run.caller() << run.err();
    const pid_t pid = run.pid();
    run.type("\x18");
    ASSERT_TRUE(run.wait_text("Are you sure? ")) << shown(run.caller());
    run.type("y");
    EXPECT_EQ(run.finish(), EXIT_NORMAL) << run.err();
    const std::vector<std::string> lines = lines_of(pid);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(INFO) + "session start: caller \"John Smith\", callsign W1ABC, TNC line COM2 (" +
                            url() + ")");
    EXPECT_EQ(lines[1].rfind(std::string(INFO) +
                                 "session end: caller \"John Smith\", callsign W1ABC: the caller's CTRL X, after 0:00:",
                             0),
              0u)
        << lines[1];
    // tnc.log: its own line, as ever.
    EXPECT_NE(read_file(dir_ / "tnc.log").find("  John Smith [W1ABC]\r\n"), std::string::npos);
}

TEST_F(AuditTrail, TheBbsHangingUpIsHowTheSessionEnded)
{
    write_listed_caller(dir_);
    DoorRun& run = start({"BBS=1", "TNC=2"});
    ASSERT_TRUE(relay_running(run, "W1ABC")) << run.caller() << run.err();
    const pid_t pid = run.pid();
    run.signal(SIGHUP);
    EXPECT_EQ(run.finish(), EXIT_HANGUP) << run.err();
    const std::vector<std::string> lines = lines_of(pid);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find(": the BBS hung up (SIGHUP), after 0:00:"), std::string::npos) << lines[1];
}

TEST_F(AuditTrail, ACallerTurnedAwayIsLoggedWithWhy)
{
    write_file(dir_ / "CTDLDOOR.DAT", "Jane \x1b[2JDoe\r\n");
    write_file(dir_ / "HAMUSERS.DAT", door_run::USERS);
    DoorRun& run = start({"BBS=1", "TNC=2"});
    const pid_t pid = run.pid();
    EXPECT_EQ(run.finish(), EXIT_NORMAL) << run.err();
    EXPECT_EQ(lines_of(pid),
              std::vector<std::string>{std::string(NOTICE) + "caller \"Jane ?[2JDoe\" turned away: Jane ?[2JDoe is not "
                                                             "listed in HAMUSERS.DAT."});
    EXPECT_FALSE(fs::exists(dir_ / "tnc.log"));
}

}  // namespace
