#include "console/line_input.h"

#include <cstring>

#include "console/console.h"
#include "seam/ascii.h"
#include "seam/driver.h"

namespace {

// Rubs out the character just before the cursor, also when the text ran over the
// window's right edge and the cursor stands at the start of the next row.
void rub_out()
{
    const int x = where_x();
    const int y = where_y();
    if (x > 1) {
        console_printf("\b \b");
        return;
    }
    if (y <= 1)
        return;
    const Window& w = local_screen().window;
    const int last_column = w.right - w.left + 1;
    goto_xy(last_column, y - 1);
    console_putc(' ');
    goto_xy(last_column, y - 1);
}

}  // namespace

// The buffer holds what the screen shows: printable keys are shown and stored,
// Backspace (8, or 127 as many terminals send it) takes the last one away from both,
// and control keys and extended keys are neither, so that a name never holds a byte
// the sysop did not see. Once the text, an Enter and the closing zero would no longer
// fit, further keys are left out too. Enter ends the line; ESC gives it up.
bool read_console_line(char* buffer, int size)
{
    if (buffer == nullptr || size <= 0)
        return false;
    std::memset(buffer, 0, static_cast<std::size_t>(size));
    int stored = 0;
    bool entered = false;
    for (;;) {
        const int key = read_key();
        if (key == CR) {
            entered = true;
            break;
        }
        if (key == ESC)
            break;
        if (key == 0) {
            read_key();  // the extended key's scan code
            continue;
        }
        if (key == BS || key == DEL) {
            if (stored > 0) {
                buffer[--stored] = '\0';
                rub_out();
            }
            continue;
        }
        if (is_control(static_cast<uint8_t>(key)) || stored >= size - 2)
            continue;
        buffer[stored++] = static_cast<char>(key);
        console_putc(static_cast<uint8_t>(key));
    }
    if (!entered)
        std::memset(buffer, 0, static_cast<std::size_t>(size));
    console_printf("%c%c", CR, LF);
    return entered;
}
