// A bare line of input at the local keyboard.
#pragma once

void read_console_line(char* buffer, int size);
