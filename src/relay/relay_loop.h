// The relay loop: the one main loop, which moves characters between the local
// keyboard, the caller's line and the TNC's line, one at a time, until an exit is
// confirmed.
#pragma once

#include <cstdint>
#include <cstdio>

// The loop's own state, alive for the length of the loop.
struct RelayState {
    uint8_t exit_requested;
    uint8_t chat_mode;
    std::FILE* capture_file;  // valid while session.capture_open is 1
    // 1 while the caller's line holds back what it was given (the caller's XOFF): the
    // TNC's output is left in the driver until it has gone.
    uint8_t caller_behind;
    uint8_t tnc_lost_told;    // the caller has been told that the TNC is not answering
};

extern RelayState relay;

void relay_loop();

// True while the TNC holds a connection: carrier detect on its line, read afresh.
bool tnc_connected();

// Gives the TNC back to the station ("mycall" with the station callsign) and closes
// an open capture: what must happen however the session ends, the watchdog's end
// included.
void relay_release_tnc();
