// The links of one radio (ax25/station.h) on a made-up clock, with no I/O: which link
// each frame heard goes to by its addresses, the rule that no two links hold the same
// pair of stations, and the one transmit queue that the links take turns on.
#include "ax25/station.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "link_rig.h"

namespace {

using namespace ax25_notation;

constexpr int BYTES_PER_S = 150;  // 1200 bit/s

LinkSettings settings_for(const char* call)
{
    LinkSettings s = rig_settings();
    s.mycall = station(call);
    s.air_bytes_per_s = BYTES_PER_S;
    s.txdelay_ms = 100;
    return s;
}

ChannelSettings channel()
{
    ChannelSettings c;
    c.air_bytes_per_s = BYTES_PER_S;
    c.txdelay_ms = 100;
    c.lead_ms = 1500;
    return c;
}

// A station of `calls.size()` links, each with the call given, and what each link
// sends and says.
struct StationRig {
    explicit StationRig(const std::vector<const char*>& calls)
        : station(calls.size(), settings_for(calls[0]), channel())
    {
        for (std::size_t i = 0; i < calls.size(); ++i)
            station.configure(i, settings_for(calls[i]));
        said.resize(calls.size());
    }

    // What goes out now; the frames and indications are kept, each with its link.
    void collect()
    {
        for (Sent& s : station.take(now))
            sent.push_back(std::move(s));
        for (std::size_t i = 0; i < station.size(); ++i)
            for (const Indication& ind : station.indications(i))
                said[i].push_back(brief(ind));
    }

    // `text` (link_notation.h) from `from` to `to`, heard: the link it went to.
    std::size_t hear(const std::string& text, const char* from, const char* to, const std::vector<Address>& via = {},
                     Modulo modulo = Modulo::mod8)
    {
        Frame f = frame_from(text, station_address(from), station_address(to), modulo);
        f.digipeaters = via;
        const std::size_t link = station.route(f);
        station.receive(link, f, now);
        collect();
        return link;
    }

    // Link `i` connected to `peer`, which called it (the UA is taken out of the way).
    void called_by(std::size_t i, const char* peer)
    {
        ASSERT_EQ(hear("SABM P", peer, address_text(station.link(i).mycall()).c_str()), i);
        ASSERT_TRUE(station.link(i).up());
        sent.clear();
    }

    // Runs the clock until nothing waits to go out, at most `ms` on.
    void drain(int64_t ms)
    {
        const int64_t end = now + ms;
        while (now < end) {
            const int64_t next = station.next_event();
            if (next < 0 || next > end)
                break;
            now = std::max(now, next);
            station.advance(now);
            collect();
            bool queued = false;
            for (std::size_t i = 0; i < station.size(); ++i)
                queued = queued || station.waiting(i) > 0;
            if (!queued)
                break;
        }
    }

    static Address station_address(const char* text) { return ax25_notation::station(text); }

