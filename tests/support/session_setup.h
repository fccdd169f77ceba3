// The program-wide state the tests above the seam start from: a fresh session record
// and relay state as a session begins, the relay's text window, and the local start
// screen. Each test sets what it looks at on top of these.
#pragma once

#include <cstdint>
#include <string>

#include "console/console.h"
#include "console/start_screen.h"
#include "fake_driver.h"
#include "relay/relay_loop.h"
#include "session/session.h"

// A BBS session as the relay begins it: the caller on `bbs_port`, the TNC on
// `tnc_port`, the station N0CALL and the caller `caller_call`.
inline void begin_bbs_session(int16_t bbs_port, int16_t tnc_port, const char* caller_call)
{
    session = Session{};
    session.bbs_port = bbs_port;
    session.tnc_port = tnc_port;
    set_field(session.my_call, "N0CALL");
    set_field(session.caller_call, caller_call);
    relay = RelayState{};
}

// A local session (the sysop as the caller, N0CALL) with the TNC on `tnc_port`, at its
// start screen as drawn on coming back from a shell: without the introduction.
inline void begin_local_session_at_start_screen(int16_t tnc_port)
{
    session = Session{};
    session.tnc_port = tnc_port;
    session.local_mode = 1;
    session.returning_from_shell = 1;  // no introduction
    set_field(session.my_call, "N0CALL");
    set_field(session.caller_call, "N0CALL");
    relay = RelayState{};
    set_window(1, 1, 80, 25);
    draw_start_screen();
    session.returning_from_shell = 0;
}

// The relay's text window, rows 2 to 24 as the start screen leaves it, cleared in the
// colours set now.
inline void clear_text_window()
{
    set_window(1, 2, 80, 24);
    clear_window();
}

// The text window's rows, a line each, trailing blanks and the empty rows at the end
// left out.
inline std::string text_window_shown(const FakeDriver& fake)
{
    std::string out;
    std::string pending;
    for (int r = 2; r <= 24; ++r) {
        const std::string line = fake.trimmed_row(r);
        pending += line;
        if (!line.empty()) {
            out += pending;
            pending.clear();
        }
        pending += '\n';
    }
    return out;
}
