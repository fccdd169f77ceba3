// The caller's command characters: the exit question answered from either side, the
// information, help and log texts present and missing, and what the TNC connected
// turns back into plain data.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "case_names.h"
#include "console/console.h"
#include "fake_driver.h"
#include "relay/caller_commands.h"
#include "relay/relay_loop.h"
#include "scratch_dir.h"
#include "session/session.h"
#include "session_setup.h"

namespace {

constexpr int CALLER = 0;
constexpr int TNC = 1;

// The three hint lines as the caller's line carries them.
const std::string HINTS = "\n\rTo return to the BBS press CTRL X at any CMD: prompt."
                          "\n\rYou can ONLY leave KORVELIN via CTRL X if NOT ***CONNECTED."
                          "\n\rCTRL I shows information.  Press ? for TNC help.\n\r";

class CallerCommands : public ::testing::Test {
protected:
    FakeDriver fake;
    ScratchCwd dir{"korvelin-cmd"};

    void SetUp() override
    {
        begin_bbs_session(CALLER, TNC, "W1ABC");
        set_text_color(YELLOW);
        clear_text_window();
    }

    // The text window's rows, trailing blanks and empty rows at the end left out.
    std::string shown() const { return text_window_shown(fake); }
};

// --- characters that are no command --------------------------------------------

struct PlainCase {
    uint8_t c;
    bool connected;
};

void PrintTo(const PlainCase& p, std::ostream* os)
{
    *os << "char " << int{p.c} << (p.connected ? " connected" : "");
}

class Plain : public CallerCommands, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(Plain, GoesBackToTheRelayUntouched)
{
    const PlainCase& p = GetParam();
    fake.set_carrier(TNC, p.connected);
    EXPECT_TRUE(caller_command(p.c));
    EXPECT_EQ(fake.trace(), "");
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(relay.exit_requested, 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, Plain, ::testing::Values(
    PlainCase{'a', false}, PlainCase{'a', true},
    PlainCase{'\r', false}, PlainCase{'\n', false},
    PlainCase{0, false}, PlainCase{0xFF, false},
    PlainCase{3, false},                                    // Ctrl-C is the TNC's own
    PlainCase{'x', false}, PlainCase{'X', false},           // not the control character
    PlainCase{24, true},                                    // connected: data for the other station
    PlainCase{'?', true},
    PlainCase{'!', true}
), [](const auto& c) { return key_name(c.param.c) + (c.param.connected ? "_connected" : "_off_air"); });
// clang-format on

// --- CTRL X ----------------------------------------------------------------------

struct ExitCase {
    const char* caller_types;  // waiting on the caller's line when CTRL X is handled
    int key;                   // waiting at the local keyboard, -1 for none
    bool leaves;
};

void PrintTo(const ExitCase& e, std::ostream* os)
{
    *os << "caller \"" << e.caller_types << "\" key " << e.key;
}

class ExitRequest : public CallerCommands, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitRequest, AsksAndLeavesOnAnythingButN)
{
    const ExitCase& e = GetParam();
    fake.arrive(CALLER, e.caller_types);
    if (e.key >= 0)
        fake.key(e.key);

    EXPECT_FALSE(caller_command(24));

