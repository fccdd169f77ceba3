#include "transfer/file_prompt.h"

#include "console/console.h"
#include "console/line_input.h"

bool open_typed_file(const char* prompt, char (&name)[FILE_NAME_BUFFER], TextFile& file)
{
    console_printf("%s", prompt);
    read_console_line(name, FILE_NAME_BUFFER);
    if (file.open(name))
        return true;
    console_printf("\nFile error for [%s] - ABORTING.\n", name);
    return false;
}
