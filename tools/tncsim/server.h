// The network side of tncsim: one RFC 2217 server on one TCP port, the emulated
// TNC behind it, the control input and the record. A single thread around ppoll.
#pragma once

#include <string>

#include "options.h"
#include "platform/posix/fd.h"

// Runs until SIGINT or SIGTERM, a "quit" control command, or the end of standard
// input when that is the control input. Returns the exit code: 0, or 1 when the
// server could not be set up (the reason is printed on standard error).
int run_server(const Options& options);

// The listening socket on `address` (numeric, or "localhost") and `port` (0: one the
// system picks), in `fd`, and the address it is bound to in `shown`; false with the
// reason in one line.
namespace tncsim_server {
bool listen_on(const std::string& address, int port, Fd& fd, std::string& shown, std::string& error);
}  // namespace tncsim_server
