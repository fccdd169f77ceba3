// The door information file the BBS leaves: the caller's name, and (DOOR32.SYS only)
// what the BBS says of the caller's line.
#pragma once

#include <optional>
#include <string>

// What DOOR32.SYS says of the caller's line: line 1, the comm type (0 local, 1 serial,
// 2 Telnet), and line 2, the handle (for Telnet a socket descriptor the door inherits;
// -1 or 0 for a door on standard input and output). Either is empty when its line
// holds no number.
struct DoorLine {
    bool from_door32 = false;  // the name came from DOOR32.SYS
    std::optional<long> comm_type;
    std::optional<long> handle;
};

inline constexpr long COMM_TELNET = 2;

// What reading the door file came to: the file read and what it says of the caller's
// line, or why there was none to read.
struct DoorRead {
    bool found = false;
    std::string path;     // the file read, or the one DOOR= named
    std::string refusal;  // when not found: the session's message, line ends included
    std::string why;      // when not found: the same in one line
    DoorLine line;
};

// Fills user_name (and full_name) from CTDLDOOR.DAT, DORINFO1.DEF or DOOR32.SYS, the
// first of them found, in the current directory or where DOOR= says; says why not
// when there is none. The session's start-up and the sysop's dry run both read it so,
// and each tells the outcome in its own place.
DoorRead find_door_info();

// A DOOR32.SYS of a Telnet caller names the caller's line when the sysop's port map
// does not: the handle as the caller's Telnet connection (fd:HANDLE?telnet), or the
// standard streams for handle -1 or 0. Ends the program for a Telnet handle that is
// no connected stream socket. Anything else leaves the port map as it is.
void use_door_line(const DoorLine& line);
