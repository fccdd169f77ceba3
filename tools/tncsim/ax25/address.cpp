/*
 * Turns callsign text with an optional SSID into an Address and back, and compares two addresses
 * by callsign and SSID. parse_address upper-cases the callsign before valid_call judges it, and
 * writes its result only once both parts have passed, so a refused text leaves the caller's
 * Address as it was.
 */
#include "ax25/address.h"

namespace ax25 {

namespace {

bool call_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

bool valid_call(std::string_view call)
{
    if (call.empty() || call.size() > 6)
        return false;
    for (char c : call)
        if (!call_char(c))
            return false;
    return true;
}

bool parse_address(std::string_view text, Address& address)
{
    const std::size_t dash = text.find('-');
    std::string call;
    for (char c : text.substr(0, dash))
        call.push_back(upper(c));
    if (!valid_call(call))
        return false;
    int ssid = 0;
    if (dash != std::string_view::npos) {
        const std::string_view digits = text.substr(dash + 1);
        // Two digits at most keep ssid under 100 before the range check. "N0ABC-" is refused,
        // while "N0ABC-07" is taken as 7.
        if (digits.empty() || digits.size() > 2)
            return false;
        for (char c : digits) {
            if (c < '0' || c > '9')
                return false;
            ssid = ssid * 10 + (c - '0');
        }
        if (ssid > 15)
            return false;
    }
    address = Address{std::move(call), static_cast<uint8_t>(ssid)};
    return true;
}

std::string address_text(const Address& address)
{
    return address.ssid == 0 ? address.call : address.call + "-" + std::to_string(address.ssid);
}

bool same_station(const Address& a, const Address& b)
{
    return a.ssid == b.ssid && a.call == b.call;
}

}  // namespace ax25
