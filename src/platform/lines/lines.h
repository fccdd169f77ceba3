// Opening each kind of line. Each returns the backend of an open line, or nullptr
// with the system's reason in `error`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/lines/line.h"
#include "platform/port_map.h"

// Asked while an open waits (a connection being made): true gives up at once.
using GiveUp = std::function<bool()>;

std::unique_ptr<LineBackend> open_device_line(const std::string& path, std::string& error);
std::unique_ptr<LineBackend> open_stdio_line(std::string& error);
std::unique_ptr<LineBackend> open_fd_line(int fd, std::string& error);
std::unique_ptr<LineBackend> open_tcp_line(const std::string& host, uint16_t port, std::string& error,
                                           const GiveUp& give_up);
std::unique_ptr<LineBackend> open_rfc2217_line(const std::string& host, uint16_t port, std::string& error,
                                               const GiveUp& give_up);

// The client side of RFC 2217 on a connected stream socket, which it owns from here
// on: what open_rfc2217_line makes of its connection, and what the fuzz target
// drives over a socket pair.
std::unique_ptr<LineBackend> rfc2217_line_on_socket(int fd);

// The caller's Telnet connection over the line `inner` is (the `telnet` option).
std::unique_ptr<LineBackend> telnet_line(std::unique_ptr<LineBackend> inner);

std::unique_ptr<LineBackend> open_line(const LineSpec& spec, std::string& error, const GiveUp& give_up);

// A connected TCP socket (O_NONBLOCK, TCP_NODELAY, keepalive), or -1 with the reason.
// Each address of the name is tried in turn, for at most CONNECT_SECONDS in all.
inline constexpr int CONNECT_SECONDS = 10;
int connect_tcp(const std::string& host, uint16_t port, std::string& error, const GiveUp& give_up);

// The speed, in bit/s, of a FOSSIL line code's bits 7 to 5.
long line_code_speed(uint8_t line_code);
