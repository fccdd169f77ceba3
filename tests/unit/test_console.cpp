// The console over the cell model: windows, control characters, wrap and scroll,
// regions, keys and the break handler.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "case_names.h"
#include "console/console.h"
#include "fake_driver.h"
#include "seam/exit_codes.h"

namespace {

class ConsoleTest : public ::testing::Test {
protected:
    FakeDriver fake;
    Screen& s = fake.screen;

    // A small window makes wrap and scroll visible: columns 3-7, rows 2-4.
    void small_window()
    {
        set_window(3, 2, 7, 4);
        clear_window();
    }
    std::string window_text() const
    {
        std::string out;
        for (int r = 2; r <= 4; ++r) {
            out += fake.row(r).substr(2, 5);
            out += '|';
        }
        return out;
    }
};

struct WriteCase {
    const char* text;
    const char* shows;  // the three rows of the window, '|' after each
    int x, y;           // the cursor afterwards
};

class Writes : public ConsoleTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(Writes, ControlCharactersWrapAndScroll)
{
    const WriteCase& c = GetParam();
    small_window();
    console_write(c.text, static_cast<int>(std::char_traits<char>::length(c.text)));
    EXPECT_EQ(window_text(), c.shows);
    EXPECT_EQ(where_x(), c.x);
    EXPECT_EQ(where_y(), c.y);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, Writes, ::testing::Values(
    WriteCase{"ab", "ab   |     |     |", 3, 1},
    WriteCase{"abc\rX", "Xbc  |     |     |", 2, 1},            // CR: left edge, nothing erased
    WriteCase{"ab\ncd", "ab   |cd   |     |", 3, 2},            // LF: left edge of the next line
    WriteCase{"abc\b\bX", "aXc  |     |     |", 3, 1},          // BS: one left, erasing nothing
    WriteCase{"\b\bX", "X    |     |     |", 2, 1},             // not past the left edge
    WriteCase{"abcde", "abcde|     |     |", 1, 2},             // the last column wraps at once
    WriteCase{"abcdefg", "abcde|fg   |     |", 3, 2},
    WriteCase{"1\n2\n3\n4", "2    |3    |4    |", 2, 3},        // below the bottom: scroll up
    WriteCase{"1\n2\n3\n", "2    |3    |     |", 1, 3},
    WriteCase{"\x07" "a", "a    |     |     |", 2, 1},          // BEL shows nothing
    WriteCase{"\x01\xC4\xFF", "\x01\xC4\xFF  |     |     |", 4, 1}  // any other byte is shown
), [](const auto& c) { return case_name(c.param.text); });
// clang-format on

TEST_F(ConsoleTest, WindowKeepsTheRestOfTheScreen)
{
    set_window(1, 1, 80, 25);
    for (int i = 0; i < 25 * 80; ++i)
        console_putc('.');
    // 2000 characters fill the screen; the last one scrolls it, leaving a blank bottom row.
    EXPECT_EQ(fake.row(25), std::string(80, ' '));
    small_window();
    console_write("1\n2\n3\n4\n", 8);
    EXPECT_EQ(fake.row(1), std::string(80, '.'));
    EXPECT_EQ(fake.row(2), ".." + std::string("3    ") + std::string(73, '.'));
    EXPECT_EQ(fake.row(5), std::string(80, '.'));
}

TEST_F(ConsoleTest, NulEndsAWrite)
{
    small_window();
    console_write("ab\0cd", 5);
    EXPECT_EQ(window_text(), "ab   |     |     |");
    console_printf("%c", 0);
    EXPECT_EQ(where_x(), 3);
}

TEST_F(ConsoleTest, BelRingsTheBell)
{
    uint32_t before = s.bells;
    console_printf("%c", 7);
    EXPECT_EQ(s.bells, before + 1);
}

TEST_F(ConsoleTest, AttributesColourBackgroundAndBlink)
{
    set_text_background(1);
    set_text_color(14);
    EXPECT_EQ(s.attr, 0x1E);
    set_text_color(130);  // green with blink
    EXPECT_EQ(s.attr, 0x92);
    set_text_color(14);
    EXPECT_EQ(s.attr, 0x1E);
    set_text_background(0);
    EXPECT_EQ(s.attr, 0x0E);
    clear_window();
    console_printf("x");
    EXPECT_EQ(fake.attr_at(1, 1), 0x0E);
    EXPECT_EQ(fake.attr_at(2, 1), 0x0E);  // cleared in the current attribute
}

TEST_F(ConsoleTest, WindowsAndCursorPlaces)
{
    set_window(1, 2, 80, 24);
    EXPECT_EQ(where_x(), 1);
    EXPECT_EQ(where_y(), 1);
    goto_xy(10, 5);
    EXPECT_EQ(where_x(), 10);
    EXPECT_EQ(where_y(), 5);
    goto_xy(81, 5);  // outside: ignored
    goto_xy(10, 24);
    goto_xy(0, 1);
    EXPECT_EQ(where_x(), 10);
    EXPECT_EQ(where_y(), 5);
    set_window(10, 10, 5, 12);  // inverted: ignored
    set_window(1, 1, 81, 25);   // off the screen: ignored
    EXPECT_EQ(s.window.top, 2);
    EXPECT_EQ(s.window.bottom, 24);
    console_printf("Z");
    EXPECT_EQ(fake.row(6)[9], 'Z');
}

TEST_F(ConsoleTest, SaveAndRestoreARegion)
{
    set_text_color(14);
    console_printf("hello");
    std::array<uint8_t, 4000> saved{};
    save_region(1, 1, 80, 25, saved.data());
    EXPECT_EQ(saved[0], 'h');
    EXPECT_EQ(saved[1], 0x0E);
    set_text_background(3);
    clear_window();
    console_printf("box");
    restore_region(1, 1, 80, 25, saved.data());
    EXPECT_EQ(fake.row(1).substr(0, 6), "hello ");
    EXPECT_EQ(fake.attr_at(1, 1), 0x0E);
    // A smaller rectangle: two bytes a cell, row by row.
    std::array<uint8_t, 8> piece{'A', 1, 'B', 2, 'C', 3, 'D', 4};
    restore_region(3, 4, 4, 5, piece.data());
    EXPECT_EQ(fake.row(4).substr(2, 2), "AB");
    EXPECT_EQ(fake.row(5).substr(2, 2), "CD");
    EXPECT_EQ(fake.attr_at(4, 5), 4);
}

TEST_F(ConsoleTest, ExtendedKeysGiveZeroThenTheScanCode)
{
    fake.key(0x4800);  // up arrow
    fake.key('a');
    fake.key(0x3B00);  // F1
    EXPECT_TRUE(key_waiting());
    EXPECT_EQ(read_key(), 0);
    EXPECT_TRUE(key_waiting());  // the scan code still waits
    EXPECT_EQ(read_key(), 0x48);
    EXPECT_EQ(read_key(), 'a');
    EXPECT_EQ(read_key_echo(), 0);
    EXPECT_EQ(read_key_echo(), 0x3B);
    EXPECT_FALSE(key_waiting());
    EXPECT_EQ(fake.row(1)[0], ';');  // 0 shows nothing, 0x3B shows as ';'
}

int breaks = 0;
int count_break()
{
    ++breaks;
    return 1;
}

TEST_F(ConsoleTest, CtrlCSeenByTheKeyCheckRunsTheBreakHandler)
{
    breaks = 0;
    set_break_handler(count_break);
    fake.keys("\x03\x03x");
    EXPECT_TRUE(key_waiting());
    EXPECT_EQ(breaks, 2);
    EXPECT_EQ(read_key(), 'x');
    fake.keys("\x03");
    EXPECT_FALSE(key_waiting());
    EXPECT_EQ(breaks, 3);
}

TEST_F(ConsoleTest, CtrlCIsEchoedAsDosEchoedItBeforeTheHandlerRuns)
{
    breaks = 0;
    set_break_handler(count_break);
    set_window(1, 2, 80, 24);
    console_printf("cmd:");
    fake.keys("\x03");
    EXPECT_FALSE(key_waiting());
    EXPECT_EQ(fake.row(2).substr(0, 7), "cmd:^C ");
    EXPECT_EQ(where_x(), 1);
    EXPECT_EQ(where_y(), 2);
}

TEST_F(ConsoleTest, ReadKeyTakesCtrlCAsAKey)
{
    breaks = 0;
    set_break_handler(count_break);
    fake.keys("\x03");
    EXPECT_EQ(read_key(), 3);
    EXPECT_EQ(breaks, 0);
}

TEST(ConsoleBreak, CtrlCWithoutAHandlerEndsTheProgram)
{
    EXPECT_EXIT(
        {
            FakeDriver fake;
            fake.keys("\x03");
            key_waiting();
        },
        ::testing::ExitedWithCode(EXIT_INTERRUPTED), "");
}

}  // namespace
