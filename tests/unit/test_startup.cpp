// The whole start-up against the fake driver, in a directory of its own: every way
// the program ends, what it printed, what each line saw and what tnc.log got.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "case_names.h"
#include "fake_driver.h"
#include "relay/relay_loop.h"
#include "scratch_dir.h"
#include "seam/driver.h"
#include "seam/exit_codes.h"
#include "session/session.h"
#include "session/startup.h"

namespace {

namespace fs = std::filesystem;

// The fake driver counts ports from 0 and the command line counts them from 1. BBS=1 therefore
// shows up as "p0:" in a skeleton, and TNC=2 as "p1:". Tests that name other ports, such as TNC=1
// in local mode, must give the fake the number less one.
constexpr int CALLER = 0;  // BBS=1
constexpr int TNC = 1;     // TNC=2

// Compared whole with what BBS mode prints when it finds no door file, so each blank line and full
// stop counts.
const char* const DOOR_MISSING = "\nFile CTDLDOOR.DAT not found.\nFile DORINFO1.DEF not found.\n"
                                 "At least one of these must be in this directory!\nExiting with ERRORLEVEL 1.\n";
const char* const USERS_MISSING = "\nHAMUSERS.DAT file not found.  Terminating.\n";
// On the caller's line a line end goes out as line feed, then carriage return, the reverse of the
// order in the files on disk. The tests compare these bytes exactly.
const char* const TURNED_AWAY =
    "\n\rUse of this facility requires authorization.\n\rPlease notify your Sysop if you are qualified.\n\r";
const char* const USERS = "K9STN\r\nJohn Smith\r\nW1ABC\r\nLAST ONE\r\n";

// What the child left behind for the test to look at, once the program had ended.
struct Report {
    // Taken from the fake driver's own record, not from the child's real standard output, so
    // gtest's printing in the child cannot mix with it.
    std::string stdout_text;
    std::string stderr_text;
    // One token an event, in the order they happened, with a single blank between them:
    // "p0:watchdog=1 p0:open p1:open p1:line=E3". An empty skeleton means that no line was opened,
    // set or closed and no watchdog switched.
    std::string skeleton;  // every event but the bytes sent and the flushes
    std::string caller;    // bytes sent on the caller's line
    std::string tnc;       // bytes sent on the TNC's line
    // Rows 1 to 25 of the fake's screen as one string. A message longer than a row is broken by
    // line feeds, which a test has to take out before it searches for the whole text.
    std::string screen;
    // The length of each pause in milliseconds, each followed by a blank. A run whose first pause
    // is the introduction's starts with "3000 ".
    std::string pauses;
    std::string syslog;  // the lines of the system log, each ending in a line feed
};

// The child's fake driver and where its report goes: read by the exit hook.
FakeDriver* child_fake = nullptr;

// Turns the fake's event list into text that a test can compare in one go, order included. Opening
// port 1 and setting its line to 0xE3 becomes "p1:open p1:line=E3". A new kind of event needs a
// case here, or it shows as a bare port number and colon.
std::string skeleton_of(const FakeDriver& fake)
{
    std::string out;
    for (const FakeEvent& e : fake.events) {
        std::string token;
        // Room for two hexadecimal digits and the terminator with some to spare; snprintf is given
        // the size, so a wider value would be cut and not overrun the array.
        char code[8];
        switch (e.kind) {
        // Sends and flushes are left out so that a skeleton does not change with the length of a
        // text. The bytes themselves are reported apart, in the caller's and the TNC's fields. The
        // continue below belongs to the loop, not the switch, so no token is added.
        case FakeEvent::send:
        case FakeEvent::flush: continue;
        case FakeEvent::open: token = "open"; break;
        case FakeEvent::close: token = "close"; break;
        case FakeEvent::set_line:
            // Two upper-case digits with a leading zero where needed, because the tests compare
            // this as text, for example "E3" or "83".
            std::snprintf(code, sizeof code, "%02X", e.value);
            token = std::string("line=") + code;
            break;
        case FakeEvent::purge_input: token = "purge_in"; break;
        case FakeEvent::purge_output: token = "purge_out"; break;
        case FakeEvent::flow:
            std::snprintf(code, sizeof code, "%02X", e.value);
            token = std::string("flow=") + code;
            break;
        // Any value other than 0 is shown as 1, so the tests see only on and off.
        case FakeEvent::watchdog: token = e.value ? "watchdog=1" : "watchdog=0"; break;
        }
        // The separator goes before each token but the first. There is thus no blank at the end,
        // and a test can compare a full skeleton with equality or look for " p0:close" as its
        // tail.
        out += (out.empty() ? "p" : " p") + std::to_string(e.port) + ":" + token;
    }
    return out;
}

// Runs in the child as its exit handler, so it is reached by whichever route the program calls
// exit. The parent cannot see the child's memory, which is why the fake's records travel through a
// file in the working directory. The fake is allocated with new and not deleted, so it still
// exists at this point.
void write_report()
{
    FakeDriver& f = *child_fake;
    std::string pauses;
    for (int ms : f.pauses)
        pauses += std::to_string(ms) + " ";
    // The parts are first gathered in named strings because the loop that writes the file works on
    // their addresses.
    std::string caller = f.sent(CALLER);
    std::string tnc = f.sent(TNC);
    std::string screen = f.rows(1, 25);
    std::string out = f.stdout_text;
    std::string err = f.stderr_text;
    std::string skeleton = skeleton_of(f);
    std::string syslog;
    // The line feed added here is what the expected log texts end each of their lines with.
    for (const std::string& line : f.system_lines)
        syslog += line + "\n";
    // Binary mode, so that the counts written match the bytes that follow, carriage returns and
    // control bytes included.
    std::ofstream file("report", std::ios::binary);
    // Each part is its length in decimal, a line feed, then the bytes as they are: "ab" and a line
    // feed become "3", a line feed, and those three bytes. With the length known, a part may hold
    // line feeds and digits. read_report takes the parts in this same order, so both lists have to
    // change together.
    for (const std::string* part : {&out, &err, &skeleton, &caller, &tnc, &screen, &pauses, &syslog})
        file << part->size() << '\n' << *part;
}

// The counterpart of write_report, run in the parent. When there is no report file, the reads fail
// and each field stays empty; a test that expects empty fields would not notice, but EXPECT_EXIT
// in run has then already judged how the child ended.
Report read_report()
{
    Report r;
    std::ifstream file("report", std::ios::binary);
    for (std::string* part :
         {&r.stdout_text, &r.stderr_text, &r.skeleton, &r.caller, &r.tnc, &r.screen, &r.pauses, &r.syslog}) {
        // Starts at 0 so that a stream that could not be opened gives an empty part rather than a
        // size left over from nowhere.
        std::size_t n = 0;
        // Reading a number skips white space before it. None is left over from the part before,
        // since exactly its length was read, so the next byte is the first digit.
        file >> n;
        // Takes just the one line feed that ends the number. Many of the printed texts begin with
        // a line feed of their own, and that one must stay in the part; skipping all white space
        // here would lose it and shift the rest by a byte.
        file.get();
        // read copies into storage that already exists, so the string has to have its full size
        // first.
        part->resize(n);
        file.read(part->data(), static_cast<std::streamsize>(n));
    }
    return r;
}

// The fixture behind all the tests here. A test writes the files it needs into the working
// directory, calls run, and then looks at the Report and at tnc.log. The program's global state is
// changed only in the child, so a test may call run more than once and begin afresh each time.
class Startup : public ::testing::Test {
protected:
    // Runs the program in a child with the fake driver that `script` prepares; the
    // child's report is read once it has ended with `code`.
    Report run(const std::vector<std::string>& args, int code, const std::function<void(FakeDriver&)>& script = {})
    {
        // A report left by an earlier run in the same directory would otherwise be read as this
        // one's if the child ended without writing its own. The test that calls run three times
        // depends on this.
        std::remove("report");
        // EXPECT_EXIT runs the block in a child process and checks that it ended by exiting with
        // the given code; the empty pattern accepts whatever is on its real standard error.
        // Inside, the script comes after the defaults, so it can override end_session_when_idle,
        // and the exit hook is registered before the program starts. The argv entries point into
        // args, which lives until run returns.
        EXPECT_EXIT(
            {
                session = Session{};
                relay = RelayState{};
                child_fake = new FakeDriver;
                child_fake->end_session_when_idle = true;
                if (script)
                    script(*child_fake);
                std::atexit(write_report);
                std::vector<const char*> argv{"korvelin"};
                for (const auto& a : args)
                    argv.push_back(a.c_str());
                end_program(korvelin_main(static_cast<int>(argv.size()), argv.data()));
            },
            ::testing::ExitedWithCode(code), "");
        // By now the child has ended, so the report is complete. EXPECT_EXIT does not stop the
        // test on a wrong exit code, so the report is read even then and the later checks still
        // show what the program did.
        return read_report();
    }

