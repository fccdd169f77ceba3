// tncsim: an emulated packet-radio TNC served as an RFC 2217 network serial port.
#include <cstdio>
#include <string>
#include <vector>

#include "options.h"
#include "server.h"

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    Options options;
    std::string error;
    switch (parse_options(args, options, error)) {
    case ParseResult::help: std::fputs(USAGE, stdout); return 0;
    case ParseResult::error: std::fprintf(stderr, "tncsim: %s (see tncsim --help)\n", error.c_str()); return 2;
    case ParseResult::run: break;
    }
    return run_server(options);
}
