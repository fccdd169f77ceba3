// Messages to the caller: to the caller's line (each line feed as LF CR) and the
// local text window together.
#pragma once

inline constexpr int CALLER_FORMAT_BUFFER = 2000;

void caller_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void caller_puts(const char* text);

// A one-key answer from the caller's line or the local keyboard: false for N or n.
bool caller_yes_no();