    // The BBS's files of a case: CTDLDOOR.DAT and HAMUSERS.DAT, each unless nullptr.
    static void bbs_files(const char* door, const char* users)
    {
        // A null pointer and an empty string are different cases: "" writes a file with nothing in
        // it, nullptr leaves the file out. The names are written in lower case here and in
        // capitals in some tests; the program finds both.
        if (door != nullptr)
            write_file("ctdldoor.dat", door);
        if (users != nullptr)
            write_file("hamusers.dat", users);
    }

    // Being a member, it is made before the test's body runs. The relative names used below, the
    // report and tnc.log among them, then mean this test's own directory.
    ScratchCwd dir_{"korvelin-startup"};
};

TEST_F(Startup, NoKnownArgumentGivesTheHint)
{
    Report r = run({"hello"}, EXIT_NORMAL);
    EXPECT_EQ(r.stdout_text, "\nKORVELIN /? for brief command-line help\n");
    // An empty skeleton is the test for "no line touched": opening, setting or closing a line, or
    // switching a watchdog, would each leave a token.
    EXPECT_EQ(r.skeleton, "");
}

TEST_F(Startup, UsageWinsOverEverythingElse)
{
    Report r = run({"/?", "LOCAL", "BBS=1"}, EXIT_NORMAL);
    // rfind with position 0 can only match at the very start, so comparing its result with 0 means
    // "begins with". The same form is used for prefixes throughout these tests; find would also
    // accept the text further on.
    EXPECT_EQ(r.stdout_text.rfind("\n\nUSAGE:\n\n", 0), 0u) << r.stdout_text;
    EXPECT_EQ(r.skeleton, "");
}

TEST_F(Startup, AnOverlongCallsignIsRefusedBeforeAnythingIsTouched)
{
    Report r = run({"LOCAL", "TNC=2", "MYCALL=AB1CDE-12345"}, EXIT_STARTUP);
    // Only the callsign is looked for here. The full wording of the refusal is compared in the
    // BadMycall cases.
    EXPECT_NE(r.stdout_text.find("AB1CDE-12345"), std::string::npos) << r.stdout_text;
    EXPECT_EQ(r.skeleton, "");
}

struct BadPortCase {
    std::vector<std::string> args;
    // Counted from 0, as the fake counts. One more than this goes into the test's name, which
    // keeps the first two cases apart: they have the same arguments, and gtest needs names that
    // differ within a suite.
    int bad_port;
    const char* message;
};

class BadPort : public Startup, public ::testing::WithParamInterface<BadPortCase> {};

TEST_P(BadPort, IsReportedBeforeAnythingIsTouched)
{
    const BadPortCase& c = GetParam();
    // Both files are there and good, and John Smith is listed in them, so the refused port is the
    // only thing that can end this run with code 1.
    write_file("ctdldoor.dat", "John Smith\n");
    write_file("hamusers.dat", USERS);
    Report r = run(c.args, EXIT_STARTUP, [&](FakeDriver& f) {
        // The fake supplies only the reason. The program puts "Cannot use TNC=2: " or the like in
        // front, and that is how the test tells which of the two arguments was blamed.
        f.invalid_port(c.bad_port, "FOSSIL_COMx=\"nonsense\" names no known kind of line");
    });
    EXPECT_EQ(r.stdout_text, c.message);
    EXPECT_EQ(r.skeleton, "");  // not even the watchdog
    // tnc.log gets its line when a session starts, so the absence of the file shows that none did.
    EXPECT_FALSE(fs::exists("tnc.log"));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, BadPort, ::testing::Values(
    BadPortCase{{"BBS=1", "TNC=2"}, TNC,
                "\nCannot use TNC=2: FOSSIL_COMx=\"nonsense\" names no known kind of line\n"},
    BadPortCase{{"BBS=1", "TNC=2"}, CALLER,
                "\nCannot use BBS=1: FOSSIL_COMx=\"nonsense\" names no known kind of line\n"},
    BadPortCase{{"LOCAL", "BBS=2", "TNC=1"}, 0,
                "\nCannot use TNC=1: FOSSIL_COMx=\"nonsense\" names no known kind of line\n"}
), [](const auto& c) { return "COM" + std::to_string(c.param.bad_port + 1) + "_" + case_name(c.param.args); });
// clang-format on

// The console's place (a socket a live session serves, say) is taken before anything
// else: refused, the run ends with code 1 and touches no line.
TEST_F(Startup, AConsoleThatCannotBeServedIsReportedBeforeAnythingIsTouched)
{
    // With a usable door file and list in place, and two different ports, the refused console is
    // the only obstacle left.
    write_file("ctdldoor.dat", "John Smith\n");
    write_file("hamusers.dat", USERS);
    Report r = run({"BBS=1", "TNC=2"}, EXIT_STARTUP, [](FakeDriver& f) {
        // This text comes back unchanged after the program's own "Cannot serve the local console:
        // ".
        f.refuse_console("FOSSIL_CONSOLE=unix:/run/k.sock: a live session (process 7) is served there");
    });
    EXPECT_EQ(r.stdout_text,
              "\nCannot serve the local console: FOSSIL_CONSOLE=unix:/run/k.sock: a live session (process 7) is "
              "served there\n");
    EXPECT_EQ(r.skeleton, "");
    EXPECT_FALSE(fs::exists("tnc.log"));
}

// A command line that cannot make a session: said in one line, exit code one, and
// nothing touched, not even the watchdog. Most of these used to start with the caller
// and the TNC on one line, or with no TNC at all.
struct RefusedCase {
    // Used three times: as the command line, as what gtest prints for the case, and as the source
    // of the test's name. Two cases with the same arguments would therefore clash.
    std::vector<std::string> args;
    const char* message;
};

// gtest finds this function through the argument's namespace, so it has to stay in the same one as
// RefusedCase. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const RefusedCase& c, std::ostream* os)
{
    for (const auto& a : c.args)
        *os << a << ' ';
}

class Refused : public Startup, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(Refused, IsSaidInOneLineBeforeAnythingIsTouched)
{
    const RefusedCase& c = GetParam();
    // The files would let John Smith in, so a refusal can come only from the command line.
    write_file("ctdldoor.dat", "John Smith\n");
    write_file("hamusers.dat", USERS);
    Report r = run(c.args, EXIT_STARTUP);
    EXPECT_EQ(r.stdout_text, c.message);
    // In BBS mode the watchdog is the first thing a run switches, so an empty skeleton also shows
    // that the refusal came before that step.
    EXPECT_EQ(r.skeleton, "");
    EXPECT_EQ(r.caller, "");
    EXPECT_EQ(r.tnc, "");
    EXPECT_FALSE(fs::exists("tnc.log"));
}

// The "BBS=1 TNC=2" at the end is a fixed example, not the run's own arguments: a run with BBS=2
// gets the same text.
const char* const NO_TNC = "\nBBS mode needs TNC=, the TNC's port, as in BBS=1 TNC=2.\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, Refused, ::testing::Values(
    RefusedCase{{"BBS=1"}, NO_TNC},
    RefusedCase{{"BBS=2", "TNCBAUD=1200"}, NO_TNC},
    RefusedCase{{"BBS=1", "TNC=1"},
                "\nBBS=1 and TNC=1 are the same port: the caller and the TNC need two lines.\n"},
    RefusedCase{{"BBS=2", "TNC=2"},
                "\nBBS=2 and TNC=2 are the same port: the caller and the TNC need two lines.\n"},
    RefusedCase{{"TNC=1"},   // BBS= left out is COM1
                "\nBBS=1 and TNC=1 are the same port: the caller and the TNC need two lines.\n"},
    RefusedCase{{"LOCAL", "TNC=0"}, "\nTNC=0 names no port: TNC=1 is COM1, TNC=2 is COM2, and so on.\n"},
    RefusedCase{{"LOCAL", "TNC=x"}, "\nTNC=x names no port: TNC=1 is COM1, TNC=2 is COM2, and so on.\n"},
    RefusedCase{{"LOCAL", "TNC=-5"}, "\nTNC=-5 names no port: TNC=1 is COM1, TNC=2 is COM2, and so on.\n"},
    RefusedCase{{"LOCAL", "TNC="}, "\nTNC= names no port: TNC=1 is COM1, TNC=2 is COM2, and so on.\n"},
    RefusedCase{{"BBS=1", "TNC=0"}, "\nTNC=0 names no port: TNC=1 is COM1, TNC=2 is COM2, and so on.\n"},
    // The first TNC= is the one used, and the one named.
    RefusedCase{{"LOCAL", "TNC=0", "TNC=2"}, "\nTNC=0 names no port: TNC=1 is COM1, TNC=2 is COM2, and so on.\n"},
    RefusedCase{{"LOCAL", "TNC=\x1b[2J"},
                "\nTNC=?[2J names no port: TNC=1 is COM1, TNC=2 is COM2, and so on.\n"}
), [](const auto& c) { return case_name(c.param.args); });
// clang-format on

