// The sysop's keys: the exit question in every mode and the pre-empt, the chat switch
// and both sides of the chat, keys dropped in BBS mode, and local mode's keys to the TNC
// and its command keys.
#include <gtest/gtest.h>

#include <unistd.h>

#include <ostream>
#include <string>

#include "case_names.h"
#include "console/console.h"
#include "fake_driver.h"
#include "relay/relay_loop.h"
#include "relay/sysop_keys.h"
#include "scratch_dir.h"
#include "session/session.h"
#include "session_setup.h"
#include "transfer/capture.h"

namespace {

constexpr int CALLER = 0;
constexpr int TNC = 1;

constexpr int CTRL_B = 2, CTRL_C = 3, CTRL_D = 4, CTRL_F = 6, CTRL_K = 11, CTRL_R = 18, ESC = 27;
constexpr int F1 = 0x3B00;  // no ASCII code: 0, then scan code 0x3B

const char* const PROMPT = "Exit KORVELIN.  Are you sure? <y/[n]> ";
const char* const FALLBACK = "\n\r\n\r *** Your TNC session is being terminated by the Sysop.\n\r";
const char* const ENTERING = "\n\rENTERING chat mode.\n\rGreetings, W1ABC, DE N0CALL\n\r\n\r>";
const char* const LEAVING = "\n\rW1ABC, 73 DE N0CALL\n\rLEAVING chat mode.\n\r";

enum class Mode { local, bbs, chat };

class SysopKeys : public ::testing::Test {
protected:
    FakeDriver fake;
    ScratchCwd dir{"korvelin-keys"};

    void SetUp() override
    {
        begin_bbs_session(CALLER, TNC, "W1ABC");
        set_text_color(YELLOW);
        clear_text_window();
    }
    void TearDown() override
    {
        if (session.capture_open)
            capture_close();
    }

    void enter(Mode m)
    {
        session.local_mode = m == Mode::local ? 1 : 0;
        if (session.local_mode)
            set_field(session.caller_call, session.my_call);
        relay.chat_mode = m == Mode::chat ? 1 : 0;
    }

    // The text window's rows, trailing blanks and empty rows at the end left out.
    std::string shown() const { return text_window_shown(fake); }

