// The TNC emulator's command interpreter and converse mode, on whatever a terminal
// types, with time passing and a station connecting, talking and clearing the link.
// What must hold: nothing crashes; Ctrl-C always ends in a fresh "cmd:" prompt; the
// carrier is up exactly while a link is held (connected, or clearing); the carrier
// changes and the XON and XOFF towards the terminal each alternate, XOFF first;
// the input buffer never holds more than its size and input is dropped only in
// converse mode; the callsign stays a valid one; the TNC says a bounded amount for
// each byte typed and each event of the station.
//
// Input: bytes typed at the TNC, with a few bytes taken as events: 0xF0 and a byte
// let that many tens of milliseconds pass; 0xF1 a station connects; 0xF2 it sends a
// line (to the next CR, at most 200 bytes); 0xF3 it clears the link; 0xF4 a frame
// is heard on the channel.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "tnc.h"

namespace {

constexpr uint8_t CTRL_C = 0x03;
constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;
// The most the TNC may say for one thing it is given: its help text and a little.
constexpr std::size_t MOST_PER_STEP = 2048;

struct Port : TncPort {
    std::string out;
    int last_flow = XON;
    int carrier = 0;
    std::size_t dropped = 0;

    void tnc_output(std::string_view bytes) override { out += bytes; }
    void tnc_flow(uint8_t byte) override
    {
        FUZZ_REQUIRE(byte == XON || byte == XOFF, "a flow byte that is neither XON nor XOFF");
        FUZZ_REQUIRE(byte != last_flow, byte == XOFF ? "two XOFFs without an XON" : "an XON without an XOFF");
        last_flow = byte;
    }
    void tnc_carrier(bool up) override
    {
        FUZZ_REQUIRE(up != (carrier != 0), "a carrier change that changes nothing");
        carrier = up ? 1 : 0;
    }
    void tnc_dropped(std::size_t count) override { dropped += count; }
};

TncSettings settings(uint8_t choice)
{
    TncSettings s;
    s.deterministic = true;
    s.link_ms = 50;
    s.retry_ms = 400;
    s.buffer_size = 8 + choice % 64;
    s.air_baud = (choice & 0x40) != 0 ? 300 : 0;
    s.xflow = (choice & 0x80) == 0;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const TncSettings s = settings(input.byte());
    Port port;
    Tnc tnc(s, port);
    int64_t now = 0;
    tnc.sign_on();

    while (!input.empty()) {
        const std::size_t said_before = port.out.size();
        const std::size_t dropped_before = port.dropped;
        const bool converse_before = tnc.converse();
        const uint8_t b = input.byte();
        switch (b) {
        case 0xF0: now += 10 * static_cast<int64_t>(input.byte()); break;
        case 0xF1: tnc.incoming(input.byte() % 2 != 0 ? "N0XYZ-3" : "BAD CALL", now); break;
        case 0xF2: tnc.remote_text(input.until('\r').substr(0, 200)); break;
        case 0xF3: tnc.remote_disconnect(now); break;
        case 0xF4: tnc.monitor_frame("N0XYZ>CQ: hello"); break;
        default:
            tnc.receive(b, now);
            if (b == CTRL_C)
                FUZZ_REQUIRE(port.out.size() >= 4 && port.out.compare(port.out.size() - 4, 4, "cmd:") == 0,
                             "Ctrl-C without a fresh prompt");
            break;
        }
        for (int guard = 0; guard < 100000; ++guard) {
            const int64_t next = tnc.next_event();
            if (next < 0 || next > now)
                break;
            tnc.advance(now);
        }
        tnc.advance(now);

        // Time passing may let many answers of the station due; anything else is one
        // command's or one byte's worth.
        if (b != 0xF0)
            FUZZ_REQUIRE(port.out.size() - said_before <= MOST_PER_STEP + s.buffer_size,
                         "the TNC said " + std::to_string(port.out.size() - said_before) + " bytes at once");
        if (port.dropped != dropped_before)
            FUZZ_REQUIRE(converse_before, "input dropped in command mode");
        FUZZ_REQUIRE(tnc.buffered() <= s.buffer_size, "the buffer holds more than its size");
        const bool link = tnc.link() == LinkState::connected || tnc.link() == LinkState::disconnecting;
        FUZZ_REQUIRE(tnc.carrier() == link, "the carrier does not follow the link");
        FUZZ_REQUIRE(port.carrier == (tnc.carrier() ? 1 : 0), "the carrier said is not the carrier");
        std::string call;
        FUZZ_REQUIRE(parse_callsign(tnc.mycall(), call) && call == tnc.mycall(),
                     "MYCALL is no callsign: " + printable(tnc.mycall()));
        if (port.out.size() > 1 << 16)
            port.out.erase(0, port.out.size() - 16);
    }
    return 0;
}
