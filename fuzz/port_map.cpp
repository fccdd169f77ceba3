// A FOSSIL_COMn value as the sysop or the BBS sets it, for a port number from the
// command line. What must hold: a refused value gets a message that names the
// variable and the value; an accepted one is a line of one kind whose fields fit
// that kind (a port from 1 to 65535 and a host without a bare colon, a descriptor
// from 0 to 2^20, an absolute path); written out again in the one syntax, it parses
// to the same line; the carrier is that of the last option; telnet only on the
// caller's streams; a port outside COM1 to COM64 is refused whatever the value.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "platform/port_map.h"

namespace {

std::string carrier_option(CarrierSource carrier)
{
    switch (carrier) {
    case CarrierSource::line: return "dcd=line";
    case CarrierSource::text: return "dcd=text";
    case CarrierSource::on: return "dcd=on";
    case CarrierSource::off: return "dcd=off";
    }
    return "";
}

std::string host_port(const LineSpec& spec)
{
    const bool bracket = spec.host.find(':') != std::string::npos || spec.host.front() == '[';
    return (bracket ? "[" + spec.host + "]" : spec.host) + ":" + std::to_string(spec.tcp_port);
}

// The line written out again in the one syntax.
std::string written(const LineSpec& spec)
{
    std::string what;
    switch (spec.kind) {
    case LineKind::device: what = spec.path; break;
    case LineKind::stdio: what = "stdio"; break;
    case LineKind::fd: what = "fd:" + std::to_string(spec.fd); break;
    case LineKind::tcp: what = "tcp://" + host_port(spec); break;
    case LineKind::rfc2217: what = "rfc2217://" + host_port(spec); break;
    }
    return what + "?" + carrier_option(spec.carrier) + (spec.telnet ? "&telnet" : "");
}

bool same(const LineSpec& a, const LineSpec& b)
{
    return a.kind == b.kind && a.path == b.path && a.host == b.host && a.tcp_port == b.tcp_port && a.fd == b.fd &&
           a.carrier == b.carrier && a.telnet == b.telnet;
}

// The carrier the options ask for: the last dcd= option; other options leave it.
CarrierSource last_carrier(std::string_view value)
{
    const std::size_t q = value.find('?');
    CarrierSource carrier = CarrierSource::line;
    if (q == std::string_view::npos)
        return carrier;
    std::string_view options = value.substr(q + 1);
    for (;;) {
        const std::size_t amp = options.find('&');
        const std::string_view option = options.substr(0, amp);
        if (option == "dcd=text")
            carrier = CarrierSource::text;
        else if (option == "dcd=on")
            carrier = CarrierSource::on;
        else if (option == "dcd=off")
            carrier = CarrierSource::off;
        else if (option == "dcd=line")
            carrier = CarrierSource::line;
        if (amp == std::string_view::npos)
            return carrier;
        options.remove_prefix(amp + 1);
    }
}

void check_accepted(std::string_view value, const LineSpec& spec)
{
    const std::string_view what = value.substr(0, value.find('?'));
    switch (spec.kind) {
    case LineKind::device:
        FUZZ_REQUIRE(spec.path == what && what.size() > 1 && what.front() == '/', "device path " + printable(what));
        break;
    case LineKind::stdio: FUZZ_REQUIRE(what == "stdio", "stdio from " + printable(what)); break;
    case LineKind::fd: FUZZ_REQUIRE(spec.fd >= 0 && spec.fd <= (1 << 20), "descriptor out of range"); break;
    case LineKind::tcp:
    case LineKind::rfc2217:
        FUZZ_REQUIRE(spec.tcp_port >= 1, "TCP port 0 accepted");
        FUZZ_REQUIRE(!spec.host.empty(), "an empty host accepted");
        if (spec.host.find(':') != std::string::npos)
            FUZZ_REQUIRE(what.find("//[") != std::string_view::npos, "an IPv6 address without brackets");
        break;
    }
    FUZZ_REQUIRE(spec.carrier == last_carrier(value), "the carrier is not the last option's");
    if (spec.telnet)
        FUZZ_REQUIRE(spec.kind == LineKind::stdio || spec.kind == LineKind::fd || spec.kind == LineKind::tcp,
                     "telnet on a line that is no caller's stream");

    LineSpec again;
    std::string why;
    const std::string text = written(spec);
    FUZZ_REQUIRE(parse_line_spec("FOSSIL_COM1", text, again, why),
                 "written again as " + printable(text) + " it is refused: " + why);
    FUZZ_REQUIRE(same(spec, again), printable(value) + " and " + printable(text) + " differ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    // Any port the command line can give: a 16-bit FOSSIL number.
    const auto port = static_cast<int16_t>(static_cast<uint16_t>(input.byte() << 8 | input.byte()));
    // An environment variable ends at its first NUL.
    const std::string value(input.until('\0'));

    const std::string variable = port_variable(port);
    std::string why;
    LineSpec spec;
    const bool accepted = parse_line_spec(variable, value, spec, why);
    if (accepted) {
        check_accepted(value, spec);
    } else {
        FUZZ_REQUIRE(why.find(variable + "=\"" + value + "\"") != std::string::npos,
                     "the refusal does not name the value: " + printable(why));
    }

    const bool in_map = port >= 0 && port < PORT_MAP_SIZE;
    std::string map_why;
    FUZZ_REQUIRE(port_in_map(port, map_why) == in_map, "COM" + std::to_string(port + 1) + " misplaced");
    if (!in_map)
        FUZZ_REQUIRE(map_why.find("COM" + std::to_string(port + 1)) != std::string::npos, "no port in " + map_why);

    LineSpec from_map;
    std::string spec_why;
    const bool usable = port_spec(port, value.c_str(), from_map, spec_why);
    FUZZ_REQUIRE(usable == (in_map && accepted), "port_spec disagrees with the map and the parse");
    if (usable)
        FUZZ_REQUIRE(same(from_map, spec), "port_spec parsed otherwise");
    if (in_map) {
        LineSpec unset;
        FUZZ_REQUIRE(port_spec(port, nullptr, unset, spec_why) && unset.kind == LineKind::device &&
                         unset.path == default_device(port),
                     "an unset variable is not the default device");
    }
    FUZZ_REQUIRE(describe_port(port, value.c_str()).find(value) != std::string::npos, "describe_port loses the value");

    std::string host;
    uint16_t tcp_port = 0;
    if (split_host_port(value, host, tcp_port))
        FUZZ_REQUIRE(!host.empty() && tcp_port >= 1, "split_host_port gave an empty half");
    return 0;
}
