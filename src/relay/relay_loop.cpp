#include "relay/relay_loop.h"

#include <cstdio>
#include <string>

#include "console/console.h"
#include "relay/caller_commands.h"
#include "relay/line_events.h"
#include "relay/sysop_keys.h"
#include "seam/ascii.h"
#include "seam/driver.h"
#include "serial/caller_output.h"
#include "serial/fossil.h"
#include "serial/tnc_output.h"
#include "session/audit.h"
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

// The end of a session takes the TNC off the air before it gets the station's
// callsign back. A TNC clears a link in a second or two when the other station
// answers; one that does not answer is given a second disconnect command, on which a
// TNC drops the link at once. All of it fits in the few seconds a BBS allows after
// its SIGHUP (the driver's grace).
constexpr int DISCONNECT_MS = 2000;
constexpr int DISCONNECT_AGAIN_MS = 1000;
constexpr int CARRIER_LOOK_MS = 50;
// When the BBS insists on the end (a second signal leaves it half a second), the
// carrier is watched no longer than leaves this for the Ctrl-C, the disconnect and
// the callsign, paced: a TNC left under the caller's callsign is worse than one whose
// link falls a moment after the door has gone.
constexpr int LAST_COMMANDS_MS = 200;
// A normal end (the caller's CTRL X, the sysop's exit) is bounded too: a line that
// will not take the last words must not keep the node from the next caller.
constexpr int END_MS = 8000;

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

// Whether the end's bound leaves time to look at the carrier once more.
bool time_to_watch()
{
    const int left = end_ms_left();
    return left < 0 || left > LAST_COMMANDS_MS + CARRIER_LOOK_MS;
}

// True once the TNC's carrier has fallen, looked at for up to `ms`, or less when the
// end's bound draws near. What the TNC says meanwhile ("*** DISCONNECTED", a prompt)
// belongs to nobody and is thrown away, so that its input never fills while the
// carrier is watched.
bool carrier_falls_within(int ms)
{
    for (int waited = 0; waited < ms && tnc_connected() && time_to_watch(); waited += CARRIER_LOOK_MS) {
        dos_pause_ms(CARRIER_LOOK_MS);
        fossil_purge_input(session.tnc_port);
    }
    return !tnc_connected();
}

// The disconnect goes whether or not carrier detect is up: carrier detect rises only
// once a link is made, and a connect the caller started may still be under way (a
// station that does not answer is called for a minute or more), which the disconnect
// calls off; with neither, the TNC only says that it is not connected. A link that came
// up just as the first disconnect went (a TNC enters converse mode when it connects)
// took it as text; the second is sent in command mode again.
void take_tnc_off_the_air()
{
    tnc_send_string(session.tnc_port, "D\r");
    if (carrier_falls_within(DISCONNECT_MS))
        return;
    tnc_break();
    tnc_send_string(session.tnc_port, "D\r");
    if (carrier_falls_within(DISCONNECT_AGAIN_MS))
        return;
    console_alert("The TNC did not drop its link: carrier detect is still up.");
}

// Whether the TNC's line is open, a line that is down tried again meanwhile for as
// long as the end's bound leaves before the last commands.
bool reach_tnc()
{
    if (no_port(session.tnc_port))
        return true;
    const int left = end_ms_left();
    return reach_line(session.tnc_port, left < 0 ? END_MS : left - LAST_COMMANDS_MS);
}

// Whether the TNC's line is open now, without a try.
bool tnc_line_open()
{
    return no_port(session.tnc_port) || reach_line(session.tnc_port, 0);
}

void hand_tnc_over()
{
    tnc_break();
    if (bbs_mode())
        take_tnc_off_the_air();
    send_callsign(session.my_call);
}

// A TNC that was never reached may still be on the air under the session's callsign,
// and only the sysop can put that right.
void tell_tnc_not_given_back()
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "The TNC could not be given back: its line %s is down. It may still hold a link under %s.",
                  port_description(session.tnc_port).c_str(), session.caller_call);
    console_alert(text);
    err_printf("%s\n", text);
}

// However the session ends, the TNC is left in command mode under the station's own
// callsign and, after a caller, off the air: a callsign command sent in converse mode
// would go over the air as text, and the station would go on under a caller who has
// left. The masks go first, so that no line is held by flow control any longer (in
// local mode the TNC's may be an ASCII send's); then the Ctrl-C for command mode,
// the disconnect, and the callsign. The sysop's own link at the end of a local session
// (or a connect of the sysop's under way) is left up. A TNC line that is down (a
// serial server stopped, a network gone) is tried again while the end's bound
// allows, and so is one that went down as the TNC was handed over, which took none
// of it.
bool give_tnc_back()
{
    if (bbs_mode())
        set_flow(FLOW_NONE);
    else
        fossil_flow_control(session.tnc_port, FLOW_NONE);
    while (reach_tnc()) {
        hand_tnc_over();
        if (tnc_line_open())
            return true;
    }
    tell_tnc_not_given_back();
    return false;
}

