#include "bbsfiles/users_list.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "bbsfiles/text_file.h"
#include "console/console.h"
#include "platform/dos_files.h"
#include "session/session.h"

namespace {

constexpr const char* USERS_FILE = "hamusers.dat";
constexpr const char* END_MARKER = "LAST ONE";  // in capitals: "last one" is a name

// The letters a to z match whatever their case; every other character, the blank
// included, must be the same.
bool same_name(const char* a, const char* b)
{
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (fold(*a) != fold(*b))
            return false;
    return *a == *b;
}

void say_unreadable(const char* path, const char* why)
{
    set_text_color(RED);
    console_printf("\n%s cannot be read (%s): the caller is taken as not listed.\n", path, why);
    set_text_color(YELLOW);
}

}  // namespace

void check_users_file()
{
    if (dos_file_exists(USERS_FILE))
        session.users_file_present = 1;
}

// The list is name and callsign lines in pairs after the station's callsign. Only the
// name lines are compared with the caller's name: a BBS user who took a listed callsign
// as user name must not be let in with the next operator's name as callsign.
void find_caller()
{
    const std::string path = dos_path(USERS_FILE);
    session.caller_authorised = 0;
    TextFile file;
    if (!file.open(path.c_str())) {
        say_unreadable(path.c_str(), std::strerror(errno));
        return;
    }

    char call[CALL_SIZE];
    file.read_line(call, sizeof call);
    if (!file.error())
        set_field(session.my_call, call);

    char name[NAME_SIZE];
    bool found = false;
    while (!found && file.read_line(name, sizeof name)) {
        if (std::strcmp(name, END_MARKER) == 0)
            break;
        const bool have_call = file.read_line(call, sizeof call);
        // The marker ends the list on a callsign line too: the name before it has no
        // callsign and lets nobody in.
        if (have_call && std::strcmp(call, END_MARKER) == 0)
            break;
        if (same_name(name, session.user_name)) {
            found = true;
            // The last line of the file: listed, without a callsign.
            if (!have_call)
                call[0] = '\0';
        }
        else if (!have_call)
            break;
    }

    // A file that fails part way is not trusted for what it gave before the failure.
    if (file.error()) {
        say_unreadable(path.c_str(), std::strerror(file.error_number()));
        return;
    }
    if (found) {
        set_field(session.caller_call, call);
        session.caller_authorised = 1;
    }
}
