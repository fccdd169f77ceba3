/*
 * Converts AX.25 frames between bytes and Frame, and classes them by type and C bits. decode works
 * from front to back: decode_addresses finds where the address field ends, decode_control reads
 * the type and sequence numbers, and the type then decides whether a PID and an information field
 * may follow. encode writes the same parts in the same order. Both directions share U_CODES and
 * S_TYPES, so a change to either table changes what is read and what is sent.
 */
#include "ax25/frame.h"

#include <array>

namespace ax25 {

namespace {

constexpr uint8_t PF_U = 0x10;  // the P/F bit of a one-byte control field

// The U frames' control bytes with P/F clear, and the S frames' low nibble.
struct UCode {
    FrameType type;
    uint8_t code;
};
// Bit 4 is clear in each code, as decode_u masks it off before comparing and encode ORs it in.
constexpr std::array<UCode, 9> U_CODES = {{
    {FrameType::SABME, 0x6F},
    {FrameType::SABM, 0x2F},
    {FrameType::DISC, 0x43},
    {FrameType::DM, 0x0F},
    {FrameType::UA, 0x63},
    {FrameType::FRMR, 0x87},
    {FrameType::UI, 0x03},
    {FrameType::XID, 0xAF},
    {FrameType::TEST, 0xE3},
}};
// The position is the two-bit code in bits 3 and 2 of the control byte, so the order is part of
// the wire format.
constexpr std::array<FrameType, 4> S_TYPES = {FrameType::RR, FrameType::RNR, FrameType::REJ, FrameType::SREJ};

uint8_t s_code(FrameType type)
{
    // REJ stands at index 2 and gives 0x01 | 2 << 2 = 0x09.
    for (std::size_t i = 0; i < S_TYPES.size(); ++i)
        if (S_TYPES[i] == type)
            return static_cast<uint8_t>(0x01 | i << 2);
    return 0x01;
}

uint8_t u_code(FrameType type)
{
    for (const UCode& u : U_CODES)
        if (u.type == type)
            return u.code;
    return 0x03;
}

bool call_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// One seven-byte address; false for a byte no address has.
bool decode_address(std::string_view b, Address& a)
{
    std::string call;
    bool padding = false;
    for (std::size_t i = 0; i < 6; ++i) {
        // Made unsigned before the shift: with a signed char, a byte of 0x80 or more would bring
        // sign bits down. 0x9C becomes 0x4E, 'N'.
        const auto byte = static_cast<uint8_t>(b[i]);
        if ((byte & 1) != 0)
            return false;  // an extension bit inside the callsign
        const auto c = static_cast<char>(byte >> 1);
        if (c == ' ') {
            // After the first space only spaces may follow, so "N0 ABC" is refused. The padding
            // need not be kept, since encode_address puts it back up to six characters.
            padding = true;
        } else if (padding || !call_char(c)) {
            return false;
        } else {
            call.push_back(c);
        }
    }
    if (call.empty())
        return false;
    const auto s = static_cast<uint8_t>(b[6]);
    a.call = std::move(call);
    // 0xEE gives SSID 7, the flag set and reserved 3. Bit 0, the extension bit, is left to
    // decode_addresses.
    a.ssid = (s >> 1) & 0x0F;
    a.flag = (s & 0x80) != 0;
    a.reserved = (s >> 5) & 0x03;
    return true;
}

void encode_address(std::string& out, const Address& a, bool last)
{
    for (std::size_t i = 0; i < 6; ++i) {
        const char c = i < a.call.size() ? a.call[i] : ' ';
        out.push_back(static_cast<char>(static_cast<uint8_t>(c) << 1));
    }
    const unsigned s = (a.flag ? 0x80U : 0U) | (a.reserved & 3U) << 5 | (a.ssid & 0x0FU) << 1 | (last ? 1U : 0U);
    out.push_back(static_cast<char>(s));
}

// The address field; `used` is its length.
DecodeError decode_addresses(std::string_view bytes, Frame& frame, std::size_t& used)
{
    // Fifteen bytes at least, so the destination and source can be read whole; only digipeaters
    // can still run past the end.
    if (bytes.size() < 2 * ADDRESS_SIZE + 1)
        return DecodeError::too_short;
    for (std::size_t n = 0;; ++n) {
        const std::size_t at = n * ADDRESS_SIZE;
        // Reached when ten addresses have gone by without an extension bit. Tested before the
        // length, so such a frame is reported as having too many digipeaters even if it ends
        // there.
        if (n == 2 + MAX_DIGIPEATERS)
            return DecodeError::too_many_digipeaters;
        if (at + ADDRESS_SIZE > bytes.size())
            return DecodeError::too_short;
        Address a;
        if (!decode_address(bytes.substr(at, ADDRESS_SIZE), a))
            return DecodeError::bad_address;
        const bool last = (static_cast<uint8_t>(bytes[at + 6]) & 1) != 0;
        if (n == 0 && last)
            return DecodeError::bad_address;  // a destination and no source
        if (n == 0)
            frame.destination = std::move(a);
        else if (n == 1)
            frame.source = std::move(a);
        else
            frame.digipeaters.push_back(std::move(a));
        if (last) {
            used = at + ADDRESS_SIZE;
            return DecodeError::none;
        }
    }
}

DecodeError decode_u(uint8_t c, Frame& frame)
{
    for (const UCode& u : U_CODES) {
        // 0x3F without the P/F bit is 0x2F: a SABM with pf set.
        if ((c & ~PF_U) == u.code) {
            frame.type = u.type;
            frame.pf = (c & PF_U) != 0;
            return DecodeError::none;
        }
    }
    return DecodeError::unknown_control;
}

// The control field; `used` is its length.
DecodeError decode_control(std::string_view bytes, Modulo modulo, Frame& frame, std::size_t& used)
{
    if (bytes.empty())
        return DecodeError::no_control;
    const auto c = static_cast<uint8_t>(bytes[0]);
    used = 1;
    // U frames go first because their control field is one byte under either modulo; the two-byte
    // check below must not see them.
    if ((c & 3) == 3)
        return decode_u(c, frame);
    if (modulo == Modulo::mod8) {
        frame.type = (c & 1) == 0 ? FrameType::I : S_TYPES[(c >> 2) & 3];
        frame.nr = c >> 5;
        frame.pf = (c & 0x10) != 0;
        frame.ns = frame.type == FrameType::I ? (c >> 1) & 7 : 0;
        return DecodeError::none;
    }
    if (bytes.size() < 2)
        return DecodeError::no_control;
    if ((c & 1) != 0 && (c & 0xF0) != 0)
        return DecodeError::unknown_control;  // bits 7 to 4 of an S frame's first byte are 0
    const auto c2 = static_cast<uint8_t>(bytes[1]);
    used = 2;
    frame.type = (c & 1) == 0 ? FrameType::I : S_TYPES[(c >> 2) & 3];
    frame.ns = frame.type == FrameType::I ? c >> 1 : 0;
    frame.nr = c2 >> 1;
    frame.pf = (c2 & 1) != 0;
    return DecodeError::none;
}

}  // namespace

Role role(const Frame& frame)
{
    if (frame.destination.flag == frame.source.flag)
        return Role::old;
    return frame.destination.flag ? Role::command : Role::response;
}

void set_role(Frame& frame, Role r)
{
    // Role::old clears both bits, so an old-style frame that had both set does not get them back
    // from here.
    frame.destination.flag = r == Role::command;
    frame.source.flag = r == Role::response;
}

bool always_command(FrameType t)
{
    return t == FrameType::I || t == FrameType::SABM || t == FrameType::SABME || t == FrameType::DISC;
}

bool always_response(FrameType t)
{
    return t == FrameType::UA || t == FrameType::DM || t == FrameType::FRMR || t == FrameType::SREJ;
}

bool standard_role(const Frame& frame)
{
    const Role r = role(frame);
    if (always_command(frame.type))
        return r == Role::command;
    if (always_response(frame.type))
        return r == Role::response;
    // A response may have P/F either way, but a command must have it set.
    if (frame.type == FrameType::RR || frame.type == FrameType::RNR || frame.type == FrameType::REJ)
        return r == Role::response || (r == Role::command && frame.pf);
    return r != Role::old;
}

bool has_pid(FrameType type)
{
    return type == FrameType::I || type == FrameType::UI;
}

bool may_carry_info(FrameType type)
{
    switch (type) {
    case FrameType::I:
    case FrameType::UI:
    case FrameType::XID:
    case FrameType::TEST:
    case FrameType::FRMR:
    case FrameType::SREJ: return true;  // a multi-SREJ lists more N(R)s there
    default: return false;
    }
}

bool is_supervisory(FrameType type)
{
    return type == FrameType::RR || type == FrameType::RNR || type == FrameType::REJ || type == FrameType::SREJ;
}

const char* frame_name(FrameType type)
{
    // Indexed by the enum's value, so the names must stay in FrameType's order.
    static constexpr std::array<const char*, FRAME_TYPES> names = {"I",    "RR", "RNR", "REJ",  "SREJ", "SABM", "SABME",
                                                                   "DISC", "DM", "UA",  "FRMR", "UI",   "XID",  "TEST"};
    return names[static_cast<std::size_t>(type)];
}

const char* describe(DecodeError error)
{
    switch (error) {
    case DecodeError::none: return "a frame";
    case DecodeError::too_short: return "shorter than an address field and a control byte";
    case DecodeError::bad_address: return "a bad address";
    case DecodeError::too_many_digipeaters: return "more than 8 digipeaters";
    case DecodeError::no_control: return "no whole control field";
    case DecodeError::unknown_control: return "a control field of no frame type";
    case DecodeError::no_pid: return "no PID";
    case DecodeError::info_not_allowed: return "an information field where none is allowed";
    case DecodeError::info_too_long: return "an information field over 2048 bytes";
    }
    return "?";
}

DecodeError decode(std::string_view bytes, Modulo modulo, Frame& frame)
{
    // Clears what the caller's frame held before; decode_addresses appends digipeaters and would
    // otherwise add to old ones.
    frame = Frame{};
    frame.modulo = modulo;
    std::size_t used = 0;
    if (const DecodeError e = decode_addresses(bytes, frame, used); e != DecodeError::none)
        return e;
    // From here bytes starts at the control field, and decode_control sets used afresh to one or
    // two.
    bytes.remove_prefix(used);
    if (const DecodeError e = decode_control(bytes, modulo, frame, used); e != DecodeError::none)
        return e;
    bytes.remove_prefix(used);
    if (has_pid(frame.type)) {
        if (bytes.empty())
            return DecodeError::no_pid;
        frame.pid = static_cast<uint8_t>(bytes[0]);
        bytes.remove_prefix(1);
    }
    // Comes before the length check, so an overlong field on an RR is reported as not allowed
    // rather than too long.
    if (!bytes.empty() && !may_carry_info(frame.type))
        return DecodeError::info_not_allowed;
    if (bytes.size() > MAX_INFO)
        return DecodeError::info_too_long;
    frame.info.assign(bytes);
    return DecodeError::none;
}

std::string encode(const Frame& frame)
{
    std::string out;
    // The 3 allows for two control bytes and a PID, the most a frame can have.
    out.reserve((2 + frame.digipeaters.size()) * ADDRESS_SIZE + 3 + frame.info.size());
    encode_address(out, frame.destination, false);
    // The extension bit goes on the last address alone: the source when there are no digipeaters,
    // otherwise the final digipeater.
    encode_address(out, frame.source, frame.digipeaters.empty());
    for (std::size_t i = 0; i < frame.digipeaters.size(); ++i)
        encode_address(out, frame.digipeaters[i], i + 1 == frame.digipeaters.size());
    const unsigned pf = frame.pf ? 1U : 0U;
    if (frame.type == FrameType::I || is_supervisory(frame.type)) {
        const unsigned first = frame.type == FrameType::I ? 0U : s_code(frame.type);
        if (frame.modulo == Modulo::mod8) {
            const unsigned ns = frame.type == FrameType::I ? (frame.ns & 7U) << 1 : 0U;
            out.push_back(static_cast<char>((frame.nr & 7U) << 5 | pf << 4 | ns | first));
        } else {
            const unsigned ns = frame.type == FrameType::I ? (frame.ns & 0x7FU) << 1 : 0U;
            out.push_back(static_cast<char>(ns | first));
            out.push_back(static_cast<char>((frame.nr & 0x7FU) << 1 | pf));
        }
    } else {
        out.push_back(static_cast<char>(u_code(frame.type) | pf << 4));
    }
    if (has_pid(frame.type))
        out.push_back(static_cast<char>(frame.pid));
    // Info set on a type that may not carry it is dropped without an error.
    if (may_carry_info(frame.type))
        out += frame.info;
    return out;
}

}  // namespace ax25
