/*
 * Turns the argument list, and the settings file it may name, into an Options. One table ties each
 * option name to a setter that checks and stores its value; the command line and the file both go
 * through it, so a value meets the same limits and the same hint wherever it is written.
 * parse_options walks the arguments once to check them and to find --config. When a file is named
 * it starts again from the caller's values, lays the file over them and the arguments over that.
 * Combinations of options are judged last, on the merged result.
 */
#include "options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include "agw_client.h"
#include "check.h"
#include "config.h"

// The ranges and defaults here are typed by hand: a change to a limit in OPTIONS or to a default
// in Options has to be made here as well. The extern declaration in options.h gives this constant
// external linkage; without it a const at namespace scope would be private to its source file.
const char* const USAGE = "Serves one emulated TNC-2 style packet-radio TNC as an RFC 2217 network serial\n"
                          "port: connect with FOSSIL_COM2=rfc2217://127.0.0.1:PORT or any RFC 2217 client.\n"
                          "\n"
                          "  --config FILE      settings from FILE, one a line as NAME = VALUE, NAME an option\n"
                          "                     below without its dashes, a flag on or off; the command line\n"
                          "                     wins over it (man korvelin-tnc.conf)\n"
                          "  --address ADDR     listen on this address only (default 127.0.0.1)\n"
                          "  --port N           TCP port; 0 picks a free one (default 0)\n"
                          "  --port-file FILE   write the port number to FILE once listening, one a line\n"
                          "  --nodes N          N TNCs, 1 to 16, each on its own port from PORT on, all with\n"
                          "                     their links on the one radio (default 1)\n"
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
                          "  --agw HOST:PORT    links go over the air through the software modem (Direwolf,\n"
                          "                     AGWPE) whose AGW port this is, instead of to simulated stations\n"
                          "  --kiss LINE        links go over the air through our own AX.25 link layer and\n"
                          "                     the KISS TNC on LINE: tcp://HOST:PORT (a software modem's\n"
                          "                     KISS port) or a serial DEVICE, DEVICE?baud=N (default 9600)\n"
                          "  --kiss-channel N   the KISS TNC's port for the radio, 0 to 15 (default 0)\n"
                          "  --mailbox          with --agw or --kiss: stations that connect get the N0BBS\n"
                          "                     mailbox\n"
                          "  --maxframe N       frames outstanding on a v2.0 link, 1 to 7 (default 4)\n"
                          "  --emaxframe N      frames outstanding on a v2.2 link, 1 to 63 (default 32)\n"
                          "  --frack N          seconds until an unanswered frame is polled, 1 to 15 (default 3)\n"
                          "  --retry N          polls after the first try before a link is given up, 0 to 15\n"
                          "                     (default 10)\n"
                          "  --check N          an idle link is polled after N x 10 s, 0 for never (default 30)\n"
                          "  --txdelay N        KISS TXDELAY in 10 ms, 0 to 255 (default: the TNC's own)\n"
                          "  --persist N        KISS PERSIST, 0 to 255 (default: the TNC's own)\n"
                          "  --slottime N       KISS SLOTTIME in 10 ms, 0 to 255 (default: the TNC's own)\n"
                          "  --fulldup on|off   KISS full duplex (default: the TNC's own)\n"
                          "  --check            with no N after it: open the radio and the listening port,\n"
                          "                     say what was found, send nothing on the air, and end\n"
                          "  --help             this text\n"
                          "\n"
                          "Control commands: carrier up|down, incoming CALL, remote TEXT, disconnect,\n"
                          "monitor TEXT, raw TEXT, xoff, xon, hangup, quit (see tools/tncsim/README.md).\n";