    const std::string question = "Exit the KORVELIN\n\rAre you sure? ";
    EXPECT_EQ(relay.exit_requested, e.leaves ? 1 : 0);
    if (e.leaves) {
        EXPECT_EQ(fake.sent(CALLER), question + "Y");
        EXPECT_EQ(fake.sent(TNC), "");
        EXPECT_EQ(shown(), "Exit the KORVELIN\nAre you sure? Y");
    } else {
        // N, then a new line for the caller only, then the TNC is asked for a prompt.
        EXPECT_EQ(fake.sent(CALLER), question + "N\n\r");
        EXPECT_TRUE(fake.trace().ends_with(R"(p0:"N\n" p0:flush p0:"\r" p0:flush p1:"\r" p1:flush)")) << fake.trace();
        EXPECT_EQ(shown(), "Exit the KORVELIN\nAre you sure? N");
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, ExitRequest, ::testing::Values(
    ExitCase{"y", -1, true},
    ExitCase{"Y", -1, true},
    ExitCase{"\r", -1, true},
    ExitCase{" ", -1, true},
    ExitCase{"q", -1, true},
    ExitCase{"\x18", -1, true},     // a second CTRL X
    ExitCase{"n", -1, false},
    ExitCase{"N", -1, false},
    ExitCase{"", 'n', false},       // the sysop answers for the caller
    ExitCase{"", 'N', false},
    ExitCase{"", '\r', true},
    ExitCase{"", 'y', true}
), [](const auto& c) {
    const ExitCase& e = c.param;
    return e.key < 0 ? "caller_" + key_name(static_cast<unsigned char>(e.caller_types[0]))
                     : "sysop_" + key_name(e.key);
});
// clang-format on

TEST_F(CallerCommands, ExitRequestTakesOnlyTheAnswerFromTheCallersLine)
{
    fake.arrive(CALLER, "nls\r");
    EXPECT_FALSE(caller_command(24));
    EXPECT_EQ(relay.exit_requested, 0);
    EXPECT_EQ(fake.pending(CALLER), 3);  // "ls\r" is left for the relay
}

TEST_F(CallerCommands, ExitRequestConnectedIsNoQuestion)
{
    fake.set_carrier(TNC, true);
    fake.arrive(CALLER, "n");
    EXPECT_TRUE(caller_command(24));
    EXPECT_EQ(fake.pending(CALLER), 1);
    EXPECT_EQ(fake.trace(), "");
}

// --- CTRL I, "?", "!" --------------------------------------------------------------

struct TextCase {
    const char* name;
    uint8_t c;
    const char* file;  // the file of the request
    bool present;
    bool connected;
    std::string caller;  // what the caller's line receives
    const char* tnc;     // what the TNC's line receives
};

void PrintTo(const TextCase& t, std::ostream* os)
{
    *os << t.name;
}

class TextRequest : public CallerCommands, public ::testing::WithParamInterface<TextCase> {};

const char* const TEXT = "Line one.\r\nLine 2\r\n";           // as the sysop's editor saves it
const char* const TEXT_SENT = "Line one.\n\rLine 2\n\r\n\r";  // every LF as LF CR, and a closing one

TEST_P(TextRequest, ShowsTheTextOrTheFallbackLines)
{
    const TextCase& t = GetParam();
    if (t.present)
        dir.write(t.file, TEXT);
    fake.set_carrier(TNC, t.connected);

    EXPECT_FALSE(caller_command(t.c));

    EXPECT_EQ(fake.sent(CALLER), t.caller);
    EXPECT_EQ(fake.sent(TNC), t.tnc);
    EXPECT_EQ(relay.exit_requested, 0);
    if (*t.tnc != '\0') {
        // The carriage return comes after the whole text, so that the prompt follows it.
        EXPECT_TRUE(fake.trace().ends_with(R"(p1:"\r" p1:flush)")) << fake.trace();
    }
    std::string missing = std::string("File \"") + t.file + "\" is missing!";
    EXPECT_EQ(shown().find(missing) != std::string::npos, !t.present) << shown();
    if (t.present) {
        EXPECT_NE(shown().find("Line one.\nLine 2"), std::string::npos) << shown();
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, TextRequest, ::testing::Values(
    TextCase{"InfoShown", 9, "tnc-help.txt", true, false,
             std::string("Information request\n\r") + TEXT_SENT, "\r"},
    TextCase{"InfoShownConnected", 9, "tnc-help.txt", true, true,   // no CR over the air
             std::string("Information request\n\r") + TEXT_SENT, ""},
    TextCase{"InfoMissing", 9, "tnc-help.txt", false, false,
             "Information request\n\rTNC help file not found\n\r" + HINTS, "\r"},
    TextCase{"InfoMissingConnected", 9, "tnc-help.txt", false, true,
             "Information request\n\rTNC help file not found\n\r" + HINTS, ""},
    TextCase{"HelpShown", '?', "commands.txt", true, false,
             std::string("?\n\r") + TEXT_SENT, "\r"},
    TextCase{"HelpMissing", '?', "commands.txt", false, false,
             "?\n\r\n\rHelp file not found.\n\r" + HINTS, "\r"},
    TextCase{"LogShown", '!', "tnc.log", true, false,
             std::string("log file request\n\r") + TEXT_SENT, "\r"},
    TextCase{"LogMissing", '!', "tnc.log", false, false,   // no hints for the log
             "log file request\n\r\n\rLog file not found.\n\r", "\r"}
), CaseName{});
// clang-format on

TEST_F(CallerCommands, TheFilesAreTheirOwnTexts)
{
    dir.write("tnc-help.txt", "HELP\n");
    dir.write("commands.txt", "COMMANDS\n");
    dir.write("tnc.log", "LOG\n");
    EXPECT_FALSE(caller_command(9));
    EXPECT_FALSE(caller_command('?'));
    EXPECT_FALSE(caller_command('!'));
    EXPECT_EQ(fake.sent(CALLER), "Information request\n\rHELP\n\r\n\r"
                                 "?\n\rCOMMANDS\n\r\n\r"
                                 "log file request\n\rLOG\n\r\n\r");
    EXPECT_EQ(fake.sent(TNC), "\r\r\r");
}

TEST_F(CallerCommands, ExitHintsOnBothScreens)
{
    show_exit_hints();
    EXPECT_EQ(fake.sent(CALLER), HINTS);
    EXPECT_EQ(fake.sent(TNC), "");
    EXPECT_EQ(shown(), "\nTo return to the BBS press CTRL X at any CMD: prompt."
                       "\nYou can ONLY leave KORVELIN via CTRL X if NOT ***CONNECTED."
                       "\nCTRL I shows information.  Press ? for TNC help.");
}

// --- through the relay loop ---------------------------------------------------------

const std::string GOODBYE = "\n\r\n\rReturning to BBS. \n\rPlease wait.\n\r\n\r";

TEST_F(CallerCommands, InTheRelayConnectedTheyAreDataButTabIsNot)
{
    fake.set_carrier(TNC, true);
    fake.when_idle([this] {
        fake.clear_events();
        fake.arrive(CALLER, "\x18?!\ta");
    });
    fake.when_idle([this] {
        fake.set_carrier(TNC, false);  // the link is gone: CTRL X leaves again
        fake.arrive(CALLER, "\x18y");
    });
    relay_loop();

    EXPECT_EQ(fake.sent(TNC), std::string("\x18?!a") + "\x03"
                                                       "D\rmycall N0CALL\r");
    EXPECT_EQ(fake.sent(CALLER), "Information request\n\rTNC help file not found\n\r" + HINTS +
                                     "Exit the KORVELIN\n\rAre you sure? Y" + GOODBYE);
}

TEST_F(CallerCommands, InTheRelayTheTncsPromptFollowsTheText)
{
    dir.write("commands.txt", "mheard, connect, ...\n");
    fake.when_idle([this] {
        fake.clear_events();
        // The TNC answers a lone carriage return with a fresh prompt.
        fake.on_send = [this](int port, uint8_t byte) {
            if (port == TNC && byte == '\r')
                fake.arrive(TNC, "\r\ncmd:");
        };
        fake.arrive(CALLER, "?");
    });
    fake.when_idle([this] { fake.arrive(CALLER, "\x18N"); });  // stays
    fake.when_idle([this] {
        fake.arrive(CALLER, "\x18"
                            "Y");
    });
    relay_loop();

    EXPECT_EQ(fake.sent(CALLER), "?\n\rmheard, connect, ...\n\r\n\r"
                                 "\r\ncmd:"
                                 "Exit the KORVELIN\n\rAre you sure? N\n\r"
                                 "\r\ncmd:"
                                 "Exit the KORVELIN\n\rAre you sure? Y" +
                                     GOODBYE);
    EXPECT_EQ(fake.sent(TNC), "\r\r\x03"
                              "D\rmycall N0CALL\r");
}

TEST_F(CallerCommands, InTheRelayTheSysopAnswersTheCallersQuestion)
{
    fake.when_idle([this] {
        fake.clear_events();
        fake.arrive(CALLER, "\x18");
    });
    // The caller's line stays quiet; the answer comes from the local keyboard.
    fake.when_idle([this] { fake.key('n'); });
    fake.when_idle([this] { fake.arrive(CALLER, "\x18"); });
    fake.when_idle([this] { fake.key('y'); });
    relay_loop();

    EXPECT_EQ(fake.sent(CALLER), "Exit the KORVELIN\n\rAre you sure? N\n\r"
                                 "Exit the KORVELIN\n\rAre you sure? Y" +
                                     GOODBYE);
    EXPECT_EQ(relay.exit_requested, 1);
}

}  // namespace
