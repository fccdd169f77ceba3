#include "serial/tnc_output.h"

#include "console/console.h"
#include "seam/ascii.h"
#include "seam/driver.h"
#include "serial/fossil.h"
#include "session/session.h"

namespace {

// A TNC's command interpreter drops characters that come faster than it parses
// them; a few milliseconds between bytes, one byte in the driver at a time, keeps
// every command whole.
constexpr int PACING_MS = 4;

}  // namespace

int tnc_send_string(int16_t port, const char* text)
{
    int sent = 0;
    for (const char* p = text; *p != '\0'; ++p, ++sent) {
        fossil_send(port, static_cast<uint8_t>(*p));
        dos_pause_ms(PACING_MS);
        fossil_wait_tx_empty(port);
    }
    fossil_flush(port);
    fossil_wait_tx_empty(port);
    return sent;
}

void tnc_send_cr()
{
    fossil_send(session.tnc_port, CR);
    fossil_flush(session.tnc_port);
}

void tnc_break()
{
    fossil_send(session.tnc_port, CTRL_C);
    fossil_flush(session.tnc_port);
    // What the TNC said before it took the Ctrl-C belongs to whatever was interrupted.
    fossil_purge_input(session.tnc_port);
}

int on_ctrl_break()
{
    // The console has echoed the break as "^C" and a new line. After the TNC's
    // four-character prompt that echo stands in the fifth and sixth columns of the
    // line above the cursor (screen row where_y() - 1 counted from 0, the text window
    // starting on the second row): blank it and stand just after the prompt.
    fossil_set_cursor(4, where_y() - 1);
    const char ctrl_c[] = {static_cast<char>(CTRL_C), '\0'};
    tnc_send_string(session.tnc_port, ctrl_c);
    console_printf("  \b\b");
    return 1;  // the program goes on
}
