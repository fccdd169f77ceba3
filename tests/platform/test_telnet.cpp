// The Telnet codec: decoding at every split point of each tricky sequence, garbage,
// bounded subnegotiations, and encoding.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/telnet.h"
#include "text.h"

namespace {

using namespace telnet;

// Drives the Telnet code from raw bytes up: the Decoder that turns a stream into events, the
// functions that encode one, the Negotiation that decides which option requests get an answer, and
// the CallerFilter that splits a caller's bytes into data and answers. Tables pair input with the
// expected result, and the same tables are run whole, cut in two at each position and a byte at a
// time, because the state has to survive from one read to the next. Events are compared as
// rendered text and most raw bytes as hex, so that a failure is readable even with control bytes
// in it.
std::string hex(std::string_view bytes)
{
    std::string out;
    char buf[4];
    for (char c : bytes) {
        // The cast keeps a negative char from being widened with its sign: 0xFF would otherwise
        // print as ffffffff, cut to fit buf.
        std::snprintf(buf, sizeof buf, "%02x", static_cast<uint8_t>(c));
        if (!out.empty())
            out += ' ';
        out += buf;
    }
    return out;
}

// One line per event; adjacent data events are merged, since where the data is cut
// into events depends only on where the reads end.
std::string render(const std::vector<Event>& events)
{
    std::string out;
    std::string data;
    // Runs before each event that is not data and once at the end, so merged data keeps its place
    // among the other events.
    auto flush_data = [&] {
        if (!data.empty())
            out += "data " + hex(data) + "\n";
        data.clear();
    };
    for (const Event& e : events) {
        if (e.kind == EventKind::data) {
            data += e.bytes;
            continue;
        }
        flush_data();
        switch (e.kind) {
        case EventKind::command: out += "cmd " + command_name(e.command) + "\n"; break;
        case EventKind::negotiation: out += command_name(e.command) + " " + std::to_string(e.option) + "\n"; break;
        case EventKind::subnegotiation: out += "sb " + std::to_string(e.option) + " [" + hex(e.bytes) + "]\n"; break;
        case EventKind::error:
            // The number after the error code is the byte that caused it: IAC 16 in plain data
            // ends its line with 16.
            out += "error " + std::to_string(static_cast<int>(e.error)) + " " + std::to_string(e.command) + "\n";
            break;
        // Not reached, since data events are dealt with above the switch; it completes the list of
        // kinds.
        case EventKind::data: break;
        }
    }
    flush_data();
    return out;
}

std::string decode_whole(std::string_view input, std::size_t limit = DEFAULT_MAX_SUBNEGOTIATION)
{
    Decoder d(limit);
    std::vector<Event> out;
    d.feed(input, out);
    return render(out);
}

// The codes are taken from the enum, so the expected texts hold even if its values are renumbered.
const std::string ERR_UNKNOWN = std::to_string(static_cast<int>(DecodeError::unknown_command));
const std::string ERR_LONG = std::to_string(static_cast<int>(DecodeError::subnegotiation_long));
const std::string ERR_BROKEN = std::to_string(static_cast<int>(DecodeError::subnegotiation_broken));
const std::string ERR_SE = std::to_string(static_cast<int>(DecodeError::stray_se));

struct DecodeCase {
    const char* name;
    std::string input;
    std::string expected;
    // Rows that leave this out use the decoder's default; the rows about the limit set 4 to reach
    // it with a few bytes.
    std::size_t limit = DEFAULT_MAX_SUBNEGOTIATION;
};

// On the wire 255 is IAC, 250 SB and 240 SE. In the SET-BAUDRATE row, 44 is the option, 1 0 0 are
// taken as they are, the pair 255 255 becomes one ff, and 255 240 ends it: sb 44 [01 00 00 ff].
std::vector<DecodeCase> decode_cases()
{
    // The limit counts the bytes after the option, with a doubled 0xFF as one. With a limit of 4,
    // 1 2 3 4 is kept; a fifth byte gives one error naming it, and the rest is dropped up to IAC
    // SE. A command inside a subnegotiation breaks it off with an error and is then handled as
    // usual, which is why 255 251 0 yields both an error with 251 and WILL 0.
    return {
        {"plain data", "cmd:\r\n", "data 63 6d 64 3a 0d 0a\n"},
        {"doubled 0xFF in data", bytes({'a', 255, 255, 'b'}), "data 61 ff 62\n"},
        {"two doubled 0xFF in a row", bytes({255, 255, 255, 255}), "data ff ff\n"},
        {"WILL COM-PORT-OPTION", bytes({255, 251, 44}), "WILL 44\n"},
        {"DO, DONT, WONT BINARY", bytes({255, 253, 0, 255, 254, 0, 255, 252, 0}), "DO 0\nDONT 0\nWONT 0\n"},
        {"negotiation of option 255", bytes({255, 251, 255, 'x'}), "WILL 255\ndata 78\n"},
        {"SET-BAUDRATE with 0xFF in the value", bytes({255, 250, 44, 1, 0, 0, 255, 255, 255, 240}),
         "sb 44 [01 00 00 ff]\n"},
        {"modem state 0xFF at the end of the value", bytes({255, 250, 44, 107, 255, 255, 255, 240}), "sb 44 [6b ff]\n"},
        {"empty subnegotiation", bytes({255, 250, 44, 255, 240}), "sb 44 []\n"},
        {"data around a notification", bytes({'A', 255, 250, 44, 107, 0x88, 255, 240, 'B'}),
         "data 41\nsb 44 [6b 88]\ndata 42\n"},
        {"two-byte commands", bytes({255, 241, 'x', 255, 249, 255, 243}), "cmd NOP\ndata 78\ncmd GA\ncmd BRK\n"},
        {"IAC and a byte that is no command", bytes({'a', 255, 16, 'b'}),
         "data 61\nerror " + ERR_UNKNOWN + " 16\ndata 62\n"},
        {"IAC SE outside a subnegotiation", bytes({255, 240, 'z'}), "error " + ERR_SE + " 240\ndata 7a\n"},
        {"subnegotiation cut by a command", bytes({255, 250, 44, 1, 2, 255, 251, 0, 'q'}),
         "error " + ERR_BROKEN + " 251\nWILL 0\ndata 71\n"},
        {"subnegotiation cut by unknown byte", bytes({255, 250, 44, 1, 255, 'x', 'y'}),
         "error " + ERR_BROKEN + " 120\nerror " + ERR_UNKNOWN + " 120\ndata 79\n"},
        {"subnegotiation at the limit", bytes({255, 250, 44, 1, 2, 3, 4, 255, 240}), "sb 44 [01 02 03 04]\n", 4},
        {"subnegotiation over the limit is dropped to its end",
         bytes({255, 250, 44, 1, 2, 3, 4, 5, 'k', 255, 240, 'z'}), "error " + ERR_LONG + " 5\ndata 7a\n", 4},
        {"doubled 0xFF over the limit", bytes({255, 250, 44, 1, 2, 3, 4, 255, 255, 'k', 255, 255, 255, 240, 'z'}),
         "error " + ERR_LONG + " 255\ndata 7a\n", 4},
        {"over the limit and cut by a command", bytes({255, 250, 44, 1, 2, 3, 4, 5, 6, 255, 251, 0, 'q'}),
         "error " + ERR_LONG + " 5\nerror " + ERR_BROKEN + " 251\nWILL 0\ndata 71\n", 4},
        {"a subnegotiation after one over the limit is kept",
         bytes({255, 250, 24, 1, 2, 3, 4, 5, 255, 240, 255, 250, 44, 1, 255, 240}),
         "error " + ERR_LONG + " 5\nsb 44 [01]\n", 4},
        {"0xFF in the data after negotiation", bytes({255, 253, 44, 255, 255, 255, 251, 0}),
         "DO 44\ndata ff\nWILL 0\n"},
    };
}

TEST(TelnetDecoder, WholeInput)
{
    for (const DecodeCase& c : decode_cases())
        EXPECT_EQ(decode_whole(c.input, c.limit), c.expected) << c.name;
}

// A read may end anywhere: every single split point must give the same result.
TEST(TelnetDecoder, EverySplitPoint)
{
    for (const DecodeCase& c : decode_cases()) {
        // Runs from 0 up to and including the size, so an empty read before or after the whole
        // input is covered too.
        for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
            Decoder d(c.limit);
            std::vector<Event> out;
            d.feed(std::string_view(c.input).substr(0, cut), out);
            // The same decoder and the same event list go on here; a new decoder would lose the
            // half-read sequence.
            d.feed(std::string_view(c.input).substr(cut), out);
            EXPECT_EQ(render(out), c.expected) << c.name << ", cut at " << cut;
        }
    }
}

