// The data-link state machine, state by state: from a state, what the peer sends,
// the user asks or a timer does; the state after, the frames sent and what the TNC
// is told. The rows follow the standard's state machine with its corrections (the
// README lists them and the few choices made where the standard leaves one).
// N2 is 10, so "T1*11" is the first try's timer and ten retries'.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_names.h"
#include "link_rig.h"

namespace {

using namespace ax25;
using namespace ax25_notation;

// The states a row starts from, each reached the way a link gets there.
struct Start {
    // Matched by its full text against a row's start, so a name changed here must change in the
    // rows that use it too.
    const char* name;
    // Decides how the link is asked for: with v22 "connect" sends SABME P and waits in
    // awaiting_v22, with v20 it sends SABM P and waits in awaiting_connection.
    Version version;
    // On modulo 128 a gap is answered with SREJ when this is true and with REJ when it is false.
    // It does nothing for a v2.0 link: "connected" has it true, and its rows still expect REJ.
    bool srej;
    // When false, a SABM P from the peer gets DM F and the link stays disconnected.
    bool accept;
    const char* steps;  // from disconnected
};
// clang-format off
const std::vector<Start> STARTS = {
    {"disconnected", Version::v22, true, true, ""},
    {"disconnected, refusing", Version::v22, true, false, ""},
    {"disconnected, v2.0", Version::v20, true, true, ""},
    {"awaiting connection", Version::v20, true, true, "connect"},
    {"awaiting v2.2", Version::v22, true, true, "connect"},
    {"connected", Version::v20, true, true, "connect; UA F"},
    {"connected, 2 out", Version::v20, true, true, "connect; UA F; send one; send two"},
    {"connected 128", Version::v22, true, true, "connect; UA F"},
    {"connected 128, REJ", Version::v22, false, true, "connect; UA F"},
    {"connected 128, 2 out", Version::v22, true, true, "connect; UA F; send one; send two"},
    {"recovery", Version::v20, true, true, "connect; UA F; T3"},
    {"recovery, 2 out", Version::v20, true, true, "connect; UA F; send one; send two; T1"},
    {"awaiting release", Version::v20, true, true, "connect; UA F; disconnect"},
};
// clang-format on

struct Row {
    const char* name;
    // Must equal the name of an entry in STARTS, or the test fails before a rig is made.
    const char* start;
    const char* steps;
    // The state after the last step only. A row may pass through others unchecked: "busy on; busy
    // off" is in timer_recovery, and the RR F R0 of a longer row brings it back to connected.
    State state;
    // What the row's own steps sent, in order, joined by ", ". Empty is a check too: nothing may
    // be sent. It is a std::string because some rows build it with repeated().
    std::string frames;
    // What the TNC is told, in the same form. Empty means that it must be told nothing, unlike the
    // two fields below, whose defaults switch the check off.
    const char* said;
    const char* timers = "";  // "T1", "T3", "T1 T3" or "none"; empty: not checked
    int modulus = 0;          // 8 or 128; 0: not checked
};

// Holds no state: each row makes its own settings and rig inside the test, so rows can run alone
// or in any order.
class LinkStates : public ::testing::TestWithParam<Row> {};

// Brings a new link to the row's start, forgets what that produced, runs the row's steps, then
// compares the state, the frames and the reports, and where the row asks for it the timers and the
// modulus. The checks at the end are EXPECTs, so one failing row shows all its differences at
// once.
TEST_P(LinkStates, Row)
{
    const Row& row = GetParam();
    const Start* start = nullptr;
    // The search does not stop at a match, so if two starts had the same name the later one would
    // be used.
    for (const Start& s : STARTS)
        if (std::string(s.name) == row.start)
            start = &s;
    // Has to be an ASSERT: start is dereferenced just below, and a misspelt name must end the test
    // here.
    ASSERT_NE(start, nullptr) << row.start;
    // Only version, srej and accept differ between starts. Rows that count retries or fill the
    // window rely on the values common to all of them.
    LinkSettings settings = rig_settings();
    settings.version = start->version;
    settings.srej = start->srej;
    settings.accept = start->accept;
    LinkRig rig(settings);
    rig.steps(start->steps);
    // Drops what the start produced, such as the SABM P of "connect". Without this a row from
    // "awaiting connection" would have to list that frame as well. The link's state, its queue and
    // its timers are kept.
    rig.clear();
    rig.steps(row.steps);
    // Compares names, not enum values, so a failure can be read. The std::string on one side makes
    // it a comparison of text, not of pointers.
    EXPECT_EQ(state_name(rig.link.state()), std::string(state_name(row.state)));
    EXPECT_EQ(briefs(rig.frames), row.frames);
    EXPECT_EQ(briefs(rig.said), row.said);
    // Write "none" to demand that no timer runs; an empty string demands nothing.
    if (*row.timers != '\0') {
        EXPECT_EQ(rig.timers(), row.timers);
    }
    // Tells a v2.0 link from a v2.2 one where the state alone cannot: both are S::connected once
    // up.
    if (row.modulus != 0) {
        EXPECT_EQ(modulus(rig.link.modulo()), row.modulus);
    }
}

using S = State;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Disconnected, LinkStates, ::testing::Values(
    Row{"SABM: UA, up", "disconnected", "SABM P", S::connected, "UA F", "INCOMING N0BBS", "T3", 8},
    Row{"SABME: UA, up on modulo 128", "disconnected", "SABME P", S::connected, "UA F", "INCOMING N0BBS", "T3", 128},
    Row{"SABM without P: UA without F", "disconnected", "SABM", S::connected, "UA", "INCOMING N0BBS"},
    Row{"refusing: DM", "disconnected, refusing", "SABM P", S::disconnected, "DM F", ""},
    Row{"DISC: DM", "disconnected", "DISC P", S::disconnected, "DM F", ""},
    Row{"a poll: DM", "disconnected", "RR P R0", S::disconnected, "DM F", ""},
    Row{"an I frame with P: DM", "disconnected", "I P R0 S0 x", S::disconnected, "DM F", ""},
    Row{"an I frame without P: nothing", "disconnected", "I R0 S0 x", S::disconnected, "", ""},
    Row{"responses: nothing", "disconnected", "RR R0; UA F; DM F; FRMR F; RR F R1", S::disconnected, "", ""},
    Row{"XID, TEST, UI: nothing", "disconnected", "XID P; TEST P x; UI x", S::disconnected, "", "", "none"},
    Row{"connect: SABME", "disconnected", "connect", S::awaiting_v22, "SABME P", "", "T1", 128},
    Row{"connect as v2.0: SABM", "disconnected, v2.0", "connect", S::awaiting_connection, "SABM P", "", "T1", 8},
    Row{"disconnect: nothing to clear", "disconnected", "disconnect", S::disconnected, "", "", "none"},
    Row{"data: not taken", "disconnected", "send x", S::disconnected, "", ""}),
    CaseName{});

