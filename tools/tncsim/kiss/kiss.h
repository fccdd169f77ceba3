// KISS, the framing between a host and a KISS TNC (or a software modem's KISS port).
//
// Each frame is FEND, a type byte, the payload, FEND; inside, FEND and FESC are sent
// as FESC TFEND and FESC TFESC. The type byte's high nibble is the radio port, its
// low nibble the command: 0 data (an AX.25 frame without FCS), 1 to 5 the channel
// parameters, 6 SetHardware; 0xFF leaves KISS mode. There is no checksum.
//
// The decoder is fed whatever each read returned and keeps its state between
// reads. It drops, each with a reason: bytes before the first FEND (a stream joined
// in the middle of a frame), a frame with an escape of anything but TFEND or
// TFESC, and a frame longer than its limit, holding no more than that limit.
// Empty frames (FEND FEND) are only the separators they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiss {

inline constexpr uint8_t FEND = 0xC0;
inline constexpr uint8_t FESC = 0xDB;
inline constexpr uint8_t TFEND = 0xDC;
inline constexpr uint8_t TFESC = 0xDD;

enum class Command : uint8_t {
    data = 0,
    txdelay = 1,       // in 10 ms units
    persist = 2,       // P = p x 256 - 1
    slot_time = 3,     // in 10 ms units
    txtail = 4,        // in 10 ms units (obsolete)
    full_duplex = 5,   // 0 half duplex, else full
    set_hardware = 6,  // TNC-specific
    leave = 15,        // with port 15: the type byte 0xFF, "return" (leave KISS mode)
};

struct Frame {
    uint8_t port = 0;  // 0 to 15
    Command command = Command::data;
    std::string payload;

    bool operator==(const Frame&) const = default;
};

// The frame on the wire: FEND, the type byte, the escaped payload, FEND.
std::string encode(const Frame& frame);
std::string encode_data(uint8_t port, std::string_view ax25);
std::string encode_parameter(uint8_t port, Command command, uint8_t value);
std::string encode_leave();

// The type byte's command nibble as the enum (any nibble: the caller decides what
// it takes).
inline Command command_of(uint8_t type)
{
    return static_cast<Command>(type & 0x0F);
}

enum class Drop : uint8_t {
    noise,       // bytes before the first FEND
    bad_escape,  // FESC followed by something else than TFEND or TFESC
    too_long,    // over the decoder's limit
};
const char* describe(Drop drop);

struct Dropped {
    Drop reason;
    std::size_t bytes;  // how many bytes of the stream went with it
};

// The longest payload a KISS frame of an AX.25 station carries: an AX.25 frame of
// ten addresses, two control bytes, the PID and 2048 bytes of information.
inline constexpr std::size_t MAX_PAYLOAD = 70 + 3 + 2048;

class Decoder {
public:
    explicit Decoder(std::size_t max_payload = MAX_PAYLOAD) : max_(max_payload) {}

    // Appends the frames completed by `bytes` to `frames` and what was dropped to `dropped`.
    void feed(std::string_view bytes, std::vector<Frame>& frames, std::vector<Dropped>& dropped);
    // Back to the start of a stream (a line reopened).
    void reset();

    std::size_t pending() const { return buffer_.size(); }  // bytes held of a frame not yet ended

private:
    enum class Mode : uint8_t { hunting, in_frame, escape, discarding };
    void step(uint8_t byte, std::vector<Frame>& frames, std::vector<Dropped>& dropped);
    void append(char c);
    void end_frame(std::vector<Frame>& frames);
    void discard(Drop reason);

    std::size_t max_;
    Mode mode_ = Mode::hunting;
    std::string buffer_;  // the type byte and the payload so far, unescaped
    Drop discarding_ = Drop::noise;
    std::size_t discarded_ = 0;
};

}  // namespace kiss
