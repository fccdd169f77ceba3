// The door's end of a caller's own Telnet connection, on whatever the caller's client
// sends. What must hold: the data and the answers are the same whether the bytes
// come whole or cut anywhere; the data is exactly the data of the stream, IAC IAC as
// one 0xFF, with the NUL or LF after a CR taken out, and nothing of a command, an
// option request or a subnegotiation (however long) in it; the answers are well-formed option
// negotiations, at most one for each request (no negotiation loop); data for the
// caller comes out with its 0xFF doubled and reads back unchanged.
//
// Input: a byte for the number of cuts and one byte per cut, then the caller's bytes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "platform/telnet.h"

namespace {

using telnet::Event;
using telnet::EventKind;

struct Result {
    std::string data;
    std::string answers;
};

Result filtered(std::string_view stream, const std::vector<std::size_t>& cuts)
{
    telnet::CallerFilter filter;
    std::string opening;
    filter.open(opening);
    Result r;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        filter.receive(stream.substr(from, cut - from), r.data, r.answers);
        from = cut;
    }
    filter.receive(stream.substr(from), r.data, r.answers);
    return r;
}

// The data as the stream's decoding gives it, the line end after a CR taken out. The
// decoder here has no limit (no payload can be longer than the stream): a
// subnegotiation is never data, however long it is.
std::string expected_data(std::string_view stream, std::size_t& requests)
{
    telnet::Decoder decoder(stream.size());
    std::vector<Event> events;
    decoder.feed(stream, events);
    std::string raw;
    requests = 0;
    for (const Event& e : events) {
        if (e.kind == EventKind::data)
            raw += e.bytes;
        if (e.kind == EventKind::negotiation)
            ++requests;
    }
    std::string data;
    bool after_cr = false;
    for (char c : raw) {
        const bool rest_of_line_end = after_cr && (c == '\0' || c == '\n');
        after_cr = c == '\r';
        if (!rest_of_line_end)
            data += c;
    }
    return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const std::vector<uint8_t> where = input.cuts(15);
    const std::string_view stream = input.rest();
    const std::vector<std::size_t> cuts = cut_points(where, stream.size());

    const Result whole = filtered(stream, {});
    const Result pieces = filtered(stream, cuts);
    FUZZ_REQUIRE(whole.data == pieces.data,
                 "data whole \"" + printable(whole.data) + "\", in pieces \"" + printable(pieces.data) + "\"");
    FUZZ_REQUIRE(whole.answers == pieces.answers,
                 "answers whole \"" + printable(whole.answers) + "\", in pieces \"" + printable(pieces.answers) + "\"");

    std::size_t requests = 0;
    const std::string expected = expected_data(stream, requests);
    FUZZ_REQUIRE(whole.data == expected, "data \"" + printable(whole.data) + "\", not \"" + printable(expected) + "\"");

    telnet::Decoder decoder;
    std::vector<Event> answers;
    decoder.feed(whole.answers, answers);
    FUZZ_REQUIRE(!decoder.in_sequence(), "an answer cut short");
    for (const Event& e : answers)
        FUZZ_REQUIRE(e.kind == EventKind::negotiation, "an answer that is no negotiation: " + printable(whole.answers));
    FUZZ_REQUIRE(answers.size() <= requests,
                 std::to_string(answers.size()) + " answers to " + std::to_string(requests) + " requests");

    std::string to_caller;
    telnet::CallerFilter::send(stream, to_caller);
    std::vector<Event> back;
    telnet::Decoder reader;
    reader.feed(to_caller, back);
    FUZZ_REQUIRE(stream.empty() ? back.empty() : back.size() == 1 && back[0].bytes == stream,
                 "data for the caller does not read back as sent");
    return 0;
}