// The start has sent its SABM P and T1 runs. Only a response with F settles the attempt: UA
// without F is reported as error D, and DM without F is ignored. A SABM from the peer is answered,
// but the link still waits for the UA to its own. With T1*11, expiries 1 to 10 each send SABM P
// and the eleventh gives up. Data given early is queued and goes out as S0 after UA F, so that row
// ends with T1 running, not T3.
INSTANTIATE_TEST_SUITE_P(AwaitingConnection, LinkStates, ::testing::Values(
    // The 1998 figures stop T3 here: it is started.
    Row{"UA F: up, T3 started", "awaiting connection", "UA F", S::connected, "", "CONNECTED N0BBS", "T3", 8},
    Row{"UA without F: error D", "awaiting connection", "UA", S::awaiting_connection, "", "error D", "T1"},
    Row{"DM F: refused", "awaiting connection", "DM F", S::disconnected, "", "DISCONNECTED refused", "none"},
    Row{"DM without F: ignored", "awaiting connection", "DM", S::awaiting_connection, "", ""},
    Row{"SABM from the peer: UA", "awaiting connection", "SABM P", S::awaiting_connection, "UA F", ""},
    Row{"SABME from the peer: DM", "awaiting connection", "SABME P", S::awaiting_connection, "DM F", ""},
    Row{"DISC: DM", "awaiting connection", "DISC P", S::awaiting_connection, "DM F", ""},
    Row{"I and S frames: discarded", "awaiting connection", "I P R0 S0 x; RR P R0; REJ R0", S::awaiting_connection, "", ""},
    Row{"FRMR: ignored", "awaiting connection", "FRMR F", S::awaiting_connection, "", ""},
    Row{"T1: SABM again", "awaiting connection", "T1", S::awaiting_connection, "SABM P", "", "T1"},
    Row{"N2 retries: retry count exceeded", "awaiting connection", "T1*11", S::disconnected,
        repeated("SABM P", 10), "DISCONNECTED retries", "none"},
    Row{"disconnect: at once, no frame", "awaiting connection", "disconnect", S::disconnected, "",
        "DISCONNECTED requested", "none"},
    Row{"data waits for the link", "awaiting connection", "send hi; UA F", S::connected, "I R0 S0 hi",
        "CONNECTED N0BBS", "T1"}),
    CaseName{});

