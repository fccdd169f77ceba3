// Whole runs of the korvelin binary in a scratch directory, started as a BBS starts a
// door: the caller's line handed over as a descriptor (a socket pair the test holds)
// or on the standard streams, the TNC on a TCP peer scripted here or on the TNC
// emulator over RFC 2217, the local screen headless. Every wait is bounded and a
// child that outlives its time is killed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "case_names.h"
#include "door_run.h"
#include "file_size_limit.h"
#include "log_lines.h"
#include "scratch_dir.h"
#include "seam/exit_codes.h"
#include "text.h"
#include "tncsim_process.h"
#include "waits.h"

namespace {

namespace fs = std::filesystem;

const std::string BANNER = "\n\rKORVELIN Version 1.05\n\rPacket-radio TNC door for licensed hams\n\r";
const std::string TURNED_AWAY =
    "\n\rUse of this facility requires authorization.\n\rPlease notify your Sysop if you are qualified.\n\r";
const std::string DOOR_MISSING = "\nFile CTDLDOOR.DAT not found.\nFile DORINFO1.DEF not found.\n"
                                 "At least one of these must be in this directory!\nExiting with ERRORLEVEL 1.\n";
const std::string USERS_MISSING = "\nHAMUSERS.DAT file not found.  Terminating.\n";

class Runs : public ::testing::Test {
protected:
    void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }

    void write(const std::string& name, const std::string& bytes) const { write_file(dir_ / name, bytes); }
    bool has_log() const { return fs::exists(dir_ / "tnc.log"); }
    std::string log() const { return read_file(dir_ / "tnc.log"); }

    // A caller who is listed, and the BBS's door file for them.
    void listed_caller() const { write_listed_caller(dir_); }

    ScratchDir scratch_{"korvelin-runs"};
    const fs::path dir_ = scratch_.path();
};

// ---- callers turned away ----

TEST_F(Runs, ACallerNotListedWithoutApplyTxt)
{
    write("CTDLDOOR.DAT", "Jane Doe\r\n");
    write("HAMUSERS.DAT", USERS);
    TcpPeer tnc;
    DoorRun run(dir_, {"BBS=1", "TNC=2"}, {{"FOSSIL_COM2", tnc.url()}}, CallerLine::fd, &tnc);
    EXPECT_EQ(run.finish(), EXIT_NORMAL) << run.out() << run.err();
    EXPECT_EQ(run.caller(), TURNED_AWAY);
    EXPECT_EQ(run.out(), "");
    EXPECT_EQ(run.err(), "");
    // The TNC's line is opened, and sent nothing at all.
    EXPECT_TRUE(tnc.connected());
    EXPECT_EQ(tnc.received(), "");
    EXPECT_FALSE(has_log());
}

TEST_F(Runs, ACallerNotListedGetsApplyTxt)
{
    write("CTDLDOOR.DAT", "Jane Doe\r\n");
    write("HAMUSERS.DAT", USERS);
    write("apply.txt", "Mail your licence to the sysop.\r\n100% sure? Then call again.\r\n\x1A"
                       "junk");
    TcpPeer tnc;
    DoorRun run(dir_, {"BBS=1", "TNC=2"}, {{"FOSSIL_COM2", tnc.url()}}, CallerLine::fd, &tnc);
    EXPECT_EQ(run.finish(), EXIT_NORMAL) << run.out() << run.err();
    EXPECT_EQ(run.caller(), "Mail your licence to the sysop.\n\r100% sure? Then call again.\n\r\n\r");
    EXPECT_EQ(tnc.received(), "");
    EXPECT_FALSE(has_log());
}

TEST_F(Runs, ACallerOnTheStandardStreamsIsTurnedAwayThere)
{
    write("CTDLDOOR.DAT", "Jane Doe\n");
    write("HAMUSERS.DAT", USERS);
    TcpPeer tnc;
    DoorRun run(dir_, {"BBS=1", "TNC=2"}, {{"FOSSIL_COM2", tnc.url()}}, CallerLine::stdio, &tnc);
    EXPECT_EQ(run.finish(), EXIT_NORMAL) << run.err();
    EXPECT_EQ(run.out(), TURNED_AWAY);  // standard output is the caller's line
    EXPECT_EQ(tnc.received(), "");
    EXPECT_FALSE(has_log());
}

