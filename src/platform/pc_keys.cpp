#include "platform/pc_keys.h"

#include <curses.h>

#include <array>

#include "platform/cp437.h"
#include "seam/ascii.h"

namespace {

// The cursor block in its plain, Ctrl and Alt forms, keyed by the names terminals give
// the modified keys ("kLFT5" is Left with Ctrl: 2 Shift, 3 Alt, 4 Shift-Alt, 5 Ctrl,
// 6 Shift-Ctrl, 7 Ctrl-Alt). The PC has no codes of its own for Shift with these keys.
struct CursorKey {
    std::string_view name;
    uint8_t plain, ctrl, alt;  // 0: the PC has no code for that form
};
constexpr std::array<CursorKey, 10> CURSOR_KEYS = {{
    {"kUP", SCAN_UP, 0x8D, 0x98},
    {"kDN", SCAN_DOWN, 0x91, 0xA0},
    {"kLFT", SCAN_LEFT, 0x73, 0x9B},
    {"kRIT", SCAN_RIGHT, 0x74, 0x9D},
    {"kHOM", SCAN_HOME, 0x77, 0x97},
    {"kEND", SCAN_END, 0x75, 0x9F},
    {"kPRV", SCAN_PGUP, 0x84, 0x99},
    {"kNXT", SCAN_PGDN, 0x76, 0xA1},
    {"kIC", SCAN_INS, 0x92, 0xA2},
    {"kDC", SCAN_DEL, 0x93, 0xA3},
}};

constexpr CursorKey CENTER_KEY = {"kB2", SCAN_CENTER, 0x8F, 0};

// The modifier numbers of xterm: 1 plus 1 for Shift, 2 for Alt, 4 for Ctrl. Ctrl wins
// over Alt, Alt over Shift; the PC has no codes for the combinations.
enum class Modifier : uint8_t { none, shift, alt, ctrl, unknown };

Modifier modifier_of(int number)
{
    if (number < 1 || number > 16)
        return Modifier::unknown;
    int bits = number - 1;
    if ((bits & 4) != 0)
        return Modifier::ctrl;
    if ((bits & 2) != 0)
        return Modifier::alt;
    if ((bits & 1) != 0)
        return Modifier::shift;
    return Modifier::none;
}

int cursor_key(const CursorKey& k, Modifier modifier)
{
    uint8_t scan = 0;
    // clang-format off
    switch (modifier) {
    case Modifier::none: case Modifier::shift: scan = k.plain; break;
    case Modifier::alt: scan = k.alt; break;
    case Modifier::ctrl: scan = k.ctrl; break;
    case Modifier::unknown: break;
    }
    // clang-format on
    return scan != 0 ? pc_extended(scan) : -1;
}

int cursor_key_by_name(std::string_view name)
{
    for (const CursorKey& k : CURSOR_KEYS) {
        if (name.substr(0, k.name.size()) != k.name)
            continue;
        std::string_view suffix = name.substr(k.name.size());
        if (suffix.empty())
            return cursor_key(k, Modifier::shift);
        if (suffix.size() == 1 && suffix[0] >= '2' && suffix[0] <= '8')
            return cursor_key(k, modifier_of(suffix[0] - '0'));
        return -1;
    }
    return -1;
}

// Function keys as terminfo numbers them: F1-F12, then the same twelve with Shift
// (F13-F24), Ctrl (F25-F36), Ctrl-Shift (F37-F48) and Alt (F49-F60).
int function_key(int n)
{
    if (n < 1 || n > 60)
        return -1;
    int group = (n - 1) / 12;  // 0 plain, 1 Shift, 2 Ctrl, 3 Ctrl-Shift, 4 Alt
    int key = (n - 1) % 12;    // 0 for F1
    if (group == 3)
        return -1;  // the PC keyboard gives nothing for Ctrl-Shift-Fn
    int slot = group == 4 ? 3 : group;
    // The PC's codes: F1-F10 in four runs of ten, F11 and F12 in four pairs.
    static constexpr std::array<uint8_t, 4> FIRST_F1 = {0x3B, 0x54, 0x5E, 0x68};
    static constexpr std::array<uint8_t, 4> FIRST_F11 = {0x85, 0x87, 0x89, 0x8B};
    if (key < 10)
        return pc_extended(static_cast<uint8_t>(FIRST_F1[static_cast<std::size_t>(slot)] + key));
    return pc_extended(static_cast<uint8_t>(FIRST_F11[static_cast<std::size_t>(slot)] + key - 10));
}

int function_key(int n, Modifier modifier)
{
    switch (modifier) {
    case Modifier::none: return function_key(n);
    case Modifier::shift: return function_key(n + 12);
    case Modifier::ctrl: return function_key(n + 24);
    case Modifier::alt: return function_key(n + 48);
    case Modifier::unknown: break;
    }
    return -1;
}

// Up to two numeric parameters of a CSI sequence, "1;5" -> 1 and 5; absent ones stay 1.
bool parameters(std::string_view text, int& first, int& second)
{
    first = second = 1;
    int* target = &first;
    bool seen_digit = false;
    int value = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            if (value > 999)
                return false;
            seen_digit = true;
        } else if (c == ';' && target == &first) {
            if (seen_digit)
                first = value;
            target = &second;
            value = 0;
            seen_digit = false;
        } else {
            return false;
        }
    }
    if (seen_digit)
        *target = value;
    return true;
}