// Falling back to v2.0 changes the state, the modulus and the frame sent together. The try count
// carries over: with T1*11 the first two expiries send SABME, the next eight SABM and the last
// gives up. With the start's own SABME, already cleared, that makes 3 + 8 = 11 tries, the first
// and ten retries. A SABM from the peer also moves the link to modulo 8, but only UA F is sent
// then, no SABM of our own.
INSTANTIATE_TEST_SUITE_P(AwaitingV22, LinkStates, ::testing::Values(
    Row{"UA F: up on modulo 128", "awaiting v2.2", "UA F", S::connected, "", "CONNECTED N0BBS", "T3", 128},
    Row{"DM F: SABM at once", "awaiting v2.2", "DM F", S::awaiting_connection, "SABM P", "", "T1", 8},
    Row{"FRMR: SABM at once", "awaiting v2.2", "FRMR F", S::awaiting_connection, "SABM P", "", "T1", 8},
    Row{"FRMR without F: the same", "awaiting v2.2", "FRMR", S::awaiting_connection, "SABM P", "", "T1", 8},
    Row{"DM without F: ignored", "awaiting v2.2", "DM", S::awaiting_v22, "", ""},
    Row{"SABME from the peer: UA", "awaiting v2.2", "SABME P", S::awaiting_v22, "UA F", ""},
    Row{"SABM from the peer: UA, v2.0", "awaiting v2.2", "SABM P", S::awaiting_connection, "UA F", "", "T1", 8},
    Row{"DISC: DM", "awaiting v2.2", "DISC P", S::awaiting_v22, "DM F", ""},
    Row{"I and S frames: discarded", "awaiting v2.2", "I R0 S0 x; RR P R0", S::awaiting_v22, "", ""},
    Row{"unanswered: SABME twice more, then SABM", "awaiting v2.2", "T1*3", S::awaiting_connection,
        "SABME P, SABME P, SABM P", "", "T1", 8},
    Row{"N2 retries: 3 SABME and 8 SABM in all", "awaiting v2.2", "T1*11", S::disconnected,
        "SABME P, SABME P, " + repeated("SABM P", 8), "DISCONNECTED retries", "none"},
    Row{"disconnect: at once, no frame", "awaiting v2.2", "disconnect", S::disconnected, "",
        "DISCONNECTED requested", "none"}),
    CaseName{});

INSTANTIATE_TEST_SUITE_P(AwaitingRelease, LinkStates, ::testing::Values(
    Row{"UA F: cleared", "awaiting release", "UA F", S::disconnected, "", "DISCONNECTED requested", "none"},
    // The 1998 figures say DL-CONNECT here; a DISCONNECT is meant.
    Row{"DM F: cleared", "awaiting release", "DM F", S::disconnected, "", "DISCONNECTED requested", "none"},
    Row{"UA without F: ignored", "awaiting release", "UA", S::awaiting_release, "", "", "T1"},
    Row{"SABM: DM", "awaiting release", "SABM P", S::awaiting_release, "DM F", ""},
    Row{"SABME: DM", "awaiting release", "SABME P", S::awaiting_release, "DM F", ""},
    Row{"DISC: UA", "awaiting release", "DISC P", S::awaiting_release, "UA F", ""},
    Row{"polls: DM F", "awaiting release", "I P R0 S0 x; RR P R0", S::awaiting_release, "DM F, DM F", ""},
    // The 2006 figures go to awaiting connection on these.
    Row{"S responses: ignored", "awaiting release", "RR R0; RR F R0; REJ R0", S::awaiting_release, "", ""},
    Row{"T1: DISC again", "awaiting release", "T1", S::awaiting_release, "DISC P", "", "T1"},
    Row{"N2 retries: given up", "awaiting release", "T1*11", S::disconnected, repeated("DISC P", 10),
        "DISCONNECTED retries", "none"},
    Row{"disconnect again: at once", "awaiting release", "disconnect", S::disconnected, "",
        "DISCONNECTED requested", "none"},
    Row{"data: not taken", "awaiting release", "send x", S::awaiting_release, "", ""}),
    CaseName{});

