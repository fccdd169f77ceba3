#include "relay/line_events.h"

#include <string>

#include "console/console.h"
#include "relay/relay_loop.h"
#include "seam/driver.h"
#include "serial/caller_output.h"
#include "session/session.h"

namespace {

// "TNC line", for the line's name: "TNC line COM2".
const char* line_kind(int port)
{
    return port == session.tnc_port ? "TNC line" : "Line";
}

// What the driver does next, after the reason.
std::string next_step(const LineEvent& e)
{
    switch (e.retry) {
    // Rounded to the nearest second: 1500 ms reads as 2 s, 499 ms as 0 s.
    case LineRetry::after: return " Next try in " + std::to_string((e.retry_ms + 500) / 1000) + " s.";
    case LineRetry::watch: return e.kind == LineEventKind::lost ? " Waiting for it to come back." : "";
    case LineRetry::off: return " Not reconnecting (reconnect=off).";
    case LineRetry::none: break;
    }
    return "";
}

std::string sysop_text(const LineEvent& e)
{
    const std::string line = line_kind(e.port);
    switch (e.kind) {
    case LineEventKind::lost: return line + " " + port_description(e.port) + " lost: " + e.detail + "." + next_step(e);
    case LineEventKind::failed:
        return line + " COM" + std::to_string(e.port + 1) + " not back: " + e.detail + "." + next_step(e);
    case LineEventKind::back: break;
    }
    return line + " " + port_description(e.port) + " is back.";
}

// The caller hears of the TNC, not of every try to have its line again.
void tell_caller(const LineEvent& e)
{
    if (session.local_mode || e.port != session.tnc_port)
        return;
    if (e.kind == LineEventKind::lost && !relay.tnc_lost_told) {
        caller_printf("\nThe TNC is not answering. CTRL X returns you to the BBS.\n");
        relay.tnc_lost_told = 1;
    } else if (e.kind == LineEventKind::back && relay.tnc_lost_told) {
        // Said only after a told loss, so a return never comes unannounced.
        caller_printf("\nThe TNC is answering again.\n");
        relay.tnc_lost_told = 0;
    }
}

}  // namespace

bool show_line_events()
{
    LineEvent e;
    bool any = false;
    while (line_event(e)) {
        // A TNC back without its carrier may have been powered off and on meanwhile
        // and come back under whatever callsign it had stored: it is given the
        // session's again. One that kept its carrier kept its link and its callsign
        // (a serial server started again in front of it), and is sent nothing.
        const bool renew = e.kind == LineEventKind::back && e.port == session.tnc_port && !tnc_connected();
        std::string told = sysop_text(e);
        if (renew)
            told += std::string(" No carrier: callsign ") + session.caller_call + " given again.";
        console_alert(told.c_str());
        tell_caller(e);
        if (renew)
            give_session_callsign();
        any = true;
    }
    return any;
}
