// The Telnet decoder, as both ends of an RFC 2217 line use it, on any stream. What
// must hold: the events are the same whether the stream comes whole or cut into
// pieces anywhere; no subnegotiation kept is longer than the limit, and one longer
// is dropped whole: the events are those of a decoder without a limit, with every
// subnegotiation past the limit left out (and the errors), so that nothing of one
// ever comes out as data; the events
// written out again with the encoder decode to the same events (the errors left
// out); data, a subnegotiation and an RFC 2217 value come through the encoder and
// decoder unchanged, 0xFF included; a reset forgets a half-read sequence.
//
// Input: a byte for the subnegotiation limit, a byte for the number of cuts and one
// byte per cut, then the stream.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "platform/telnet.h"

namespace {

using telnet::Event;
using telnet::EventKind;

std::string describe(const std::vector<Event>& events)
{
    std::string out;
    for (const Event& e : events) {
        // Appended piece by piece: "{" + std::string is a -Wrestrict false alarm of GCC 12 at -O3.
        out += '{';
        out += std::to_string(static_cast<int>(e.kind));
        out += " c";
        out += std::to_string(e.command);
        out += " o";
        out += std::to_string(e.option);
        out += " e";
        out += std::to_string(static_cast<int>(e.error));
        out += " \"";
        out += printable(e.bytes);
        out += "\"} ";
    }
    return out;
}

// Data events merged where two meet, as one feed would give them.
std::vector<Event> merged(const std::vector<Event>& events, bool keep_errors)
{
    std::vector<Event> out;
    for (const Event& e : events) {
        if (e.kind == EventKind::error && !keep_errors)
            continue;
        if (e.kind == EventKind::data && !out.empty() && out.back().kind == EventKind::data)
            out.back().bytes += e.bytes;
        else
            out.push_back(e);
    }
    return out;
}

bool same(const std::vector<Event>& a, const std::vector<Event>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].kind != b[i].kind || a[i].bytes != b[i].bytes || a[i].error != b[i].error)
            return false;
        const bool has_command = a[i].kind != EventKind::data && a[i].kind != EventKind::subnegotiation;
        const bool has_option = a[i].kind == EventKind::negotiation || a[i].kind == EventKind::subnegotiation;
        if ((has_command && a[i].command != b[i].command) || (has_option && a[i].option != b[i].option))
            return false;
    }
    return true;
}

std::vector<Event> decode(std::string_view stream, std::size_t limit)
{
    telnet::Decoder decoder(limit);
    std::vector<Event> events;
    decoder.feed(stream, events);
    return events;
}

std::string encoded(const std::vector<Event>& events)
{
    std::string out;
    for (const Event& e : events) {
        switch (e.kind) {
        case EventKind::data: telnet::append_data(out, e.bytes); break;
        case EventKind::command: telnet::append_command(out, e.command); break;
        case EventKind::negotiation: telnet::append_negotiation(out, e.command, e.option); break;
        case EventKind::subnegotiation: telnet::append_subnegotiation(out, e.option, e.bytes); break;
        case EventKind::error: break;
        }
    }
    return out;
}