// On modulo 8 a frame after a gap is dropped, not kept: b must come again after a, and only one
// REJ goes out per gap. An N(R) beyond V(S) acknowledges a frame never sent, as RR R1 does with
// nothing out, so the link is set up anew with the modulus it had. After a SABM, unacknowledged
// frames are numbered from S0 again: with one acknowledged, "two" goes from S1 to S0 and a reset
// is reported. With a window of 4, a to d go out and e waits; RR R2 leaves two out, so e goes as
// S4.
INSTANTIATE_TEST_SUITE_P(Connected, LinkStates, ::testing::Values(
    Row{"I in sequence: delivered, RR", "connected", "I R0 S0 hello", S::connected, "RR R1", "data hello", "T3"},
    Row{"I with P: RR F", "connected", "I P R0 S0 hello", S::connected, "RR F R1", "data hello"},
    Row{"I out of sequence: one REJ", "connected", "I R0 S1 b; I R0 S2 c", S::connected, "REJ R0", ""},
    Row{"the gap filled", "connected", "I R0 S1 b; I R0 S0 a; I R0 S1 b", S::connected, "REJ R0, RR R1, RR R2",
        "data a, data b"},
    Row{"out of sequence with P: REJ F", "connected", "I P R0 S1 b", S::connected, "REJ F R0", ""},
    Row{"REJ sent: a poll gets RR F", "connected", "I R0 S1 b; I P R0 S2 c", S::connected, "REJ R0, RR F R0", ""},
    Row{"a frame again: REJ says where we are", "connected", "I R0 S0 a; I R0 S0 a", S::connected, "RR R1, REJ R1",
        "data a"},
    Row{"RR poll: RR F", "connected", "RR P R0", S::connected, "RR F R0", ""},
    Row{"RR F unasked: error A", "connected", "RR F R0", S::connected, "", "error A"},
    Row{"RNR: the peer busy", "connected", "RNR R0; send x", S::connected, "", "busy on", "T1"},
    Row{"RR after RNR: data goes", "connected", "RNR R0; send x; RR R0", S::connected, "I R0 S0 x",
        "busy on, busy off", "T1"},
    Row{"N(R) beyond V(S): reset", "connected", "RR R1", S::awaiting_connection, "SABM P", "error J", "T1", 8},
    Row{"a reset on modulo 128 is SABME", "connected 128", "RR R1", S::awaiting_v22, "SABME P", "error J", "T1", 128},
    Row{"I with a bad N(R): reset", "connected", "I R3 S0 x", S::awaiting_connection, "SABM P", "error J"},
    Row{"SABM again, our UA lost: nothing lost", "connected", "SABM P", S::connected, "UA F", "error F", "T3"},
    Row{"SABM again after our I frames: they go again", "connected, 2 out", "SABM P", S::connected,
        "UA F, I R0 S0 one, I R0 S1 two", "error F", "T1"},
    Row{"SABM after traffic: a reset", "connected, 2 out", "RR R1; SABM P", S::connected, "UA F, I R0 S0 two",
        "error F, reset"},
    Row{"SABME on a v2.0 link: v2.2 now", "connected", "SABME P", S::connected, "UA F", "error F", "T3", 128},
    Row{"DISC: UA, down", "connected", "DISC P", S::disconnected, "UA F", "DISCONNECTED peer", "none"},
    Row{"DM: down", "connected", "DM F", S::disconnected, "", "error E, DISCONNECTED dm", "none"},
    Row{"DM without F: down", "connected", "DM", S::disconnected, "", "error E, DISCONNECTED dm"},
    Row{"UA: only reported", "connected", "UA F", S::connected, "", "error C", "T3"},
    Row{"FRMR: v2.0 and SABM", "connected 128", "FRMR F", S::awaiting_connection, "SABM P", "FRMR, error K", "T1", 8},
    Row{"T3: a poll", "connected", "T3", S::timer_recovery, "RR P R0", "", "T1"},
    Row{"T1 with frames out: a poll", "connected, 2 out", "T1", S::timer_recovery, "RR P R0", "", "T1"},
    Row{"disconnect: DISC", "connected", "disconnect", S::awaiting_release, "DISC P", "", "T1"},
    Row{"disconnect drops what waits", "connected, 2 out", "disconnect; UA F", S::disconnected, "DISC P",
        "DISCONNECTED requested"},
    Row{"data: an I frame", "connected", "send hello", S::connected, "I R0 S0 hello", "", "T1"},
    Row{"a window of MAXFRAME 4", "connected", "send a; send b; send c; send d; send e", S::connected,
        "I R0 S0 a, I R0 S1 b, I R0 S2 c, I R0 S3 d", ""},
    Row{"an acknowledgement opens it", "connected", "send a; send b; send c; send d; send e; RR R2", S::connected,
        "I R0 S0 a, I R0 S1 b, I R0 S2 c, I R0 S3 d, I R0 S4 e", "", "T1"},
    Row{"all acknowledged: T1 stops, T3 runs", "connected, 2 out", "RR R2", S::connected, "", "", "T3"},
    Row{"part acknowledged: T1 runs on", "connected, 2 out", "RR R1", S::connected, "", "", "T1"},
    Row{"REJ: again from N(R)", "connected, 2 out", "REJ R1", S::connected, "I R0 S1 two", "", "T1"},
    Row{"REJ of nothing outstanding", "connected, 2 out", "REJ R2", S::connected, "", "", "T3"},
    Row{"an I frame acknowledges too", "connected, 2 out", "I R2 S0 x", S::connected, "RR R1", "data x", "T3"},
    Row{"an I frame carries our acknowledgement", "connected", "I R0 S0 x; send y", S::connected,
        "RR R1, I R1 S0 y", "data x"},
    Row{"TEST: echoed", "connected", "TEST P abc", S::connected, "TEST F abc", ""},
    Row{"UI: not the link's", "connected", "UI x", S::connected, "", ""},
    Row{"busy: RNR, frames dropped, polls answered RNR", "connected", "busy on; I R0 S0 x; I P R0 S0 x",
        S::connected, "RNR R0, RNR F R0", ""},
    Row{"busy over: an RR poll", "connected", "busy on; busy off", S::timer_recovery, "RNR R0, RR P R0", "", "T1"},
    Row{"busy over, answered: frames taken again", "connected",
        "busy on; I R0 S0 x; busy off; RR F R0; I R0 S0 x", S::connected, "RNR R0, RR P R0, RR R1", "data x"}),
    CaseName{});

