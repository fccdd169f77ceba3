// FOSSIL_COMn values and the port numbers the map accepts.

#include "platform/port_map.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One row pairs a value the parser takes with what each checked field of the resulting LineSpec
// must hold. Fields that a kind has no use for are compared too, so a device row also proves that
// tcp_port stays 0 and fd stays -1.
struct Good {
    const char* value;
    LineKind kind;
    const char* path;
    const char* host;
    uint16_t tcp_port;
    // No descriptor is -1 rather than 0, because 0 is a real one: the row for fd:0 expects exactly
    // that.
    int fd;
    CarrierSource carrier;
};

TEST(PortMap, KnownKindsWithTheirOptions)
{
    const Good cases[] = {
        {"/dev/ttyUSB0", LineKind::device, "/dev/ttyUSB0", "", 0, -1, CarrierSource::line},
        {"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", LineKind::device,
         "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", "", 0, -1, CarrierSource::line},
        {"/dev/ttyUSB0?dcd=text", LineKind::device, "/dev/ttyUSB0", "", 0, -1, CarrierSource::text},
        {"stdio", LineKind::stdio, "", "", 0, -1, CarrierSource::line},
        {"stdio?dcd=on", LineKind::stdio, "", "", 0, -1, CarrierSource::on},
        {"fd:0", LineKind::fd, "", "", 0, 0, CarrierSource::line},
        {"fd:17?dcd=off", LineKind::fd, "", "", 0, 17, CarrierSource::off},
        {"tcp://localhost:2323", LineKind::tcp, "", "localhost", 2323, -1, CarrierSource::line},
        {"tcp://10.0.0.2:1", LineKind::tcp, "", "10.0.0.2", 1, -1, CarrierSource::line},
        {"tcp://[::1]:65535", LineKind::tcp, "", "::1", 65535, -1, CarrierSource::line},
        {"rfc2217://tnc.example.org:7000?dcd=text", LineKind::rfc2217, "", "tnc.example.org", 7000, -1,
         CarrierSource::text},
        // Options in a row: the last one holds.
        {"rfc2217://h:7?dcd=text&dcd=line", LineKind::rfc2217, "", "h", 7, -1, CarrierSource::line},
    };
    for (const Good& c : cases) {
        SCOPED_TRACE(c.value);
        // A fresh spec for each row, so that a field set by the row before cannot pass for one set
        // by this call.
        LineSpec spec;
        std::string why;
        // An assertion rather than an expectation: after a refusal the fields below would mean
        // nothing, so the test ends here and shows the parser's reason.
        ASSERT_TRUE(parse_line_spec("FOSSIL_COM1", c.value, spec, why)) << why;
        EXPECT_EQ(spec.kind, c.kind);
        EXPECT_EQ(spec.path, c.path);
        EXPECT_EQ(spec.host, c.host);
        EXPECT_EQ(spec.tcp_port, c.tcp_port);
        EXPECT_EQ(spec.fd, c.fd);
        // This is the carrier as parsed, before any default by kind is applied: plain "stdio"
        // gives line here, while carrier_source() turns it into text when the line is not watched.
        EXPECT_EQ(spec.carrier, c.carrier);
    }
}

// A line that dies is had again unless its setting says not to, whatever comes with it.
TEST(PortMap, ReconnectIsOnUnlessTurnedOff)
{
    // The two options may come in either order without disturbing each other, and a repeated one
    // follows the last-holds rule: "reconnect=off&reconnect=on" ends as true.
    const struct {
        const char* value;
        bool reconnect;
        CarrierSource carrier;
    } cases[] = {
        {"rfc2217://h:7", true, CarrierSource::line},
        {"rfc2217://h:7?reconnect=off", false, CarrierSource::line},
        {"tcp://h:7?dcd=text&reconnect=off", false, CarrierSource::text},
        {"/dev/ttyUSB0?reconnect=off&dcd=on", false, CarrierSource::on},
        {"/dev/ttyUSB0?reconnect=off&reconnect=on", true, CarrierSource::line},
        {"stdio?reconnect=on", true, CarrierSource::line},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        LineSpec spec;
        std::string why;
        ASSERT_TRUE(parse_line_spec("FOSSIL_COM1", c.value, spec, why)) << why;
        EXPECT_EQ(spec.reconnect, c.reconnect);
        EXPECT_EQ(spec.carrier, c.carrier);
    }
    LineSpec spec;
    std::string why;
    // Only on and off are values of reconnect. Anything else makes the whole value refused instead
    // of falling back to the default, and the message must quote the option as written and offer
    // the two accepted forms.
    EXPECT_FALSE(parse_line_spec("FOSSIL_COM1", "tcp://h:7?reconnect=no", spec, why));
    EXPECT_NE(why.find("unknown option \"reconnect=no\""), std::string::npos) << why;
    EXPECT_NE(why.find("reconnect=on or reconnect=off"), std::string::npos) << why;
}

