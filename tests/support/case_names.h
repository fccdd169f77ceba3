// Names for the cases of parameterised tests, so that gtest and ctest name a case by
// what it is ("caller_CR", "BBS_minus_2", "the_marker_lets_nobody_in") rather than by
// its number or its bytes. A test name may hold only letters, digits and '_'.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace case_names_detail {

inline bool is_alnum(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Characters that only part the words of a description.
inline bool is_separator(unsigned char c)
{
    return std::string_view(" =,.:;'\"()[]{}`-_").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace case_names_detail

// A word for one character that is not a letter or a digit.
inline std::string char_name(unsigned char c)
{
    switch (c) {
    case 0: return "NUL";
    case 7: return "BEL";
    case 8: return "BS";
    case 9: return "Tab";
    case 10: return "LF";
    case 13: return "CR";
    case 27: return "Esc";
    case 127: return "DEL";
    case ' ': return "Space";
    case '!': return "bang";
    case '"': return "dquote";
    case '#': return "hash";
    case '$': return "dollar";
    case '%': return "percent";
    case '&': return "amp";
    case '\'': return "quote";
    case '(': return "lparen";
    case ')': return "rparen";
    case '*': return "star";
    case '+': return "plus";
    case ',': return "comma";
    case '-': return "minus";
    case '.': return "dot";
    case '/': return "slash";
    case ':': return "colon";
    case ';': return "semicolon";
    case '<': return "lt";
    case '=': return "eq";
    case '>': return "gt";
    case '?': return "query";
    case '@': return "at";
    case '[': return "lbracket";
    case '\\': return "backslash";
    case ']': return "rbracket";
    case '^': return "caret";
    case '_': return "underscore";
    case '`': return "backtick";
    case '{': return "lbrace";
    case '|': return "bar";
    case '}': return "rbrace";
    case '~': return "tilde";
    default: break;
    }
    if (c < 32)
        return std::string("Ctrl") + static_cast<char>('@' + c);
    char hex[8];
    std::snprintf(hex, sizeof hex, "x%02X", c);
    return hex;
}

// `text` as a name: letters and digits kept, blanks and the punctuation of a sentence
// made one '_', every other character spelled out ("/?" is slash_query, "x\ny" is
// x_LF_y); a minus that starts a number is spelled too. Three or more of the same
// spelled character are counted ("LFx22"). Nothing left gives "Empty".
inline std::string case_name(std::string_view text)
{
    using namespace case_names_detail;
    std::string out;
    bool part = false;  // a word ended: the next one starts after a '_'
    auto word = [&](const std::string& w) {
        if (!out.empty())
            out += '_';
        out += w;
        part = true;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (is_alnum(c)) {
            if (part && !out.empty())
                out += '_';
            part = false;
            out += static_cast<char>(c);
            continue;
        }
        const bool minus_sign = c == '-' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9' &&
                                (i == 0 || !is_alnum(static_cast<unsigned char>(text[i - 1])));
        if (is_separator(c) && !minus_sign) {
            part = true;
            continue;
        }
        std::size_t run = 1;
        while (i + run < text.size() && text[i + run] == text[i])
            ++run;
        if (run >= 3) {
            word(char_name(c) + "x" + std::to_string(run));
            i += run - 1;
        } else {
            word(char_name(c));
        }
    }
    return out.empty() ? "Empty" : out;
}

// Words joined by blanks, then named: an argument list as BBS_1_TNC_2.
inline std::string case_name(const std::vector<std::string>& words)
{
    std::string joined;
    for (const auto& w : words)
        joined += (joined.empty() ? "" : " ") + w;
    return case_name(joined);
}

// A key code as the console gives it: a character by itself or its name, "Space" for
// a blank, a code with a scan code in the high byte in hexadecimal ("x4800").
inline std::string key_name(int code)
{
    if (code > 0xFF) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "x%04X", static_cast<unsigned>(code));
        return hex;
    }
    const auto c = static_cast<unsigned char>(code);
    return case_names_detail::is_alnum(c) ? std::string(1, static_cast<char>(c)) : char_name(c);
}

// The name generator for cases that carry their description in a `name` or `what`
// field: INSTANTIATE_TEST_SUITE_P(Cases, Suite, ::testing::Values(...), CaseName{}).
struct CaseName {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const
    {
        if constexpr (requires { info.param.name; })
            return case_name(info.param.name);
        else
            return case_name(info.param.what);
    }
};