INSTANTIATE_TEST_SUITE_P(TimerRecovery, LinkStates, ::testing::Values(
    Row{"RR F: recovered", "recovery", "RR F R0", S::connected, "", "", "T3"},
    Row{"T1: poll again", "recovery", "T1", S::timer_recovery, "RR P R0", "", "T1"},
    // After T3 the poll is the first try (the 1998 figures' RC 0): N2 retries follow.
    Row{"after T3, N2 retries: DM", "recovery", "T1*11", S::disconnected, repeated("RR P R0", 10) + ", DM",
        "error I, DISCONNECTED retries", "none"},
    // After T1 the I frame was the first try: the poll is retry 1.
    Row{"after T1, N2 retries in all: DM", "recovery, 2 out", "T1*10", S::disconnected, repeated("RR P R0", 9) + ", DM",
        "error I, DISCONNECTED retries", "none"},
    Row{"RR F for all: recovered", "recovery, 2 out", "RR F R2", S::connected, "", "", "T3"},
    Row{"RR F for none: all again", "recovery, 2 out", "RR F R0", S::timer_recovery, "I R0 S0 one, I R0 S1 two", "",
        "T1"},
    Row{"RR F for one: the rest again", "recovery, 2 out", "RR F R1", S::timer_recovery, "I R0 S1 two", "", "T1"},
    Row{"REJ F: the same", "recovery, 2 out", "REJ F R1", S::timer_recovery, "I R0 S1 two", ""},
    Row{"RNR F: busy, nothing again", "recovery, 2 out", "RNR F R0", S::timer_recovery, "", "busy on", "T1"},
    Row{"RR for all without F: recovered", "recovery, 2 out", "RR R2", S::connected, "", "", "T3"},
    Row{"RR for one without F: still polling", "recovery, 2 out", "RR R1", S::timer_recovery, "", "", "T1"},
    Row{"REJ without F: again from N(R)", "recovery, 2 out", "REJ R0", S::timer_recovery,
        "I R0 S0 one, I R0 S1 two", ""},
    Row{"a poll from the peer: RR F", "recovery, 2 out", "RR P R0", S::timer_recovery, "RR F R0", ""},
    Row{"an I frame for all: recovered", "recovery, 2 out", "I R2 S0 x", S::connected, "RR R1", "data x"},
    Row{"new data waits", "recovery, 2 out", "send three", S::timer_recovery, "", ""},
    Row{"and goes once recovered", "recovery, 2 out", "send three; RR F R2", S::connected, "I R0 S2 three", ""},
    Row{"DISC: UA, down", "recovery, 2 out", "DISC P", S::disconnected, "UA F", "DISCONNECTED peer"},
    Row{"DM: down", "recovery, 2 out", "DM F", S::disconnected, "", "error E, DISCONNECTED dm"},
    Row{"FRMR: a reset as v2.0", "recovery, 2 out", "FRMR F", S::awaiting_connection, "SABM P",
        "FRMR, error K, reset", "T1", 8},
    Row{"SABM: UA, the frames again", "recovery, 2 out", "SABM P", S::connected,
        "UA F, I R0 S0 one, I R0 S1 two", "error F"},
    Row{"disconnect: DISC", "recovery, 2 out", "disconnect", S::awaiting_release, "DISC P", ""}),
    CaseName{});

