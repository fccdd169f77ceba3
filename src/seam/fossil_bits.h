// The bits of the FOSSIL status word and of the flow-control mask, as the FOSSIL
// standard lays them out: what the driver reports and what the program asks of it.
#pragma once

#include <cstdint>

// The status word (function 03h).
inline constexpr uint16_t FOSSIL_DCD = 0x0080;       // carrier detect
inline constexpr uint16_t FOSSIL_ALWAYS = 0x0008;    // set by every FOSSIL
inline constexpr uint16_t FOSSIL_INPUT = 0x0100;     // input waits in the receive buffer
inline constexpr uint16_t FOSSIL_ROOM = 0x2000;      // the transmit buffer has room
inline constexpr uint16_t FOSSIL_TX_EMPTY = 0x4000;  // everything handed over has been sent

// The flow-control mask (function 0Fh).
inline constexpr uint8_t FLOW_XON_XOFF_TX = 0x01;  // stop sending between the far end's XOFF and XON
inline constexpr uint8_t FLOW_CTS_RTS = 0x02;
inline constexpr uint8_t FLOW_XON_XOFF_RX = 0x08;  // send XOFF when the input buffer fills
