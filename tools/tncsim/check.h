// korvelin-tnc --check: what a sysop runs before starting the TNC server for good.
// The radio opened as the server opens it (the software modem's AGW port, the KISS
// TNC's line, or none: the emulated stations), then the listening port; what was
// found said in a few lines, nothing sent on the air, nothing served.
#pragma once

#include <string>
#include <vector>

#include "options.h"

// True when `args` ask for the check: "--check" with no number after it ("--check N",
// the link's CHECK timer, stays what it was).
bool check_asked(const std::vector<std::string>& args, std::size_t at);

// How long the KISS line is listened to for frames, at most.
inline constexpr int CHECK_LISTEN_MS = 3000;

// One line per finding on standard output; the exit code: 1 when the radio or the
// listening port cannot be had, else 0.
int run_check(const Options& options);
