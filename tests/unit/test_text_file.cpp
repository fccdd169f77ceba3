// The text reader: carriage returns dropped, the first Ctrl-Z ends the file, lines cut
// to their field with the rest dropped, pieces for the display, read errors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "bbsfiles/text_file.h"
#include "case_names.h"
#include "scratch_dir.h"

namespace {

// Each test works in a fresh directory of its own and leaves it afterwards.
class TextFileTest : public ::testing::Test {
protected:
    // Every line read with a field of `size`, in order.
    static std::vector<std::string> lines(const std::string& bytes, int size)
    {
        write_file("f.txt", bytes);
        TextFile file;
        EXPECT_TRUE(file.open("f.txt"));
        std::vector<std::string> out;
        std::vector<char> field(static_cast<size_t>(size), 'x');
        while (file.read_line(field.data(), size))
            out.emplace_back(field.data());
        EXPECT_STREQ(field.data(), "");  // the field is emptied at the end
        EXPECT_FALSE(file.error());
        return out;
    }
    static std::string all(const std::string& bytes)
    {
        write_file("f.txt", bytes);
        TextFile file;
        EXPECT_TRUE(file.open("f.txt"));
        std::string out;
        for (int c = file.get(); c != -1; c = file.get())
            out.push_back(static_cast<char>(c));
        EXPECT_EQ(file.get(), -1);  // the end stays the end
        return out;
    }

    ScratchCwd dir_{"korvelin-text"};
};

using Lines = std::vector<std::string>;

struct LineCase {
    const char* what;
    std::string bytes;
    int size;
    Lines expected;
};

class ReadLine : public TextFileTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ReadLine, GivesEachLine)
{
    const LineCase& c = GetParam();
    EXPECT_EQ(lines(c.bytes, c.size), c.expected) << c.what;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, ReadLine, ::testing::Values(
    LineCase{"lf", "JOHN\nSMITH\n", 40, Lines{"JOHN", "SMITH"}},
    LineCase{"cr lf", "JOHN\r\nSMITH\r\n", 40, Lines{"JOHN", "SMITH"}},
    LineCase{"a carriage return inside a line is dropped too", "JO\rHN\n", 40, Lines{"JOHN"}},
    LineCase{"last line without line end", "JOHN\nSMITH", 40, Lines{"JOHN", "SMITH"}},
    LineCase{"one line without line end", "JOHN SMITH", 40, Lines{"JOHN SMITH"}},
    LineCase{"empty file", "", 40, Lines{}},
    LineCase{"empty lines are lines", "\n\r\n\nX\n", 40, Lines{"", "", "", "X"}},
    LineCase{"no trimming", "  JOHN \t\n", 40, Lines{"  JOHN \t"}},
    LineCase{"cut to the field, rest of the line dropped",
             "ABCDEFGHIJKLMNOP\nNEXT\n", 12, Lines{"ABCDEFGHIJK", "NEXT"}},
    LineCase{"exactly the field", "ABCDEFGHIJK\nNEXT\n", 12, Lines{"ABCDEFGHIJK", "NEXT"}},
    LineCase{"a long line with carriage returns", "ABCDEFGHIJKLMNOP\r\nNEXT\r\n", 5,
             Lines{"ABCD", "NEXT"}},
    LineCase{"ctrl-z ends the file", "ONE\nTWO\x1A" "THREE\nFOUR\n", 40, Lines{"ONE", "TWO"}},
    LineCase{"ctrl-z at a line start", "ONE\n\x1A" "TWO\n", 40, Lines{"ONE"}},
    LineCase{"ctrl-z first", "\x1A" "ONE\n", 40, Lines{}},
    LineCase{"ctrl-z inside a cut-off rest", "ABCDEFGH\x1A" "IJ\nNEXT\n", 4, Lines{"ABC"}},
    LineCase{"a field of one holds nothing", "ABC\nDE\n", 1, Lines{"", ""}},
    LineCase{"bytes above 127 are kept", "\xC4\xB3\xFF\n", 40, Lines{"\xC4\xB3\xFF"}}
), CaseName{});
// clang-format on

// A whole line is kept to a bound, LINE_BOUND unless given: what is past it is read
// and dropped, and the reader says that the line was cut.
TEST_F(TextFileTest, AWholeLineIsKeptToItsBoundAndSaysWhenItWasCut)
{
    const std::string huge(64 * LINE_BOUND, 'x');
    write_file("f.txt", "short\n" + std::string(LINE_BOUND, 'b') + "\n" + huge + "\r\nabcdef\nabc\n" + huge);
    TextFile file;
    ASSERT_TRUE(file.open("f.txt"));
    const struct {
        const char* what;
        std::size_t bound;
        std::string line;
        bool cut;
    } steps[] = {
        {"a short line", LINE_BOUND, "short", false},
        {"a line of just the bound", LINE_BOUND, std::string(LINE_BOUND, 'b'), false},
        {"a line far past it", LINE_BOUND, std::string(LINE_BOUND, 'x'), true},
        {"a bound of the caller's", 3, "abc", true},
        {"a line of just that bound", 3, "abc", false},
        {"the last line, past its bound, without a line end", 0, "", true},
    };
    std::string line;
    for (const auto& s : steps) {
        ASSERT_TRUE(file.read_line(line, s.bound)) << s.what;
        EXPECT_EQ(line, s.line) << s.what;
        EXPECT_LE(line.capacity(), std::max<std::size_t>(2 * LINE_BOUND, 64)) << s.what;
        EXPECT_EQ(file.line_cut(), s.cut) << s.what;
    }
    EXPECT_FALSE(file.read_line(line));
    EXPECT_EQ(line, "");
    EXPECT_FALSE(file.line_cut());
    EXPECT_FALSE(file.error());
}

