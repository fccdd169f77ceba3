// The relay screen: status line (row 1), text window (rows 2-24), bottom line (row 25).
#pragma once

void draw_start_screen();
void read_clock();
void draw_bottom_line();
