// The station's audit trail in the system log: the licensee answers for every
// transmission, so every session's start and end (how it ended, how long it took) and
// every caller turned away (and why) go there, one line each. tnc.log is the callers'
// own record and keeps its format.
#pragma once

#include <string>

// The session starts: the caller's name and the callsign the TNC works under, and the
// TNC's line. The session's length is counted from here.
void audit_session_start();

// The session has ended: how (`how`, a few words: "the caller's CTRL X"), how long it
// took, and whether the TNC was given back to the station.
void audit_session_end(const std::string& how, bool tnc_given_back);

// A caller who gets no session, and why, in the one line the sysop is told.
void audit_turned_away(const std::string& why);
