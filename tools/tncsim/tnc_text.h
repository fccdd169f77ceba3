// The words of the TNC's command lines: upper case, blanks, arguments, switches.
#pragma once

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace tnc_text {

inline std::string upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

inline bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

inline std::string_view trim(std::string_view text)
{
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Words of a command's arguments, split at blanks and commas.
inline std::vector<std::string_view> words(std::string_view text)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (is_blank(text[i]) || text[i] == ','))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && !is_blank(text[i]) && text[i] != ',')
            ++i;
        if (i > start)
            out.push_back(text.substr(start, i - start));
    }
    return out;
}

inline std::string_view on_off(bool flag)
{
    return flag ? "ON" : "OFF";
}

}  // namespace tnc_text
