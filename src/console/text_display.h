// A text file sent to the caller and the local window.
#pragma once

// False (and a red line locally) when the file cannot be opened.
bool show_text_file(const char* name);
