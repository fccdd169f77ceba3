#include "console/console.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "seam/ascii.h"
#include "seam/driver.h"
#include "seam/exit_codes.h"

namespace {

int window_width(const Screen& s)
{
    return s.window.right - s.window.left + 1;
}

int window_height(const Screen& s)
{
    return s.window.bottom - s.window.top + 1;
}

Cell& window_cell(Screen& s, int x, int y)
{
    return s.at(s.window.left - 1 + x - 1, s.window.top - 1 + y - 1);
}

void blank_row(Screen& s, int y)
{
    for (int x = 1; x <= window_width(s); ++x)
        window_cell(s, x, y) = Cell{' ', s.attr};
}

}  // namespace

void set_window(int left, int top, int right, int bottom)
{
    if (left < 1 || top < 1 || right > SCREEN_COLS || bottom > SCREEN_ROWS || left > right || top > bottom)
        return;
    Screen& s = local_screen();
    s.window = Window{left, top, right, bottom};
    s.cursor_x = 1;
    s.cursor_y = 1;
    ++s.generation;
}

void clear_window()
{
    Screen& s = local_screen();
    for (int y = 1; y <= window_height(s); ++y)
        blank_row(s, y);
    s.cursor_x = 1;
    s.cursor_y = 1;
    ++s.generation;
}

void goto_xy(int column, int row)
{
    Screen& s = local_screen();
    if (column < 1 || row < 1 || column > window_width(s) || row > window_height(s))
        return;
    s.cursor_x = column;
    s.cursor_y = row;
    ++s.generation;
}

int where_x()
{
    return local_screen().cursor_x;
}

int where_y()
{
    return local_screen().cursor_y;
}

void set_text_color(int value)
{
    Screen& s = local_screen();
    s.attr = static_cast<uint8_t>((s.attr & 0x70) | (value & 0x8F));
}

void set_text_background(int value)
{
    Screen& s = local_screen();
    s.attr = static_cast<uint8_t>((s.attr & 0x8F) | ((value & 0x07) << 4));
}

void console_putc(uint8_t ch)
{
    if (ch == NUL)
        return;  // NUL ends a write: a lone one shows nothing
    Screen& s = local_screen();
    // In the window, in the current attribute; a TAB is shown as its character.
    const TextArea window{.left = s.window.left - 1,
                          .top = s.window.top - 1,
                          .right = s.window.right - 1,
                          .bottom = s.window.bottom - 1,
                          .attr = s.attr,
                          .blank = Cell{' ', s.attr}};
    int x = s.cursor_x - 1;
    int y = s.cursor_y - 1;
    put_text(s, window, x, y, ch);
    s.cursor_x = x + 1;
    s.cursor_y = y + 1;
    ++s.generation;
}

void console_write(const char* text, int length)
{
    for (int i = 0; i < length; ++i) {
        if (text[i] == '\0')
            return;  // NUL ends the write, as it ends a C string
        console_putc(static_cast<uint8_t>(text[i]));
    }
}

void console_alert(const char* text)
{
    set_text_color(RED);
    if (where_x() != 1)
        console_printf("\n");
    console_printf("%s\n", text);
    set_text_color(YELLOW);
}

void console_printf(const char* format, ...)
{
    char small[512];
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) {
        va_end(args);
        return;
    }
    if (static_cast<std::size_t>(n) < sizeof small) {
        va_end(args);
        console_write(small, n);
        return;
    }
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    console_write(big.data(), n);
}

int read_key()
{
    Keyboard& c = local_keyboard();
    if (c.pending_scan >= 0) {
        int scan = c.pending_scan;
        c.pending_scan = -1;
        return scan;
    }
    int code = fossil_key_read();
    if ((code & 0xFF) == 0) {
        c.pending_scan = (code >> 8) & 0xFF;
        return 0;
    }
    return code & 0xFF;
}

int read_key_echo()
{
    int key = read_key();
    console_putc(static_cast<uint8_t>(key));
    return key;
}

namespace {

// A key check that found a key: a Ctrl-C among them is DOS's break. Apart from
// key_waiting(), which a relay calls on every pass and which mostly finds none.
[[gnu::noinline]] int key_found(int code)
{
    Keyboard& c = local_keyboard();
    for (;;) {
        if ((code & 0xFF) != CTRL_C)
            return 1;
        // DOS takes a Ctrl-C it sees during a keyboard check, echoes it as "^C" and a
        // new line, and runs the break handler; without one the program ends. The
        // handlers are written for that echo (they tidy it away), so it is made here too.
        fossil_key_read();
        console_write("^C\r\n", 4);
        if (c.break_handler == nullptr || c.break_handler() == 0)
            end_program(EXIT_INTERRUPTED);
        code = fossil_key_peek();
        if (code < 0)
            return 0;
    }
}

}  // namespace

int key_waiting()
{
    if (local_keyboard().pending_scan >= 0)
        return 1;
    const int code = fossil_key_peek();
    return code < 0 ? 0 : key_found(code);
}

void save_region(int left, int top, int right, int bottom, uint8_t* buffer)
{
    const Screen& s = local_screen();
    std::size_t i = 0;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) {
            const Cell& cell = s.at(x - 1, y - 1);
            buffer[i++] = cell.ch;
            buffer[i++] = cell.attr;
        }
}

void restore_region(int left, int top, int right, int bottom, const uint8_t* buffer)
{
    Screen& s = local_screen();
    std::size_t i = 0;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) {
            Cell& cell = s.at(x - 1, y - 1);
            cell.ch = buffer[i++];
            cell.attr = buffer[i++];
        }
    ++s.generation;
}

void set_break_handler(int (*handler)())
{
    local_keyboard().break_handler = handler;
}
