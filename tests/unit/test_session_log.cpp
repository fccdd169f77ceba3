// tnc.log: the line's format from the session record, CR LF ends, appending, the
// case of the name, control bytes kept out, and a log that cannot be written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bbsfiles/session_log.h"
#include "case_names.h"
#include "console/console.h"
#include "fake_driver.h"
#include "file_size_limit.h"
#include "scratch_dir.h"
#include "session/session.h"

namespace {

// Runs write_session_log against a fake console in a scratch directory, then compares the log's
// bytes and the local screen. The fixture fills the global session with one known logon, and a
// test changes the fields it needs before the call, since the line is built from the session at
// that moment. A good write adds one CR LF line and shows no message; a failed one shows a message
// with the cause.
class SessionLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The session is global, so values set by an earlier test would still be there without
        // this reset.
        session = Session{};
        at(1992, 3, 7, 14, 5);
        set_field(session.user_name, "JOHN SMITH");
        set_field(session.caller_call, "N0CALL");
    }
    static void at(int year, int month, int day, int hour, int minute)
    {
        session.logon_date = {static_cast<int16_t>(year), static_cast<uint8_t>(day), static_cast<uint8_t>(month)};
        // Minute comes before hour here, as day comes before month above. The 99 and 59 appear in
        // no expected line, because the time ends at the minutes.
        session.logon_time = {static_cast<uint8_t>(minute), static_cast<uint8_t>(hour), 99, 59};
    }

    FakeDriver fake;
    ScratchCwd dir_{"korvelin-log"};
};

struct LineCase {
    const char* what;
    int year, month, day, hour, minute;
    // Nonzero puts LOCAL SESSION in place of user_name, while caller_call still stands in the
    // brackets.
    int local_mode;
    const char* user_name;
    const char* caller_call;
    const char* line;
};

