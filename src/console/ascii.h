// The control characters KORVELIN acts on, as keys at the console and as bytes on
// its lines.
#pragma once

#include <cstdint>

inline constexpr uint8_t CTRL_B = 2;
inline constexpr uint8_t CTRL_C = 3;
inline constexpr uint8_t CTRL_D = 4;
inline constexpr uint8_t CTRL_F = 6;
inline constexpr uint8_t BEL = 7;
inline constexpr uint8_t BS = 8;
inline constexpr uint8_t CTRL_I = 9;   // also the Tab key
inline constexpr uint8_t LF = 10;
inline constexpr uint8_t CTRL_K = 11;
inline constexpr uint8_t CR = 13;
inline constexpr uint8_t CTRL_R = 18;
inline constexpr uint8_t CTRL_X = 24;
inline constexpr uint8_t CTRL_Z = 26;  // the end of a DOS text file
inline constexpr uint8_t ESC = 27;
