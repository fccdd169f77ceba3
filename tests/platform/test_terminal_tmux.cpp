// The sysop's terminal as a person at it would see it: a probe program holds a tmux pane
// (with no LANG, as under a bare tmux), and tmux tells what the pane shows, in which
// colours, where the cursor is, and what state the terminal is left in.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "case_names.h"
#include "helpers/terminal_fixture.h"
#include "platform/cp437.h"
#include "scratch_dir.h"
#include "tmux_session.h"

namespace {

constexpr int WAIT_MS = 20000;  // the longest any one wait, or any one tmux command, may take

// A cell of the pane as tmux's capture with escape sequences describes it.
struct PaneCell {
    char32_t ch = U' ';
    int fg = -1, bg = -1;  // -1 for the terminal's default
    bool bold = false, dim = false, blink = false, reverse = false;
};
using Pane = std::vector<std::vector<PaneCell>>;

// An SGR code that sets or clears an attribute; false for any other.
bool apply_attribute(int n, PaneCell& pen)
{
    switch (n) {
    case 0: pen = PaneCell{}; return true;
    case 1: pen.bold = true; return true;
    case 2: pen.dim = true; return true;
    case 5: pen.blink = true; return true;
    case 7: pen.reverse = true; return true;
    case 22: pen.bold = pen.dim = false; return true;
    case 25: pen.blink = false; return true;
    case 27: pen.reverse = false; return true;
    default: return false;
    }
}

// An SGR code of one of the sixteen colours, or of the default colour.
void apply_colour(int n, PaneCell& pen)
{
    if (n >= 30 && n <= 37)
        pen.fg = n - 30;
    else if (n == 39)
        pen.fg = -1;
    else if (n >= 40 && n <= 47)
        pen.bg = n - 40;
    else if (n == 49)
        pen.bg = -1;
    else if (n >= 90 && n <= 97)
        pen.fg = n - 90 + 8;
    else if (n >= 100 && n <= 107)
        pen.bg = n - 100 + 8;
}

void apply_sgr(const std::string& params, PaneCell& pen)
{
    std::vector<int> p;
    std::stringstream s(params);
    std::string item;
    while (std::getline(s, item, ';'))
        p.push_back(item.empty() ? 0 : std::atoi(item.c_str()));
    if (p.empty())
        p.push_back(0);
    for (std::size_t i = 0; i < p.size(); ++i) {
        const int n = p[i];
        if ((n == 38 || n == 48) && i + 2 < p.size() && p[i + 1] == 5) {
            (n == 38 ? pen.fg : pen.bg) = p[i + 2];
            i += 2;
        } else if (!apply_attribute(n, pen)) {
            apply_colour(n, pen);
        }
    }
}

// The control sequence (ESC [ ... final byte) at `i`, applied to `pen` if it is an SGR;
// gives where the text goes on after it.
std::size_t take_control_sequence(const std::string& text, std::size_t i, PaneCell& pen)
{
    std::size_t end = i + 2;
    while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7E))
        ++end;
    if (end < text.size() && text[end] == 'm')
        apply_sgr(text.substr(i + 2, end - i - 2), pen);
    return end + 1;
}

// The UTF-8 character at `i` into `cp`; gives its length in bytes.
std::size_t take_utf8(const std::string& text, std::size_t i, char32_t& cp)
{
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    cp = length == 1 ? c : c & (0x7F >> length);
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
        cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return length;
}

// tmux writes only the changes of attribute, carried over from line to line.
Pane parse_capture(const std::string& text)
{
    Pane pane(1);
    PaneCell pen;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\n') {
            pane.emplace_back();
            ++i;
        } else if (text[i] == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
            i = take_control_sequence(text, i, pen);
        } else {
            PaneCell cell = pen;
            i += take_utf8(text, i, cell.ch);
            pane.back().push_back(cell);
        }
    }
    return pane;
}

// PC palette to the ANSI colour numbers tmux reports.
constexpr std::array<int, 8> ANSI = {0, 4, 2, 6, 1, 5, 3, 7};

enum class Colours { sixteen, eight, none };

struct Case {
    const char* term;
    Colours colours;
    const char* ending;  // how the probe leaves: close(), exit() or the destructor
    int exit_code;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << "TERM=" << c.term << ", ending by " << c.ending;
}

