// The TNC server's command line, and the settings file it may name (--config).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kiss_line.h"
#include "tnc.h"

struct Options {
    std::string address = "127.0.0.1";
    int port = 0;           // 0: any free port, printed once listening
    std::string port_file;  // the port is written here once listening
    std::string record_file;
    std::string control;   // "-" for standard input, else a FIFO path
    uint32_t baud = 9600;  // line speed until the client sets one
    bool pace = true;      // output at the line speed
    std::string agw_host;  // --agw HOST:PORT: a software modem carries the links
    std::string agw_port;
    KissLineSpec kiss;         // --kiss: a KISS TNC carries the links (kiss.shown empty: none)
    uint8_t kiss_channel = 0;  // the TNC's port for the radio, 0 to 15
    int nodes = 1;             // TNCs, each on its own port from `port` on, all on the one radio
    TncSettings tnc;
    bool check = false;  // --check with no value: the dry run (check.h)
};

enum class ParseResult : uint8_t { run, help, error, bad_config };

// The options of `args` over the settings of the file that --config names among them;
// `bad_config` when that file is refused, `error` saying why in one line that names it.
ParseResult parse_options(const std::vector<std::string>& args, Options& options, std::string& error);

// The usage text after its first line, which names the program as it was called.
extern const char* const USAGE;