// ---- start-up exits ----

TEST_F(Runs, NoDoorFile)
{
    write("HAMUSERS.DAT", USERS);
    TcpPeer tnc;
    DoorRun run(dir_, {"BBS=1", "TNC=2"}, {{"FOSSIL_COM2", tnc.url()}}, CallerLine::fd, &tnc);
    EXPECT_EQ(run.finish(), EXIT_STARTUP);
    EXPECT_EQ(run.out(), DOOR_MISSING);
    EXPECT_EQ(run.caller(), "");
    EXPECT_FALSE(tnc.connected());  // neither line was opened
    EXPECT_FALSE(has_log());
}

TEST_F(Runs, NoDoorFileWithTheCallerOnStdioIsSaidOnStandardError)
{
    write("HAMUSERS.DAT", USERS);
    DoorRun run(dir_, {"BBS=1", "TNC=2"}, {{"FOSSIL_COM2", "tcp://127.0.0.1:9"}}, CallerLine::stdio);
    EXPECT_EQ(run.finish(), EXIT_STARTUP);
    EXPECT_EQ(run.err(), DOOR_MISSING);
    EXPECT_EQ(run.out(), "");  // the caller is told nothing
}

TEST_F(Runs, NoUsersFile)
{
    write("dorinfo1.def", "1\n2\n3\n4\n5\n6\nJohn\nSmith\n");
    TcpPeer tnc;
    DoorRun run(dir_, {"BBS=1", "TNC=2"}, {{"FOSSIL_COM2", tnc.url()}}, CallerLine::fd, &tnc);
    EXPECT_EQ(run.finish(), EXIT_STARTUP);
    EXPECT_EQ(run.out(), USERS_MISSING);
    EXPECT_EQ(run.caller(), "");
    EXPECT_FALSE(tnc.connected());
    EXPECT_FALSE(has_log());
}

// A FIFO in place of a BBS file is no file: it is refused as missing, at once, where
// an open of it would wait for a writer that never comes.
struct FifoCase {
    const char* name;
    const char* fifo;
    std::map<std::string, std::string> files;
    std::string said;
};

void PrintTo(const FifoCase& c, std::ostream* os)
{
    *os << c.name;
}

class FifoFiles : public Runs, public ::testing::WithParamInterface<FifoCase> {};

TEST_P(FifoFiles, AreRefusedAsMissingWithoutWaiting)
{
    const FifoCase& c = GetParam();
    for (const auto& [name, bytes] : c.files)
        write(name, bytes);
    ASSERT_EQ(::mkfifo((dir_ / c.fifo).c_str(), 0600), 0);
    TcpPeer tnc;
    DoorRun run(dir_, {"BBS=1", "TNC=2"}, {{"FOSSIL_COM2", tnc.url()}}, CallerLine::fd, &tnc);
    EXPECT_EQ(run.finish(5000), EXIT_STARTUP);
    EXPECT_EQ(run.out(), c.said);
    EXPECT_FALSE(tnc.connected());
    EXPECT_FALSE(has_log());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, FifoFiles, ::testing::Values(
    FifoCase{"DorinfoDef", "DORINFO1.DEF", {{"HAMUSERS.DAT", USERS}}, DOOR_MISSING},
    FifoCase{"CtdldoorDat", "CTDLDOOR.DAT", {{"HAMUSERS.DAT", USERS}}, DOOR_MISSING},
    FifoCase{"HamusersDat", "HAMUSERS.DAT", {{"CTDLDOOR.DAT", "John Smith\r\n"}}, USERS_MISSING}
), CaseName{});
// clang-format on

struct BadPortCase {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    CallerLine caller;
    std::string said;   // the start of the message
    std::string names;  // what it must name
};

void PrintTo(const BadPortCase& c, std::ostream* os)
{
    for (const auto& a : c.args)
        *os << a << ' ';
    for (const auto& [k, v] : c.env)
        *os << k << '=' << v << ' ';
}

