// The relay loop against the scripted driver: the opening and closing on both lines,
// one character per direction per pass in order, the routes of each mode, chat
// holding the TNC back, the exit pass, and the wait when nothing arrives.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "case_names.h"
#include "console/console.h"
#include "fake_driver.h"
#include "relay/relay_loop.h"
#include "scratch_dir.h"
#include "serial/fossil.h"
#include "serial/tnc_output.h"
#include "session/session.h"
#include "session_setup.h"
#include "text.h"

namespace {

constexpr int BBS = 0;
constexpr int TNC = 1;

// The fake, bounded: a loop that polls on and on without ever waiting for input
// fails the test instead of hanging it. It also notes what the window showed, and
// whether a capture was still open, when the program paused for 2 seconds.
class RelayFake : public FakeDriver {
public:
    int polls_since_wait = 0;
    std::string window_at_long_pause;
    int capture_open_at_long_pause = -1;

    int key_peek() override
    {
        if (++polls_since_wait > 100000) {
            ADD_FAILURE() << "the loop polls without ever waiting\ntrace: " << trace();
            std::fflush(nullptr);
            std::_Exit(87);
        }
        return FakeDriver::key_peek();
    }
    WaitResult wait_input(int timeout_ms) override
    {
        polls_since_wait = 0;
        return FakeDriver::wait_input(timeout_ms);
    }
    // A FOSSIL receive waits for a byte: one asked of a line with none would hang
    // the relay on a real driver.
    int blind_receives = 0;
    int receive(int port) override
    {
        if (FakeDriver::peek(port) == -1)
            ++blind_receives;
        return FakeDriver::receive(port);
    }
    void pause_ms(int ms) override
    {
        if (ms == 2000) {
            window_at_long_pause = rows(2, 24);
            capture_open_at_long_pause = session.capture_open;
        }
        FakeDriver::pause_ms(ms);
    }
};

class RelayLoop : public ::testing::Test {
protected:
    RelayFake fake;

    void SetUp() override
    {
        begin_bbs_session(BBS, TNC, "W1AW");
        clear_text_window();
        set_break_handler(nullptr);
    }
    // Whatever the test, a byte is taken only once a peek has shown one.
    void TearDown() override { EXPECT_EQ(fake.blind_receives, 0) << "a receive on a line with nothing waiting"; }

    void local_mode()
    {
        session.local_mode = 1;
        set_field(session.caller_call, session.my_call);
    }

    // A TNC with ECHO ON: every byte comes back, and a carriage return brings a
    // fresh prompt after it.
    void tnc_echoes()
    {
        fake.on_send = [this](int port, uint8_t byte) {
            if (port != TNC)
                return;
            fake.arrive(TNC, std::string(1, static_cast<char>(byte)));
            if (byte == '\r')
                fake.arrive(TNC, "\ncmd:");
        };
    }

    // The events since the opening: the trace from the first step on.
    void start_fresh_after_opening()
    {
        fake.when_idle([this] { fake.clear_events(); });
    }

