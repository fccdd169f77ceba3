// korvelin --check: the dry run a sysop makes before going live.
#pragma once

// True when "--check" was given.
bool check_asked(int argc, const char* const* argv);

// Reads the door file and HAMUSERS.DAT as a session reads them, names the caller and
// the callsign they would work under (or why they would be turned away), opens the
// TNC's line and looks at carrier detect; sends nothing to either line and draws no
// screen. One line per finding on standard output; the exit code is 1 when any
// finding would keep a session from running as it should, else 0.
int run_check(int argc, const char* const* argv);