class BadPorts : public Runs, public ::testing::WithParamInterface<BadPortCase> {};

TEST_P(BadPorts, AreReportedWithCodeOneBeforeAnythingIsTouched)
{
    const BadPortCase& c = GetParam();
    listed_caller();
    DoorRun run(dir_, c.args, c.env, c.caller);
    EXPECT_EQ(run.finish(), EXIT_STARTUP);
    const std::string& said = c.caller == CallerLine::stdio ? run.err() : run.out();
    EXPECT_EQ(said.rfind(c.said, 0), 0u) << said;
    EXPECT_NE(said.find(c.names), std::string::npos) << said;
    if (c.caller == CallerLine::stdio) {
        EXPECT_EQ(run.out(), "");  // nothing for the caller
    }
    if (c.caller == CallerLine::fd) {
        EXPECT_EQ(run.caller(), "");
    }
    EXPECT_FALSE(has_log());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, BadPorts, ::testing::Values(
    BadPortCase{{"BBS=1", "TNC=2"}, {{"FOSSIL_COM2", "nonsense"}}, CallerLine::fd,
                "\nCannot use TNC=2: ", "FOSSIL_COM2=\"nonsense\""},
    BadPortCase{{"BBS=1", "TNC=2"}, {{"FOSSIL_COM2", "tcp://127.0.0.1:9?dcd=maybe"}}, CallerLine::stdio,
                "\nCannot use TNC=2: ", "dcd=maybe"},
    BadPortCase{{"BBS=65", "TNC=2"}, {{"FOSSIL_COM2", "tcp://127.0.0.1:9"}}, CallerLine::none,
                "\nCannot use BBS=65: ", "COM1 to COM64"},
    BadPortCase{{"LOCAL", "TNC=99"}, {}, CallerLine::none,
                "\nCannot use TNC=99: ", "COM99"},
    // The caller's line is never the TNC's: without these refusals the caller got the
    // TNC's set-up and the echo of their own typing.
    BadPortCase{{"BBS=1"}, {}, CallerLine::fd, "\nBBS mode needs TNC=", "BBS=1 TNC=2"},
    BadPortCase{{"BBS=1", "TNC=1"}, {}, CallerLine::fd, "\nBBS=1 and TNC=1 are the same port", "two lines"},
    BadPortCase{{"BBS=1", "TNC=1"}, {}, CallerLine::stdio, "\nBBS=1 and TNC=1 are the same port",
                "the caller and the TNC need two lines"},
    BadPortCase{{"LOCAL", "TNC=0"}, {}, CallerLine::none, "\nTNC=0 names no port", "TNC=1 is COM1"},
    BadPortCase{{"LOCAL", "TNC=x"}, {}, CallerLine::none, "\nTNC=x names no port", "TNC=2 is COM2"},
    BadPortCase{{"LOCAL", "TNC=2", "MYCALL=W1ABCDEFGHI"}, {{"FOSSIL_COM2", "tcp://127.0.0.1:9"}}, CallerLine::none,
                "\nMYCALL=W1ABCDEFGHI is not a callsign", "-0 to -15"}
), [](const auto& c) { return case_name(c.param.names); });
// clang-format on

// A listed caller whose callsign line is blank: turned away, the TNC sent nothing
// (before, it was given "mycall \r" and kept the station's callsign for the caller),
// and the sysop told on standard error which entry is at fault.
TEST_F(Runs, AListedCallerWithoutACallsignIsTurnedAway)
{
    write("CTDLDOOR.DAT", "John Smith\r\n");
    write("HAMUSERS.DAT", "K9STN\r\nJohn Smith\r\n\r\nLAST ONE\r\n");
    TcpPeer tnc;
    DoorRun run(dir_, {"BBS=1", "TNC=2"}, {{"FOSSIL_COM2", tnc.url()}}, CallerLine::fd, &tnc);
    EXPECT_EQ(run.finish(), EXIT_NORMAL) << run.out() << run.err();
    EXPECT_EQ(run.caller(), TURNED_AWAY);
    EXPECT_EQ(tnc.received(), "");
    EXPECT_EQ(run.out(), "");
    EXPECT_EQ(run.err(), "HAMUSERS.DAT line 3, the callsign of John Smith, is not a callsign: \"\" "
                         "(1 to 6 letters and digits, optionally -0 to -15). The caller is turned away.\n");
    EXPECT_FALSE(has_log());
}

