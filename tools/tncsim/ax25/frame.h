// AX.25 frames as KISS carries them: the address field, the control field, the PID
// and the information field, without flags or FCS.
//
// The address field is the destination, the source and up to eight digipeaters, seven
// bytes each: six callsign characters shifted left one bit, then the SSID byte
// (C/H, two reserved bits, the SSID, the extension bit that ends the field). The
// control field is one byte on a modulo-8 link; on a modulo-128 link I and S frames
// take two and U frames still one. Nothing in a frame says which modulo it was sent
// with, so decoding takes it from the link (modulo 8 for frames of no link).
//
// decode() refuses what the standard does not allow, with a reason, and encode() is
// its exact inverse: decode(encode(f)) == f for a frame decode() gave, and
// encode(decode(bytes)) == bytes for bytes it took.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ax25/address.h"

namespace ax25 {

enum class Modulo : uint8_t { mod8 = 8, mod128 = 128 };

inline constexpr int modulus(Modulo m)
{
    return static_cast<int>(m);
}

enum class FrameType : uint8_t {
    I,
    RR,
    RNR,
    REJ,
    SREJ,
    SABM,
    SABME,
    DISC,
    DM,
    UA,
    FRMR,
    UI,
    XID,
    TEST,
};
inline constexpr std::size_t FRAME_TYPES = 14;

inline constexpr std::size_t MAX_DIGIPEATERS = 8;
inline constexpr std::size_t ADDRESS_SIZE = 7;
// The longest information field taken (as Direwolf takes it, whatever N1 says).
inline constexpr std::size_t MAX_INFO = 2048;
// The longest frame: ten addresses, two control bytes, the PID and MAX_INFO.
inline constexpr std::size_t MAX_FRAME = 10 * ADDRESS_SIZE + 3 + MAX_INFO;

inline constexpr uint8_t PID_TEXT = 0xF0;     // no layer 3: plain text, a BBS's traffic
inline constexpr uint8_t PID_SEGMENT = 0x08;  // a segment of a longer unit

struct Frame {
    Address destination;
    Address source;
    std::vector<Address> digipeaters;  // in the order the frame goes through them
    FrameType type = FrameType::UI;
    Modulo modulo = Modulo::mod8;  // how an I or S frame's control field is coded
    bool pf = false;               // the poll bit of a command, the final bit of a response
    uint8_t nr = 0;                // I and S frames
    uint8_t ns = 0;                // I frames
    uint8_t pid = PID_TEXT;        // I and UI frames
    std::string info;              // I, UI, XID, TEST, FRMR and (multi-)SREJ frames

    bool operator==(const Frame&) const = default;
};

// What the two C bits say (the digipeaters' H bits are no part of it).
enum class Role : uint8_t {
    command,   // destination C 1, source C 0
    response,  // destination C 0, source C 1
    old,       // both the same: a station older than version 2.0
};
Role role(const Frame& frame);
void set_role(Frame& frame, Role role);

// Frames that are always commands (I, SABM, SABME, DISC) or always responses (UA,
// DM, FRMR, and SREJ as X.25 and Direwolf have it), whatever their C bits say.
bool always_command(FrameType type);
bool always_response(FrameType type);
// The C bits are as a v2.x station sends the frame: those kinds as they are, an RR,
// RNR or REJ a command only as a poll (P=1), the rest either way but not the old form.
bool standard_role(const Frame& frame);

bool has_pid(FrameType type);         // I, UI
bool may_carry_info(FrameType type);  // I, UI, XID, TEST, FRMR, SREJ
bool is_supervisory(FrameType type);  // RR, RNR, REJ, SREJ
const char* frame_name(FrameType type);

enum class DecodeError : uint8_t {
    none,
    too_short,             // less than two addresses and a control byte
    bad_address,           // a byte no callsign has, or no source address
    too_many_digipeaters,  // more than eight
    no_control,            // the address field fills the frame, or a two-byte control field is cut
    unknown_control,       // a control field of no frame type
    no_pid,                // an I or UI frame that ends after its control field
    info_not_allowed,      // an information field on a frame that has none
    info_too_long,         // over MAX_INFO
};
const char* describe(DecodeError error);

// From here on the addresses were read: a link may answer the frame (the standard
// has a link reset for a frame of its peer that it cannot take).
inline bool addresses_read(DecodeError error)
{
    return error >= DecodeError::no_control;
}

// Reads `bytes` into `frame`; the control field as `modulo` codes it. On an error
// `frame` holds what was read before it (all the addresses when addresses_read()).
DecodeError decode(std::string_view bytes, Modulo modulo, Frame& frame);

// The frame's bytes. Fields out of range are cut to their bits (an SSID over 15, an
// N(S) beyond the modulo), a call over six characters to six.
std::string encode(const Frame& frame);

}  // namespace ax25
