// The frames of the AGW packet engine protocol, as a software modem (Direwolf, or
// AGWPE itself) speaks it on its TCP port: each way, a header of 36 bytes and the
// data it announces. The header, little-endian: the radio port (0 for the first
// channel), three reserved bytes, the kind (an ASCII letter), a reserved byte, the
// PID, a reserved byte, the calls from and to (ten bytes each, NUL-padded), the
// data length and a user field (both 32-bit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct AgwFrame {
    uint8_t port = 0;
    char kind = 0;  // 'X' register, 'C' connect, 'D' connected data, 'd' disconnect, ...
    uint8_t pid = 0;
    std::string call_from;
    std::string call_to;
    std::string data;
};

inline constexpr std::size_t AGW_HEADER_SIZE = 36;
inline constexpr std::size_t AGW_CALL_SIZE = 10;
inline constexpr uint8_t AGW_PID_TEXT = 0xF0;  // AX.25 "no layer 3": plain data
// Data longer than this in one frame is no AGW a modem sends: the stream is not AGW,
// or it is out of step.
inline constexpr std::size_t AGW_MAX_DATA = 64 * 1024;

AgwFrame agw_frame(char kind, std::string_view from, std::string_view to, std::string_view data = {}, uint8_t pid = 0);

// The frame as it goes on the wire. Calls longer than nine characters are cut.
std::string agw_encode(const AgwFrame& frame);

// Cuts the stream from the modem into frames, whatever each read returned.
class AgwDecoder {
public:
    // Appends the frames completed by `bytes` to `out`. False once the stream is
    // found to be no AGW (a data length over AGW_MAX_DATA); it stays so until reset.
    bool feed(std::string_view bytes, std::vector<AgwFrame>& out);
    void reset();

private:
    std::string pending_;
    bool broken_ = false;
};

// The data of a 'v' frame (connect through digipeaters): their count, then each
// call in ten NUL-padded bytes.
std::string agw_via_data(const std::vector<std::string>& digipeaters);