// A TNCBAUD= that the line does not take runs at 9600 bit/s, as before, and says so
// before the session, in one line.
struct BaudCase {
    // An empty string here means that no TNCBAUD= is passed at all. That differs from "TNCBAUD=",
    // which is passed with nothing after it and brings the notice.
    const char* arg;
    const char* notice;  // the line before the introduction, or "" for none
    // The two hexadecimal digits of the set_line event, as skeleton_of prints them: "83" for 1200
    // and "E3" for 9600 and for each speed that is not known.
    const char* line;    // the TNC's line setting
};

class Baud : public Startup, public ::testing::WithParamInterface<BaudCase> {};

TEST_P(Baud, AnUnknownSpeedIsSaidAndRunsAt9600)
{
    const BaudCase& c = GetParam();
    // Local mode needs neither a door file nor a user list, so no files are written, and the
    // introduction is printed, which gives the notice something to stand in front of.
    std::vector<std::string> args{"LOCAL", "TNC=2", "MYCALL=N0CALL"};
    if (c.arg[0] != '\0')
        args.emplace_back(c.arg);
    Report r = run(args, EXIT_NORMAL);
    const std::string intro = "\nThe KORVELIN Version 1.05\n";
    const std::string notice = c.notice;
    // Takes as many characters as the notice and the introduction have together. With an empty
    // notice this asks that the introduction be the first thing printed. Output that is too short
    // simply compares unequal, as substr stops at the end.
    EXPECT_EQ(r.stdout_text.substr(0, notice.size() + intro.size()), notice + intro) << r.stdout_text;
    // The blank after the line setting makes sure that the token ends there and that at least one
    // more event follows it.
    EXPECT_EQ(r.skeleton.rfind(std::string("p1:open p1:line=") + c.line + " ", 0), 0u) << r.skeleton;
}

// A macro, because it joins string literals at compile time and the result can stand in a const
// char* field. It takes only a literal: NOT_A_SPEED("0") gives a line that starts with "TNCBAUD=0
// is not a speed".
#define NOT_A_SPEED(v) "\nTNCBAUD=" v " is not a speed of the TNC's line (300, 1200, 2400, 4800 or 9600): using 9600.\n"

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, Baud, ::testing::Values(
    BaudCase{"", "", "E3"},
    BaudCase{"TNCBAUD=300", "", "43"},
    BaudCase{"TNCBAUD=1200", "", "83"},
    BaudCase{"TNCBAUD=2400", "", "A3"},
    BaudCase{"TNCBAUD=4800", "", "C3"},
    BaudCase{"TNCBAUD=9600", "", "E3"},
    BaudCase{"TNCBAUD=19200", NOT_A_SPEED("19200"), "E3"},
    BaudCase{"TNCBAUD=115200", NOT_A_SPEED("115200"), "E3"},
    BaudCase{"TNCBAUD=abc", NOT_A_SPEED("abc"), "E3"},
    BaudCase{"TNCBAUD=-5", NOT_A_SPEED("-5"), "E3"},
    BaudCase{"TNCBAUD=0", NOT_A_SPEED("0"), "E3"},
    BaudCase{"TNCBAUD=", NOT_A_SPEED(""), "E3"},
    BaudCase{"TNCBAUD=1200x", NOT_A_SPEED("1200x"), "E3"},
    // Its low 16 bits are 300, but it is no speed.
    BaudCase{"TNCBAUD=4294967296300", NOT_A_SPEED("4294967296300"), "E3"}
), [](const auto& c) { return case_name(c.param.arg); });
// clang-format on

// The station's callsign from the command line is one a TNC takes, or the run ends.
struct MycallCase {
    // The whole argument, name included. The name may be in lower case, as in the last case, and
    // the message still says MYCALL=.
    const char* arg;
    // The value as the message repeats it. Control bytes come out as "?", so an escape byte
    // followed by "[2J" is shown as "?[2J" and cannot clear the sysop's screen.
    const char* shown;
};

class BadMycall : public Startup, public ::testing::WithParamInterface<MycallCase> {};

TEST_P(BadMycall, IsRefusedWithCodeOne)
{
    const MycallCase& c = GetParam();
    // Neither file is written and none is needed: the run ends on the callsign alone, with code 1.
    Report r = run({"LOCAL", "TNC=2", c.arg}, EXIT_STARTUP);
    EXPECT_EQ(r.stdout_text, std::string("\nMYCALL=") + c.shown +
                                 " is not a callsign: 1 to 6 letters and digits, optionally -0 to -15.\n");
    EXPECT_EQ(r.skeleton, "");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, BadMycall, ::testing::Values(
    MycallCase{"MYCALL=W1ABCDEFGHI", "W1ABCDEFGHI"},
    MycallCase{"MYCALL=AB1CDE-1234", "AB1CDE-1234"},   // 11 characters: let through before
    MycallCase{"MYCALL=W1ABC-16", "W1ABC-16"},
    MycallCase{"MYCALL=W1ABC-", "W1ABC-"},
    MycallCase{"MYCALL=W1 ABC", "W1 ABC"},
    MycallCase{"MYCALL=", ""},
    MycallCase{"mycall=W1\x1b[2J", "W1?[2J"}
), [](const auto& c) { return case_name(c.param.arg); });
// clang-format on

TEST_F(Startup, AMycallInAnyCaseWithAnSsidRuns)
{
    Report r = run({"LOCAL", "TNC=2", "MYCALL=n0call-15"}, EXIT_NORMAL);
    // The callsign reaches the TNC as it was typed, not turned into capitals. The carriage return
    // in the searched text ends the command, so a longer callsign that begins the same way would
    // not match.
    EXPECT_NE(r.tnc.find("mycall n0call-15\r"), std::string::npos) << r.tnc;
}

// A listed caller whose callsign line is no callsign is turned away like one who is
// not listed: the TNC never runs under a wrong call, and the sysop is told which
// entry is at fault, on the local screen and on standard error.
struct BadCallerCallCase {
    const char* what;
    const char* users;
    // May differ from the list in its capitals. "JOHN SMITH" still finds the entry "John Smith",
    // and the message then uses the list's spelling, which is why the expected text below has the
    // name fixed.
    const char* door_name;
    int line;           // of HAMUSERS.DAT, the callsign's
    const char* shown;  // the callsign as the sysop is told it
};

class BadCallerCall : public Startup, public ::testing::WithParamInterface<BadCallerCallCase> {};