TEST(TelnetDecoder, OneByteAtATime)
{
    for (const DecodeCase& c : decode_cases()) {
        Decoder d(c.limit);
        std::vector<Event> out;
        for (char ch : c.input) {
            // Each byte gets an empty list of its own, so the decoder cannot lean on events from
            // earlier calls.
            std::vector<Event> step;
            d.feed(std::string_view(&ch, 1), step);
            out.insert(out.end(), step.begin(), step.end());
        }
        EXPECT_EQ(render(out), c.expected) << c.name;
        // Holds because each row of the table ends on a finished sequence; a new row that stops
        // halfway would fail here.
        EXPECT_FALSE(d.in_sequence()) << c.name;
    }
}

TEST(TelnetDecoder, HoldsAnUnfinishedSequenceUntilItEnds)
{
    Decoder d;
    std::vector<Event> out;
    // A lone IAC gives no event, as only the next byte decides between a doubled 0xFF and a
    // command.
    d.feed(bytes({'a', 255}), out);
    EXPECT_EQ(render(out), "data 61\n");
    EXPECT_TRUE(d.in_sequence());
    // feed adds to the list it is given, so the events already checked have to be cleared away.
    out.clear();
    d.feed(bytes({255}), out);
    EXPECT_EQ(render(out), "data ff\n");
    EXPECT_FALSE(d.in_sequence());
}

