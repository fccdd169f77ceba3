// The start screen: introduction, status line, bottom line, text window, banner, and
// the bottom line redrawn for the capture.
#include <gtest/gtest.h>

#include <string>

#include "case_names.h"
#include "console/console.h"
#include "console/start_screen.h"
#include "fake_driver.h"
#include "session/session.h"

namespace {

// Draws the start screen and its bottom line on a fake driver and checks the resulting rows,
// colours, cursor, serial output and session fields. A test first creates the driver, then resets
// the global session for BBS or local mode and, where the time matters, sets the clock;
// draw_start_screen reads all of these, so they must be in place before it runs. Later changes to
// the session show only after another draw call.
constexpr const char* NOTICE_FIELD = " CTRL-C interrupts the TNC ";
constexpr const char* NOTICE_LINE = "Packet-radio TNC door for licensed hams";

// The high digit is the background and the low digit the text: 1 is blue, E is yellow.
constexpr uint8_t YELLOW_ON_BLUE = 0x1E;
constexpr uint8_t YELLOW_ON_BLACK = 0x0E;
// 0x92 is the blink bit 0x80, blue background 0x10 and green text 0x02.
constexpr uint8_t BLINKING_GREEN_ON_BLUE = 0x92;

std::string pad(std::string text)
{
    // Rows are compared at full screen width, so the blanks up to column 80 are checked too. A
    // longer text would be cut to 80.
    text.resize(SCREEN_COLS, ' ');
    return text;
}

DosClock at(int hour, int minute)
{
    // The date, 41 seconds and 27 hundredths are fixed, as the layout tests vary only hour and
    // minute. The order here is month then day, unlike the session's date.
    return DosClock{1992, 3, 7, static_cast<uint8_t>(hour), static_cast<uint8_t>(minute), 41, 27};
}

void bbs_session(int bbs, int tnc, const char* call)
{
    session = Session{};
    // Ports are kept from zero in the session and shown from one: COM2 is stored as 1.
    session.bbs_port = static_cast<int16_t>(bbs - 1);
    session.tnc_port = static_cast<int16_t>(tnc - 1);
    set_field(session.caller_call, call);
}

void local_session(int tnc, const char* call)
{
    // The reset also clears returning_from_shell and capture_open, so a test that wants either
    // must set it after this call.
    session = Session{};
    session.local_mode = 1;
    session.tnc_port = static_cast<int16_t>(tnc - 1);
    set_field(session.my_call, call);
    set_field(session.caller_call, call);
}

void expect_row_attr(const FakeDriver& fake, int row, uint8_t attr)
{
    // ASSERT stops at the first wrong column instead of reporting up to 80, but it leaves only
    // this helper; the calling test goes on.
    for (int col = 1; col <= SCREEN_COLS; ++col)
        ASSERT_EQ(fake.attr_at(col, row), attr) << "row " << row << " column " << col;
}

struct ClockCase {
    int hour, minute;
    // Hours 0 to 12 stay as they are and later ones lose 12; pm is 1 from 12 on. So 13:07 gives 1
    // and 1, shown as 1:07 pm.
    int hour12, pm;
    const char* shown;
};

class TwelveHourClock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(TwelveHourClock, StatusLineAndSessionFields)
{
    const ClockCase& c = GetParam();
    FakeDriver fake;
    bbs_session(2, 1, "W1ABC");
    fake.set_clock(at(c.hour, c.minute));
    draw_start_screen();

