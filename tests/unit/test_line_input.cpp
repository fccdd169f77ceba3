// The line input of the file prompts: printable keys shown and stored, Backspace and
// Delete editing buffer and screen alike, control and extended keys left out, ESC
// cancelling, and never a byte past the buffer.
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
constexpr int DELETE_KEY = 0x5300;
constexpr int BS = 8;
constexpr int DEL = 127;
constexpr int ESC = 27;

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
    std::string first_row() const { return fake.trimmed_row(2); }
};

struct LineCase {
    const char* name;
    std::vector<int> keys;
    const char* text;   // the buffer's text
    const char* shows;  // the first row of the window
};

class Lines : public LineInput, public ::testing::WithParamInterface<LineCase> {};

TEST_P(Lines, StoresWhatIsShown)
{
    const LineCase& c = GetParam();
    for (int k : c.keys)
        fake.key(k);
    char buffer[128];
    std::memset(buffer, 'X', sizeof buffer);
    EXPECT_TRUE(read_console_line(buffer, sizeof buffer));

    EXPECT_STREQ(buffer, c.text);
    // Everything after the text is zero: the buffer is cleared first, and what was
    // rubbed out leaves nothing behind.
    for (std::size_t i = std::strlen(c.text); i < sizeof buffer; ++i)
        ASSERT_EQ(buffer[i], '\0') << "at " << i;
    EXPECT_EQ(first_row(), c.shows);
    // Enter takes the cursor to the start of the next line.
    EXPECT_EQ(where_x(), 1);
    EXPECT_EQ(where_y(), 2);
    EXPECT_EQ(fake.key_peek(), -1);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, Lines, ::testing::Values(
    LineCase{"EnterAlone", {'\r'}, "", ""},
    LineCase{"Plain", {'a', 'b', 'c', '\r'}, "abc", "abc"},
    LineCase{"Blanks", {' ', 'a', ' ', '\r'}, " a ", " a"},
    LineCase{"Backspace", {'a', 'b', BS, 'c', '\r'}, "ac", "ac"},
    LineCase{"Delete", {'a', 'b', DEL, 'c', '\r'}, "ac", "ac"},
    LineCase{"TwoBackspacesAfterATypo",
             {'n', 'o', 't', 'e', 's', '.', 't', 'x', 't', 'X', 'Y', BS, BS, '\r'}, "notes.txt", "notes.txt"},
    LineCase{"EverythingRubbedOut", {'a', 'b', BS, DEL, '\r'}, "", ""},
    LineCase{"BackspaceOnNothing", {BS, DEL, 'a', '\r'}, "a", "a"},
    LineCase{"CtrlCIsNotStored", {3, '\r'}, "", ""},
    LineCase{"OtherControlKeys", {1, 'a', 9, 10, 26, 31, 'b', '\r'}, "ab", "ab"},
    LineCase{"ArrowFirst", {UP_ARROW, 'a', 'b', '\r'}, "ab", "ab"},
    LineCase{"ArrowInside", {'a', 'b', UP_ARROW, 'c', DELETE_KEY, '\r'}, "abc", "abc"},
    LineCase{"ExtendedCharactersAreText", {0x84, 0xE1, '\r'}, "\x84\xE1", "\x84\xE1"}),
    CaseName{});
// clang-format on

// ESC gives up the line: the buffer is as if nothing was typed, the result says so,
// and the keys after the ESC are not the prompt's.
TEST_F(LineInput, EscCancels)
{
    fake.keys("abc");
    fake.key(ESC);
    fake.keys("d\r");
    char buffer[16];
    std::memset(buffer, 'X', sizeof buffer);
    EXPECT_FALSE(read_console_line(buffer, sizeof buffer));
    for (std::size_t i = 0; i < sizeof buffer; ++i)
        ASSERT_EQ(buffer[i], '\0') << "at " << i;
    EXPECT_EQ(where_x(), 1);
    EXPECT_EQ(where_y(), 2);
    EXPECT_EQ(fake.key_peek(), 'd');
}

// A name that runs past the window's right edge is rubbed out across it.
TEST_F(LineInput, BackspaceAcrossTheWindowsEdge)
{
    console_printf("%s", std::string(76, '-').c_str());
    fake.keys("abcdefgh");
    for (int i = 0; i < 6; ++i)
        fake.key(BS);
    fake.keys("Z\r");
    char buffer[128];
    read_console_line(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "abZ");
    EXPECT_EQ(first_row(), std::string(76, '-') + "abZ");
    EXPECT_EQ(fake.trimmed_row(3), "");
}

struct BoundCase {
    int size;
    int typed;   // characters typed before Enter
    int stored;  // characters of them kept
};

class Bounds : public LineInput, public ::testing::WithParamInterface<BoundCase> {};

// The text, the Enter that ends it and the closing zero must fit: beyond that keys are
// neither stored nor shown, and Enter still ends the line. The buffer is a heap block
// of exactly the size given, so the sanitizer build sees any byte written past it.
TEST_P(Bounds, NothingPastTheBuffer)
{
    const BoundCase& c = GetParam();
    std::string typed;
    for (int i = 0; i < c.typed; ++i)
        typed.push_back(static_cast<char>('a' + i % 26));
    fake.keys(typed + "\r");
    auto buffer = std::make_unique<char[]>(static_cast<std::size_t>(c.size));
    read_console_line(buffer.get(), c.size);

    const std::string kept = typed.substr(0, static_cast<std::size_t>(c.stored));
    EXPECT_EQ(std::string(buffer.get()), kept);
    EXPECT_EQ(buffer[static_cast<std::size_t>(c.size - 1)], '\0');
    EXPECT_EQ(first_row(), kept.substr(0, 80));
    EXPECT_EQ(fake.key_peek(), -1);
}

// clang-format off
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
// clang-format on

TEST_F(LineInput, AFullBufferTakesKeysAgainAfterABackspace)
{
    fake.keys("abcdefgh");
    fake.key(BS);
    fake.keys("z\r");
    auto buffer = std::make_unique<char[]>(8);
    read_console_line(buffer.get(), 8);
    EXPECT_STREQ(buffer.get(), "abcdez");
    EXPECT_EQ(first_row(), "abcdez");
}

}  // namespace
