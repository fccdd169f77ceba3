// The relay screen: status line (row 1), text window (rows 2-24), bottom line (row 25).
#pragma once

void draw_start_screen();
void read_clock();
void draw_bottom_line();
// The bottom line while a local operation takes keys of its own: the notice field,
// then `keys` where the ESC hint and the exit keys stand (nullptr: the usual line).
// Like draw_bottom_line it leaves the cursor where it was in the text window.
void draw_bottom_keys(const char* keys);
