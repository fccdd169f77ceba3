#include "console/line_input.h"

#include <cstring>

#include "console/console.h"

namespace {

constexpr int ENTER = 13;

}  // namespace

// Every key is shown and stored as it comes; there are no editing keys, so a
// backspace is part of the text and an extended key stores its 0 (which ends the
// text there) and then its scan code. Once the text, its Enter and the closing zero
// would no longer fit, keys are still shown but not stored, and Enter still ends the
// line: nothing is ever written past the buffer.
void read_console_line(char* buffer, int size)
{
    if (buffer == nullptr || size <= 0)
        return;
    std::memset(buffer, 0, static_cast<std::size_t>(size));
    int stored = 0;
    for (;;) {
        int key = read_key();
        console_printf("%c", key);
        // The text may take size - 2 bytes, leaving one for its Enter and one for the zero.
        bool room = stored < size - 2 || (key == ENTER && stored <= size - 2);
        if (room)
            buffer[stored++] = static_cast<char>(key);
        if (key == ENTER)
            break;
    }
    // The Enter is the last character of the text; an empty text (its first stored
    // code a 0) is left as it is.
    std::size_t length = strnlen(buffer, static_cast<std::size_t>(size));
    if (length > 0)
        buffer[length - 1] = '\0';
    console_printf("%c", 10);
}