    // One key as the relay hands it over: read_key's codes, an extended key as two.
    void press(int code)
    {
        fake.key(code);
        sysop_key(read_key());
        if (key_waiting())
            sysop_key(read_key());
    }
};

// --- CTRL D and CTRL K -------------------------------------------------------------

struct AnswerCase {
    int key;     // CTRL D or CTRL K
    int answer;  // a PC key code
    bool leaves;
    const char* echo;  // what the answer leaves after the prompt
};

void PrintTo(const AnswerCase& a, std::ostream* os)
{
    *os << "key " << a.key << " answer " << a.answer;
}

void PrintTo(Mode m, std::ostream* os)
{
    *os << (m == Mode::local ? "local" : m == Mode::bbs ? "bbs" : "chat");
}

class ExitAnswer : public SysopKeys, public ::testing::WithParamInterface<std::tuple<Mode, AnswerCase>> {};

TEST_P(ExitAnswer, OnlyYLeaves)
{
    auto [mode, a] = GetParam();
    enter(mode);
    fake.key(a.answer);

    sysop_key(a.key);

    EXPECT_EQ(relay.exit_requested, a.leaves ? 1 : 0);
    // The prompt on a line of its own, the key echoed after it.
    std::string answer_row = fake.row(3);
    answer_row.erase(answer_row.find_last_not_of(' ') + 1);
    EXPECT_EQ(fake.row(2), std::string(80, ' '));
    std::string expected = std::string(PROMPT) + a.echo;
    expected.erase(expected.find_last_not_of(' ') + 1);
    EXPECT_EQ(answer_row, expected);
    if (!a.leaves || mode == Mode::local) {
        EXPECT_EQ(where_x(), 1);
        EXPECT_EQ(where_y(), 3);  // the line feed after the answer
        EXPECT_EQ(fake.row(4), std::string(80, ' '));
    }
    EXPECT_EQ(fake.sent(TNC), "");
    EXPECT_EQ(relay.chat_mode, mode == Mode::chat ? 1 : 0);
    if (!a.leaves || mode == Mode::local) {
        EXPECT_EQ(fake.trace(CALLER), "");  // the caller is told nothing
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, ExitAnswer, ::testing::Combine(
    ::testing::Values(Mode::local, Mode::bbs, Mode::chat),
    ::testing::Values(
        AnswerCase{CTRL_D, 'y', true, "y"},
        AnswerCase{CTRL_D, 'Y', true, "Y"},
        AnswerCase{CTRL_K, 'y', true, "y"},
        AnswerCase{CTRL_D, 'n', false, "n"},
        AnswerCase{CTRL_K, 'N', false, "N"},
        AnswerCase{CTRL_D, '\r', false, ""},   // Enter is no, whatever the brackets say
        AnswerCase{CTRL_K, ' ', false, ""},
        AnswerCase{CTRL_D, 'j', false, "j"},
        AnswerCase{CTRL_D, CTRL_D, false, "\x04"})),
    [](const auto& c) {
        const Mode mode = std::get<0>(c.param);
        const AnswerCase& a = std::get<1>(c.param);
        return std::string(mode == Mode::local ? "local" : mode == Mode::bbs ? "bbs" : "chat") + "_" +
               key_name(a.key) + "_" + key_name(a.answer);
    });
// clang-format on

TEST_F(SysopKeys, AnExtendedKeyAnswersNoAndLeavesItsScanCode)
{
    enter(Mode::local);
    fake.key(F1);
    sysop_key(CTRL_D);
    EXPECT_EQ(relay.exit_requested, 0);
    ASSERT_TRUE(key_waiting());
    EXPECT_EQ(read_key(), 0x3B);  // for the relay's next pass
}

struct PreEmptCase {
    const char* name;
    int key;
    bool file_present;
    std::string caller;
};

void PrintTo(const PreEmptCase& p, std::ostream* os)
{
    *os << p.name;
}

class PreEmpt : public SysopKeys, public ::testing::WithParamInterface<PreEmptCase> {};

TEST_P(PreEmpt, TheCallerIsToldTheSysopEndsTheSession)
{
    const PreEmptCase& p = GetParam();
    if (p.file_present)
        dir.write("pre-empt.txt", "The sysop needs the radio.\r\n73!\r\n");
    enter(Mode::bbs);
    fake.key('Y');

    sysop_key(p.key);

    EXPECT_EQ(relay.exit_requested, 1);
    EXPECT_EQ(fake.sent(CALLER), p.caller);
    EXPECT_EQ(fake.sent(TNC), "");
    EXPECT_EQ(shown().find("File \"pre-empt.txt\" is missing!") != std::string::npos, !p.file_present) << shown();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, PreEmpt, ::testing::Values(
    PreEmptCase{"FileCtrlD", CTRL_D, true, "The sysop needs the radio.\n\r73!\n\r\n\r"},
    PreEmptCase{"FileCtrlK", CTRL_K, true, "The sysop needs the radio.\n\r73!\n\r\n\r"},
    PreEmptCase{"FallbackCtrlD", CTRL_D, false, FALLBACK},
    PreEmptCase{"FallbackCtrlK", CTRL_K, false, FALLBACK}
), CaseName{});
// clang-format on

// A caller holding the line with XOFF cannot hold the pre-empt up: what the caller has
// not taken is dropped and the caller's flow control goes before the caller is told.
TEST_F(SysopKeys, APreEmptDropsWhatTheCallerHasNotTakenBeforeTellingThem)
{
    enter(Mode::bbs);
    fake.clear_events();
    fake.key('y');
    sysop_key(CTRL_K);
    const std::string trace = fake.trace(CALLER);
    EXPECT_EQ(trace.rfind("purge_out flow=00 \"", 0), 0u) << trace;
}

TEST_F(SysopKeys, PreEmptInChatHasNoClosingLine)
{
    enter(Mode::chat);
    fake.key('y');
    sysop_key(CTRL_K);
    EXPECT_EQ(fake.sent(CALLER), FALLBACK);  // no "73" line, no leaving line
    EXPECT_EQ(fake.sent(TNC), "");
}

TEST_F(SysopKeys, NoPreEmptTextInLocalMode)
{
    dir.write("pre-empt.txt", "not for anybody\n");
    enter(Mode::local);
    fake.key('y');
    sysop_key(CTRL_D);
    EXPECT_EQ(relay.exit_requested, 1);
    EXPECT_EQ(fake.trace(), "");
    EXPECT_EQ(shown(), std::string("\n") + PROMPT + "y");
}

// --- the chat ----------------------------------------------------------------------

TEST_F(SysopKeys, EscSwitchesChatOnAndOff)
{
    enter(Mode::bbs);

    sysop_key(ESC);
    EXPECT_EQ(relay.chat_mode, 1);
    EXPECT_EQ(fake.sent(CALLER), ENTERING);
    EXPECT_EQ(fake.sent(TNC), "");
    EXPECT_EQ(shown(), "\nENTERING chat mode.\nGreetings, W1ABC, DE N0CALL\n\n>");

    fake.clear_events();
    sysop_key(ESC);
    EXPECT_EQ(relay.chat_mode, 0);
    EXPECT_EQ(fake.sent(CALLER), LEAVING);
    // The TNC is asked for a fresh prompt last, once the caller has been told.
    EXPECT_TRUE(fake.trace().ends_with(R"(p0:flush p1:"\r" p1:flush)")) << fake.trace();
    EXPECT_EQ(fake.sent(TNC), "\r");
    EXPECT_EQ(shown(), "\nENTERING chat mode.\nGreetings, W1ABC, DE N0CALL\n\n>\n"
                       "W1ABC, 73 DE N0CALL\nLEAVING chat mode.");
    EXPECT_EQ(relay.exit_requested, 0);
}

TEST_F(SysopKeys, TheSysopTypesInChat)
{
    enter(Mode::chat);
    for (char c : std::string("Hi\rok\n"))
        sysop_key(static_cast<uint8_t>(c));
    // Each key itself goes to the caller, a line end then also starts a ">" line.
    EXPECT_EQ(fake.sent(CALLER), "Hi\r\n\r>ok\n\n\r>");
    EXPECT_EQ(fake.sent(TNC), "");
    EXPECT_EQ(shown(), "Hi\n>ok\n\n>");
}

TEST_F(SysopKeys, EachChatKeyIsFlushedOnItsOwn)
{
    enter(Mode::chat);
    sysop_key('a');
    sysop_key('b');
    EXPECT_EQ(fake.trace(), R"(p0:"a" p0:flush p0:"b" p0:flush)");
}

TEST_F(SysopKeys, TheCallerTypesInChat)
{
    enter(Mode::chat);
    for (char c : std::string("Hi\rok\n"))
        chat_caller_char(static_cast<uint8_t>(c));
    // The caller's line end is not echoed: both sides get only the new ">" line.
    EXPECT_EQ(fake.sent(CALLER), "Hi\n\r>ok\n\r>");
    EXPECT_EQ(fake.sent(TNC), "");
    EXPECT_EQ(shown(), "Hi\n>ok\n>");
}

TEST_F(SysopKeys, TheCallersCommandCharactersAreChatText)
{
    enter(Mode::chat);
    for (uint8_t c : {uint8_t{24}, uint8_t{'?'}, uint8_t{'!'}, uint8_t{9}, uint8_t{0xFF}})
        chat_caller_char(c);
    EXPECT_EQ(fake.sent(CALLER), "\x18?!\t\xFF");
    EXPECT_EQ(fake.sent(TNC), "");
    EXPECT_EQ(relay.exit_requested, 0);
    EXPECT_EQ(relay.chat_mode, 1);
}

TEST_F(SysopKeys, LocalModeKeysAreChatTextInChat)
{
    enter(Mode::chat);
    for (int k : {CTRL_B, CTRL_F, CTRL_R, int{'!'}, CTRL_C})
        sysop_key(k);
    EXPECT_EQ(fake.sent(CALLER), "\x02\x06\x12!\x03");
    EXPECT_EQ(fake.sent(TNC), "");
    EXPECT_TRUE(fake.shells.empty());
    EXPECT_EQ(session.capture_open, 0);
}

TEST_F(SysopKeys, AnExtendedKeyInChatIsTwoChatCharacters)
{
    enter(Mode::chat);
    press(F1);
    EXPECT_EQ(fake.sent(CALLER), std::string("\0;", 2));
    EXPECT_EQ(shown(), ";");
}

// --- BBS mode outside chat --------------------------------------------------------

class Dropped : public SysopKeys, public ::testing::WithParamInterface<int> {};

TEST_P(Dropped, KeysOtherThanExitAndChatDoNothing)
{
    enter(Mode::bbs);
    press(GetParam());
    EXPECT_EQ(fake.trace(), "");
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(relay.exit_requested, 0);
    EXPECT_EQ(relay.chat_mode, 0);
    EXPECT_EQ(session.capture_open, 0);
    EXPECT_TRUE(fake.shells.empty());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, Dropped, ::testing::Values(
    int{'a'}, int{'\r'}, int{'\n'}, CTRL_B, CTRL_C, CTRL_F, CTRL_R, int{'!'}, 24, 9, 0xFF, F1),
    [](const auto& c) { return key_name(c.param); });
// clang-format on

// --- local mode --------------------------------------------------------------------

class ToTheTnc : public SysopKeys, public ::testing::WithParamInterface<std::tuple<int, const char*>> {};

TEST_P(ToTheTnc, EveryOtherKeyGoesToTheTncUntranslated)
{
    auto [code, bytes] = GetParam();
    enter(Mode::local);
    press(code);
    EXPECT_EQ(fake.sent(TNC), bytes);
    EXPECT_EQ(fake.sent(CALLER), "");
    EXPECT_EQ(shown(), "");  // the TNC's echo shows it, not the key handling
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, ToTheTnc, ::testing::Values(
    std::make_tuple(int{'a'}, "a"),
    std::make_tuple(int{'\r'}, "\r"),
    std::make_tuple(int{'\n'}, "\n"),
    std::make_tuple(int{'?'}, "?"),
    std::make_tuple(24, "\x18"),
    std::make_tuple(9, "\t"),
    std::make_tuple(0xFF, "\xFF"),
    std::make_tuple(CTRL_C, "")),    // the break handler has sent it already
    [](const auto& c) { return key_name(std::get<0>(c.param)); });
// clang-format on

TEST_F(SysopKeys, AnExtendedKeyIsTwoKeysForTheTnc)
{
    enter(Mode::local);
    press(F1);
    EXPECT_EQ(fake.trace(), R"(p1:"\x00" p1:flush p1:";" p1:flush)");
}

TEST_F(SysopKeys, TypingIsFlushedKeyByKey)
{
    enter(Mode::local);
    for (char c : std::string("ab"))
        sysop_key(c);
    EXPECT_EQ(fake.trace(), R"(p1:"a" p1:flush p1:"b" p1:flush)");
}

// The local command keys run the local-mode operations; whatever those ask, an Enter
// answers (it only goes to them when they wait for a key).
class LocalCommand : public SysopKeys {
protected:
    void answer_with_enters()
    {
        for (int i = 0; i < 4; ++i)
            fake.when_idle([this] { fake.keys("\r"); });
    }
};

TEST_F(LocalCommand, CommandKeysAreNotSentToTheTnc)
{
    for (int k : {ESC, CTRL_B, CTRL_F, CTRL_R}) {
        SCOPED_TRACE(k);
        enter(Mode::local);
        answer_with_enters();
        fake.clear_events();
        sysop_key(k);
        EXPECT_EQ(fake.sent(TNC).find(static_cast<char>(k)), std::string::npos) << fake.trace();
        EXPECT_EQ(fake.sent(CALLER), "");
        EXPECT_EQ(relay.chat_mode, 0);
        EXPECT_EQ(relay.exit_requested, 0);
        if (session.capture_open)
            capture_close();
    }
}

TEST_F(LocalCommand, ReadFileAsksTheTncForAPromptOnlyWhenNotConnected)
{
    enter(Mode::local);
    answer_with_enters();
    sysop_key(CTRL_R);
    EXPECT_TRUE(fake.sent(TNC).ends_with("\r")) << fake.trace();
    EXPECT_TRUE(fake.trace(TNC).ends_with(R"("\r" flush)")) << fake.trace();

    fake.clear_events();
    fake.set_carrier(TNC, true);
    answer_with_enters();
    sysop_key(CTRL_R);
    EXPECT_EQ(fake.sent(TNC), "");
}

TEST_F(LocalCommand, ShellOnlyWhileNotConnected)
{
    enter(Mode::local);
    sysop_key('!');
    EXPECT_EQ(fake.sent(TNC), "\r");  // the "!" itself never goes, the prompt is asked for
    EXPECT_EQ(fake.sent(CALLER), "");

    fake.clear_events();
    fake.shells.clear();
    fake.set_carrier(TNC, true);
    sysop_key('!');
    EXPECT_EQ(fake.trace(), R"(p1:"!" p1:flush)");  // over the air, and no shell
    EXPECT_TRUE(fake.shells.empty());
}

TEST_F(LocalCommand, EscLeavesTheScreenAsItWas)
{
    enter(Mode::local);
    console_printf("cmd:");
    std::string before = fake.rows(1, 25);
    answer_with_enters();
    sysop_key(ESC);
    EXPECT_EQ(fake.rows(1, 25), before);
    EXPECT_EQ(where_x(), 5);
    EXPECT_EQ(where_y(), 1);
    EXPECT_EQ(fake.trace(), "");
}

// --- through the relay loop ---------------------------------------------------------

TEST_F(SysopKeys, InTheRelayTheTncIsHeldDuringChatAndDeliveredInOrderAfter)
{
    enter(Mode::bbs);
    fake.when_idle([this] {
        fake.clear_events();
        fake.on_send = [this](int port, uint8_t byte) {
            if (port == TNC && byte == '\r')
                fake.arrive(TNC, "\r\ncmd:");
        };
        fake.key(ESC);
    });
    fake.when_idle([this] {
        fake.arrive(TNC, "*** CONNECTED to K9XYZ\r\n");
        fake.arrive(CALLER, "hi?\r");
    });
    fake.when_idle([this] { fake.keys("go\r"); });
    fake.when_idle([this] {
        EXPECT_EQ(fake.pending(TNC), 24);  // nothing of it read during the chat
        fake.arrive(TNC, "Hello from K9XYZ\r\n");
        fake.key(ESC);
    });
    fake.when_idle([this] {
        fake.keys("\x04y");
        fake.arrive(TNC, "late\r\n");
    });
    relay_loop();

    const std::string chat = ENTERING + std::string("hi?\n\r>") + "go\r\n\r>";
    const std::string held = "*** CONNECTED to K9XYZ\r\nHello from K9XYZ\r\n\r\ncmd:";
    // The exit in the last pass still lets one TNC character through.
    EXPECT_EQ(fake.sent(CALLER),
              chat + LEAVING + held + FALLBACK + "l" + "\n\r\n\rReturning to BBS. \n\rPlease wait.\n\r\n\r");
    EXPECT_EQ(fake.sent(TNC), "\r\x03"
                              "D\rmycall N0CALL\r");  // the chat never reaches it
    // The prompts after the disconnect and the closing mycall: "ate\r\n" went with the
    // end's Ctrl-C.
    EXPECT_EQ(fake.pending(TNC), 12);
}

TEST_F(SysopKeys, InTheRelayLocalKeysReachTheTncOnce)
{
    enter(Mode::local);
    fake.when_idle([this] {
        fake.clear_events();
        fake.key(CTRL_C);  // taken by the break handler, which sends it
        fake.key(F1);
        fake.keys("a\r");
    });
    fake.when_idle([this] { fake.keys("\x0by"); });
    relay_loop();

    EXPECT_EQ(fake.sent(TNC), std::string("\x03\0;a\r\x03", 6) + "mycall N0CALL\r");
    EXPECT_EQ(fake.sent(CALLER), "");
}

}  // namespace
