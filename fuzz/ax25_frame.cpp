// The KISS radio's decoders on any bytes: the AX.25 frame decoder, the KISS stream
// decoder and the XID parser. What must hold: nothing crashes; bytes the frame
// decoder takes are exactly what encode() makes of its frame, and that frame
// decodes back to itself; a frame made of any fields decodes back to itself; the
// monitor's line of any frame holds no control byte but CR; the KISS decoder gives
// the same frames and drops however the stream is cut, holds no more than its limit
// and lets no frame over it through, and its frames encoded again decode to
// themselves.
//
// Input: a byte of choices (bit 0: a frame made of fields, else raw bytes; bit 1:
// modulo 128; bits 2-7: the KISS decoder's limit in units of 40 bytes), a byte for
// the number of cuts and one byte per cut, then the bytes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ax25/frame.h"
#include "ax25/monitor.h"
#include "ax25/xid.h"
#include "fuzz_input.h"
#include "kiss/kiss.h"

namespace {

using namespace ax25;

Address address_from(FuzzInput& in)
{
    static constexpr std::string_view chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    Address a;
    const std::size_t length = 1 + in.below_or(5);
    for (std::size_t i = 0; i < length; ++i)
        a.call.push_back(chars[in.byte() % chars.size()]);
    const uint8_t bits = in.byte();
    a.ssid = bits & 0x0F;
    a.flag = (bits & 0x10) != 0;
    a.reserved = (bits >> 5) & 3;
    return a;
}

// A frame of any fields the standard allows.
Frame frame_from(FuzzInput& in, Modulo m)
{
    Frame f;
    f.modulo = m;
    f.destination = address_from(in);
    f.source = address_from(in);
    const std::size_t digipeaters = in.below_or(MAX_DIGIPEATERS);
    for (std::size_t i = 0; i < digipeaters; ++i)
        f.digipeaters.push_back(address_from(in));
    f.type = static_cast<FrameType>(in.below_or(FRAME_TYPES - 1));
    const uint8_t bits = in.byte();
    f.pf = (bits & 1) != 0;
    const int top = modulus(m) - 1;
    if (f.type == FrameType::I || is_supervisory(f.type))
        f.nr = static_cast<uint8_t>(in.byte() & top);
    if (f.type == FrameType::I)
        f.ns = static_cast<uint8_t>(in.byte() & top);
    if (has_pid(f.type))
        f.pid = in.byte();
    if (may_carry_info(f.type))
        f.info = std::string(in.take(in.below_or(MAX_INFO)));
    return f;
}

void check_monitor(const Frame& f)
{
    std::string line;
    for (int choice = 0; choice < 4; ++choice) {
        if (!monitor_line(f, MonitorOptions{(choice & 1) != 0, (choice & 2) != 0}, line))
            continue;
        for (char c : line) {
            const auto b = static_cast<uint8_t>(c);
            FUZZ_REQUIRE(b == '\r' || (b >= 0x20 && b != 0x7F && (b < 0x80 || b >= 0xA0)),
                         "a control byte in a monitor line: " + printable(line));
        }
    }
}

void check_frame_bytes(std::string_view bytes)
{
    for (Modulo m : {Modulo::mod8, Modulo::mod128}) {
        Frame f;
        const DecodeError e = decode(bytes, m, f);
        FUZZ_REQUIRE(describe(e) != nullptr, "no reason");
        if (e != DecodeError::none)
            continue;
        FUZZ_REQUIRE(encode(f) == bytes, "encode(decode(bytes)) is not the bytes: " + printable(bytes));
        Frame back;
        FUZZ_REQUIRE(decode(encode(f), m, back) == DecodeError::none && back == f, "decode(encode(f)) is not f");
        FUZZ_REQUIRE(f.digipeaters.size() <= MAX_DIGIPEATERS && f.info.size() <= MAX_INFO, "a frame over the limits");
        check_monitor(f);
        if (f.type == FrameType::XID) {
            Xid x;
            parse_xid(f.info, x);
        }
    }
}

std::vector<kiss::Frame> kiss_decode(std::string_view stream, const std::vector<std::size_t>& cuts, std::size_t limit,
                                     std::vector<kiss::Dropped>& dropped)
{
    kiss::Decoder d(limit);
    std::vector<kiss::Frame> frames;
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        d.feed(stream.substr(at, cut - at), frames, dropped);
        FUZZ_REQUIRE(d.pending() <= limit + 1, "the KISS decoder holds more than its limit");
        at = cut;
    }
    d.feed(stream.substr(at), frames, dropped);
    FUZZ_REQUIRE(d.pending() <= limit + 1, "the KISS decoder holds more than its limit");
    return frames;
}

void check_kiss(std::string_view stream, const std::vector<std::size_t>& cuts, std::size_t limit)
{
    std::vector<kiss::Dropped> whole_dropped;
    std::vector<kiss::Dropped> cut_dropped;
    const std::vector<kiss::Frame> whole = kiss_decode(stream, {}, limit, whole_dropped);
    const std::vector<kiss::Frame> pieces = kiss_decode(stream, cuts, limit, cut_dropped);
    FUZZ_REQUIRE(whole == pieces, "the frames depend on where the stream was cut");
    FUZZ_REQUIRE(whole_dropped.size() == cut_dropped.size(), "the drops depend on where the stream was cut");
    std::string again;
    for (const kiss::Frame& f : whole) {
        FUZZ_REQUIRE(f.payload.size() <= limit, "a KISS frame over the limit");
        again += kiss::encode(f);
        if (f.command == kiss::Command::data)
            check_frame_bytes(f.payload);
    }
    std::vector<kiss::Dropped> none;
    FUZZ_REQUIRE(kiss_decode(again, {}, limit, none) == whole && none.empty(),
                 "KISS frames encoded again do not decode to themselves");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const uint8_t choices = in.byte();
    const std::vector<uint8_t> cut_bytes = in.cuts(16);
    const Modulo m = (choices & 2) != 0 ? Modulo::mod128 : Modulo::mod8;
    const std::size_t limit = 40 * (1 + (choices >> 2));
    if ((choices & 1) != 0) {
        const Frame f = frame_from(in, m);
        Frame back;
        const std::string bytes = encode(f);
        FUZZ_REQUIRE(decode(bytes, m, back) == DecodeError::none, "a frame of allowed fields is refused");
        FUZZ_REQUIRE(back == f, "decode(encode(f)) is not f");
        check_monitor(f);
        check_kiss(kiss::encode_data(0, bytes), cut_points(cut_bytes, bytes.size()), kiss::MAX_PAYLOAD);
        return 0;
    }
    const std::string_view bytes = in.rest();
    check_frame_bytes(bytes);
    check_kiss(bytes, cut_points(cut_bytes, bytes.size()), limit);
    Xid x;
    parse_xid(bytes, x);
    return 0;
}