TEST(PortMap, UnknownKindsAreRefusedSayingWhatIsAccepted)
{
    // clang-format off
    const char* cases[] = {
        "",                      // empty
        "ttyUSB0",               // not a path
        "/",                     // no device
        "com1",
        "STDIO",                 // kinds are lower case
        "stdio2",
        "fd:",                   // no number
        "fd:x",
        "fd:-1",
        "fd:3x",
        "tcp://localhost",       // no port
        "tcp://localhost:",      // empty port
        "tcp://:23",             // no host
        "tcp://localhost:0",     // port 0
        "tcp://localhost:65536", // too large
        "tcp://::1:23",          // IPv6 without brackets
        "tcp://[::1]23",
        "udp://localhost:23",
        "rfc2217:/localhost:23",
        "telnet://localhost:23",
    };
    // clang-format on
    for (const char* value : cases) {
        SCOPED_TRACE(value);
        LineSpec spec;
        std::string why;
        // An expectation, so that one value wrongly accepted does not keep the remaining rows from
        // being tried.
        EXPECT_FALSE(parse_line_spec("FOSSIL_COM3", value, spec, why));
        // The message has to repeat the setting as the user wrote it, variable name included: for
        // "fd:x" that is FOSSIL_COM3="fd:x".
        EXPECT_NE(why.find(std::string("FOSSIL_COM3=\"") + value + "\""), std::string::npos) << why;
        EXPECT_NE(why.find("names no known kind of line"), std::string::npos) << why;
        EXPECT_NE(why.find("stdio, fd:N, tcp://HOST:PORT or rfc2217://HOST:PORT"), std::string::npos) << why;
    }
}

// The part before the question mark is a good line in each row, so the refusal can only come from
// the options. Names are matched by case, a valid option earlier in the row does not save a bad
// one after it, and a trailing "?" or "&" is refused rather than ignored.
TEST(PortMap, UnknownOptionsAreRefusedNamingTheOption)
{
    const struct {
        const char* value;
        const char* option;
    } cases[] = {
        {"/dev/ttyS0?dcd=maybe", "dcd=maybe"},
        {"stdio?speed=9600", "speed=9600"},
        {"stdio?", ""},
        {"stdio?dcd=on&", ""},
        {"tcp://h:1?DCD=on", "DCD=on"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        LineSpec spec;
        std::string why;
        EXPECT_FALSE(parse_line_spec("FOSSIL_COM2", c.value, spec, why));
        EXPECT_NE(why.find(std::string("unknown option \"") + c.option + "\""), std::string::npos) << why;
        // The list is expected word for word and is the same for each kind of line, so a new
        // option in the parser's message means changing this text too.
        EXPECT_NE(why.find("dcd=line, dcd=text, dcd=on, dcd=off, telnet, reconnect=on or reconnect=off"),
                  std::string::npos)
            << why;
    }
}

// The caller's own Telnet connection, on any of the lines a caller can come on; not
// on a serial device, nor on an RFC 2217 line, which speaks Telnet already.
TEST(PortMap, TelnetIsAnOptionOfTheCallersStreams)
{
    // telnet is a flag of its own beside the carrier: it may stand before or after dcd=, and a
    // dcd= given with it is still kept in the spec.
    const struct {
        const char* value;
        LineKind kind;
        CarrierSource carrier;
    } good[] = {
        {"fd:5?telnet", LineKind::fd, CarrierSource::line},
        {"stdio?telnet", LineKind::stdio, CarrierSource::line},
        {"tcp://127.0.0.1:2323?telnet", LineKind::tcp, CarrierSource::line},
        {"tcp://[::1]:23?dcd=on&telnet", LineKind::tcp, CarrierSource::on},
        {"fd:7?telnet&dcd=off", LineKind::fd, CarrierSource::off},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.value);
        LineSpec spec;
        std::string why;
        ASSERT_TRUE(parse_line_spec("FOSSIL_COM1", c.value, spec, why)) << why;
        EXPECT_EQ(spec.kind, c.kind);
        EXPECT_EQ(spec.carrier, c.carrier);
        EXPECT_TRUE(spec.telnet);
    }
    LineSpec plain;
    std::string why;
    ASSERT_TRUE(parse_line_spec("FOSSIL_COM1", "fd:5", plain, why));
    EXPECT_FALSE(plain.telnet);

    // Two reasons for refusal are mixed here: the first two values have the option on a kind that
    // may not carry it, the last two do not spell it exactly, since it takes no value and is lower
    // case.
    for (const char* value : {"/dev/ttyUSB0?telnet", "rfc2217://h:7?telnet", "stdio?Telnet", "stdio?telnet=on"}) {
        SCOPED_TRACE(value);
        LineSpec spec;
        // The string is shared by the whole test, so it is emptied to make sure the text found
        // below comes from this call.
        why.clear();
        EXPECT_FALSE(parse_line_spec("FOSSIL_COM1", value, spec, why));
        EXPECT_NE(why.find(std::string("FOSSIL_COM1=\"") + value + "\""), std::string::npos) << why;
    }
    // Only the wording matters here, so the result is not looked at; the loop above has already
    // shown that a device with telnet is refused. The spec is just somewhere to write.
    parse_line_spec("FOSSIL_COM2", "/dev/ttyS1?telnet", plain, why);
    EXPECT_NE(why.find("the option telnet is for stdio, fd:N and tcp:// lines"), std::string::npos) << why;
}

