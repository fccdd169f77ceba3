// The terminal's keys as PC key codes: the ASCII code in the low byte, or, for a key that
// has none (arrows, F-keys, Home, ...), 0 in the low byte and the key's PC scan code in
// the high byte, as the PC BIOS gives them.
#pragma once

#include <cstdint>
#include <string_view>

// The key code of a key without an ASCII code.
constexpr int pc_extended(uint8_t scan_code)
{
    return scan_code << 8;
}

inline constexpr uint8_t SCAN_F1 = 0x3B;  // F1 to F10 are 0x3B to 0x44
inline constexpr uint8_t SCAN_F11 = 0x85;
inline constexpr uint8_t SCAN_F12 = 0x86;
inline constexpr uint8_t SCAN_HOME = 0x47;
inline constexpr uint8_t SCAN_UP = 0x48;
inline constexpr uint8_t SCAN_PGUP = 0x49;
inline constexpr uint8_t SCAN_LEFT = 0x4B;
inline constexpr uint8_t SCAN_CENTER = 0x4C;  // keypad 5
inline constexpr uint8_t SCAN_RIGHT = 0x4D;
inline constexpr uint8_t SCAN_END = 0x4F;
inline constexpr uint8_t SCAN_DOWN = 0x50;
inline constexpr uint8_t SCAN_PGDN = 0x51;
inline constexpr uint8_t SCAN_INS = 0x52;
inline constexpr uint8_t SCAN_DEL = 0x53;
inline constexpr uint8_t SCAN_SHIFT_TAB = 0x0F;
inline constexpr uint8_t SCAN_CTRL_2 = 0x03;  // Ctrl-@, the key that types NUL

// A typed character, as a Unicode code point, to its key code; -1 for a character the PC
// keyboard cannot type (it is dropped). DEL (127) is the Backspace key and gives 8; NUL
// is Ctrl-@; a character of code page 437 above 127 gives its byte ("é" is 0x82).
int pc_key_from_char(char32_t ch);

// A curses key code (KEY_UP, KEY_F(1), ...) to its PC key code; -1 for a key with none.
// `name` is what keyname() says of the key: terminals define keys of their own, such as
// "kLFT5" for Ctrl-Left, which have no fixed curses code.
int pc_key_from_curses(int key, std::string_view name);

// An escape sequence the terminal's description does not name, as xterm and its kin send
// for modified keys: `seq` is what follows the ESC, such as "[1;5D" (Ctrl-Left) or
// "[15;2~" (Shift-F5). -1 for a sequence that is not a key the PC has; such a sequence is
// dropped whole, so that its ESC is not taken for the Escape key.
int pc_key_from_escape(std::string_view seq);

// The key code of Alt with a letter or digit (a terminal sends ESC and the character),
// or -1 when the PC keyboard has none for that character.
int pc_alt_key(char32_t ch);