class TerminalUnderTmux : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        if (!tmux_available())
            GTEST_SKIP() << "tmux is not installed";
        const Case& c = GetParam();
        std::string command = std::string("env -u LANG -u LC_ALL -u LC_CTYPE TERM=") + c.term + " sh -c 'stty -g > " +
                              dir_ + "/before; " + TERMINAL_PROBE + " " + dir_ + " " + c.ending + "; echo $? > " +
                              dir_ + "/rc; stty -g > " + dir_ + "/after; exec sleep 120'";
        Ran r = tmux_.start(command);
        ASSERT_TRUE(succeeded(r)) << r.out;
        ASSERT_TRUE(wait_for_log("drawn 1")) << "log: " << read_file(dir_ + "/log");
    }

    bool wait_for_log(const std::string& line)
    {
        return wait_until([&] { return read_file(dir_ + "/log").find(line + "\n") != std::string::npos; }, WAIT_MS);
    }

    void send_keys(std::vector<std::string> keys) { tmux_.keys(std::move(keys)); }

    Pane capture() { return parse_capture(tmux_.capture(true)); }

    std::string pane_format(const std::string& format)
    {
        std::string out = tmux_.format(format);
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }

    static const PaneCell& cell(const Pane& pane, int col, int row)
    {
        static const PaneCell blank;
        if (row >= static_cast<int>(pane.size()) || col >= static_cast<int>(pane[static_cast<std::size_t>(row)].size()))
            return blank;
        return pane[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
    }

    void expect_glyphs(const Pane& pane)
    {
        for (int b = 0; b < 256; ++b) {
            const PaneCell& c = cell(pane, b % GLYPHS_PER_ROW, b / GLYPHS_PER_ROW);
            char32_t want = cp437_glyph(static_cast<uint8_t>(b));
            // tmux keeps a no-break space as what it is, and trims nothing inside a line.
            EXPECT_EQ(static_cast<uint32_t>(c.ch), static_cast<uint32_t>(want)) << "byte " << b;
        }
    }

    // What a PC attribute must look like in this terminal's colours.
    void expect_look(const PaneCell& c, int fg, int bg, bool blink, const std::string& where)
    {
        EXPECT_EQ(c.blink, blink) << where;
        switch (GetParam().colours) {
        case Colours::sixteen:
            EXPECT_EQ(c.fg, ANSI[static_cast<std::size_t>(fg & 7)] + (fg & 8)) << where;
            EXPECT_EQ(c.bg, ANSI[static_cast<std::size_t>(bg)]) << where;
            EXPECT_FALSE(c.bold) << where;
            break;
        case Colours::eight:
            EXPECT_EQ(c.bg, ANSI[static_cast<std::size_t>(bg)]) << where;
            if (fg == 0 && bg == 0) {
                EXPECT_EQ(c.ch, U' ') << "black on black shows nothing " << where;
            } else if (fg == 8 && bg == 0) {
                EXPECT_EQ(c.fg, 7) << where;  // dark grey as dim light grey
                EXPECT_TRUE(c.dim) << where;
            } else {
                EXPECT_EQ(c.fg, ANSI[static_cast<std::size_t>(fg & 7)]) << where;
                EXPECT_EQ(c.bold, (fg & 8) != 0) << where;
            }
            break;
        case Colours::none:
            EXPECT_EQ(c.bold, (fg & 8) != 0) << where;
            EXPECT_EQ(c.reverse, bg != 0) << where;
            break;
        }
    }

    ScratchDir scratch_{"korvelin-terminal"};
    const std::string dir_ = scratch_.path();  // also the tmux server's
    TmuxSession tmux_{dir_, "korvelin-terminal", "probe", WAIT_MS};
};

TEST_P(TerminalUnderTmux, DrawsReadsKeysAndPutsTheTerminalBack)
{
    const Case& param = GetParam();

    // Every byte as its code page 437 glyph, every colour, the blink, the cursor.
    Pane pane = capture();
    expect_glyphs(pane);
    for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 16; ++fg) {
            std::string where = "fg " + std::to_string(fg) + " on bg " + std::to_string(bg);
            const PaneCell& c = cell(pane, fg, COLOUR_TOP + bg);
            if (!(param.colours == Colours::eight && fg == 0 && bg == 0)) {
                EXPECT_EQ(c.ch, U'X') << where;
            }
            expect_look(c, fg, bg, false, where);
        }
    expect_look(cell(pane, 0, BLINK_ROW), BLINK_ATTR & 0x0F, (BLINK_ATTR >> 4) & 7, true, "the blinking cell");
    EXPECT_EQ(pane_format("#{cursor_x} #{cursor_y}"), std::to_string(CURSOR_COL) + " " + std::to_string(CURSOR_ROW));

    // Keys as tmux sends them for this terminal, then as PC key codes.
    send_keys({"Up",  "Down", "Left", "Right", "Home",   "End", "PPage",  "NPage", "IC",    "DC",     "F1",  "F4", "F5",
               "F10", "F11",  "F12",  "S-F1",  "C-Left", "M-x", "Escape", "C-c",   "Enter", "BSpace", "Tab", "a"});
    send_keys({"-l", "\xc3\xa9"});  // é
    send_keys({"Escape"});          // on its own: it must arrive after the short delay
    const int expected[] = {0x4800, 0x5000, 0x4B00, 0x4D00, 0x4700, 0x4F00, 0x4900, 0x5100, 0x5200,
                            0x5300, 0x3B00, 0x3E00, 0x3F00, 0x4400, 0x8500, 0x8600, 0x5400, 0x7300,
                            0x2D00, 27,     3,      13,     8,      9,      'a',    0x82,   27};
    std::string keys;
    for (int code : expected)
        keys += "key " + std::to_string(code) + "\n";
    EXPECT_TRUE(wait_until([&] { return read_file(dir_ + "/log").find(keys) != std::string::npos; }, WAIT_MS))
        << "wanted:\n"
        << keys << "log:\n"
        << read_file(dir_ + "/log");

    // A change drawn alone, in the bottom-right cell, which must not scroll the screen.
    send_keys({"d"});
    ASSERT_TRUE(wait_for_log("drawn 2"));
    pane = capture();
    const PaneCell& corner = cell(pane, SCREEN_COLS - 1, SCREEN_ROWS - 1);
    EXPECT_EQ(corner.ch, U'\u2588');
    expect_look(corner, 14, 4, false, "the bottom-right cell");
    expect_glyphs(pane);

    // Suspended for a shell: the plain terminal; resumed: the whole screen again.
    send_keys({"s"});
    ASSERT_TRUE(wait_for_log("resumed"));
    EXPECT_EQ(read_file(dir_ + "/during"), read_file(dir_ + "/before"));
    EXPECT_EQ(read_file(dir_ + "/log").find("stty failed"), std::string::npos);
    pane = capture();
    expect_glyphs(pane);
    EXPECT_EQ(cell(pane, SCREEN_COLS - 1, SCREEN_ROWS - 1).ch, U'\u2588');

    // The end, by close(), by exit() or by the destructor: the terminal as it was.
    send_keys({"q"});
    ASSERT_TRUE(wait_until([&] { return !read_file(dir_ + "/after").empty(); }, WAIT_MS)) << read_file(dir_ + "/log");
    EXPECT_EQ(read_file(dir_ + "/rc"), std::to_string(param.exit_code) + "\n");
    EXPECT_EQ(read_file(dir_ + "/after"), read_file(dir_ + "/before"));
    EXPECT_EQ(pane_format("#{alternate_on} #{cursor_flag} #{keypad_cursor_flag} #{keypad_flag}"), "0 1 0 0")
        << "the normal screen, a visible cursor and the keypad out of application mode";
}

