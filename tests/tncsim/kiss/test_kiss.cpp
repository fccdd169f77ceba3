// KISS framing: the bytes of known frames and commands, a stream cut anywhere, and
// what the decoder drops (noise before the first FEND, bad escapes, frames too long)
// with the memory it holds bounded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiss/kiss.h"
#include "text.h"

namespace {

using namespace kiss;

// Pushes hand-built byte streams through the decoder and checks both of its outputs: the frames
// that came through and a record, with reason and byte count, of what was lost. Expected bytes are
// written out in hex, so the encoder is held to fixed values before its output serves as input
// elsewhere. A decoder keeps state from one feed to the next, so each independent case starts with
// a new one, and tests about that state keep using the same one.
struct Fed {
    std::vector<Frame> frames;
    std::vector<Dropped> dropped;
};

// The pieces go through the caller's decoder in order, and feed adds to the two lists, so a frame
// split between pieces still ends up in one result. The decoder is taken by reference so that a
// test can look at it or feed it more afterwards.
Fed feed_all(Decoder& d, const std::vector<std::string>& pieces)
{
    Fed fed;
    for (const std::string& p : pieces)
        d.feed(p, fed.frames, fed.dropped);
    return fed;
}

TEST(Kiss, KnownBytes)
{
    struct Case {
        const char* name;
        std::string encoded;
        const char* bytes;
    };
    // The type byte holds the port in its high four bits and the command in its low four: port 1
    // with command 2 is 12. Port 12 with data is C0, the same as FEND, so the type byte needs
    // escaping just as the payload does.
    const std::vector<Case> cases = {
        {"data, FEND and FESC escaped", encode_data(0, from_hex("68 69 C0 DB 0D")), "C0 00 68 69 DB DC DB DD 0D C0"},
        {"data on port 5", encode_data(5, "A"), "C0 50 41 C0"},
        {"port 12's data type byte is FEND", encode_data(12, "A"), "C0 DB DC 41 C0"},
        {"TXDELAY 30", encode_parameter(0, Command::txdelay, 30), "C0 01 1E C0"},
        {"P 63 on port 1", encode_parameter(1, Command::persist, 63), "C0 12 3F C0"},
        {"SlotTime 10", encode_parameter(0, Command::slot_time, 10), "C0 03 0A C0"},
        {"TXtail 10", encode_parameter(0, Command::txtail, 10), "C0 04 0A C0"},
        {"FullDuplex on", encode_parameter(0, Command::full_duplex, 1), "C0 05 01 C0"},
        {"SetHardware TNC:", encode(Frame{0, Command::set_hardware, "TNC:"}), "C0 06 54 4E 43 3A C0"},
        {"leave KISS", encode_leave(), "C0 FF C0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.encoded, from_hex(c.bytes)) << c.name;
        Decoder d;
        const Fed fed = feed_all(d, {c.encoded});
        ASSERT_EQ(fed.frames.size(), 1U) << c.name;
        EXPECT_TRUE(fed.dropped.empty()) << c.name;
        // Encoding the decoded frame again checks its port, command and payload together against
        // the same bytes.
        EXPECT_EQ(encode(fed.frames[0]), c.encoded) << c.name;
    }
    // Leave is the whole byte FF, which decodes as port 15. The data frame after it shows that the
    // decoder carries on past a leave.
    Decoder d;
    const Fed fed = feed_all(d, {encode_leave(), encode_data(12, "A")});
    ASSERT_EQ(fed.frames.size(), 2U);
    EXPECT_EQ(fed.frames[0].port, 15);
    EXPECT_EQ(fed.frames[0].command, Command::leave);
    EXPECT_EQ(fed.frames[1].port, 12);
    EXPECT_EQ(fed.frames[1].command, Command::data);
}

// Every byte value in the payload, the stream cut at every place into two reads,
// and fed a byte at a time: always the same frames.
TEST(Kiss, AnyCutOfTheStream)
{
    // All 256 values include FEND and FESC, so some cuts below fall between the two bytes of an
    // escape.
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const std::vector<Frame> sent = {
        {0, Command::data, all}, {3, Command::data, "\xC0"}, {0, Command::txdelay, "\x32"}};
    std::string stream;
    for (const Frame& f : sent)
        stream += encode(f);
    stream += from_hex("C0 C0 C0");  // empty frames between: separators only
    stream += encode(sent[0]);
    std::vector<Frame> want = sent;
    want.push_back(sent[0]);
    // Both ends are included: a cut at 0 or at the full size makes one of the two reads empty.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        Decoder d;
        const Fed fed = feed_all(d, {stream.substr(0, cut), stream.substr(cut)});
        EXPECT_TRUE(fed.frames == want) << "cut at " << cut;
        EXPECT_TRUE(fed.dropped.empty()) << "cut at " << cut;
        EXPECT_EQ(d.pending(), 0U);
    }
    Decoder d;
    std::vector<std::string> bytes;
    for (char c : stream)
        bytes.emplace_back(1, c);
    EXPECT_TRUE(feed_all(d, bytes).frames == want);
}

TEST(Kiss, WhatIsDroppedAndWhy)
{
    struct Case {
        const char* name;
        const char* stream;
        std::vector<std::string> payloads;  // of the frames that come through
        std::vector<Drop> dropped;
        // Runs parallel to dropped. A count is of bytes as received between FENDs, type byte and
        // FESC included: 00 41 DB 41 42 is 5.
        std::vector<std::size_t> counts;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"noise before the first FEND", "63 6D 64 3A C0 00 41 C0", {"A"}, {Drop::noise}, {4}},
        {"a missing first FEND loses that frame", "00 41 C0 00 42 C0", {"B"}, {Drop::noise}, {2}},
        {"a bad escape drops its frame only", "C0 00 41 DB 41 42 C0 00 43 C0", {"C"}, {Drop::bad_escape}, {5}},
        {"a bad escape ended by FEND", "C0 00 41 DB C0 00 43 C0", {"C"}, {Drop::bad_escape}, {3}},
        {"FESC TFEND outside an escape is data", "C0 00 DC DD C0", {"\xDC\xDD"}, {}, {}},
        {"empty frames are separators", "C0 C0 C0 00 41 C0 C0", {"A"}, {}, {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        Decoder d;
        const Fed fed = feed_all(d, {from_hex(c.stream)});
        std::vector<std::string> payloads;
        for (const Frame& f : fed.frames)
            payloads.push_back(f.payload);
        EXPECT_EQ(payloads, c.payloads) << c.name;
        std::vector<Drop> why;
        std::vector<std::size_t> counts;
        for (const Dropped& x : fed.dropped) {
            why.push_back(x.reason);
            counts.push_back(x.bytes);
            EXPECT_STRNE(describe(x.reason), "?");
        }
        EXPECT_EQ(why, c.dropped) << c.name;
        EXPECT_EQ(counts, c.counts) << c.name;
    }
}

TEST(Kiss, FramesTooLongAreDroppedWithinTheLimit)
{
    // The limit is on the payload after unescaping, without the type byte. 100 bytes of C0 take
    // 200 on the wire and still pass, while 101 plain bytes are dropped and counted as 102 with
    // the type byte.
    const std::size_t limit = 100;
    Decoder d(limit);
    Fed fed = feed_all(d, {encode_data(0, std::string(limit, 'x')), encode_data(0, std::string(limit + 1, 'y')),
                           encode_data(0, std::string(limit, std::string::value_type('\xC0'))), encode_data(0, "ok")});
    ASSERT_EQ(fed.frames.size(), 3U);
    EXPECT_EQ(fed.frames[0].payload.size(), limit);
    EXPECT_EQ(fed.frames[1].payload, std::string(limit, '\xC0'));
    EXPECT_EQ(fed.frames[2].payload, "ok");
    ASSERT_EQ(fed.dropped.size(), 1U);
    EXPECT_EQ(fed.dropped[0].reason, Drop::too_long);
    EXPECT_EQ(fed.dropped[0].bytes, limit + 2);

    // A flood with no FEND at all: the decoder holds no more than its limit.
    Decoder flood(limit);
    fed = feed_all(flood, {from_hex("C0 00")});
    for (int i = 0; i < 1000; ++i) {
        flood.feed(std::string(997, 'z'), fed.frames, fed.dropped);
        // One more than the limit leaves room for the type byte.
        ASSERT_LE(flood.pending(), limit + 1);
    }
    flood.feed(from_hex("C0"), fed.frames, fed.dropped);
    ASSERT_EQ(fed.dropped.size(), 1U);
    // The type byte plus 1000 feeds of 997: bytes are counted even when they are not kept, and the
    // whole flood makes one record.
    EXPECT_EQ(fed.dropped[0].bytes, 1 + 997000U);
    EXPECT_TRUE(fed.frames.empty());
}

TEST(Kiss, ResetStartsTheStreamAfresh)
{
    Decoder d;
    Fed fed = feed_all(d, {from_hex("C0 00 41 42")});
    // The half frame 00 41 42 vanishes without a record. The decoder then needs a FEND again, so
    // 00 43 is noise and the first frame out is D.
    d.reset();
    d.feed(from_hex("00 43 C0 00 44 C0"), fed.frames, fed.dropped);
    ASSERT_EQ(fed.frames.size(), 1U);
    EXPECT_EQ(fed.frames[0].payload, "D");
    ASSERT_EQ(fed.dropped.size(), 1U);
    EXPECT_EQ(fed.dropped[0].reason, Drop::noise);
}

}  // namespace