TEST_F(Runs, ALineThatWillNotOpen)
{
    listed_caller();
    int port = 0;
    {
        TcpPeer gone;  // a port that was free a moment ago, and refuses now
        port = gone.port();
    }
    std::string url = "tcp://127.0.0.1:" + std::to_string(port);
    DoorRun run(dir_, {"BBS=1", "TNC=2"}, {{"FOSSIL_COM2", url}}, CallerLine::fd);
    EXPECT_EQ(run.finish(), EXIT_STARTUP);
    EXPECT_EQ(run.out().rfind("\nCannot open COM2 (" + url + "): ", 0), 0u) << run.out();
    EXPECT_EQ(run.caller(), "");
    EXPECT_FALSE(has_log());
}

// Every start-up that ends with code 1 says why on standard error, where a BBS keeps
// what its doors say, whatever the local console is: with the screen served on a
// socket, standard output goes to a screen nobody may be watching (and before, the
// run ended without a word anywhere). Said once, and on standard output as ever.
struct RefusalCase {
    const char* name;
    std::map<std::string, std::string> files;
    bool tnc_refuses;  // the TNC's line is a port that refuses the connection
    CallerLine caller;
    std::string said;  // the start of the message
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class Refusals : public Runs, public ::testing::WithParamInterface<std::tuple<RefusalCase, bool>> {};

TEST_P(Refusals, ReachStandardErrorWhateverTheConsole)
{
    const auto& [c, socket_console] = GetParam();
    for (const auto& [name, bytes] : c.files)
        write(name, bytes);
    const fs::path console = dir_ / "console";
    fs::create_directory(console);
    fs::permissions(console, fs::perms::owner_all);
    TcpPeer tnc;
    int refusing = 0;
    {
        TcpPeer gone;  // a port that was free a moment ago, and refuses now
        refusing = gone.port();
    }
    std::map<std::string, std::string> env{
        {"FOSSIL_COM2", c.tnc_refuses ? "tcp://127.0.0.1:" + std::to_string(refusing) : tnc.url()}};
    if (socket_console)
        env["FOSSIL_CONSOLE"] = "unix:" + console.string() + "/";
    DoorRun run(dir_, {"BBS=1", "TNC=2"}, env, c.caller, &tnc);
    EXPECT_EQ(run.finish(), EXIT_STARTUP) << run.out() << run.err();
    EXPECT_EQ(run.err().rfind(c.said, 0), 0u) << shown(run.err());
    EXPECT_EQ(count_of(run.err(), c.said), 1) << shown(run.err());
    EXPECT_TRUE(run.err().ends_with("\n")) << shown(run.err());
    if (!socket_console) {
        EXPECT_EQ(run.out(), run.err());
    }
    EXPECT_FALSE(has_log());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, Refusals, ::testing::Combine(::testing::Values(
    RefusalCase{"NoUsersFile", {{"DORINFO1.DEF", "1\n2\n3\n4\n5\n6\nJohn\nSmith\n"}}, false, CallerLine::fd,
                USERS_MISSING},
    RefusalCase{"BadStationCallsign", {{"DORINFO1.DEF", "1\n2\n3\n4\n5\n6\nJohn\nSmith\n"},
                                       {"HAMUSERS.DAT", "NOT A CALL\r\nJohn Smith\r\nW1ABC\r\n"}}, false,
                CallerLine::fd, "\nHAMUSERS.DAT line 1, the station's callsign, is not a callsign: \"NOT A CALL\""},
    RefusalCase{"TncLineWillNotOpen", {{"DORINFO1.DEF", "1\n2\n3\n4\n5\n6\nJohn\nSmith\n"},
                                       {"HAMUSERS.DAT", USERS}}, true, CallerLine::fd, "\nCannot open COM2 (tcp://"},
    RefusalCase{"Door32HandleRefused", {{"DOOR32.SYS", "2\r\n987\r\n38400\r\nBBS\r\n1\r\nJohn Smith\r\n"},
                                        {"HAMUSERS.DAT", USERS}}, false, CallerLine::none,
                "\nDOOR32.SYS gives the Telnet caller's socket as handle 987, which is no connected stream socket.\n"},
    RefusalCase{"NoDoorFile", {{"HAMUSERS.DAT", USERS}}, false, CallerLine::fd, DOOR_MISSING}),
    ::testing::Bool()),
    [](const auto& test) {
        return std::string(std::get<0>(test.param).name) + (std::get<1>(test.param) ? "_SocketConsole" : "_NoConsole");
    });
// clang-format on

TEST_F(Runs, NoArgumentAndUsage)
{
    DoorRun hint(dir_, {}, {}, CallerLine::none);
    EXPECT_EQ(hint.finish(), EXIT_NORMAL);
    EXPECT_EQ(hint.out(), "\nKORVELIN /? for brief command-line help\n");
    DoorRun usage(dir_, {"/?", "BBS=1"}, {}, CallerLine::stdio);
    EXPECT_EQ(usage.finish(), EXIT_NORMAL);
    EXPECT_EQ(usage.err().rfind("\n\nUSAGE:\n\n", 0), 0u) << usage.err();
    EXPECT_EQ(usage.out(), "");
}

TEST_F(Runs, HelpAndVersionAsLinuxProgramsHaveThem)
{
    for (const char* arg : {"--help", "-h"}) {
        DoorRun help(dir_, {arg}, {}, CallerLine::none);
        EXPECT_EQ(help.finish(), EXIT_NORMAL) << arg;
        EXPECT_EQ(help.out().rfind("\n\nUSAGE:\n\n", 0), 0u) << arg << help.out();
        EXPECT_EQ(help.err(), "") << arg;
    }
    for (const char* arg : {"--version", "-V"}) {
        DoorRun version(dir_, {arg}, {}, CallerLine::none);
        EXPECT_EQ(version.finish(), EXIT_NORMAL) << arg;
        EXPECT_EQ(version.out(), "korvelin 1.05\n") << arg;
        EXPECT_EQ(version.err(), "") << arg;
    }
}

// ---- sessions ----

// A TNC on a raw TCP line, which has no carrier wire: its carrier is what it says of
// its link. Without a link the caller's CTRL X is the command that leaves (before, the
// line's carrier was up for as long as it was connected, and CTRL X went to the TNC
// for good); during one it is the caller's data for the far station.
TEST_F(Runs, ATncOnATcpLineHasTheCarrierItsTextSays)
{
    listed_caller();
    TcpPeer tnc;
    DoorRun run(dir_, {"BBS=1", "TNC=2"}, {{"FOSSIL_COM2", tnc.url()}}, CallerLine::fd, &tnc);
    ASSERT_TRUE(run.until([&] { return tnc.received().find("mycall W1ABC\r") != std::string::npos; }))
        << shown(tnc.received());
    tnc.say("\r\n*** CONNECTED to N0BBS\r\n");
    ASSERT_TRUE(run.wait_text("*** CONNECTED to N0BBS")) << shown(run.caller());
    run.type("\x18");
    ASSERT_TRUE(run.until([&] { return tnc.received().find('\x18') != std::string::npos; })) << shown(run.caller());
    tnc.say("\r\n*** DISCONNECTED\r\n");
    ASSERT_TRUE(run.wait_text("*** DISCONNECTED")) << shown(run.caller());
    run.type("\x18");
    ASSERT_TRUE(run.wait_text("Are you sure? ")) << shown(run.caller());
    run.type("y");
    EXPECT_EQ(run.finish(), EXIT_NORMAL) << run.out() << run.err();
    EXPECT_EQ(count_of(tnc.received(), "\x18"), 1) << shown(tnc.received());
    EXPECT_TRUE(tnc.received().ends_with("mycall K9STN\r")) << shown(tnc.received());
}

class Sessions : public Runs {
protected:
    void SetUp() override
    {
        Runs::SetUp();
        record_ = dir_ / "tnc-record";
        sim_ = std::make_unique<TncsimProcess>(
            std::vector<std::string>{"--deterministic", "--link-ms", "20", "--no-pace", "--record", record_.string()});
        ASSERT_GT(sim_->port(), 0) << sim_->stderr_text();
    }
    void TearDown() override
    {
        sim_.reset();
        Runs::TearDown();
    }
    std::string tnc_url() const { return "rfc2217://127.0.0.1:" + std::to_string(sim_->port()); }
    std::string tnc_received() const { return tncsim_record_data(read_file(record_)); }

