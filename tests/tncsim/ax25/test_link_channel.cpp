// Two of our link layers over an in-memory radio channel that loses, duplicates and
// delays frames (seeded): whatever is lost, every byte arrives once and in order both
// ways, the retries stay within N2 and the link ends cleanly. The frames go as they
// will over the air here: encoded, wrapped in KISS, cut into pieces and decoded.
// Then peers that are not like us: a v2.0 station, one that sends FRMR, one that
// takes SABME but not XID, and one that answers nothing.
// AX25_TRACE=1 in the environment prints every frame sent and whether it was lost.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "case_names.h"
#include "kiss/kiss.h"
#include "link_notation.h"

namespace {

using namespace ax25;
using namespace ax25_notation;

Address call(const char* text)
{
    Address a;
    EXPECT_TRUE(parse_address(text, a));
    return a;
}

// One direction of the channel: frames leave in order, each after its time on the
// air and a little more, unless lost; some come twice.
struct Direction {
    struct InFlight {
        int64_t at;
        std::string bytes;
    };
    std::deque<InFlight> air;
    int64_t free_at = 0;
    int sent = 0;
    int lost = 0;
};

struct Station {
    Station(const LinkSettings& s, std::string data) : link(s), to_send(std::move(data)) {}
    Link link;
    kiss::Decoder decoder;
    std::string to_send;
    std::size_t offset = 0;  // of to_send, handed to the link
    std::string received;
    std::vector<Indication> said;
    bool was_up = false;
    int most_retries = 0;
    int undecoded = 0;
    // A scripted peer: answers a frame itself (true) instead of the link.
    std::function<bool(const Frame&, std::vector<Frame>&)> script;
};

struct Sim {
    Sim(const LinkSettings& a, const LinkSettings& b, std::string data_a, std::string data_b, uint32_t seed,
        double loss_rate, double duplicate_rate)
        : rng(seed), loss(loss_rate), duplicate(duplicate_rate)
    {
        stations.emplace_back(a, std::move(data_a));
        stations.emplace_back(b, std::move(data_b));
    }

    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }

    void put_on_air(int from, const Frame& f)
    {
        Direction& d = dirs[from];
        const std::string bytes = kiss::encode_data(0, encode(f));
        const int64_t airtime = 20 + static_cast<int64_t>(bytes.size());  // about 8000 bit/s
        d.free_at = std::max(d.free_at, now) + airtime + std::uniform_int_distribution<int64_t>(0, 30)(rng);
        d.air.push_back({d.free_at, bytes});
        if (chance(duplicate)) {
            d.free_at += airtime;
            d.air.push_back({d.free_at, bytes});
        }
    }

    void transmit(int from, const Frame& sent)
    {
        EXPECT_TRUE(standard_role(sent)) << brief(sent);
        Frame f = sent;
        if (!path.empty()) {
            // Through the digipeaters: sent with their H bits clear over the path (A's
            // reversed for B), heard first on its way (to be ignored), then repeated.
            EXPECT_EQ(f.digipeaters, from == 0 ? path : reversed_path(path)) << brief(f);
            put_on_air(from, f);
            for (Address& d : f.digipeaters)
                d.flag = true;
        }
        Direction& d = dirs[from];
        ++d.sent;
        const bool lost_now = chance(loss);
        if (trace)
            std::printf(
                "%8lld %s %s%s\n", static_cast<long long>(now), from == 0 ? "A>" : "  B>",
                brief(Frame{f.destination, f.source, {}, f.type, f.modulo, f.pf, f.nr, f.ns, f.pid, {}}).c_str(),
                lost_now ? "  (lost)" : "");
        if (lost_now) {
            ++d.lost;
            return;
        }
        put_on_air(from, f);
    }

    void deliver(int to, const std::string& bytes)
    {
        Station& s = stations[to];
        std::vector<kiss::Frame> frames;
        std::vector<kiss::Dropped> dropped;
        const std::size_t cut = std::uniform_int_distribution<std::size_t>(0, bytes.size())(rng);
        s.decoder.feed(std::string_view(bytes).substr(0, cut), frames, dropped);
        s.decoder.feed(std::string_view(bytes).substr(cut), frames, dropped);
        EXPECT_TRUE(dropped.empty());
        for (const kiss::Frame& k : frames) {
            Frame f;
            // Decoded as the link's modulo says; a frame sent under the other one (a
            // peer that had not yet heard a SABM that changed it) is refused as the
            // caller of a link refuses any it cannot decode.
            if (const DecodeError e = decode(k.payload, s.link.modulo(), f); e != DecodeError::none) {
                ++s.undecoded;
                if (addresses_read(e))
                    s.link.receive_invalid(f, e, now);
                continue;
            }
            std::vector<Frame> replies;
            if (s.script && s.script(f, replies)) {
                for (const Frame& r : replies)
                    transmit(to, r);
                continue;
            }
            s.link.receive(f, now);
        }
    }

