// A line of input at the local keyboard, for the file prompts.
#pragma once

// Fills the buffer with the line typed, without its Enter. False when the sysop
// pressed ESC: the buffer is then empty, as if nothing had been typed.
bool read_console_line(char* buffer, int size);
