/*
 * Builds KISS frames for sending and takes a received byte stream apart into frames. Encoding is
 * stateless: the helpers fill a Frame and encode() wraps and escapes it. Decoding is a state
 * machine that step() moves one byte at a time, so a frame or an escape may be split anywhere
 * between two calls of feed(). A FEND both ends a frame and opens the next, which is why the
 * decoder goes back to hunting only on reset().
 */
#include "kiss/kiss.h"

namespace kiss {

namespace {

void put_escaped(std::string& out, std::string_view bytes)
{
    for (char c : bytes) {
        // Compared unsigned: where char is signed, 0xC0 is -64 and would never equal FEND.
        const auto b = static_cast<uint8_t>(c);
        if (b == FEND) {
            out.push_back(static_cast<char>(FESC));
            out.push_back(static_cast<char>(TFEND));
        } else if (b == FESC) {
            out.push_back(static_cast<char>(FESC));
            out.push_back(static_cast<char>(TFESC));
        } else {
            out.push_back(c);
        }
    }
}

}  // namespace

std::string encode(const Frame& frame)
{
    std::string out;
    out.reserve(frame.payload.size() + frame.payload.size() / 8 + 4);
    out.push_back(static_cast<char>(FEND));
    const auto type = static_cast<uint8_t>((frame.port & 0x0F) << 4 | (static_cast<uint8_t>(frame.command) & 0x0F));
    // The type byte can need escaping as well: data on port 12 is 0xC0, the value of FEND, and
    // goes out as FESC TFEND.
    put_escaped(out, std::string_view(reinterpret_cast<const char*>(&type), 1));
    put_escaped(out, frame.payload);
    out.push_back(static_cast<char>(FEND));
    return out;
}

std::string encode_data(uint8_t port, std::string_view ax25)
{
    return encode(Frame{port, Command::data, std::string(ax25)});
}

std::string encode_parameter(uint8_t port, Command command, uint8_t value)
{
    return encode(Frame{port, command, std::string(1, static_cast<char>(value))});
}

std::string encode_leave()
{
    return encode(Frame{15, Command::leave, {}});
}

const char* describe(Drop drop)
{
    switch (drop) {
    case Drop::noise: return "bytes before the first FEND";
    case Drop::bad_escape: return "FESC followed by neither TFEND nor TFESC";
    case Drop::too_long: return "a frame over the longest allowed";
    }
    return "?";
}

void Decoder::reset()
{
    mode_ = Mode::hunting;
    buffer_.clear();
    discarded_ = 0;
}

void Decoder::end_frame(std::vector<Frame>& frames)
{
    // Empty between two FENDs in a row, which yield no frame. Otherwise the first byte is the
    // type: 0x21 is port 2, command 1.
    if (!buffer_.empty()) {
        const auto type = static_cast<uint8_t>(buffer_[0]);
        frames.push_back(Frame{static_cast<uint8_t>(type >> 4), command_of(type), buffer_.substr(1)});
    }
    buffer_.clear();
    discarded_ = 0;
}

// The rest of the frame goes, up to the next FEND; the bytes already taken count.
void Decoder::discard(Drop reason)
{
    discarding_ = reason;
    std::string().swap(buffer_);
    mode_ = Mode::discarding;
}

void Decoder::append(char c)
{
    // The buffer also holds the type byte, so this lets through a payload of exactly max_ bytes:
    // with max_ 10, eleven bytes are kept and the twelfth discards the frame.
    if (buffer_.size() > max_)
        discard(Drop::too_long);
    else
        buffer_.push_back(c);
}

void Decoder::step(uint8_t b, std::vector<Frame>& frames, std::vector<Dropped>& dropped)
{
    ++discarded_;  // the frame's bytes so far, as the stream had them
    switch (mode_) {
    case Mode::hunting:
        if (b == FEND) {
            // The count includes this FEND: five stray bytes make it 6 here and 5 are reported,
            // while a stream that starts with FEND reports nothing.
            if (discarded_ > 1)
                dropped.push_back(Dropped{Drop::noise, discarded_ - 1});
            discarded_ = 0;
            mode_ = Mode::in_frame;
        }
        break;
    case Mode::in_frame:
        if (b == FEND)
            end_frame(frames);
        else if (b == FESC)
            mode_ = Mode::escape;
        else
            append(static_cast<char>(b));
        break;
    case Mode::escape:
        if (b == TFEND || b == TFESC) {
            // Set before append(), which may find the frame too long and switch to discarding; the
            // other way round, that switch would be undone.
            mode_ = Mode::in_frame;
            append(static_cast<char>(b == TFEND ? FEND : FESC));
        } else if (b == FEND) {
            // The frame ends with the bad escape; this FEND starts the next.
            dropped.push_back(Dropped{Drop::bad_escape, discarded_ - 1});
            buffer_.clear();
            discarded_ = 0;
            mode_ = Mode::in_frame;
        } else {
            discard(Drop::bad_escape);
        }
        break;
    case Mode::discarding:
        if (b == FEND) {
            dropped.push_back(Dropped{discarding_, discarded_ - 1});
            discarded_ = 0;
            mode_ = Mode::in_frame;
        }
        break;
    }
}

void Decoder::feed(std::string_view bytes, std::vector<Frame>& frames, std::vector<Dropped>& dropped)
{
    for (char c : bytes)
        step(static_cast<uint8_t>(c), frames, dropped);
}

}  // namespace kiss
