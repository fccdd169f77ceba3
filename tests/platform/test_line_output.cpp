// A line's output buffer against a backend that records what reaches it: a device
// writes each byte as it is handed over; a stream gathers them and writes a chunk at
// a time, and lets a flush in a burst come back before the bytes have gone. Nothing
// handed over may be lost, overtaken by a request to the far end, or reported as sent
// while it waits.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "platform/lines/line.h"
#include "serial/fossil.h"

namespace {

// The driver's clock, as the tests set it.
constexpr long long clock_us = 1000000;
// How soon a backend whose transmitter is busy asks to be looked at again.
constexpr long long DRAIN_LOOK_US = 500;

// What reached the system, in order: data as it is, the requests as [names].
struct Record {
    std::string log;
    int writes = 0;            // calls that handed data over
    long long room = -1;       // what the system takes before it is full; -1: no end
    std::string incoming;      // what the far end has sent, handed out on the next read
    bool cts_low = false;      // the far end's hardware flow control holds what was written
    bool paced = false;        // the backend models the far end's transmitter
    int reads = 0;             // calls that asked for input
    bool on_the_wire = false;  // the far end's transmitter has not sent it all yet
};

class RecordingBackend : public LineBackend {
public:
    explicit RecordingBackend(Record& r) : r_(r) {}
    int read_fd() const override { return -1; }
    int write_fd() const override { return -1; }
    Io read(std::string& out, std::size_t max) override
    {
        ++r_.reads;
        std::size_t n = std::min(max, r_.incoming.size());
        out.append(r_.incoming, 0, n);
        r_.incoming.erase(0, n);
        return n > 0 ? Io::ok : Io::again;
    }
    Io write(const uint8_t* data, std::size_t length, std::size_t& taken) override
    {
        taken = r_.room < 0 ? length : std::min(length, static_cast<std::size_t>(r_.room));
        if (r_.room >= 0)
            r_.room -= static_cast<long long>(taken);
        if (taken == 0)
            return Io::again;
        ++r_.writes;
        r_.log.append(reinterpret_cast<const char*>(data), taken);
        return Io::ok;
    }
    bool drained() override { return !r_.cts_low && !r_.on_the_wire; }
    long long drain_check_us() override { return r_.on_the_wire ? DRAIN_LOOK_US : -1; }
    bool hardware_holds_output() const override { return r_.cts_low; }
    Carrier carrier() override { return Carrier::high; }
    bool paced() const override { return r_.paced; }
    void set_line(uint8_t) override { r_.log += "[set_line]"; }
    void purge_input() override { r_.log += "[purge_input]"; }
    void purge_output() override { r_.log += "[purge_output]"; }
    void hardware_flow(bool) override { r_.log += "[hardware_flow]"; }

private:
    Record& r_;
};

struct Fixture {
    Record record;
    Line line;
    explicit Fixture(bool stream) : line(std::make_unique<RecordingBackend>(record), CarrierSource::line, stream) {}
    void send(const std::string& bytes)
    {
        for (char c : bytes)
            line.send(static_cast<uint8_t>(c), clock_us);
    }
    // The far end's bytes, taken in as a wait would take them.
    void from_far_end(const std::string& bytes)
    {
        record.incoming += bytes;
        line.pump_input(clock_us);
    }
};

TEST(LineOutput, ADeviceWritesEachByteAStreamAChunk)
{
    Fixture device(false);
    device.send("abc");
    EXPECT_EQ(device.record.log, "abc");
    EXPECT_EQ(device.record.writes, 3);

    Fixture stream(true);
    const std::string chunk(Batching::CHUNK, 'x');
    stream.send(chunk.substr(1));
    EXPECT_EQ(stream.record.writes, 0) << "a byte per write is what the stream must not cost";
    EXPECT_FALSE(stream.line.tx_empty());
    stream.send("y");
    EXPECT_EQ(stream.record.writes, 1);
    EXPECT_EQ(stream.record.log, chunk.substr(1) + "y");
    EXPECT_TRUE(stream.line.tx_empty());
}

TEST(LineOutput, AFlushMayComeBackAtOnceOnlyInABurstOnAStreamThatCanSend)
{
    const long long t = clock_us;
    {
        Fixture f(true);
        EXPECT_FALSE(f.line.flush_may_defer(t)) << "the first flush writes";
        EXPECT_TRUE(f.line.flush_may_defer(t + 10));
        EXPECT_TRUE(f.line.flush_may_defer(t + 10 + Batching::DEFER_US - 1));
        EXPECT_FALSE(f.line.flush_may_defer(t + 10 + 3 * Batching::DEFER_US)) << "after a quiet spell";
    }
    {
        Fixture f(false);
        EXPECT_FALSE(f.line.flush_may_defer(t));
        EXPECT_FALSE(f.line.flush_may_defer(t + 10)) << "a device's flush always waits";
    }
    {
        Fixture f(true);
        f.line.flow_control(FLOW_XON_XOFF_TX, clock_us);
        f.from_far_end("\x13");
        f.send("a");
        f.line.flush_may_defer(t);
        EXPECT_FALSE(f.line.flush_may_defer(t + 10)) << "held by XOFF: the flush must wait";
        f.from_far_end("\x11");
        EXPECT_TRUE(f.line.flush_may_defer(t + 20));
    }
    {
        Fixture f(true);
        f.record.room = 0;  // the system's buffer is full
        f.send(std::string(Batching::CHUNK, 's'));
        f.line.flush_may_defer(t);
        EXPECT_FALSE(f.line.flush_may_defer(t + 10)) << "the system takes nothing: the flush must wait";
    }
}

TEST(LineOutput, WhatWaitsGoesAfterDeferUsOrWhenAskedAndUntilThenIsNotSent)
{
    Fixture f(true);
    const long long before = clock_us;
    f.send("lone");
    const long long after = clock_us;
    f.line.write_overdue(before);
    EXPECT_EQ(f.record.log, "");
    EXPECT_FALSE(f.line.tx_empty());
    EXPECT_EQ(f.line.status() & FOSSIL_TX_EMPTY, 0) << "deferred bytes have not been sent";
    f.line.write_overdue(after + Batching::DEFER_US);
    EXPECT_EQ(f.record.log, "lone");
    EXPECT_NE(f.line.status() & FOSSIL_TX_EMPTY, 0);

    f.send("more");
    f.line.write_deferred(clock_us);
    EXPECT_EQ(f.record.log, "lonemore");
}

// The program's own text may gather in the buffer, unwaited for, only on a stream
// that can send at once: not on a device or a paced line, not while the far end's
// XOFF or a full system buffer holds it, not on a dead line.
TEST(LineOutput, TheProgramsTextGathersOnlyOnAStreamThatCanSend)
{
    const struct {
        const char* name;
        bool stream;
        void (*make)(Fixture&);
        bool gathering;
    } cases[] = {
        {"a stream", true, [](Fixture& f) { f.send("some text"); }, true},
        {"a stream a byte short of a chunk", true, [](Fixture& f) { f.send(std::string(Batching::CHUNK - 1, 't')); },
         true},
        {"a device", false, [](Fixture&) {}, false},
        {"a paced stream", true, [](Fixture& f) { f.record.paced = true; }, false},
        {"a stream held by XOFF", true,
         [](Fixture& f) {
             f.line.flow_control(FLOW_XON_XOFF_TX, clock_us);
             f.from_far_end("\x13");
         },
         false},
        {"a stream whose system buffer is full", true,
         [](Fixture& f) {
             f.record.room = 0;
             f.send(std::string(Batching::CHUNK, 's'));
         },
         false},
        {"a dead stream", true, [](Fixture& f) { f.line.give_up("gone"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.stream);
        c.make(f);
        EXPECT_EQ(f.line.gathering(), c.gathering);
    }
}

// A stream known to have nothing more (a read that took less than it could, or a
// wait's poll that saw nothing) is not asked again for LOOK_US; one whose read took
// all it could is asked again at once; a device always.
TEST(LineInput, AQuietStreamIsAskedAgainOnlyAfterLookUs)
{
    const long long t = clock_us;
    const long long look = Batching::LOOK_US;
    auto drain = [](Line& l) {
        while (l.receive(clock_us) >= 0) {
        }
    };
    {
        Fixture f(true);
        f.from_far_end("ab");  // a read of two bytes, with room for more: nothing more there
        drain(f.line);
        f.record.incoming = "c";
        const int reads = f.record.reads;
        f.line.look_for_input(t + look - 1);
        EXPECT_EQ(f.record.reads, reads) << "just found with nothing more";
        f.line.look_for_input(t + look);
        EXPECT_EQ(f.line.peek(), 'c');
    }
    {
        Fixture f(true);
        f.from_far_end(std::string(Line::INPUT_SIZE + 1, 'x'));  // the read filled the buffer
        drain(f.line);
        f.line.look_for_input(t);
        EXPECT_EQ(f.line.peek(), 'x') << "what is left is asked for at once";
    }
    {
        Fixture f(true);
        f.line.found_quiet(t);  // a wait's poll saw nothing
        f.record.incoming = "d";
        f.line.look_for_input(t + look - 1);
        EXPECT_EQ(f.line.peek(), -1);
        f.line.look_for_input(t + look);
        EXPECT_EQ(f.line.peek(), 'd');
    }
    {
        Fixture f(false);
        f.from_far_end("ab");
        drain(f.line);
        f.record.incoming = "e";
        f.line.look_for_input(t);
        EXPECT_EQ(f.line.peek(), 'e') << "a device is always asked";
    }
}

// Our own flow control leaves a gap: XOFF once the input buffer is three quarters
// full, XON only once it is down to a quarter, so that a flood the program takes more
// slowly than it comes costs a pair per half a buffer taken, not one per byte.
TEST(LineOutput, OurXonComesOnlyOnceTheInputIsDownToAQuarter)
{
    Fixture f(true);
    f.line.flow_control(FLOW_XON_XOFF_RX, clock_us);
    f.record.log.clear();
    f.from_far_end(std::string(Line::INPUT_HIGH - 1, 'a'));
    EXPECT_EQ(f.record.log, "");
    f.from_far_end("b");
    EXPECT_EQ(f.record.log, "\x13") << "three quarters full";
    while (f.line.peek() >= 0 && f.record.log.size() == 1)
        f.line.receive(clock_us);
    EXPECT_EQ(f.record.log, "\x13\x11");
    EXPECT_EQ(f.line.receive(clock_us), 'a');
    int left = 1;
    while (f.line.receive(clock_us) >= 0)
        ++left;
    EXPECT_EQ(left, static_cast<int>(Line::INPUT_LOW)) << "the XON came with a quarter still waiting";
    f.from_far_end(std::string(Line::INPUT_HIGH - 1, 'c'));
    EXPECT_EQ(f.record.log, "\x13\x11") << "refilling short of the mark sends nothing";
}

// The far end's XON and XOFF are taken out of a read wherever they fall in it, and the
// last of them decides; with the far end's flow control off they are data.
TEST(LineInput, FlowBytesAnywhereInAReadAreTakenOutAndTheLastDecides)
{
    const struct {
        const char* read;
        uint8_t mask;
        const char* kept;
        bool held;
    } cases[] = {
        {"ab\x13xy", FLOW_XON_XOFF_TX, "abxy", true},
        {"\x13mn\x11", FLOW_XON_XOFF_TX, "mn", false},
        {"p\x11\x13\x13q\x11\x13", FLOW_XON_XOFF_TX, "pq", true},
        {"\x13\x13", FLOW_XON_XOFF_TX, "", true},
        {"plain", FLOW_XON_XOFF_TX, "plain", false},
        {"ab\x13xy", 0, "ab\x13xy", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.read);
        Fixture f(true);
        f.line.flow_control(c.mask, clock_us);
        f.from_far_end(c.read);
        std::string kept;
        for (int b = f.line.receive(clock_us); b >= 0; b = f.line.receive(clock_us))
            kept.push_back(static_cast<char>(b));
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(f.line.transmit_held(), c.held);
        EXPECT_EQ(f.line.arrivals(), std::string(c.kept).size());
    }
}

// A program that takes every byte as it comes is not behind, however much the far
// end has waiting: a read into an empty buffer stops short of the XOFF mark, so a
// flood relayed at full speed costs the far end no XOFF and XON for every read (a
// system call each way, and a TNC told to stop for nothing). Only a buffer that the
// program leaves standing fills past the mark.
TEST(LineInput, AProgramThatKeepsUpWithAFloodSaysNeitherXoffNorXon)
{
    for (bool stream : {true, false}) {
        SCOPED_TRACE(stream ? "stream" : "device");
        Fixture f(stream);
        f.line.flow_control(FLOW_XON_XOFF_RX, clock_us);
        f.record.log.clear();
        std::string flood;
        for (std::size_t i = 0; i < 4 * Line::INPUT_SIZE + 7; ++i)
            flood.push_back(static_cast<char>('a' + i % 26));
        f.record.incoming = flood;
        std::string got;
        for (int looks = 0; got.size() < flood.size() && looks < 100; ++looks) {
            f.line.look_for_input(clock_us);
            for (int c = f.line.receive(clock_us); c >= 0; c = f.line.receive(clock_us))
                got.push_back(static_cast<char>(c));
        }
        EXPECT_EQ(got, flood);
        EXPECT_EQ(f.record.log, "") << "the program kept up, and the far end was told to stop";

        // The same flood left standing: the reads fill the buffer past the mark.
        f.record.incoming = flood;
        f.line.pump_input(clock_us);
        f.line.pump_input(clock_us);
        EXPECT_EQ(f.record.log, "\x13");
    }
}

// A request that reaches the far end (a purge, a line setting, a flow-control change)
// comes after the data handed over before it, as it did when every send wrote at once.
TEST(LineOutput, NoRequestOvertakesTheDataHandedOverBeforeIt)
{
    const struct {
        const char* name;
        void (*request)(Line&);
        const char* expected;
    } cases[] = {
        {"set_line", [](Line& l) { l.set_line(0xE3, clock_us); }, "abc[set_line]"},
        {"flow_control", [](Line& l) { l.flow_control(FLOW_CTS_RTS, clock_us); }, "abc[hardware_flow]"},
        {"purge_input", [](Line& l) { l.purge_input(clock_us); }, "abc[purge_input]"},
        {"purge_output", [](Line& l) { l.purge_output(clock_us); }, "abc[purge_output]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(true);
        f.send("abc");
        c.request(f.line);
        f.send("d");
        f.line.write_deferred(clock_us);
        EXPECT_EQ(f.record.log, std::string(c.expected) + "d");
    }
}

TEST(LineOutput, APurgeDropsOnlyWhatTheFarEndHoldsBack)
{
    Fixture f(true);
    f.line.flow_control(FLOW_XON_XOFF_TX, clock_us);
    f.record.log.clear();
    f.send("sent");
    f.from_far_end("\x13");  // XOFF after "sent" was handed over, before it was written
    f.send("held");
    f.line.purge_output(clock_us);
    f.from_far_end("\x11");
    f.send("next");
    f.line.write_deferred(clock_us);
    EXPECT_EQ(f.record.log, "[purge_output]next") << "what the XOFF held is purged; nothing comes back after the XON";

    Fixture g(true);
    g.send("flushed");
    g.line.purge_output(clock_us);
    EXPECT_EQ(g.record.log, "flushed[purge_output]") << "what only waited by choice is not lost";
}

// A byte handed over to a full buffer (the driver does so while the far end holds the
// line and a key waits) is kept, after all that came before it, however the buffer
// had wrapped; once it has emptied, the buffer holds its own size again.
TEST(LineOutput, BytesBeyondAFullBufferAreKeptInOrder)
{
    Fixture f(false);
    f.line.flow_control(FLOW_XON_XOFF_TX, clock_us);
    f.record.log.clear();
    std::string handed;
    auto send = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            handed += static_cast<char>('0' + handed.size() % 61);
        f.send(handed.substr(handed.size() - n));
    };
    f.record.room = 10;  // the system takes ten bytes, and the rest waits from there on
    send(100);
    f.from_far_end("\x13");
    send(Line::OUTPUT_SIZE - 90);
    EXPECT_FALSE(f.line.room_for_output());
    send(50);
    EXPECT_EQ(f.line.output_queued(), Line::OUTPUT_SIZE + 50);

    f.record.room = -1;
    f.from_far_end("\x11");
    f.line.pump_output(clock_us);
    EXPECT_EQ(f.record.log, handed);
    EXPECT_TRUE(f.line.tx_empty());

    f.from_far_end("\x13");
    send(Line::OUTPUT_SIZE - 1);
    EXPECT_TRUE(f.line.room_for_output());
    send(1);
    EXPECT_FALSE(f.line.room_for_output());
}

// What a device has written and the far end's CTS holds in the kernel holds the line
// up as a caller's XOFF does (a key may end a flush's wait meanwhile); it leaves by
// itself, and once CTS is up the line is held no more.
TEST(LineOutput, OutputHeldByCtsHoldsTheLineUp)
{
    Fixture f(false);
    f.record.cts_low = true;
    f.send("abc");
    EXPECT_EQ(f.record.log, "abc") << "the kernel takes it; the hardware holds it there";
    EXPECT_FALSE(f.line.tx_empty());
    EXPECT_TRUE(f.line.held_up());
    f.record.cts_low = false;
    EXPECT_FALSE(f.line.held_up());
    EXPECT_TRUE(f.line.tx_empty());
}

// A wait for the line to drain asks tx_empty() and then, before it sleeps, how long
// it may sleep. A transmitter that finishes between the two (a few microseconds,
// more on a loaded machine) must not leave that wait asleep with nothing to wake it:
// the line, found otherwise a moment before, asks to be looked at at once; and
// once it has been seen empty it asks for nothing more, so that an idle wait sleeps.
TEST(LineOutput, ALineThatDrainsJustBeforeTheSleepWakesTheWaitThatFoundItBusy)
{
    for (bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "stream" : "device");
        Fixture f(stream);
        f.record.paced = true;  // a flush waits for the far end's transmitter
        f.send("abc");
        f.line.pump_output(clock_us);
        ASSERT_EQ(f.record.log, "abc");
        f.record.on_the_wire = true;
        EXPECT_FALSE(f.line.tx_empty());
        EXPECT_EQ(f.line.recheck_us(), DRAIN_LOOK_US) << "still sending: looked at again soon";

        // Found busy, and done before the sleep.
        EXPECT_FALSE(f.line.tx_empty());
        f.record.on_the_wire = false;
        EXPECT_EQ(f.line.recheck_us(), 0) << "the wait that found it busy must see it empty";
        EXPECT_EQ(f.line.recheck_us(), -1) << "once is enough";
        EXPECT_TRUE(f.line.tx_empty());
        EXPECT_EQ(f.line.recheck_us(), -1) << "seen empty: nothing left to look at";
    }
}

// The system taking nothing more (a slow caller): the bytes wait for room, and are
// not offered to it again on every byte handed over.
TEST(LineOutput, AFullSystemBufferIsNotAskedAgainForEveryByte)
{
    Fixture f(true);
    f.record.room = 100;
    f.send(std::string(Batching::CHUNK, 'a'));
    EXPECT_EQ(f.record.log.size(), 100u);
    const int writes = f.record.writes;
    f.send(std::string(500, 'b'));
    EXPECT_EQ(f.record.writes, writes);
    f.record.room = -1;
    f.line.write_overdue(clock_us + Batching::DEFER_US);
    EXPECT_EQ(f.record.log, std::string(Batching::CHUNK, 'a') + std::string(500, 'b'));
    EXPECT_TRUE(f.line.tx_empty());
}

// What goes out when, and in how many writes, on a clock the test moves: a line driven
// as the relay drives it, with the driver's look at overdue output on every call and a
// send and a flush a character (a flush that may not come back at once writes).
struct Relay {
    long long now = clock_us;
    Fixture f;
    explicit Relay(bool stream) : f(stream) {}
    void character(char c)
    {
        f.line.write_overdue(now);
        f.line.send(static_cast<uint8_t>(c), now);
        if (!f.line.flush_may_defer(now))
            f.line.pump_output(now);
    }
    void call() { f.line.write_overdue(now); }  // a driver call that only looks
    // Driver calls write nothing of what waits before `at`, and all of it in one write
    // at `at`.
    void written_whole_at(long long at)
    {
        const int before = f.record.writes;
        now = at - 1;
        call();
        EXPECT_EQ(f.record.writes, before) << "not before";
        now = at;
        call();
        EXPECT_EQ(f.record.writes, before + 1);
        EXPECT_TRUE(f.line.tx_empty());
    }
};

TEST(LineOutput, ARelayedBurstGoesInTwoWritesTheFirstCharacterAtOnceTheRestWithinDeferUs)
{
    Relay r(true);
    const std::string text = "The quick brown fox";
    for (char c : text) {
        r.character(c);
        r.now += 5;
    }
    EXPECT_EQ(r.f.record.writes, 1);
    EXPECT_EQ(r.f.record.log, "T") << "the first flush after a quiet spell writes";
    EXPECT_FALSE(r.f.line.tx_empty());

    const long long second = clock_us + 5;  // when the second character was handed over
    r.written_whole_at(second + Batching::DEFER_US);
    EXPECT_EQ(r.f.record.log, text);
}

// Each character in a write of its own, at once: on a stream after a quiet spell, on a
// device always.
TEST(LineOutput, CharactersAQuietSpellApartAndADevicesGoEachInAWriteOfItsOwnAtOnce)
{
    const struct {
        const char* name;
        bool stream;
        long long gap_us;  // between the characters
    } cases[] = {
        {"a stream, a quiet spell apart", true, 2 * Batching::DEFER_US},
        {"a device, in a burst", false, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Relay r(c.stream);
        for (char ch : std::string("abcd")) {
            r.character(ch);
            EXPECT_EQ(r.f.record.log.back(), ch) << "written at once";
            r.now += c.gap_us;
        }
        EXPECT_EQ(r.f.record.writes, 4);
    }
}

TEST(LineOutput, WhatAFullSystemLeftIsTriedAgainDeferUsAfterItWasFoundFull)
{
    Relay r(true);
    r.f.record.room = 10;
    r.f.send(std::string(Batching::CHUNK, 'a'));
    EXPECT_EQ(r.f.record.writes, 1);
    EXPECT_EQ(r.f.record.log.size(), 10u) << "the system took only what it had room for";
    r.now += 300;
    for (int i = 0; i < 100; ++i)
        r.f.line.send('b', r.now);
    r.f.record.room = -1;
    r.written_whole_at(clock_us + Batching::DEFER_US);  // from when the system was found full
    EXPECT_EQ(r.f.record.log, std::string(Batching::CHUNK, 'a') + std::string(100, 'b'));
}

TEST(LineOutput, WhatWaitsByChoiceGoesAtOnceBeforeAWait)
{
    Relay r(true);
    r.character('a');
    r.now += 5;
    r.character('b');
    EXPECT_EQ(r.f.record.writes, 1);
    r.f.line.write_deferred(r.now);  // the driver is about to wait
    EXPECT_EQ(r.f.record.writes, 2);
    EXPECT_EQ(r.f.record.log, "ab");
}

}  // namespace

namespace {

// The driver's buffers: bytes come out in the order they went in, across the end of
// the storage and beyond the ring's size (a byte the driver keeps while the far end
// holds the line), and the storage is back to its size once the ring has emptied.
TEST(ByteRing, KeepsTheOrderAcrossItsEndAndBeyondItsSize)
{
    ByteRing ring(4);
    std::string out;
    auto take = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            out.push_back(static_cast<char>(ring.front()));
            ring.pop();
        }
    };
    for (char c : std::string("abc"))
        ring.push(static_cast<uint8_t>(c));
    take(2);
    for (char c : std::string("def"))  // wraps: e and f go to the start of the storage
        ring.push(static_cast<uint8_t>(c));
    EXPECT_TRUE(ring.full());
    EXPECT_EQ(ring.room(), 0u);
    std::size_t length = 0;
    const uint8_t* run = ring.contiguous(length);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(run), length), "cd");
    ring.push('g');  // beyond its size: kept all the same
    EXPECT_EQ(ring.size(), 5u);
    take(3);
    ring.push('h');
    take(ring.size());
    EXPECT_EQ(out, "abcdefgh");
    EXPECT_TRUE(ring.empty());
    ring.push('i');
    ring.pop(5);  // more than it holds: only what it holds
    EXPECT_TRUE(ring.empty());
    EXPECT_EQ(ring.capacity(), 4u);
    EXPECT_EQ(ring.room(), 4u);
}

// Bytes pushed together land as if pushed one by one: across the end of the storage,
// and beyond its size.
TEST(ByteRing, APushOfManyKeepsTheOrderAcrossItsEndAndBeyondItsSize)
{
    ByteRing ring(4);
    auto push = [&](const char* bytes) { ring.push(reinterpret_cast<const uint8_t*>(bytes), std::strlen(bytes)); };
    auto take = [&](std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) {
            out.push_back(static_cast<char>(ring.front()));
            ring.pop();
        }
        return out;
    };
    push("abc");
    EXPECT_EQ(take(3), "abc");
    push("def");  // from the last place round to the start
    EXPECT_EQ(ring.size(), 3u);
    EXPECT_EQ(take(1), "d");
    push("gh");
    EXPECT_TRUE(ring.full());
    push("ijklm");  // beyond its size: the storage grows, the order stays
    EXPECT_EQ(ring.size(), 9u);
    EXPECT_EQ(take(9), "efghijklm");
    push("");
    EXPECT_TRUE(ring.empty());
}

}  // namespace
