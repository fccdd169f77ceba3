// The screen the terminal tests draw: every byte 0-255 with a plain attribute, every
// foreground on every background, a blinking cell, and the cursor inside a window.
#pragma once

#include <cstdint>

#include "seam/screen.h"

// Rows 0-3: byte row*64 + col in columns 0-63, light grey on black.
inline constexpr int GLYPH_ROWS = 4;
inline constexpr int GLYPHS_PER_ROW = 64;
// Rows 5-12: an 'X' in foreground col (0-15) on background row-5 (0-7).
inline constexpr int COLOUR_TOP = 5;
// Row 14, column 0: green blinking on blue (130 on 1), as the capture notice is drawn.
inline constexpr int BLINK_ROW = 14;
inline constexpr uint8_t BLINK_ATTR = 0x80 | 0x10 | 0x02;
// The cursor at column 10, row 5 of the window (2, 3)-(79, 24), 1-based and relative to
// it: screen column 10, row 6 when counted from 0 over the whole screen.
inline constexpr int CURSOR_COL = 10, CURSOR_ROW = 6;

inline Screen terminal_fixture()
{
    Screen screen;
    for (int b = 0; b < 256; ++b)
        screen.at(b % GLYPHS_PER_ROW, b / GLYPHS_PER_ROW) = Cell{static_cast<uint8_t>(b), 0x07};
    for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 16; ++fg)
            screen.at(fg, COLOUR_TOP + bg) = Cell{'X', static_cast<uint8_t>(bg << 4 | fg)};
    screen.at(0, BLINK_ROW) = Cell{'B', BLINK_ATTR};
    screen.window = Window{2, 3, 79, 24};
    screen.cursor_x = 10;
    screen.cursor_y = 5;
    screen.generation = 1;
    return screen;
}
