#include "bbsfiles/users_list.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "bbsfiles/callsign.h"
#include "bbsfiles/text_file.h"
#include "console/console.h"
#include "seam/ascii.h"
#include "seam/dos_files.h"
#include "seam/driver.h"
#include "session/session.h"

namespace {

constexpr const char* USERS_FILE = "hamusers.dat";
constexpr std::string_view END_MARKER = "LAST ONE";  // in capitals: "last one" is a name

// The letters a to z match whatever their case; every other character, the blank
// included, must be the same.
bool same_name(std::string_view a, std::string_view b)
{
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

void say_in_red(const std::string& text)
{
    set_text_color(RED);
    console_printf("\n%s\n", text.c_str());
    set_text_color(YELLOW);
}

CallerLookup unreadable(const std::string& path, int error)
{
    return {CallerFound::unreadable, path,
            path + " cannot be read (" + std::strerror(error) + "): the caller is taken as not listed."};
}

}  // namespace

void check_users_file()
{
    if (dos_file_exists(USERS_FILE))
        session.users_file_present = 1;
}

// The list is name and callsign lines in pairs after the station's callsign. Only the
// name lines are compared with the caller's name: a BBS user who took a listed callsign
// as user name must not be let in with the next operator's name as callsign. Names are
// compared whole, and an empty name matches nothing; a name line longer than the
// reader keeps (a few kilobytes) is no whole name and matches nothing either. A callsign that a
// TNC would refuse lets nobody in: the TNC would keep the call it had, and the caller
// would transmit under the station's.
CallerLookup look_up_caller()
{
    const std::string path = dos_path(USERS_FILE);
    session.caller_authorised = 0;
    TextFile file;
    if (!file.open(path.c_str()))
        return unreadable(path, errno);

    // The TNC is given the station's callsign back at the end of every session: a list
    // without a usable one would leave the TNC under the caller's, or under none.
    std::string station;
    file.read_line(station);
    int line_number = 1;
    if (!file.error()) {
        if (!is_callsign(station))
            return {CallerFound::bad_station_call, path,
                    path + " line 1, the station's callsign, is not a callsign: \"" + printable(station) + "\" (" +
                        CALLSIGN_RULE + ")."};
        set_field(session.my_call, station.c_str());
    }

    std::string name;
    std::string call;
    bool found = false;
    while (!found && file.read_line(name)) {
        const bool name_cut = file.line_cut();
        ++line_number;
        if (name == END_MARKER)
            break;
        const bool have_call = file.read_line(call);
        if (have_call)
            ++line_number;
        // The marker ends the list on a callsign line too: the name before it has no
        // callsign and lets nobody in.
        if (have_call && call == END_MARKER)
            break;
        if (!session.full_name.empty() && !name_cut && same_name(name, session.full_name)) {
            found = true;
            // The name on the last line of the file: listed without a callsign, which is
            // no callsign (below).
            if (!have_call) {
                call.clear();
                ++line_number;
            }
        } else if (!have_call)
            break;
    }

    // A file that fails part way is not trusted for what it gave before the failure.
    if (file.error())
        return unreadable(path, file.error_number());
    if (!found)
        return {CallerFound::not_listed, path, printable(session.user_name) + " is not listed in " + path + "."};
    if (!is_callsign(call))
        return {CallerFound::bad_caller_call, path,
                path + " line " + std::to_string(line_number) + ", the callsign of " + printable(name) +
                    ", is not a callsign: \"" + printable(call) + "\" (" + CALLSIGN_RULE +
                    "). The caller is turned away."};
    set_field(session.caller_call, call.c_str());
    session.caller_authorised = 1;
    return {CallerFound::listed, path, {}};
}

CallerLookup find_caller()
{
    CallerLookup lookup = look_up_caller();
    switch (lookup.found) {
    case CallerFound::listed:
    case CallerFound::not_listed:
    case CallerFound::bad_station_call: break;
    case CallerFound::unreadable: say_in_red(lookup.why); break;
    case CallerFound::bad_caller_call:
        // Said where the sysop looks during a session and where the BBS keeps what a
        // door says, so that the entry can be mended before the caller tries again.
        say_in_red(lookup.why);
        err_printf("%s\n", lookup.why.c_str());
        break;
    }
    return lookup;
}
