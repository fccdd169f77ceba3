#include "relay/relay_loop.h"

#include <cstdio>

#include "console/ascii.h"
#include "console/console.h"
#include "platform/driver.h"
#include "relay/caller_commands.h"
#include "relay/sysop_keys.h"
#include "serial/caller_output.h"
#include "serial/fossil.h"
#include "serial/tnc_output.h"
#include "session/session.h"
#include "transfer/capture.h"

RelayState relay{};

namespace {

// "mycall " with an 11-character callsign and the CR takes 20 bytes; room to spare.
constexpr int COMMAND_SIZE = 41;

// Flow control on both lines while a caller is on: the driver holds the TNC back
// when its input fills (during chat, above all) and stops for the caller's XOFF.
constexpr uint8_t FLOW_ALL = 0x0F;
constexpr uint8_t FLOW_NONE = 0x00;

bool bbs_mode()
{
    return !session.local_mode;
}

void set_flow(uint8_t mask)
{
    fossil_flow_control(session.bbs_port, mask);
    fossil_flow_control(session.tnc_port, mask);
}

void send_callsign(const char* call)
{
    char command[COMMAND_SIZE];
    std::snprintf(command, sizeof command, "mycall %s\r", call);
    tnc_send_string(session.tnc_port, command);
}

// The TNC is left under the station's own callsign, whatever state it is in. The
// masks go first, so that neither line can be held by flow control any longer.
void give_tnc_back()
{
    if (bbs_mode())
        set_flow(FLOW_NONE);
    send_callsign(session.my_call);
}

void close_capture()
{
    if (session.capture_open)
        capture_close();
}

void open_session()
{
    relay.exit_requested = 0;
    relay.chat_mode = 0;
    session.capture_open = 0;
    if (bbs_mode()) {
        caller_printf("\nTo return to the BBS press CTRL X at any CMD: prompt.");
        caller_printf("\nCTRL I shows information.  Press ? for TNC help.\n");
    }
    fossil_purge_input(session.tnc_port);
    fossil_purge_output(session.tnc_port);
    for (int i = 0; i < 2; ++i) {
        tnc_break();
        caller_printf("%c", CR);
    }
    fossil_purge_input(session.tnc_port);
    fossil_purge_output(session.tnc_port);
    send_callsign(session.caller_call);
    if (bbs_mode())
        set_flow(FLOW_ALL);
}

void close_session()
{
    give_tnc_back();
    if (bbs_mode()) {
        caller_printf("\n\nReturning to BBS. \nPlease wait.\n\n");
    } else {
        console_printf("%c", BEL);
        console_printf("\n\nExiting KORVELIN.\n");
        driver().pause_ms(2000);
    }
    close_capture();
}

// The local keyboard: at most one key. The break handler is put back before every
// check and around the read, so that a Ctrl-C always reaches the TNC and never ends
// the program.
bool pass_keyboard()
{
    set_break_handler(on_ctrl_break);
    if (!key_waiting())
        return false;
    set_break_handler(on_ctrl_break);
    const int key = read_key();
    set_break_handler(on_ctrl_break);
    sysop_key(key);
    return true;
}

// The caller's line: at most one character, to the chat or, unless it is a command,
// unchanged to the TNC, whose echo comes back through the TNC's line.
bool pass_caller()
{
    if (!bbs_mode() || fossil_peek(session.bbs_port) == -1)
        return false;
    const auto c = static_cast<uint8_t>(fossil_receive(session.bbs_port));
    if (relay.chat_mode) {
        chat_caller_char(c);
    } else if (caller_command(c)) {
        fossil_send(session.tnc_port, c);
        fossil_flush(session.tnc_port);
    }
    return true;
}

// The TNC's line: at most one character, to the local window (a Ctrl-C is not
// shown), the capture and the caller. During chat it is not read: the TNC's output
// waits in the driver, in order, until chat ends.
bool pass_tnc()
{
    if (relay.chat_mode || fossil_peek(session.tnc_port) == -1)
        return false;
    const auto c = static_cast<uint8_t>(fossil_receive(session.tnc_port));
    if (c != CTRL_C)
        console_putc(c);
    if (session.capture_open)
        capture_write(c);
    if (bbs_mode()) {
        fossil_send(session.bbs_port, c);
        fossil_flush(session.bbs_port);
    }
    return true;
}

}  // namespace

bool tnc_connected()
{
    return (fossil_status(session.tnc_port) & FOSSIL_DCD) != 0;
}

void relay_loop()
{
    open_session();
    for (;;) {
        // Every step runs in every pass: an exit confirmed at the keyboard still lets
        // the characters waiting on both lines through.
        bool moved = pass_keyboard();
        moved = pass_caller() || moved;
        moved = pass_tnc() || moved;
        if (relay.exit_requested)
            break;
        // Nothing anywhere: sleep in the driver until a line or the keyboard has
        // something, rather than spin.
        if (!moved)
            driver().wait_input(-1);
    }
    close_session();
}

void relay_release_tnc()
{
    give_tnc_back();
    close_capture();
}
