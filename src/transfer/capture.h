// The disk capture of the TNC's output in local mode.
#pragma once

#include <cstdint>

void toggle_capture();

// A byte the relay loop read from the TNC while the capture is on.
void capture_write(uint8_t byte);

// Closes an open capture file (the end of the session).
void capture_close();