namespace {

// True when the whole of `text` is a decimal integer within low..high, both ends included.
// std::from_chars skips no blanks and takes no plus sign, so "+5", " 5" and the empty string fail
// at once, and "5x" fails because the parse stops short of the end. A number out of range has
// already been written to `value` when false comes back.
bool number(const std::string& text, long long low, long long high, long long& value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

// One option of the command line: a flag, or an option with a value, which
// `apply` takes and returns false when it is bad, `needs` saying what a good one is.
struct OptionSpec {
    // With its dashes, as typed on the command line; apply_config puts them in front of a file's
    // name before it looks here.
    std::string_view name;
    // When false, the command line takes no argument after the name and `apply` gets an empty
    // string.
    bool takes_value;
    // Printed after "bad value '...' for NAME: ". It stays empty where `apply` refuses nothing.
    std::string_view needs;
    // A plain function pointer, so the lambdas in the table can capture nothing. A setter may have
    // changed its field before it returns false; the callers give up on the options then.
    bool (*apply)(const std::string& value, Options& options);
};

// The range is checked in long long, before the cast to the field's type, so `low` and `high` must
// fit T. For a uint8_t field 300 is refused by a limit of 15 and never gets to wrap round to 44.
// On failure the field keeps its old value.
template <typename T>
bool set_number(const std::string& value, long long low, long long high, T& field)
{
    long long n = 0;
    if (!number(value, low, high, n))
        return false;
    field = static_cast<T>(n);
    return true;
}

// Takes the empty string too, which for the fields it serves is also the default.
bool set_text(const std::string& value, std::string& field)
{
    field = value;
    return true;
}

// The field is overwritten even when the value is empty and refused.
bool set_nonempty(const std::string& value, std::string& field)
{
    field = value;
    return !value.empty();
}

// The size must match the number of entries. Too small does not compile; too large leaves entries
// at the end with an empty name and a null `apply`, and an empty argument would find one of them.
// Each entry is also a setting of the file, while --config and --help have no entry and are
// therefore unknown there.
constexpr std::array<OptionSpec, 28> OPTIONS = {{
    {"--deterministic", false, "",
     [](const std::string&, Options& o) {
         o.tnc.deterministic = true;
         return true;
     }},
    {"--no-pace", false, "",
     [](const std::string&, Options& o) {
         o.pace = false;
         return true;
     }},
    {"--address", true, "an address is needed",
     [](const std::string& v, Options& o) { return set_nonempty(v, o.address); }},
    {"--port", true, "a port number 0 to 65535 is needed",
     [](const std::string& v, Options& o) { return set_number(v, 0, 65535, o.port); }},
    {"--port-file", true, "", [](const std::string& v, Options& o) { return set_text(v, o.port_file); }},
    {"--nodes", true, "1 to 16 TNCs are needed",
     [](const std::string& v, Options& o) { return set_number(v, 1, 16, o.nodes); }},
    {"--record", true, "", [](const std::string& v, Options& o) { return set_text(v, o.record_file); }},
    {"--control", true, "a FIFO path or - is needed",
     [](const std::string& v, Options& o) { return set_nonempty(v, o.control); }},
    {"--link-ms", true, "milliseconds 0 to 3600000 are needed",
     [](const std::string& v, Options& o) { return set_number(v, 0, 3600000, o.tnc.link_ms); }},
    {"--retry-ms", true, "milliseconds 0 to 3600000 are needed",
     [](const std::string& v, Options& o) { return set_number(v, 0, 3600000, o.tnc.retry_ms); }},
    {"--baud", true, "a speed 50 to 4000000 is needed",
     [](const std::string& v, Options& o) { return set_number(v, 50, 4000000, o.baud); }},
    {"--air-baud", true, "0 or a speed 10 to 4000000 is needed",
     [](const std::string& v, Options& o) {
         // The range alone would let 1 to 9 through, so the second half reads back the number just
         // stored: 0 and 10 pass, 5 is stored and then refused. The order around && matters, as
         // the field is the new one only after set_number.
         return set_number(v, 0, 4000000, o.tnc.air_baud) && (o.tnc.air_baud == 0 || o.tnc.air_baud >= 10);
     }},
    {"--buffer", true, "8 to 1048576 bytes are needed",
     [](const std::string& v, Options& o) { return set_number(v, 8, 1 << 20, o.tnc.buffer_size); }},
    {"--xflow", true, "on or off is needed",
     [](const std::string& v, Options& o) {
         // The comparison is exact: "ON" is stored as off and then refused by the next line.
         o.tnc.xflow = v == "on";
         return v == "on" || v == "off";
     }},
    {"--mycall", true, "a callsign such as N0CALL or N0CALL-7 is needed",
     [](const std::string& v, Options& o) { return parse_callsign(v, o.tnc.mycall); }},
    {"--agw", true, "HOST:PORT is needed, such as 127.0.0.1:8000",
     [](const std::string& v, Options& o) { return parse_host_port(v, o.agw_host, o.agw_port); }},
    {"--kiss", true, "tcp://HOST:PORT or a device such as /dev/ttyUSB0?baud=9600 is needed",
     [](const std::string& v, Options& o) { return parse_kiss_line(v, o.kiss); }},
    {"--kiss-channel", true, "a port 0 to 15 is needed",
     [](const std::string& v, Options& o) { return set_number(v, 0, 15, o.kiss_channel); }},
    {"--maxframe", true, "1 to 7 frames are needed",
     [](const std::string& v, Options& o) { return set_number(v, 1, 7, o.tnc.radio.maxframe); }},
    {"--emaxframe", true, "1 to 63 frames are needed",
     [](const std::string& v, Options& o) { return set_number(v, 1, 63, o.tnc.radio.emaxframe); }},
    {"--frack", true, "1 to 15 seconds are needed",
     [](const std::string& v, Options& o) { return set_number(v, 1, 15, o.tnc.radio.frack); }},
    {"--retry", true, "0 to 15 retries are needed",
     [](const std::string& v, Options& o) { return set_number(v, 0, 15, o.tnc.radio.retry); }},
    {"--check", true, "0 to 250 (in 10 s) is needed",
     [](const std::string& v, Options& o) { return set_number(v, 0, 250, o.tnc.radio.check); }},
    {"--txdelay", true, "0 to 255 (in 10 ms) is needed",
     [](const std::string& v, Options& o) { return set_number(v, 0, 255, o.tnc.radio.txdelay); }},
    {"--persist", true, "0 to 255 is needed",
     [](const std::string& v, Options& o) { return set_number(v, 0, 255, o.tnc.radio.persist); }},
    {"--slottime", true, "0 to 255 (in 10 ms) is needed",
     [](const std::string& v, Options& o) { return set_number(v, 0, 255, o.tnc.radio.slottime); }},
    {"--fulldup", true, "on or off is needed",
     [](const std::string& v, Options& o) {
         // Kept as the number 1 or 0, and stored before the word is checked, as for --xflow.
         o.tnc.radio.fulldup = v == "on" ? 1 : 0;
         return v == "on" || v == "off";
     }},
    {"--mailbox", false, "",
     [](const std::string&, Options& o) {
         o.tnc.mailbox_answers = true;
         return true;
     }},
}};

// Matches the whole name only, so no abbreviations: "--port" does not find "--port-file". The
// pointer leads into the constant table, so it stays good for the whole run and two pointers are
// equal exactly when they mean the same option; apply_config relies on both. Null when there is no
// such option.
const OptionSpec* find_option(std::string_view name)
{
    const auto spec = std::find_if(OPTIONS.begin(), OPTIONS.end(), [&](const OptionSpec& s) { return s.name == name; });
    return spec == OPTIONS.end() ? nullptr : &*spec;
}

// The options of the command line applied in their order; `config` is the file that
// --config names, if it does.
ParseResult apply_arguments(const std::vector<std::string>& args, Options& options, std::string& config,
                            std::string& error)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& opt = args[i];
        // Acts where it stands: a bad option before it is reported first, and whatever follows is
        // not looked at.
        if (opt == "--help" || opt == "-h")
            return ParseResult::help;
        // Has to come before the table, which holds --check as an option with a value and would
        // ask for one or take the next argument.
        if (check_asked(args, i)) {
            options.check = true;
            continue;
        }
        const OptionSpec* spec = find_option(opt);
        // --config has no entry in the table, so from here on a null `spec` means --config.
        if (spec == nullptr && opt != "--config") {
            error = "unknown option '" + opt + "'";
            return ParseResult::error;
        }
        if (spec != nullptr && !spec->takes_value) {
            // The result can be ignored, since the setters of the flags return true.
            spec->apply({}, options);
            continue;
        }
        if (i + 1 >= args.size()) {
            error = "option " + opt + " needs a value";
            return ParseResult::error;
        }
        // Taken as it stands even when it begins with dashes: after --port-file, "--nodes" is a
        // file name. The increment keeps the loop from reading the value as an option.
        const std::string& value = args[++i];
        // An empty name is refused because parse_options takes an empty `config` to mean that no
        // file was given.
        if (spec == nullptr && value.empty()) {
            error = "bad value '' for --config: a file is needed";
            return ParseResult::error;
        }
        if (spec == nullptr) {
            // Just noted here; parse_options reads the file after this walk. The last of several
            // --config counts.
            config = value;
        } else if (!spec->apply(value, options)) {
            error = "bad value '" + value + "' for " + opt + ": " + std::string(spec->needs);
            return ParseResult::error;
        }
    }
    return ParseResult::run;
}