    // What each link sent and said; and the user's data into the link as it has room.
    void pump()
    {
        for (int i = 0; i < 2; ++i) {
            Station& s = stations[i];
            if (s.link.up() && s.offset < s.to_send.size()) {
                const std::size_t piece = std::uniform_int_distribution<std::size_t>(1, 300)(rng);
                s.offset += s.link.send(std::string_view(s.to_send).substr(s.offset, piece), now);
            }
            LinkOutput out = s.link.take();
            for (const Frame& f : out.frames)
                transmit(i, f);
            for (Indication& ind : out.indications) {
                if (ind.kind == IndicationKind::data)
                    s.received += ind.data;
                if (ind.kind == IndicationKind::connected)
                    s.was_up = true;
                s.said.push_back(std::move(ind));
            }
            s.most_retries = std::max(s.most_retries, s.link.retries());
        }
    }

    int64_t next_time() const
    {
        int64_t next = -1;
        auto consider = [&](int64_t t) {
            if (t >= 0 && (next < 0 || t < next))
                next = t;
        };
        for (const Direction& d : dirs)
            if (!d.air.empty())
                consider(d.air.front().at);
        for (const Station& s : stations)
            consider(s.link.next_event());
        return next;
    }

    // Runs until nothing is due or `done` says so; false if the made-up clock ran
    // past `limit` first.
    bool run(const std::function<bool()>& done, int64_t limit)
    {
        for (int steps = 0; steps < 2000000; ++steps) {
            pump();
            if (done())
                return true;
            const int64_t next = next_time();
            if (next < 0)
                return true;
            if (next > limit)
                return false;
            now = std::max(now, next);
            for (int to = 0; to < 2; ++to) {
                Direction& d = dirs[1 - to];
                while (!d.air.empty() && d.air.front().at <= now) {
                    const std::string bytes = std::move(d.air.front().bytes);
                    d.air.pop_front();
                    deliver(to, bytes);
                }
            }
            for (Station& s : stations)
                s.link.advance(now);
        }
        return false;
    }

    std::mt19937 rng;
    double loss;
    double duplicate;
    bool trace = std::getenv("AX25_TRACE") != nullptr;  // every frame and its fate on standard output
    int64_t now = 0;
    std::vector<Address> path;  // A's digipeaters to B, if any
    std::vector<Station> stations;
    Direction dirs[2];
};

// What a link said besides its data.
std::string events(const std::vector<Indication>& said)
{
    std::string s;
    for (const Indication& i : said)
        if (i.kind != IndicationKind::data)
            s += (s.empty() ? "" : ", ") + brief(i);
    return s;
}

// Every byte value, in an order that repeats no pattern.
std::string data(std::size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(rng() & 0xFF);
    for (int b = 0; b < 256 && static_cast<std::size_t>(b) < n; ++b)
        s[static_cast<std::size_t>(b)] = static_cast<char>(b);
    return s;
}

// At 30 % loss a poll, its answer and the frame sent again all get through only a
// third of the time, and N2 10 polls in a row that move nothing end one run in ten
// or so (as they would for any station that polls as the standard has it): such a
// channel gets RETRY's most, 15.
LinkSettings settings_for(const char* call_text, Version v, bool srej, bool xid, double loss = 0)
{
    LinkSettings s;
    s.mycall = call(call_text);
    s.version = v;
    s.srej = srej;
    s.xid = xid;
    s.paclen = 128;
    s.retry = loss > 0.25 ? 15 : 10;
    s.frack_ms = 2000;
    return s;
}

struct Mode {
    const char* name;
    Version version;
    bool srej;
    bool xid;
};

struct Case {
    std::string name;
    Mode mode;
    double loss;
    uint32_t seed;
    bool busy_spell;  // the receiver's buffer fills for a while (RNR, then RR)
};

class LinkOverChannel : public ::testing::TestWithParam<Case> {};