    fs::path record_;
    std::unique_ptr<TncsimProcess> sim_;
};

TEST_F(Sessions, AListedCallerWorksTheTncAndLeavesWithCtrlX)
{
    listed_caller();
    DoorRun run(dir_, {"BBS=1", "TNC=2", "TNCBAUD=9600"}, {{"FOSSIL_COM2", tnc_url()}}, CallerLine::fd);
    ASSERT_TRUE(relay_running(run, "W1ABC")) << run.caller();
    EXPECT_EQ(run.caller().rfind(BANNER, 0), 0u) << run.caller();
    EXPECT_NE(run.caller().find("To return to the BBS press CTRL X at any CMD: prompt."), std::string::npos);

    // A command typed by the caller reaches the TNC, and its answer the caller.
    run.type("mycall\r");
    ASSERT_TRUE(run.until([&] {
        std::size_t at = run.caller().find("MYCALL W1ABC");
        return at != std::string::npos && run.caller().find("cmd:", at) != std::string::npos;
    })) << run.caller();

    run.type("\x18");
    ASSERT_TRUE(run.wait_text("Are you sure? ")) << run.caller();
    run.type("y");
    EXPECT_EQ(run.finish(), EXIT_NORMAL) << run.out() << run.err();
    std::string end = "Exit the KORVELIN\n\rAre you sure? Y\n\r\n\rReturning to BBS. \n\rPlease wait.\n\r\n\r";
    ASSERT_GE(run.caller().size(), end.size());
    EXPECT_EQ(run.caller().substr(run.caller().size() - end.size()), end) << run.caller();
    EXPECT_EQ(run.out(), "");

    // Under the caller's callsign for the session, the station's after it.
    ASSERT_TRUE(run.until([&] { return tnc_received().find("mycall K9STN\r") != std::string::npos; }, 3000));
    std::string tnc = tnc_received();
    std::size_t caller_call = tnc.find("\x03\x03mycall W1ABC\r");
    std::size_t station = tnc.rfind("mycall K9STN\r");
    EXPECT_NE(caller_call, std::string::npos) << tnc;
    EXPECT_LT(caller_call, station) << tnc;
    EXPECT_EQ(tnc.find('\x18'), std::string::npos) << "the caller's CTRL X is a command, not data";

    EXPECT_TRUE(is_log_line(log(), "John Smith [W1ABC]")) << log();
}

TEST_F(Sessions, ACallerWhoHangsUpEndsTheRunAndTheTncGetsTheStationBack)
{
    listed_caller();
    write("tnc.log", "  3/07/92  14:05  Someone Else [K1OLD]\r\n");
    DoorRun run(dir_, {"BBS=1", "TNC=2"}, {{"FOSSIL_COM2", tnc_url()}}, CallerLine::fd);
    ASSERT_TRUE(relay_running(run, "W1ABC")) << run.caller();
    run.hang_up();
    EXPECT_EQ(run.finish(5000), EXIT_HANGUP) << run.out() << run.err();
    ASSERT_TRUE(run.until([&] { return tnc_received().find("mycall K9STN\r") != std::string::npos; }, 3000));
    std::string tnc = tnc_received();
    EXPECT_EQ(tnc.substr(tnc.size() - 13), "mycall K9STN\r") << tnc;
    // The earlier line stays; this session's was added at its start.
    std::string l = log();
    EXPECT_EQ(l.rfind("  3/07/92  14:05  Someone Else [K1OLD]\r\n", 0), 0u) << l;
    EXPECT_EQ(count_of(l, "\r\n"), 2) << l;
    EXPECT_NE(l.find("John Smith [W1ABC]\r\n"), std::string::npos) << l;
}

// The disk fills while the log line is written (here: a file-size limit 10 bytes past
// the log's end): the line goes in whole or not at all, and the next session's line
// starts on a line of its own.
TEST_F(Sessions, ALogLineOnAFullDiskIsWrittenWholeOrNotAtAll)
{
    listed_caller();
    const std::string before = "  3/07/92  14:05  Someone Else [K1OLD]\r\n";
    write("tnc.log", before);
    {
        // The door's process is made with the limit, which the test gives back at once.
        auto full = std::make_unique<ScopedFileSizeLimit>(before.size() + 10);
        DoorRun run(dir_, {"BBS=1", "TNC=2"}, {{"FOSSIL_COM2", tnc_url()}}, CallerLine::fd);
        full.reset();
        ASSERT_TRUE(relay_running(run, "W1ABC")) << run.caller();
        run.hang_up();
        EXPECT_EQ(run.finish(5000), EXIT_HANGUP) << run.out() << run.err();
    }
    EXPECT_EQ(log(), before) << shown(log());

    DoorRun next(dir_, {"BBS=1", "TNC=2"}, {{"FOSSIL_COM2", tnc_url()}}, CallerLine::fd);
    ASSERT_TRUE(relay_running(next, "W1ABC")) << next.caller();
    next.hang_up();
    EXPECT_EQ(next.finish(5000), EXIT_HANGUP) << next.out() << next.err();
    const std::string l = log();
    ASSERT_EQ(l.rfind(before, 0), 0u) << shown(l);
    EXPECT_TRUE(is_log_line(l.substr(before.size()), "John Smith [W1ABC]")) << shown(l);
}

TEST_F(Sessions, ACallerOnTheStandardStreams)
{
    listed_caller();
    DoorRun run(dir_, {"BBS=1", "TNC=2"}, {{"FOSSIL_COM2", tnc_url()}}, CallerLine::stdio);
    ASSERT_TRUE(relay_running(run, "W1ABC")) << run.out() << run.err();
    EXPECT_EQ(run.out().rfind(BANNER, 0), 0u) << run.out();
    run.hang_up();  // end of standard input
    EXPECT_EQ(run.finish(5000), EXIT_HANGUP) << run.err();
    EXPECT_EQ(run.err(), "");
    ASSERT_TRUE(run.until([&] { return tnc_received().find("mycall K9STN\r") != std::string::npos; }, 3000));
}

TEST_F(Sessions, LocalModeNeedsNeitherFile)
{
    DoorRun run(dir_, {"LOCAL", "TNC=2", "MYCALL=N0CALL"}, {{"FOSSIL_COM2", tnc_url()}}, CallerLine::none);
    // The introduction on standard output, then the relay opens the TNC session.
    ASSERT_TRUE(run.until([&] { return tnc_received().find("mycall N0CALL\r") != std::string::npos; }))
        << run.out() << run.err();
    std::string intro = "\nThe KORVELIN Version 1.05\nPacket-radio TNC door for licensed hams"
                        "\n\nLOCAL mode active.\nTNC found on COM2.\n\n";
    EXPECT_EQ(run.out(), intro);
    EXPECT_TRUE(run.until([&] { return is_log_line(log(), "LOCAL SESSION [N0CALL]"); }, 2000)) << log();

    // The BBS (or the sysop's system) ends the door: the TNC keeps the station's call.
    run.signal(SIGTERM);
    EXPECT_EQ(run.finish(5000), EXIT_HANGUP) << run.err();
    ASSERT_TRUE(run.until([&] { return count_of(tnc_received(), "mycall N0CALL\r") == 2; }, 3000)) << tnc_received();
    EXPECT_EQ(run.out(), intro);
}

}  // namespace
