/*
 * Turns the text given for a port into a LineSpec, and the spec into a choice of carrier.
 * port_spec checks the port number first, then fills in the default device or hands the value to
 * parse_line_spec, which takes the options off the end, matches what is left against each kind and
 * last refuses options that do not suit the kind. A refusal travels back as false with a message
 * in `why`. No state is kept between calls, so carrier_source needs only the finished spec.
 */
#include "platform/port_map.h"

#include <charconv>
#include <optional>

namespace {

constexpr std::string_view ACCEPTED_KINDS =
    "a device path such as /dev/ttyUSB0, stdio, fd:N, tcp://HOST:PORT or rfc2217://HOST:PORT";
constexpr std::string_view ACCEPTED_OPTIONS =
    "dcd=line, dcd=text, dcd=on, dcd=off, telnet, reconnect=on or reconnect=off";

bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// A decimal number that is all of `text`, within [low, high].
bool whole_number(std::string_view text, long low, long high, long& value)
{
    if (text.empty())
        return false;
    const char* first = text.data();
    const char* last = first + text.size();
    auto [end, ec] = std::from_chars(first, last, value);
    return ec == std::errc() && end == last && value >= low && value <= high;
}

std::string quoted(std::string_view variable, std::string_view value)
{
    std::string s(variable);
    s += "=\"";
    s += value;
    s += '"';
    return s;
}

std::optional<CarrierSource> carrier_option(std::string_view option)
{
    if (option == "dcd=line")
        return CarrierSource::line;
    if (option == "dcd=text")
        return CarrierSource::text;
    if (option == "dcd=on")
        return CarrierSource::on;
    if (option == "dcd=off")
        return CarrierSource::off;
    return std::nullopt;
}

// Options apply from left to right, so the later of two that disagree wins: "dcd=on&dcd=off" ends
// as off. On false, those before the bad one have already changed `spec`.
bool parse_options(std::string_view options, LineSpec& spec, std::string& bad)
{
    for (;;) {
        std::size_t amp = options.find('&');
        // Without a further '&', `amp` is npos and substr takes all the rest. An empty option
        // matches nothing and is refused, so neither a bare "?" nor a trailing '&' passes.
        std::string_view option = options.substr(0, amp);
        if (std::optional<CarrierSource> carrier = carrier_option(option)) {
            spec.carrier = *carrier;
            spec.carrier_given = true;
        } else if (option == "telnet") {
            spec.telnet = true;
        } else if (option == "reconnect=on" || option == "reconnect=off") {
            spec.reconnect = option == "reconnect=on";
        } else {
            bad = option;
            return false;
        }
        if (amp == std::string_view::npos)
            return true;
        options.remove_prefix(amp + 1);
    }
}

}  // namespace

std::string port_variable(int port)
{
    return "FOSSIL_COM" + std::to_string(port + 1);
}

std::string default_device(int port)
{
    return "/dev/ttyS" + std::to_string(port);
}

bool port_in_map(int port, std::string& why)
{
    if (port >= 0 && port < PORT_MAP_SIZE)
        return true;
    why = "COM" + std::to_string(port + 1) + " is outside the port map: COM1 to COM" + std::to_string(PORT_MAP_SIZE) +
          " are accepted";
    return false;
}

// `host` and `port` are written only once both halves have passed; on false they keep what they
// held.
bool split_host_port(std::string_view text, std::string& host, uint16_t& port)
{
    std::string_view h;
    std::string_view p;
    if (starts_with(text, "[")) {
        std::size_t close = text.find(']');
        // The size test comes before text[close + 1] is read, as the bracket may be the last
        // character. In "[::1]:23" `close` is 4, so the host is the 3 characters from 1 and the
        // port starts at 6.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return false;
        h = text.substr(1, close - 1);
        p = text.substr(close + 2);
    } else {
        // Split at the last colon, so that a colon left in the host gives away a bare IPv6
        // address: "::1:23" would split into "::1" and "23", and is refused.
        std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos)
            return false;
        h = text.substr(0, colon);
        p = text.substr(colon + 1);
        if (h.find(':') != std::string_view::npos)
            return false;  // an IPv6 address needs its brackets
    }
    long n = 0;
    if (h.empty() || !whole_number(p, 1, 65535, n))
        return false;
    host = h;
    port = static_cast<uint16_t>(n);
    return true;
}

bool parse_line_spec(std::string_view variable, std::string_view value, LineSpec& spec, std::string& why)
{
    // Starts from the defaults, so nothing of an earlier parse survives. After a false return the
    // spec may be half filled and is not to be used.
    spec = LineSpec{};
    std::string_view what = value;
    std::string_view options;
    // The first '?' ends the path or address, so a device path cannot contain one.
    if (std::size_t q = value.find('?'); q != std::string_view::npos) {
        what = value.substr(0, q);
        options = value.substr(q + 1);
        std::string bad;
        if (!parse_options(options, spec, bad)) {
            why = quoted(variable, value) + ": unknown option \"" + bad +
                  "\"; accepted: " + std::string(ACCEPTED_OPTIONS);
            return false;
        }
    }

    bool known = false;
    if (what == "stdio") {
        spec.kind = LineKind::stdio;
        known = true;
    } else if (starts_with(what, "fd:")) {
        long n = 0;
        if (whole_number(what.substr(3), 0, 1 << 20, n)) {
            spec.kind = LineKind::fd;
            spec.fd = static_cast<int>(n);
            known = true;
        }
    } else if (starts_with(what, "tcp://")) {
        spec.kind = LineKind::tcp;
        known = split_host_port(what.substr(6), spec.host, spec.tcp_port);
    } else if (starts_with(what, "rfc2217://")) {
        spec.kind = LineKind::rfc2217;
        known = split_host_port(what.substr(10), spec.host, spec.tcp_port);
    } else if (starts_with(what, "/") && what.size() > 1) {
        spec.kind = LineKind::device;
        spec.path = what;
        known = true;
    }
    if (!known) {
        why = quoted(variable, value) + " names no known kind of line; accepted: " + std::string(ACCEPTED_KINDS) +
              ", each optionally followed by ?" + std::string(ACCEPTED_OPTIONS);
        return false;
    }
    // A serial device carries no Telnet, and an RFC 2217 line speaks it already.
    if (spec.telnet && (spec.kind == LineKind::device || spec.kind == LineKind::rfc2217)) {
        why = quoted(variable, value) + ": the option telnet is for stdio, fd:N and tcp:// lines";
        return false;
    }
    return true;
}

bool port_spec(int port, const char* value, LineSpec& spec, std::string& why)
{
    if (!port_in_map(port, why))
        return false;
    // Only a null pointer means unset. An empty value goes to the parser, which refuses it as no
    // known kind.
    if (value == nullptr) {
        spec = LineSpec{};
        spec.kind = LineKind::device;
        spec.path = default_device(port);
        return true;
    }
    return parse_line_spec(port_variable(port), value, spec, why);
}

CarrierSource carrier_source(const LineSpec& spec, bool watched)
{
    if (spec.carrier_given)
        return spec.carrier;
    const bool wired = spec.kind == LineKind::device || spec.kind == LineKind::rfc2217;
    return wired || watched || spec.telnet ? CarrierSource::line : CarrierSource::text;
}

// Checks no range, so that it can serve for a port outside the map too: port -1 without a value
// gives "COM0 (no device)".
std::string describe_port(int port, const char* value)
{
    std::string text = "COM" + std::to_string(port + 1) + " (";
    if (value != nullptr)
        text += value;
    else if (port >= 0)
        text += default_device(port);
    else
        text += "no device";
    text += ')';
    return text;
}
