// The door information files: which one is read, which lines give the name, how the
// name is cut and joined, and the end of the run when neither is there.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bbsfiles/door_info.h"
#include "bbsfiles/text_file.h"
#include "case_names.h"
#include "fake_driver.h"
#include "scratch_dir.h"
#include "seam/exit_codes.h"
#include "serial/fossil.h"
#include "session/session.h"

namespace {

// In a run that is to end: what the program said and did to its lines, written on
// standard error when it has ended, for the death test's pattern: "TEXT|TRACE".
void say_at_exit()
{
    // atexit takes a plain function without captures, so the handler reaches the fake through
    // driver(). Call this before the code that ends the run. The trace is read at exit, so it
    // includes what the program did to its lines on the way out.
    std::atexit([] {
        auto& f = static_cast<FakeDriver&>(driver());
        std::fprintf(stderr, "%s|%s", f.stdout_text.c_str(), f.trace().c_str());
    });
}

// Each test starts with a fresh session in a scratch directory that is made current, so door files
// can be written and found by bare name. The fake driver is no member: death tests must build it
// in the child, and loops need a new one for each pass.
class DoorInfoTest : public ::testing::Test {
protected:
    void SetUp() override { session = Session{}; }

    ScratchCwd dir_{"korvelin-door"};
};

// DORINFO1.DEF with the six lines the BBS writes before the names.
std::string dorinfo(const std::string& first, const std::string& last, const char* eol = "\r\n")
{
    std::string s;
    for (const char* line : {"MY BBS", "SYSOP", "NAME", "COM1", "2400 BAUD,N,8,1", "0"})
        s += std::string(line) + eol;
    return s + first + eol + last + eol + "LOCAL" + eol + "ANSI" + eol;
}

// DOOR32.SYS of a Telnet caller on socket 7, the real name on line 6 and an alias on 7.
std::string door32(const std::string& name, const char* comm = "2", const char* handle = "7", const char* eol = "\r\n")
{
    std::string s;
    for (const std::string& line :
         std::vector<std::string>{comm, handle, "115200", "Some BBS 1.0", "42", name, "johnny", "20", "60", "1", "1"})
        s += line + eol;
    return s;
}

using Files = std::vector<std::pair<std::string, std::string>>;

// The files to lay out before the read and the name that must come out. Listing more than one file
// tests which of them is preferred.
struct NameCase {
    const char* what;
    Files files;
    const char* user_name;
};

// WithParamInterface adds the parameter to a fixture that already derives from Test; TestWithParam
// would bring in a second Test base.
class UserName : public DoorInfoTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(UserName, ComesFromTheDoorFile)
{
    const NameCase& c = GetParam();
    for (const auto& [name, bytes] : c.files)
        write_file(name, bytes);
    FakeDriver fake;
    EXPECT_TRUE(find_door_info().found);
    EXPECT_STREQ(session.user_name, c.user_name) << c.what;
    EXPECT_EQ(fake.stdout_text, "");
    EXPECT_TRUE(fake.events.empty());
}

const std::string A35(35, 'A');
// Exactly what one part may hold. After a cut A35 the joined name would be 29 + 1 + 29 = 59
// characters; the cut to 39 leaves the 29 A's, the blank and 9 B's.
const std::string B29(29, 'B');

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, UserName, ::testing::Values(
    NameCase{"ctdldoor.dat line 1", Files{{"ctdldoor.dat", "John Smith\nsecond line\n"}}, "John Smith"},
    NameCase{"both: ctdldoor.dat wins",
             Files{{"ctdldoor.dat", "JOHN SMITH\n"}, {"dorinfo1.def", dorinfo("MARY", "JONES")}},
             "JOHN SMITH"},
    NameCase{"one line without line end", Files{{"ctdldoor.dat", "JOHN SMITH"}}, "JOHN SMITH"},
    NameCase{"cr lf", Files{{"ctdldoor.dat", "JOHN SMITH\r\n"}}, "JOHN SMITH"},
    NameCase{"empty ctdldoor.dat", Files{{"ctdldoor.dat", ""}}, ""},
    NameCase{"no trimming", Files{{"ctdldoor.dat", " John  Smith \n"}}, " John  Smith "},
    NameCase{"ctdldoor name cut to 29", Files{{"ctdldoor.dat", A35 + "\n"}}, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
    NameCase{"ctrl-z ends the name", Files{{"ctdldoor.dat", "JOHN\x1A SMITH\n"}}, "JOHN"},
    NameCase{"capitals, as the BBS writes it", Files{{"CTDLDOOR.DAT", "JOHN SMITH\n"}}, "JOHN SMITH"},
    NameCase{"dorinfo1.def lines 7 and 8", Files{{"dorinfo1.def", dorinfo("JOHN", "SMITH")}}, "JOHN SMITH"},
    NameCase{"DORINFO1.DEF in capitals", Files{{"DORINFO1.DEF", dorinfo("JOHN", "SMITH")}}, "JOHN SMITH"},
    NameCase{"lf line ends", Files{{"dorinfo1.def", dorinfo("JOHN", "SMITH", "\n")}}, "JOHN SMITH"},
    NameCase{"a first name ending in a blank", Files{{"dorinfo1.def", dorinfo("JOHN ", "SMITH")}}, "JOHN  SMITH"},
    NameCase{"case kept", Files{{"dorinfo1.def", dorinfo("john", "Smith")}}, "john Smith"},
    NameCase{"empty names give one blank", Files{{"dorinfo1.def", dorinfo("", "")}}, " "},
    NameCase{"a long line 1 does not move the names",
             Files{{"dorinfo1.def", std::string(200, 'X') + "\r\n" + dorinfo("JOHN", "SMITH").substr(8)}},
             "JOHN SMITH"},
    NameCase{"each part cut to 29, the rest of its line dropped",
             Files{{"dorinfo1.def", dorinfo(A35, "SMITH")}}, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAA SMITH"},
    NameCase{"the joined name cut to 39",
             Files{{"dorinfo1.def", dorinfo(A35, B29)}}, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAA BBBBBBBBB"},
    NameCase{"no line 8", Files{{"dorinfo1.def", "1\n2\n3\n4\n5\n6\nJOHN\n"}}, "JOHN "},
    NameCase{"only 3 lines", Files{{"dorinfo1.def", "1\n2\n3\n"}}, " "},
    NameCase{"empty dorinfo1.def", Files{{"dorinfo1.def", ""}}, " "},
    NameCase{"line 8 without line end", Files{{"dorinfo1.def", "1\n2\n3\n4\n5\n6\nJOHN\nSMITH"}}, "JOHN SMITH"},
    NameCase{"door32.sys line 6", Files{{"door32.sys", door32("John Smith")}}, "John Smith"},
    NameCase{"DOOR32.SYS in capitals, lf line ends", Files{{"DOOR32.SYS", door32("John Smith", "2", "7", "\n")}},
             "John Smith"},
    NameCase{"dorinfo1.def before door32.sys",
             Files{{"door32.sys", door32("Mary Jones")}, {"DORINFO1.DEF", dorinfo("JOHN", "SMITH")}}, "JOHN SMITH"},
    NameCase{"ctdldoor.dat before door32.sys",
             Files{{"door32.sys", door32("Mary Jones")}, {"ctdldoor.dat", "John Smith\n"}}, "John Smith"},
    NameCase{"door32 name cut to what user_name holds", Files{{"door32.sys", door32(A35 + B29)}},
             "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAABBBB"},
    NameCase{"door32 name not trimmed", Files{{"door32.sys", door32(" John Smith ")}}, " John Smith "},
    NameCase{"door32.sys of 5 lines", Files{{"door32.sys", "2\n7\n9600\nBBS\n1\n"}}, ""},
    NameCase{"door32 name without line end", Files{{"door32.sys", "0\n-1\n0\nB\n1\nJohn Smith"}}, "John Smith"}
), CaseName{});
// clang-format on

// A number with blanks enough before it to be longer than the reader keeps.
const std::string LONG_NUMBER = std::string(LINE_BOUND, ' ') + "7";

// What DOOR32.SYS says of the caller's line: the numbers on lines 1 and 2.
TEST_F(DoorInfoTest, Door32GivesTheCommTypeAndTheHandle)
{
    const struct {
        const char* comm;
        const char* handle;
        std::optional<long> comm_type;
        std::optional<long> handle_value;
    } cases[] = {
        {"2", "7", 2, 7},
        {"0", "-1", 0, -1},
        {" 2 ", "\t0", 2, 0},
        {"+2", "12345", 2, 12345},
        {"", "", std::nullopt, std::nullopt},
        {"two", "7x", std::nullopt, std::nullopt},
        {"2", "- 1", 2, std::nullopt},
        {"+-2", "-+1", std::nullopt, std::nullopt},  // one sign at most
        {"2", "99999999999999999999999", 2, std::nullopt},
        {"2", LONG_NUMBER.c_str(), 2, std::nullopt},  // longer than the reader keeps
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.comm) + "/" + c.handle);
        write_file("door32.sys", door32("John Smith", c.comm, c.handle));
        FakeDriver fake;
        const DoorLine line = find_door_info().line;
        EXPECT_TRUE(line.from_door32);
        EXPECT_EQ(line.comm_type, c.comm_type);
        EXPECT_EQ(line.handle, c.handle_value);
        EXPECT_STREQ(session.user_name, "John Smith");
    }
    // A name too long for the screen is shown cut, and searched for whole.
    write_file("door32.sys", door32(A35 + B29));
    {
        FakeDriver fake;
        EXPECT_TRUE(find_door_info().found);
    }
    EXPECT_EQ(std::string(session.user_name), (A35 + B29).substr(0, NAME_SIZE - 1));
    EXPECT_EQ(session.full_name, A35 + B29);
    std::filesystem::remove("door32.sys");
    write_file("dorinfo1.def", dorinfo("JOHN", "SMITH"));
    FakeDriver fake;
    EXPECT_FALSE(find_door_info().line.from_door32);
}

// A line of any length costs the reader no more than it keeps (a few kilobytes), and
// a name is shown cut as ever. A name line longer than that is no whole name: it is
// searched for as none, which matches nobody, lest its cut form match a listed one.
TEST_F(DoorInfoTest, ANameLineLongerThanTheReaderKeepsIsShownCutAndSearchedForAsNone)
{
    const std::string huge(4 * LINE_BOUND, 'H');
    const std::string at_bound(LINE_BOUND, 'A');
    const struct {
        const char* what;
        const char* file;
        std::string bytes;
        std::string user_name;
        std::string full_name;
    } cases[] = {
        {"a long line before the names", "dorinfo1.def", huge + "\r\n" + dorinfo("JOHN", "SMITH").substr(8),
         "JOHN SMITH", "JOHN SMITH"},
        {"a first name of just the bound", "dorinfo1.def", dorinfo(at_bound, "SMITH"),
         at_bound.substr(0, 29) + " SMITH", at_bound + " SMITH"},
        {"a long first name", "dorinfo1.def", dorinfo(huge, "SMITH"), huge.substr(0, 29) + " SMITH", ""},
        {"a long last name", "dorinfo1.def", dorinfo("JOHN", huge), "JOHN " + huge.substr(0, 29), ""},
        {"a long CTDLDOOR.DAT name", "ctdldoor.dat", huge + "\n", huge.substr(0, 29), ""},
        {"a long DOOR32.SYS name", "door32.sys", door32(huge), huge.substr(0, NAME_SIZE - 1), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(c.file, c.bytes);
        FakeDriver fake;
        EXPECT_TRUE(find_door_info().found);
        EXPECT_EQ(std::string(session.user_name), c.user_name);
        EXPECT_EQ(session.full_name, c.full_name);
        std::filesystem::remove(c.file);
    }
}

// DOOR= names the BBS's directory for this node, or the one file. HAMUSERS.DAT and
// the rest stay where they are; a door file in the current directory is not read.
TEST_F(DoorInfoTest, DoorNamesTheDirectoryOrTheFile)
{
    std::filesystem::create_directories("node1");
    std::filesystem::create_directories("node2");
    write_file("CTDLDOOR.DAT", "Not This One\n");
    write_file("node1/DOOR32.SYS", door32("Mary Jones"));
    write_file("node2/door32.sys", door32("Bill Brown"));
    write_file("node2/DORINFO3.DEF", dorinfo("JOHN", "SMITH"));
    write_file("node2/CTDLDOOR.DAT", "Ann Lee\n");
    const struct {
        const char* door;
        const char* user_name;
        bool from_door32;
    } cases[] = {
        {"node1", "Mary Jones", true},
        {"node1/", "Mary Jones", true},
        {"node1/door32.sys", "Mary Jones", true},  // the name in any case
        {"node2", "Ann Lee", false},               // in the usual order
        {"node2/DOOR32.SYS", "Bill Brown", true},
        {"node2/dorinfo3.def", "JOHN SMITH", false},  // a node's DORINFOn.DEF when named
        {"node2/CTDLDOOR.DAT", "Ann Lee", false},
        {"", "Not This One", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.door);
        session = Session{};
        session.door_path = c.door;
        FakeDriver fake;
        EXPECT_EQ(find_door_info().line.from_door32, c.from_door32);
        EXPECT_STREQ(session.user_name, c.user_name);
    }
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(dir_.path()));
}

// What is said, on the way out with code 1, when DOOR= leads nowhere.
// What is read when the door file is not there: the session's message (the start-up
// says it and ends the run, tests/unit/test_startup) and the same in one line (the
// check's, and the system log's), and nothing touched.
TEST_F(DoorInfoTest, DoorThatLeadsNowhereSaysWhy)
{
    std::filesystem::create_directories("empty");
    write_file("notes.txt", "x");
    const struct {
        const char* door;
        const char* refusal;
        const char* why;
    } cases[] = {
        {"empty",
         "\nFile CTDLDOOR.DAT not found.\nFile DORINFO1.DEF not found.\n"
         "At least one of these must be in this directory!\nExiting with ERRORLEVEL 1.\n",
         "No door file: neither CTDLDOOR.DAT, DORINFO1.DEF nor DOOR32.SYS is in empty."},
        {"nowhere/door32.sys", "\nFile nowhere/door32.sys not found.\nExiting with ERRORLEVEL 1.\n",
         "The door file nowhere/door32.sys is not there (or is no regular file)."},
        {"notes.txt",
         "\nDOOR=notes.txt is no door information file: its name must be CTDLDOOR.DAT, "
         "DORINFO1.DEF or DOOR32.SYS.\nExiting with ERRORLEVEL 1.\n",
         "DOOR=notes.txt is no door information file: its name must be CTDLDOOR.DAT, DORINFO1.DEF or DOOR32.SYS."},
        {"",
         "\nFile CTDLDOOR.DAT not found.\nFile DORINFO1.DEF not found.\n"
         "At least one of these must be in this directory!\nExiting with ERRORLEVEL 1.\n",
         "No door file: neither CTDLDOOR.DAT, DORINFO1.DEF nor DOOR32.SYS is in the current directory."},
        {"nowhere/\x1b[2J/door32.sys", "\nFile nowhere/\x1b[2J/door32.sys not found.\nExiting with ERRORLEVEL 1.\n",
         "The door file nowhere/?[2J/door32.sys is not there (or is no regular file)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.door);
        FakeDriver fake;
        session.door_path = c.door;
        const DoorRead read = find_door_info();
        EXPECT_FALSE(read.found);
        EXPECT_EQ(read.refusal, c.refusal);
        EXPECT_EQ(read.why, c.why);
        EXPECT_EQ(fake.stdout_text, "");
        EXPECT_TRUE(fake.events.empty());
    }
}

// ---- the caller's line from DOOR32.SYS ----

struct LineCase {
    const char* what;
    DoorLine line;
    bool sysop_named;   // FOSSIL_COM1 is set
    bool socket;        // handle 7 is a connected stream socket
    const char* named;  // what COM1 becomes; "" for nothing
};

class CallerLineFromDoor32 : public DoorInfoTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(CallerLineFromDoor32, NamesTheCallersPortOnlyWhereTheSysopDidNot)
{
    const LineCase& c = GetParam();
    FakeDriver fake;
    if (c.sysop_named)
        fake.named_port(0);
    if (c.socket)
        fake.connected_stream(7);
    use_door_line(c.line);
    const auto it = fake.named_ports.find(0);
    EXPECT_EQ(it == fake.named_ports.end() ? std::string() : it->second, c.named) << c.what;
    EXPECT_EQ(fake.stdout_text, "") << c.what;
}

// Marks the line as coming from DOOR32.SYS; std::nullopt stands for a number that could not be
// read.
DoorLine from_door32(std::optional<long> comm, std::optional<long> handle)
{
    return DoorLine{true, comm, handle};
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, CallerLineFromDoor32, ::testing::Values(
    LineCase{"telnet on a connected socket", from_door32(2, 7), false, true, "fd:7?telnet"},
    LineCase{"the sysop's setting wins", from_door32(2, 7), true, true, ""},
    LineCase{"handle -1: standard streams", from_door32(2, -1), false, false, "stdio"},
    LineCase{"handle 0: standard streams", from_door32(2, 0), false, false, "stdio"},
    LineCase{"local, handle -1: standard streams", from_door32(0, -1), false, false, "stdio"},
    LineCase{"the sysop's setting wins over stdio too", from_door32(2, -1), true, false, ""},
    LineCase{"a serial line is left to the port map", from_door32(1, 7), false, true, ""},
    LineCase{"a local one with a socket, too", from_door32(0, 7), false, true, ""},
    LineCase{"no comm type", from_door32(std::nullopt, 7), false, true, ""},
    LineCase{"not from DOOR32.SYS", DoorLine{false, 2, 7}, false, true, ""}
), CaseName{});
// clang-format on

TEST_F(DoorInfoTest, ATelnetHandleThatIsNoConnectedStreamEndsTheRun)
{
    for (std::optional<long> handle : {std::optional<long>(7), std::optional<long>(-5), std::optional<long>()}) {
        const std::string shown_handle = handle ? std::to_string(*handle) : "none";
        SCOPED_TRACE(shown_handle);
        EXPECT_EXIT(
            {
                FakeDriver fake;
                session.bbs_port = 1;
                fossil_watchdog(1, 1);
                say_at_exit();
                use_door_line(from_door32(2, handle));
            },
            ::testing::ExitedWithCode(EXIT_STARTUP),
            "^\nDOOR32.SYS gives the Telnet caller's socket as handle " + shown_handle +
                ", which is no connected stream socket.\nSet FOSSIL_COM2 to the caller's line.\nExiting with "
                "ERRORLEVEL 1.\n"
                "\\|p1:watchdog=1 p1:watchdog=0$");
    }
}

// A door file of another name (a directory, a near miss) is no door file.
TEST_F(DoorInfoTest, NearMissesAreNotDoorFiles)
{
    std::filesystem::create_directory("ctdldoor.dat");
    write_file("dorinfo2.def", dorinfo("JOHN", "SMITH"));
    FakeDriver fake;
    EXPECT_FALSE(find_door_info().found);
}

TEST_F(DoorInfoTest, ADirectoryNamedLikeTheFirstFallsBackToTheSecond)
{
    std::filesystem::create_directory("CTDLDOOR.DAT");
    write_file("dorinfo1.def", dorinfo("JOHN", "SMITH"));
    FakeDriver fake;
    EXPECT_TRUE(find_door_info().found);
    EXPECT_STREQ(session.user_name, "JOHN SMITH");
}

}  // namespace
