// What a line of tnc.log looks like, for tests that read back the session log.
#pragma once

#include <string>
#include <string_view>

// Whether `line` is one whole session line, date and time of any value, then `rest`
// and the line end: " 3/07/92  14:05  John Smith [W1ABC]" and CR LF.
inline bool is_log_line(std::string_view line, std::string_view rest)
{
    const std::string_view mask = " M9/99/99  99:99  ";  // 9 a digit, M a month's first place
    if (line.size() != mask.size() + rest.size() + 2 || line.substr(mask.size()) != std::string(rest) + "\r\n")
        return false;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        const char c = line[i];
        const bool digit = c >= '0' && c <= '9';
        if ((mask[i] == '9' && !digit) || (mask[i] == 'M' && c != ' ' && c != '1') ||
            (mask[i] != '9' && mask[i] != 'M' && c != mask[i]))
            return false;
    }
    return true;
}

// How many lines `log` holds when every one of them is a whole session line with
// `rest` (see is_log_line); -1 when any is not, or the log ends inside a line.
inline int whole_log_lines(std::string_view log, std::string_view rest)
{
    int lines = 0;
    while (!log.empty()) {
        const std::size_t end = log.find("\r\n");
        if (end == std::string_view::npos || !is_log_line(log.substr(0, end + 2), rest))
            return -1;
        log.remove_prefix(end + 2);
        ++lines;
    }
    return lines;
}
