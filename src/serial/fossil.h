// The FOSSIL operations KORVELIN uses beside those the seam names (seam/driver.h: one
// free function per driver function, port -1 the FOSSIL "no port"): the screen
// cursor and its write, the wait for an empty transmitter, and the opening and
// closing of the session's two lines.
#pragma once

#include <cstdint>

#include "seam/driver.h"
#include "seam/fossil_bits.h"

void fossil_set_cursor(int column, int row);  // 11h, 0-based over the whole screen
void fossil_screen_write(uint8_t ch);         // 13h, at the cursor, which advances

// Waits until the port's output buffer is empty.
void fossil_wait_tx_empty(int16_t port);

// The line code for the TNC's speed: 300, 1200, 2400 and 4800 bit/s, 9600 for
// anything else; always eight data bits, no parity, one stop bit.
uint8_t tnc_line_code(int16_t baud);

// Opens the TNC's line (and the caller's, in BBS mode) and sets the TNC's speed. A
// line that cannot be opened ends the run: a dead line would be a failure reported
// as success.
void open_ports();
void close_ports();
