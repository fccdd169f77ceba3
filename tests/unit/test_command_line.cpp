// The argument scan: keywords, their order, precedence and number reading.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "case_names.h"
#include "fake_driver.h"
#include "seam/exit_codes.h"
#include "session/command_line.h"
#include "session/session.h"

namespace {

// The scan returns only whether it understood something and leaves the rest in the global session,
// so a test needs both. The session is held by value: a later parse, which resets the global,
// doesn't change a result already taken.
struct Parsed {
    bool understood;
    Session s;
};

// Runs one scan as main would. The pointers in argv borrow from the strings in args, which live
// until the call returns.
Parsed parse(const std::vector<std::string>& args)
{
    // The session is global and outlives each case. Without this reset, a port or flag left by an
    // earlier case could pass for a result of this one.
    session = Session{};
    // The program name takes index 0, so callers list only the arguments after it. No null pointer
    // is added at the end: the scan has to go by the count.
    std::vector<const char*> argv{"korvelin"};
    for (const auto& a : args)
        argv.push_back(a.c_str());
    bool understood = parse_command_line(static_cast<int>(argv.size()), argv.data());
    return {understood, session};
}

// One row of the table, filled by position, so the order of the fields matters. Ports are expected
// counted from zero: BBS=2 gives 1, and BBS=1 gives 0, the same as no BBS= at all. BBS=0 gives -1.
struct ScanCase {
    std::vector<std::string> args;
    bool understood;
    // The baud rate is expected as a signed 16-bit value: 38400 is above 32767 and comes out as
    // 38400 - 65536 = -27136.
    int bbs_port, tnc_port, tnc_baud, local_mode, show_usage;
    const char* my_call;
};

class ArgumentScan : public ::testing::TestWithParam<ScanCase> {};

// One known keyword is enough for the line to be understood: "hello" alone is not, "hello" with
// LOCAL is. The fields are compared in both cases, so a line that is not understood must leave
// them at their defaults.
TEST_P(ArgumentScan, FillsTheSession)
{
    const ScanCase& c = GetParam();
    Parsed p = parse(c.args);
    EXPECT_EQ(p.understood, c.understood);
    EXPECT_EQ(p.s.bbs_port, c.bbs_port);
    EXPECT_EQ(p.s.tnc_port, c.tnc_port);
    EXPECT_EQ(p.s.tnc_baud, c.tnc_baud);
    EXPECT_EQ(p.s.local_mode, c.local_mode);
    // Asking for the usage does not end the scan: "-h" followed by BBS=2 sets this flag and the
    // port as well.
    EXPECT_EQ(p.s.show_usage, c.show_usage);
    EXPECT_STREQ(p.s.my_call, c.my_call);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, ArgumentScan, ::testing::Values(
    ScanCase{{}, false, 0, 0, 0, 0, 0, ""},
    ScanCase{{"hello"}, false, 0, 0, 0, 0, 0, ""},
    ScanCase{{"hello", "LOCAL"}, true, 0, 0, 0, 1, 0, ""},
    ScanCase{{"local"}, true, 0, 0, 0, 1, 0, ""},
    ScanCase{{"LoCaL"}, true, 0, 0, 0, 1, 0, ""},
    ScanCase{{"LOCALLY"}, false, 0, 0, 0, 0, 0, ""},
    ScanCase{{"/??"}, false, 0, 0, 0, 0, 0, ""},
    ScanCase{{"/?", "LOCAL", "BBS=1"}, true, 0, 0, 0, 1, 1, ""},
    ScanCase{{"BBS=2", "TNC=1"}, true, 1, 0, 0, 0, 0, ""},
    ScanCase{{"bbs=2", "Bbs=3"}, true, 1, 0, 0, 0, 0, ""},   // the first occurrence wins
    ScanCase{{"BBS=1", "BBS=2"}, true, 0, 0, 0, 0, 0, ""},
    ScanCase{{"tnc=2", "tncbaud=1200"}, true, 0, 1, 1200, 0, 0, ""},
    ScanCase{{"TNCBAUD=4800"}, true, 0, 0, 4800, 0, 0, ""},
    ScanCase{{"TNCBAUD=fast"}, true, 0, 0, 0, 0, 0, ""},
    ScanCase{{"BBS=0"}, true, -1, 0, 0, 0, 0, ""},
    ScanCase{{"BBS="}, true, -1, 0, 0, 0, 0, ""},
    ScanCase{{"BBS=  +3x"}, true, 2, 0, 0, 0, 0, ""},         // atol: blanks, a sign, digits
    ScanCase{{"BBS=-2"}, true, -3, 0, 0, 0, 0, ""},
    ScanCase{{"TNCBAUD=65536"}, true, 0, 0, 0, 0, 0, ""},      // only the low 16 bits are kept
    ScanCase{{"TNCBAUD=38400"}, true, 0, 0, -27136, 0, 0, ""},
    ScanCase{{"TNCBAUD=4294967296300"}, true, 0, 0, 300, 0, 0, ""},
    ScanCase{{"TNC=65537"}, true, 0, 0, 0, 0, 0, ""},          // 65537 keeps 1, minus one
    ScanCase{{"mycall=n0call"}, true, 0, 0, 0, 0, 0, "n0call"},
    ScanCase{{"MYCALL=W1ABC", "MyCall=K2XYZ"}, true, 0, 0, 0, 0, 0, "W1ABC"},
    ScanCase{{"mycall="}, true, 0, 0, 0, 0, 0, ""},
    ScanCase{{"MYCALL=AB1CDE-1234"}, true, 0, 0, 0, 0, 0, "AB1CDE-1234"},  // 11: fits
    ScanCase{{"tnc2=5"}, false, 0, 0, 0, 0, 0, ""},
    ScanCase{{"--help"}, true, 0, 0, 0, 0, 1, ""},
    ScanCase{{"-h", "BBS=2"}, true, 1, 0, 0, 0, 1, ""},
    ScanCase{{"--version"}, true, 0, 0, 0, 0, 0, ""},
    ScanCase{{"-V"}, true, 0, 0, 0, 0, 0, ""},
    ScanCase{{"--HELP"}, false, 0, 0, 0, 0, 0, ""},   // Linux options keep their case
    ScanCase{{"-v"}, false, 0, 0, 0, 0, 0, ""},
    ScanCase{{"--helpme"}, false, 0, 0, 0, 0, 0, ""},
    ScanCase{{"\xC4" "BS=2"}, false, 0, 0, 0, 0, 0, ""}        // only a-z fold
), [](const auto& c) { return c.param.args.empty() ? std::string("none") : case_name(c.param.args); });
// clang-format on

// Every MYCALL= given is checked, not only the one that is used.
TEST(MycallRefusal, NamesTheFirstValueThatIsNoCallsign)
{
    const char* ok[] = {"korvelin", "MYCALL=AB1CDE-15", "LOCAL", "mycall=k9stn"};
    // parse puts the program name in by itself, so its list leaves it out. The array for
    // command_line_refusal carries it, and the count of 4 includes it.
    parse({"MYCALL=AB1CDE-15", "LOCAL", "mycall=k9stn"});
    EXPECT_EQ(command_line_refusal(4, ok), "");
    // The first value is a good callsign and is the one the session keeps, yet the line is refused
    // for the second, whose 12345 is above 15.
    const char* bad[] = {"korvelin", "MYCALL=W1ABC", "LOCAL", "mycall=AB1CDE-12345"};
    parse({"MYCALL=W1ABC", "LOCAL", "mycall=AB1CDE-12345"});
    // The keyword is shown in capitals though it was typed in lower case. The value is shown
    // whole, all 12 characters, one more than my_call keeps.
    EXPECT_EQ(command_line_refusal(4, bad),
              "MYCALL=AB1CDE-12345 is not a callsign: 1 to 6 letters and digits, optionally -0 to -15.");
}

// version_asked searches the arguments itself and needs no parse first. The option may stand after
// other keywords, and its case counts: -v is not -V.
TEST(VersionAsked, ByEitherOption)
{
    const char* long_form[] = {"korvelin", "LOCAL", "--version"};
    const char* short_form[] = {"korvelin", "-V"};
    const char* neither[] = {"korvelin", "LOCAL", "-v"};
    EXPECT_TRUE(version_asked(3, long_form));
    EXPECT_TRUE(version_asked(2, short_form));
    EXPECT_FALSE(version_asked(3, neither));
}

TEST(OverlongMycall, NeverWritesPastTheField)
{
    Parsed p = parse({"MYCALL=ABCDEFGHIJKLMNOPQRSTUVWXYZ"});
    // 26 letters are cut to 11, the length that AB1CDE-1234 in the table above fills exactly. The
    // terminating zero comes after them.
    EXPECT_EQ(std::strlen(p.s.my_call), 11u);
}

using CommandLineExit = ::testing::Test;

TEST(CommandLineExit, HintEndsWithCodeZero)
{
    // print_hint ends the process, so it runs in the child that EXPECT_EXIT starts. If it returned
    // instead, the test would fail.
    EXPECT_EXIT(
        {
            FakeDriver fake;
            print_hint();
        },
        ::testing::ExitedWithCode(EXIT_NORMAL), "");
}

// EXPECT_EXIT matches only what the child writes to stderr, so a handler registered before
// print_usage copies the fake's collected output there at exit. It takes no captures, as atexit
// wants a plain function, and reaches the fake through driver(). The fake still exists then,
// because exit does not destroy local objects. The expected text is a regular expression, hence
// the escaped brackets and parentheses.
TEST(CommandLineExit, HintAndUsageTexts)
{
    // In a child, so that the texts can be compared after the program has ended.
    EXPECT_EXIT(
        {
            FakeDriver fake;
            fake.shutdown();
            std::atexit([] { std::fputs(static_cast<FakeDriver&>(driver()).stdout_text.c_str(), stderr); });
            print_usage();
        },
        ::testing::ExitedWithCode(EXIT_NORMAL),
        "\n\nUSAGE:\n\n       KORVELIN BBS=# TNC=# TNCBAUD=baud MYCALL=\\[sysop's amateur callsign\\]\n"
        "       BBS=# may be BBS=1 or BBS=2\n"
        "       TNC=# may be TNC=1 or TNC=2 but NOT the same as BBS setting.\n"
        "       TNC=# is REQUIRED with BBS=#, and one that names no port is refused.\n"
        "       TNCBAUD=baud where baud is 300, 1200, 2400, 4800 or 9600; others give 9600.\n"
        "       MYCALL= sets your amateur callsign as in MYCALL=N0CALL\n"
        "       A callsign is 1 to 6 letters and digits, optionally -0 to -15: any other\n"
        "       MYCALL=, or one on the first line of HAMUSERS.DAT, is refused.\n"
        "       KORVELIN LOCAL TNC=# ... : the sysop works the TNC at the console.\n"
        "       DOOR=path names the BBS's door file, or the node directory it is in.\n"
        "       FOSSIL_COMn says what COMn is: a device, stdio, fd:N, tcp://HOST:PORT\n"
        "       or rfc2217://HOST:PORT \\(see man korvelin\\).\n"
        "       KORVELIN --attach PATH or DIR/ shows the screen a session serves with\n"
        "       FOSSIL_CONSOLE=unix:PATH or unix:DIR/; Ctrl-\\] detaches.\n"
        "       KORVELIN --check BBS=# TNC=# ... : the dry run before going live; reads\n"
        "       the files, opens the TNC's line, sends nothing, one line per finding.\n"
        "       --help or -h shows this text, --version or -V the version.\n\n"
        "       Note:  The presence of an active FOSSIL driver\n"
        "              is REQUIRED for use of KORVELIN.\n\n");
}

TEST(CommandLineExit, ARefusalEndsWithCodeOne)
{
    // The handler must be registered before the refusal, which does not return. The pattern wants
    // the message on a line of its own, and the exit code sets a refusal apart from the hint,
    // usage and version.
    EXPECT_EXIT(
        {
            FakeDriver fake;
            std::atexit([] { std::fputs(static_cast<FakeDriver&>(driver()).stdout_text.c_str(), stderr); });
            refuse_command_line("MYCALL=AB1CDE-12345 is not a callsign");
        },
        ::testing::ExitedWithCode(EXIT_STARTUP), "\nMYCALL=AB1CDE-12345 is not a callsign\n");
}

TEST(CommandLineExit, VersionEndsWithCodeZero)
{
    // The pattern holds the version number, so a new version has to be entered here too.
    EXPECT_EXIT(
        {
            FakeDriver fake;
            std::atexit([] { std::fputs(static_cast<FakeDriver&>(driver()).stdout_text.c_str(), stderr); });
            print_version();
        },
        ::testing::ExitedWithCode(EXIT_NORMAL), "korvelin 1.05\n");
}

// DOOR= names where the BBS wrote the door file: kept as given, case and all, the
// first occurrence winning as for every keyword.
TEST(DoorKeyword, KeepsThePathAsGiven)
{
    // The "=" must follow DOOR directly: DOORS=x is no keyword and leaves the path unset.
    const struct {
        std::vector<std::string> args;
        bool understood;
        const char* door_path;
    } cases[] = {
        {{"DOOR=/var/sbbs/node1/DOOR32.SYS"}, true, "/var/sbbs/node1/DOOR32.SYS"},
        {{"door=node1/", "BBS=1"}, true, "node1/"},
        {{"Door=a b", "DOOR=c"}, true, "a b"},
        {{"DOOR="}, true, ""},
        {{"DOORS=x"}, false, ""},
        {{"LOCAL"}, true, ""},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.args);
        // The first argument labels a failure, so each row needs at least one: front() on an empty
        // vector is undefined.
        EXPECT_EQ(p.understood, c.understood) << c.args.front();
        EXPECT_EQ(p.s.door_path, c.door_path) << c.args.front();
    }
}

// Never cut: a cut path would name another file.
TEST(DoorKeyword, KeepsALongPathWhole)
{
    // 5000 characters are more than Linux's usual path limit of 4096, so a buffer of that size
    // would show up as a cut. A callsign, by contrast, is cut to its field.
    const std::string path(5000, 'd');
    Parsed p = parse({"DOOR=" + path});
    EXPECT_EQ(p.s.door_path, path);
}

}  // namespace