const CursorKey* cursor_key_of_final(char final)
{
    switch (final) {
    case 'A': return &CURSOR_KEYS[0];
    case 'B': return &CURSOR_KEYS[1];
    case 'D': return &CURSOR_KEYS[2];
    case 'C': return &CURSOR_KEYS[3];
    case 'H': return &CURSOR_KEYS[4];
    case 'F': return &CURSOR_KEYS[5];
    case 'E': return &CENTER_KEY;
    default: return nullptr;
    }
}

// The keys of "ESC [ n ~": the editing block and the function keys.
int tilde_key(int n, Modifier modifier)
{
    // clang-format off
    switch (n) {
    case 1: case 7: return cursor_key(CURSOR_KEYS[4], modifier);
    case 4: case 8: return cursor_key(CURSOR_KEYS[5], modifier);
    case 5: return cursor_key(CURSOR_KEYS[6], modifier);
    case 6: return cursor_key(CURSOR_KEYS[7], modifier);
    case 2: return cursor_key(CURSOR_KEYS[8], modifier);
    case 3: return cursor_key(CURSOR_KEYS[9], modifier);
    case 11: case 12: case 13: case 14: case 15: return function_key(n - 10, modifier);
    case 17: case 18: case 19: case 20: case 21: return function_key(n - 11, modifier);
    case 23: case 24: return function_key(n - 12, modifier);
    default: return -1;
    }
    // clang-format on
}

}  // namespace

int pc_key_from_escape(std::string_view seq)
{
    if (seq.size() < 2 || (seq[0] != '[' && seq[0] != 'O'))
        return -1;
    char final = seq.back();
    std::string_view body = seq.substr(1, seq.size() - 2);
    int first = 1, second = 1;
    if (!parameters(body, first, second))
        return -1;
    // SS3 (ESC O) carries the modifier alone, if any: "O5P" is Ctrl-F1 in some terminals.
    int modifier_number = seq[0] == 'O' ? first : (body.find(';') != std::string_view::npos ? second : 1);
    Modifier modifier = modifier_of(modifier_number);
    if (seq[0] == '[' && final == '~')
        return body.empty() ? -1 : tilde_key(first, modifier);
    if (seq[0] == '[' && final == 'Z' && body.empty())
        return pc_extended(SCAN_SHIFT_TAB);
    if (final >= 'P' && final <= 'S')
        return function_key(final - 'P' + 1, modifier);
    if (const CursorKey* k = cursor_key_of_final(final))
        return cursor_key(*k, modifier);
    return -1;
}

int pc_alt_key(char32_t ch)
{
    // Scan codes of the letter keys in keyboard order, and of the digit row (Alt-1 is
    // 0x78 up to Alt-0 at 0x81).
    static constexpr std::array<std::string_view, 3> ROWS = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static constexpr std::array<uint8_t, 3> FIRST = {0x10, 0x1E, 0x2C};
    if (ch >= 'A' && ch <= 'Z')
        ch = ch - 'A' + 'a';
    if (ch >= 'a' && ch <= 'z') {
        for (std::size_t r = 0; r < ROWS.size(); ++r) {
            std::size_t at = ROWS[r].find(static_cast<char>(ch));
            if (at != std::string_view::npos)
                return pc_extended(static_cast<uint8_t>(FIRST[r] + at));
        }
    }
    if (ch >= '1' && ch <= '9')
        return pc_extended(static_cast<uint8_t>(0x78 + (ch - '1')));
    if (ch == '0')
        return pc_extended(0x81);
    return -1;
}

int pc_key_from_char(char32_t ch)
{
    if (ch == 0)
        return pc_extended(SCAN_CTRL_2);
    if (ch == DEL)
        return BS;
    if (ch < 0x80)
        return static_cast<int>(ch);
    return cp437_byte(ch);
}

int pc_key_from_curses(int key, std::string_view name)
{
    if (key >= KEY_F(1) && key <= KEY_F(60))
        return function_key(key - KEY_F(0));
    // clang-format off
    switch (key) {
    case KEY_UP: case KEY_SR: return pc_extended(SCAN_UP);
    case KEY_DOWN: case KEY_SF: return pc_extended(SCAN_DOWN);
    case KEY_LEFT: case KEY_SLEFT: return pc_extended(SCAN_LEFT);
    case KEY_RIGHT: case KEY_SRIGHT: return pc_extended(SCAN_RIGHT);
    case KEY_HOME: case KEY_SHOME: case KEY_A1: case KEY_FIND: return pc_extended(SCAN_HOME);
    case KEY_END: case KEY_SEND: case KEY_C1: case KEY_SELECT: return pc_extended(SCAN_END);
    case KEY_PPAGE: case KEY_SPREVIOUS: case KEY_A3: return pc_extended(SCAN_PGUP);
    case KEY_NPAGE: case KEY_SNEXT: case KEY_C3: return pc_extended(SCAN_PGDN);
    case KEY_IC: case KEY_SIC: return pc_extended(SCAN_INS);
    case KEY_DC: case KEY_SDC: return pc_extended(SCAN_DEL);
    case KEY_B2: case KEY_BEG: return pc_extended(SCAN_CENTER);
    case KEY_BTAB: return pc_extended(SCAN_SHIFT_TAB);
    case KEY_ENTER: return 13;
    case KEY_BACKSPACE: return 8;
    default: break;
    }
    // clang-format on
    if (key > KEY_MAX)
        return cursor_key_by_name(name);
    return -1;
}
