// `korvelin --attach PATH` and `korvelin --attach DIR/`: the sysop's side of a local
// console served on a socket (FOSSIL_CONSOLE=unix:...). The session's screen is drawn
// here by the console's own renderer (terminal.h) and the keys typed here go to the
// session as its console keys, until Ctrl-] detaches or the session ends. With a
// directory, the live sessions in it are listed and the sysop picks one (the only
// one is taken at once).
#pragma once

// The key that detaches, never sent to the session: Ctrl-], as telnet has it.
inline constexpr int ATTACH_DETACH_KEY = 0x1D;

// True when the command line is an attach (its "--attach" anywhere), which then never
// reaches the session's own command line.
bool attach_requested(int argc, const char* const* argv);

// Runs the attach to its end; the program's exit code.
int attach_main(int argc, const char* const* argv);
