#include "bbsfiles/session_log.h"

#include <cstdio>
#include <string>

#include "console/console.h"
#include "seam/ascii.h"
#include "seam/dos_files.h"
#include "session/session.h"

namespace {

// Room for the date, time, blanks and brackets around a name of 39 and a callsign of 11.
constexpr int LOG_LINE_SIZE = 128;

}  // namespace

void write_session_log()
{
    const LogonDate& date = session.logon_date;
    const LogonTime& time = session.logon_time;
    // The name comes from the BBS's door file and reaches later callers (the "!"
    // command) and any terminal the log is shown on: no control byte of it goes in.
    const std::string name = printable(session.local_mode ? "LOCAL SESSION" : session.user_name);
    const std::string call = printable(session.caller_call);

    // The line end is CR LF, as the DOS program's text mode wrote it; the name and the
    // callsign go in as data, so a "%" in them stays a "%".
    char line[LOG_LINE_SIZE];
    const int length = std::snprintf(line, sizeof line, " %2d/%02d/%02d  %02d:%02d  %s [%s]\r\n", date.month, date.day,
                                     (date.year % 100 + 100) % 100, time.hour, time.minute, name.c_str(), call.c_str());

    // One write for the whole line: other BBS nodes may be appending to the same log.
    const std::string path = dos_path("tnc.log");
    std::string why;
    if (dos_append_line(path, std::string_view(line, static_cast<size_t>(length)), why))
        return;
    set_text_color(RED);
    console_printf("\nSession log %s not written: %s\n", path.c_str(), why.c_str());
    set_text_color(YELLOW);
}
