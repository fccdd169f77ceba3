// The text-file reader (DOS text mode) and the display of a text file to the caller,
// on whatever bytes a file may hold. What must hold: character by character, line by
// line (cut to any field size, always NUL-terminated) and piece by piece (each at
// most the buffer less one, ending at a line feed or full) the reader gives the text
// with its carriage returns dropped and ended at the first Ctrl-Z; a whole line read
// to a bound is its first characters up to the bound, and said to be cut exactly when
// the line is longer; the caller
// receives exactly that text, each line feed as LF CR, less any NUL, and a closing
// LF CR; a "%" in the file is sent as a "%".
//
// Input: a byte of the field size for lines (the bound of a whole line is one less),
// one for the piece size, then the file.

// Ahead of the system headers: clang takes the fake's event names (open, close, send)
// declared after ::close and the rest for shadowing them.
#include "fake_driver.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bbsfiles/text_file.h"
#include "console/text_display.h"
#include "dos_text.h"
#include "fuzz_input.h"
#include "scratch_cwd.h"
#include "session/session.h"

namespace {

constexpr const char* FILE_NAME = "shown.txt";
constexpr int CALLER_PORT = 1;

void check_characters(const std::string& text)
{
    TextFile file;
    FUZZ_REQUIRE(file.open(FILE_NAME), "the file does not open");
    std::string got;
    for (int c = file.get(); c != -1; c = file.get())
        got += static_cast<char>(c);
    FUZZ_REQUIRE(got == text, "get() gave \"" + printable(got) + "\"");
    FUZZ_REQUIRE(file.get() == -1 && !file.error(), "the end of the text does not stay the end");
}

void check_lines(const std::vector<std::string>& lines, int size)
{
    TextFile file;
    FUZZ_REQUIRE(file.open(FILE_NAME), "the file does not open");
    std::vector<char> field(static_cast<std::size_t>(size) + 1, '#');
    std::size_t index = 0;
    while (file.read_line(field.data(), size)) {
        FUZZ_REQUIRE(index < lines.size(), "read_line gives more lines than the file has");
        FUZZ_REQUIRE(field[static_cast<std::size_t>(size)] == '#', "read_line writes past the field");
        FUZZ_REQUIRE(std::memchr(field.data(), '\0', static_cast<std::size_t>(size)) != nullptr,
                     "a line not NUL-terminated within the field");
        const std::string expected = lines[index].substr(0, static_cast<std::size_t>(size - 1));
        FUZZ_REQUIRE(std::string(field.data(), expected.size()) == expected && field[expected.size()] == '\0',
                     "line " + std::to_string(index + 1) + " is not \"" + printable(expected) + "\"");
        ++index;
    }
    FUZZ_REQUIRE(index == lines.size(), "read_line stops after " + std::to_string(index) + " lines");
    FUZZ_REQUIRE(field[0] == '\0', "the field is not empty at the end");
}

void check_whole_lines(const std::vector<std::string>& lines, std::size_t bound)
{
    TextFile file;
    FUZZ_REQUIRE(file.open(FILE_NAME), "the file does not open");
    std::string line;
    std::size_t index = 0;
    while (file.read_line(line, bound)) {
        FUZZ_REQUIRE(index < lines.size(), "read_line gives more lines than the file has");
        const std::string& whole = lines[index];
        FUZZ_REQUIRE(line == whole.substr(0, bound), "line " + std::to_string(index + 1) + " kept as \"" +
                                                         printable(line) + "\" to a bound of " + std::to_string(bound));
        FUZZ_REQUIRE(file.line_cut() == (whole.size() > bound),
                     "line " + std::to_string(index + 1) + " said to be cut: " + (file.line_cut() ? "yes" : "no"));
        ++index;
    }
    FUZZ_REQUIRE(index == lines.size(), "read_line stops after " + std::to_string(index) + " lines");
    FUZZ_REQUIRE(line.empty() && !file.line_cut(), "a line given at the end");
}

void check_pieces(const std::string& text, int size)
{
    TextFile file;
    FUZZ_REQUIRE(file.open(FILE_NAME), "the file does not open");
    std::vector<char> buffer(static_cast<std::size_t>(size) + 1, '#');
    std::string got;
    for (;;) {
        const int n = file.read_piece(buffer.data(), size);
        FUZZ_REQUIRE(n >= 0 && n <= size - 1, "a piece longer than the buffer");
        FUZZ_REQUIRE(buffer[static_cast<std::size_t>(size)] == '#', "read_piece writes past the buffer");
        if (n == 0)
            break;
        FUZZ_REQUIRE(buffer[static_cast<std::size_t>(n)] == '\0', "a piece not NUL-terminated");
        const std::string piece(buffer.data(), static_cast<std::size_t>(n));
        const std::size_t lf = piece.find('\n');
        FUZZ_REQUIRE(lf == std::string::npos || lf == piece.size() - 1, "a piece goes on past its line feed");
        got += piece;
        // A short piece is the end of a line or of the text.
        if (n < size - 1 && piece.back() != '\n')
            FUZZ_REQUIRE(got == text, "a short piece before the end");
    }
    FUZZ_REQUIRE(got == text, "the pieces make \"" + printable(got) + "\"");
}

// The caller's terminal gets each line feed as LF CR, and no NUL.
std::string as_sent(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\0')
            continue;
        out += c;
        if (c == '\n')
            out += '\r';
    }
    return out;
}

void check_display(const std::string& text)
{
    FakeDriver fake;
    session = Session{};
    session.bbs_port = CALLER_PORT;
    FUZZ_REQUIRE(show_text_file(FILE_NAME), "the file is not shown");
    const std::string expected = as_sent(text) + "\n\r";
    const std::string sent = fake.sent(CALLER_PORT);
    FUZZ_REQUIRE(sent == expected, "the caller got \"" + printable(sent) + "\", not \"" + printable(expected) + "\"");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const InScratchDir directory("korvelin-fuzz-text");

    FuzzInput input(data, size);
    const int line_size = 1 + static_cast<int>(input.below_or(99));
    const int piece_size = 2 + static_cast<int>(input.below_or(98));  // room for a character and the NUL
    const std::string_view bytes = input.rest();
    {
        std::ofstream out(FILE_NAME, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    const std::string text = dos_text(bytes);
    check_characters(text);
    check_lines(dos_lines(bytes), line_size);
    check_whole_lines(dos_lines(bytes), static_cast<std::size_t>(line_size - 1));
    check_pieces(text, piece_size);
    check_display(text);
    return 0;
}