    Station station;
    int64_t now = 1000;
    std::vector<Sent> sent;
    std::vector<std::vector<std::string>> said;
};

std::string from_what(const Sent& s)
{
    return s.from == Station::REFUSER ? "busy: " + brief(s.frame) : std::to_string(s.from) + ": " + brief(s.frame);
}

// --- Routing by address ------------------------------------------------------------

struct RouteCase {
    const char* name;
    std::vector<std::pair<std::size_t, const char*>> links_up;  // link, the station that called it
    const char* frame;
    const char* from;
    const char* to;
    bool via_unrepeated;  // through a digipeater that has not yet repeated it
    std::size_t expect;   // the link, Station::REFUSER or Station::NONE
    const char* answer;   // what goes out, as "link: frame"; "" for nothing
};

class StationRouting : public ::testing::TestWithParam<RouteCase> {};

// Links 0 and 1 hold N0ABC, link 2 N0ABC-1.
TEST_P(StationRouting, AFrameGoesToTheLinkItsAddressesName)
{
    const RouteCase& c = GetParam();
    StationRig rig({"N0ABC", "N0ABC", "N0ABC-1"});
    for (const auto& [link, peer] : c.links_up)
        rig.called_by(link, peer);
    std::vector<Address> via;
    if (c.via_unrepeated)
        via.push_back(station("N0DIG"));
    EXPECT_EQ(rig.hear(c.frame, c.from, c.to, via), c.expect);
    std::string answer;
    for (const Sent& s : rig.sent)
        answer += (answer.empty() ? "" : ", ") + from_what(s);
    EXPECT_EQ(answer, c.answer);
}

const std::vector<RouteCase> ROUTES = {
    {"a_call_goes_to_the_first_idle_link_of_its_call", {}, "SABM P", "W1AAA", "N0ABC", false, 0, "0: UA F"},
    {"the_next_call_to_the_next_idle_one", {{0, "W1AAA"}}, "SABM P", "W1BBB", "N0ABC", false, 1, "1: UA F"},
    {"the_ssid_counts", {}, "SABM P", "W1AAA", "N0ABC-1", false, 2, "2: UA F"},
    {"a_link_s_peer_reaches_its_link",
     {{0, "W1AAA"}, {1, "W1BBB"}},
     "RR P R0",
     "W1BBB",
     "N0ABC",
     false,
     1,
     "1: RR F R0"},
    {"the_peer_s_call_again_reaches_the_link_it_has", {{0, "W1AAA"}}, "SABM P", "W1AAA", "N0ABC", false, 0, "0: UA F"},
    {"every_link_of_the_call_busy_is_a_busy_station",
     {{0, "W1AAA"}, {1, "W1BBB"}},
     "SABM P",
     "W1CCC",
     "N0ABC",
     false,
     Station::REFUSER,
     "busy: DM F"},
    {"another_ssid_of_ours_is_nobody_s", {}, "SABM P", "W1AAA", "N0ABC-2", false, Station::NONE, ""},
    {"another_station_s_frame_is_the_monitor_s", {}, "SABM P", "W1AAA", "W1ZZZ", false, Station::NONE, ""},
    {"on_its_way_to_a_digipeater_it_is_not_yet_ours", {}, "SABM P", "W1AAA", "N0ABC", true, Station::NONE, ""},
    {"a_poll_for_no_link_gets_dm_from_an_idle_one", {{0, "W1AAA"}}, "RR P R0", "W1CCC", "N0ABC", false, 1, "1: DM F"},
};
INSTANTIATE_TEST_SUITE_P(Cases, StationRouting, ::testing::ValuesIn(ROUTES),
                         [](const ::testing::TestParamInfo<RouteCase>& p) { return std::string(p.param.name); });

// What a link's peer sends reaches that link and no other: two links with the same
// call, each with a peer of its own, each get their own data.
TEST(StationRouting, DataReachesOnlyItsOwnLink)
{
    StationRig rig({"N0ABC", "N0ABC"});
    rig.called_by(0, "W1AAA");
    rig.called_by(1, "W1BBB");
    rig.hear("I R0 S0 for zero", "W1AAA", "N0ABC");
    rig.hear("I R0 S0 for one", "W1BBB", "N0ABC");
    EXPECT_EQ(rig.said[0], (std::vector<std::string>{"INCOMING W1AAA", "data for zero"}));
    EXPECT_EQ(rig.said[1], (std::vector<std::string>{"INCOMING W1BBB", "data for one"}));
}

// --- The pair of addresses ---------------------------------------------------------

struct PairCase {
    const char* name;
    const char* mycall;
    const char* peer;
    bool taken;
};

class StationPairs : public ::testing::TestWithParam<PairCase> {};

// Link 0 holds N0ABC with N0BBS; may link 1 call as asked?
TEST_P(StationPairs, NoTwoLinksHoldTheSamePair)
{
    const PairCase& c = GetParam();
    StationRig rig({"N0ABC", "N0ABC"});
    ASSERT_TRUE(rig.station.link(0).connect(station("N0BBS"), {}, rig.now));
    rig.collect();
    EXPECT_EQ(rig.station.pair_taken(1, station(c.mycall), station(c.peer)), c.taken);
    // The link asking is never its own obstacle.
    EXPECT_FALSE(rig.station.pair_taken(0, station("N0ABC"), station("N0BBS")));
}

const std::vector<PairCase> PAIRS = {
    {"the_same_pair", "N0ABC", "N0BBS", true},
    {"ssid_0_is_no_ssid", "N0ABC-0", "N0BBS-0", true},
    {"another_peer", "N0ABC", "N0BBS-1", false},
    {"another_ssid_of_ours", "N0ABC-1", "N0BBS", false},
};
INSTANTIATE_TEST_SUITE_P(Cases, StationPairs, ::testing::ValuesIn(PAIRS),
                         [](const ::testing::TestParamInfo<PairCase>& p) { return std::string(p.param.name); });

// The pair is free again once the link has ended, and while it is being cleared it
// is still taken: the DISC may yet be answered.
TEST(StationPairs, APairIsFreeOnceItsLinkHasEnded)
{
    StationRig rig({"N0ABC", "N0ABC"});
    rig.called_by(0, "N0BBS");
    EXPECT_TRUE(rig.station.pair_taken(1, station("N0ABC"), station("N0BBS")));
    rig.station.link(0).disconnect(rig.now);
    rig.collect();
    EXPECT_TRUE(rig.station.pair_taken(1, station("N0ABC"), station("N0BBS")));
    rig.hear("UA F", "N0BBS", "N0ABC");
    EXPECT_FALSE(rig.station.pair_taken(1, station("N0ABC"), station("N0BBS")));
}

// --- One transmit queue ------------------------------------------------------------

// Four links with data at once: their frames go out in turn, one of each, never
// further ahead of the channel than the lead; each link's T1 counts from when its
// own last frame has left, so that none times out behind its neighbours.
TEST(StationQueue, LinksTakeTurnsAndTheirT1WaitsForTheQueue)
{
    StationRig rig({"N0ABC", "N0ABC", "N0ABC", "N0ABC"});
    const char* peers[] = {"W1AAA", "W1BBB", "W1CCC", "W1DDD"};
    for (std::size_t i = 0; i < 4; ++i)
        rig.called_by(i, peers[i]);
    const std::string block(120, 'x');
    for (std::size_t i = 0; i < 4; ++i)
        for (int n = 0; n < 3; ++n)
            rig.station.link(i).send(block, rig.now);
    rig.collect();
    // Handed out so far: no more than the lead ahead (a frame is about 0.9 s).
    ASSERT_GE(rig.sent.size(), 1u);
    EXPECT_LE(rig.sent.size(), 3u);
    rig.drain(60000);
    ASSERT_EQ(rig.sent.size(), 12u);
    std::string order;
    for (const Sent& s : rig.sent)
        order += std::to_string(s.from);
    EXPECT_EQ(order, "012301230123");

    // Each link's T1 runs out no earlier than its last frame's time on the air, plus
    // T1 itself: 12 frames of 120 bytes are more than 10 s at 150 bytes a second.
    int64_t air = 100;
    std::map<std::size_t, int64_t> left;
    for (const Sent& s : rig.sent) {
        air += air_time_ms(s.frame, BYTES_PER_S);
        left[s.from] = air;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        const Link& l = rig.station.link(i);
        ASSERT_GE(l.t1_due(), 0) << "link " << i;
        EXPECT_GE(l.t1_due(), 1000 + left[i] + l.t1v() - 50) << "link " << i;
    }
}

// An acknowledgement does not wait behind a neighbour's window: it goes next in
// turn, after at most one frame of each other link.
TEST(StationQueue, AnAcknowledgementGoesInTurnAheadOfAWindow)
{
    StationRig rig({"N0ABC", "N0ABC"});
    rig.called_by(0, "W1AAA");
    rig.called_by(1, "W1BBB");
    const std::string block(120, 'x');
    for (int n = 0; n < 4; ++n)
        rig.station.link(0).send(block, rig.now);
    rig.collect();
    rig.hear("I R0 S0 hello", "W1BBB", "N0ABC");
    rig.hear("I P R0 S1 again", "W1BBB", "N0ABC");  // a poll: answered at once
    rig.drain(60000);
    std::string order;
    for (const Sent& s : rig.sent)
        order += from_what(s) + "; ";
    // The first two of the window were handed out before the frames came in.
    const std::size_t ack = order.find("1: RR R1");
    ASSERT_NE(ack, std::string::npos) << order;
    EXPECT_LT(ack, order.find("0: I R0 S2")) << order;
    const std::size_t answer = order.find("1: RR F R2");
    ASSERT_NE(answer, std::string::npos) << order;
    EXPECT_LT(answer, order.find("0: I R0 S3")) << order;
}

// A station that answers the calls of several links answers them one after the
// other, in one long transmission: a link's T1 does not run while the channel is
// heard busy, so that its call is not sent again across the answer.
TEST(StationQueue, T1DoesNotRunWhileTheChannelIsHeardBusy)
{
    StationRig rig({"N0ABC", "N0ABC"});
    ASSERT_TRUE(rig.station.link(0).connect(station("N0BBS"), {}, rig.now));
    rig.collect();
    rig.called_by(1, "W1BBB");
    const int64_t due = rig.station.link(0).t1_due();
    ASSERT_GT(due, rig.now);
    for (int n = 0; n < 5; ++n) {
        rig.now += 900;
        rig.station.channel_busy(rig.now, 900);
        rig.hear("I R0 S" + std::to_string(n) + " " + std::string(100, 'x'), "W1BBB", "N0ABC");
    }
    EXPECT_GE(rig.station.link(0).t1_due(), due + 3 * 900);
    rig.now = due + 1;
    rig.station.advance(rig.now);
    rig.collect();
    for (const Sent& s : rig.sent)
        EXPECT_NE(s.from, 0u) << "sent again: " << from_what(s);
}

// A frame sent again to fill a gap goes ahead of the link's new frames still waiting:
// the peer can deliver nothing beyond the gap until it has it.
TEST(StationQueue, AFrameSentAgainGoesAheadOfNewOnes)
{
    StationRig rig({"N0ABC"});
    ASSERT_EQ(rig.hear("SABME P", "W1AAA", "N0ABC"), 0u);
    rig.sent.clear();
    for (int n = 0; n < 10; ++n)
        rig.station.link(0).send(std::string(120, 'x'), rig.now);
    rig.collect();
    ASSERT_LT(rig.sent.size(), 4u);
    ASSERT_GT(rig.station.waiting(0), 6u);
    rig.hear("SREJ F R0", "W1AAA", "N0ABC", {}, Modulo::mod128);
    const std::size_t before = rig.sent.size();
    rig.drain(60000);
    ASSERT_GT(rig.sent.size(), before);
    EXPECT_EQ(brief(rig.sent[before].frame).substr(0, 9), "I R0 S0 x") << from_what(rig.sent[before]);
}

// A peer that floods a link with polls costs a bounded queue: what does not fit is
// dropped, as a busy channel loses it, and counted.
TEST(StationQueue, AFloodOfPollsIsBounded)
{
    StationRig rig({"N0ABC", "N0ABC"});
    rig.called_by(0, "W1AAA");
    for (int n = 0; n < 1000; ++n)
        rig.hear("RR P R0", "W1AAA", "N0ABC");
    EXPECT_LE(rig.station.waiting(0), ChannelSettings{}.queue_frames);
    EXPECT_GT(rig.station.dropped(), 0u);
}

// The radio gone: every link ends at once, nothing waits, and a call is taken again.
TEST(StationQueue, AResetEndsEveryLinkAndEmptiesTheQueue)
{
    StationRig rig({"N0ABC", "N0ABC"});
    rig.called_by(0, "W1AAA");
    rig.called_by(1, "W1BBB");
    rig.station.link(0).send(std::string(500, 'x'), rig.now);
    rig.collect();
    rig.station.reset();
    EXPECT_EQ(rig.station.waiting(0), 0u);
    EXPECT_EQ(rig.station.link(0).state(), State::disconnected);
    EXPECT_EQ(rig.station.link(1).state(), State::disconnected);
    EXPECT_EQ(rig.station.next_event(), -1);
    EXPECT_EQ(rig.hear("SABM P", "W1CCC", "N0ABC"), 0u);
}

}  // namespace
