// HAMUSERS.DAT, the sysop's list of authorised operators and their callsigns.
#pragma once

#include <string>

void check_users_file();

// What the search of the list for the caller came to.
enum class CallerFound {
    listed,            // caller_call and caller_authorised set
    not_listed,        // neither the name nor the end of the list let the caller in
    unreadable,        // the list could not be read: the caller is taken as not listed
    bad_caller_call,   // listed, with a callsign a TNC would refuse: turned away
    bad_station_call,  // line 1 is no callsign: no session can run on this list
};

struct CallerLookup {
    CallerFound found = CallerFound::not_listed;
    std::string path;  // the list read
    // Why the caller is not let in (every outcome but `listed`), in one line, control
    // bytes of the file made safe.
    std::string why;
};

// Searches the list for the caller's name (full_name): sets my_call from line 1 and,
// for a listed caller, caller_call and caller_authorised. Says nothing: the session's
// find_caller and the sysop's dry run each tell the outcome in their own place.
CallerLookup look_up_caller();

// The session's search: look_up_caller, with the sysop told of a list that cannot be
// read or an entry that is no callsign. A station callsign that is none is the
// start-up's to end the run on.
CallerLookup find_caller();
