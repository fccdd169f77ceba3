#include "session/audit.h"

#include <cstdio>
#include <string>

#include "seam/ascii.h"
#include "seam/driver.h"
#include "session/session.h"

namespace {

// Who the line is about: the caller by name and callsign, or the sysop's own session.
// Both come from files others write, and a log is read on terminals: no control byte
// goes in.
std::string who()
{
    if (session.local_mode)
        return "local session, callsign " + printable(session.caller_call);
    return "caller \"" + printable(session.user_name) + "\", callsign " + printable(session.caller_call);
}

// H:MM:SS.
std::string duration(long long ms)
{
    const long long seconds = ms < 0 ? 0 : ms / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

}  // namespace

void audit_session_start()
{
    session.started_ms = steady_ms();
    system_log(LogPriority::info, "session start: " + who() + ", TNC line " + port_description(session.tnc_port));
}

void audit_session_end(const std::string& how, bool tnc_given_back)
{
    std::string line = "session end: " + who() + ": " + how + ", after " + duration(steady_ms() - session.started_ms);
    if (!tnc_given_back)
        line += "; the TNC could not be given back to the station";
    system_log(LogPriority::info, line);
}

void audit_turned_away(const std::string& why)
{
    system_log(LogPriority::notice, "caller \"" + printable(session.user_name) + "\" turned away: " + printable(why));
}
