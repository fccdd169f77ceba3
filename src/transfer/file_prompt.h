// The sysop's file prompt of the ASCII send and the file read: the name typed at the
// console, the file opened as DOS text, the same words when it cannot be.
#pragma once

#include "bbsfiles/text_file.h"

inline constexpr int FILE_NAME_BUFFER = 128;

// Writes the prompt, reads the name and opens the file. False when the sysop gave
// up the prompt with ESC (`cancelled` is then written, in the colour in force) or
// when no file of that name can be opened for reading (the file-error line).
bool open_typed_file(const char* prompt, const char* cancelled, char (&name)[FILE_NAME_BUFFER], TextFile& file);
