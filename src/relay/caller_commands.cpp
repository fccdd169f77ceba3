#include "relay/caller_commands.h"

#include "console/text_display.h"
#include "relay/relay_loop.h"
#include "seam/ascii.h"
#include "serial/caller_output.h"
#include "serial/fossil.h"
#include "serial/tnc_output.h"
#include "session/session.h"

namespace {

void exit_request()
{
    caller_printf("Exit the KORVELIN\nAre you sure? ");
    if (caller_yes_no()) {
        relay.exit_requested = 1;
        relay.exit_key = CTRL_X;
        return;
    }
    // The caller stays: a new line after the echoed N, and a carriage return to the
    // TNC so that its next prompt comes back through the relay.
    fossil_send(session.bbs_port, LF);
    fossil_flush(session.bbs_port);
    fossil_send(session.bbs_port, CR);
    fossil_flush(session.bbs_port);
    tnc_send_cr();
}

void information_request()
{
    caller_printf("Information request\n");
    if (!show_text_file("tnc-help.txt")) {
        caller_printf("TNC help file not found\n");
        show_exit_hints();
    }
    // While connected a carriage return would go over the air to the other station.
    if (!tnc_connected())
        tnc_send_cr();
}

void help_request()
{
    caller_printf("?\n");
    if (!show_text_file("commands.txt")) {
        caller_printf("\nHelp file not found.\n");
        show_exit_hints();
    }
    tnc_send_cr();
}

void log_request()
{
    caller_printf("log file request\n");
    if (!show_text_file("tnc.log"))
        caller_printf("\nLog file not found.\n");
    tnc_send_cr();
}

}  // namespace

bool caller_command(uint8_t c)
{
    // The connection is asked for at each test rather than once: it is the TNC's
    // carrier line and may change at any moment.
    if (c == CTRL_X && !tnc_connected()) {
        exit_request();
        return false;
    }
    if (c == CTRL_I) {
        information_request();
        return false;
    }
    if (c == '?' && !tnc_connected()) {
        help_request();
        return false;
    }
    if (c == '!' && !tnc_connected()) {
        log_request();
        return false;
    }
    return true;
}

void show_exit_hints()
{
    caller_printf("\nTo return to the BBS press CTRL X at any CMD: prompt.");
    caller_printf("\nYou can ONLY leave KORVELIN via CTRL X if NOT ***CONNECTED.");
    caller_printf("\nCTRL I shows information.  Press ? for TNC help.\n");
}
