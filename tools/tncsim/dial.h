// Connecting to a modem's TCP port without blocking the server's loop: the addresses
// of a host, a connect begun, and its outcome once the socket is writable; and what
// waits for the modem written as it takes it. The AGW client and the KISS line both
// reach their modems this way.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/posix/fd.h"

struct DialAddress {
    sockaddr_storage addr;
    socklen_t len;
};

// The addresses of `host` (a name or a numeric address) at `port`. False with the
// reason.
bool resolve_dial(const std::string& host, const std::string& port, std::vector<DialAddress>& found,
                  std::string& error);

// A non-blocking connect to `a` begun in `sock`. False with the reason.
bool begin_dial(const DialAddress& a, Fd& sock, std::string& error);

// A connect begun to the addresses in turn, from `next` on; `next` is left at the one
// that took it. False with the last reason when none would.
bool begin_dial_next(const std::vector<DialAddress>& addresses, std::size_t& next, Fd& sock, std::string& error);

// Once `sock` is writable: whether its connect went through (false with the reason).
bool dial_result(const Fd& sock, std::string& error);

// At start: the addresses tried in turn, each given what is left of `ms`. The one
// that took the connection is `which`. False with the last reason.
bool dial_now(const std::vector<DialAddress>& addresses, int ms, Fd& sock, std::size_t& which, std::string& error);

// Writes what it can of `out` to `fd` (a socket, or with `device` a serial device)
// without waiting, and takes what was written off its front. 0, or the errno of a
// failure that loses the line.
int write_pending(const Fd& fd, std::string& out, bool device = false);
