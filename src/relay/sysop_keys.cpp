#include "relay/sysop_keys.h"

#include "console/command_screen.h"
#include "console/console.h"
#include "console/text_display.h"
#include "relay/relay_loop.h"
#include "seam/ascii.h"
#include "serial/caller_output.h"
#include "serial/fossil.h"
#include "serial/tnc_output.h"
#include "session/session.h"
#include "transfer/ascii_send.h"
#include "transfer/capture.h"
#include "transfer/file_read.h"

namespace {

void confirm_exit(int key)
{
    if (!ask_yes_no("\nExit KORVELIN.  Are you sure? <y/[n]> "))
        return;
    relay.exit_requested = 1;
    relay.exit_key = static_cast<uint8_t>(key);
    if (session.local_mode)
        return;
    // The caller may be holding the line with XOFF, and the pre-empt is not the
    // caller's to hold up: what the caller has not taken is dropped, and the caller's
    // flow control goes now rather than after the loop, so that the pre-empt and the
    // goodbye go out.
    fossil_purge_output(session.bbs_port);
    fossil_flow_control(session.bbs_port, 0);
    if (!show_text_file("pre-empt.txt"))
        caller_printf("\n\n *** Your TNC session is being terminated by the Sysop.\n");
}

void switch_chat()
{
    relay.chat_mode = relay.chat_mode ? 0 : 1;
    const bool entering = relay.chat_mode != 0;
    if (!entering)
        caller_printf("\n%s, 73 DE %s\n", session.caller_call, session.my_call);
    caller_printf("%s chat mode.\n", entering ? "\nENTERING" : "LEAVING");
    if (entering) {
        caller_printf("Greetings, %s, DE %s\n\n>", session.caller_call, session.my_call);
    } else {
        // The TNC's fresh prompt reaches the caller once the relay reads the TNC again,
        // after whatever it sent during the chat.
        tnc_send_cr();
    }
}

// A character of the chat: shown here and sent to the caller, who sees it as typed.
void chat_echo(int c)
{
    console_printf("%c", c);
    fossil_send(session.bbs_port, static_cast<uint8_t>(c));
    fossil_flush(session.bbs_port);
}

// Both screens start a new chat line with ">".
void chat_new_line()
{
    caller_printf("\n%c", '>');
}

void local_key(int key)
{
    switch (key) {
    case ESC:
        save_screen();
        show_command_list();
        restore_screen();
        return;
    case CTRL_B: toggle_capture(); return;
    case CTRL_F: send_ascii_file(); return;
    case CTRL_R:
        read_ascii_file();
        if (!tnc_connected())
            tnc_send_cr();
        return;
    case '!':
        if (!tnc_connected()) {
            dos_shell();
            tnc_send_cr();
            return;
        }
        break;  // connected: an ordinary character for the other station
    default: break;
    }
    // The break handler has already sent the TNC a Ctrl-C for this key.
    if (key == CTRL_C)
        return;
    fossil_send(session.tnc_port, static_cast<uint8_t>(key));
    fossil_flush(session.tnc_port);
}

void bbs_key(int key)
{
    if (key == ESC) {
        switch_chat();
        return;
    }
    if (!relay.chat_mode)
        return;  // outside chat the sysop only watches
    chat_echo(key);
    if (key == CR || key == LF)
        chat_new_line();
}

}  // namespace

void sysop_key(int key)
{
    if (key == CTRL_D || key == CTRL_K) {
        confirm_exit(key);
        return;
    }
    if (session.local_mode)
        local_key(key);
    else
        bbs_key(key);
}

void chat_caller_char(uint8_t c)
{
    if (c == CR || c == LF)
        chat_new_line();
    else
        chat_echo(c);
}

bool ask_yes_no(const char* prompt)
{
    console_printf("%s", prompt);
    int key = read_key_echo();
    console_printf("%c", LF);
    return key == 'Y' || key == 'y';
}
