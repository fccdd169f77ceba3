#include "agw_monitor.h"

#include <string_view>

namespace {

// The word after `key` in `text`, from `at` on, up to a blank; advances `at`.
bool field_after(std::string_view text, std::string_view key, std::size_t& at, std::string_view& value)
{
    const std::size_t k = text.find(key, at);
    if (k == std::string_view::npos)
        return false;
    const std::size_t start = k + key.size();
    const std::size_t end = text.find_first_of(" \r", start);
    if (end == std::string_view::npos || end == start)
        return false;
    value = text.substr(start, end - start);
    at = end;
    return true;
}

}  // namespace

// The modem's monitor text: " 1:Fm N0AAA-1 To N0BBB Via WIDE1-1*,N0DIG <UI pid=F0
// Len=5 >[12:00:00]\r" (the digipeaters and the time are optional), then the data,
// a carriage return and a NUL.
bool agw_monitor_line(const AgwFrame& frame, std::string& line)
{
    if (frame.kind != 'I' && frame.kind != 'U')
        return false;
    const std::string_view text = frame.data;
    std::size_t at = 0;
    std::string_view from;
    std::string_view to;
    if (!field_after(text, "Fm ", at, from) || !field_after(text, " To ", at, to))
        return false;
    const std::size_t header_end = text.find('\r', at);
    const std::size_t control = text.find(" <", at);
    if (header_end == std::string_view::npos || control == std::string_view::npos || control > header_end)
        return false;
    std::string_view via = text.substr(at, control - at);  // " Via A,B*" or nothing
    via = via.starts_with(" Via ") ? via.substr(5) : std::string_view{};
    while (!via.empty() && via.back() == ' ')
        via.remove_suffix(1);
    std::string_view data = text.substr(header_end + 1);
    while (!data.empty() && data.back() == '\0')
        data.remove_suffix(1);
    for (int i = 0; i < 2 && !data.empty() && data.back() == '\r'; ++i)
        data.remove_suffix(1);  // the modem's own line end, then the frame's last
    line.assign(from);
    line += '>';
    line += to;
    if (!via.empty()) {
        line += ',';
        line += via;
    }
    line += ':';
    line += data;
    return true;
}