void check_pieces(std::string_view stream, std::size_t limit, const std::vector<std::size_t>& cuts)
{
    const std::vector<Event> whole = decode(stream, limit);
    for (const Event& e : whole) {
        if (e.kind == EventKind::subnegotiation)
            FUZZ_REQUIRE(e.bytes.size() <= limit, "a subnegotiation longer than the limit was kept");
        if (e.kind == EventKind::data)
            FUZZ_REQUIRE(!e.bytes.empty(), "an empty data event");
    }

    telnet::Decoder decoder(limit);
    std::vector<Event> pieces;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        std::vector<Event> events;  // a fresh vector for each read, as a line has
        decoder.feed(stream.substr(from, cut - from), events);
        pieces.insert(pieces.end(), events.begin(), events.end());
        from = cut;
    }
    std::vector<Event> events;
    decoder.feed(stream.substr(from), events);
    pieces.insert(pieces.end(), events.begin(), events.end());
    FUZZ_REQUIRE(same(merged(whole, true), merged(pieces, true)),
                 "whole: " + describe(whole) + "\n  in pieces: " + describe(pieces));

    // Without a limit (no payload can be longer than the stream) every subnegotiation
    // is kept; with one, those past it are gone and nothing else has changed.
    std::vector<Event> within;
    for (const Event& e : decode(stream, stream.size()))
        if (e.kind != EventKind::subnegotiation || e.bytes.size() <= limit)
            within.push_back(e);
    FUZZ_REQUIRE(same(merged(within, false), merged(whole, false)),
                 "with the limit: " + describe(whole) + "\n  without, the long ones left out: " + describe(within));

    // What the encoder makes of the events reads back as the same events.
    const std::vector<Event> clean = merged(whole, false);
    const std::vector<Event> again = decode(encoded(clean), limit);
    FUZZ_REQUIRE(same(clean, merged(again, true)),
                 "decoded: " + describe(clean) + "\n  encoded and decoded again: " + describe(again));
}

void check_round_trips(std::string_view bytes, uint8_t option, std::size_t limit)
{
    const std::vector<Event> data = decode(telnet::encode_data(bytes), limit);
    if (bytes.empty())
        FUZZ_REQUIRE(data.empty(), "no data gave events");
    else
        FUZZ_REQUIRE(data.size() == 1 && data[0].kind == EventKind::data && data[0].bytes == bytes,
                     "data through the codec: " + describe(data));

    std::string sb;
    telnet::append_subnegotiation(sb, option, bytes);
    const std::vector<Event> sub = decode(sb, limit);
    if (bytes.size() <= limit)
        FUZZ_REQUIRE(sub.size() == 1 && sub[0].kind == EventKind::subnegotiation && sub[0].option == option &&
                         sub[0].bytes == bytes,
                     "a subnegotiation through the codec: " + describe(sub));

    if (!bytes.empty() && bytes.size() < limit) {
        std::string cp;
        const auto code = static_cast<uint8_t>(bytes[0]);
        telnet::append_com_port(cp, code, bytes.substr(1));
        const std::vector<Event> com = decode(cp, limit);
        FUZZ_REQUIRE(com.size() == 1 && com[0].kind == EventKind::subnegotiation &&
                         com[0].option == telnet::OPT_COM_PORT && com[0].bytes == bytes,
                     "an RFC 2217 value through the codec: " + describe(com));
    }

    uint32_t value = 0;
    if (bytes.size() >= 4) {
        const std::string four(bytes.substr(0, 4));
        FUZZ_REQUIRE(telnet::read_be32(four, value) && telnet::be32(value) == four, "four bytes in network order");
    }
    FUZZ_REQUIRE(telnet::read_be32(bytes, value) == (bytes.size() == 4), "read_be32 takes only four bytes");
    FUZZ_REQUIRE(!telnet::command_name(option).empty() && !telnet::option_name(option).empty() &&
                     !telnet::com_port_name(option).empty(),
                 "a name is empty");
}

void check_reset(std::string_view stream, std::size_t limit)
{
    telnet::Decoder decoder(limit);
    std::vector<Event> events;
    decoder.feed(stream, events);
    decoder.reset();
    FUZZ_REQUIRE(!decoder.in_sequence(), "a reset leaves a sequence open");
    events.clear();
    decoder.feed("plain", events);
    FUZZ_REQUIRE(events.size() == 1 && events[0].bytes == "plain", "after a reset: " + describe(events));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const std::size_t choice = input.byte();
    // Mostly the real limit; now and then a small one, so that the long-subnegotiation
    // paths are reached by short inputs.
    const std::size_t limit = choice < 0x80 ? telnet::DEFAULT_MAX_SUBNEGOTIATION : choice % 9;
    const std::vector<uint8_t> where = input.cuts(15);
    const std::string_view stream = input.rest();
    const std::vector<std::size_t> cuts = cut_points(where, stream.size());

    check_pieces(stream, limit, cuts);
    check_round_trips(stream, static_cast<uint8_t>(choice), limit);
    check_reset(stream, limit);
    return 0;
}
