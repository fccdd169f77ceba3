#include "console/start_screen.h"

#include <cstdio>

#include "console/console.h"
#include "seam/driver.h"
#include "serial/caller_output.h"
#include "serial/fossil.h"
#include "session/session.h"

namespace {

// The version, as every banner writes it: "%s%s" of the two parts.
constexpr const char* VERSION_MAJOR = "1.";
constexpr const char* VERSION_MINOR = "05";

// The notice field at the left of the bottom line (27 characters) and the notice line
// after each version banner (39 characters). The field reminds the sysop where a
// Ctrl-C at the console goes; the line says what the door is.
constexpr char NOTICE_FIELD[] = " CTRL-C interrupts the TNC ";
constexpr char NOTICE_LINE[] = "Packet-radio TNC door for licensed hams";
static_assert(sizeof NOTICE_FIELD - 1 == 27);
static_assert(sizeof NOTICE_LINE - 1 == 39);

constexpr char ESC_HINT_LOCAL[] = "  <ESC> for COMMAND LIST";
constexpr char ESC_HINT_BBS[] = "      <ESC> toggles CHAT";
constexpr char CAPTURE_NOTICE[] = "DISK CAPTURE BUFFER OPEN";
constexpr char EXIT_KEYS[] = "   CTRL-D or CTRL-K to EXIT";
static_assert(sizeof ESC_HINT_LOCAL == sizeof CAPTURE_NOTICE && sizeof ESC_HINT_BBS == sizeof CAPTURE_NOTICE,
              "the exit keys keep their column whatever stands before them");

constexpr int CAPTURE_COLOR = GREEN + BLINK;  // 130

// Writing an 80th character on the one-row status window would take the cursor past
// its end and scroll the row away: the line is cut to 79 characters.
constexpr int STATUS_MAX = SCREEN_COLS - 1;

void draw_status_line()
{
    set_window(1, 1, 80, 1);
    set_text_color(YELLOW);
    set_text_background(BLUE);
    clear_window();
    goto_xy(1, 1);
    read_clock();

    // Formatted whole (a long callsign or port number included) and then cut, so that
    // no part of it can push the row off the screen.
    char line[256];
    char ports[64];
    if (session.local_mode)
        std::snprintf(ports, sizeof ports, "   LOCAL");
    else
        std::snprintf(ports, sizeof ports, "   BBS [COM%d]", session.bbs_port + 1);
    int n = std::snprintf(line, sizeof line, " KORVELIN V%s%s  %s  TNC [COM%d]%s        User: %s on at %d:%02d %s",
                          VERSION_MAJOR, VERSION_MINOR, ports, session.tnc_port + 1, session.local_mode ? "     " : "",
                          session.caller_call, session.logon_hour12, session.logon_time.minute,
                          session.logon_pm ? "pm" : "am");
    if (n < 0)
        return;
    if (n > STATUS_MAX)
        n = STATUS_MAX;
    console_write(line, n);
}

// The bottom line's text in its window, yellow on blue: the notice field, then the ESC
// hint or the capture notice, then the exit keys; 78 characters in every state.
void write_bottom_text(const char* esc_hint)
{
    console_printf("%s", NOTICE_FIELD);
    if (session.capture_open) {
        set_text_color(CAPTURE_COLOR);
        console_printf("%s", CAPTURE_NOTICE);
        set_text_color(YELLOW);
    } else {
        console_printf("%s", esc_hint);
    }
    console_printf("%s", EXIT_KEYS);
}

}  // namespace

void read_clock()
{
    DosClock c = dos_clock();
    session.logon_date.year = c.year;
    session.logon_date.day = c.day;
    session.logon_date.month = c.month;
    session.logon_time.minute = c.minute;
    session.logon_time.hour = c.hour;
    session.logon_time.hundredths = c.hundredths;
    session.logon_time.second = c.second;
    // A 12-hour clock that shows the hour after midnight as 0, not 12.
    session.logon_hour12 = c.hour;
    session.logon_pm = c.hour >= 12 ? 1 : 0;
    if (session.logon_hour12 > 12)
        session.logon_hour12 = static_cast<int16_t>(session.logon_hour12 - 12);
}

void draw_start_screen()
{
    if (session.local_mode && !session.returning_from_shell) {
        clear_window();
        std_printf("\nThe KORVELIN Version %s%s\n%s", VERSION_MAJOR, VERSION_MINOR, NOTICE_LINE);
        std_printf("\n\nLOCAL mode active.");
        std_printf("\nTNC found on COM%d.\n\n", session.tnc_port + 1);
        dos_pause_ms(3000);
    }
    // The whole screen at the start of a session, the text window after a shell.
    clear_window();

    draw_status_line();

    // Still yellow on blue. A capture left open across a DOS shell is shown as open.
    set_window(1, 1, 80, 25);
    set_window(1, 25, 80, 25);
    clear_window();
    goto_xy(1, 1);
    write_bottom_text(session.local_mode ? ESC_HINT_LOCAL : ESC_HINT_BBS);

    set_window(1, 2, 80, 24);
    set_text_background(BLACK);
    clear_window();
    goto_xy(1, 1);

    if (!session.local_mode) {
        caller_printf("\nKORVELIN Version %s%s", VERSION_MAJOR, VERSION_MINOR);
        caller_printf("\n%s\n", NOTICE_LINE);
    }
}

void draw_bottom_line()
{
    draw_bottom_keys(nullptr);
}

void draw_bottom_keys(const char* keys)
{
    int x = where_x();
    int y = where_y();

    set_window(1, 1, 80, 25);
    set_window(1, 25, 80, 25);
    set_text_background(BLUE);
    set_text_color(YELLOW);
    clear_window();
    // The capture exists in local mode only, so the ESC hint is always the local one.
    if (keys == nullptr)
        write_bottom_text(ESC_HINT_LOCAL);
    else
        console_printf("%s%s", NOTICE_FIELD, keys);

    set_window(1, 1, 80, 25);
    set_window(1, 2, 80, 24);
    set_text_background(BLACK);
    // Column x of the text window is screen column x - 1 from 0; its row y is screen
    // row y + 1, which is y from 0.
    fossil_set_cursor(x - 1, y);
}
