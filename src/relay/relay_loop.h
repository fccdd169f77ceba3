// The relay loop: the one main loop, which moves characters between the local
// keyboard, the caller's line and the TNC's line, one at a time, until an exit is
// confirmed.
#pragma once

#include <cstdint>
#include <cstdio>

// The loop's own state, alive for the length of the loop.
struct RelayState {
    uint8_t exit_requested;
    uint8_t exit_key;  // the key the exit was asked with: the caller's CTRL X, the sysop's CTRL D or CTRL K
    uint8_t chat_mode;
    std::FILE* capture_file;  // valid while session.capture_open is 1
    // 1 while the caller's line holds back what it was given (the caller's XOFF): the
    // TNC's output is left in the driver until it has gone.
    uint8_t caller_behind;
    uint8_t tnc_lost_told;  // the caller has been told that the TNC is not answering
};

extern RelayState relay;

void relay_loop();

// True while the TNC holds a connection: carrier detect on its line, read afresh.
bool tnc_connected();

// The TNC put in command mode and given the session's callsign (the caller's in BBS
// mode, the station's in local mode): what is pending on its line thrown away, two
// Ctrl-C (each with a carriage return to the caller and the local window, for a fresh
// line), the line emptied again, then "mycall" paced. The opening does it, and so
// does a TNC line that comes back without carrier (relay/line_events.h).
void give_session_callsign();

// The end of a session, the one place it runs from however the session ends: the
// TNC given back to the station (docs/architecture.md, "How a session ends"), the
// goodbye, an open capture closed. A TNC line that is down is tried again within the
// end's bound; a TNC that could not be reached is said in red on the local screen and
// on standard error. `asked`: the relay's own end (the caller's CTRL X,
// the sysop's exit), bounded by the program's end (Driver::end_within). `hung_up`:
// the hang-up handler's, whose bound the driver has set; the caller has gone or the
// BBS has taken the line, and no goodbye is said. The driver runs its hang-up handler
// only before the program's end has begun, so the end runs once.
enum class SessionEnd : uint8_t { asked, hung_up };
void end_session(SessionEnd how);