TEST_P(LinkOverChannel, EveryByteOnceInOrderBothWays)
{
    const Case& c = GetParam();
    const std::string a_data = data(4096, c.seed);
    const std::string b_data = data(4096, c.seed + 100);
    Sim sim(settings_for("N0ABC", c.mode.version, c.mode.srej, c.mode.xid, c.loss),
            settings_for("N0BBS", c.mode.version, c.mode.srej, c.mode.xid, c.loss), a_data, b_data, c.seed, c.loss,
            c.loss > 0 ? 0.05 : 0.0);
    Station& a = sim.stations[0];
    Station& b = sim.stations[1];
    ASSERT_TRUE(a.link.connect(b.link.settings().mycall, {}, 0));

    bool busy_done = !c.busy_spell;
    int64_t busy_until = -1;
    auto all_through = [&] {
        if (!busy_done && b.received.size() >= 1024 && busy_until < 0) {
            b.link.set_local_busy(true, sim.now);
            busy_until = sim.now + 5000;
        }
        if (busy_until >= 0 && sim.now >= busy_until && !busy_done) {
            b.link.set_local_busy(false, sim.now);
            busy_done = true;
        }
        return busy_done && a.received.size() == b_data.size() && b.received.size() == a_data.size() &&
               a.link.all_acknowledged() && b.link.all_acknowledged() && a.offset == a_data.size() &&
               b.offset == b_data.size();
    };
    ASSERT_TRUE(sim.run(all_through, 3600 * 1000)) << "not through within an hour of made-up time";
    EXPECT_TRUE(a.received == b_data) << "A got " << a.received.size() << " bytes";
    EXPECT_TRUE(b.received == a_data) << "B got " << b.received.size() << " bytes";

    ASSERT_TRUE(a.link.disconnect(sim.now));
    auto both_down = [&] { return a.link.state() == State::disconnected && b.link.state() == State::disconnected; };
    ASSERT_TRUE(sim.run(both_down, sim.now + 600 * 1000)) << "not cleared within ten minutes";
    EXPECT_TRUE(both_down());
    for (const Station* s : {&a, &b}) {
        const std::string who = s == &a ? "A: " : "B: ";
        EXPECT_TRUE(s->was_up) << who;
        EXPECT_LE(s->most_retries, s->link.settings().retry) << who;
        for (const Indication& i : s->said) {
            EXPECT_NE(i.kind, IndicationKind::reset) << who << events(s->said);
            EXPECT_NE(i.kind, IndicationKind::frame_rejected) << who;
            // A clears; B hears DISC, or DM when its poll crosses A's DISC.
            if (i.kind == IndicationKind::disconnected) {
                EXPECT_TRUE(s == &a ? i.reason == Reason::requested
                                    : i.reason == Reason::peer || i.reason == Reason::dm)
                    << who << events(s->said);
            }
        }
    }
    if (c.loss == 0) {
        // With loss, three SABMEs may go unanswered and the link be a v2.0 one.
        EXPECT_EQ(modulus(a.link.modulo()), c.mode.version == Version::v22 ? 128 : 8);
        EXPECT_EQ(sim.dirs[0].lost + sim.dirs[1].lost, 0);
        EXPECT_EQ(a.undecoded + b.undecoded, 0);
    }
}

std::vector<Case> channel_cases()
{
    const std::vector<Mode> modes = {
        {"v2.0 REJ", Version::v20, false, false},
        {"v2.2 REJ", Version::v22, false, false},
        {"v2.2 SREJ", Version::v22, true, false},
        {"v2.2 SREJ XID", Version::v22, true, true},
    };
    std::vector<Case> cases;
    for (const Mode& m : modes)
        for (double loss : {0.0, 0.1, 0.2, 0.3})
            for (uint32_t seed : {1U, 2U, 3U}) {
                const std::string name = std::string(m.name) + " loss " + std::to_string(static_cast<int>(loss * 100)) +
                                         " seed " + std::to_string(seed);
                cases.push_back({name, m, loss, seed, false});
            }
    for (const Mode& m : modes)
        cases.push_back({std::string(m.name) + " busy spell loss 10", m, 0.1, 7, true});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Lossy, LinkOverChannel, ::testing::ValuesIn(channel_cases()), CaseName{});

TEST(LinkOverChannel, ThroughTwoDigipeaters)
{
    Sim sim(settings_for("N0ABC", Version::v22, true, true), settings_for("N0BBS", Version::v22, true, true),
            data(2000, 3), data(2000, 4), 9, 0.1, 0.05);
    sim.path = {call("D1"), call("D2")};
    Station& a = sim.stations[0];
    Station& b = sim.stations[1];
    ASSERT_TRUE(a.link.connect(call("N0BBS"), sim.path, 0));
    EXPECT_EQ(a.link.t1_due(), 5 * 2000) << "FRACK x (2 x 2 + 1)";
    auto through = [&] {
        return a.received.size() == 2000 && b.received.size() == 2000 && a.link.all_acknowledged() &&
               b.link.all_acknowledged();
    };
    ASSERT_TRUE(sim.run(through, 3600 * 1000));
    EXPECT_TRUE(a.received == data(2000, 4));
    EXPECT_TRUE(b.received == data(2000, 3));
    EXPECT_EQ(b.link.path(), (std::vector<Address>{call("D2"), call("D1")})) << "B answers over the path reversed";
    ASSERT_TRUE(a.link.disconnect(sim.now));
    ASSERT_TRUE(sim.run([&] { return a.link.state() == State::disconnected && b.link.state() == State::disconnected; },
                        sim.now + 600 * 1000));
    EXPECT_EQ(events(a.said), "CONNECTED N0BBS, DISCONNECTED requested");
}

