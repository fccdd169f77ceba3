// The local screen's model: 80 by 25 cells of character and attribute, as PC video
// memory holds them, with the console's cursor, window and attribute. It knows nothing
// of how it is drawn; a renderer reads it (and its generation) and draws it somewhere.
#pragma once

#include <array>
#include <cstdint>

inline constexpr int SCREEN_COLS = 80;
inline constexpr int SCREEN_ROWS = 25;

struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;

    bool operator==(const Cell&) const = default;
};

struct Window {
    int left = 1, top = 1, right = SCREEN_COLS, bottom = SCREEN_ROWS;  // 1-based, inclusive
};

struct Screen {
    std::array<Cell, SCREEN_COLS * SCREEN_ROWS> cells{};
    Window window{};
    int cursor_x = 1;  // 1-based, relative to the window
    int cursor_y = 1;
    uint8_t attr = 0x07;      // foreground bits 0-3, background 4-6, blink 7
    uint32_t generation = 0;  // bumped on every change a renderer should draw
    uint32_t bells = 0;       // BEL written so far; a renderer rings for each new one

    Cell& at(int col, int row) { return cells[static_cast<std::size_t>(row * SCREEN_COLS + col)]; }  // 0-based
    const Cell& at(int col, int row) const { return cells[static_cast<std::size_t>(row * SCREEN_COLS + col)]; }
};

// Where a renderer puts the cursor: the model's place is window-relative and 1-based,
// this one is in screen coordinates from 0, and kept on the screen.
inline void screen_cursor(const Screen& screen, int& col, int& row)
{
    col = screen.window.left - 1 + screen.cursor_x - 1;
    row = screen.window.top - 1 + screen.cursor_y - 1;
    col = col < 0 ? 0 : col >= SCREEN_COLS ? SCREEN_COLS - 1 : col;
    row = row < 0 ? 0 : row >= SCREEN_ROWS ? SCREEN_ROWS - 1 : row;
}

// Where text is written, and how: the PC's rules for the control characters over a
// region of the screen. The console writes in its window, in the current attribute;
// standard output, as DOS wrote it, over the whole screen in the attributes already
// there, with its tabs.
struct TextArea {
    int left = 0, top = 0;  // 0-based, inclusive
    int right = SCREEN_COLS - 1, bottom = SCREEN_ROWS - 1;
    uint8_t attr = 0x07;     // the attribute of what is written
    bool keep_attr = false;  // write only the characters, the attributes kept
    bool tabs = false;       // TAB goes to the next multiple of eight; else it is shown
    Cell blank{};            // what a row scrolled in is filled with
};

// Writes one character at (x, y), 0-based within the area, and moves them on: BEL
// rings, BS goes back within the row, CR to the row's start, LF to the next row's
// start; anything else is shown and the place moves on, to the next row after the
// last column. Past the last row the area scrolls up by a row.
void put_text_in_full(Screen& screen, const TextArea& area, int& x, int& y, uint8_t ch);

// The same, with the case of most characters the relay writes done in line: one that
// is shown where it is, the place moving on within its row.
inline void put_text(Screen& screen, const TextArea& area, int& x, int& y, uint8_t ch)
{
    constexpr uint8_t LAST_RULED = 0x0D;  // BEL, BS, TAB, LF and CR are at or below CR
    if (ch <= LAST_RULED || x >= area.right - area.left) {
        put_text_in_full(screen, area, x, y, ch);
        return;
    }
    Cell& cell = screen.at(area.left + x, area.top + y);
    cell.ch = ch;
    if (!area.keep_attr)
        cell.attr = area.attr;
    ++x;
}