// A terminal smaller than the screen says so in its first line, rather than show a
// screen without its bottom line; once it is large enough the screen is drawn whole,
// after each resize.
TEST(TerminalTooSmall, SaysSoInOneLineAndDrawsTheScreenWholeOnceLargeEnough)
{
    if (!tmux_available())
        GTEST_SKIP() << "tmux is not installed";
    ScratchDir scratch{"korvelin-terminal"};
    const std::string& dir = scratch.path();
    TmuxSession tmux{dir, "korvelin-terminal", "probe", WAIT_MS};
    Ran r = tmux.start("env TERM=screen-256color " + std::string(TERMINAL_PROBE) + " " + dir + " close; exec sleep 120",
                       80, 24);
    ASSERT_TRUE(succeeded(r)) << r.out;
    auto rows = [&] {
        std::vector<std::string> out;
        std::istringstream in(tmux.capture());
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    };
    auto says_too_small = [&](const std::string& size) {
        return wait_until(
            [&] {
                std::vector<std::string> now = rows();
                if (now.empty() || now[0] != "KORVELIN needs a terminal of 80x25; this one is " + size + ".")
                    return false;
                for (std::size_t i = 1; i < now.size(); ++i)
                    if (!now[i].empty())
                        return false;
                return true;
            },
            WAIT_MS);
    };
    // The fixture's colour rows, and its last row once the probe has drawn there.
    auto whole = [&](bool with_corner) {
        return wait_until(
            [&] {
                std::vector<std::string> now = rows();
                if (now.size() < static_cast<std::size_t>(SCREEN_ROWS) ||
                    now[static_cast<std::size_t>(COLOUR_TOP + 1)] != "XXXXXXXXXXXXXXXX")
                    return false;
                return !with_corner ||
                       now[static_cast<std::size_t>(SCREEN_ROWS - 1)].find("\u2588") != std::string::npos;
            },
            WAIT_MS);
    };
    EXPECT_TRUE(says_too_small("80x24")) << tmux.capture();

    tmux.resize(80, 25);
    EXPECT_TRUE(whole(false)) << tmux.capture();
    tmux.keys({"d"});  // the bottom-right cell drawn: the bottom line is there
    EXPECT_TRUE(whole(true)) << tmux.capture();

    tmux.resize(79, 30);
    EXPECT_TRUE(says_too_small("79x30")) << tmux.capture();
    tmux.resize(100, 30);
    EXPECT_TRUE(whole(true)) << tmux.capture();
    tmux.keys({"q"});
}

INSTANTIATE_TEST_SUITE_P(Terminals, TerminalUnderTmux,
                         ::testing::Values(Case{"screen-256color", Colours::sixteen, "close", 0},
                                           Case{"screen", Colours::eight, "exit", 3},
                                           Case{"tmux-256color", Colours::sixteen, "destroy", 0},
                                           Case{"vt100", Colours::none, "close", 0}),
                         [](const ::testing::TestParamInfo<Case>& test) {
                             return case_name(std::string(test.param.term) + " " + test.param.ending);
                         });

}  // namespace
