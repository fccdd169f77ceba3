#include "platform/terminal.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/cp437.h"
#include "platform/pc_keys.h"
#include "platform/posix/fd.h"

// Last: its macros name every terminal capability.
#include <term.h>

namespace {

// A lone ESC is a key of its own on the PC; a terminal sends it as the first byte of
// its escape sequences. This is how long curses waits for the rest of a sequence.
constexpr int ESCAPE_DELAY_MS = 25;

// PC palette (0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown, 7 light grey)
// to the curses colour numbers, which follow the ANSI order instead.
constexpr std::array<short, 8> CURSES_COLOUR = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                                COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

enum class Colours : uint8_t {
    sixteen,  // one pair per foreground 0-15 and background 0-7: 128 pairs
    eight,    // eight colours, the bright half of the foreground as bold: 63 pairs
    none,     // bold and reverse only
};

// The terminal in curses mode, if any: curses drives one terminal per process, and the
// exit hook needs it to put the terminal back when the program ends through exit().
Terminal* open_terminal = nullptr;
pid_t open_terminal_owner = -1;  // a forked child that calls exit() must leave it alone
bool exit_hook_installed = false;

void restore_at_exit()
{
    if (open_terminal != nullptr && getpid() == open_terminal_owner)
        open_terminal->close();
}

bool locale_is_utf8()
{
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

}  // namespace

struct Terminal::State {
    SCREEN* screen = nullptr;
    FILE* file = nullptr;  // the device, for curses' input and output
    int fd = -1;
    termios saved{};  // the device's settings as we found them
    bool suspended = false;
    bool unicode = false;  // glyphs as Unicode; else ASCII look-alikes
    Colours colours = Colours::none;
    std::string old_ctype;  // LC_CTYPE before we set a UTF-8 one

    // What the terminal shows now, so that a draw sends only what changed.
    std::array<Cell, SCREEN_COLS * SCREEN_ROWS> shown{};
    bool shown_valid = false;
    bool too_small_shown = false;  // the one line about the size is what it shows
    Screen last{};                 // the screen last drawn, for a redraw after a resize
    uint32_t shown_generation = 0;
    int shown_col = -1, shown_row = -1;
    uint32_t bells_rung = 0;  // BELs of the screen already rung; kept over suspend and reopen
};

namespace {

// Curses' attributes and colour pair for a PC attribute byte; `blank` is set when the
// text cannot be shown in the terminal's colours and the cell is drawn as a blank.
struct Look {
    attr_t attrs = A_NORMAL;
    short pair = 0;
    bool blank = false;
};

Look look_of(uint8_t attr, Colours colours)
{
    Look look;
    int fg = attr & 0x0F;
    int bg = (attr >> 4) & 0x07;
    if ((attr & 0x80) != 0)
        look.attrs |= A_BLINK;
    switch (colours) {
    case Colours::sixteen: look.pair = static_cast<short>(1 + bg * 16 + fg); break;
    case Colours::eight:
        // Terminals of eight colours mostly have 64 pairs, pair 0 being the terminal's own
        // default colours, which need not be light grey on black. Black on black is the
        // one combination left without a pair: its text is invisible anyway, and dark
        // grey on black comes out as dim light grey.
        if ((fg & 7) == 0 && bg == 0) {
            look.pair = 7;
            if ((fg & 8) != 0)
                look.attrs |= A_DIM;
            else
                look.blank = true;
        } else {
            look.pair = static_cast<short>(bg * 8 + (fg & 7));
            if ((fg & 8) != 0)
                look.attrs |= A_BOLD;
        }
        break;
    case Colours::none:
        if ((fg & 8) != 0)
            look.attrs |= A_BOLD;
        if (bg != 0)
            look.attrs |= A_REVERSE;
        break;
    }
    return look;
}

cchar_t cchar_of(const Cell& cell, Colours colours, bool unicode)
{
    Look look = look_of(cell.attr, colours);
    std::array<wchar_t, 2> text = {L' ', L'\0'};
    if (!look.blank)
        text[0] = unicode ? static_cast<wchar_t>(cp437_glyph(cell.ch)) : static_cast<wchar_t>(cp437_ascii(cell.ch));
    cchar_t c{};
    setcchar(&c, text.data(), look.attrs, look.pair, nullptr);
    return c;
}

Colours set_up_colours()
{
    if (!has_colors() || start_color() == ERR)
        return Colours::none;
    if (COLORS >= 16 && COLOR_PAIRS > 128) {
        for (int bg = 0; bg < 8; ++bg)
            for (int fg = 0; fg < 16; ++fg)
                init_pair(static_cast<short>(1 + bg * 16 + fg),
                          static_cast<short>(CURSES_COLOUR[static_cast<std::size_t>(fg & 7)] + (fg & 8)),
                          CURSES_COLOUR[static_cast<std::size_t>(bg)]);
        return Colours::sixteen;
    }
    if (COLORS >= 8 && COLOR_PAIRS >= 64) {
        for (int bg = 0; bg < 8; ++bg)
            for (int fg = 0; fg < 8; ++fg)
                if (bg * 8 + fg != 0)
                    init_pair(static_cast<short>(bg * 8 + fg), CURSES_COLOUR[static_cast<std::size_t>(fg)],
                              CURSES_COLOUR[static_cast<std::size_t>(bg)]);
        return Colours::eight;
    }
    return Colours::none;
}

// A terminal that cannot hold the whole screen shows this one line instead, so that the
// sysop knows why and is not left reading a screen without its bottom line.
void show_too_small()
{
    erase();
    char line[128];
    std::snprintf(line, sizeof line, "KORVELIN needs a terminal of %dx%d; this one is %dx%d.", SCREEN_COLS, SCREEN_ROWS,
                  COLS, LINES);
    mvaddnstr(0, 0, line, COLS);
}

bool too_small()
{
    return LINES < SCREEN_ROWS || COLS < SCREEN_COLS;
}

// Curses' idea of the size from the terminal's own, when they differ.
void take_size(int fd)
{
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0 &&
        (size.ws_row != LINES || size.ws_col != COLS))
        resize_term(size.ws_row, size.ws_col);
}

}  // namespace

