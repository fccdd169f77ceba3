// The terminal's keys as PC key codes: ASCII in the low byte, or 0 and the scan code.

#include "platform/pc_keys.h"

#include <curses.h>
#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PcKeys, CursesKeys)
{
    struct Case {
        int key;
        int code;
    };
    // clang-format off
    const Case cases[] = {
        {KEY_UP, 0x4800},    {KEY_DOWN, 0x5000},  {KEY_LEFT, 0x4B00},   {KEY_RIGHT, 0x4D00},
        {KEY_HOME, 0x4700},  {KEY_END, 0x4F00},   {KEY_PPAGE, 0x4900},  {KEY_NPAGE, 0x5100},
        {KEY_IC, 0x5200},    {KEY_DC, 0x5300},    {KEY_A1, 0x4700},     {KEY_A3, 0x4900},
        {KEY_B2, 0x4C00},    {KEY_C1, 0x4F00},    {KEY_C3, 0x5100},     {KEY_BTAB, 0x0F00},
        {KEY_SLEFT, 0x4B00}, {KEY_SRIGHT, 0x4D00}, {KEY_SR, 0x4800},    {KEY_SF, 0x5000},
        {KEY_ENTER, 13},     {KEY_BACKSPACE, 8},
        // F1-F10 run from 0x3B; F11 and F12 stand apart.
        {KEY_F(1), 0x3B00},  {KEY_F(2), 0x3C00},  {KEY_F(9), 0x4300},   {KEY_F(10), 0x4400},
        {KEY_F(11), 0x8500}, {KEY_F(12), 0x8600},
        // terminfo's F13-F24 are Shift-F1 to F12, F25-F36 Ctrl, F49-F60 Alt.
        {KEY_F(13), 0x5400}, {KEY_F(22), 0x5D00}, {KEY_F(23), 0x8700},  {KEY_F(24), 0x8800},
        {KEY_F(25), 0x5E00}, {KEY_F(34), 0x6700}, {KEY_F(35), 0x8900},  {KEY_F(36), 0x8A00},
        {KEY_F(49), 0x6800}, {KEY_F(58), 0x7100}, {KEY_F(59), 0x8B00},  {KEY_F(60), 0x8C00},
        // No PC code: Ctrl-Shift-Fn, keys beyond F60, the mouse.
        {KEY_F(37), -1},     {KEY_F(48), -1},     {KEY_F(61), -1},      {KEY_MOUSE, -1},
        {KEY_F(0), -1},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(pc_key_from_curses(c.key, ""), c.code) << "curses key " << c.key;
}

// Keys a terminal defines beyond curses' own codes come by their terminfo names.
TEST(PcKeys, TerminalDefinedKeysByName)
{
    struct Case {
        const char* name;
        int code;
    };
    // clang-format off
    const Case cases[] = {
        {"kLFT5", 0x7300}, {"kRIT5", 0x7400}, {"kUP5", 0x8D00}, {"kDN5", 0x9100}, {"kHOM5", 0x7700},
        {"kEND5", 0x7500}, {"kPRV5", 0x8400}, {"kNXT5", 0x7600}, {"kIC5", 0x9200}, {"kDC5", 0x9300},
        {"kUP3", 0x9800},  {"kDN3", 0xA000},  {"kLFT3", 0x9B00}, {"kRIT3", 0x9D00}, {"kEND3", 0x9F00},
        {"kDC3", 0xA300},  {"kUP6", 0x8D00},  {"kUP7", 0x8D00},  {"kUP4", 0x9800},
        // Shift alone changes nothing on the PC's cursor keys.
        {"kUP", 0x4800},   {"kDN", 0x5000},   {"kUP2", 0x4800},
        {"kUP9", -1},      {"kUP55", -1},     {"kxIN", -1},      {"", -1},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(pc_key_from_curses(KEY_MAX + 7, c.name), c.code) << c.name;
    // A name is looked at only for codes curses leaves to the terminal.
    EXPECT_EQ(pc_key_from_curses(KEY_MOUSE, "kLFT5"), -1);
}

TEST(PcKeys, TypedCharacters)
{
    struct Case {
        char32_t ch;
        int code;
    };
    // clang-format off
    const Case cases[] = {
        {U'a', 'a'},   {U'A', 'A'},  {U' ', ' '},     {U'~', '~'},   {13, 13},        {10, 10},
        {3, 3},        {27, 27},     {9, 9},          {8, 8},
        {0x7F, 8},                    // DEL is what most terminals send for Backspace
        {0, 0x0300},                  // NUL is Ctrl-@: 0 and scan code 3, as on the PC
        {U'\u00E9', 0x82},            // é
        {U'\u00C7', 0x80},            // Ç
        {U'\u00A3', 0x9C},            // £
        {U'\u20AC', -1},              // the euro sign cannot be typed on the PC
        {U'\u263A', -1},              // nor a smiling face
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(pc_key_from_char(c.ch), c.code) << "character " << static_cast<uint32_t>(c.ch);
}

TEST(PcKeys, EscapeSequences)
{
    struct Case {
        const char* seq;
        int code;
    };
    // clang-format off
    const Case cases[] = {
        {"[A", 0x4800},     {"OA", 0x4800},     {"[B", 0x5000},     {"[C", 0x4D00},     {"[D", 0x4B00},
        {"[H", 0x4700},     {"OF", 0x4F00},     {"[E", 0x4C00},     {"[Z", 0x0F00},
        {"[1;5D", 0x7300},  {"[1;5C", 0x7400},  {"[1;5A", 0x8D00},  {"[1;5B", 0x9100},  {"[1;5H", 0x7700},
        {"[1;5F", 0x7500},  {"[1;3A", 0x9800},  {"[1;3D", 0x9B00},  {"[1;2C", 0x4D00},  {"[1;5E", 0x8F00},
        {"[1;7D", 0x7300},  // Ctrl-Alt: Ctrl wins
        {"[1~", 0x4700},    {"[7~", 0x4700},    {"[2~", 0x5200},    {"[3~", 0x5300},    {"[4~", 0x4F00},
        {"[8~", 0x4F00},    {"[5~", 0x4900},    {"[6~", 0x5100},    {"[3;5~", 0x9300},  {"[2;3~", 0xA200},
        {"[5;5~", 0x8400},  {"[6;3~", 0xA100},
        {"OP", 0x3B00},     {"OS", 0x3E00},     {"[11~", 0x3B00},   {"[15~", 0x3F00},   {"[17~", 0x4000},
        {"[21~", 0x4400},   {"[23~", 0x8500},   {"[24~", 0x8600},   {"[1;2P", 0x5400},  {"O5P", 0x5E00},
        {"[1;5S", 0x6100},  {"[15;2~", 0x5800}, {"[24;5~", 0x8A00}, {"[23;3~", 0x8B00}, {"[17;3~", 0x6D00},
        // Not keys of the PC: dropped.
        {"[1;3E", -1},      {"[16~", -1},       {"[22~", -1},       {"[200~", -1},      {"[I", -1},
        {"[?1;2c", -1},     {"[1;5;7A", -1},    {"[9999~", -1},     {"[1;99A", -1},     {"[~", -1},
        {"[", -1},          {"O", -1},          {"", -1},           {"x", -1},          {"[M", -1},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(pc_key_from_escape(c.seq), c.code) << "ESC " << c.seq;
}

TEST(PcKeys, AltKeys)
{
    struct Case {
        char32_t ch;
        int code;
    };
    // clang-format off
    const Case cases[] = {
        {U'q', 0x1000}, {U'p', 0x1900}, {U'a', 0x1E00}, {U'l', 0x2600}, {U'z', 0x2C00}, {U'm', 0x3200},
        {U'x', 0x2D00}, {U'X', 0x2D00}, {U'1', 0x7800}, {U'9', 0x8000}, {U'0', 0x8100},
        {U'-', -1},     {U' ', -1},     {U'[', -1},     {U'\u00E9', -1}, {27, -1},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(pc_alt_key(c.ch), c.code) << "Alt with " << static_cast<uint32_t>(c.ch);
}

}  // namespace