// --- Peers that are not like us ---

Frame answer(const Frame& to, FrameType type)
{
    Frame f;
    f.destination = Address{to.source.call, to.source.ssid};
    f.source = Address{to.destination.call, to.destination.ssid};
    f.type = type;
    f.pf = to.pf;
    set_role(f, Role::response);
    return f;
}

struct Peer {
    const char* name;
    FrameType refuses;  // the frame it answers itself
    FrameType with;     // and how
    int modulus;        // of the link that comes up
    const char* told;   // what A is told of it, besides the link up
};

class OddPeers : public ::testing::TestWithParam<Peer> {};

TEST_P(OddPeers, TheLinkComesUpAndCarriesData)
{
    const Peer& p = GetParam();
    Sim sim(settings_for("N0ABC", Version::v22, true, true), settings_for("N0BBS", Version::v20, false, false),
            data(1000, 1), data(1000, 2), 5, 0.0, 0.0);
    Station& a = sim.stations[0];
    Station& b = sim.stations[1];
    b.script = [&](const Frame& f, std::vector<Frame>& replies) {
        if (f.type != p.refuses)
            return false;
        if (p.with != FrameType::UI)  // UI: nothing at all
            replies.push_back(answer(f, p.with));
        return true;
    };
    ASSERT_TRUE(a.link.connect(b.link.settings().mycall, {}, 0));
    auto through = [&] {
        return a.received.size() == 1000 && b.received.size() == 1000 && a.link.all_acknowledged() &&
               b.link.all_acknowledged();
    };
    ASSERT_TRUE(sim.run(through, 3600 * 1000));
    EXPECT_TRUE(a.received == data(1000, 2));
    EXPECT_TRUE(b.received == data(1000, 1));
    EXPECT_EQ(modulus(a.link.modulo()), p.modulus);
    std::string told;
    for (const Indication& i : a.said)
        if (i.kind != IndicationKind::data)
            told += (told.empty() ? "" : ", ") + brief(i);
    EXPECT_EQ(told, p.told);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Peers, OddPeers, ::testing::Values(
    Peer{"v2.0: DM to SABME", FrameType::SABME, FrameType::DM, 8, "CONNECTED N0BBS"},
    Peer{"v2.0: FRMR to SABME", FrameType::SABME, FrameType::FRMR, 8, "CONNECTED N0BBS"},
    Peer{"v2.0: SABME ignored", FrameType::SABME, FrameType::UI, 8, "CONNECTED N0BBS"},
    Peer{"v2.2 without XID: FRMR to it", FrameType::XID, FrameType::FRMR, 8, "CONNECTED N0BBS, FRMR, error K, reset"},
    Peer{"v2.2 without XID: DM to it", FrameType::XID, FrameType::DM, 8, "CONNECTED N0BBS, error E, reset"},
    Peer{"v2.2 without XID: XID ignored", FrameType::XID, FrameType::UI, 128, "CONNECTED N0BBS"}),
    CaseName{});
// clang-format on

TEST(LinkOverChannel, APeerThatAnswersNothingIsGivenUp)
{
    LinkSettings caller = settings_for("N0ABC", Version::v22, true, true);
    caller.retry = 10;
    Sim sim(caller, settings_for("N0BBS", Version::v22, true, true), "", "", 1, 0.0, 0.0);
    std::vector<std::string> heard;
    sim.stations[1].script = [&](const Frame& f, std::vector<Frame>&) {
        heard.push_back(brief(f));
        return true;
    };
    ASSERT_TRUE(sim.stations[0].link.connect(call("N0BBS"), {}, 0));
    ASSERT_TRUE(sim.run([] { return false; }, 3600 * 1000));
    std::string all;
    for (const std::string& h : heard)
        all += (all.empty() ? "" : ", ") + h;
    EXPECT_EQ(all, repeated("SABME P", 3) + ", " + repeated("SABM P", 8)) << "the first try and N2 retries";
    EXPECT_EQ(briefs(sim.stations[0].said), "DISCONNECTED retries");
    EXPECT_EQ(sim.stations[0].link.state(), State::disconnected);
    EXPECT_LT(sim.now, 10 * 60 * 1000) << "given up within minutes";
}

}  // namespace