// Here a frame after a gap is kept. With S1 held, the arrival of S0 delivers both in order and one
// RR R2 answers for the two. S2 arriving first asks for S0 and S1 separately, and S3 after it asks
// for neither again. In the other direction SREJ sends only the frames it names, where REJ sends
// everything from N(R). With F it also acknowledges what comes before: SREJ F R1 accepts S0 and
// gets S1. In the multi-SREJ row the information byte after R0 asks for S1 too.
INSTANTIATE_TEST_SUITE_P(SelectiveReject, LinkStates, ::testing::Values(
    Row{"a gap: SREJ, the frame kept", "connected 128", "I R0 S1 b", S::connected, "SREJ R0", ""},
    Row{"the gap filled: both delivered", "connected 128", "I R0 S1 b; I R0 S0 a", S::connected, "SREJ R0, RR R2",
        "data a, data b"},
    Row{"two missing: a SREJ each, once", "connected 128", "I R0 S2 c; I R0 S3 d", S::connected,
        "SREJ R0, SREJ R1", ""},
    Row{"a poll after a gap: SREJ F for V(R)", "connected 128", "I P R0 S1 b", S::connected, "SREJ F R0", ""},
    Row{"a frame again: RR", "connected 128", "I R0 S0 a; I R0 S0 a", S::connected, "RR R1, RR R1", "data a"},
    Row{"SREJ: that frame again", "connected 128, 2 out", "SREJ R0", S::connected, "I R0 S0 one", "", "T1"},
    Row{"SREJ F: acknowledges before it", "connected 128, 2 out", "SREJ F R1", S::connected, "I R0 S1 two", ""},
    Row{"multi-SREJ: the frames listed too", "connected 128, 2 out", "SREJ R0 \x02", S::connected,
        "I R0 S0 one, I R0 S1 two", ""},
    Row{"without SREJ: REJ on modulo 128", "connected 128, REJ", "I R0 S1 b", S::connected, "REJ R0", ""}),
    CaseName{});
// clang-format on

}  // namespace