// The settings of a file, each named as its option without the dashes and checked
// where it stands; a flag is on or off. Of a setting given twice the last counts, as
// on the command line.
bool apply_config(const std::string& path, Options& options, std::string& error)
{
    std::vector<ConfigSetting> settings;
    if (!read_config(path, settings, error))
        return false;
    // The last good value of each setting, held back until the whole file has been checked, so a
    // refused file leaves `options` untouched.
    std::vector<std::pair<const OptionSpec*, std::string>> chosen;
    // The setters do the checking by storing, so each value is tried on this throwaway first.
    Options scratch;
    for (const ConfigSetting& s : settings) {
        const std::string at = path + ":" + std::to_string(s.line) + ": ";
        const OptionSpec* spec = find_option("--" + s.name);
        if (spec == nullptr) {
            error = at + "unknown setting " + quoted(s.name);
            return false;
        }
        const bool flag = !spec->takes_value;
        // Reads as flag ? (neither on nor off) : (refused by its setter), since && binds tighter
        // than ?:. A flag's setter is not tried, as it looks at no value.
        if (flag ? s.value != "on" && s.value != "off" : !spec->apply(s.value, scratch)) {
            error = at + "bad value " + quoted(s.value) + " for " + s.name + ": " +
                    std::string(flag ? "on or off is needed" : spec->needs);
            return false;
        }
        // Needed for flags above all: "off" is skipped in the loop below, so an earlier "on" left
        // in the list would still take effect. An earlier value that is bad has refused the file
        // before it could be replaced.
        std::erase_if(chosen, [&](const auto& c) { return c.first == spec; });
        chosen.emplace_back(spec, s.value);
    }
    for (const auto& [spec, value] : chosen) {
        // A flag's setter can only switch it on, so "off" means not calling it: "no-pace = off"
        // leaves `pace` as it was.
        if (spec->takes_value || value == "on")
            spec->apply(value, options);
    }
    return true;
}

}  // namespace

