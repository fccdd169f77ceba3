/*
 * Splits the text at its first dash and checks the base, then any SSID, refusing at the first part
 * that breaks the rule.
 */
#include "bbsfiles/callsign.h"

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Only the ASCII letters: a TNC knows no others.
bool is_letter_or_digit(char c)
{
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr std::size_t BASE_MAX = 6;
constexpr int SSID_MAX = 15;

}  // namespace

bool is_callsign(std::string_view text)
{
    const std::size_t dash = text.find('-');
    // Without a dash, npos as the count takes the whole text.
    const std::string_view base = text.substr(0, dash);
    if (base.empty() || base.size() > BASE_MAX)
        return false;
    for (char c : base)
        if (!is_letter_or_digit(c))
            return false;
    if (dash == std::string_view::npos)
        return true;

    const std::string_view ssid = text.substr(dash + 1);
    // Two digits at most also keep value within 99, so it cannot overflow.
    if (ssid.empty() || ssid.size() > 2)
        return false;
    int value = 0;
    for (char c : ssid) {
        if (!is_digit(c))
            return false;
        value = value * 10 + (c - '0');
    }
    // "07" passes as 7; "16" is refused.
    return value <= SSID_MAX;
}
