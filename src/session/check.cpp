#include "session/check.h"

#include <string>
#include <string_view>

#include "bbsfiles/door_info.h"
#include "bbsfiles/users_list.h"
#include "seam/ascii.h"
#include "seam/driver.h"
#include "seam/exit_codes.h"
#include "seam/findings.h"
#include "serial/fossil.h"
#include "session/command_line.h"
#include "session/session.h"

namespace {

// How long the TNC's line is given, once open, before its carrier detect is read.
constexpr int LINE_SETTLE_MS = 1000;

void write_line(const std::string& line)
{
    std_printf("%s", line.c_str());
}

std::string port_name(const char* keyword, int16_t port)
{
    return std::string(keyword) + "=" + std::to_string(port + 1);
}

// The port map makes a line of the port, as the session's start-up asks first.
bool port_usable(Findings& findings, const char* keyword, int16_t port)
{
    std::string why;
    if (port < 0 || port_valid(port, why))
        return true;
    findings.fail("Cannot use " + port_name(keyword, port) + ": " + why);
    return false;
}

// The caller's line is not opened: run by hand, it is the sysop's terminal, and the
// BBS hands the real one over only for a session.
void caller_line(Findings& findings, const DoorRead& door)
{
    const int16_t port = session.bbs_port;
    if (port < 0) {
        findings.note("BBS=0: the caller's line is no port; the caller would be sent nothing.");
        return;
    }
    if (door.line.from_door32 && !port_named(port)) {
        findings.ok("The caller's line " + port_name("BBS", port) +
                    ": as DOOR32.SYS names it when the BBS starts a session (its line 1 and 2).");
        return;
    }
    findings.ok("The caller's line: " + port_description(port) + " (not opened by the check).");
}

// Text from a file others write, between double quotes and fit to print. Appended
// piece by piece: "\"" + std::string is a -Wrestrict false alarm of GCC 12 at -O3.
std::string quoted(const char* text)
{
    std::string out = "\"";
    out += printable(text);
    out += '"';
    return out;
}

// What a session's start-up reads in BBS mode, read the same way: the door file for the
// caller's name, HAMUSERS.DAT for the station and the caller's callsign.
void caller_files(Findings& findings)
{
    const DoorRead door = find_door_info();
    if (door.found)
        findings.ok("Door file " + printable(door.path) + ": the caller is " + quoted(session.user_name) + ".");
    else
        findings.fail(door.why + " A session ends at once.");
    caller_line(findings, door);

    check_users_file();
    if (!session.users_file_present) {
        findings.fail("HAMUSERS.DAT file not found: a session ends at once.");
        return;
    }
    const CallerLookup lookup = look_up_caller();
    if (lookup.found == CallerFound::bad_station_call) {
        findings.fail(lookup.why + " A session ends at once.");
        return;
    }
    if (lookup.found != CallerFound::unreadable)
        findings.ok(printable(lookup.path) + ": the station's callsign is " + printable(session.my_call) + ".");
    if (!door.found) {
        if (lookup.found == CallerFound::unreadable)
            findings.fail(lookup.why);
        return;
    }
    if (lookup.found == CallerFound::listed)
        findings.ok(quoted(session.user_name) + " is listed: the TNC would work under " +
                    printable(session.caller_call) + ".");
    else
        findings.fail("The caller would be turned away: " + lookup.why);
}

// The TNC's line opened and given its speed, as the session's start-up does, and its
// carrier detect read; then closed. Nothing is sent: a session's first bytes (the two
// Ctrl-C and the callsign) are the session's.
void tnc_line(Findings& findings)
{
    const int16_t port = session.tnc_port;
    const std::string line = "TNC line " + port_description(port);
    if (!fossil_open(port)) {
        findings.fail(line + " cannot be opened: " + port_open_error(port));
        return;
    }
    fossil_set_line(port, tnc_line_code(session.tnc_baud));
    // A network serial server tells the modem lines once the line is open and its
    // options agreed, a moment after the open; the pause is spent in the driver, which
    // takes that word in meanwhile (and whatever the TNC says, which is left unread).
    dos_pause_ms(LINE_SETTLE_MS);
    const bool carrier = (fossil_status(port) & FOSSIL_DCD) != 0;
    const int speed = session.tnc_baud;
    const std::string opened = line + " opens at " + std::to_string(speed == 0 ? 9600 : speed) + " bit/s";
    if (carrier)
        findings.fail(opened + ", but carrier detect is up: the TNC holds a link, or its DCD is wired high (then "
                               "the caller's CTRL X would go to the TNC and never end a session).");
    else
        findings.ok(opened + "; carrier detect is low (no link).");
    fossil_close(port);
}

}  // namespace

bool check_asked(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--check")
            return true;
    return false;
}

int run_check(int argc, const char* const* argv)
{
    Findings findings(write_line);
    if (const std::string why = command_line_refusal(argc, argv); !why.empty()) {
        findings.fail(why);
        return EXIT_STARTUP;
    }
    const bool tnc_usable = port_usable(findings, "TNC", session.tnc_port);
    if (!session.local_mode)
        port_usable(findings, "BBS", session.bbs_port);
    if (const std::string notice = check_tnc_baud(argc, argv); !notice.empty())
        findings.note(notice);

    if (session.local_mode) {
        if (session.my_call[0] == '\0')
            findings.fail("Local mode without MYCALL=: the TNC would be given an empty callsign.");
        else
            findings.ok("Local mode: no door file or HAMUSERS.DAT is read; the TNC would work under " +
                        printable(session.my_call) + ".");
    } else {
        caller_files(findings);
    }
    if (tnc_usable)
        tnc_line(findings);
    return findings.failed() ? EXIT_STARTUP : EXIT_NORMAL;
}
