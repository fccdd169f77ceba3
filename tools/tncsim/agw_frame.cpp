/*
 * Builds AGW frames, turns them into wire bytes and cuts received bytes back into frames. Encoder
 * and decoder share one fixed layout: port at offset 0, kind at 4, PID at 6, calls at 8 and 18,
 * data length at 28, data from 36. The decoder keeps an unfinished frame between calls, so a frame
 * may arrive in any number of pieces.
 */
#include "agw_frame.h"

#include <algorithm>

namespace {

void put_le32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t get_le32(std::string_view in)
{
    // The highest byte is taken first and shifted up by those below it: 05 01 00 00 gives 0x105,
    // or 261.
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(in[static_cast<std::size_t>(i)]);
    return v;
}

void put_call(std::string& out, std::string_view call)
{
    // Cutting to nine characters leaves room for at least one NUL, so the field is ten bytes
    // whatever the call's length.
    std::string field(call.substr(0, AGW_CALL_SIZE - 1));
    field.resize(AGW_CALL_SIZE, '\0');
    out += field;
}

// A call field: up to its first NUL, without blanks some engines pad with.
std::string get_call(std::string_view field)
{
    field = field.substr(0, std::min(field.find('\0'), field.size()));
    while (!field.empty() && field.back() == ' ')
        field.remove_suffix(1);
    return std::string(field);
}

}  // namespace

AgwFrame agw_frame(char kind, std::string_view from, std::string_view to, std::string_view data, uint8_t pid)
{
    AgwFrame f;
    f.kind = kind;
    f.pid = pid;
    f.call_from = std::string(from);
    f.call_to = std::string(to);
    f.data = std::string(data);
    return f;
}

std::string agw_encode(const AgwFrame& frame)
{
    std::string out;
    out.reserve(AGW_HEADER_SIZE + frame.data.size());
    out.push_back(static_cast<char>(frame.port));
    out.append(3, '\0');
    out.push_back(frame.kind);
    out.push_back('\0');
    out.push_back(static_cast<char>(frame.pid));
    out.push_back('\0');
    put_call(out, frame.call_from);
    put_call(out, frame.call_to);
    put_le32(out, static_cast<uint32_t>(frame.data.size()));
    put_le32(out, 0);
    out += frame.data;
    return out;
}

bool AgwDecoder::feed(std::string_view bytes, std::vector<AgwFrame>& out)
{
    if (broken_)
        return false;
    pending_.append(bytes);
    std::size_t at = 0;
    while (pending_.size() - at >= AGW_HEADER_SIZE) {
        // A view into pending_, valid because the buffer keeps its bytes until the frame has been
        // copied out.
        const std::string_view header = std::string_view(pending_).substr(at, AGW_HEADER_SIZE);
        const uint32_t length = get_le32(header.substr(28, 4));
        // Tested before waiting for the data, so a senseless length can't make the buffer grow
        // towards it. Frames already appended to `out` by this call stay there.
        if (length > AGW_MAX_DATA) {
            broken_ = true;
            pending_.clear();
            return false;
        }
        // The loop condition keeps this subtraction from wrapping. With 40 bytes pending and a
        // length of 5, only 4 data bytes are there, so the frame waits for the next call.
        if (pending_.size() - at - AGW_HEADER_SIZE < length)
            break;
        AgwFrame f;
        f.port = static_cast<uint8_t>(header[0]);
        f.kind = header[4];
        f.pid = static_cast<uint8_t>(header[6]);
        f.call_from = get_call(header.substr(8, AGW_CALL_SIZE));
        f.call_to = get_call(header.substr(18, AGW_CALL_SIZE));
        f.data = pending_.substr(at + AGW_HEADER_SIZE, length);
        out.push_back(std::move(f));
        at += AGW_HEADER_SIZE + length;
    }
    // Finished frames are dropped in one go, leaving at most the start of the next.
    pending_.erase(0, at);
    return true;
}

void AgwDecoder::reset()
{
    pending_.clear();
    broken_ = false;
}

std::string agw_via_data(const std::vector<std::string>& digipeaters)
{
    std::string out(1, static_cast<char>(digipeaters.size()));
    for (const std::string& d : digipeaters)
        put_call(out, d);
    return out;
}
