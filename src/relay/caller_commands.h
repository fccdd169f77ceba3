// The caller's command characters: CTRL X, CTRL I, "?" and "!".
#pragma once

#include <cstdint>

// Acts on a character from the caller (BBS mode, outside chat). Returns true when it is
// no command and is to be relayed to the TNC.
bool caller_command(uint8_t c);

void show_exit_hints();
