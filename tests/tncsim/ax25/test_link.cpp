// The link layer beyond the state table: XID both ways, digipeater paths and T1's
// value, PACLEN, the acknowledgement delay, the send queue's bound, frames of other
// stations, frames the decoder refused, segments, and the timers the caller sleeps on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ax25/xid.h"
#include "link_rig.h"

namespace {

using namespace ax25;
using namespace ax25_notation;

Xid xid_of(const Frame& f)
{
    Xid x;
    EXPECT_EQ(f.type, FrameType::XID);
    EXPECT_TRUE(parse_xid(f.info, x));
    return x;
}

Frame xid_frame(const LinkRig& rig, const Xid& x, bool command)
{
    Frame f = frame_from(command ? "XID P" : "XID F", rig.peer, rig.me, rig.link.modulo());
    f.info = encode_xid(x);
    return f;
}

Xid direwolf_xid(uint32_t k = 32, uint32_t n1 = 256, uint32_t reject = XID_REJ | XID_SREJ | XID_MULTI_SREJ)
{
    Xid x;
    x.classes = XID_BALANCED | XID_HALF_DUPLEX;
    x.functions = XID_ALWAYS | reject | XID_MODULO_128;
    x.n1_rx_bits = n1 * 8;
    x.k_rx = k;
    x.t1_ms = 3000;
    x.n2 = 10;
    return x;
}

std::vector<std::size_t> i_sizes(const std::vector<Frame>& frames)
{
    std::vector<std::size_t> sizes;
    for (const Frame& f : frames)
        if (f.type == FrameType::I)
            sizes.push_back(f.info.size());
    return sizes;
}

LinkSettings with_xid()
{
    LinkSettings s = rig_settings();
    s.xid = true;
    return s;
}

TEST(Ax25LinkXid, AnsweredAsDirewolfAsks)
{
    LinkRig rig;
    rig.steps("connect; UA F");
    rig.clear();
    rig.link.receive(xid_frame(rig, direwolf_xid(8, 64), true), rig.now);
    rig.collect();
    ASSERT_EQ(briefs(rig.frames), "XID F");
    const Xid answer = xid_of(rig.frames[0]);
    EXPECT_EQ(answer.classes, XID_BALANCED | XID_HALF_DUPLEX);
    EXPECT_EQ(answer.functions, XID_ALWAYS | XID_SREJ | XID_MODULO_128) << "one reject mode, the best both have";
    EXPECT_EQ(answer.n1_rx_bits, 64U * 8);
    EXPECT_EQ(answer.k_rx, 8U);
    EXPECT_EQ(answer.t1_ms, 3000U);
    EXPECT_EQ(answer.n2, 10U);
    EXPECT_EQ(rig.link.window(), 8);
    EXPECT_TRUE(rig.link.srej_mode());
    rig.clear();
    rig.step("send " + std::string(150, 'x'));
    EXPECT_EQ(i_sizes(rig.frames), (std::vector<std::size_t>{64, 64, 22}));
}

TEST(Ax25LinkXid, AskedAfterOurSabmeAndTheAnswerTaken)
{
    LinkRig rig(with_xid());
    rig.steps("connect; UA F");
    ASSERT_EQ(briefs(rig.frames), "SABME P, XID P");
    const Xid asked = xid_of(rig.frames[1]);
    EXPECT_EQ(asked.functions, XID_ALWAYS | XID_REJ | XID_SREJ | XID_MODULO_128);
    EXPECT_EQ(asked.n1_rx_bits, 256U * 8);
    EXPECT_EQ(asked.k_rx, 32U);
    EXPECT_EQ(asked.t1_ms, 3000U);
    EXPECT_EQ(asked.n2, 10U);
    rig.clear();
    rig.link.receive(xid_frame(rig, direwolf_xid(4, 128, XID_REJ), false), rig.now);
    rig.step("send " + std::string(300, 'y'));
    EXPECT_EQ(i_sizes(rig.frames), (std::vector<std::size_t>{128, 128, 44}));
    EXPECT_EQ(rig.link.window(), 4);
    EXPECT_FALSE(rig.link.srej_mode()) << "the peer chose REJ";
    EXPECT_EQ(rig.link.modulo(), Modulo::mod128);
}

TEST(Ax25LinkXid, DataWaitsForTheAnswerOrOneT1)
{
    LinkRig rig(with_xid());
    rig.steps("connect; UA F; send hello");
    EXPECT_EQ(briefs(rig.frames), "SABME P, XID P") << "the I frame waits for the answer";
    rig.clear();
    rig.expire("the XID's T1", rig.link.next_event());
    EXPECT_EQ(briefs(rig.frames), "I R0 S0 hello") << "no answer: no XID again, and the data goes";
    rig.clear();
    rig.link.receive(xid_frame(rig, direwolf_xid(4), false), rig.now);
    rig.collect();
    EXPECT_EQ(rig.link.window(), 32) << "a late answer is ignored";
    EXPECT_EQ(rig.link.peer_window(), 32) << "but the peer keeps to the window we asked for";

    LinkRig answered(with_xid());
    answered.steps("connect; UA F; send hello");
    answered.clear();
    answered.link.receive(xid_frame(answered, direwolf_xid(), false), answered.now);
    answered.collect();
    EXPECT_EQ(briefs(answered.frames), "I R0 S0 hello") << "the answer lets it go";
}

// Through a TNC that queues what it is handed, the answer is waited for from when the
// XID has left, as T1 is: counted from the handing over, an answer that came in time
// was ignored, and with it the window the peer agreed to.
TEST(Ax25LinkXid, TheAnswerIsWaitedForFromWhenTheXidHasLeft)
{
    LinkSettings s = with_xid();
    s.air_bytes_per_s = 150;
    s.txdelay_ms = 300;
    LinkRig rig(s);
    rig.steps("connect; UA F");
    ASSERT_EQ(briefs(rig.frames), "SABME P, XID P");
    const int64_t left = rig.link.air_free();
    ASSERT_GT(left, rig.now);
    EXPECT_EQ(rig.link.next_event(), left + rig.link.t1v());
    rig.now += rig.link.t1v() + 1;  // one T1 after the handing over, the XID still on its way
    rig.link.advance(rig.now);
    rig.link.receive(xid_frame(rig, direwolf_xid(8), false), rig.now);
    rig.collect();
    EXPECT_EQ(rig.link.window(), 8) << "the answer is taken";
    EXPECT_EQ(rig.link.peer_window(), 32) << "and the window we asked for is the peer's";
}

struct XidRefused {
    const char* name;
    const char* answer;
    const char* said;
};

// A peer that took SABME but not XID: the link is set up again as v2.0 without
// XID, and the TNC, told of the link once, is not told again.
TEST(Ax25LinkXid, RefusedWithDmOrFrmrFallsBackToV20)
{
    const std::vector<XidRefused> cases = {
        {"DM F", "DM F", "error E"},
        {"FRMR", "FRMR F", "FRMR, error K"},
    };
    for (const XidRefused& c : cases) {
        LinkRig rig(with_xid());
        rig.steps("connect; UA F");
        rig.clear();
        rig.steps(c.answer);
        EXPECT_EQ(briefs(rig.frames), "SABM P") << c.name;
        EXPECT_EQ(briefs(rig.said), c.said) << c.name;
        rig.clear();
        rig.steps("send hi; UA F");
        EXPECT_EQ(briefs(rig.frames), "I R0 S0 hi") << c.name << ": no XID again";
        EXPECT_EQ(briefs(rig.said), "") << c.name;
        EXPECT_EQ(rig.link.modulo(), Modulo::mod8) << c.name;
    }
}

TEST(Ax25LinkXid, AnswerOfModulo8BeforeTrafficIsFollowed)
{
    LinkRig rig(with_xid());
    rig.steps("connect; UA F");
    Xid x = direwolf_xid(4);
    x.functions = XID_ALWAYS | XID_REJ | XID_MODULO_8;
    rig.link.receive(xid_frame(rig, x, false), rig.now);
    EXPECT_EQ(rig.link.modulo(), Modulo::mod8);
    EXPECT_EQ(rig.link.window(), 4);
}

TEST(Ax25LinkPath, T1StartsAtFrackTimesTwiceTheHopsPlusOne)
{
    for (std::size_t hops = 0; hops <= 3; ++hops) {
        LinkRig rig;
        for (std::size_t i = 0; i < hops; ++i) {
            std::string call = "D";  // appended: "D" + std::string is a -Wrestrict false alarm of GCC 12 -O3
            call += std::to_string(i + 1);
            rig.via.push_back(station(call.c_str()));
        }
        rig.step("connect");
        ASSERT_EQ(rig.frames.size(), 1U);
        EXPECT_EQ(rig.frames[0].digipeaters, rig.via) << "sent through the path, H bits clear";
        EXPECT_EQ(rig.link.t1_due() - rig.now, 3000 * static_cast<int64_t>(2 * hops + 1)) << hops;
    }
}

TEST(Ax25LinkPath, T1FollowsTheRoundTrip)
{
    LinkRig rig;
    rig.step("connect");
    rig.now += 400;
    rig.step("UA F");
    // SRT starts at half of T1 (1500 ms) and takes an eighth of the 400 ms measured.
    EXPECT_EQ(rig.link.t1v(), 2 * ((7 * 1500 + 400) / 8));
    rig.step("send a");
    rig.now += 200;
    rig.step("RR R1");
    const int64_t srt = (7 * ((7 * 1500 + 400) / 8) + 200) / 8;
    EXPECT_EQ(rig.link.t1v(), 2 * srt);
}

// A retry waits a quarter of a second more than the last, not a share of SRT more:
// over a channel that loses a fifth of what is sent, a poll or its answer is lost
// often, and each retry then came a second later than the one before.
TEST(Ax25LinkPath, T1GrowsByAQuarterOfASecondARetry)
{
    LinkRig rig;
    rig.steps("connect; UA F; send a");
    const int64_t first = rig.link.t1v();
    for (int retry = 1; retry <= 4; ++retry) {
        rig.step("T1");
        EXPECT_EQ(rig.link.retries(), retry);
        EXPECT_EQ(rig.link.t1v(), first + 250 * retry) << "retry " << retry;
        EXPECT_EQ(rig.link.t1_due(), rig.now + rig.link.t1v());
    }
    rig.step("RR F R1");
    EXPECT_EQ(rig.link.t1v(), first) << "the answer: twice SRT again";
}

// Over a modem that queues what it is handed, T1 counts from when the frames have
// left at the air rate: a window behind a slow channel does not run T1 out while it
// still waits to go, and an answer heard before the estimate is a round trip of 0.
TEST(Ax25LinkPath, T1WaitsForTheFramesToLeaveAtTheAirRate)
{
    LinkSettings s = rig_settings();
    s.air_bytes_per_s = 150;
    s.txdelay_ms = 300;
    s.version = Version::v20;  // modulo 8: one control byte
    s.maxframe = 4;
    s.paclen = 100;
    LinkRig rig(s);
    rig.step("connect");
    // SABM: two addresses and a control byte, and 4 of framing: 19 bytes, 127 ms.
    EXPECT_EQ(rig.link.air_free(), rig.now + 300 + 127);
    EXPECT_EQ(rig.link.t1_due(), rig.link.air_free() + 3000);
    rig.now += 100;
    rig.step("UA F");
    EXPECT_EQ(rig.link.t1v(), 2 * std::max<int64_t>(1000, 7 * 1500 / 8)) << "the UA came before the estimate";
    rig.clear();

    rig.now += 5000;
    rig.step("send " + std::string(400, 'x'));
    ASSERT_EQ(i_sizes(rig.frames), (std::vector<std::size_t>{100, 100, 100, 100}));
    // Each: 14 + 1 + 1 + 100 + 4 = 120 bytes, 800 ms; one transmission, one TXDELAY.
    EXPECT_EQ(rig.link.air_free(), rig.now + 300 + 4 * 800);
    EXPECT_EQ(rig.link.t1_due(), rig.link.air_free() + rig.link.t1v());

    // A frame more while T1 runs puts it off by its own time on the air.
    rig.now += 4000;
    rig.step("RR R1");
    rig.clear();
    rig.step("send y");
    ASSERT_EQ(i_sizes(rig.frames), (std::vector<std::size_t>{1}));
    // The channel was idle again: 300 ms of TXDELAY and 21 bytes, 140 ms.
    EXPECT_EQ(rig.link.t1_due(), rig.now + rig.link.t1v() + 300 + 140);

    LinkRig plain;  // no air rate: T1 from the moment the frame is taken out
    plain.step("connect");
    EXPECT_EQ(plain.link.t1_due(), plain.now + 3000);
}

TEST(Ax25LinkPath, AnIncomingLinkAnswersOverTheReversedPath)
{
    LinkRig rig;
    Frame sabm = frame_from("SABM P", rig.peer, rig.me);
    sabm.digipeaters = {station("D1"), station("D2")};
    sabm.digipeaters[0].flag = sabm.digipeaters[1].flag = true;
    rig.link.receive(sabm, rig.now);
    rig.collect();
    ASSERT_EQ(briefs(rig.frames), "UA F");
    const std::vector<Address> back = {station("D2"), station("D1")};
    EXPECT_EQ(rig.frames[0].digipeaters, back);
    EXPECT_EQ(rig.link.path(), back);
    EXPECT_EQ(rig.link.t3_due(), rig.now + 300000);
    rig.clear();
    rig.step("I R0 S0 heard directly");  // the same peer, no digipeater: still the link's
    EXPECT_EQ(briefs(rig.said), "data heard directly");
    ASSERT_EQ(rig.frames.size(), 1U);
    EXPECT_EQ(rig.frames[0].digipeaters, back);
}

TEST(Ax25LinkPath, FramesNotForTheLinkAreLeftAlone)
{
    LinkRig rig;
    rig.steps("connect; UA F");
    rig.clear();
    auto from = [&](const char* source, const char* dest, const char* text) {
        rig.link.receive(frame_from(text, station(source), station(dest)), rig.now);
        rig.collect();
    };
    from("N0XYZ", "N0ABC", "I P R0 S0 another station");
    from("N0BBS", "N0ABC-1", "I P R0 S0 another SSID of ours");
    from("N0BBS", "N0XYZ", "DISC P");
    Frame unrepeated = frame_from("DISC P", rig.peer, rig.me);
    unrepeated.digipeaters = {station("D1")};
    rig.link.receive(unrepeated, rig.now);
    rig.collect();
    Frame own = frame_from("I R0 S0 our own, heard back", rig.me, rig.peer);
    rig.link.receive(own, rig.now);
    rig.collect();
    EXPECT_EQ(briefs(rig.frames), "");
    EXPECT_EQ(briefs(rig.said), "");
    EXPECT_EQ(rig.link.state(), State::connected);

    LinkRig idle;
    idle.link.receive(frame_from("SABM P", station("N0XYZ"), station("N0ABC-1")), idle.now);
    idle.collect();
    EXPECT_EQ(briefs(idle.frames), "") << "a connect to another SSID of ours is not answered";
}

TEST(Ax25LinkData, PaclenCutsEachSendIntoFrames)
{
    LinkSettings s = rig_settings();
    s.paclen = 100;
    s.maxframe = 7;
    LinkRig rig(s);
    rig.steps("connect; UA F");
    rig.clear();
    rig.step("send " + std::string(250, 'x'));
    rig.steps("send ab; send cd");
    EXPECT_EQ(i_sizes(rig.frames), (std::vector<std::size_t>{100, 100, 50, 2, 2}));
}

TEST(Ax25LinkData, TheQueueIsBounded)
{
    LinkSettings s = rig_settings();
    s.queue_limit = 1000;
    LinkRig rig(s);
    rig.steps("connect; UA F");
    EXPECT_EQ(rig.link.room(), 1000U);
    EXPECT_EQ(rig.link.send(std::string(1500, 'x'), rig.now), 1000U);
    EXPECT_EQ(rig.link.room(), 0U);
    EXPECT_EQ(rig.link.send("more", rig.now), 0U);
    rig.collect();
    rig.step("RR R2");  // two frames of 256 acknowledged
    EXPECT_EQ(rig.link.room(), 512U);
    EXPECT_EQ(rig.link.unacknowledged() + rig.link.unsent(), 488U);
}

TEST(Ax25LinkData, AcknowledgementWaitsForResptime)
{
    LinkSettings s = rig_settings();
    s.resptime_ms = 500;
    LinkRig rig(s);
    rig.steps("connect; UA F");
    rig.clear();
    rig.steps("I R0 S0 a; I R0 S1 b");
    EXPECT_EQ(briefs(rig.frames), "");
    EXPECT_EQ(rig.link.next_event(), rig.now + 500);
    rig.expire("T2", rig.link.next_event());
    EXPECT_EQ(briefs(rig.frames), "RR R2");
    rig.clear();
    rig.steps("I P R0 S2 c");
    EXPECT_EQ(briefs(rig.frames), "RR F R3") << "a poll is answered at once";
    rig.clear();
    rig.steps("I R0 S3 d; send e");
    EXPECT_EQ(briefs(rig.frames), "I R4 S0 e") << "data carries the acknowledgement";
    EXPECT_EQ(rig.link.next_event(), rig.link.t1_due()) << "and none follows";
}

// While the peer's transmission may go on, the acknowledgement waits for the rest
// of its window; a poll is answered at once all the same.
TEST(Ax25LinkData, AcknowledgementWaitsWhileThePeerMayStillTransmit)
{
    LinkRig rig;
    rig.steps("connect; UA F");
    rig.clear();
    rig.link.channel_heard(rig.now, 1000);
    rig.steps("I R0 S0 a");
    EXPECT_EQ(rig.link.next_event(), rig.now + 1000);
    rig.now += 800;
    rig.link.channel_heard(rig.now, 1000);
    rig.steps("I R0 S1 b");
    EXPECT_EQ(briefs(rig.frames), "");
    EXPECT_EQ(rig.link.next_event(), rig.now + 1000);
    rig.expire("T2", rig.link.next_event());
    EXPECT_EQ(briefs(rig.frames), "RR R2");
    rig.clear();
    rig.link.channel_heard(rig.now, 1000);
    rig.steps("I P R0 S2 c");
    EXPECT_EQ(briefs(rig.frames), "RR F R3");
}

// Once the peer has sent all its window allows, nothing more can come until it hears
// from us: the acknowledgement goes at once, not after the wait for the rest of a
// transmission. Only where XID agreed the peer's window: one we only guess at could
// be larger, and an RR sent into the peer's transmission is lost, and deafens us.
TEST(Ax25LinkData, AcknowledgementGoesAtOnceWhenThePeersWindowIsFull)
{
    LinkSettings s = with_xid();
    s.emaxframe = 3;
    LinkRig asked(s);
    asked.steps("connect; UA F");
    asked.link.receive(xid_frame(asked, direwolf_xid(32), false), asked.now);
    asked.collect();
    EXPECT_EQ(asked.link.peer_window(), 3) << "the window we asked for";

    LinkRig answered;  // the peer asks with its XID: our answer is its window
    answered.steps("connect; UA F");
    answered.link.receive(xid_frame(answered, direwolf_xid(2), true), answered.now);
    answered.collect();
    EXPECT_EQ(answered.link.peer_window(), 2);

    LinkRig unknown;  // no XID: the peer's window is not known
    unknown.steps("connect; UA F");
    EXPECT_EQ(unknown.link.peer_window(), 0);

    for (LinkRig* rig : {&asked, &answered, &unknown}) {
        rig->clear();
        const int k = rig->link.peer_window() > 0 ? rig->link.peer_window() : 3;
        for (int n = 0; n < k; ++n) {
            rig->link.channel_heard(rig->now, 1000);
            rig->step("I R0 S" + std::to_string(n) + " x");
            const bool last = n + 1 == k;
            EXPECT_EQ(briefs(rig->frames), last && rig != &unknown ? "RR R" + std::to_string(k) : "")
                << "frame " << n << " of a window of " << k;
        }
        if (rig == &unknown) {
            rig->expire("T2", rig->link.next_event());
            EXPECT_EQ(briefs(rig->frames), "RR R3") << "a window not known: the wait";
        }
        rig->clear();
        rig->link.channel_heard(rig->now, 1000);
        rig->step("I R0 S" + std::to_string(k) + " y");
        EXPECT_EQ(briefs(rig->frames), "") << "counted from the last acknowledgement";
    }
}

TEST(Ax25LinkData, IdleLinkWakesOnlyForT3)
{
    LinkRig rig;
    rig.steps("connect; UA F; send a; RR R1");
    rig.clear();
    const int64_t due = rig.link.next_event();
    EXPECT_EQ(due, rig.link.t3_due());
    EXPECT_EQ(due, rig.now + 300000);
    rig.link.advance(due - 1);
    rig.collect();
    EXPECT_EQ(briefs(rig.frames), "") << "nothing fires before it";
    rig.link.advance(due);
    rig.collect();
    EXPECT_EQ(briefs(rig.frames), "RR P R0");
    LinkRig down;
    EXPECT_EQ(down.link.next_event(), -1) << "a link down wakes for nothing";
}

TEST(Ax25LinkData, SegmentsComeOutAsOneStream)
{
    LinkRig rig;
    rig.steps("connect; UA F");
    rig.clear();
    Frame first = frame_from("I R0 S0 x", rig.peer, rig.me);
    first.pid = PID_SEGMENT;
    first.info = std::string("\x81\xF0"
                             "ab",
                             4);
    Frame last = frame_from("I R0 S1 x", rig.peer, rig.me);
    last.pid = PID_SEGMENT;
    last.info = std::string("\x00"
                            "c",
                            2);
    rig.link.receive(first, rig.now);
    rig.link.receive(last, rig.now);
    rig.collect();
    EXPECT_EQ(briefs(rig.said), "data ab, data c");
}

TEST(Ax25LinkFaults, FramesTheDecoderRefusedResetTheLink)
{
    struct Case {
        DecodeError error;
        const char* said;
    };
    const std::vector<Case> cases = {
        {DecodeError::unknown_control, "error L"},
        {DecodeError::info_not_allowed, "error M"},
        {DecodeError::info_too_long, "error O"},
        {DecodeError::no_pid, "error N"},
    };
    for (const Case& c : cases) {
        LinkRig rig;
        rig.steps("connect; UA F");
        rig.clear();
        const Frame addresses = frame_from("UI", rig.peer, rig.me);
        rig.link.receive_invalid(frame_from("UI", station("N0XYZ"), rig.me), c.error, rig.now);
        rig.collect();
        EXPECT_EQ(briefs(rig.frames), "") << "another station's: " << describe(c.error);
        rig.link.receive_invalid(addresses, c.error, rig.now);
        rig.collect();
        EXPECT_EQ(briefs(rig.frames), "SABME P") << describe(c.error);
        EXPECT_EQ(briefs(rig.said), c.said) << describe(c.error);
    }
    LinkRig down;
    down.link.receive_invalid(frame_from("UI", down.peer, down.me), DecodeError::unknown_control, down.now);
    down.collect();
    EXPECT_EQ(briefs(down.frames), "") << "no link: nothing to reset";
}

}  // namespace