// Uses WithParamInterface because the fixture already derives from ::testing::Test, and
// TestWithParam would bring in that base a second time.
class LogLine : public SessionLogTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LogLine, IsFormattedFromTheSession)
{
    const LineCase& c = GetParam();
    at(c.year, c.month, c.day, c.hour, c.minute);
    session.local_mode = static_cast<uint8_t>(c.local_mode);
    set_field(session.user_name, c.user_name);
    set_field(session.caller_call, c.caller_call);
    write_session_log();
    EXPECT_EQ(read_file("tnc.log"), c.line) << c.what;
    // row_showing gives 0 when no row holds the text, so no error was shown.
    EXPECT_EQ(fake.row_showing("not written"), 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, LogLine, ::testing::Values(
    LineCase{"one-digit month", 1992, 3, 7, 14, 5, 0, "JOHN SMITH", "N0CALL",
             "  3/07/92  14:05  JOHN SMITH [N0CALL]\r\n"},
    LineCase{"two-digit month", 1992, 11, 12, 0, 0, 0, "JOHN SMITH", "N0CALL",
             " 11/12/92  00:00  JOHN SMITH [N0CALL]\r\n"},
    LineCase{"local mode", 2003, 1, 5, 9, 7, 1, "JOHN SMITH", "W1AW",
             "  1/05/03  09:07  LOCAL SESSION [W1AW]\r\n"},
    LineCase{"year 2000", 2000, 12, 31, 23, 59, 0, "Mary", "K2XYZ",
             " 12/31/00  23:59  Mary [K2XYZ]\r\n"},
    LineCase{"a percent sign is written unchanged", 1992, 3, 7, 14, 5, 0, "100% %s%n Ham", "W1%d",
             "  3/07/92  14:05  100% %s%n Ham [W1%d]\r\n"},
    LineCase{"empty name: three blanks before the bracket", 1992, 3, 7, 14, 5, 0, "", "N0CALL",
             "  3/07/92  14:05   [N0CALL]\r\n"},
    LineCase{"empty callsign", 1992, 3, 7, 14, 5, 0, "JOHN", "", "  3/07/92  14:05  JOHN []\r\n"},
    // A door file's name may hold anything; the log is shown to later callers and on
    // any terminal that shows the file, so no control byte goes into it.
    LineCase{"control bytes as ?", 1992, 3, 7, 14, 5, 0, "\x1b[2J\x1b]0;owned\x07" "Bob\x7f", "W1\x01\x1b",
             "  3/07/92  14:05  ?[2J?]0;owned?Bob? [W1??]\r\n"},
    LineCase{"bytes above 127 are kept", 1992, 3, 7, 14, 5, 0, "J\x94rg", "N0CALL",
             "  3/07/92  14:05  J\x94rg [N0CALL]\r\n"},
    LineCase{"the longest fields", 1992, 3, 7, 14, 5, 0, "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN",
             "CCCCCCCCCCC",
             "  3/07/92  14:05  NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN [CCCCCCCCCCC]\r\n"}
), CaseName{});
// clang-format on

TEST_F(SessionLogTest, ALaterSessionAppendsItsLine)
{
    // The temporary stream closes at the end of this statement, so the old line is in the file
    // before the next one is appended. Binary mode keeps CR LF as written.
    std::ofstream("tnc.log", std::ios::binary) << "  1/01/92  10:00  OLD CALLER [W1OLD]\r\n";
    write_session_log();
    at(1992, 3, 8, 9, 30);
    session.local_mode = 1;
    write_session_log();
    EXPECT_EQ(read_file("tnc.log"), "  1/01/92  10:00  OLD CALLER [W1OLD]\r\n"
                                    "  3/07/92  14:05  JOHN SMITH [N0CALL]\r\n"
                                    "  3/08/92  09:30  LOCAL SESSION [N0CALL]\r\n");
}

TEST_F(SessionLogTest, AnExistingLogInCapitalsIsAppendedTo)
{
    std::ofstream("TNC.LOG", std::ios::binary) << "old\r\n";
    write_session_log();
    EXPECT_EQ(read_file("TNC.LOG"), "old\r\n  3/07/92  14:05  JOHN SMITH [N0CALL]\r\n");
    EXPECT_FALSE(std::filesystem::exists("tnc.log"));
}

// The session goes on; the local screen says in red why the line is missing.
TEST_F(SessionLogTest, ALogThatCannotBeWrittenIsSaidInRed)
{
    std::filesystem::create_directory("tnc.log");
    // A colour other than red is set first, so the check at the end can tell a restored colour
    // from one left red.
    set_text_color(14);
    write_session_log();
    const int r = fake.row_showing("Session log tnc.log not written: Is a directory");
    ASSERT_NE(r, 0) << fake.rows(1, 25);
    EXPECT_EQ(fake.attr_at(1, r) & 0x0F, 4);
    EXPECT_EQ(fake.screen.attr & 0x0F, 14);
    EXPECT_TRUE(std::filesystem::is_directory("tnc.log"));
}

TEST_F(SessionLogTest, ALineCutShortByAFullDiskIsTakenBackAndSaidInRed)
{
    write_file("tnc.log", "old\r\n");
    {
        // Leaves room for the 5 old bytes and 10 of the new line, so the write stops midway. The
        // limit ends with this block, before the file is read back.
        ScopedFileSizeLimit full(5 + 10);
        write_session_log();
    }
    EXPECT_EQ(read_file("tnc.log"), "old\r\n");
    const int r = fake.row_showing("Session log tnc.log not written: only 10 of");
    ASSERT_NE(r, 0) << fake.rows(1, 25);
    EXPECT_EQ(fake.attr_at(1, r) & 0x0F, 4);
    // The message can run on to a second row, so both are searched.
    EXPECT_NE(fake.rows(r, r + 1).find("taken back out"), std::string::npos) << fake.rows(1, 25);
}

TEST_F(SessionLogTest, AFullDiskIsSaid)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // /dev/full can be opened but refuses each write for lack of space, so the failure comes after
    // the open, unlike the directory case.
    std::filesystem::create_symlink("/dev/full", "tnc.log");
    write_session_log();
    EXPECT_NE(fake.row_showing("Session log tnc.log not written: No space left on device"), 0) << fake.rows(1, 25);
}

}  // namespace