TEST_P(BadCallerCall, TurnsTheCallerAway)
{
    const BadCallerCallCase& c = GetParam();
    write_file("ctdldoor.dat", std::string(c.door_name) + "\r\n");
    write_file("hamusers.dat", c.users);
    // Turning a caller away is an ordinary end of the run, so the code is that of a normal exit
    // and not the one for a failed start.
    Report r = run({"BBS=1", "TNC=2"}, EXIT_NORMAL);
    EXPECT_EQ(r.caller, TURNED_AWAY);
    EXPECT_EQ(r.tnc, "");
    // Both lines are opened and the TNC's is set before the caller is refused, yet the TNC is sent
    // nothing. On this path the lines are closed first and the watchdog is switched off last;
    // after a full session the watchdog goes off before the lines close.
    EXPECT_EQ(r.skeleton, "p0:watchdog=1 p0:open p1:open p1:line=E3 p1:close p0:close p0:watchdog=0");
    // One sentence serves both places: the screen holds it somewhere among its rows, and standard
    // error holds exactly this and a line feed.
    const std::string told = "hamusers.dat line " + std::to_string(c.line) +
                             ", the callsign of John Smith, is not a callsign: \"" + c.shown +
                             "\" (1 to 6 letters and digits, optionally -0 to -15). The caller is turned away.";
    std::string screen = r.screen;  // the rows run on, as a long line wraps
    // The message is longer than a row, so the screen text has line feeds in the middle of it.
    // With them gone it can be found as one piece.
    std::erase(screen, '\n');
    EXPECT_NE(screen.find(told), std::string::npos) << r.screen;
    EXPECT_EQ(r.stderr_text, told + "\n");
    EXPECT_EQ(r.stdout_text, "");
    EXPECT_FALSE(fs::exists("tnc.log"));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, BadCallerCall, ::testing::Values(
    BadCallerCallCase{"no callsign line", "K9STN\r\nJohn Smith\r\n", "John Smith", 3, ""},
    BadCallerCallCase{"a blank callsign line", "K9STN\r\nJohn Smith\r\n\r\nLAST ONE\r\n", "John Smith", 3, ""},
    BadCallerCallCase{"too long", "K9STN\r\nMary\r\nW2M\r\nJohn Smith\r\nW1ABCDEFGHI\r\n", "JOHN SMITH", 5,
                      "W1ABCDEFGHI"},
    // A callsign line left out: the next name is taken for the callsign.
    BadCallerCallCase{"the pairs shifted", "K9STN\r\nJohn Smith\r\nMary Jones\r\nW2M\r\nLAST ONE\r\n",
                      "John Smith", 3, "Mary Jones"},
    BadCallerCallCase{"an SSID of 16", "K9STN\r\nJohn Smith\r\nW1ABC-16\r\n", "John Smith", 3, "W1ABC-16"},
    BadCallerCallCase{"control bytes", "K9STN\r\nJohn Smith\r\nW1\x1b[2J\r\n", "John Smith", 3, "W1?[2J"}
), CaseName{});
// clang-format on

// The station's callsign on line 1 of HAMUSERS.DAT: the TNC is given it back at the
// end of every session, so a list without a usable one is no list.
struct BadStationCase {
    const char* what;
    const char* users;
    const char* shown;
};

class BadStation : public Startup, public ::testing::WithParamInterface<BadStationCase> {};

TEST_P(BadStation, EndsTheRunWithCodeOneAndTheWatchdogOff)
{
    const BadStationCase& c = GetParam();
    write_file("ctdldoor.dat", "John Smith\r\n");
    write_file("hamusers.dat", c.users);
    Report r = run({"BBS=1", "TNC=2"}, EXIT_STARTUP);
    EXPECT_EQ(r.stdout_text, std::string("\nhamusers.dat line 1, the station's callsign, is not a callsign: \"") +
                                 c.shown + "\" (1 to 6 letters and digits, optionally -0 to -15).  Terminating.\n");
    // The watchdog is already on when the list is read, so it has to be switched off again on this
    // way out. No line has been opened yet, hence no open or close tokens.
    EXPECT_EQ(r.skeleton, "p0:watchdog=1 p0:watchdog=0");
    EXPECT_EQ(r.caller, "");
    EXPECT_FALSE(fs::exists("tnc.log"));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, BadStation, ::testing::Values(
    BadStationCase{"an empty file", "", ""},
    BadStationCase{"an empty line 1", "\r\nJohn Smith\r\nW1ABC\r\n", ""},
    BadStationCase{"15 characters", "AB1CDEFGHIJKLMN\r\nJohn Smith\r\nW1ABC\r\n", "AB1CDEFGHIJKLMN"},
    BadStationCase{"a blank in it", "K9 STN\r\nJohn Smith\r\nW1ABC\r\n", "K9 STN"}
), CaseName{});
// clang-format on

// The caller's name is compared whole with the whole line, wherever the door file's
// field or the session's cuts it; it is cut only where it is stored and shown.
struct WholeNameCase {
    const char* what;
    // The "DORINFO:" mark only tells the test which file to write; it is cut off first and does
    // not reach the file.
    std::string door_file;  // as CTDLDOOR.DAT, or DORINFO1.DEF when it starts "DORINFO:"
    std::string users;
    bool authorised;
    // Empty in the cases that are not authorised, where the test returns before it would be looked
    // at.
    std::string logged;  // the name in tnc.log
};

class WholeName : public Startup, public ::testing::WithParamInterface<WholeNameCase> {};

TEST_P(WholeName, IsComparedWhole)
{
    const WholeNameCase& c = GetParam();
    const std::string dorinfo = "DORINFO:";
    if (c.door_file.rfind(dorinfo, 0) == 0)
        write_file("dorinfo1.def", "1\n2\n3\n4\n5\n6\n" + c.door_file.substr(dorinfo.size()));
    else
        write_file("ctdldoor.dat", c.door_file);
    write_file("hamusers.dat", c.users);
    Report r = run({"BBS=1", "TNC=2"}, EXIT_NORMAL);
    // A caller who is refused has no log line and no callsign to compare, so the remaining checks
    // apply only to those let in.
    if (!c.authorised) {
        EXPECT_EQ(r.caller, TURNED_AWAY) << c.what;
        EXPECT_FALSE(fs::exists("tnc.log")) << c.what;
        return;
    }
    EXPECT_NE(r.tnc.find("mycall W1LONG\r"), std::string::npos) << c.what << r.tnc;
    // The script sets no clock, so the date and time are those the fake starts with. The whole
    // file is compared, which also shows that one run adds exactly one line.
    EXPECT_EQ(read_file("tnc.log"), "  3/07/92  14:05  " + c.logged + " [W1LONG]\r\n") << c.what;
}

// 28 characters, one below the 29 at which a name is cut in the log, so it appears there whole.
const std::string NAME28 = "Bartholomew Fitzgerald-Ander";
// 32 characters, of which the log keeps 29 and loses the final "ton". With DORINFO1.DEF the cut
// applies to the first name alone: 29 characters, a blank and "Smith" make 35, and all of them are
// logged.
const std::string NAME32 = "Maximilian Alexander Worthington";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, WholeName, ::testing::Values(
    WholeNameCase{"a 32-character name is not the listed 29-character one",
                  NAME32 + "\r\n", "K9STN\n" + NAME32.substr(0, 29) + "\nW1LONG\n", false, ""},
    WholeNameCase{"a 32-character name listed whole, logged cut to 29",
                  NAME32 + "\r\n", "K9STN\n" + NAME32 + "\nW1LONG\n", true, NAME32.substr(0, 29)},
    WholeNameCase{"a name longer than a name line of the list",
                  std::string(45, 'N') + "\n", "K9STN\n" + std::string(39, 'N') + "\nW1LONG\n", false, ""},
    WholeNameCase{"DORINFO1.DEF: both halves whole",
                  "DORINFO:" + NAME32 + "\nSmith\n", "K9STN\n" + NAME32 + " Smith\nW1LONG\n", true,
                  NAME32.substr(0, 29) + " Smith"},
    WholeNameCase{"DORINFO1.DEF: a first name cut is no match",
                  "DORINFO:" + NAME32 + "\nSmith\n", "K9STN\n" + NAME32.substr(0, 29) + " Smith\nW1LONG\n",
                  false, ""},
    WholeNameCase{"a name of 28 as before", NAME28 + "\n", "K9STN\n" + NAME28 + "\nW1LONG\n", true, NAME28}
), CaseName{});
// clang-format on

// An empty CTDLDOOR.DAT gives an empty name, which never matches, a blank line of the
// list included.
TEST_F(Startup, AnEmptyCallerNameIsNeverAuthorised)
{
    write_file("ctdldoor.dat", "");
    write_file("hamusers.dat", "K9STN\r\n\r\nW1ABC\r\nLAST ONE\r\n");
    Report r = run({"BBS=1", "TNC=2"}, EXIT_NORMAL);
    EXPECT_EQ(r.caller, TURNED_AWAY);
    EXPECT_EQ(r.tnc, "");
    EXPECT_FALSE(fs::exists("tnc.log"));
}

TEST_F(Startup, LocalModeDoesNotCareAboutTheCallersPort)
{
    Report r = run({"LOCAL", "BBS=1", "TNC=2", "MYCALL=N0CALL"}, EXIT_NORMAL,
                   [](FakeDriver& f) { f.invalid_port(CALLER, "not a line"); });
    // Port 0 is set up to be refused, yet the run ends normally and has no event for it: in local
    // mode the BBS= port is not used.
    EXPECT_EQ(r.skeleton.find("p0:"), std::string::npos) << r.skeleton;
}

TEST_F(Startup, NoDoorFileEndsWithCodeOneAndTheWatchdogOff)
{
    write_file("hamusers.dat", USERS);
    Report r = run({"BBS=1", "TNC=2"}, EXIT_STARTUP);
    EXPECT_EQ(r.stdout_text, DOOR_MISSING);
    // The watchdog is switched on before the door file is looked for, and off again on the way
    // out. Leaving out the second step would leave it on after the program had gone.
    EXPECT_EQ(r.skeleton, "p0:watchdog=1 p0:watchdog=0");
    EXPECT_FALSE(fs::exists("tnc.log"));
}

