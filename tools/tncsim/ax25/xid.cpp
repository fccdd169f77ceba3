/*
 * Packs the parameters present in an `Xid` into the information field of an XID frame, and reads
 * such a field back. Both directions share the identifiers below and one pair of byte-order
 * helpers, whose flag separates the bit fields from the numbers. Nothing is kept between calls.
 */
#include "ax25/xid.h"

namespace ax25 {

namespace {

constexpr uint8_t FORMAT = 0x82;
constexpr uint8_t GROUP = 0x80;
constexpr uint8_t PI_CLASSES = 2;
constexpr uint8_t PI_FUNCTIONS = 3;
constexpr uint8_t PI_N1_TX = 5;
constexpr uint8_t PI_N1_RX = 6;
constexpr uint8_t PI_K_TX = 7;
constexpr uint8_t PI_K_RX = 8;
constexpr uint8_t PI_T1 = 9;
constexpr uint8_t PI_N2 = 10;

// Writes only the low `length` bytes of `value`; higher bits are dropped, so the caller picks a
// length that holds it.
void put(std::string& out, uint8_t pi, uint32_t value, std::size_t length, bool low_first)
{
    out.push_back(static_cast<char>(pi));
    out.push_back(static_cast<char>(length));
    for (std::size_t i = 0; i < length; ++i) {
        const std::size_t shift = 8 * (low_first ? i : length - 1 - i);
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

// An empty value gives 0, and more than four bytes would push the first ones out of the result;
// parse_xid() lets no longer value through.
uint32_t get(std::string_view bytes, bool low_first)
{
    uint32_t value = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<uint8_t>(bytes[low_first ? bytes.size() - 1 - i : i]);
        value = value << 8 | b;
    }
    return value;
}

}  // namespace

std::string encode_xid(const Xid& xid)
{
    std::string params;
    if (xid.classes)
        put(params, PI_CLASSES, *xid.classes, 2, true);
    if (xid.functions)
        put(params, PI_FUNCTIONS, *xid.functions, 3, true);
    // Two bytes hold up to 65535 bits, and a larger value takes four: 2048 goes out as 06 02 08
    // 00.
    if (xid.n1_rx_bits)
        put(params, PI_N1_RX, *xid.n1_rx_bits, *xid.n1_rx_bits > 0xFFFF ? 4 : 2, false);
    if (xid.k_rx)
        put(params, PI_K_RX, *xid.k_rx, 1, false);
    if (xid.t1_ms)
        put(params, PI_T1, *xid.t1_ms, *xid.t1_ms > 0xFFFF ? 4 : 2, false);
    if (xid.n2)
        put(params, PI_N2, *xid.n2, 1, false);
    std::string out;
    out.push_back(static_cast<char>(FORMAT));
    out.push_back(static_cast<char>(GROUP));
    out.push_back(static_cast<char>(params.size() >> 8 & 0xFF));
    out.push_back(static_cast<char>(params.size() & 0xFF));
    return out + params;
}

bool parse_xid(std::string_view info, Xid& xid)
{
    xid = Xid{};
    if (info.empty())
        return true;
    if (info.size() < 4 || static_cast<uint8_t>(info[0]) != FORMAT || static_cast<uint8_t>(info[1]) != GROUP)
        return false;
    const std::size_t length = static_cast<uint8_t>(info[2]) << 8 | static_cast<uint8_t>(info[3]);
    // The size test above keeps this subtraction from wrapping. Bytes after the group are ignored.
    if (length > info.size() - 4)
        return false;
    std::string_view params = info.substr(4, length);
    while (!params.empty()) {
        if (params.size() < 2)
            return false;
        const auto pi = static_cast<uint8_t>(params[0]);
        const auto pl = static_cast<uint8_t>(params[1]);
        // On a false return `xid` keeps the parameters read before the bad one.
        if (pl > 4 || pl > params.size() - 2)
            return false;
        const std::string_view pv = params.substr(2, pl);
        params.remove_prefix(2 + pl);
        // A parameter that comes twice keeps its last value.
        switch (pi) {
        case PI_CLASSES: xid.classes = get(pv, true); break;
        case PI_FUNCTIONS: xid.functions = get(pv, true); break;
        case PI_N1_RX: xid.n1_rx_bits = get(pv, false); break;
        case PI_K_RX: xid.k_rx = get(pv, false); break;
        case PI_T1: xid.t1_ms = get(pv, false); break;
        case PI_N2: xid.n2 = get(pv, false); break;
        case PI_N1_TX:
        case PI_K_TX:
        default: break;  // what the sender sends with: nothing for the receiver to set
        }
    }
    return true;
}

}  // namespace ax25
