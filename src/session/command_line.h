// The command line: keyword arguments read into the session record.
#pragma once

// Scans the arguments into the session; true when at least one was recognised.
bool parse_command_line(int argc, const char* const* argv);

// The hint for a command line without a known argument; ends the program.
[[noreturn]] void print_hint();

// The usage text; ends the program with exit code 0.
[[noreturn]] void print_usage();
