// A text file sent to the caller and the local window, or reported missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "case_names.h"
#include "console/console.h"
#include "console/text_display.h"
#include "fake_driver.h"
#include "scratch_dir.h"
#include "session/session.h"

namespace {

namespace fs = std::filesystem;

// An attribute byte holds the foreground in its low four bits and the background above them.
// Comparing the whole byte means a changed background fails the test as well as a wrong text
// colour.
constexpr uint8_t RED_ON_BLACK = 0x04;

// Each test in a fresh directory of its own, made current: the names shown are bare.
class TextDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The session is global, so a value left by another test, such as local_mode at 1, would
        // carry over without this reset.
        session = Session{};
        // The expectations use these two numbers directly: sent(0) is the caller's line and
        // sent(1) the TNC's.
        session.bbs_port = 0;
        session.tnc_port = 1;
    }

    FakeDriver fake;
    ScratchCwd dir_{"korvelin-text"};
};

// Each line feed reaches the caller as line feed then carriage return, and one more such pair
// closes the text. So "one\ntwo" ends in one pair, while a file that ends in a line feed ends in
// two.
struct FileCase {
    const char* what;
    // A std::string, because the bytes may include NULs: that case gives its length, 16, so that
    // the text is not cut at the first one.
    std::string bytes;   // the file
    std::string caller;  // what the caller's line receives
};

class Contents : public TextDisplay, public ::testing::WithParamInterface<FileCase> {};

TEST_P(Contents, CallerReceivesTheText)
{
    const FileCase& c = GetParam();
    write_file("commands.txt", c.bytes);
    EXPECT_TRUE(show_text_file("commands.txt"));
    EXPECT_EQ(fake.sent(0), c.caller) << c.what;
    EXPECT_EQ(fake.sent(1), "") << "nothing goes to the TNC";
}

// 205 characters make pieces of 80, 80 and 45. As 80 is no multiple of 26, each piece starts at a
// different letter, so a lost, repeated or swapped piece shows in the comparison.
const std::string LONG_LINE = [] {
    std::string s;
    for (int i = 0; i < 205; ++i)
        s.push_back(static_cast<char>('a' + i % 26));
    return s;
}();

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, Contents, ::testing::Values(
    FileCase{"empty: only the closing line end", "", "\n\r"},
    FileCase{"a last line without a line feed", "one\ntwo", "one\n\rtwo\n\r"},
    FileCase{"carriage returns dropped", "a\r\nb\r\n\r\r", "a\n\rb\n\r\n\r"},
    FileCase{"the first Ctrl-Z ends the text", "x\ny\x1Az\n\x1A" "more", "x\n\ry\n\r"},
    FileCase{"a percent stays a percent", "100% %s %d %n\n", "100% %s %d %n\n\r\n\r"},
    FileCase{"a line of exactly 80", std::string(80, 'q') + "\nz", std::string(80, 'q') + "\n\rz\n\r"},
    FileCase{"a line longer than 80, in pieces", LONG_LINE + "\n", LONG_LINE + "\n\r\n\r"},
    FileCase{"bytes above 127 pass", "\xC4\xB3\xFF\n", "\xC4\xB3\xFF\n\r\n\r"},
    FileCase{"a NUL is dropped, the rest of its line sent",
             std::string("one\ntw\0o\0\0\nthree", 16), "one\n\rtwo\n\rthree\n\r"},
    FileCase{"a NUL at the start of a long line", std::string(1, '\0') + LONG_LINE, LONG_LINE + "\n\r"}
), CaseName{});
// clang-format on

TEST_F(TextDisplay, TheTextAppearsInTheLocalWindowToo)
{
    write_file("tnc-help.txt", "first line\r\nsecond\r\n");
    EXPECT_TRUE(show_text_file("tnc-help.txt"));
    // The eleventh column must be blank: the carriage return of the file leaves no mark after the
    // ten characters of text.
    EXPECT_EQ(fake.row(1).substr(0, 11), "first line ");
    EXPECT_EQ(fake.row(2).substr(0, 7), "second ");
}

TEST_F(TextDisplay, MissingFileIsReportedInRedLocallyOnly)
{
    // A colour other than yellow beforehand, so that the yellow expected below must have been set
    // by the call.
    set_text_color(GREEN);
    EXPECT_FALSE(show_text_file("apply.txt"));
    EXPECT_TRUE(fake.events.empty()) << fake.trace();  // the caller's line gets nothing
    std::string line = "File \"apply.txt\" is missing!";
    EXPECT_EQ(fake.row(3).substr(0, line.size()), line);
    EXPECT_EQ(fake.attr_at(1, 3), RED_ON_BLACK);
    // Yellow afterwards, whatever it was before.
    EXPECT_EQ(fake.screen.attr & 0x0F, YELLOW);
    // The cursor checks pin the line ends written after the message: what is printed next starts
    // in the first column.
    EXPECT_EQ(where_y(), 5);
    EXPECT_EQ(where_x(), 1);
}

TEST_F(TextDisplay, FixedNamesAreFoundWhateverTheirCase)
{
    // The name on disk is in capitals and the one asked for is not, so on a case-sensitive file
    // system an exact open would miss it.
    write_file("APPLY.TXT", "Write to the sysop.\n");
    EXPECT_TRUE(show_text_file("apply.txt"));
    EXPECT_EQ(fake.sent(0), "Write to the sysop.\n\r\n\r");
}

TEST_F(TextDisplay, LocalModeShowsTheFileWithoutTouchingALine)
{
    session.local_mode = 1;
    write_file("tnc.log", "  3/07/92  14:05  LOCAL SESSION [N0CALL]\r\n");
    EXPECT_TRUE(show_text_file("tnc.log"));
    EXPECT_TRUE(fake.events.empty()) << fake.trace();
    EXPECT_EQ(fake.row(1).substr(0, 40), "  3/07/92  14:05  LOCAL SESSION [N0CALL]");
}

TEST_F(TextDisplay, ADirectoryIsNoFile)
{
    // Something of that name exists, so a mere check for existence would not do. The result must
    // be the same as for an absent file.
    fs::create_directory("pre-empt.txt");
    EXPECT_FALSE(show_text_file("pre-empt.txt"));
    EXPECT_TRUE(fake.events.empty()) << fake.trace();
    EXPECT_EQ(fake.row(3).substr(0, 31), "File \"pre-empt.txt\" is missing!");
}

TEST_F(TextDisplay, AReadErrorEndsTheDisplay)
{
    // Opens as a file, and its first read fails (EIO): the display ends at once with
    // its closing line end instead of trying again.
    fs::create_symlink("/proc/self/mem", "tnc-help.txt");
    // True means that the file was found and opened, not that all of it was read. The caller gets
    // the same bytes as for an empty file.
    EXPECT_TRUE(show_text_file("tnc-help.txt"));
    EXPECT_EQ(fake.sent(0), "\n\r");
}

}  // namespace
