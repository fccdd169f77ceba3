// A station's address in an AX.25 frame: a callsign of one to six upper-case letters
// and digits with an SSID of 0 to 15, and the two bits its SSID byte carries besides
// (the command/response or has-been-repeated bit, and the two reserved bits).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ax25 {

struct Address {
    std::string call;      // "N0ABC": 1 to 6 upper-case letters and digits
    uint8_t ssid = 0;      // 0 to 15
    bool flag = false;     // bit 7: the C bit of the destination and the source, the H bit of a digipeater
    uint8_t reserved = 3;  // bits 6 and 5: sent as 1 1, kept as received (some systems use them)

    bool operator==(const Address&) const = default;
};

// A callsign as it may stand in an address: 1 to 6 upper-case letters and digits.
bool valid_call(std::string_view call);

// "N0ABC-7", "n0abc" (upper-cased, SSID 0): false for anything else. The flag and
// reserved bits come out as a frame is sent with them (clear, and 1 1).
bool parse_address(std::string_view text, Address& address);

// "N0ABC-7", or "N0ABC" for SSID 0.
std::string address_text(const Address& address);

// The same station: callsign and SSID, whatever the other bits.
bool same_station(const Address& a, const Address& b);

}  // namespace ax25
