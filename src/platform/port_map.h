// The driver's port map: FOSSIL port n (0 for COM1) is COM(n+1), and the environment
// variable FOSSIL_COM(n+1) says what kind of line that is. Without one, COMn is the
// serial device /dev/ttyS(n-1), as on any PC-derived Linux machine.
//
// One syntax for every kind:  WHAT[?OPTION[&OPTION...]]
//   /dev/ttyUSB0, /dev/serial/by-id/...   a serial device (any absolute path)
//   stdio                                 standard input and output
//   fd:N                                  an open descriptor passed by the BBS
//   tcp://HOST:PORT                       a raw TCP byte stream
//   rfc2217://HOST:PORT                   a network serial port (RFC 2217)
// HOST may be a name, an IPv4 address or an IPv6 address in brackets ([::1]).
// Options:
//   dcd=line   carrier detect from the line itself
//   dcd=text   carrier from the TNC's "*** CONNECTED to" and "*** DISCONNECTED"
//              (the default on a TNC's line of a kind with no carrier wire: see
//              carrier_source)
//   dcd=on     carrier always high
//   dcd=off    carrier always low
//   telnet     the caller's own Telnet connection (stdio, fd:N and tcp:// only): the
//              door speaks Telnet to the caller's client (platform/telnet.h)
//   reconnect=off  a line that dies stays dead (by default a network line is
//              connected again in the background, a device reopened when it is back)
// Parsing is pure: nothing here touches the system.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// COM1 to COM64: port numbers 0 to 63.
inline constexpr int PORT_MAP_SIZE = 64;

enum class LineKind : uint8_t { device, stdio, fd, tcp, rfc2217 };

enum class CarrierSource : uint8_t {
    line,  // the device's DCD, the server's CD, or "connected" for a stream
    text,  // the TNC's own connect and disconnect messages
    on,
    off,
};

struct LineSpec {
    LineKind kind = LineKind::device;
    std::string path;       // device
    std::string host;       // tcp, rfc2217; without the brackets of an IPv6 address
    uint16_t tcp_port = 0;  // tcp, rfc2217
    int fd = -1;            // fd
    CarrierSource carrier = CarrierSource::line;
    bool carrier_given = false;  // a dcd= option says where the carrier comes from
    bool telnet = false;         // stdio, fd, tcp: the bytes are a Telnet connection's
    bool reconnect = true;       // had again after it dies, where the kind allows
};

// "FOSSIL_COM1" for port 0.
std::string port_variable(int port);

// "/dev/ttyS0" for port 0.
std::string default_device(int port);

// False (with a message saying what was given and what is accepted) when the port
// number is outside the map.
bool port_in_map(int port, std::string& why);

// Parses one FOSSIL_COMn value. False with a message naming the variable, the value
// given and what is accepted.
bool parse_line_spec(std::string_view variable, std::string_view value, LineSpec& spec, std::string& why);

// What a port is: its variable's value (nullptr when unset) parsed, or the default
// device. False when the port is outside the map or the value names no known kind.
bool port_spec(int port, const char* value, LineSpec& spec, std::string& why);

// Where the carrier of a line comes from once it is open: the dcd= option given;
// else the line's own, except on a line of a kind that has no carrier wire (stdio,
// fd:N, tcp://) that is not the caller's (`watched`: the watchdog watches it, or
// `telnet` says it is a caller's connection). Such a line is "connected" for as
// long as it is open, and a TNC's carrier that never fell would make the caller's
// CTRL X data for good; there the TNC's own messages say where its link stands. The
// caller's line of those kinds keeps the connection as its carrier: its end is the
// caller's hang-up.
CarrierSource carrier_source(const LineSpec& spec, bool watched);

// What a port maps to, for messages: the variable's value as given, or the default
// device: "COM2 (/dev/ttyUSB0)".
std::string describe_port(int port, const char* value);

// Two halves of HOST:PORT ("[::1]:23" included); false when either is missing or the
// port is not 1 to 65535.
bool split_host_port(std::string_view text, std::string& host, uint16_t& port);