// Where a line's carrier comes from once it is open: a dcd= given is kept; by default
// a kind with a carrier wire (a device's DCD, an RFC 2217 server's CD) uses it, and a
// kind without one is the TNC's text unless it is the caller's line (watched, or
// Telnet), whose carrier is its connection.
TEST(PortMap, TheCarrierByDefaultIsTheWireOrOnALineWithoutOneTheTncsText)
{
    const struct {
        const char* value;
        bool watched;
        CarrierSource carrier;
    } cases[] = {
        {"/dev/ttyUSB0", false, CarrierSource::line},
        {"/dev/ttyUSB0", true, CarrierSource::line},
        {"rfc2217://h:7", false, CarrierSource::line},
        {"tcp://h:7", false, CarrierSource::text},
        {"tcp://h:7", true, CarrierSource::line},
        {"tcp://h:7?reconnect=off", false, CarrierSource::text},
        {"tcp://h:7?dcd=line", false, CarrierSource::line},
        {"tcp://h:7?dcd=on", false, CarrierSource::on},
        {"tcp://h:7?telnet", false, CarrierSource::line},
        {"stdio", false, CarrierSource::text},
        {"stdio", true, CarrierSource::line},
        {"stdio?telnet", true, CarrierSource::line},
        {"fd:5", false, CarrierSource::text},
        {"fd:5", true, CarrierSource::line},
        {"fd:5?dcd=off", true, CarrierSource::off},
        {"/dev/ttyUSB0?dcd=text", true, CarrierSource::text},
    };
    for (const auto& c : cases) {
        // Some values stand in the table twice, so the trace adds the watched flag to tell their
        // failures apart.
        SCOPED_TRACE(std::string(c.value) + (c.watched ? " watched" : ""));
        LineSpec spec;
        std::string why;
        ASSERT_TRUE(parse_line_spec("FOSSIL_COM1", c.value, spec, why)) << why;
        EXPECT_EQ(carrier_source(spec, c.watched), c.carrier);
    }
    // A port with no variable set becomes a serial device, which has a carrier wire, so it needs
    // no watching to get line.
    LineSpec unset;
    std::string why;
    ASSERT_TRUE(port_spec(0, nullptr, unset, why)) << why;
    EXPECT_EQ(carrier_source(unset, false), CarrierSource::line);
}

TEST(PortMap, PortsOutsideTheMapAreRefused)
{
    std::string why;
    EXPECT_TRUE(port_in_map(0, why));
    EXPECT_TRUE(port_in_map(PORT_MAP_SIZE - 1, why));
    // Ports count from 0 and names from 1, so the first port past the end is reported as COM65 and
    // -2 as COM-1. Negative numbers must be refused as well as large ones.
    for (int port : {PORT_MAP_SIZE, 1000, -2, -32768}) {
        SCOPED_TRACE(port);
        why.clear();
        EXPECT_FALSE(port_in_map(port, why));
        EXPECT_NE(why.find("COM" + std::to_string(port + 1) + " is outside the port map"), std::string::npos) << why;
        EXPECT_NE(why.find("COM1 to COM64 are accepted"), std::string::npos) << why;
    }
}

TEST(PortMap, UnsetVariableGivesTheSerialDeviceOfThatNumber)
{
    LineSpec spec;
    std::string why;
    // A null value stands for a variable that is not set.
    ASSERT_TRUE(port_spec(0, nullptr, spec, why));
    EXPECT_EQ(spec.kind, LineKind::device);
    EXPECT_EQ(spec.path, "/dev/ttyS0");
    ASSERT_TRUE(port_spec(3, nullptr, spec, why));
    // The device keeps the port's own number while the variable is one higher: port 3 is COM4, yet
    // its default is /dev/ttyS3.
    EXPECT_EQ(spec.path, "/dev/ttyS3");
    // The range is checked even when no value is given, so there is no default device beyond the
    // map.
    EXPECT_FALSE(port_spec(64, nullptr, spec, why));
    // A value that is set but wrong is an error, not a reason to fall back to /dev/ttyS1; the
    // message names COM2 because the port is 1.
    EXPECT_FALSE(port_spec(1, "nonsense", spec, why));
    EXPECT_NE(why.find("FOSSIL_COM2=\"nonsense\""), std::string::npos) << why;

    EXPECT_EQ(port_variable(0), "FOSSIL_COM1");
    EXPECT_EQ(port_variable(63), "FOSSIL_COM64");
}

TEST(PortMap, DescriptionNamesThePortAndWhatItMapsTo)
{
    // The description carries the setting whole, options included, and for an unset port shows the
    // default device in its place.
    EXPECT_EQ(describe_port(1, "/dev/ttyUSB0"), "COM2 (/dev/ttyUSB0)");
    EXPECT_EQ(describe_port(0, nullptr), "COM1 (/dev/ttyS0)");
    EXPECT_EQ(describe_port(2, "rfc2217://localhost:7000?dcd=text"), "COM3 (rfc2217://localhost:7000?dcd=text)");
}

}  // namespace
