#include "session/startup.h"

#include <string>

#include "bbsfiles/door_info.h"
#include "bbsfiles/session_log.h"
#include "bbsfiles/users_list.h"
#include "console/start_screen.h"
#include "console/text_display.h"
#include "relay/relay_loop.h"
#include "seam/driver.h"
#include "seam/exit_codes.h"
#include "serial/caller_output.h"
#include "serial/fossil.h"
#include "session/audit.h"
#include "session/check.h"
#include "session/command_line.h"
#include "session/session.h"

namespace {

// What a hang-up (the caller's carrier lost under the watchdog, or the BBS's SIGHUP or
// SIGTERM) does depends on how far the run has come. The driver holds the handler, so
// the handler installed is itself the record of that.

// Before the session, and after the relay has closed it: the TNC has nothing to be
// given back. The driver closes the lines and puts the terminal back on the way out.
[[noreturn]] void hang_up_outside_session()
{
    end_program(EXIT_HANGUP);
}

// From the start screen to the end of the relay: the TNC may be working under the
// caller's callsign and a capture may be open. The TNC gets the station's callsign
// back and the capture is closed; no closing text is written.
[[noreturn]] void hang_up_in_session()
{
    end_session(SessionEnd::hung_up);
    end_program(EXIT_HANGUP);
}

// A port that the driver's map cannot make a line of ends the run before anything is
// touched. Port -1 (BBS=0) is the FOSSIL "no port" and needs no line; a TNC= that
// names no port was refused with the rest of the command line.
void check_port(const char* keyword, int16_t port)
{
    if (port < 0)
        return;
    std::string why;
    if (port_valid(port, why))
        return;
    fatal_printf("\nCannot use %s=%d: %s\n", keyword, port + 1, why.c_str());
    end_program(EXIT_STARTUP);
}

// A BBS file that keeps any session from running: the caller is turned away before
// any line is opened, with the message the sysop and the BBS's log see.
[[noreturn]] void refuse_session(const std::string& why, const std::string& message)
{
    audit_turned_away(why);
    fatal_printf("%s", message.c_str());
    fossil_watchdog(session.bbs_port, 0);
    end_program(EXIT_STARTUP);
}

// The caller's name from the door file, and what it says of the caller's line.
DoorLine door_file()
{
    DoorRead door = find_door_info();
    if (!door.found)
        refuse_session(door.why, door.refusal);
    return door.line;
}

// HAMUSERS.DAT, searched for the caller; what keeps the caller out is the session's
// turn_caller_away to say, but a list whose station callsign is none ends the run:
// the TNC is given that callsign back at the end of every session.
std::string users_list()
{
    check_users_file();
    if (!session.users_file_present)
        refuse_session("HAMUSERS.DAT file not found.", "\nHAMUSERS.DAT file not found.  Terminating.\n");
    const CallerLookup lookup = find_caller();
    if (lookup.found == CallerFound::bad_station_call)
        refuse_session(lookup.why, "\n" + lookup.why + "  Terminating.\n");
    return lookup.why;
}

// A caller who is not listed gets apply.txt (or two lines in its place) and the run
// ends. The TNC's line was opened and given its speed, but the TNC is sent nothing.
[[noreturn]] void turn_caller_away(const std::string& why)
{
    audit_turned_away(why);
    if (!show_text_file("apply.txt")) {
        caller_printf("\nUse of this facility requires authorization.");
        caller_printf("\nPlease notify your Sysop if you are qualified.\n");
    }
    fossil_flush(session.bbs_port);
    close_ports();
    fossil_watchdog(session.bbs_port, 0);
    end_program(EXIT_NORMAL);
}

}  // namespace

int korvelin_main(int argc, const char* const* argv)
{
    if (!parse_command_line(argc, argv))
        print_hint();
    if (session.show_usage)
        print_usage();
    if (version_asked(argc, argv))
        print_version();
    if (check_asked(argc, argv))
        return run_check(argc, argv);
    if (const std::string why = command_line_refusal(argc, argv); !why.empty())
        refuse_command_line(why);

    check_port("TNC", session.tnc_port);
    if (!session.local_mode)
        check_port("BBS", session.bbs_port);
    if (std::string why; !prepare_console(why)) {
        fatal_printf("\nCannot serve the local console: %s\n", why.c_str());
        end_program(EXIT_STARTUP);
    }
    if (const std::string notice = check_tnc_baud(argc, argv); !notice.empty())
        std_printf("\n%s\n", notice.c_str());

    set_hangup_handler(hang_up_outside_session);

    std::string kept_out;  // why the caller is not let in
    if (!session.local_mode) {
        // From here on a caller who hangs up ends the run.
        fossil_watchdog(session.bbs_port, 1);
        use_door_line(door_file());
        kept_out = users_list();
    }

    open_ports();

    if (!session.local_mode && !session.caller_authorised)
        turn_caller_away(kept_out);

    // Local mode: the TNC works under the station's own callsign.
    if (session.local_mode)
        set_field(session.caller_call, session.my_call);

    set_session_label(
        SessionLabel{session.local_mode != 0, session.local_mode ? "" : session.user_name, session.caller_call});
    // The start is logged before the session's own hang-up handler is in place, so
    // that every end the log gets has its start.
    audit_session_start();
    set_hangup_handler(hang_up_in_session);
    draw_start_screen();
    write_session_log();
    relay_loop();
    // The relay has given the TNC back and closed the capture.
    set_hangup_handler(hang_up_outside_session);

    if (!session.local_mode)
        fossil_watchdog(session.bbs_port, 0);
    close_ports();
    return EXIT_NORMAL;
}
