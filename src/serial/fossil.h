// The FOSSIL operations KORVELIN uses on its two serial lines, the keyboard and the
// screen cursor, one free function per driver function. Port -1 (what BBS=0 gives) is
// the FOSSIL "no port": every operation on it does nothing, peeks answer -1 and the
// status word is 0.
#pragma once

#include <cstdint>

#include "seam/driver.h"
#include "seam/fossil_bits.h"

// Port -1 is the FOSSIL "no port": what BBS=0 or TNC=0 gives.
inline bool no_port(int16_t port)
{
    return port < 0;
}

// The calls a relayed character makes are defined here, so that each is one call
// into the driver.
inline void fossil_send(int16_t port, uint8_t byte)  // 01h, waits for room
{
    if (!no_port(port))
        driver().send(port, byte);
}
inline int fossil_receive(int16_t port)  // 02h
{
    return no_port(port) ? -1 : driver().receive(port);
}
inline uint16_t fossil_status(int16_t port)  // 03h
{
    return no_port(port) ? 0 : driver().status(port);
}
inline void fossil_flush(int16_t port)  // 08h, returns when output has left
{
    if (!no_port(port))
        driver().flush(port);
}
inline int fossil_peek(int16_t port)  // 0Ch, -1 when nothing waits
{
    return no_port(port) ? -1 : driver().peek(port);
}

void fossil_set_line(int16_t port, uint8_t line_code);  // 00h
void fossil_open(int16_t port);                         // 04h
void fossil_close(int16_t port);                        // 05h
void fossil_purge_output(int16_t port);                 // 09h
void fossil_purge_input(int16_t port);                  // 0Ah
int fossil_key_peek();                                  // 0Dh, -1 when no key waits
int fossil_key_read();                                  // 0Eh, waits for a key
void fossil_flow_control(int16_t port, uint8_t mask);   // 0Fh
void fossil_set_cursor(int column, int row);            // 11h, 0-based over the whole screen
void fossil_screen_write(uint8_t ch);                   // 13h, at the cursor, which advances
void fossil_watchdog(int16_t port, int on);             // 14h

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