TEST_F(Startup, NoUsersFileEndsWithCodeOneAndNoLineOpened)
{
    // Written in capitals, unlike in most tests, and found all the same: the run goes on to miss
    // HAMUSERS.DAT rather than the door file.
    write_file("DORINFO1.DEF", "1\n2\n3\n4\n5\n6\nJOHN\nSMITH\n");
    Report r = run({"BBS=1", "TNC=2"}, EXIT_STARTUP);
    EXPECT_EQ(r.stdout_text, USERS_MISSING);
    EXPECT_EQ(r.skeleton, "p0:watchdog=1 p0:watchdog=0");
    EXPECT_EQ(r.caller, "");
    EXPECT_FALSE(fs::exists("tnc.log"));
}

TEST_F(Startup, BbsZeroHasNoWatchdogToSwitch)
{
    // No files are written, so the run fails just as it would with BBS=1. The only difference is
    // that no watchdog tokens appear around the failure.
    Report r = run({"BBS=0", "TNC=2"}, EXIT_STARTUP);
    EXPECT_EQ(r.stdout_text, DOOR_MISSING);
    EXPECT_EQ(r.skeleton, "");
}

TEST_F(Startup, ACallerNotListedWithoutApplyTxt)
{
    write_file("ctdldoor.dat", "Jane Doe\n");
    write_file("hamusers.dat", USERS);
    Report r = run({"BBS=1", "TNC=2", "TNCBAUD=1200"}, EXIT_NORMAL);
    EXPECT_EQ(r.caller, TURNED_AWAY);
    EXPECT_EQ(r.tnc, "");  // the TNC's line is opened and set, and sent nothing
    EXPECT_EQ(r.skeleton, "p0:watchdog=1 p0:open p1:open p1:line=83 p1:close p0:close p0:watchdog=0");
    // The caller gets the built-in text instead, and only the local screen tells the sysop that
    // the file is missing.
    EXPECT_NE(r.screen.find("File \"apply.txt\" is missing!"), std::string::npos) << r.screen;
    EXPECT_EQ(r.stdout_text, "");
    EXPECT_FALSE(fs::exists("tnc.log"));
}

TEST_F(Startup, ACallerNotListedGetsApplyTxt)
{
    write_file("ctdldoor.dat", "Jane Doe\n");
    write_file("hamusers.dat", USERS);
    write_file("APPLY.TXT", "Send your licence to the sysop.\r\n");
    Report r = run({"BBS=1", "TNC=2"}, EXIT_NORMAL);
    // The file's text takes the place of the built-in one. Its line end, carriage return then line
    // feed on disk, goes out the other way round, and one more line end follows the text.
    EXPECT_EQ(r.caller, "Send your licence to the sysop.\n\r\n\r");
    EXPECT_EQ(r.tnc, "");
    EXPECT_FALSE(fs::exists("tnc.log"));
}

TEST_F(Startup, ALineThatWillNotOpenEndsWithCodeOne)
{
    write_file("ctdldoor.dat", "John Smith\n");
    write_file("hamusers.dat", USERS);
    Report r = run({"BBS=1", "TNC=2"}, EXIT_STARTUP, [](FakeDriver& f) { f.fail_open(TNC, "Connection refused"); });
    EXPECT_EQ(r.stdout_text, "\nCannot open COM2 (fake): Connection refused\n");
    // The fake records the attempt to open port 1 even though it fails, and there is no close for
    // it since it was never open. The caller's line did open, so it is closed, here after the
    // watchdog has been switched off.
    EXPECT_EQ(r.skeleton, "p0:watchdog=1 p0:open p1:open p0:watchdog=0 p0:close");
    EXPECT_EQ(r.caller, "");
    EXPECT_FALSE(fs::exists("tnc.log"));
}

TEST_F(Startup, AListedCallerReachesTheRelayAndTheLog)
{
    write_file("ctdldoor.dat", "JOHN SMITH\r\n");
    write_file("hamusers.dat", USERS);
    // MYCALL= has no effect in BBS mode. The checks below find the list's callsigns at work: W1ABC
    // during the session and K9STN at the end.
    Report r = run({"BBS=1", "TNC=2", "MYCALL=K1IGN"}, EXIT_NORMAL, [](FakeDriver& f) {
        f.set_clock(DosClock{1992, 3, 7, 14, 5, 0, 0});
    });
    EXPECT_EQ(r.stdout_text, "");
    EXPECT_EQ(r.pauses.find("3000"), std::string::npos) << r.pauses;  // no introduction
    // The watchdog from the first step to the last; the lines in between.
    EXPECT_EQ(r.skeleton.rfind("p0:watchdog=1 p0:open p1:open p1:line=E3 ", 0), 0u) << r.skeleton;
    // The watchdog is off before either line is closed, and the TNC's line closes before the
    // caller's. The leading blank makes the match begin at a whole token.
    std::string end = " p0:watchdog=0 p1:close p0:close";
    // An assertion that stops the test, because the subtraction on the next line is unsigned. A
    // skeleton shorter than the expected end would wrap to a huge position, and substr would
    // throw.
    ASSERT_GE(r.skeleton.size(), end.size());
    EXPECT_EQ(r.skeleton.substr(r.skeleton.size() - end.size()), end) << r.skeleton;
    // The banner first, and the TNC under the caller's callsign, then the station's.
    EXPECT_EQ(r.caller.rfind("\n\rKORVELIN Version 1.05\n\r", 0), 0u) << r.caller;
    EXPECT_NE(r.tnc.find("mycall W1ABC\r"), std::string::npos) << r.tnc;
    // The expected command has 13 characters: "mycall" is 6, the blank 1, K9STN 5 and the carriage
    // return 1. Being the last bytes sent, it shows that the TNC was left under the station's
    // callsign.
    EXPECT_EQ(r.tnc.substr(r.tnc.size() - 13), "mycall K9STN\r") << r.tnc;
    // The same clock is shown in two ways: 14:05 is "2:05 pm" on the screen and stays 14:05 in
    // tnc.log.
    EXPECT_NE(r.screen.find("User: W1ABC on at 2:05 pm"), std::string::npos) << r.screen;
    // The name is logged as the door file spells it, not as the list does. It starts at offset 18:
    // two blanks, 7 characters of date, two blanks, 5 of time and two blanks.
    EXPECT_EQ(read_file("tnc.log"), "  3/07/92  14:05  JOHN SMITH [W1ABC]\r\n");
}

TEST_F(Startup, LocalModeNeedsNeitherFile)
{
    Report r = run({"LOCAL", "TNC=2", "MYCALL=N0CALL"}, EXIT_NORMAL, [](FakeDriver& f) {
        // Year, month, day, hour and minute come first. A day, month and hour below 10 show the
        // padding: the log has " 1/05/03" and "09:07", while the screen has "9:07 am".
        f.set_clock(DosClock{2003, 1, 5, 9, 7, 0, 0});
    });
    EXPECT_EQ(r.stdout_text.rfind("\nThe KORVELIN Version 1.05\n", 0), 0u) << r.stdout_text;
    EXPECT_NE(r.stdout_text.find("\n\nLOCAL mode active.\nTNC found on COM2.\n\n"), std::string::npos);
    // The introduction is held for three seconds, and this is the first pause of the run. The fake
    // only records it, so the test does not wait.
    EXPECT_EQ(r.pauses.rfind("3000 ", 0), 0u) << r.pauses;
    EXPECT_EQ(r.skeleton.find("watchdog"), std::string::npos) << r.skeleton;
    EXPECT_EQ(r.skeleton.find("p0:"), std::string::npos) << r.skeleton;
    EXPECT_EQ(r.skeleton.rfind("p1:open p1:line=E3 ", 0), 0u) << r.skeleton;
    EXPECT_EQ(r.caller, "");
    EXPECT_NE(r.screen.find("User: N0CALL on at 9:07 am"), std::string::npos) << r.screen;
    EXPECT_NE(r.tnc.find("mycall N0CALL\r"), std::string::npos) << r.tnc;
    EXPECT_EQ(read_file("tnc.log"), "  1/05/03  09:07  LOCAL SESSION [N0CALL]\r\n");
}

