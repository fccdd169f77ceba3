#include "bbsfiles/door_info.h"

#include <string>

#include "bbsfiles/text_file.h"
#include "platform/dos_files.h"
#include "platform/driver.h"
#include "serial/fossil.h"
#include "session/exit_codes.h"
#include "session/session.h"

namespace {

// Each name line gives at most its first 29 characters.
constexpr int NAME_PART_SIZE = 30;

// DORINFO1.DEF lines 1 to 6 belong to the BBS: the line, the speed, the sysop...
constexpr int DORINFO_SKIPPED_LINES = 6;

// A name line as the session shows and logs it: its first 29 characters, up to a NUL.
std::string cut(const std::string& line)
{
    const std::string part = line.substr(0, NAME_PART_SIZE - 1);
    return part.substr(0, part.find('\0'));
}

}  // namespace

// The name is kept twice: cut to its fields, as it is shown and logged, and whole, as
// HAMUSERS.DAT is searched for it. A long name matched on its cut form would let a
// caller in under a listed operator's shorter name.
void read_door_info()
{
    TextFile file;
    std::string line;

    // CTDLDOOR.DAT: the name on line 1. DORINFO1.DEF is not looked at when it is here.
    if (file.open(dos_path("ctdldoor.dat").c_str())) {
        file.read_line(line);
        session.full_name = line;
        set_field(session.user_name, cut(line).c_str());
        return;
    }

    // DORINFO1.DEF: first name on line 7, last name on line 8. A shorter file gives
    // its missing lines as empty; the joined name is cut to what user_name holds.
    if (file.open(dos_path("dorinfo1.def").c_str())) {
        for (int i = 0; i < DORINFO_SKIPPED_LINES; ++i)
            file.read_line(line);
        file.read_line(line);
        const std::string first = line;
        file.read_line(line);
        file.close();
        session.full_name = first + ' ' + line;
        set_field(session.user_name, (cut(first) + ' ' + cut(line)).c_str());
        return;
    }

    std_printf("\nFile CTDLDOOR.DAT not found.\nFile DORINFO1.DEF not found.\n"
               "At least one of these must be in this directory!\nExiting with ERRORLEVEL 1.\n");
    if (!session.local_mode)
        fossil_watchdog(session.bbs_port, 0);
    end_program(EXIT_STARTUP);
}
