// The bare line input: every key shown and stored, backspaces and extended keys kept
// as codes, Enter replaced by the end of the text, and never a byte past the buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "case_names.h"
#include "console/console.h"
#include "console/line_input.h"
#include "fake_driver.h"

namespace {

constexpr int UP_ARROW = 0x4800;  // no ASCII code: 0, then scan code 0x48 ('H')

class LineInput : public ::testing::Test {
protected:
    FakeDriver fake;

    void SetUp() override
    {
        set_window(1, 2, 80, 24);
        set_text_color(YELLOW);
        clear_window();
    }

    // The text window's first row, without its trailing blanks.
    std::string first_row() const
    {
        std::string r = fake.row(2);
        return r.substr(0, r.find_last_not_of(' ') + 1);
    }
};

struct LineCase {
    const char* name;
    std::vector<int> keys;
    std::string buffer;  // the buffer's first bytes, zeros included
    const char* text;    // the text up to its first zero
    const char* shows;   // the first row of the window
};

class Lines : public LineInput, public ::testing::WithParamInterface<LineCase> {};

TEST_P(Lines, StoresAndShowsEveryKey)
{
    const LineCase& c = GetParam();
    for (int k : c.keys)
        fake.key(k);
    char buffer[128];
    std::memset(buffer, 'X', sizeof buffer);
    read_console_line(buffer, sizeof buffer);

    EXPECT_EQ(std::string(buffer, c.buffer.size()), c.buffer);
    EXPECT_STREQ(buffer, c.text);
    // Everything after what was stored is zero: the buffer is cleared first.
    for (std::size_t i = c.buffer.size(); i < sizeof buffer; ++i)
        ASSERT_EQ(buffer[i], '\0') << "at " << i;
    EXPECT_EQ(first_row(), c.shows);
    // The Enter's carriage return and the closing line feed: the start of the next line.
    EXPECT_EQ(where_x(), 1);
    EXPECT_EQ(where_y(), 2);
    EXPECT_EQ(fake.key_peek(), -1);
}

INSTANTIATE_TEST_SUITE_P(Cases, Lines, ::testing::Values(
    LineCase{"EnterAlone", {'\r'}, std::string(1, '\0'), "", ""},
    LineCase{"Plain", {'a', 'b', 'c', '\r'}, std::string("abc\0", 4), "abc", "abc"},
    LineCase{"Blanks", {' ', 'a', ' ', '\r'}, std::string(" a \0", 4), " a ", " a"},
    // The backspace moves back without erasing and is part of the name.
    LineCase{"Backspace", {'a', 'b', 8, 'c', '\r'}, std::string("ab\bc\0", 5), "ab\bc", "ac"},
    // An arrow first: its 0 ends the text at once; the scan code is shown and kept behind it.
    LineCase{"ArrowFirst", {UP_ARROW, 'a', 'b', '\r'}, std::string("\0Hab\r", 5), "", "Hab"},
    // An arrow inside: the text ends at its 0, and that text's last character is taken
    // for the Enter and cut.
    LineCase{"ArrowInside", {'a', 'b', UP_ARROW, 'c', '\r'}, std::string("a\0\0Hc\r", 6), "a", "abHc"}),
    CaseName{});

struct BoundCase {
    int size;
    int typed;      // characters typed before Enter
    int stored;     // characters of them kept
};

class Bounds : public LineInput, public ::testing::WithParamInterface<BoundCase> {};

// The text, its Enter and the closing zero must fit: beyond that keys are shown and
// not stored, and Enter still ends the line. The buffer is a heap block of exactly
// the size given, so the sanitizer build sees any byte written past it.
TEST_P(Bounds, NothingPastTheBuffer)
{
    const BoundCase& c = GetParam();
    std::string typed;
    for (int i = 0; i < c.typed; ++i)
        typed.push_back(static_cast<char>('a' + i % 26));
    fake.keys(typed + "\r");
    auto buffer = std::make_unique<char[]>(static_cast<std::size_t>(c.size));
    read_console_line(buffer.get(), c.size);

    EXPECT_EQ(std::string(buffer.get()), typed.substr(0, static_cast<std::size_t>(c.stored)));
    EXPECT_EQ(buffer[static_cast<std::size_t>(c.size - 1)], '\0');
    // Every key was echoed, the unstored ones too.
    EXPECT_EQ(first_row(), typed.substr(0, 80));
    EXPECT_EQ(fake.key_peek(), -1);
}

INSTANTIATE_TEST_SUITE_P(Cases, Bounds, ::testing::Values(
    BoundCase{8, 5, 5},
    BoundCase{8, 6, 6},     // text, Enter and zero fill the buffer exactly
    BoundCase{8, 7, 6},
    BoundCase{8, 40, 6},
    BoundCase{80, 79, 78},  // the capture prompt's buffer
    BoundCase{80, 200, 78},
    BoundCase{128, 126, 126},
    BoundCase{128, 300, 126},
    BoundCase{2, 3, 0},
    BoundCase{1, 3, 0}),
    [](const auto& c) { return "size" + std::to_string(c.param.size) + "_typed" + std::to_string(c.param.typed); });

TEST_F(LineInput, ExtendedKeyAtTheBoundIsNotStored)
{
    fake.keys("abcdef");
    fake.key(UP_ARROW);
    fake.keys("\r");
    auto buffer = std::make_unique<char[]>(8);
    read_console_line(buffer.get(), 8);
    EXPECT_STREQ(buffer.get(), "abcdef");
    EXPECT_EQ(first_row(), "abcdefH");
}

}  // namespace
