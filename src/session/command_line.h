// The command line: keyword arguments read into the session record.
#pragma once

#include <string>

// Scans the arguments into the session; true when at least one was recognised.
bool parse_command_line(int argc, const char* const* argv);

// True when "--version" or "-V" was given.
bool version_asked(int argc, const char* const* argv);

// After the scan: the one line that says why this command line can make no session
// (a MYCALL= that is no callsign, BBS mode without TNC=, a TNC= that names no port,
// the caller and the TNC on one port), or empty when it can.
std::string command_line_refusal(int argc, const char* const* argv);

// A TNCBAUD= that the TNC's line does not take runs at 9600 bit/s, as any other speed
// always did, but no longer silently: tnc_baud is set to 9600 and the line that says
// so is returned. Empty for a speed the line takes, or no TNCBAUD= at all.
std::string check_tnc_baud(int argc, const char* const* argv);

// The hint for a command line without a known argument; ends the program.
[[noreturn]] void print_hint();

// The usage text; ends the program with exit code 0.
[[noreturn]] void print_usage();

// "korvelin 1.05"; ends the program with exit code 0.
[[noreturn]] void print_version();

// Writes the refusal on standard output; ends the program with exit code 1.
[[noreturn]] void refuse_command_line(const std::string& why);
