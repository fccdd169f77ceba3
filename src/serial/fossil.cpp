#include "serial/fossil.h"

#include <string>

#include "console/console.h"
#include "seam/driver.h"
#include "seam/exit_codes.h"
#include "session/audit.h"
#include "session/session.h"

void fossil_set_cursor(int column, int row)
{
    if (column < 0 || column >= SCREEN_COLS || row < 0 || row >= SCREEN_ROWS)
        return;
    Screen& s = local_screen();
    // The hardware cursor is over the whole screen; the console keeps it relative to
    // its window, so a place outside the window is clamped into it.
    int x = column + 1 - s.window.left + 1;
    int y = row + 1 - s.window.top + 1;
    int w = s.window.right - s.window.left + 1;
    int h = s.window.bottom - s.window.top + 1;
    s.cursor_x = x < 1 ? 1 : (x > w ? w : x);
    s.cursor_y = y < 1 ? 1 : (y > h ? h : y);
    ++s.generation;
}

void fossil_screen_write(uint8_t ch)
{
    // The FOSSIL screen write goes through the same cell model as the console, at
    // the same cursor.
    console_putc(ch);
}

void fossil_wait_tx_empty(int16_t port)
{
    if (no_port(port))
        return;  // its status word is 0, which would never show an empty buffer
    while ((fossil_status(port) & FOSSIL_TX_EMPTY) == 0)
        fossil_wait_tx(port);
}

uint8_t tnc_line_code(int16_t baud)
{
    switch (baud) {
    case 300: return 0x43;
    case 1200: return 0x83;
    case 2400: return 0xA3;
    case 4800: return 0xC3;
    default: return 0xE3;
    }
}

namespace {

// A line that cannot be used ends the run before the screen is drawn: running on
// with a dead line would report a failure as a session.
void open_or_end(int16_t port)
{
    if (fossil_open(port))
        return;
    const std::string why = "Cannot open " + port_description(port) + ": " + port_open_error(port);
    fatal_printf("\n%s\n", why.c_str());
    if (!session.local_mode) {
        audit_turned_away(why);
        fossil_watchdog(session.bbs_port, 0);
        fossil_close(session.bbs_port);
    }
    end_program(EXIT_STARTUP);
}

}  // namespace

void open_ports()
{
    if (!session.local_mode)
        open_or_end(session.bbs_port);
    open_or_end(session.tnc_port);
    fossil_set_line(session.tnc_port, tnc_line_code(session.tnc_baud));
}

void close_ports()
{
    fossil_close(session.tnc_port);
    if (!session.local_mode)
        fossil_close(session.bbs_port);
}
