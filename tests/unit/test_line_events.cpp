// What the relay tells of a line that died, against the scripted driver: each step on
// the local screen in red, on a row of its own, naming the line and saying why and
// what comes next; the caller told once that the TNC is not answering and once that
// it is again; and the loop telling it only after what the TNC sent before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "fake_driver.h"
#include "relay/line_events.h"
#include "relay/relay_loop.h"
#include "session/session.h"
#include "session_setup.h"
#include "text.h"

namespace {

constexpr int BBS = 0;
constexpr int TNC = 1;

// Red and yellow on the text window's black.
constexpr uint8_t TEXT_RED = 0x04;
constexpr uint8_t TEXT_YELLOW = 0x0E;

const std::string NOT_ANSWERING = "\n\rThe TNC is not answering. CTRL X returns you to the BBS.\n\r";
const std::string ANSWERING_AGAIN = "\n\rThe TNC is answering again.\n\r";

LineEvent event(LineEventKind kind, LineRetry retry, long long retry_ms, std::string detail, int port = TNC)
{
    LineEvent e;
    e.port = port;
    e.kind = kind;
    e.retry = retry;
    e.retry_ms = retry_ms;
    e.detail = std::move(detail);
    return e;
}

class LineEvents : public ::testing::Test {
protected:
    FakeDriver fake;