    EXPECT_EQ(session.logon_hour12, c.hour12);
    EXPECT_EQ(session.logon_pm, c.pm);
    // The 24-hour value must survive beside the 12-hour one.
    EXPECT_EQ(session.logon_time.hour, c.hour);
    EXPECT_EQ(session.logon_time.minute, c.minute);
    EXPECT_EQ(fake.row(1),
              pad(std::string(" KORVELIN V1.05     BBS [COM2]  TNC [COM1]        User: W1ABC on at ") + c.shown));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, TwelveHourClock, ::testing::Values(
    ClockCase{0, 30, 0, 0, "0:30 am"},     // the hour after midnight is 0, not 12
    ClockCase{0, 0, 0, 0, "0:00 am"},
    ClockCase{1, 5, 1, 0, "1:05 am"},
    ClockCase{11, 0, 11, 0, "11:00 am"},
    ClockCase{12, 5, 12, 1, "12:05 pm"},
    ClockCase{13, 7, 1, 1, "1:07 pm"},
    ClockCase{23, 59, 11, 1, "11:59 pm"}
), [](const auto& c) {
    // Test names may hold only letters, digits and underscores, so 0:30 becomes At0030. That is 6
    // characters and the ending zero, within the 8 bytes.
    char at[8];
    std::snprintf(at, sizeof at, "At%02d%02d", c.param.hour, c.param.minute);
    return std::string(at);
});
// clang-format on

TEST(ReadClock, TakesTheWholeDateAndTime)
{
    FakeDriver fake;
    session = Session{};
    // Month and day differ, as do hour and minute, so swapped fields would fail the test.
    fake.set_clock(DosClock{2003, 1, 5, 9, 7, 41, 27});
    read_clock();
    EXPECT_EQ(session.logon_date.year, 2003);
    EXPECT_EQ(session.logon_date.month, 1);
    EXPECT_EQ(session.logon_date.day, 5);
    EXPECT_EQ(session.logon_time.hour, 9);
    EXPECT_EQ(session.logon_time.minute, 7);
    EXPECT_EQ(session.logon_time.second, 41);
    EXPECT_EQ(session.logon_time.hundredths, 27);
    EXPECT_EQ(session.logon_hour12, 9);
    EXPECT_EQ(session.logon_pm, 0);
}

TEST(StartScreen, BbsModeLayoutColoursAndBanner)
{
    FakeDriver fake;
    bbs_session(2, 1, "W1ABC");
    fake.set_clock(at(14, 5));
    draw_start_screen();

    EXPECT_EQ(fake.row(1), pad(" KORVELIN V1.05     BBS [COM2]  TNC [COM1]        User: W1ABC on at 2:05 pm"));
    expect_row_attr(fake, 1, YELLOW_ON_BLUE);

    std::string bottom = std::string(NOTICE_FIELD) + "      <ESC> toggles CHAT" + "   CTRL-D or CTRL-K to EXIT";
    // The three parts take 27, 24 and 27 columns, which leaves columns 79 and 80 blank.
    EXPECT_EQ(bottom.size(), 78u);
    EXPECT_EQ(fake.row(25), pad(bottom));
    expect_row_attr(fake, 25, YELLOW_ON_BLUE);

    // The banner goes to the caller (each line feed as LF CR) and to the top of the
    // text window, which is left current, yellow on black, the cursor after it.
    EXPECT_EQ(fake.sent(1), std::string("\n\rKORVELIN Version 1.05\n\r") + NOTICE_LINE + "\n\r");
    // The banner opens with a line feed, so the window's first row stays empty and the text starts
    // on row 3.
    EXPECT_EQ(fake.row(2), pad(""));
    EXPECT_EQ(fake.row(3), pad("KORVELIN Version 1.05"));
    EXPECT_EQ(fake.row(4), pad(NOTICE_LINE));
    for (int r = 2; r <= 24; ++r)
        expect_row_attr(fake, r, YELLOW_ON_BLACK);
    const Screen& s = fake.screen;
    EXPECT_EQ(s.window.left, 1);
    EXPECT_EQ(s.window.top, 2);
    EXPECT_EQ(s.window.right, 80);
    EXPECT_EQ(s.window.bottom, 24);
    EXPECT_EQ(s.attr, YELLOW_ON_BLACK);
    EXPECT_EQ(where_x(), 1);
    // Cursor positions count from the window's top: screen row 5 is row 4 in a window that starts
    // at row 2.
    EXPECT_EQ(where_y(), 4);

    // Nothing on standard output, no wait, and the TNC is not touched.
    EXPECT_EQ(fake.stdout_text, "");
    EXPECT_TRUE(fake.pauses.empty());
    // Index 0 is COM1, the TNC's port in this session; the banner went out on index 1.
    EXPECT_EQ(fake.sent(0), "");
}

TEST(StartScreen, LocalIntroductionThenTheLayout)
{
    FakeDriver fake;
    local_session(2, "N0CALL");
    fake.set_clock(at(9, 7));
    // What the screen held before: the introduction clears it first.
    console_printf("left over from DOS");
    draw_start_screen();

    EXPECT_EQ(fake.stdout_text, std::string("\nThe KORVELIN Version 1.05\n") + NOTICE_LINE +
                                    "\n\nLOCAL mode active.\nTNC found on COM2.\n\n");
    ASSERT_EQ(fake.pauses.size(), 1u);
    EXPECT_EQ(fake.pauses[0], 3000);
    EXPECT_TRUE(fake.events.empty()) << fake.trace();  // no line is touched

    EXPECT_EQ(fake.row(1), pad(" KORVELIN V1.05     LOCAL  TNC [COM2]             User: N0CALL on at 9:07 am"));
    EXPECT_EQ(fake.row(25), pad(std::string(NOTICE_FIELD) + "  <ESC> for COMMAND LIST   CTRL-D or CTRL-K to EXIT"));
    // Local mode draws no banner in the window, and the text left from before is gone.
    for (int r = 2; r <= 24; ++r)
        EXPECT_EQ(fake.row(r), pad("")) << r;
    EXPECT_EQ(where_x(), 1);
    EXPECT_EQ(where_y(), 1);
    EXPECT_EQ(fake.screen.window.top, 2);
    EXPECT_EQ(fake.screen.attr, YELLOW_ON_BLACK);
}

TEST(StartScreen, UserStandsInTheSameColumnInBothModes)
{
    FakeDriver bbs;
    bbs_session(1, 2, "W1ABC");
    draw_start_screen();
    // The column is taken before the second driver is made and the session is changed.
    std::size_t bbs_column = bbs.row(1).find("User:");

    FakeDriver local;
    local_session(2, "W1ABC");
    draw_start_screen();
    EXPECT_EQ(local.row(1).find("User:"), bbs_column);
    // Without this, two rows that both lacked the text would compare as equal.
    EXPECT_NE(bbs_column, std::string::npos);
}

TEST(StartScreen, AfterAShellNoIntroductionAndTheTimeOfTheReturn)
{
    FakeDriver fake;
    local_session(1, "N0CALL");
    fake.set_clock(at(10, 0));
    draw_start_screen();
    // The first draw left its introduction and pause in these records; clearing them makes the
    // checks below speak only of the second draw.
    fake.pauses.clear();
    fake.stdout_text.clear();
    console_printf("text before the shell\n");

    session.returning_from_shell = 1;
    fake.set_clock(at(13, 45));
    draw_start_screen();
    EXPECT_EQ(fake.stdout_text, "");
    EXPECT_TRUE(fake.pauses.empty());
    EXPECT_NE(fake.row(1).find("on at 1:45 pm"), std::string::npos) << fake.row(1);
    EXPECT_EQ(fake.row(2), pad(""));
    // The clock is read again on return, so the logon time moves from 10:00 to 13:45.
    EXPECT_EQ(session.logon_time.hour, 13);
}

TEST(StartScreen, ACaptureLeftOpenAcrossAShellStillShows)
{
    FakeDriver fake;
    local_session(1, "N0CALL");
    session.returning_from_shell = 1;
    session.capture_open = 1;
    draw_start_screen();
    EXPECT_EQ(fake.row(25), pad(std::string(NOTICE_FIELD) + "DISK CAPTURE BUFFER OPEN   CTRL-D or CTRL-K to EXIT"));
    // Column 28 is the first of the blinking notice, and column 52 the first after it.
    EXPECT_EQ(fake.attr_at(28, 25), BLINKING_GREEN_ON_BLUE);
    EXPECT_EQ(fake.attr_at(52, 25), YELLOW_ON_BLUE);
}

struct LongCallCase {
    const char* call;
    // True when the whole line would be longer than 79 characters. The text around the callsign
    // takes 71 at 12:05 pm, so 8 characters fit and 9 do not.
    bool cut;
};

class LongCallsign : public ::testing::TestWithParam<LongCallCase> {};

// A line of 80 characters or more would scroll the one-row status window blank.
TEST_P(LongCallsign, StatusLineNeverScrollsAway)
{
    const LongCallCase& c = GetParam();
    FakeDriver fake;
    bbs_session(1, 2, c.call);
    fake.set_clock(at(12, 5));
    draw_start_screen();

    std::string full =
        std::string(" KORVELIN V1.05     BBS [COM1]  TNC [COM2]        User: ") + c.call + " on at 12:05 pm";
    // Checks the table itself, so a change to the line's wording cannot leave a case on the wrong
    // side of the limit.
    EXPECT_EQ(full.size() > 79, c.cut);
    std::string shown = full.substr(0, 79);
    EXPECT_EQ(fake.row(1), pad(shown));
    // Index 79 is column 80, which must stay blank even when the line is cut.
    EXPECT_EQ(fake.row(1)[79], ' ');
    // The banner is still where it belongs.
    EXPECT_EQ(fake.row(3), pad("KORVELIN Version 1.05"));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, LongCallsign, ::testing::Values(
    LongCallCase{"AB1CDE-1", false},      // 8 characters: 79, fits exactly
    LongCallCase{"AB1CDE-12", true},      // 9: cut at 79
    LongCallCase{"AB1CDE-1234", true}     // the longest callsign
), [](const auto& c) { return case_name(c.param.call); });
// clang-format on

TEST(StatusLine, LargePortNumbersAreCutToo)
{
    FakeDriver fake;
    // Two-digit port numbers widen the line before the callsign, so the cut must go by the whole
    // length and not by the callsign alone.
    bbs_session(64, 63, "AB1CDE-1234");
    fake.set_clock(at(12, 5));
    draw_start_screen();
    EXPECT_EQ(fake.row(1).substr(0, 45), " KORVELIN V1.05     BBS [COM64]  TNC [COM63] ");
    EXPECT_EQ(fake.row(1)[79], ' ');
}

TEST(BottomLine, CaptureOnAndOffPutsTheCursorBack)
{
    FakeDriver fake;
    local_session(1, "N0CALL");
    draw_start_screen();
    // Leaves the cursor in the window's second row after the 7 characters of "cmd: ab", so at
    // column 8.
    console_printf("cmd:\ncmd: ab");
    std::string status = fake.row(1);
    std::string window = fake.rows(2, 24);

    session.capture_open = 1;
    draw_bottom_line();
    EXPECT_EQ(fake.row(25), pad(std::string(NOTICE_FIELD) + "DISK CAPTURE BUFFER OPEN   CTRL-D or CTRL-K to EXIT"));
    for (int col = 1; col <= 80; ++col) {
        bool notice = col >= 28 && col <= 51;
        EXPECT_EQ(fake.attr_at(col, 25), notice ? BLINKING_GREEN_ON_BLUE : YELLOW_ON_BLUE) << col;
    }
    // Only the bottom line changed, and typing goes on where it stopped.
    EXPECT_EQ(fake.row(1), status);
    EXPECT_EQ(fake.rows(2, 24), window);
    EXPECT_EQ(where_x(), 8);
    EXPECT_EQ(where_y(), 2);
    EXPECT_EQ(fake.screen.attr, YELLOW_ON_BLACK);
    // Printing one more character shows that the window, colour and cursor are really back in use,
    // not just reported so.
    console_printf("c");
    EXPECT_EQ(fake.row(3), pad("cmd: abc"));
    EXPECT_EQ(fake.attr_at(8, 3), YELLOW_ON_BLACK);

    // Closing the capture must also remove the blinking colour, not only the words.
    session.capture_open = 0;
    draw_bottom_line();
    EXPECT_EQ(fake.row(25), pad(std::string(NOTICE_FIELD) + "  <ESC> for COMMAND LIST   CTRL-D or CTRL-K to EXIT"));
    expect_row_attr(fake, 25, YELLOW_ON_BLUE);
    EXPECT_EQ(where_x(), 9);
    EXPECT_EQ(where_y(), 2);
    const Screen& s = fake.screen;
    EXPECT_EQ(s.window.top, 2);
    EXPECT_EQ(s.window.bottom, 24);
}

TEST(BottomLine, CursorAtTheWindowsLastRowAndColumn)
{
    FakeDriver fake;
    local_session(1, "N0CALL");
    draw_start_screen();
    // Rows 2 to 24 make 23 window rows, so this is the last cell, where a cursor put back wrongly
    // could wrap or scroll.
    goto_xy(80, 23);
    draw_bottom_line();
    EXPECT_EQ(where_x(), 80);
    EXPECT_EQ(where_y(), 23);
}

}  // namespace
