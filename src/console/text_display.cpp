#include "console/text_display.h"

#include <cstring>
#include <string>

#include "bbsfiles/text_file.h"
#include "console/console.h"
#include "seam/dos_files.h"
#include "serial/caller_output.h"

namespace {

// A line of up to 80 characters with its line feed, or the next 80 of a longer line.
constexpr int PIECE = 80;

}  // namespace

bool show_text_file(const char* name)
{
    TextFile file;
    if (!file.open(dos_path(name).c_str())) {
        set_text_color(RED);
        console_printf("\n\nFile \"%s\" is missing!\n\n", name);
        set_text_color(YELLOW);
        return false;
    }
    char piece[PIECE + 1];
    for (;;) {
        int n = file.read_piece(piece, sizeof piece);
        // The end of the text, its Ctrl-Z, or a read error: a file that cannot be
        // read on is not retried.
        if (n <= 0)
            break;
        piece[n] = '\0';
        // As text, so that a "%" in the file is sent as a "%". A NUL in the file would
        // end the piece there as text: what follows it is sent too, the NUL itself not.
        for (const char* run = piece; run < piece + n; run += std::strlen(run) + 1)
            if (*run != '\0')
                caller_printf("%s", run);
    }
    file.close();
    caller_printf("\n");
    return true;
}
