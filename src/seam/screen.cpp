/*
 * Puts characters into the screen model; shown characters and line feeds share one path to the
 * next row, scrolling at the bottom. Screen's generation stays untouched, so a redraw needs the
 * caller to bump it.
 */
#include "seam/screen.h"

#include <algorithm>

#include "seam/ascii.h"

namespace {

// Working downwards copies each row before it is overwritten; a one-row area is only blanked.
void scroll_up(Screen& s, const TextArea& a)
{
    // Row by row: the relay scrolls the window once for every line the TNC sends.
    for (int row = a.top; row < a.bottom; ++row)
        std::copy(&s.at(a.left, row + 1), &s.at(a.right, row + 1) + 1, &s.at(a.left, row));
    for (int col = a.left; col <= a.right; ++col)
        s.at(col, a.bottom) = a.blank;
}

void next_row(Screen& s, const TextArea& a, int& x, int& y)
{
    x = 0;
    if (y < a.bottom - a.top)
        ++y;
    else
        scroll_up(s, a);
}

void show(Screen& s, const TextArea& a, int& x, int& y, uint8_t ch)
{
    Cell& cell = s.at(a.left + x, a.top + y);
    cell.ch = ch;
    if (!a.keep_attr)
        cell.attr = a.attr;
    // The wrap is immediate: in an 80-column area, writing at x 79 on the bottom row scrolls at
    // once.
    if (++x > a.right - a.left)
        next_row(s, a, x, y);
}

}  // namespace

void put_text_in_full(Screen& screen, const TextArea& area, int& x, int& y, uint8_t ch)
{
    switch (ch) {
    case BEL: ++screen.bells; break;
    case BS:
        if (x > 0)
            --x;
        break;
    case CR: x = 0; break;
    case LF: next_row(screen, area, x, y); break;  // text mode: a line feed is CR LF
    case CTRL_I:
        if (!area.tabs) {
            show(screen, area, x, y, ch);
            break;
        }
        // Writes before testing: x 5 gives three blanks, x 8 eight; a wrap to 0 also ends it.
        do
            show(screen, area, x, y, ' ');
        while (x % 8 != 0);
        break;
    default: show(screen, area, x, y, ch); break;
    }
}