TEST_F(Startup, LocalModeWithoutMycallGivesTheTncAnEmptyCallsign)
{
    Report r = run({"LOCAL", "TNC=2"}, EXIT_NORMAL);
    // Without MYCALL= a local session still runs and ends normally, with nothing between the blank
    // and the carriage return. Only --check reports this as a failure.
    EXPECT_NE(r.tnc.find("mycall \r"), std::string::npos) << r.tnc;
    EXPECT_NE(read_file("tnc.log").find("LOCAL SESSION []"), std::string::npos);
}

TEST_F(Startup, AHangUpWhileTheCallerIsTurnedAwayGivesTheTncNothing)
{
    write_file("ctdldoor.dat", "Jane Doe\n");
    write_file("hamusers.dat", USERS);
    Report r = run({"BBS=1", "TNC=2"}, EXIT_HANGUP, [](FakeDriver& f) {
        f.on_send = [](int port, uint8_t) {
            // The hook runs for each byte sent on either line. It acts on the caller's alone, and
            // only once the program has installed a handler, since calling a null one would crash
            // the child.
            if (port == CALLER && driver().hangup_handler != nullptr)
                driver().hangup_handler();
        };
    });
    // Only the first byte of the refusal went out: the handler ended the program while that byte
    // was being sent. The fake had already recorded it when the hook ran.
    EXPECT_EQ(r.caller, "\n");
    EXPECT_EQ(r.tnc, "");
    EXPECT_FALSE(fs::exists("tnc.log"));
}

TEST_F(Startup, AHangUpDuringTheSessionGivesTheTncBackToTheStation)
{
    write_file("ctdldoor.dat", "John Smith\n");
    write_file("hamusers.dat", USERS);
    Report r = run({"BBS=1", "TNC=2"}, EXIT_HANGUP, [](FakeDriver& f) {
        // run sets this to true by default, and then the fake itself would end the session at the
        // first idle moment. It is switched off so that the hang-up is what ends the run.
        f.end_session_when_idle = false;
        f.when_idle([] { driver().hangup_handler(); });
    });
    EXPECT_NE(r.tnc.find("mycall W1ABC\r"), std::string::npos) << r.tnc;
    // After a hang-up the end of the session still has to hand the TNC back, so the last 13 bytes
    // are the station's callsign command, as after a normal end.
    EXPECT_EQ(r.tnc.substr(r.tnc.size() - 13), "mycall K9STN\r") << r.tnc;
    // No closing text: the caller is gone.
    EXPECT_EQ(r.caller.find("Returning to BBS"), std::string::npos) << r.caller;
    // The log line was written when the session started.
    EXPECT_EQ(read_file("tnc.log").find("John Smith [W1ABC]"), 18u);
}

TEST_F(Startup, TheBbsEndingALocalSessionGivesTheTncBack)
{
    Report r = run({"LOCAL", "TNC=2", "MYCALL=N0CALL"}, EXIT_HANGUP, [](FakeDriver& f) {
        f.end_session_when_idle = false;
        f.when_idle([] { driver().hangup_handler(); });
    });
    // Once as the relay opens, once more as the run ends.
    std::size_t first = r.tnc.find("mycall N0CALL\r");
    // Stops the test when the text is missing. The next search starts at first + 1, and with npos
    // that would wrap to 0 and search from the beginning again.
    ASSERT_NE(first, std::string::npos) << r.tnc;
    EXPECT_NE(r.tnc.find("mycall N0CALL\r", first + 1), std::string::npos) << r.tnc;
    // 14 characters this time, as N0CALL is one longer than K9STN. In local mode the same callsign
    // is used during the session and at its end, so only a second occurrence proves that it was
    // given back.
    EXPECT_EQ(r.tnc.substr(r.tnc.size() - 14), "mycall N0CALL\r") << r.tnc;
    EXPECT_EQ(r.screen.find("Exiting KORVELIN."), std::string::npos);
}

// korvelin --check: the files read as a session reads them, the TNC's line opened and
// its carrier read, one line per finding; the TNC and the caller are sent nothing, the
// screen is never drawn and tnc.log gets no line.
// A run of a table: the command line, the BBS's files, the fake's script, and what
// must come of it.
struct RunCase {
    const char* what;
    std::vector<std::string> args;
    // nullptr leaves the file out, which is not the same as an empty file; bbs_files treats the
    // two differently.
    const char* door;   // CTDLDOOR.DAT, or nullptr for none
    const char* users;  // HAMUSERS.DAT, or nullptr for none
    // May be left empty as {}, so whoever calls it has to test it first, as run does.
    std::function<void(FakeDriver&)> script;
    // In the Check table a single FAIL line is enough for EXIT_STARTUP, while a NOTE leaves the
    // code at EXIT_NORMAL.
    int code;
    const char* expected;       // what the run must write: the check's lines, or the system log's
    // Has a default so that the Audit cases, which do not look at the skeleton, can end their
    // braces after the expected text.
    const char* skeleton = "";  // what it did to the lines, where the table looks
};

void PrintTo(const RunCase& c, std::ostream* os)
{
    *os << c.what;
}

class Check : public Startup, public ::testing::WithParamInterface<RunCase> {};

