// korvelin --check on the real binary, as a sysop runs it by hand before going live:
// the BBS's files read where DOOR= says, the TNC's line opened, and not one byte sent to
// the TNC, whether the line is a raw stream or an RFC 2217 server.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>

#include "door_run.h"
#include "scratch_dir.h"
#include "seam/exit_codes.h"
#include "text.h"
#include "tncsim_process.h"

namespace {

namespace fs = std::filesystem;

class CheckRuns : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::signal(SIGPIPE, SIG_IGN);
        fs::create_directory(node_);
    }

    ScratchDir scratch_{"korvelin-check"};
    const fs::path dir_ = scratch_.path();
    const fs::path node_ = dir_ / "node1";
};

TEST_F(CheckRuns, AListedCallerAndARawTncLineThatIsSentNothing)
{
    write_listed_caller(node_);
    fs::rename(node_ / "HAMUSERS.DAT", dir_ / "HAMUSERS.DAT");
    TcpPeer tnc;
    DoorRun run(dir_, {"--check", "BBS=1", "TNC=2", "DOOR=node1"}, {{"FOSSIL_COM2", tnc.url()}}, CallerLine::none,
                &tnc);
    EXPECT_EQ(run.finish(), EXIT_NORMAL) << run.out() << run.err();
    // COM1 is left to its default: the check does not open the caller's line.
    EXPECT_EQ(run.out(), "OK    Door file node1/DORINFO1.DEF: the caller is \"John Smith\".\n"
                         "OK    The caller's line: COM1 (/dev/ttyS0) (not opened by the check).\n"
                         "OK    HAMUSERS.DAT: the station's callsign is K9STN.\n"
                         "OK    \"John Smith\" is listed: the TNC would work under W1ABC.\n"
                         "OK    TNC line COM2 (" +
                             tnc.url() + ") opens at 9600 bit/s; carrier detect is low (no link).\n");
    EXPECT_EQ(run.err(), "");
    EXPECT_TRUE(tnc.connected());
    EXPECT_EQ(tnc.received(), "");
    EXPECT_FALSE(fs::exists(dir_ / "tnc.log"));
}

TEST_F(CheckRuns, ACallerTurnedAwayAndAnRfc2217TncThatIsSentNothing)
{
    write_file(dir_ / "CTDLDOOR.DAT", "Jane Doe\r\n");
    write_file(dir_ / "HAMUSERS.DAT", door_run::USERS);
    RecordingTnc tnc;
    const std::string url = "rfc2217://127.0.0.1:" + std::to_string(tnc.port());
    DoorRun run(dir_, {"--check", "BBS=1", "TNC=2", "TNCBAUD=1200"}, {{"FOSSIL_COM2", url}}, CallerLine::none);
    EXPECT_EQ(run.finish(), EXIT_STARTUP) << run.out() << run.err();
    EXPECT_NE(run.out().find("FAIL  The caller would be turned away: Jane Doe is not listed in HAMUSERS.DAT.\n"),
              std::string::npos)
        << run.out();
    EXPECT_NE(run.out().find("OK    TNC line COM2 (" + url + ") opens at 1200 bit/s; carrier detect is low"),
              std::string::npos)
        << run.out();
    // The emulator saw a client, and not one byte of data from it.
    ASSERT_TRUE(wait_until([&] { return tnc.recorded("closed"); }, 3000));
    EXPECT_TRUE(tnc.recorded("client"));
    EXPECT_EQ(tnc.received(), "");
}

// Carrier detect as an RFC 2217 server reports it, which it does a moment after the
// connection is made: a TNC that holds a link (or whose DCD is wired high) is found,
// and still sent nothing.
TEST_F(CheckRuns, ACarrierUpBehindAnRfc2217ServerIsFound)
{
    RecordingTnc tnc;
    tnc.control("carrier up");
    ASSERT_TRUE(wait_until([&] { return tnc.recorded("carrier up"); }, 3000));
    const std::string url = "rfc2217://127.0.0.1:" + std::to_string(tnc.port());
    DoorRun run(dir_, {"--check", "LOCAL", "TNC=2", "MYCALL=K9STN"}, {{"FOSSIL_COM2", url}}, CallerLine::none);
    EXPECT_EQ(run.finish(), EXIT_STARTUP) << run.out() << run.err();
    EXPECT_NE(run.out().find("FAIL  TNC line COM2 (" + url + ") opens at 9600 bit/s, but carrier detect is up"),
              std::string::npos)
        << run.out();
    EXPECT_EQ(tnc.received(), "");
}

// The TNC's line that cannot be had is a finding like the others: one line, code 1.
TEST_F(CheckRuns, ATncLineThatIsNotThere)
{
    write_file(dir_ / "CTDLDOOR.DAT", "John Smith\r\n");
    write_file(dir_ / "HAMUSERS.DAT", door_run::USERS);
    DoorRun run(dir_, {"--check", "BBS=1", "TNC=2"}, {{"FOSSIL_COM2", (dir_ / "ttyNONE").string()}}, CallerLine::none);
    EXPECT_EQ(run.finish(), EXIT_STARTUP) << run.out() << run.err();
    EXPECT_NE(run.out().find("FAIL  TNC line COM2 (" + (dir_ / "ttyNONE").string() + ") cannot be opened: "),
              std::string::npos)
        << run.out();
    EXPECT_EQ(run.err(), "");
}

}  // namespace
