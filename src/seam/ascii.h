// The control characters KORVELIN acts on, as keys at the console and as bytes on
// its lines: the one list of them, for the program, its driver and the TNC emulator.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr uint8_t NUL = 0;
inline constexpr uint8_t CTRL_B = 2;
inline constexpr uint8_t CTRL_C = 3;
inline constexpr uint8_t CTRL_D = 4;
inline constexpr uint8_t CTRL_F = 6;
inline constexpr uint8_t BEL = 7;
inline constexpr uint8_t BS = 8;
inline constexpr uint8_t CTRL_I = 9;  // also the Tab key
inline constexpr uint8_t LF = 10;
inline constexpr uint8_t CTRL_K = 11;
inline constexpr uint8_t CR = 13;
inline constexpr uint8_t XON = 17;  // CTRL Q: the far end may send again
inline constexpr uint8_t CTRL_R = 18;
inline constexpr uint8_t XOFF = 19;  // CTRL S: the far end must stop sending
inline constexpr uint8_t CTRL_X = 24;
inline constexpr uint8_t CTRL_Z = 26;  // the end of a DOS text file
inline constexpr uint8_t ESC = 27;
inline constexpr uint8_t DEL = 127;  // the Backspace key of many terminals

// Below 32, and DEL: what a terminal may act on rather than show.
inline constexpr bool is_control(uint8_t c)
{
    return c < 32 || c == DEL;
}

// Text from outside (a door file's name, a line of HAMUSERS.DAT, an argument) with
// every control character as "?": fit for a log that later callers are shown, and for
// any terminal a message is written on.
inline std::string printable(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (is_control(static_cast<uint8_t>(c)))
            c = '?';
    return out;
}