    // The text window's rows, trailing blanks dropped, each followed by '|'; rows
    // after the last one with text are left out.
    std::string window() const
    {
        std::string out;
        int last = 2;
        for (int r = 2; r <= 24; ++r)
            if (fake.row(r).find_first_not_of(' ') != std::string::npos)
                last = r;
        for (int r = 2; r <= last; ++r)
            out += fake.trimmed_row(r) + '|';
        return out;
    }
};

// --- opening and closing ---

struct EndsCase {
    const char* name;
    int local;
    int16_t bbs_port;
    const char* my_call;
    const char* caller_call;
    const char* trace;  // every event of an empty session, in order
};

class Ends : public RelayLoop, public ::testing::WithParamInterface<EndsCase> {};

TEST_P(Ends, TheLinesGetTheOpeningAndClosingInOrder)
{
    const EndsCase& c = GetParam();
    session.local_mode = static_cast<uint8_t>(c.local);
    session.bbs_port = c.bbs_port;
    set_field(session.my_call, c.my_call);
    set_field(session.caller_call, c.caller_call);
    fake.end_session_when_idle = true;
    relay_loop();
    EXPECT_EQ(fake.trace(), c.trace);
    // Every byte of both callsign commands and of the disconnect is paced; the long
    // pause is local mode's.
    const std::size_t disconnect = c.local ? 0 : std::string("D\r").size();
    const std::size_t paced = std::string("mycall \r").size() * 2 + std::string(c.my_call).size() +
                              std::string(c.caller_call).size() + disconnect;
    ASSERT_EQ(fake.pauses.size(), paced + (c.local ? 1 : 0));
    for (std::size_t i = 0; i < paced; ++i)
        EXPECT_EQ(fake.pauses[i], 4);
    if (c.local) {
        EXPECT_EQ(fake.pauses.back(), 2000);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Modes, Ends, ::testing::Values(
    EndsCase{"bbs", 0, BBS, "N0CALL", "W1AW",
             "p0:\"\\n\\rTo return to the BBS press CTRL X at any CMD: prompt.\" p0:flush "
             "p0:\"\\n\\rCTRL I shows information.  Press ? for TNC help.\\n\\r\" p0:flush "
             "p1:purge_in p1:purge_out "
             "p1:\"\\x03\" p1:flush p1:purge_in p0:\"\\r\" p0:flush "
             "p1:\"\\x03\" p1:flush p1:purge_in p0:\"\\r\" p0:flush "
             "p1:purge_in p1:purge_out "
             "p1:\"mycall W1AW\\r\" p1:flush "
             "p0:flow=0F p1:flow=0F "
             "p0:flow=00 p1:flow=00 "
             "p1:\"\\x03\" p1:flush p1:purge_in "
             "p1:\"D\\r\" p1:flush "
             "p1:\"mycall N0CALL\\r\" p1:flush "
             "p0:\"\\n\\r\\n\\rReturning to BBS. \\n\\rPlease wait.\\n\\r\\n\\r\" p0:flush"},
    // BBS=0: the caller's port is -1, and only the TNC's line sees anything.
    EndsCase{"bbs_no_port", 0, -1, "N0CALL", "W1AW",
             "p1:purge_in p1:purge_out "
             "p1:\"\\x03\" p1:flush p1:purge_in p1:\"\\x03\" p1:flush p1:purge_in "
             "p1:purge_in p1:purge_out p1:\"mycall W1AW\\r\" p1:flush p1:flow=0F "
             "p1:flow=00 p1:\"\\x03\" p1:flush p1:purge_in p1:\"D\\r\" p1:flush p1:\"mycall N0CALL\\r\" p1:flush"},
    EndsCase{"local", 1, BBS, "N0CALL", "N0CALL",
             "p1:purge_in p1:purge_out "
             "p1:\"\\x03\" p1:flush p1:purge_in p1:\"\\x03\" p1:flush p1:purge_in "
             "p1:purge_in p1:purge_out p1:\"mycall N0CALL\\r\" p1:flush "
             "p1:flow=00 p1:\"\\x03\" p1:flush p1:purge_in p1:\"mycall N0CALL\\r\" p1:flush"},
    EndsCase{"local_no_call", 1, BBS, "", "",
             "p1:purge_in p1:purge_out "
             "p1:\"\\x03\" p1:flush p1:purge_in p1:\"\\x03\" p1:flush p1:purge_in "
             "p1:purge_in p1:purge_out p1:\"mycall \\r\" p1:flush "
             "p1:flow=00 p1:\"\\x03\" p1:flush p1:purge_in p1:\"mycall \\r\" p1:flush"}),
    CaseName{});
// clang-format on

TEST_F(RelayLoop, TheOpeningThrowsAwayWhatTheTncSaidBeforeTheCallsign)
{
    fake.arrive(TNC, "old text");
    // The TNC answers each Ctrl-C with a prompt and echoes everything else.
    fake.on_send = [this](int port, uint8_t byte) {
        if (port != TNC)
            return;
        if (byte == 3) {
            fake.arrive(TNC, "\r\ncmd:");
            return;
        }
        fake.arrive(TNC, std::string(1, static_cast<char>(byte)));
        if (byte == '\r')
            fake.arrive(TNC, "\ncmd:");
    };
    fake.end_session_when_idle = true;
    relay_loop();
    const std::string to_caller = fake.sent(BBS);
    EXPECT_EQ(to_caller.find("old text"), std::string::npos);
    EXPECT_NE(to_caller.find("Press ? for TNC help.\n\r\r\rmycall W1AW\r\ncmd:\n\r\n\rReturning to BBS."),
              std::string::npos)
        << to_caller;
    EXPECT_EQ(window(), "|"
                        "To return to the BBS press CTRL X at any CMD: prompt.|"
                        "CTRL I shows information.  Press ? for TNC help.|"
                        "mycall W1AW|"
                        "cmd:|"
                        "|"
                        "Returning to BBS.|"
                        "Please wait.|");
}

TEST_F(RelayLoop, TheLoopStateStartsClearAndTheBreakHandlerIsInstalled)
{
    relay.chat_mode = 1;
    relay.exit_requested = 1;
    session.capture_open = 1;  // left over: not the loop's to believe
    fake.when_idle([this] {
        EXPECT_EQ(relay.chat_mode, 0);
        EXPECT_EQ(session.capture_open, 0);
        EXPECT_EQ(fake.keyboard.break_handler, &on_ctrl_break);
    });
    fake.end_session_when_idle = true;
    relay_loop();
    EXPECT_EQ(fake.idle_waits, 2);  // it did not end at once on the stale flag
}

// --- one pass ---

TEST_F(RelayLoop, OneCharacterPerDirectionPerPassInOrder)
{
    tnc_echoes();
    start_fresh_after_opening();
    fake.when_idle([this] {
        fake.clear_events();
        fake.arrive(TNC, "xyz");
        fake.arrive(BBS, "ab");
    });
    std::string exchange;
    fake.when_idle([&] { exchange = fake.trace(); });
    fake.end_session_when_idle = true;
    relay_loop();
    EXPECT_EQ(exchange,
              "p1:\"a\" p1:flush p0:\"x\" p0:flush "  // the caller's a, the TNC's x
              "p1:\"b\" p1:flush p0:\"y\" p0:flush "  // in the same pass each time
              "p0:\"z\" p0:flush "
              "p0:\"a\" p0:flush p0:\"b\" p0:flush");  // the TNC's echo, after what it had
    // Neither the caller's characters nor anything else is echoed by the loop itself:
    // the window shows exactly what the TNC sent.
    EXPECT_NE(window().find("cmd:xyzab|"), std::string::npos) << window();
}

TEST_F(RelayLoop, NoCharacterIsTranslatedOnAnyRoute)
{
    std::string every;
    for (int b = 0; b < 256; ++b)
        every.push_back(static_cast<char>(b));
    // The caller's tab is always the information request; every other byte is data
    // while the TNC is connected.
    std::string typed = every;
    typed.erase(typed.find('\t'), 1);
    fake.set_carrier(TNC, true);
    start_fresh_after_opening();
    fake.when_idle([&] {
        fake.arrive(BBS, typed);
        fake.arrive(TNC, every);
    });
    std::string to_tnc;
    std::string to_caller;
    fake.when_idle([&] {
        to_tnc = fake.sent(TNC);
        to_caller = fake.sent(BBS);
    });
    fake.end_session_when_idle = true;
    relay_loop();
    EXPECT_EQ(to_tnc, typed);
    EXPECT_EQ(to_caller, every);
}

TEST_F(RelayLoop, ByteFFAndCtrlCFromTheTnc)
{
    start_fresh_after_opening();
    fake.when_idle([this] {
        fake.arrive(BBS, "\xFFq");
        fake.arrive(TNC, "x\x03\xFFy");
    });
    fake.end_session_when_idle = true;
    relay_loop();
    // Byte 255 waits like any other and does not hold up what follows it.
    const std::string to_tnc = fake.sent(TNC);
    EXPECT_EQ(to_tnc.substr(0, 2), "\xFFq");
    const std::string to_caller = fake.sent(BBS);
    EXPECT_EQ(to_caller.substr(0, 4), "x\x03\xFFy");
    // The Ctrl-C is relayed but not shown: x, 255 and y stand side by side.
    EXPECT_NE(window().find("|x\xFFy|"), std::string::npos) << window();
}

TEST_F(RelayLoop, TheCaptureGetsEveryByteFromTheTncCtrlCIncluded)
{
    ScratchCwd dir{"korvelin-relay"};
    const std::string file = dir.path() + "/cap.txt";
    local_mode();
    fake.when_idle([&] {
        relay.capture_file = std::fopen(file.c_str(), "ab");
        ASSERT_NE(relay.capture_file, nullptr);
        session.capture_open = 1;
        fake.arrive(TNC, "a\x03\r\xFF"
                         "b");
    });
    fake.end_session_when_idle = true;
    relay_loop();
    EXPECT_EQ(read_file(file), "a\x03\r\xFF"
                               "b");
    // The closing closes it, after the goodbye and its pause.
    EXPECT_EQ(session.capture_open, 0);
    EXPECT_EQ(relay.capture_file, nullptr);
    EXPECT_EQ(fake.capture_open_at_long_pause, 1);
}

// --- routes by mode ---

TEST_F(RelayLoop, LocalModeKeysGoToTheTncAndCtrlCGoesOnce)
{
    local_mode();
    tnc_echoes();
    start_fresh_after_opening();
    fake.when_idle([this] {
        fake.key(3);  // taken by the break handler in the key check
        fake.keys("x");
    });
    fake.when_idle([this] {
        fake.key(4);
        fake.keys("n");
    });  // CTRL D, answered no
    fake.when_idle([this] { fake.keys("\r"); });
    fake.when_idle([this] {
        fake.key(11);
        fake.keys("y");
    });  // CTRL K, answered yes
    relay_loop();
    EXPECT_EQ(fake.sent(TNC), "\x03x\r\x03mycall N0CALL\r");
    EXPECT_EQ(window(), "mycall N0CALL|"
                        "cmd:x|"
                        "Exit KORVELIN.  Are you sure? <y/[n]> n|"
                        "|"
                        "cmd:|"
                        "Exit KORVELIN.  Are you sure? <y/[n]> y|"
                        "|"
                        "|"
                        "Exiting KORVELIN.|");
    EXPECT_EQ(fake.screen.bells, 1u);
    // The 2 seconds come after the goodbye is on the screen.
    EXPECT_NE(fake.window_at_long_pause.find("Exiting KORVELIN."), std::string::npos);
    EXPECT_EQ(fake.pauses.back(), 2000);
}

TEST_F(RelayLoop, InBbsModeOtherLocalKeysDoNothing)
{
    start_fresh_after_opening();
    std::string before;
    fake.when_idle([&] {
        before = window();
        fake.keys("ab\r!");
        fake.key(2);  // CTRL B, a local-mode key
        fake.key(6);  // CTRL F
    });
    std::string during;
    fake.when_idle([&] { during = fake.trace(); });
    fake.end_session_when_idle = true;
    relay_loop();
    EXPECT_EQ(during, "");
    EXPECT_EQ(window().substr(0, before.size()), before);
}

TEST_F(RelayLoop, ChatHoldsTheTncBackAndReleasesItInOrder)
{
    tnc_echoes();
    fake.when_idle([this] {
        fake.clear_events();
        fake.key(27);  // ESC: chat on
        fake.arrive(TNC, "held");
        fake.arrive(BBS, "hi");
    });
    int held = -1;
    std::string in_chat;
    fake.when_idle([&] {
        held = fake.pending(TNC);
        in_chat = fake.sent(BBS);
        fake.key(27);  // ESC: chat off
    });
    fake.end_session_when_idle = true;
    relay_loop();
    EXPECT_EQ(held, 4);
    // The caller's chat came back to the caller, and nothing of the TNC's.
    EXPECT_EQ(in_chat.find("held"), std::string::npos);
    EXPECT_NE(in_chat.find(">hi"), std::string::npos) << in_chat;
    // After chat: the leaving line, then what the TNC sent meanwhile, then its answer
    // to the carriage return that ending the chat sends.
    const std::string to_caller = fake.sent(BBS);
    const std::size_t leaving = to_caller.find("LEAVING chat mode.\n\r");
    ASSERT_NE(leaving, std::string::npos) << to_caller;
    EXPECT_EQ(to_caller.substr(leaving + 20, 10), "held\r\ncmd:");
    EXPECT_EQ(fake.sent(TNC), "\r\x03"
                              "D\rmycall N0CALL\r");  // the chat never reached it
}

// The exit is tested at the end of a pass: what waits on both lines in that pass is
// still relayed, one character each; the rest of the caller's stays in the driver,
// and what the TNC had still to say is thrown away by the Ctrl-C of the end.
TEST_F(RelayLoop, AnExitSetDuringAPassStillRelaysBothLines)
{
    fake.when_idle([this] {
        fake.clear_events();
        fake.arrive(BBS, "ab");
        fake.arrive(TNC, "cd");
        relay.exit_requested = 1;
    });
    relay_loop();
    EXPECT_EQ(fake.trace(), "p1:\"a\" p1:flush p0:\"c\" p0:flush "
                            "p0:flow=00 p1:flow=00 p1:\"\\x03\" p1:flush p1:purge_in p1:\"D\\r\" p1:flush "
                            "p1:\"mycall N0CALL\\r\" p1:flush "
                            "p0:\"\\n\\r\\n\\rReturning to BBS. \\n\\rPlease wait.\\n\\r\\n\\r\" p0:flush");
    EXPECT_EQ(fake.pending(BBS), 1);
    EXPECT_EQ(fake.pending(TNC), 0);
}

TEST_F(RelayLoop, TheSysopsConfirmedExitStillRelaysBothLines)
{
    ScratchCwd dir{"korvelin-relay"};  // no pre-empt.txt: the caller gets the fallback line
    fake.when_idle([this] {
        fake.clear_events();
        fake.key(4);  // CTRL D
        fake.keys("y");
        fake.arrive(BBS, "a");
        fake.arrive(TNC, "c");
    });
    relay_loop();
    const std::string to_caller = fake.sent(BBS);
    const std::size_t fallback = to_caller.find("terminated by the Sysop.\n\r");
    const std::size_t goodbye = to_caller.find("Returning to BBS.");
    ASSERT_NE(fallback, std::string::npos) << to_caller;
    EXPECT_EQ(to_caller.substr(fallback + 26, 1), "c");
    EXPECT_LT(fallback, goodbye);
    EXPECT_EQ(fake.sent(TNC), "a\x03"
                              "D\rmycall N0CALL\r");
}

// The caller holds the line with XOFF: the relay learns it when a key comes (its wait
// for the caller's line comes back for the key), and from then on leaves the TNC's
// output in the driver until the caller's line has drained, waiting meanwhile on the
// caller's line rather than for input (the caller's XON is no input).
TEST_F(RelayLoop, WhileTheCallersLineIsBehindTheTncsOutputStaysInTheDriver)
{
    start_fresh_after_opening();
    fake.when_idle([this] {
        fake.hold_tx(BBS, 3);  // three looks at the caller's status find it busy
        fake.key('z');         // dropped in BBS mode
        fake.arrive(TNC, "ab");
    });
    int pending_while_behind = -1;
    std::string sent_while_behind;
    fake.when_idle([&] {
        pending_while_behind = fake.pending(TNC);
        sent_while_behind = fake.sent(BBS);
    });
    fake.end_session_when_idle = true;
    relay_loop();
    EXPECT_EQ(pending_while_behind, 2);
    EXPECT_EQ(sent_while_behind, "");
    EXPECT_GE(fake.tx_waits, 1);
    EXPECT_EQ(fake.sent(BBS).substr(0, 2), "ab");
    EXPECT_EQ(relay.caller_behind, 0);
}

// --- no spinning ---

TEST_F(RelayLoop, ItWaitsOnlyAfterAPassInWhichNothingArrived)
{
    tnc_echoes();
    fake.when_idle([this] { fake.arrive(BBS, "abc\r"); });
    fake.when_idle([] {});                       // woken with nothing new: it waits again
    fake.when_idle([this] { fake.keys("z"); });  // a key dropped in BBS mode still counts
    fake.end_session_when_idle = true;
    relay_loop();
    // One wait after the opening (its echo relayed first), one after the exchange,
    // one after the empty wake-up, and one after the key, in which the script ends.
    EXPECT_EQ(fake.idle_waits, 4);
    EXPECT_EQ(fake.sent(TNC), "\x03\x03mycall W1AW\rabc\r\x03"
                              "D\rmycall N0CALL\r");
}

// --- the end whichever way it comes ---

TEST_F(RelayLoop, ReleasingTheTncInBbsModeDropsTheMasksFirst)
{
    std::string released;
    fake.when_idle([&] {
        fake.clear_events();
        end_session(SessionEnd::hung_up);
        released = fake.trace();
        fake.clear_events();
    });
    fake.end_session_when_idle = true;
    relay_loop();
    EXPECT_EQ(released, "p0:flow=00 p1:flow=00 p1:\"\\x03\" p1:flush p1:purge_in p1:\"D\\r\" p1:flush "
                        "p1:\"mycall N0CALL\\r\" p1:flush");
}

TEST_F(RelayLoop, ReleasingTheTncClosesTheCapture)
{
    ScratchCwd dir{"korvelin-relay"};
    const std::string file = dir.path() + "/cap.txt";
    local_mode();
    session.capture_open = 1;
    relay.capture_file = std::fopen(file.c_str(), "ab");
    ASSERT_NE(relay.capture_file, nullptr);
    std::fputc('k', relay.capture_file);
    end_session(SessionEnd::hung_up);
    EXPECT_EQ(fake.trace(), "p1:flow=00 p1:\"\\x03\" p1:flush p1:purge_in p1:\"mycall N0CALL\\r\" p1:flush");
    EXPECT_EQ(session.capture_open, 0);
    EXPECT_EQ(relay.capture_file, nullptr);
    EXPECT_EQ(read_file(file), "k");
    end_session(SessionEnd::hung_up);  // a second time: the callsign again, nothing closed twice
    EXPECT_EQ(fake.sent(TNC), "\x03mycall N0CALL\r\x03mycall N0CALL\r");
}

// The TNC on the air when the session ends: a Ctrl-C for command mode, then the
// disconnect command, a second one after another Ctrl-C if the link does not drop,
// and the station's callsign last. A local session leaves the sysop's link up. When
// the end's bound is short (the BBS insisted), the carrier is watched only as long as
// leaves time for the rest.
struct OffAirCase {
    const char* name;
    int local;
    bool hang_up;       // the end of a hang-up (the driver's handler) or the loop's own
    int falls_after;    // the disconnect command after which carrier detect falls; 0 never
    int disconnects;    // "D\r" sent
    bool told;          // the sysop is told the link stayed up
    int end_left = -1;  // what is left of the end's bound as it begins; -1 no bound
};

class OffTheAir : public RelayLoop, public ::testing::WithParamInterface<OffAirCase> {};

TEST_P(OffTheAir, TheTncIsTakenOffTheAirBeforeItGetsTheCallsign)
{
    const OffAirCase& c = GetParam();
    if (c.local)
        local_mode();
    fake.end_left_ms = c.end_left;
    int disconnects = 0;
    std::string command;
    fake.set_carrier(TNC, true);
    fake.on_send = [&](int port, uint8_t byte) {
        if (port != TNC)
            return;
        command += static_cast<char>(byte);
        if (command.ends_with("D\r") && ++disconnects == c.falls_after)
            fake.set_carrier(TNC, false);
    };
    if (c.hang_up) {
        end_session(SessionEnd::hung_up);  // as the hang-up handler calls it, in the middle of a session
    } else {
        fake.when_idle([&] {
            fake.clear_events();
            fake.pauses.clear();
        });
        fake.end_session_when_idle = true;
        relay_loop();
    }

    const std::string sent = fake.sent(TNC);
    std::string expected = "\x03";  // appended: "\x03" + std::string is a -Wrestrict false alarm of GCC 12 -O3
    expected += c.local              ? ""
                : c.disconnects == 2 ? "D\r\x03"
                                       "D\r"
                                     : "D\r";
    expected += "mycall N0CALL\r";
    EXPECT_EQ(sent.substr(0, expected.size()), expected) << sent;
    EXPECT_EQ(disconnects, c.disconnects);
    EXPECT_EQ(fake.row_showing("The TNC did not drop its link: carrier detect is still up.") != 0, c.told)
        << text_window_shown(fake);
    if (c.told) {
        EXPECT_EQ(fake.attr_of("The TNC did not drop its link") & 0x0F, RED);
    }
    // The carrier is watched for a few seconds at most, in short looks.
    int watched = 0;
    for (int ms : fake.pauses)
        if (ms != 4 && ms != 2000)
            watched += ms;
    EXPECT_LE(watched, 3000);
    if (c.end_left >= 0) {
        EXPECT_LE(watched, std::max(c.end_left - 200, 0));
    } else if (c.falls_after == 0 && !c.local) {
        EXPECT_GE(watched, 2000);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, OffTheAir, ::testing::Values(
    OffAirCase{"LinkDropsAtOnce", 0, false, 1, 1, false},
    OffAirCase{"LinkDropsOnTheSecondDisconnect", 0, false, 2, 2, false},
    OffAirCase{"LinkStaysUp", 0, false, 0, 2, true},
    OffAirCase{"HangUpLinkDropsAtOnce", 0, true, 1, 1, false},
    OffAirCase{"HangUpLinkStaysUp", 0, true, 0, 2, true},
    OffAirCase{"TheBbsInsistsAndTheLinkStaysUp", 0, true, 0, 2, true, 500},
    OffAirCase{"TheBbsInsistsAtTheLastMoment", 0, true, 0, 2, true, 100},
    OffAirCase{"LocalLinkStaysTheSysops", 1, false, 0, 0, false}
), CaseName{});
// clang-format on

// The TNC's line down as the session ends (a serial server stopped, the network gone):
// the end tries to reach it again within what its bound leaves before the last
// commands, and hands the TNC over once it has; a line that went down again as the TNC
// was handed over took none of it, and is tried again. A TNC that could not be reached
// is said in red on the local screen and on standard error: it may still be on the air
// under the caller's callsign.
struct UnreachedCase {
    const char* name;
    bool hang_up;
    int end_left;      // what is left of the end's bound as it begins; -1 the loop's own
    int tries;         // reach_line() calls before the line is back; -1 never
    bool dies_again;   // down again with the first byte handed over, back at the next try
    int tried_ms;      // the time the first reach_line() was given
    bool handed_over;  // the Ctrl-C, the disconnect and the station's callsign went
};

class UnreachedTnc : public RelayLoop, public ::testing::WithParamInterface<UnreachedCase> {};

TEST_P(UnreachedTnc, IsTriedAgainWithinTheBoundAndTheSysopToldWhenNotReached)
{
    const UnreachedCase& c = GetParam();
    fake.end_left_ms = c.end_left;
    fake.line_down(TNC, c.tries);
    bool died = false;
    fake.on_send = [&](int port, uint8_t) {
        if (port == TNC && c.dies_again && !died) {
            died = true;
            fake.line_down(TNC, 1);
        }
    };
    if (c.hang_up)
        end_session(SessionEnd::hung_up);
    else
        end_session(SessionEnd::asked);

    ASSERT_FALSE(fake.reach_times.empty());
    EXPECT_EQ(fake.reach_times[0], c.tried_ms);
    const std::string told = "The TNC could not be given back: its line COM2 (fake) is down. It may still hold a "
                             "link under W1AW.";
    if (c.handed_over) {
        // After a Ctrl-C that went as the line went down again, the whole hand-over.
        std::string handed = c.dies_again ? "\x03\x03" : "\x03";
        handed += "D\rmycall N0CALL\r";
        EXPECT_EQ(fake.sent(TNC), handed) << shown(fake.sent(TNC));
        EXPECT_EQ(fake.stderr_text, "");
        EXPECT_EQ(fake.row_showing("could not be given back"), 0) << text_window_shown(fake);
    } else {
        EXPECT_EQ(fake.sent(TNC), "");
        EXPECT_EQ(fake.stderr_text, told + "\n");
        EXPECT_NE(fake.row_showing("The TNC could not be given back"), 0) << text_window_shown(fake);
        EXPECT_EQ(fake.attr_of("The TNC could not be given back") & 0x0F, RED);
        EXPECT_TRUE(fake.pauses.empty());  // no carrier watched, no command paced, on a line not reached
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, UnreachedTnc, ::testing::Values(
    UnreachedCase{"BackAtTheFirstTry", false, -1, 1, false, 8000, true},
    UnreachedCase{"BackWithinWhatIsLeft", false, 6000, 1, false, 5800, true},
    UnreachedCase{"HangUpBack", true, 4000, 1, false, 3800, true},
    UnreachedCase{"DownAgainAsItIsHandedOver", false, -1, 1, true, 8000, true},
    UnreachedCase{"NeverBack", false, -1, -1, false, 8000, false},
    UnreachedCase{"HangUpNeverBack", true, 4000, -1, false, 3800, false},
    UnreachedCase{"NoTimeLeft", true, 150, 1, false, -50, false}
), CaseName{});
// clang-format on

TEST_F(RelayLoop, TheLoopsOwnEndIsBoundedInTheDriver)
{
    fake.end_session_when_idle = true;
    relay_loop();
    ASSERT_EQ(fake.end_bounds.size(), 1u);
    EXPECT_GT(fake.end_bounds[0], 0);
    // The callsign after it is sent within the bound.
    EXPECT_TRUE(fake.sent(TNC).ends_with("\x03"
                                         "D\rmycall N0CALL\r"));
}

TEST_F(RelayLoop, ConnectedIsReadAfreshEachTime)
{
    EXPECT_FALSE(tnc_connected());
    fake.set_carrier(TNC, true);
    EXPECT_TRUE(tnc_connected());
    fake.set_carrier(BBS, false);
    fake.set_carrier(TNC, false);
    EXPECT_FALSE(tnc_connected());
}

}  // namespace
