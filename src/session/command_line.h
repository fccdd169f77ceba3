// The command line: keyword arguments read into the session record.
#pragma once

// Scans the arguments into the session; true when at least one was recognised.
bool parse_command_line(int argc, const char* const* argv);

// The first "mycall=" value on the command line that is longer than a callsign field
// holds, or nullptr. Such a value is refused rather than cut: a cut callsign would
// have the station transmit under a wrong call.
const char* overlong_mycall(int argc, const char* const* argv);

// The hint for a command line without a known argument; ends the program.
[[noreturn]] void print_hint();

// The usage text; ends the program with exit code 0.
[[noreturn]] void print_usage();

// Refuses an over-long "mycall=" value; ends the program with exit code 1.
[[noreturn]] void refuse_mycall(const char* value);
