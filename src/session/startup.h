// The run from the command line to the exit code.
#pragma once

// Everything after the driver is installed; returns the exit code (most exits end
// the program from inside, as the DOS program did).
int korvelin_main(int argc, const char* const* argv);
