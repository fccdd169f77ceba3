// The door information files: which one is read, which lines give the name, how the
// name is cut and joined, and the end of the run when neither is there.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "case_names.h"
#include "bbsfiles/door_info.h"
#include "fake_driver.h"
#include "scratch_dir.h"
#include "serial/fossil.h"
#include "session/exit_codes.h"
#include "session/session.h"

namespace {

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

using Files = std::vector<std::pair<std::string, std::string>>;

struct NameCase {
    const char* what;
    Files files;
    const char* user_name;
};

class UserName : public DoorInfoTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(UserName, ComesFromTheDoorFile)
{
    const NameCase& c = GetParam();
    for (const auto& [name, bytes] : c.files)
        write_file(name, bytes);
    FakeDriver fake;
    read_door_info();
    EXPECT_STREQ(session.user_name, c.user_name) << c.what;
    EXPECT_EQ(fake.stdout_text, "");
    EXPECT_TRUE(fake.events.empty());
}

const std::string A35(35, 'A');
const std::string B29(29, 'B');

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
    NameCase{"line 8 without line end", Files{{"dorinfo1.def", "1\n2\n3\n4\n5\n6\nJOHN\nSMITH"}}, "JOHN SMITH"}
), CaseName{});

TEST_F(DoorInfoTest, NeitherFileEndsTheRunWithTheWatchdogOff)
{
    EXPECT_EXIT({
        FakeDriver fake;
        session.bbs_port = 1;
        fossil_watchdog(1, 1);
        std::atexit([] {
            auto& f = static_cast<FakeDriver&>(driver());
            std::fprintf(stderr, "%s|%s", f.stdout_text.c_str(), f.trace().c_str());
        });
        read_door_info();
    }, ::testing::ExitedWithCode(EXIT_STARTUP),
       "^\nFile CTDLDOOR.DAT not found.\nFile DORINFO1.DEF not found.\n"
       "At least one of these must be in this directory!\nExiting with ERRORLEVEL 1.\n"
       "\\|p1:watchdog=1 p1:watchdog=0$");
}

// A door file of another name (a directory, a near miss) is no door file.
TEST_F(DoorInfoTest, NearMissesAreNotDoorFiles)
{
    std::filesystem::create_directory("ctdldoor.dat");
    write_file("dorinfo2.def", dorinfo("JOHN", "SMITH"));
    EXPECT_EXIT({
        FakeDriver fake;
        read_door_info();
    }, ::testing::ExitedWithCode(EXIT_STARTUP), "");
}

TEST_F(DoorInfoTest, ADirectoryNamedLikeTheFirstFallsBackToTheSecond)
{
    std::filesystem::create_directory("CTDLDOOR.DAT");
    write_file("dorinfo1.def", dorinfo("JOHN", "SMITH"));
    FakeDriver fake;
    read_door_info();
    EXPECT_STREQ(session.user_name, "JOHN SMITH");
}

}  // namespace
