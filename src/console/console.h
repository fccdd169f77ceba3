// The console operations everything on the local screen is drawn with: a current
// window, a cursor and an attribute over the 80 by 25 cell model, with the PC's
// rules for control characters. Coordinates are 1-based, column first.
#pragma once

#include <cstdint>

void set_window(int left, int top, int right, int bottom);
void clear_window();
void goto_xy(int column, int row);
int where_x();
int where_y();
void set_text_color(int value);
void set_text_background(int value);
void console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void console_write(const char* text, int length);  // the same rules, for bytes already formatted
void console_putc(uint8_t ch);
// What the sysop must see: `text` in red on a row of its own (a new row first when
// the cursor is not at the start of one), then yellow, the relay window's colour.
void console_alert(const char* text);

int read_key();       // waits; an extended key gives 0, then its scan code
int read_key_echo();  // read_key, then the key written as console_printf would
int key_waiting();    // non-zero when a key waits; a Ctrl-C seen here runs the break handler

// Two bytes a cell (character, attribute), row by row.
void save_region(int left, int top, int right, int bottom, uint8_t* buffer);
void restore_region(int left, int top, int right, int bottom, const uint8_t* buffer);

void set_break_handler(int (*handler)());

// PC palette.
inline constexpr int BLACK = 0, BLUE = 1, GREEN = 2, CYAN = 3, RED = 4, YELLOW = 14, WHITE = 15;
inline constexpr int BLINK = 128;