    void SetUp() override
    {
        begin_bbs_session(BBS, TNC, "W1AW");
        clear_text_window();
        set_text_color(YELLOW);
    }
};

struct StepCase {
    const char* name;
    LineEvent event;
    const char* shown;
};

class Steps : public LineEvents, public ::testing::WithParamInterface<StepCase> {};

// Each step is a red row of its own, even when the cursor stood in the middle of a
// row (after the TNC's prompt); the colour is back to the window's after it.
TEST_P(Steps, AreOneRedRowNamingTheLineWhyAndWhatNext)
{
    const StepCase& c = GetParam();
    session.local_mode = 1;
    fake.set_carrier(TNC, true);  // a TNC back with its link: nothing more to say
    console_printf("cmd:");
    fake.line_event_arrives(c.event);
    EXPECT_TRUE(show_line_events());
    console_printf("after");
    EXPECT_EQ(text_window_shown(fake), std::string("cmd:\n") + c.shown + "\nafter");
    EXPECT_EQ(fake.attr_of(c.shown), TEXT_RED);
    EXPECT_EQ(fake.attr_of("after"), TEXT_YELLOW);
    EXPECT_EQ(fake.sent(BBS), "");  // in local mode there is no caller to tell
    EXPECT_FALSE(show_line_events());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, Steps, ::testing::Values(
    StepCase{"lost_network", event(LineEventKind::lost, LineRetry::after, 1000, "the server closed the connection"),
             "TNC line COM2 (fake) lost: the server closed the connection. Next try in 1 s."},
    StepCase{"failed_network", event(LineEventKind::failed, LineRetry::after, 30000, "Connection refused"),
             "TNC line COM2 not back: Connection refused. Next try in 30 s."},
    StepCase{"lost_device", event(LineEventKind::lost, LineRetry::watch, 0, "the line was hung up"),
             "TNC line COM2 (fake) lost: the line was hung up. Waiting for it to come back."},
    StepCase{"failed_device", event(LineEventKind::failed, LineRetry::watch, 0, "No such file or directory"),
             "TNC line COM2 not back: No such file or directory."},
    StepCase{"lost_off", event(LineEventKind::lost, LineRetry::off, 0, "end of input"),
             "TNC line COM2 (fake) lost: end of input. Not reconnecting (reconnect=off)."},
    StepCase{"lost_for_good", event(LineEventKind::lost, LineRetry::none, 0, "end of input"),
             "TNC line COM2 (fake) lost: end of input."},
    StepCase{"back", event(LineEventKind::back, LineRetry::after, 0, ""), "TNC line COM2 (fake) is back."},
    StepCase{"other_line", event(LineEventKind::lost, LineRetry::none, 0, "end of input", 5),
             "Line COM6 (fake) lost: end of input."}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

// The caller hears of the TNC, not of every try: once when it is lost, however many
// tries fail, once when it is back; and again if it is lost again.
TEST_F(LineEvents, TheCallerIsToldOnceEachWay)
{
    fake.set_carrier(TNC, true);
    const std::vector<LineEvent> steps = {
        event(LineEventKind::lost, LineRetry::after, 1000, "the server closed the connection"),
        event(LineEventKind::failed, LineRetry::after, 2000, "Connection refused"),
        event(LineEventKind::failed, LineRetry::after, 4000, "Connection refused"),
        event(LineEventKind::lost, LineRetry::after, 1000, "the server closed the connection", 5),  // not the TNC's
        event(LineEventKind::back, LineRetry::after, 0, ""),
        event(LineEventKind::back, LineRetry::after, 0, "", 5),
        event(LineEventKind::lost, LineRetry::after, 1000, "Connection reset by peer"),
    };
    for (const LineEvent& e : steps)
        fake.line_event_arrives(e);
    EXPECT_TRUE(show_line_events());
    EXPECT_EQ(fake.sent(BBS), NOT_ANSWERING + ANSWERING_AGAIN + NOT_ANSWERING) << shown(fake.sent(BBS));
    EXPECT_EQ(fake.sent(TNC), "");
}

// A TNC line back without carrier detect: its TNC may have been powered off and on,
// and have come back under the callsign it had stored. It is put in command mode and
// given the session's callsign again, as at the opening (the caller's in BBS mode, the
// station's in local mode), and the sysop is told. With carrier detect up the TNC
// kept its link, and its callsign with it: it is sent nothing.
struct BackCase {
    const char* name;
    bool local;
    bool carrier;
    int port;           // whose line is back
    const char* sent;   // to the TNC
    const char* shown;  // the red row
};

class BackAgain : public LineEvents, public ::testing::WithParamInterface<BackCase> {};

TEST_P(BackAgain, WithoutCarrierTheTncGetsTheSessionsCallsignAgain)
{
    const BackCase& c = GetParam();
    if (c.local) {
        session.local_mode = 1;
        set_field(session.caller_call, session.my_call);
    }
    fake.set_carrier(TNC, c.carrier);
    fake.arrive(TNC, "cmd:");  // what the TNC said before: thrown away with the Ctrl-C
    fake.line_event_arrives(event(LineEventKind::back, LineRetry::after, 0, "", c.port));
    EXPECT_TRUE(show_line_events());
    EXPECT_EQ(fake.sent(TNC), c.sent) << shown(fake.sent(TNC));
    EXPECT_EQ(fake.attr_of(c.shown), TEXT_RED) << text_window_shown(fake);
    if (std::string(c.sent).empty()) {
        EXPECT_EQ(fake.trace(TNC), "");
    } else {
        EXPECT_EQ(fake.trace(TNC), std::string("purge_in purge_out \"\\x03\" flush purge_in \"\\x03\" flush purge_in "
                                               "purge_in purge_out \"mycall ") +
                                       (c.local ? "N0CALL" : "W1AW") + "\\r\" flush");
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, BackAgain, ::testing::Values(
    BackCase{"bbs_no_carrier", false, false, TNC, "\x03\x03mycall W1AW\r",
             "TNC line COM2 (fake) is back. No carrier: callsign W1AW given again."},
    BackCase{"local_no_carrier", true, false, TNC, "\x03\x03mycall N0CALL\r",
             "TNC line COM2 (fake) is back. No carrier: callsign N0CALL given again."},
    BackCase{"bbs_carrier", false, true, TNC, "", "TNC line COM2 (fake) is back."},
    BackCase{"local_carrier", true, true, TNC, "", "TNC line COM2 (fake) is back."},
    BackCase{"not_the_tnc", false, false, 5, "", "Line COM6 (fake) is back."}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

// In the loop: what the TNC sent before its line died is shown first, the loss then,
// and the caller's CTRL X still ends the session (the dead line has no carrier).
TEST_F(LineEvents, TheLoopTellsTheLossAfterWhatCameBeforeItAndCtrlXStillLeaves)
{
    fake.when_idle([this] {
        fake.clear_events();
        fake.arrive(TNC, "last words\r\n");
        fake.line_event_arrives(event(LineEventKind::lost, LineRetry::after, 1000, "Connection reset by peer"));
    });
    fake.when_idle([this] { fake.arrive(BBS, "\x18y"); });
    relay_loop();
    const std::string window = text_window_shown(fake);
    const std::size_t words = window.find("last words\n");
    const std::size_t lost = window.find("TNC line COM2 (fake) lost: Connection reset by peer. Next try in 1 s.\n");
    ASSERT_NE(words, std::string::npos) << window;
    ASSERT_NE(lost, std::string::npos) << window;
    EXPECT_LT(words, lost);
    const std::string to_caller = fake.sent(BBS);
    EXPECT_LT(to_caller.find("last words"), to_caller.find(NOT_ANSWERING)) << shown(to_caller);
    EXPECT_NE(to_caller.find("Exit the KORVELIN\n\rAre you sure? "), std::string::npos) << shown(to_caller);
    EXPECT_NE(to_caller.find("Returning to BBS."), std::string::npos) << shown(to_caller);
}

}  // namespace