// Unless the result is `run`, `options` may be left partly filled in.
ParseResult parse_options(const std::vector<std::string>& args, Options& options, std::string& error)
{
    // The caller's values, kept because the first walk over the arguments writes into `options`.
    const Options given = options;
    std::string config;
    // The first walk finds --config wherever it stands, and deals with --help and bad arguments
    // before any file is opened.
    const ParseResult result = apply_arguments(args, options, config, error);
    if (result != ParseResult::run)
        return result;
    if (!config.empty()) {
        // The file first, then the command line over it.
        options = given;
        // Reported apart from a bad argument: main ends with 1 for this and with 2 for `error`.
        if (!apply_config(config, options, error))
            return ParseResult::bad_config;
        // The same arguments have just passed the first walk, so the result is not looked at. With
        // "port = 8001" in the file and --port 9000 given, the port goes 9000, back to the
        // caller's, 8001, and ends at 9000.
        apply_arguments(args, options, config, error);
    }
    // Checked after the merge, so an --agw in the file and a --kiss on the command line collide
    // too.
    const bool kiss = !options.kiss.shown.empty();
    if (kiss && !options.agw_host.empty()) {
        error = "--agw and --kiss are two radios: give one";
        return ParseResult::error;
    }
    if (options.tnc.mailbox_answers && options.agw_host.empty() && !kiss) {
        error = "--mailbox needs --agw or --kiss: without a modem the mailbox is N0BBS itself";
        return ParseResult::error;
    }
    return ParseResult::run;
}