TEST_P(Check, SaysEachFindingInOneLineAndSendsNothing)
{
    const RunCase& c = GetParam();
    bbs_files(c.door, c.users);
    // --check goes in front of the case's own arguments, which are otherwise those of a real
    // session.
    std::vector<std::string> args{"--check"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Report r = run(args, c.code, c.script);
    // The whole output is compared, so the order of the findings counts too. A failed finding does
    // not end the check: without a door file it still goes on to the list and the TNC's line. A
    // command line that can make no session is the exception and gives one line only.
    EXPECT_EQ(r.stdout_text, c.expected);
    EXPECT_EQ(r.stderr_text, "");
    EXPECT_EQ(r.skeleton, c.skeleton);
    EXPECT_EQ(r.tnc, "");
    EXPECT_EQ(r.caller, "");
    std::string screen = r.screen;
    // The rows are made of blanks and line feeds when nothing is drawn. With both taken out, any
    // character left over was put there by the program.
    std::erase_if(screen, [](char ch) { return ch == ' ' || ch == '\n'; });
    EXPECT_EQ(screen, "") << r.screen;  // nothing drawn
    EXPECT_FALSE(fs::exists("tnc.log"));
    EXPECT_EQ(r.syslog, "");  // no session, and no caller turned away
}

// There is no "p0:" in it: the check neither opens the caller's line nor switches the watchdog.
const char* const TNC_OPENED = "p1:open p1:line=E3 p1:close";
// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, Check, ::testing::Values(
    RunCase{"a listed caller", {"BBS=1", "TNC=2"}, "John Smith\r\n", USERS, {}, EXIT_NORMAL,
              "OK    Door file ctdldoor.dat: the caller is \"John Smith\".\n"
              "OK    The caller's line: COM1 (fake) (not opened by the check).\n"
              "OK    hamusers.dat: the station's callsign is K9STN.\n"
              "OK    \"John Smith\" is listed: the TNC would work under W1ABC.\n"
              "OK    TNC line COM2 (fake) opens at 9600 bit/s; carrier detect is low (no link).\n",
              TNC_OPENED},
    RunCase{"a caller not listed", {"BBS=1", "TNC=2", "TNCBAUD=1200"}, "Mary Jones\r\n", USERS, {}, EXIT_STARTUP,
              "OK    Door file ctdldoor.dat: the caller is \"Mary Jones\".\n"
              "OK    The caller's line: COM1 (fake) (not opened by the check).\n"
              "OK    hamusers.dat: the station's callsign is K9STN.\n"
              "FAIL  The caller would be turned away: Mary Jones is not listed in hamusers.dat.\n"
              "OK    TNC line COM2 (fake) opens at 1200 bit/s; carrier detect is low (no link).\n",
              "p1:open p1:line=83 p1:close"},
    RunCase{"a callsign that is none", {"BBS=1", "TNC=2"}, "John Smith\r\n", "K9STN\r\nJohn Smith\r\nW1\x1b[2J\r\n",
              {}, EXIT_STARTUP,
              "OK    Door file ctdldoor.dat: the caller is \"John Smith\".\n"
              "OK    The caller's line: COM1 (fake) (not opened by the check).\n"
              "OK    hamusers.dat: the station's callsign is K9STN.\n"
              "FAIL  The caller would be turned away: hamusers.dat line 3, the callsign of John Smith, is not a "
              "callsign: \"W1?[2J\" (1 to 6 letters and digits, optionally -0 to -15). The caller is turned away.\n"
              "OK    TNC line COM2 (fake) opens at 9600 bit/s; carrier detect is low (no link).\n",
              TNC_OPENED},
    RunCase{"control bytes in the name", {"BBS=1", "TNC=2"}, "Ev\x1b[2Jil\x07\r\n", USERS, {}, EXIT_STARTUP,
              "OK    Door file ctdldoor.dat: the caller is \"Ev?[2Jil?\".\n"
              "OK    The caller's line: COM1 (fake) (not opened by the check).\n"
              "OK    hamusers.dat: the station's callsign is K9STN.\n"
              "FAIL  The caller would be turned away: Ev?[2Jil? is not listed in hamusers.dat.\n"
              "OK    TNC line COM2 (fake) opens at 9600 bit/s; carrier detect is low (no link).\n",
              TNC_OPENED},
    RunCase{"no door file", {"BBS=1", "TNC=2"}, nullptr, USERS, {}, EXIT_STARTUP,
              "FAIL  No door file: neither CTDLDOOR.DAT, DORINFO1.DEF nor DOOR32.SYS is in the current directory. "
              "A session ends at once.\n"
              "OK    The caller's line: COM1 (fake) (not opened by the check).\n"
              "OK    hamusers.dat: the station's callsign is K9STN.\n"
              "OK    TNC line COM2 (fake) opens at 9600 bit/s; carrier detect is low (no link).\n",
              TNC_OPENED},
    RunCase{"DOOR= naming no door file", {"BBS=1", "TNC=2", "DOOR=notes.txt"}, "John Smith\r\n", USERS, {},
              EXIT_STARTUP,
              "FAIL  DOOR=notes.txt is no door information file: its name must be CTDLDOOR.DAT, DORINFO1.DEF or "
              "DOOR32.SYS. A session ends at once.\n"
              "OK    The caller's line: COM1 (fake) (not opened by the check).\n"
              "OK    hamusers.dat: the station's callsign is K9STN.\n"
              "OK    TNC line COM2 (fake) opens at 9600 bit/s; carrier detect is low (no link).\n",
              TNC_OPENED},
    RunCase{"no HAMUSERS.DAT", {"BBS=1", "TNC=2"}, "John Smith\r\n", nullptr, {}, EXIT_STARTUP,
              "OK    Door file ctdldoor.dat: the caller is \"John Smith\".\n"
              "OK    The caller's line: COM1 (fake) (not opened by the check).\n"
              "FAIL  HAMUSERS.DAT file not found: a session ends at once.\n"
              "OK    TNC line COM2 (fake) opens at 9600 bit/s; carrier detect is low (no link).\n",
              TNC_OPENED},
    RunCase{"a station callsign that is none", {"BBS=1", "TNC=2"}, "John Smith\r\n",
              "K9 STN\r\nJohn Smith\r\nW1ABC\r\n", {}, EXIT_STARTUP,
              "OK    Door file ctdldoor.dat: the caller is \"John Smith\".\n"
              "OK    The caller's line: COM1 (fake) (not opened by the check).\n"
              "FAIL  hamusers.dat line 1, the station's callsign, is not a callsign: \"K9 STN\" (1 to 6 letters and "
              "digits, optionally -0 to -15). A session ends at once.\n"
              "OK    TNC line COM2 (fake) opens at 9600 bit/s; carrier detect is low (no link).\n",
              TNC_OPENED},
    RunCase{"a TNC line that does not open", {"BBS=1", "TNC=2"}, "John Smith\r\n", USERS,
              [](FakeDriver& f) { f.fail_open(TNC, "Connection refused"); }, EXIT_STARTUP,
              "OK    Door file ctdldoor.dat: the caller is \"John Smith\".\n"
              "OK    The caller's line: COM1 (fake) (not opened by the check).\n"
              "OK    hamusers.dat: the station's callsign is K9STN.\n"
              "OK    \"John Smith\" is listed: the TNC would work under W1ABC.\n"
              "FAIL  TNC line COM2 (fake) cannot be opened: Connection refused\n",
              "p1:open"},
    RunCase{"carrier detect up", {"LOCAL", "TNC=2", "MYCALL=K9STN"}, nullptr, nullptr,
              [](FakeDriver& f) { f.set_carrier(TNC, true); }, EXIT_STARTUP,
              "OK    Local mode: no door file or HAMUSERS.DAT is read; the TNC would work under K9STN.\n"
              "FAIL  TNC line COM2 (fake) opens at 9600 bit/s, but carrier detect is up: the TNC holds a link, or its "
              "DCD is wired high (then the caller's CTRL X would go to the TNC and never end a session).\n",
              TNC_OPENED},
    RunCase{"local mode, files there or not", {"LOCAL", "TNC=2", "MYCALL=K9STN", "TNCBAUD=19200"}, "Mary\r\n",
              nullptr, {}, EXIT_NORMAL,
              "NOTE  TNCBAUD=19200 is not a speed of the TNC's line (300, 1200, 2400, 4800 or 9600): using 9600.\n"
              "OK    Local mode: no door file or HAMUSERS.DAT is read; the TNC would work under K9STN.\n"
              "OK    TNC line COM2 (fake) opens at 9600 bit/s; carrier detect is low (no link).\n",
              TNC_OPENED},
    RunCase{"local mode without MYCALL", {"LOCAL", "TNC=2"}, nullptr, nullptr, {}, EXIT_STARTUP,
              "FAIL  Local mode without MYCALL=: the TNC would be given an empty callsign.\n"
              "OK    TNC line COM2 (fake) opens at 9600 bit/s; carrier detect is low (no link).\n",
              TNC_OPENED},
    RunCase{"a command line that makes no session", {"BBS=1"}, "John Smith\r\n", USERS, {}, EXIT_STARTUP,
              "FAIL  BBS mode needs TNC=, the TNC's port, as in BBS=1 TNC=2.\n", ""},
    RunCase{"a port the map refuses", {"BBS=1", "TNC=2"}, "John Smith\r\n", USERS,
              [](FakeDriver& f) { f.invalid_port(TNC, "FOSSIL_COM2=\"nonsense\" names no known kind of line"); },
              EXIT_STARTUP,
              "FAIL  Cannot use TNC=2: FOSSIL_COM2=\"nonsense\" names no known kind of line\n"
              "OK    Door file ctdldoor.dat: the caller is \"John Smith\".\n"
              "OK    The caller's line: COM1 (fake) (not opened by the check).\n"
              "OK    hamusers.dat: the station's callsign is K9STN.\n"
              "OK    \"John Smith\" is listed: the TNC would work under W1ABC.\n",
              ""}
), CaseName{});
// clang-format on

// The check is asked for wherever --check stands, and the usage and the version still
// come first.
TEST_F(Startup, CheckGivesWayToUsageAndVersion)
{
    // Three runs in one directory; each reads its own report because run removes the one before
    // it.
    EXPECT_EQ(run({"--check", "/?", "LOCAL", "TNC=2"}, EXIT_NORMAL).stdout_text.rfind("\n\nUSAGE:", 0), 0u);
    EXPECT_EQ(run({"LOCAL", "--version", "--check"}, EXIT_NORMAL).stdout_text, "korvelin 1.05\n");
    // Here the message has "FAIL  " in front and no blank line before it, unlike the same refusal
    // in a real start. Without other arguments the program is in BBS mode, so it is TNC= that is
    // missing.
    EXPECT_EQ(run({"--check"}, EXIT_STARTUP).stdout_text,
              "FAIL  BBS mode needs TNC=, the TNC's port, as in BBS=1 TNC=2.\n");
}

// The audit trail: every session's start and end, with how it ended and how long it
// took, and every caller turned away with why, one line each in the system log; the
// caller's name and callsign with their control bytes as "?".
class Audit : public Startup, public ::testing::WithParamInterface<RunCase> {};

TEST_P(Audit, EachStartEndAndRefusalIsOneLineOfTheSystemLog)
{
    const RunCase& c = GetParam();
    bbs_files(c.door, c.users);
    // Wraps the case's own script so that the fake does not end the session by itself. A case that
    // gets as far as a session must therefore end it with its script, or the child would go on
    // waiting.
    Report r = run(c.args, c.code, [&c](FakeDriver& f) {
        f.end_session_when_idle = false;
        // A case without a script has an empty std::function, and calling that would throw.
        if (c.script)
            c.script(f);
    });
    // Compared whole, so a line too many, such as a session's end after a refusal, fails the test
    // as well.
    EXPECT_EQ(r.syslog, c.expected);
}

