// What a file read in DOS text mode holds, worked out the plain way, for the targets
// to compare the program's readers against: carriage returns dropped, the text ended
// at the first Ctrl-Z, lines split at line feeds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

inline std::string dos_text(std::string_view bytes)
{
    std::string out;
    for (char c : bytes) {
        if (c == '\x1A')
            break;
        if (c != '\r')
            out += c;
    }
    return out;
}

// The lines of a text without their line feeds; a last line without one counts.
inline std::vector<std::string> dos_lines(std::string_view bytes)
{
    const std::string text = dos_text(bytes);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A line as a fixed text field of `size` bytes holds it: cut to size - 1, and read as
// a C string (a NUL in the line ends it).
inline std::string field_value(const std::vector<std::string>& lines, std::size_t index, std::size_t size)
{
    if (index >= lines.size())
        return "";
    std::string value = lines[index].substr(0, size - 1);
    return value.substr(0, value.find('\0'));
}
