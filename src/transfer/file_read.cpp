#include "transfer/file_read.h"

#include "console/console.h"
#include "console/start_screen.h"
#include "transfer/file_prompt.h"

namespace {

// A whole key: an extended key's scan code is taken with its 0, so that an arrow or
// Delete is one key here and never reads as the letter its scan code happens to be.
int read_whole_key()
{
    int key = read_key();
    if (key == 0)
        read_key();
    return key;
}

// Nothing else on the screen tells the sysop how to pause or stop a long text.
constexpr const char* READ_KEYS = "  SPACE or P pauses   S or N stops the read";

int upper(int key)
{
    return key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key;
}

// The keyboard, looked at once after each character: space or P pauses until any key,
// S or N stops. True when the read is to stop.
bool stop_asked()
{
    if (!key_waiting())
        return false;
    int key = upper(read_whole_key());
    if (key == ' ' || key == 'P') {
        read_whole_key();
        return false;
    }
    return key == 'S' || key == 'N';
}

}  // namespace

void read_ascii_file()
{
    char name[FILE_NAME_BUFFER];
    TextFile file;
    if (!open_typed_file("\nEnter filename to read: ", "[File read cancelled]", name, file))
        return;

    bool aborted = false;
    draw_bottom_keys(READ_KEYS);
    set_text_color(CYAN);
    for (;;) {
        int c = file.get();
        if (c < 0)
            break;  // the end, a Ctrl-Z or a read error
        console_printf("%c", c);
        if (stop_asked())
            aborted = true;
        if (aborted)
            break;
    }

    draw_bottom_line();
    set_text_color(WHITE);
    if (aborted)
        console_printf("\n[Operator ABORT]\n");
    else
        console_printf("\n[End of file reached for \"%s\"]\n", name);
    file.close();
    // Green, not the window's yellow: the TNC's text that follows shows in it.
    set_text_color(GREEN);
}
