// Sockets as every program here makes them: non-blocking where a loop polls them,
// always closed on exec, each held by an Fd from the moment it is had.
#pragma once

#include <sys/socket.h>

#include <cstdint>

#include "platform/posix/fd.h"

// A socket of the address's family with its connect to `address` begun, non-blocking:
// it turns writable once the connect has got somewhere (connect_result). None, with
// errno set, when the connect failed at once.
Fd start_connect(const sockaddr* address, socklen_t length, int socktype = SOCK_STREAM, int protocol = 0);

// Where a connect begun with start_connect stands: -1 still on its way, 0 connected,
// else the error.
int connect_result(int fd);

// Makes `fd`, a socket, listen at `address` (SO_REUSEADDR, so that a server started
// again gets its port back at once); false with errno set.
bool bind_and_listen(int fd, const sockaddr* address, socklen_t length, int backlog);

// A TCP listener on the loopback at `port`, or at a port the system picks when it is 0,
// which `port` is then set to; none (and `port` 0) when there is none to be had.
Fd listen_loopback(uint16_t& port, int backlog = 4, int flags = 0);

// A connection on the loopback to `port`, connected before it comes back; none when it
// is refused.
Fd connect_loopback(uint16_t port);

// The next connection of a listener, with accept4's `flags` beside SOCK_CLOEXEC; none
// when there is none. `peer` and `length` (both or neither) get the peer's address.
Fd accept_from(int listener, int flags = 0, sockaddr_storage* peer = nullptr, socklen_t* length = nullptr);

// The port a socket is bound to; 0 when it is bound to none.
uint16_t bound_port(int fd);

// TCP_NODELAY: what is written goes at once, however small.
void set_no_delay(int fd);

// A connected pair of Unix sockets of `type` (SOCK_STREAM, SOCK_DGRAM, with
// SOCK_NONBLOCK or not); false with errno set.
bool make_socket_pair(Fd& one, Fd& other, int type = SOCK_STREAM);
