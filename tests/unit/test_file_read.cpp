// The file read in the text window: text mode, the pause and stop keys in either case,
// keys during a pause, whole extended keys, the break handler, the colours.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "case_names.h"
#include "console/console.h"
#include "fake_driver.h"
#include "scratch_dir.h"
#include "session/session.h"
#include "session_setup.h"
#include "transfer/file_read.h"

namespace {

namespace fs = std::filesystem;

constexpr int TNC = 1;
constexpr int DOWN_ARROW = 0x5000;  // scan code 0x50, an upper-case P
constexpr int DELETE_KEY = 0x5300;  // scan code 0x53, an upper-case S

constexpr uint8_t TEXT_CYAN = 0x03;
constexpr uint8_t TEXT_WHITE = 0x0F;
constexpr uint8_t TEXT_GREEN = 0x02;

class FileRead : public ::testing::Test {
protected:
    FakeDriver fake;
    ScratchCwd dir{"korvelin-read"};

    void SetUp() override
    {
        session = Session{};
        session.tnc_port = TNC;
        session.local_mode = 1;
        set_text_background(BLACK);
        set_text_color(YELLOW);
        clear_text_window();
        write_file("text.txt", "0123456789");
    }

    // Reads the file named as typed, with these keys waiting after the name.
    void read(const std::string& typed, const std::vector<int>& later = {})
    {
        fake.keys(typed);
        fake.keys("\r");
        for (int k : later)
            fake.key(k);
        read_ascii_file();
    }
    // The rows of the text window after the prompt's two (a blank line and the prompt).
    std::string shown(int first = 4, int last = 8) const
    {
        std::string out;
        for (int r = first; r <= last; ++r)
            out += fake.trimmed_row(r) + "|";
        return out;
    }
    uint8_t next_attr()
    {
        console_printf("#");
        return fake.attr_at(where_x() - 1, where_y() + 1);  // the text window starts on row 2
    }
};

TEST_F(FileRead, CrLfLinesAtTheLeftEdgeAndCtrlZEndsTheText)
{
    write_file("lines.txt", std::string("first\r\nsecond\r\n\tthird\r\n\x1A"
                                        "hidden\r\n"));
    read("lines.txt");
    EXPECT_EQ(fake.trimmed_row(3), "Enter filename to read: lines.txt");
    EXPECT_EQ(shown(4, 9), "first|second|\tthird||[End of file reached for \"lines.txt\"]||");
    EXPECT_EQ(fake.attr_at(1, 4), TEXT_CYAN);
    EXPECT_EQ(fake.attr_at(1, 8), TEXT_WHITE);
    // What follows (the TNC's text, in the relay) is green.
    EXPECT_EQ(next_attr(), TEXT_GREEN);
    EXPECT_TRUE(fake.events.empty()) << "nothing goes to a line: " << fake.trace();
}

TEST_F(FileRead, EmptyFileShowsOnlyTheEndMessage)
{
    write_file("empty.txt", "");
    read("empty.txt");
    EXPECT_EQ(shown(4, 6), "|[End of file reached for \"empty.txt\"]||");
    EXPECT_EQ(next_attr(), TEXT_GREEN);
}

struct MissingCase {
    const char* name;
    const char* typed;
    const char* shown;
};

class Missing : public FileRead, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(Missing, FileErrorAndTheColourUnchanged)
{
    const MissingCase& c = GetParam();
    set_text_color(GREEN);  // as a read before this one leaves it
    fs::create_directory("adir");
    read(c.typed);
    EXPECT_EQ(fake.trimmed_row(5), std::string("File error for [") + c.shown + "] - ABORTING.");
    EXPECT_EQ(fake.attr_at(1, 5), TEXT_GREEN);
    EXPECT_EQ(next_attr(), TEXT_GREEN);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, Missing, ::testing::Values(
    MissingCase{"NoSuchFile", "nofile.txt", "nofile.txt"},
    MissingCase{"EnterAlone", "", ""},
    MissingCase{"Directory", "adir", "adir"}),
    CaseName{});
// clang-format on

struct KeyCase {
    const char* name;
    std::vector<int> keys;  // waiting as the text starts
    const char* shows;      // the text shown before the closing line
    bool aborted;
};

class Keys : public FileRead, public ::testing::WithParamInterface<KeyCase> {};

// The keyboard is looked at once after each character; all the keys wait from the
// start, so each is taken after the next character.
TEST_P(Keys, PauseAndStop)
{
    const KeyCase& c = GetParam();
    read("text.txt", c.keys);
    EXPECT_EQ(fake.trimmed_row(4), c.shows);
    EXPECT_EQ(fake.trimmed_row(5), c.aborted ? "[Operator ABORT]" : "[End of file reached for \"text.txt\"]");
    EXPECT_EQ(fake.attr_at(1, 5), TEXT_WHITE);
    EXPECT_EQ(fake.key_peek(), -1);
    EXPECT_EQ(next_attr(), TEXT_GREEN);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, Keys, ::testing::Values(
    KeyCase{"NoKey", {}, "0123456789", false},
    KeyCase{"UpperS", {'S'}, "0", true},
    KeyCase{"LowerS", {'s'}, "0", true},
    KeyCase{"UpperN", {'N'}, "0", true},
    KeyCase{"LowerN", {'n'}, "0", true},
    KeyCase{"OtherKeyDropped", {'x', 'q', '\r'}, "0123456789", false},
    // Paused by the first key; the S only ends the pause; the second S stops.
    KeyCase{"SpaceThenS", {' ', 'S', 'S'}, "01", true},
    KeyCase{"UpperPThenS", {'P', 'S', 'S'}, "01", true},
    KeyCase{"LowerPThenS", {'p', 's', 'x', 's'}, "012", true},
    KeyCase{"PauseEndedByAnyKey", {'p', 'z'}, "0123456789", false},
    // Extended keys are whole keys: not the letters their scan codes happen to be.
    KeyCase{"DownArrowIsNoPause", {DOWN_ARROW, 'S'}, "01", true},
    KeyCase{"DeleteIsNoStop", {DELETE_KEY}, "0123456789", false},
    KeyCase{"ArrowEndsAPauseWhole", {'p', DOWN_ARROW, 'S'}, "01", true}),
    CaseName{});
// clang-format on

// The name as the screen shows it: a typo rubbed out with Backspace is gone from it.
TEST_F(FileRead, BackspacesRubOutATypo)
{
    write_file("notes.txt", "hello");
    read("notes.txtXY\b\b");
    EXPECT_EQ(fake.trimmed_row(3), "Enter filename to read: notes.txt");
    EXPECT_EQ(fake.trimmed_row(4), "hello");
    EXPECT_EQ(fake.trimmed_row(5), "[End of file reached for \"notes.txt\"]");
    EXPECT_EQ(fake.row_showing("File error"), 0);
}

// ESC at the name: nothing is read and nothing else said; the colour stays.
TEST_F(FileRead, EscAtTheNameCancels)
{
    set_text_color(GREEN);
    fake.keys("text.txt\x1b");
    read_ascii_file();
    EXPECT_EQ(fake.trimmed_row(3), "Enter filename to read: text.txt");
    EXPECT_EQ(fake.trimmed_row(4), "[File read cancelled]");
    EXPECT_EQ(fake.trimmed_row(5), "");
    EXPECT_EQ(fake.attr_at(1, 4), TEXT_GREEN);
    EXPECT_EQ(next_attr(), TEXT_GREEN);
    EXPECT_EQ(fake.row_showing("0123"), 0);
}

// While a file is read the bottom line says which keys pause and stop it; afterwards
// it is the relay's bottom line again.
TEST_F(FileRead, TheBottomLineShowsTheKeysWhileReading)
{
    begin_local_session_at_start_screen(TNC);
    set_window(1, 2, 80, 24);
    set_text_color(YELLOW);
    const std::string bottom = fake.row(25);
    std::string during;
    fake.when_idle([&] {
        during = fake.row(25);
        fake.key('x');
    });
    read("text.txt", {'p'});  // paused after the first character, so the line can be seen
    EXPECT_EQ(trimmed(during), " CTRL-C interrupts the TNC   SPACE or P pauses   S or N stops the read");
    EXPECT_EQ(fake.row(25), bottom);
    EXPECT_EQ(fake.trimmed_row(4), "0123456789");
    EXPECT_EQ(next_attr(), TEXT_GREEN);
}

int breaks = 0;
int count_break()
{
    ++breaks;
    return 1;
}

// A Ctrl-C seen by the keyboard check runs the break handler, and the text goes on.
TEST_F(FileRead, CtrlCRunsTheBreakHandlerAndTheTextGoesOn)
{
    breaks = 0;
    set_break_handler(count_break);
    read("text.txt", {3});
    EXPECT_EQ(breaks, 1);
    EXPECT_NE(fake.rows(1, 25).find("89"), std::string::npos);
    EXPECT_NE(fake.rows(1, 25).find("[End of file reached for \"text.txt\"]"), std::string::npos);
    set_break_handler(nullptr);
}

}  // namespace