TEST(TelnetDecoder, ResetDropsAPartialSequence)
{
    Decoder d;
    std::vector<Event> out;
    d.feed(bytes({255, 250, 44, 1, 2}), out);
    // Without the reset, "ok" would be swallowed as more of the open subnegotiation.
    d.reset();
    d.feed("ok", out);
    EXPECT_EQ(render(out), "data 6f 6b\n");
}

// An SB that never ends must neither grow without bound nor come out as data: it
// holds the stream until its IAC SE, however long it is.
TEST(TelnetDecoder, EndlessSubnegotiationIsBoundedAndDropped)
{
    Decoder d;
    std::vector<Event> out;
    d.feed(bytes({255, 250, 24}), out);
    // Each round adds 1000 bytes and a doubled 0xFF, about 100,000 bytes in all. The doubled pair
    // at the end of each round must not be mistaken for the start of IAC SE.
    for (int i = 0; i < 100; ++i)
        d.feed(std::string(1000, i % 2 == 0 ? 'x' : '\0') + bytes({255, 255}), out);
    // One error for the whole flood, not one for each byte past the limit; 120 is 'x', the byte
    // that went over.
    EXPECT_EQ(render(out), "error " + ERR_LONG + " 120\n");
    EXPECT_TRUE(d.in_sequence());
    out.clear();
    // IAC SE ends the dropped subnegotiation without an event, and the very next byte is data
    // again.
    d.feed(bytes({255, 240}) + "ok", out);
    EXPECT_EQ(render(out), "data 6f 6b\n");
    EXPECT_FALSE(d.in_sequence());
}

// Random bytes in random pieces: no crash, and every event well formed.
TEST(TelnetDecoder, SurvivesGarbage)
{
    // A fixed seed makes a failing run repeat exactly.
    std::mt19937 rng(12345);
    for (int round = 0; round < 200; ++round) {
        // A limit of 32 against 300 bytes of input lets a subnegotiation run past it.
        Decoder d(32);
        std::string input(300, '\0');
        for (char& c : input) {
            // Plenty of IAC and command bytes, so that every state is reached.
            const unsigned r = rng() % 4;
            // A quarter of the bytes are IAC, a quarter lie in 240 to 255, where the commands are,
            // and the rest can be any value.
            c = static_cast<char>(r == 0 ? 255 : r == 1 ? 240 + rng() % 16 : rng() % 256);
        }
        std::vector<Event> out;
        std::size_t pos = 0;
        while (pos < input.size()) {
            // Pieces of 1 to 7 bytes, the last one cut to what is left, so sequences get split
            // across calls.
            const std::size_t n = std::min<std::size_t>(1 + rng() % 7, input.size() - pos);
            d.feed(std::string_view(input).substr(pos, n), out);
            pos += n;
        }
        for (const Event& e : out) {
            if (e.kind == EventKind::subnegotiation) {
                EXPECT_LE(e.bytes.size(), 32u);
            }
            if (e.kind == EventKind::negotiation) {
                // The four negotiation commands are consecutive, 251 to 254, so a range check
                // covers them.
                EXPECT_TRUE(e.command >= WILL && e.command <= DONT);
            }
        }
    }
}

