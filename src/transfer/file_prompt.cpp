/*
 * Asks for a name and opens that file; a cancelled prompt and a failed open both return false,
 * differing only in the message shown.
 */
#include "transfer/file_prompt.h"

#include "console/console.h"
#include "console/line_input.h"

bool open_typed_file(const char* prompt, const char* cancelled, char (&name)[FILE_NAME_BUFFER], TextFile& file)
{
    console_printf("%s", prompt);
    if (!read_console_line(name, FILE_NAME_BUFFER)) {
        console_printf("%s\n", cancelled);
        return false;
    }
    if (file.open(name))
        return true;
    console_printf("\nFile error for [%s] - ABORTING.\n", name);
    return false;
}
