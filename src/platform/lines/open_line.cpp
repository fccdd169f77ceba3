/*
 * Turns a line's setting into an open backend by choosing the opener for its kind. The device,
 * stdio and descriptor kinds go straight to their own openers, while a network kind is resolved,
 * connected and then wrapped here. A first open and a socket connected elsewhere both end in
 * as_set(), so the Telnet layer is added in one place, on top of whatever the kind gave.
 */
#include "platform/lines/lines.h"

namespace {

std::unique_ptr<LineBackend> network_backend(LineKind kind, int fd)
{
    return kind == LineKind::rfc2217 ? rfc2217_line_on_socket(fd) : tcp_line(fd);
}

std::unique_ptr<LineBackend> open_kind(const LineSpec& spec, std::string& error, const GiveUp& give_up,
                                       std::vector<NetAddress>* addresses)
{
    switch (spec.kind) {
    case LineKind::device: return open_device_line(spec.path, error);
    case LineKind::stdio: return open_stdio_line(error);
    case LineKind::fd: return open_fd_line(spec.fd, error);
    case LineKind::tcp:
    case LineKind::rfc2217: {
        std::vector<NetAddress> found;
        if (!resolve_tcp(spec.host, spec.tcp_port, found, error))
            return nullptr;
        int fd = connect_tcp(found, error, give_up);
        if (fd < 0)
            return nullptr;
        // Filled only once a connect has succeeded, so a failed open leaves the caller's list as
        // it was.
        if (addresses != nullptr)
            *addresses = std::move(found);
        return network_backend(spec.kind, fd);
    }
    }
    error = "unknown kind of line";
    return nullptr;
}

// The line as its setting has it: over the caller's Telnet connection with `telnet`.
std::unique_ptr<LineBackend> as_set(const LineSpec& spec, std::unique_ptr<LineBackend> backend)
{
    // A failed open arrives here as nullptr and is passed on unwrapped, with `error` already set.
    if (backend && spec.telnet)
        backend = telnet_line(std::move(backend));
    return backend;
}

}  // namespace

std::unique_ptr<LineBackend> network_line(const LineSpec& spec, int fd)
{
    return as_set(spec, network_backend(spec.kind, fd));
}

std::unique_ptr<LineBackend> open_line(const LineSpec& spec, std::string& error, const GiveUp& give_up,
                                       std::vector<NetAddress>* addresses)
{
    return as_set(spec, open_kind(spec, error, give_up, addresses));
}

long line_code_speed(uint8_t line_code)
{
    // The FOSSIL standard's eight speeds, 110 to 9600 bit/s.
    static constexpr long SPEEDS[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};
    // The top three bits are the index: 0xA3 >> 5 is 5, so 2400 bit/s.
    return SPEEDS[(line_code >> 5) & 7];
}
