// The network side of tncsim: one RFC 2217 server on one TCP port, the emulated
// TNC behind it, the control input and the record. A single thread around ppoll.
#pragma once

#include "options.h"

// Runs until SIGINT or SIGTERM, a "quit" control command, or the end of standard
// input when that is the control input. Returns the exit code: 0, or 1 when the
// server could not be set up (the reason is printed on standard error).
int run_server(const Options& options);
