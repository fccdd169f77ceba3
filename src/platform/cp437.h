// Code page 437, the character set of the PC's text screen: the glyph each of the 256
// bytes shows, so that a terminal can draw the cell model as a PC would.
#pragma once

#include <cstdint>

// The glyph a PC screen shows for `byte`, as a Unicode code point. Every control byte has
// a picture (1 is a smiling face); byte 0 shows as a blank, 255 as a no-break space.
char32_t cp437_glyph(uint8_t byte);

// The byte from 128 to 255 whose glyph is `code_point`, or -1 when there is none. Used to
// take a typed character such as "é" as the PC byte for it.
int cp437_byte(char32_t code_point);

// A printable ASCII stand-in for `byte`, for terminals that cannot show Unicode.
char cp437_ascii(uint8_t byte);
