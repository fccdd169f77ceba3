// The sysop's terminal keys as PC key codes: escape sequences, typed characters,
// Alt with a character, curses key codes and the names terminals give their own
// keys; and the other way, the glyphs the screen is drawn with. What must hold: an
// escape sequence is a key without an ASCII code or nothing, never a character (so
// no sequence types a Ctrl-C or an ESC); a typed glyph is never taken for a control
// character, and a character above 127 gives only the code page 437 byte whose
// glyph it is; Alt keys are extended codes; what the screen draws for any byte is a
// glyph, never a control character of the terminal's, and its ASCII stand-in is
// printable.
//
// Input: an escape sequence as the terminal reads it (up to its final byte), then
// groups of four bytes, each a code point and a curses key code with a name.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "platform/cp437.h"
#include "platform/pc_keys.h"

namespace {

bool extended(int code)
{
    return code > 0 && code <= 0xFFFF && (code & 0xFF) == 0;
}

// A control character of Unicode (C0, DEL, C1), as a terminal would act on it.
bool control(char32_t ch)
{
    return ch < 0x20 || (ch >= 0x7F && ch <= 0x9F);
}

// A key code the program takes for a control key: the PC's are C0 and DEL only, its
// bytes 0x80 to 0x9F being letters of code page 437.
bool control_key(int code)
{
    return code >= 0 && (code < 0x20 || code == 0x7F);
}

void check_escape(std::string_view seq)
{
    const int code = pc_key_from_escape(seq);
    FUZZ_REQUIRE(code == -1 || extended(code),
                 "ESC " + printable(seq) + " gives the character code " + std::to_string(code));
}

// As the terminal collects a sequence after ESC: "[" or "O", then parameter and
// intermediate bytes up to a final byte, at most 16 in all.
std::string_view collected(std::string_view bytes)
{
    if (bytes.empty() || (bytes[0] != '[' && bytes[0] != 'O'))
        return bytes.substr(0, 1);
    std::size_t n = 1;
    while (n < bytes.size() && n <= 16) {
        const auto b = static_cast<unsigned char>(bytes[n]);
        if (b < 0x20 || b > 0x7E)
            break;
        ++n;
        if (b >= 0x40)
            break;
    }
    return bytes.substr(0, n);
}

void check_character(char32_t ch)
{
    const int code = pc_key_from_char(ch);
    if (ch == 0) {
        FUZZ_REQUIRE(code == pc_extended(SCAN_CTRL_2), "NUL is not Ctrl-@");
    } else if (ch == 0x7F) {
        FUZZ_REQUIRE(code == 8, "DEL is not the Backspace key");
    } else if (ch < 0x80) {
        FUZZ_REQUIRE(code == static_cast<int>(ch), "an ASCII character changed");
    } else {
        FUZZ_REQUIRE(code == -1 || (code >= 0x80 && code <= 0xFF && cp437_glyph(static_cast<uint8_t>(code)) == ch),
                     "U+" + std::to_string(static_cast<uint32_t>(ch)) + " gives " + std::to_string(code));
    }
    if (!control(ch))
        FUZZ_REQUIRE(!control_key(code),
                     "the glyph U+" + std::to_string(static_cast<uint32_t>(ch)) + " taken for a control character");

    const int alt = pc_alt_key(ch);
    FUZZ_REQUIRE(alt == -1 || extended(alt), "an Alt key with an ASCII code");
}

void check_curses(int key, std::string_view name)
{
    const int code = pc_key_from_curses(key, name);
    FUZZ_REQUIRE(code == -1 || code == 8 || code == 13 || extended(code),
                 "curses key " + std::to_string(key) + " (" + printable(name) + ") gives " + std::to_string(code));
}

void check_glyph(uint8_t byte)
{
    const char32_t glyph = cp437_glyph(byte);
    FUZZ_REQUIRE(!control(glyph), "byte " + std::to_string(byte) + " drawn as a control character");
    const char ascii = cp437_ascii(byte);
    FUZZ_REQUIRE(ascii >= 0x20 && ascii < 0x7F, "byte " + std::to_string(byte) + " has no printable stand-in");
    if (byte >= 0x80)
        FUZZ_REQUIRE(cp437_byte(glyph) == byte, "the glyph of byte " + std::to_string(byte) + " types another byte");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    check_escape(all.substr(0, 64));
    const std::string_view seq = collected(all);
    check_escape(seq);
    input.take(seq.size());

    while (!input.empty()) {
        const std::string_view group = input.take(4);
        uint32_t value = 0;
        for (char c : group)
            value = value << 8 | static_cast<uint8_t>(c);
        check_character(static_cast<char32_t>(value));
        check_character(static_cast<char32_t>(value & 0x1FFFFF));
        check_character(static_cast<char32_t>(value & 0xFFFF));
        check_character(static_cast<char32_t>(value & 0xFF));
        check_curses(static_cast<int>(value & 0x3FF), group);
        check_curses(static_cast<int>(value), group);
        check_glyph(static_cast<uint8_t>(value));
    }
    return 0;
}
