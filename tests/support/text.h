// Small helpers for what the tests read back from a program: bytes made printable for
// a failure message, how often a piece of text occurs, and bytes given by value or in
// hexadecimal.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

// `bytes` in C escapes; each line feed also ends a line, so that a screenful stays
// readable.
inline std::string shown(std::string_view bytes)
{
    std::string out;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '\n')
            out += "\\n\n";
        else if (b == '\r')
            out += "\\r";
        else if (b < 0x20 || b >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", b);
            out += buf;
        } else
            out += c;
    }
    return out;
}

// How many times `what` occurs in `text`, overlaps counted.
inline int count_of(std::string_view text, std::string_view what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Bytes given by their values: bytes({255, 251, 1}) for IAC WILL ECHO.
inline std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int b : values)
        out.push_back(static_cast<char>(b));
    return out;
}

// A hexadecimal digit's value, or -1.
inline int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Bytes written as hexadecimal pairs, blanks between: from_hex("C0 00 41 C0").
inline std::string from_hex(std::string_view text)
{
    std::string out;
    unsigned value = 0;
    int digits = 0;
    for (char c : text) {
        const int d = hex_digit(c);
        if (d < 0)
            continue;
        value = value << 4 | static_cast<unsigned>(d);
        if (++digits == 2) {
            out.push_back(static_cast<char>(value));
            value = 0;
            digits = 0;
        }
    }
    return out;
}

// Bytes as hexadecimal pairs, as from_hex() reads them.
inline std::string to_hex(std::string_view bytes)
{
    std::string out;
    for (char c : bytes) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(c));
        if (!out.empty())
            out += ' ';
        out += pair;
    }
    return out;
}

// Whether what a program wrote on its standard error holds a report of AddressSanitizer,
// LeakSanitizer or UndefinedBehaviorSanitizer.
inline bool has_sanitizer_report(std::string_view errors)
{
    return errors.find("Sanitizer") != std::string_view::npos || errors.find("runtime error") != std::string_view::npos;
}