// A session of 12 minutes 34 seconds by the steady clock, ended at the first wait by
// `end` (keys for the sysop's, bytes on the caller's line for the caller's, or a
// hang-up).
std::function<void(FakeDriver&)> session_ended_by(const std::function<void(FakeDriver&)>& end)
{
    // The function returned outlives this call, so it keeps its own copy of end. The fake is
    // captured by reference in the inner function, as it exists until the child has exited.
    return [end](FakeDriver& f) {
        f.when_idle([&f, end] {
            // 12 minutes 34 seconds are 754 seconds, or 754000 milliseconds. The clock is moved
            // before end is called, so the time is already there when the session's length is
            // worked out.
            f.steady_now_ms += 754000;
            end(f);
        });
    };
}

std::function<void(FakeDriver&)> hang_up_with(HangUp cause)
{
    return session_ended_by([cause](FakeDriver&) {
        // Set before the handler is called, because the handler ends the program and the log's
        // wording of the end depends on this cause.
        driver().hung_up = cause;
        driver().hangup_handler();
    });
}

// Like the two below it, a macro of string literals, so that a start line and an end line written
// one after the other join into a single expected text. The arguments have to be literals too.
#define STARTED(who) "info: session start: " who ", TNC line COM2 (fake)\n"
// The length is the 754 seconds that session_ended_by adds to the clock, written as hours, minutes
// and seconds. A change there has to be made here and in the local form, where 754 and 3 make 757
// seconds.
#define ENDED(who, how) "info: session end: " who ": " how ", after 0:12:34\n"
// A local session's length has the start screen's introduction (3 s) in it too.
#define ENDED_LOCAL(how) "info: session end: local session, callsign N0CALL: " how ", after 0:12:37\n"

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, Audit, ::testing::Values(
    RunCase{"the callers CTRL X", {"BBS=1", "TNC=2"}, "John Smith\r\n", USERS,
              session_ended_by([](FakeDriver& f) { f.arrive(CALLER, "\x18y"); }), EXIT_NORMAL,
              STARTED("caller \"John Smith\", callsign W1ABC")
              ENDED("caller \"John Smith\", callsign W1ABC", "the caller's CTRL X")},
    RunCase{"the sysops CTRL K", {"BBS=1", "TNC=2"}, "John Smith\r\n", USERS,
              session_ended_by([](FakeDriver& f) { f.keys("\x0by"); }), EXIT_NORMAL,
              STARTED("caller \"John Smith\", callsign W1ABC")
              ENDED("caller \"John Smith\", callsign W1ABC", "the sysop's CTRL K")},
    RunCase{"a local session", {"LOCAL", "TNC=2", "MYCALL=N0CALL"}, nullptr, nullptr,
              session_ended_by([](FakeDriver& f) { f.keys("\x04y"); }), EXIT_NORMAL,
              STARTED("local session, callsign N0CALL")
              ENDED_LOCAL("the sysop's CTRL D")},
    RunCase{"the callers line lost", {"BBS=1", "TNC=2"}, "John Smith\r\n", USERS,
              hang_up_with(HangUp::carrier_lost), EXIT_HANGUP,
              STARTED("caller \"John Smith\", callsign W1ABC")
              ENDED("caller \"John Smith\", callsign W1ABC", "the caller's line was lost")},
    RunCase{"SIGHUP", {"BBS=1", "TNC=2"}, "John Smith\r\n", USERS, hang_up_with(HangUp::sighup), EXIT_HANGUP,
              STARTED("caller \"John Smith\", callsign W1ABC")
              ENDED("caller \"John Smith\", callsign W1ABC", "the BBS hung up (SIGHUP)")},
    RunCase{"SIGTERM", {"LOCAL", "TNC=2", "MYCALL=N0CALL"}, nullptr, nullptr, hang_up_with(HangUp::sigterm),
              EXIT_HANGUP,
              STARTED("local session, callsign N0CALL")
              ENDED_LOCAL("SIGTERM (the BBS or the system ended the door)")},
    RunCase{"a TNC not given back", {"BBS=1", "TNC=2"}, "John Smith\r\n", USERS,
              session_ended_by([](FakeDriver& f) { f.line_down(TNC, -1); f.keys("\x04y"); }), EXIT_NORMAL,
              STARTED("caller \"John Smith\", callsign W1ABC")
              "info: session end: caller \"John Smith\", callsign W1ABC: the sysop's CTRL D, after 0:12:34; the TNC "
              "could not be given back to the station\n"},
    RunCase{"control bytes in the name and callsign", {"BBS=1", "TNC=2"}, "Ev\x1b[2Jil\r\n",
              "K9STN\r\nEv\x1b[2Jil\r\nw1abc\r\n", hang_up_with(HangUp::sighup), EXIT_HANGUP,
              STARTED("caller \"Ev?[2Jil\", callsign w1abc")
              ENDED("caller \"Ev?[2Jil\", callsign w1abc", "the BBS hung up (SIGHUP)")},
    RunCase{"a caller not listed", {"BBS=1", "TNC=2"}, "Jane Doe\r\n", USERS, {}, EXIT_NORMAL,
              "notice: caller \"Jane Doe\" turned away: Jane Doe is not listed in hamusers.dat.\n"},
    RunCase{"a callsign that is none", {"BBS=1", "TNC=2"}, "John Smith\r\n",
              "K9STN\r\nJohn Smith\r\nW1\x1b[2J\x07\r\n", {}, EXIT_NORMAL,
              "notice: caller \"John Smith\" turned away: hamusers.dat line 3, the callsign of John Smith, is not a "
              "callsign: \"W1?[2J?\" (1 to 6 letters and digits, optionally -0 to -15). The caller is turned away.\n"},
    RunCase{"a station callsign that is none", {"BBS=1", "TNC=2"}, "John Smith\r\n",
              "K9 STN\r\nJohn Smith\r\nW1ABC\r\n", {}, EXIT_STARTUP,
              "notice: caller \"John Smith\" turned away: hamusers.dat line 1, the station's callsign, is not a "
              "callsign: \"K9 STN\" (1 to 6 letters and digits, optionally -0 to -15).\n"},
    RunCase{"a TNC line that does not open", {"BBS=1", "TNC=2"}, "John Smith\r\n", USERS,
            [](FakeDriver& f) { f.fail_open(TNC, "Connection refused"); }, EXIT_STARTUP,
            "notice: caller \"John Smith\" turned away: Cannot open COM2 (fake): Connection refused\n"},
    RunCase{"a DOOR32.SYS Telnet handle that is no socket", {"BBS=1", "TNC=2"}, nullptr, USERS,
            [](FakeDriver&) { write_file("door32.sys", "2\r\n7\r\n38400\r\nBBS\r\n1\r\nJohn Smith\r\n"); },
            EXIT_STARTUP,
            "notice: caller \"John Smith\" turned away: DOOR32.SYS gives the Telnet caller's socket as handle 7, "
            "which is no connected stream socket.\n"},
    RunCase{"a local TNC line that does not open", {"LOCAL", "TNC=2", "MYCALL=N0CALL"}, nullptr, nullptr,
            [](FakeDriver& f) { f.fail_open(TNC, "Connection refused"); }, EXIT_STARTUP, ""},
    RunCase{"no HAMUSERS.DAT", {"BBS=1", "TNC=2"}, "John Smith\r\n", nullptr, {}, EXIT_STARTUP,
              "notice: caller \"John Smith\" turned away: HAMUSERS.DAT file not found.\n"},
    RunCase{"no door file", {"BBS=1", "TNC=2"}, nullptr, USERS, {}, EXIT_STARTUP,
              "notice: caller \"\" turned away: No door file: neither CTDLDOOR.DAT, DORINFO1.DEF nor DOOR32.SYS is "
              "in the current directory.\n"},
    RunCase{"no session at all", {"/?"}, nullptr, nullptr, {}, EXIT_NORMAL, ""}
), CaseName{});
// clang-format on

// The session's start and end are said in the log whatever the session's length, and
// the start still comes before anything is relayed.
TEST_F(Startup, TheStartIsLoggedBeforeTheTncIsSentAnything)
{
    write_file("ctdldoor.dat", "John Smith\r\n");
    write_file("hamusers.dat", USERS);
    Report r = run({"BBS=1", "TNC=2"}, EXIT_NORMAL, [](FakeDriver& f) {
        f.on_send = [&f](int port, uint8_t) {
            if (port == TNC && f.system_lines.empty())
                ADD_FAILURE() << "the TNC is sent a byte before the session's start is logged";
        };
    });
    // The first line of the system log is the session's start, ahead of the line for its end.
    EXPECT_EQ(r.syslog.rfind("info: session start: ", 0), 0u) << r.syslog;
}

}  // namespace
