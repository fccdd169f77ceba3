#include "options.h"

#include <charconv>

const char* const USAGE =
    "usage: tncsim [options]\n"
    "Serves one emulated TNC-2 style packet-radio TNC as an RFC 2217 network serial\n"
    "port: connect with FOSSIL_COM2=rfc2217://127.0.0.1:PORT or any RFC 2217 client.\n"
    "\n"
    "  --address ADDR     listen on this address only (default 127.0.0.1)\n"
    "  --port N           TCP port; 0 picks a free one (default 0)\n"
    "  --port-file FILE   write the port number to FILE once listening\n"
    "  --record FILE      record every byte from the client, the serial settings and\n"
    "                     the carrier changes, one event per line\n"
    "  --control FILE     read control commands from FILE (a FIFO, made if missing),\n"
    "                     or from standard input with -; tncsim ends at its end\n"
    "  --deterministic    no random delays\n"
    "  --link-ms N        link set-up and clearing, and each answer of a station (default 300)\n"
    "  --retry-ms N       until a connect to an unknown station gives up (default 8000)\n"
    "  --baud N           line speed until the client sets one (default 9600)\n"
    "  --no-pace          send output as fast as the network takes it\n"
    "  --air-baud N       radio rate at which converse input is sent, 0 for no limit\n"
    "                     (default 1200)\n"
    "  --buffer N         input buffer in bytes, XOFF when 3/4 full (default 256)\n"
    "  --xflow on|off     XON/XOFF flow control (default on)\n"
    "  --mycall CALL      callsign at power-up (default NOCALL)\n"
    "  --help             this text\n"
    "\n"
    "Control commands: carrier up|down, incoming CALL, remote TEXT, disconnect,\n"
    "monitor TEXT, raw TEXT, xoff, xon, hangup, quit (see tools/tncsim/README.md).\n";

namespace {

bool number(const std::string& text, long long low, long long high, long long& value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

}  // namespace

ParseResult parse_options(const std::vector<std::string>& args, Options& options, std::string& error)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& opt = args[i];
        if (opt == "--help" || opt == "-h")
            return ParseResult::help;
        if (opt == "--deterministic") {
            options.tnc.deterministic = true;
            continue;
        }
        if (opt == "--no-pace") {
            options.pace = false;
            continue;
        }
        static const char* const with_value[] = {
            "--address", "--port", "--port-file", "--record", "--control", "--link-ms", "--retry-ms",
            "--baud", "--air-baud", "--buffer", "--xflow", "--mycall",
        };
        bool known = false;
        for (const char* name : with_value)
            known = known || opt == name;
        if (!known) {
            error = "unknown option '" + opt + "'";
            return ParseResult::error;
        }
        if (i + 1 >= args.size()) {
            error = "option " + opt + " needs a value";
            return ParseResult::error;
        }
        const std::string& value = args[++i];
        long long n = 0;
        auto bad = [&](const char* what) {
            error = "bad value '" + value + "' for " + opt + ": " + what;
            return ParseResult::error;
        };
        if (opt == "--address") {
            if (value.empty())
                return bad("an address is needed");
            options.address = value;
        } else if (opt == "--port") {
            if (!number(value, 0, 65535, n))
                return bad("a port number 0 to 65535 is needed");
            options.port = static_cast<int>(n);
        } else if (opt == "--port-file") {
            options.port_file = value;
        } else if (opt == "--record") {
            options.record_file = value;
        } else if (opt == "--control") {
            if (value.empty())
                return bad("a FIFO path or - is needed");
            options.control = value;
        } else if (opt == "--link-ms") {
            if (!number(value, 0, 3600000, n))
                return bad("milliseconds 0 to 3600000 are needed");
            options.tnc.link_ms = n;
        } else if (opt == "--retry-ms") {
            if (!number(value, 0, 3600000, n))
                return bad("milliseconds 0 to 3600000 are needed");
            options.tnc.retry_ms = n;
        } else if (opt == "--baud") {
            if (!number(value, 50, 4000000, n))
                return bad("a speed 50 to 4000000 is needed");
            options.baud = static_cast<uint32_t>(n);
        } else if (opt == "--air-baud") {
            if (!number(value, 0, 4000000, n) || (n > 0 && n < 10))
                return bad("0 or a speed 10 to 4000000 is needed");
            options.tnc.air_baud = static_cast<int>(n);
        } else if (opt == "--buffer") {
            if (!number(value, 8, 1 << 20, n))
                return bad("8 to 1048576 bytes are needed");
            options.tnc.buffer_size = static_cast<std::size_t>(n);
        } else if (opt == "--xflow") {
            if (value != "on" && value != "off")
                return bad("on or off is needed");
            options.tnc.xflow = value == "on";
        } else if (opt == "--mycall") {
            std::string call;
            if (!parse_callsign(value, call))
                return bad("a callsign such as N0CALL or N0CALL-7 is needed");
            options.tnc.mycall = call;
        }
    }
    return ParseResult::run;
}