// How the session ended, for the system log.
std::string how_it_ended(SessionEnd how)
{
    if (how == SessionEnd::hung_up) {
        switch (hang_up_cause()) {
        case HangUp::carrier_lost: return "the caller's line was lost";
        case HangUp::sighup: return "the BBS hung up (SIGHUP)";
        case HangUp::sigterm: return "SIGTERM (the BBS or the system ended the door)";
        case HangUp::none: break;
        }
        return "hung up";
    }
    switch (relay.exit_key) {
    case CTRL_X: return "the caller's CTRL X";
    case CTRL_D: return "the sysop's CTRL D";
    case CTRL_K: return "the sysop's CTRL K";
    default: return "the exit was asked for";
    }
}

void close_capture()
{
    if (session.capture_open)
        capture_close();
}

void open_session()
{
    relay.exit_requested = 0;
    relay.exit_key = 0;
    relay.chat_mode = 0;
    relay.caller_behind = 0;
    relay.tnc_lost_told = 0;
    session.capture_open = 0;
    if (bbs_mode()) {
        caller_printf("\nTo return to the BBS press CTRL X at any CMD: prompt.");
        caller_printf("\nCTRL I shows information.  Press ? for TNC help.\n");
    }
    give_session_callsign();
    if (bbs_mode())
        set_flow(FLOW_ALL);
}

void say_goodbye()
{
    if (bbs_mode()) {
        caller_printf("\n\nReturning to BBS. \nPlease wait.\n\n");
    } else {
        console_printf("%c", BEL);
        console_printf("\n\nExiting KORVELIN.\n");
        dos_pause_ms(2000);
    }
}

// True while the caller's line has not sent all it was given. Port -1 has no status
// word, and nothing is ever behind on it.
bool caller_line_behind()
{
    return bbs_mode() && session.bbs_port >= 0 && (fossil_status(session.bbs_port) & FOSSIL_TX_EMPTY) == 0;
}

// The local keyboard: at most one key. The break handler is put back before every
// check and around the read, so that a Ctrl-C always reaches the TNC and never ends
// the program.
//
// A wait for the caller's line comes back for a key while the caller holds the line
// (XOFF): so a key is where the relay learns that the caller is behind, and from then
// on it leaves the TNC's output in the driver until the caller's line has drained.
bool pass_keyboard()
{
    set_break_handler(on_ctrl_break);
    if (!key_waiting())
        return false;
    set_break_handler(on_ctrl_break);
    const int key = read_key();
    set_break_handler(on_ctrl_break);
    if (caller_line_behind())
        relay.caller_behind = 1;
    sysop_key(key);
    return true;
}

// The caller's line: at most one character, to the chat or, unless it is a command,
// unchanged to the TNC, whose echo comes back through the TNC's line. A byte is
// taken only once a peek has shown one: a FOSSIL receive waits for a byte.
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
    if (relay.caller_behind) {
        if (caller_line_behind())
            return false;
        relay.caller_behind = 0;
    }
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

void give_session_callsign()
{
    fossil_purge_input(session.tnc_port);
    fossil_purge_output(session.tnc_port);
    for (int i = 0; i < 2; ++i) {
        tnc_break();
        caller_printf("%c", CR);
    }
    fossil_purge_input(session.tnc_port);
    fossil_purge_output(session.tnc_port);
    send_callsign(session.caller_call);
}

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
        // Nothing anywhere: what became of a line that died is told now, after what
        // it sent before; else sleep in the driver until a line or the keyboard has
        // something, rather than spin; while the caller is behind, until the caller's
        // line has moved on (its XON is no input), a key comes or a moment passes.
        if (moved || show_line_events())
            continue;
        if (relay.caller_behind)
            fossil_wait_tx(session.bbs_port);
        else
            wait_input(-1);
    }
    end_session(SessionEnd::asked);
}

void end_session(SessionEnd how)
{
    // A hang-up's bound is the driver's, set when it noticed the hang-up.
    if (how == SessionEnd::asked)
        end_within(END_MS);
    const bool given_back = give_tnc_back();
    audit_session_end(how_it_ended(how), given_back);
    if (how == SessionEnd::asked)
        say_goodbye();
    close_capture();
}
