// Every exit code KORVELIN gives back to the BBS (docs/architecture.md lists them).
#pragma once

inline constexpr int EXIT_NORMAL = 0;       // hint, usage, caller not listed, a session's normal end
inline constexpr int EXIT_STARTUP = 1;      // a missing BBS file, a bad port, a line that would not open,
                                            // a command line that makes no session, a station
                                            // callsign that is none
inline constexpr int EXIT_HANGUP = 2;       // the caller's carrier was lost while the watchdog was on,
                                            // or the BBS sent SIGHUP or SIGTERM
inline constexpr int EXIT_INTERRUPTED = 3;  // Ctrl-C at the console before the relay took it over