TEST(TelnetEncoder, DataDoublesEvery0xFF)
{
    EXPECT_EQ(encode_data(bytes({'a', 255, 'b', 255, 255})), bytes({'a', 255, 255, 'b', 255, 255, 255, 255}));
    EXPECT_EQ(encode_data(""), "");
}

TEST(TelnetEncoder, CommandsAndSubnegotiations)
{
    std::string out;
    // The append functions add to out and leave what is there, so the four messages end up one
    // after another in a single string.
    append_negotiation(out, WILL, OPT_COM_PORT);
    append_command(out, NOP);
    // 1200 is 0x04B0, sent high byte first as 0 0 4 176.
    append_com_port(out, CPO_SET_BAUDRATE, be32(1200));
    // The mask value is itself 0xFF, so it has to be doubled, or the IAC after it would pair up
    // with it and the end would be missed.
    append_com_port(out, CPO_SET_MODEMSTATE_MASK, uint8_t{0xFF});
    EXPECT_EQ(out, bytes({255, 251, 44, 255, 241,                           //
                          255, 250, 44, 1,   0,   0,   4,   176, 255, 240,  //
                          255, 250, 44, 11,  255, 255, 255, 240}));
}

// What the encoder writes, the decoder reads back, whatever the bytes.
TEST(TelnetCodec, RoundTrip)
{
    std::mt19937 rng(777);
    for (int round = 0; round < 100; ++round) {
        std::string data(64, '\0');
        // The length is 0 to 7, so a value with no bytes at all is tried as well.
        std::string value(rng() % 8, '\0');
        // About half the bytes are 0xFF, which often puts a doubled pair right beside the IAC that
        // opens or closes the subnegotiation.
        for (char& c : data)
            c = static_cast<char>(rng() % 2 ? 255 : rng() % 256);
        for (char& c : value)
            c = static_cast<char>(rng() % 2 ? 255 : rng() % 256);
        std::string wire;
        append_data(wire, data);
        // Goes out as code 107, the first byte of the payload; the expected text spells that
        // number out instead of using the same sum.
        append_com_port(wire, CPO_NOTIFY_MODEMSTATE + CPO_SERVER_OFFSET, value);
        append_data(wire, data);

        const std::string expected = "data " + hex(data) + "\nsb 44 [" +
                                     hex(std::string(1, static_cast<char>(107)) + value) + "]\ndata " + hex(data) +
                                     "\n";
        // Steps of 1 to 5 visit a random selection of cuts, which keeps the hundred rounds short;
        // the tables above cover every cut.
        for (std::size_t cut = 0; cut <= wire.size(); cut += 1 + rng() % 5) {
            Decoder d;
            std::vector<Event> out;
            d.feed(std::string_view(wire).substr(0, cut), out);
            d.feed(std::string_view(wire).substr(cut), out);
            ASSERT_EQ(render(out), expected) << "round " << round << " cut " << cut;
        }
    }
}

