// Opening each kind of line. Each returns the backend of an open line, or nullptr
// with the system's reason in `error`.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/lines/line.h"
#include "platform/port_map.h"
#include "platform/posix/socket.h"

// Asked while an open waits (a connection being made): true gives up at once.
using GiveUp = std::function<bool()>;

std::unique_ptr<LineBackend> open_device_line(const std::string& path, std::string& error);
std::unique_ptr<LineBackend> open_stdio_line(std::string& error);
std::unique_ptr<LineBackend> open_fd_line(int fd, std::string& error);
// A raw TCP line on a connected socket, which it takes over.
std::unique_ptr<LineBackend> tcp_line(int fd);
// The line of a network setting (tcp://, rfc2217://, with its options) on a connected
// socket, which it takes over.
std::unique_ptr<LineBackend> network_line(const LineSpec& spec, int fd);

// The client side of RFC 2217 on a connected stream socket, which it owns from here
// on: what an rfc2217:// line makes of its connection, and what the fuzz target
// drives over a socket pair.
std::unique_ptr<LineBackend> rfc2217_line_on_socket(int fd);

// The caller's Telnet connection over the line `inner` is (the `telnet` option).
std::unique_ptr<LineBackend> telnet_line(std::unique_ptr<LineBackend> inner);

// One address of a network server, as the name lookup gave it.
struct NetAddress {
    int family = 0;
    int socktype = 0;
    int protocol = 0;
    sockaddr_storage address{};
    socklen_t length = 0;
};

// Any kind. For a network line, `addresses` (when given) gets the addresses its name
// had, for connecting again later without a lookup.
std::unique_ptr<LineBackend> open_line(const LineSpec& spec, std::string& error, const GiveUp& give_up,
                                       std::vector<NetAddress>* addresses = nullptr);

// The addresses of HOST:PORT, or false with the reason.
bool resolve_tcp(const std::string& host, uint16_t port, std::vector<NetAddress>& addresses, std::string& error);

// A connected TCP socket (O_NONBLOCK, TCP_NODELAY, keepalive), or -1 with the reason.
// Each address is tried in turn, for at most CONNECT_SECONDS in all.
inline constexpr int CONNECT_SECONDS = 10;
int connect_tcp(const std::vector<NetAddress>& addresses, std::string& error, const GiveUp& give_up);

// A connect begun without waiting (posix/socket.h): the socket, connected or on its
// way, or none with errno set.
Fd start_connect(const NetAddress& address);
// The options of a connected socket: no delay, keepalive.
void tune_connected(int fd);

// The speed, in bit/s, of a FOSSIL line code's bits 7 to 5.
long line_code_speed(uint8_t line_code);