TEST_F(TextFileTest, ControlZEndsTheCharacters)
{
    EXPECT_EQ(all("A\r\nB\x1A"
                  "C"),
              "A\nB");
    EXPECT_EQ(all("\r\r\r"), "");
    EXPECT_EQ(all(std::string("A\0B", 3)), std::string("A\0B", 3));
}

TEST_F(TextFileTest, SizeIsTheRawLengthAtOpen)
{
    write_file("f.txt", "AB\r\nCD\x1A"
                        "EFGH");
    TextFile file;
    ASSERT_TRUE(file.open("f.txt"));
    EXPECT_EQ(file.size(), 11);
    write_file("f.txt", "a longer text than before");  // a later change does not move it
    EXPECT_EQ(file.size(), 11);
}

TEST_F(TextFileTest, PiecesAreLinesOrPartsOfLongerOnes)
{
    write_file("f.txt", std::string(100, 'a') + "\r\nshort\r\nend");
    TextFile file;
    ASSERT_TRUE(file.open("f.txt"));
    char buffer[81];
    std::vector<std::string> pieces;
    int n;
    while ((n = file.read_piece(buffer, sizeof buffer)) > 0) {
        EXPECT_EQ(n, static_cast<int>(std::string(buffer).size()));
        pieces.emplace_back(buffer);
    }
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(pieces, (Lines{std::string(80, 'a'), std::string(20, 'a') + "\n", "short\n", "end"}));
}

TEST_F(TextFileTest, PieceOfExactlyTheBufferKeepsTheLineFeedForTheNext)
{
    write_file("f.txt", "abcd\nx");
    TextFile file;
    ASSERT_TRUE(file.open("f.txt"));
    char buffer[5];
    EXPECT_EQ(file.read_piece(buffer, 5), 4);
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_EQ(file.read_piece(buffer, 5), 1);
    EXPECT_STREQ(buffer, "\n");
    EXPECT_EQ(file.read_piece(buffer, 5), 1);
    EXPECT_STREQ(buffer, "x");
    EXPECT_EQ(file.read_piece(buffer, 5), 0);
}

TEST_F(TextFileTest, MissingFileAndDirectoryDoNotOpen)
{
    TextFile file;
    EXPECT_FALSE(file.open("absent.txt"));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(file.is_open());
    std::filesystem::create_directory("sub");
    EXPECT_FALSE(file.open("sub"));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_FALSE(file.is_open());
    char field[8] = "xxxxxxx";
    EXPECT_FALSE(file.read_line(field, sizeof field));  // nothing read from a closed file
    EXPECT_STREQ(field, "");
    EXPECT_EQ(file.get(), -1);
}

// A FIFO (which would hold an open until some writer came) and a device are no text
// files: refused at once, as not there.
TEST_F(TextFileTest, AFifoOrADeviceDoesNotOpenAndNothingWaits)
{
    ASSERT_EQ(::mkfifo("door.fifo", 0600), 0);
    TextFile file;
    EXPECT_FALSE(file.open("door.fifo"));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(file.is_open());
    EXPECT_FALSE(file.open("/dev/zero"));
    EXPECT_EQ(errno, EINVAL);
    // A link to a regular file is the file.
    write_file("real.txt", "R\n");
    std::filesystem::create_symlink("real.txt", "link.txt");
    ASSERT_TRUE(file.open("link.txt"));
    EXPECT_EQ(file.get(), 'R');
}

TEST_F(TextFileTest, ReopenStartsAfresh)
{
    write_file("a.txt", "A\x1A");
    write_file("b.txt", "B\n");
    TextFile file;
    ASSERT_TRUE(file.open("a.txt"));
    EXPECT_EQ(file.get(), 'A');
    EXPECT_EQ(file.get(), -1);
    ASSERT_TRUE(file.open("b.txt"));
    EXPECT_EQ(file.size(), 2);
    EXPECT_EQ(file.get(), 'B');
    file.close();
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(file.get(), -1);
}

// A read that fails ends the reading and says so. /proc/self/mem opens for reading, but
// a read at offset 0 (never mapped) fails with EIO.
TEST_F(TextFileTest, ReadErrorEndsTheReading)
{
    write_file("f.txt", "ONE\nTWO\n");
    TextFile file;
    ASSERT_TRUE(file.open("/proc/self/mem"));
    char field[40];
    EXPECT_FALSE(file.read_line(field, sizeof field));
    EXPECT_TRUE(file.error());
    EXPECT_EQ(file.error_number(), EIO);
    EXPECT_EQ(file.get(), -1);
    ASSERT_TRUE(file.open("f.txt"));
    EXPECT_FALSE(file.error());
    EXPECT_EQ(file.error_number(), 0);
}

}  // namespace