TEST(TelnetCodec, Be32)
{
    const struct {
        uint32_t value;
        std::string wire;
    } cases[] = {
        {0, bytes({0, 0, 0, 0})},
        {9600, bytes({0, 0, 0x25, 0x80})},
        {0xFFFFFFFFu, bytes({255, 255, 255, 255})},
        {0x01020304u, bytes({1, 2, 3, 4})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(be32(c.value), c.wire);
        // Starts at 1 so that the row for 0 fails if read_be32 reports success without storing
        // anything.
        uint32_t v = 1;
        EXPECT_TRUE(read_be32(c.wire, v));
        EXPECT_EQ(v, c.value);
    }
    uint32_t v = 0;
    // Exactly four bytes are accepted: three and five are both refused.
    EXPECT_FALSE(read_be32(bytes({1, 2, 3}), v));
    EXPECT_FALSE(read_be32(bytes({1, 2, 3, 4, 5}), v));
}

// ---- option negotiation ----

bool only_binary(uint8_t option)
{
    return option == OPT_BINARY;
}

// The policy of an end that agrees to no option.
bool nothing(uint8_t)
{
    return false;
}

// RFC 1143: an answer only where one is due, so that two ends never loop.
TEST(TelnetNegotiation, AnswersOnlyWhereOneIsDue)
{
    // The first function says which options we agree to perform, the second which ones we let the
    // other end perform.
    Negotiation n(only_binary, nothing);
    std::string out;
    n.ask(WILL, OPT_BINARY, out);
    EXPECT_EQ(out, bytes({IAC, WILL, OPT_BINARY}));
    // Asking does not put the option in force; that takes the DO from the other end.
    EXPECT_FALSE(n.ours(OPT_BINARY));

    // The rows share one Negotiation, so their order matters. The same DO BINARY gets no answer in
    // the first row, where it replies to our WILL, none in the second, where nothing changes, and
    // a WILL in the fifth, after a DONT has switched the option off.
    const struct {
        const char* what;
        uint8_t command;
        uint8_t option;
        std::string answer;
        Negotiation::Change change;
        bool ours_after;
    } steps[] = {
        {"the answer to our WILL", DO, OPT_BINARY, "", Negotiation::Change::enabled, true},
        {"a DO for what is in force", DO, OPT_BINARY, "", Negotiation::Change::none, true},
        {"DONT switches it off, and is answered", DONT, OPT_BINARY, bytes({IAC, WONT, OPT_BINARY}),
         Negotiation::Change::disabled, false},
        {"a DONT for what is off", DONT, OPT_BINARY, "", Negotiation::Change::none, false},
        {"a DO asked of us, agreed", DO, OPT_BINARY, bytes({IAC, WILL, OPT_BINARY}), Negotiation::Change::enabled,
         true},
        {"a DO for what we do not do, refused", DO, 24, bytes({IAC, WONT, 24}), Negotiation::Change::none, true},
        {"refused again when asked again", DO, 24, bytes({IAC, WONT, 24}), Negotiation::Change::none, true},
        {"a WILL we do not let them, refused", WILL, 31, bytes({IAC, DONT, 31}), Negotiation::Change::none, true},
        {"a WONT for what is off", WONT, 31, "", Negotiation::Change::none, true},
    };
    for (const auto& s : steps) {
        out.clear();
        EXPECT_EQ(n.answer(s.command, s.option, out), s.change) << s.what;
        EXPECT_EQ(hex(out), hex(s.answer)) << s.what;
        // Checked after the rows about options 24 and 31 too, to show that refusing one option
        // leaves BINARY as it was.
        EXPECT_EQ(n.ours(OPT_BINARY), s.ours_after) << s.what;
    }
    EXPECT_FALSE(n.theirs(31));
}

TEST(TelnetNegotiation, ARefusedRequestIsOffWithoutAnAnswer)
{
    Negotiation n(only_binary, only_binary);
    std::string out;
    n.ask(DO, OPT_BINARY, out);
    // Clears our own DO, so that only what answer adds is looked at.
    out.clear();
    // The refusal counts as a change to disabled even though the option was never in force, so the
    // caller learns that its request has been settled.
    EXPECT_EQ(n.answer(WONT, OPT_BINARY, out), Negotiation::Change::disabled);
    EXPECT_EQ(out, "");
    EXPECT_FALSE(n.theirs(OPT_BINARY));
}

// ---- the caller's side ----

// What a caller's client sends, after the door's offers: the data the door keeps and
// the answers it sends back.
struct CallerCase {
    const char* what;
    std::string from_caller;
    std::string data;
    std::string answers;
};

// A CR swallows one NUL or LF right after it. CR NUL LF therefore gives CR LF, as the NUL has
// already used that up, while CR CR LF gives two CRs. A command in between does not count as the
// next byte: CR IAC NOP NUL is still one CR.
std::vector<CallerCase> caller_cases()
{
    // The answers depend on the offers made on opening. A first DONT ECHO only declines our WILL
    // and gets nothing back, but DO ECHO followed by DONT ECHO switches off something in force and
    // is answered with WONT ECHO. In the row past the limit, the zeros alone fill the
    // subnegotiation, so "LEAKED" would turn up in the data if dropping stopped too early.
    return {
        {"plain text", "mycall\r", "mycall\r", ""},
        {"the client agrees to the offers",
         bytes({IAC, DO, OPT_ECHO, IAC, DO, OPT_SUPPRESS_GO_AHEAD, IAC, WILL, OPT_SUPPRESS_GO_AHEAD}), "", ""},
        {"the client in character mode: DO SGA, DO ECHO, then a key", bytes({IAC, DO, 3, IAC, DO, 1, 'c'}), "c", ""},
        {"every other option refused",
         bytes({IAC, WILL, 24, IAC, WILL, 31, IAC, DO, 0, IAC, WILL, 0, IAC, DO, 5, IAC, WILL, OPT_ECHO}), "",
         bytes({IAC, DONT, 24, IAC, DONT, 31, IAC, WONT, 0, IAC, DONT, 0, IAC, WONT, 5, IAC, DONT, OPT_ECHO})},
        {"a WONT and DONT for what is off need no answer", bytes({IAC, WONT, 24, IAC, DONT, 5}), "", ""},
        {"the client refuses the echo: no answer to a refusal", bytes({IAC, DONT, OPT_ECHO, 'x'}), "x", ""},
        {"the client takes the echo back", bytes({IAC, DO, OPT_ECHO, IAC, DONT, OPT_ECHO, 'x'}), "x",
         bytes({IAC, WONT, OPT_ECHO})},
        {"a subnegotiation, even one holding 0xFF", bytes({'a', IAC, SB, 24, 0, 'x', 't', IAC, IAC, IAC, SE, 'b'}),
         "ab", ""},
        {"a subnegotiation past the limit, to its end",
         bytes({'a', IAC, SB, 24}) + std::string(DEFAULT_MAX_SUBNEGOTIATION, '\0') + "LEAKED\r" +
             bytes({IAC, IAC, IAC, SE, 'b'}),
         "ab", ""},
        {"commands", bytes({'1', IAC, NOP, '2', IAC, AYT, IAC, IP, IAC, BRK, IAC, GA, '3'}), "123", ""},
        {"garbage: IAC and no command, a stray SE", bytes({'a', IAC, 17, 'b', IAC, SE, 'c'}), "abc", ""},
        {"IAC IAC is one 0xFF", bytes({'a', IAC, IAC, 'b', IAC, IAC, IAC, IAC}), bytes({'a', 255, 'b', 255, 255}), ""},
        {"CR NUL is a CR", bytes({'x', '\r', 0, 'y'}), "x\ry", ""},
        {"CR LF is a CR", "x\r\ny", "x\ry", ""},
        {"two Enter keys", bytes({'\r', 0, '\r', 0}), "\r\r", ""},
        {"CR CR LF", "\r\r\n", "\r\r", ""},
        {"a CR and a key", "\rk", "\rk", ""},
        {"a line feed or NUL of its own stays", bytes({'\n', 0, 'z'}), bytes({'\n', 0, 'z'}), ""},
        {"CR NUL LF: the LF is a byte of its own", bytes({'\r', 0, '\n'}), "\r\n", ""},
        {"a command between CR and NUL", bytes({'\r', IAC, NOP, 0, 'q'}), "\rq", ""},
        {"Ctrl-C, XON, XOFF and the rest of the controls are data", bytes({3, 0x11, 0x13, 0x18, 0x7f}),
         bytes({3, 0x11, 0x13, 0x18, 0x7f}), ""},
    };
}

// Both strings collect over all the pieces of a run, so a cut in the input must not show in
// either.
struct CallerRun {
    std::string data;
    std::string answers;
};

CallerRun run_caller(const std::vector<std::string_view>& pieces)
{
    CallerFilter f;
    std::string offers;
    // Opening comes first because it records the offers; without it, the client's DO ECHO would be
    // a new request and not the reply to one. The offers go to their own string to keep them out
    // of the answers.
    f.open(offers);
    CallerRun r;
    for (std::string_view piece : pieces)
        f.receive(piece, r.data, r.answers);
    return r;
}

TEST(TelnetCaller, OffersEchoAndSuppressGoAheadOnOpening)
{
    CallerFilter f;
    std::string out;
    f.open(out);
    EXPECT_EQ(hex(out),
              hex(bytes({IAC, WILL, OPT_ECHO, IAC, WILL, OPT_SUPPRESS_GO_AHEAD, IAC, DO, OPT_SUPPRESS_GO_AHEAD})));
    std::string data;
    // The offers are cleared, so the empty string expected below means that the client's three
    // agreements caused no further answer.
    out.clear();
    f.receive(bytes({IAC, DO, OPT_ECHO, IAC, DO, OPT_SUPPRESS_GO_AHEAD, IAC, WILL, OPT_SUPPRESS_GO_AHEAD}), data, out);
    EXPECT_TRUE(f.options().ours(OPT_ECHO));
    EXPECT_TRUE(f.options().ours(OPT_SUPPRESS_GO_AHEAD));
    EXPECT_TRUE(f.options().theirs(OPT_SUPPRESS_GO_AHEAD));
    EXPECT_EQ(out, "");
}

TEST(TelnetCaller, WholeInput)
{
    for (const CallerCase& c : caller_cases()) {
        const CallerRun r = run_caller({c.from_caller});
        EXPECT_EQ(hex(r.data), hex(c.data)) << c.what;
        EXPECT_EQ(hex(r.answers), hex(c.answers)) << c.what;
    }
}

// A read may end anywhere, in a command or between a CR and what follows it.
TEST(TelnetCaller, EverySplitPoint)
{
    for (const CallerCase& c : caller_cases()) {
        // The pieces are views into the row's own string, which outlives each run, so nothing is
        // copied.
        const std::string_view in = c.from_caller;
        for (std::size_t cut = 0; cut <= in.size(); ++cut) {
            const CallerRun r = run_caller({in.substr(0, cut), in.substr(cut)});
            EXPECT_EQ(hex(r.data), hex(c.data)) << c.what << ", cut at " << cut;
            EXPECT_EQ(hex(r.answers), hex(c.answers)) << c.what << ", cut at " << cut;
        }
        // A single cut leaves long stretches whole; one byte per call makes the filter carry its
        // state across each boundary at once.
        std::vector<std::string_view> single;
        for (std::size_t i = 0; i < in.size(); ++i)
            single.push_back(in.substr(i, 1));
        const CallerRun r = run_caller(single);
        EXPECT_EQ(hex(r.data), hex(c.data)) << c.what << ", a byte at a time";
    }
}

TEST(TelnetCaller, DoublesEvery0xFFTowardsTheCaller)
{
    std::string out;
    // Called without a filter object, as doubling needs no state. Only 0xFF changes: the NUL after
    // the CR goes out as it is, though the receiving side would drop one there.
    CallerFilter::send(bytes({'a', 255, '\r', 0, 255, 255}), out);
    EXPECT_EQ(hex(out), hex(bytes({'a', 255, 255, '\r', 0, 255, 255, 255, 255})));
}

TEST(TelnetCodec, ConstantsAndNames)
{
    EXPECT_EQ(OPT_COM_PORT, 44);
    // A reply carries the request's code plus the server offset: 12 + 100 for PURGE-DATA.
    EXPECT_EQ(CPO_PURGE_DATA + CPO_SERVER_OFFSET, 112);
    EXPECT_EQ(MODEM_CD, 0x80);
    EXPECT_EQ(MODEM_DELTA_CD, 0x08);
    EXPECT_EQ(command_name(WILL), "WILL");
    EXPECT_EQ(command_name(SE), "SE");
    // A code without a name comes back as its decimal number, so a log line or a rendered event
    // still shows it.
    EXPECT_EQ(command_name(7), "7");
    EXPECT_EQ(option_name(OPT_COM_PORT), "COM-PORT-OPTION");
    EXPECT_EQ(com_port_name(CPO_SET_BAUDRATE), "SET-BAUDRATE");
    // Codes above the server offset are named after the request they belong to, with -REPLY added.
    EXPECT_EQ(com_port_name(CPO_NOTIFY_MODEMSTATE + CPO_SERVER_OFFSET), "NOTIFY-MODEMSTATE-REPLY");
    EXPECT_EQ(com_port_name(50), "50");
}

}  // namespace
