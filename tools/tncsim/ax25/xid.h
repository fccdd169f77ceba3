// The information field of an XID frame: the parameters two v2.2 stations agree on.
//
// It is a format indicator (0x82), a group identifier (0x80), the group's length in
// two bytes, then parameters, each an identifier, a length and a value. The two
// bit-field parameters (classes of procedures, HDLC optional functions) go with
// their lowest bits in the first byte; the numbers go most significant byte first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ax25 {

// Classes of procedures.
inline constexpr uint32_t XID_BALANCED = 1U << 0;
inline constexpr uint32_t XID_HALF_DUPLEX = 1U << 5;
inline constexpr uint32_t XID_FULL_DUPLEX = 1U << 6;
// HDLC optional functions.
inline constexpr uint32_t XID_REJ = 1U << 1;
inline constexpr uint32_t XID_SREJ = 1U << 2;
inline constexpr uint32_t XID_EXTENDED_ADDRESS = 1U << 7;
inline constexpr uint32_t XID_MODULO_8 = 1U << 10;
inline constexpr uint32_t XID_MODULO_128 = 1U << 11;
inline constexpr uint32_t XID_TEST = 1U << 13;
inline constexpr uint32_t XID_FCS_16 = 1U << 15;
inline constexpr uint32_t XID_SYNCHRONOUS = 1U << 17;
inline constexpr uint32_t XID_MULTI_SREJ = 1U << 21;
inline constexpr uint32_t XID_SEGMENTER = 1U << 22;
// The bits every AX.25 station has (extended address, TEST, 16-bit FCS, synchronous).
inline constexpr uint32_t XID_ALWAYS = XID_EXTENDED_ADDRESS | XID_TEST | XID_FCS_16 | XID_SYNCHRONOUS;

// The parameters present in an XID frame; an absent one keeps its default.
struct Xid {
    std::optional<uint32_t> classes;     // XID_BALANCED, XID_HALF_DUPLEX or XID_FULL_DUPLEX
    std::optional<uint32_t> functions;   // XID_REJ ... XID_SEGMENTER
    std::optional<uint32_t> n1_rx_bits;  // the longest I field the sender takes, in bits
    std::optional<uint32_t> k_rx;        // the window the sender takes
    std::optional<uint32_t> t1_ms;       // its acknowledgement timer
    std::optional<uint32_t> n2;          // its retries

    bool operator==(const Xid&) const = default;
};

std::string encode_xid(const Xid& xid);

// False for a field that is no XID (a wrong format or group, a length that runs
// over, a parameter longer than four bytes). Unknown parameters are skipped; an
// empty field is all defaults.
bool parse_xid(std::string_view info, Xid& xid);

}  // namespace ax25
