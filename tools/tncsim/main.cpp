// korvelin-tnc, once tncsim and still so called: the station's TNC server, or an
// emulated packet-radio TNC, served as an RFC 2217 network serial port.
#include <cstdio>
#include <string>
#include <vector>

#include "check.h"
#include "options.h"
#include "program_name.h"
#include "server.h"

int main(int argc, char** argv)
{
    const std::string name = program_name();
    const std::vector<std::string> args(argv + 1, argv + argc);
    Options options;
    std::string error;
    switch (parse_options(args, options, error)) {
    case ParseResult::help: std::printf("usage: %s [options]\n%s", name.c_str(), USAGE); return 0;
    case ParseResult::error:
        std::fprintf(stderr, "%s: %s (see %s --help)\n", name.c_str(), error.c_str(), name.c_str());
        return 2;
    case ParseResult::bad_config: std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str()); return 1;
    case ParseResult::run: break;
    }
    if (options.check)
        return run_check(options);
    return run_server(options);
}
