#include "platform/lines/lines.h"

namespace {

std::unique_ptr<LineBackend> open_kind(const LineSpec& spec, std::string& error, const GiveUp& give_up)
{
    switch (spec.kind) {
    case LineKind::device: return open_device_line(spec.path, error);
    case LineKind::stdio: return open_stdio_line(error);
    case LineKind::fd: return open_fd_line(spec.fd, error);
    case LineKind::tcp: return open_tcp_line(spec.host, spec.tcp_port, error, give_up);
    case LineKind::rfc2217: return open_rfc2217_line(spec.host, spec.tcp_port, error, give_up);
    }
    error = "unknown kind of line";
    return nullptr;
}

}  // namespace

std::unique_ptr<LineBackend> open_line(const LineSpec& spec, std::string& error, const GiveUp& give_up)
{
    std::unique_ptr<LineBackend> backend = open_kind(spec, error, give_up);
    if (backend && spec.telnet)
        backend = telnet_line(std::move(backend));
    return backend;
}

long line_code_speed(uint8_t line_code)
{
    // The FOSSIL standard's eight speeds, 110 to 9600 bit/s.
    static constexpr long SPEEDS[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};
    return SPEEDS[(line_code >> 5) & 7];
}
