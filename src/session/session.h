// The one program-wide record: what the command line, the BBS files and the clock
// say about this run. Every other part reads it; each field has a small set of writers.
#pragma once

#include <cstdint>
#include <string>

struct LogonDate {
    int16_t year;
    uint8_t day;
    uint8_t month;
};

struct LogonTime {
    uint8_t minute;
    uint8_t hour;
    uint8_t hundredths;
    uint8_t second;
};

// Callsigns hold at most 11 characters and the NUL; the caller's name 39 and the NUL.
inline constexpr int CALL_SIZE = 12;
inline constexpr int NAME_SIZE = 40;

struct Session {
    int16_t bbs_port;              // the caller's line, FOSSIL numbering (BBS=1 is 0)
    int16_t tnc_port;              // the TNC's line
    int16_t tnc_baud;              // bit/s from TNCBAUD=, 0 when absent
    char my_call[CALL_SIZE];       // the station callsign
    uint8_t local_mode;            // 1: no caller, the sysop works the TNC
    uint16_t show_usage;           // 1: "/?" given
    uint8_t users_file_present;    // 1: HAMUSERS.DAT exists
    uint8_t caller_authorised;     // 1: the caller is listed
    char user_name[NAME_SIZE];     // the caller's name from the door file, cut to its field
    std::string full_name;         // the same name whole: HAMUSERS.DAT is searched for it
    std::string door_path;         // DOOR=: the door file or its directory; empty: here
    char caller_call[CALL_SIZE];   // the callsign the TNC runs under for the session
    uint8_t capture_open;          // 1 while the capture file is open
    uint8_t returning_from_shell;  // 1 while the start screen is redrawn after a shell
    LogonDate logon_date;
    LogonTime logon_time;
    int16_t logon_hour12;
    int16_t logon_pm;
    // The steady clock (not the time of day, which may be set meanwhile) when the
    // session started: its length goes in the system log at its end.
    long long started_ms;
};

extern Session session;

// Copies text into a fixed text field, cut to the field, always NUL-terminated.
template <int N>
void set_field(char (&field)[N], const char* text);
void set_field(char* field, int size, const char* text);

template <int N>
void set_field(char (&field)[N], const char* text)
{
    set_field(field, N, text);
}