Terminal::Terminal() : state_(std::make_unique<State>()) {}

Terminal::~Terminal()
{
    close();
}

int Terminal::fd() const
{
    return active() && !state_->suspended ? state_->fd : -1;
}

bool Terminal::open(const char* device)
{
    State& s = *state_;
    if (active())
        return true;
    if (open_terminal != nullptr)
        return false;  // curses drives one terminal at a time
    const char* type = std::getenv("TERM");
    if (type == nullptr || *type == '\0')
        return false;

    Fd opened(::open(device != nullptr ? device : "/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!opened || !isatty(opened.get()) || tcgetattr(opened.get(), &s.saved) != 0)
        return false;
    FILE* file = fdopen(opened.get(), "r+");
    if (file == nullptr)
        return false;
    // The stream's from here on, which closes it.
    const int fd = opened.release();

    // Curses needs a UTF-8 character type to draw the glyphs; without LANG (as under a bare
    // tmux) the C.UTF-8 locale serves. Only LC_CTYPE is touched, so that formatted numbers
    // elsewhere in the program do not change.
    const char* ctype = std::setlocale(LC_CTYPE, nullptr);
    s.old_ctype = ctype != nullptr ? ctype : "C";
    if (std::setlocale(LC_CTYPE, "") == nullptr || !locale_is_utf8())
        std::setlocale(LC_CTYPE, "C.UTF-8");
    s.unicode = locale_is_utf8();

    // A terminal description that cannot place the cursor (dumb) is no screen to draw on;
    // it is looked at before curses is started, so that nothing is sent to such a terminal.
    int setup_error = 0;
    bool usable = setupterm(type, fd, &setup_error) == OK;
    if (usable) {
        const char* cup = tigetstr("cup");
        usable = cup != nullptr && cup != reinterpret_cast<const char*>(-1);
        del_curterm(cur_term);
    }
    SCREEN* screen = usable ? newterm(type, file, file) : nullptr;
    if (screen == nullptr) {
        tcsetattr(fd, TCSADRAIN, &s.saved);
        std::fclose(file);
        std::setlocale(LC_CTYPE, s.old_ctype.c_str());
        return false;
    }

    s.screen = screen;
    active_ = true;
    s.file = file;
    s.fd = fd;
    s.suspended = false;
    s.shown_valid = false;
    open_terminal = this;
    open_terminal_owner = getpid();
    if (!exit_hook_installed) {
        std::atexit(restore_at_exit);
        exit_hook_installed = true;
    }

    // Raw: every key comes in as typed, Ctrl-C as 3 and Ctrl-S as 19, and no signal is
    // raised from the keyboard.
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    meta(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    scrollok(stdscr, FALSE);
    leaveok(stdscr, FALSE);
    set_escdelay(ESCAPE_DELAY_MS);
    s.colours = set_up_colours();
    return true;
}

void Terminal::close()
{
    State& s = *state_;
    if (!active())
        return;
    if (!s.suspended)
        endwin();
    delscreen(s.screen);
    s.screen = nullptr;
    active_ = false;
    // endwin puts back the modes curses found; the settings saved here are put back as
    // well, so the terminal is as it was whatever curses made of it.
    tcsetattr(s.fd, TCSADRAIN, &s.saved);
    std::fclose(s.file);
    s.file = nullptr;
    s.fd = -1;
    s.suspended = false;
    s.shown_valid = false;
    std::setlocale(LC_CTYPE, s.old_ctype.c_str());
    if (open_terminal == this)
        open_terminal = nullptr;
}

namespace {

// Writes the cells of `row` that differ from `shown_row`, what the terminal shows (all
// of them when `all`), and notes them as shown. A run of changed cells goes out without
// moving the cursor, so that the bottom-right cell does not scroll the terminal.
void draw_row(const Screen& screen, int row, Cell* shown_row, bool all, Colours colours, bool unicode)
{
    auto changed = [&](int col) { return all || screen.at(col, row) != shown_row[col]; };
    for (int col = 0; col < SCREEN_COLS;) {
        if (!changed(col)) {
            ++col;
            continue;
        }
        std::array<cchar_t, SCREEN_COLS> run{};
        const int start = col;
        int n = 0;
        for (; col < SCREEN_COLS && changed(col); ++col) {
            run[static_cast<std::size_t>(n++)] = cchar_of(screen.at(col, row), colours, unicode);
            shown_row[col] = screen.at(col, row);
        }
        mvadd_wchnstr(row, start, run.data(), n);
    }
}

}  // namespace

void Terminal::draw(const Screen& screen)
{
    State& s = *state_;
    if (!active() || s.suspended)
        return;
    int cursor_col = 0, cursor_row = 0;
    screen_cursor(screen, cursor_col, cursor_row);
    bool ring = screen.bells != s.bells_rung;
    if (s.shown_valid && screen.generation == s.shown_generation && cursor_col == s.shown_col &&
        cursor_row == s.shown_row && !ring)
        return;
    if (&screen != &s.last)
        s.last = screen;

    if (too_small()) {
        if (!s.too_small_shown)
            show_too_small();
        s.too_small_shown = true;
        s.shown_valid = false;
    } else if (!s.shown_valid || screen.generation != s.shown_generation) {
        if (s.too_small_shown) {
            erase();
            s.too_small_shown = false;
        }
        for (int row = 0; row < SCREEN_ROWS; ++row) {
            Cell* shown_row = &s.shown[static_cast<std::size_t>(row * SCREEN_COLS)];
            draw_row(screen, row, shown_row, !s.shown_valid, s.colours, s.unicode);
        }
        s.shown_valid = true;
        s.shown_generation = screen.generation;
    }

    if (!s.too_small_shown) {
        move(cursor_row, cursor_col);
        s.shown_col = cursor_col;
        s.shown_row = cursor_row;
    }
    if (ring) {
        // A burst of BELs comes out as one bell: the terminal could not sound them apart.
        beep();
        s.bells_rung = screen.bells;
    }
    refresh();
}

namespace {

// One key as curses gives it: a character (OK), a curses key code (KEY_CODE_YES) or none (ERR).
struct RawKey {
    int kind = ERR;  // OK for a character, KEY_CODE_YES for a curses key code
    wint_t ch = 0;
};

RawKey next_raw_key()
{
    RawKey k;
    k.kind = wget_wch(stdscr, &k.ch);
    return k;
}

// After an ESC that curses did not match to a key of the terminal's description: the
// rest of an escape sequence, when one came with it, is taken here so that its ESC does
// not arrive as the Escape key (in this program ESC opens the command list or the chat).
// Returns the sequence's key code, -2 for a sequence dropped, -1 for an ESC on its own.
int after_escape()
{
    RawKey k = next_raw_key();
    if (k.kind == ERR)
        return -1;  // nothing came with it: the Escape key
    if (k.kind == OK && (k.ch == '[' || k.ch == 'O')) {
        std::string seq(1, static_cast<char>(k.ch));
        // Parameters and intermediates are 0x20-0x3F; a byte 0x40-0x7E ends the sequence.
        for (int i = 0; i < 16; ++i) {
            RawKey b = next_raw_key();
            if (b.kind != OK || b.ch < 0x20 || b.ch > 0x7E) {
                if (b.kind == OK)
                    unget_wch(static_cast<wchar_t>(b.ch));
                else if (b.kind == KEY_CODE_YES)
                    ungetch(static_cast<int>(b.ch));
                return -2;  // cut short: dropped
            }
            seq += static_cast<char>(b.ch);
            if (b.ch >= 0x40)
                break;
        }
        int code = pc_key_from_escape(seq);
        return code >= 0 ? code : -2;
    }
    if (k.kind == OK) {
        int alt = pc_alt_key(static_cast<char32_t>(k.ch));
        if (alt >= 0)
            return alt;
        unget_wch(static_cast<wchar_t>(k.ch));
    } else {
        ungetch(static_cast<int>(k.ch));
    }
    return -1;  // ESC, and the key after it comes next
}

}  // namespace

int Terminal::read_key()
{
    State& s = *state_;
    if (!active() || s.suspended)
        return -1;
    // Keys with no PC code (a mouse report, a character the PC cannot type) are dropped
    // and the next is looked at; curses answers ERR once nothing more is waiting.
    for (;;) {
        RawKey k = next_raw_key();
        if (k.kind == ERR)
            return -1;
        int code = -1;
        if (k.kind == KEY_CODE_YES) {
            int key = static_cast<int>(k.ch);
            if (key == KEY_RESIZE) {
                // Curses has resized its own screen; the whole model is drawn again.
                redraw();
                continue;
            }
            const char* name = keyname(key);
            code = pc_key_from_curses(key, name != nullptr ? name : "");
        } else if (k.ch == 27) {
            code = after_escape();
            if (code == -1)
                return 27;
        } else {
            code = pc_key_from_char(static_cast<char32_t>(k.ch));
        }
        if (code >= 0)
            return code;
    }
}

void Terminal::suspend()
{
    State& s = *state_;
    if (!active() || s.suspended)
        return;
    endwin();
    tcsetattr(s.fd, TCSADRAIN, &s.saved);
    s.suspended = true;
}

void Terminal::resume(const Screen& screen)
{
    State& s = *state_;
    if (!active() || !s.suspended)
        return;
    s.suspended = false;
    // The shell may have left the terminal another size.
    take_size(s.fd);
    // The first refresh after endwin takes the terminal back into curses' modes; the
    // screen is cleared and drawn whole, since the shell has written over it.
    clearok(curscr, TRUE);
    s.shown_valid = false;
    s.too_small_shown = false;
    draw(screen);
}

void Terminal::fit()
{
    State& s = *state_;
    if (!active() || s.suspended)
        return;
    take_size(s.fd);
    redraw();
}

void Terminal::redraw()
{
    State& s = *state_;
    s.shown_valid = false;
    s.too_small_shown = false;
    clearok(curscr, TRUE);
    draw(s.last);
}
