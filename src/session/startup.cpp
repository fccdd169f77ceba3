#include "session/startup.h"

#include "session/command_line.h"
#include "session/exit_codes.h"
#include "session/session.h"

int korvelin_main(int argc, const char* const* argv)
{
    if (!parse_command_line(argc, argv))
        print_hint();
    if (session.show_usage)
        print_usage();
    if (const char* call = overlong_mycall(argc, argv))
        refuse_mycall(call);
    return EXIT_NORMAL;
}
