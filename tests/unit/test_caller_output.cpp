// Messages to the caller: LF as LF CR on the line and CR LF in the window, the waits
// (none on port -1), the buffer bound, and the one-key answer from either side.
#include <gtest/gtest.h>

#include <string>

#include "case_names.h"
#include "console/console.h"
#include "fake_driver.h"
#include "serial/caller_output.h"
#include "serial/fossil.h"
#include "session/session.h"
#include "session_setup.h"

namespace {

constexpr int BBS = 0;

class CallerOutput : public ::testing::Test {
protected:
    PacingFake fake{false};  // the log of the caller's line, pauses left out
    void SetUp() override
    {
        session = Session{};
        session.bbs_port = BBS;
        session.tnc_port = 1;
        clear_text_window();
    }
    // The window's first rows, trailing blanks dropped, joined with '|'.
    std::string window(int rows = 3) const
    {
        std::string out;
        for (int r = 2; r < 2 + rows; ++r)
            out += fake.trimmed_row(r) + '|';
        return out;
    }
};

struct MessageCase {
    const char* text;
    const char* line_log;  // the caller's line in BBS mode on port 0
    const char* window;    // the first three rows of the window
    int x, y;              // the cursor afterwards
};

class Messages : public CallerOutput, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(Messages, OnTheLineAndInTheWindow)
{
    const MessageCase& c = GetParam();
    caller_printf("%s", c.text);
    EXPECT_EQ(fake.log, c.line_log);
    EXPECT_EQ(window(), c.window);
    EXPECT_EQ(where_x(), c.x);
    EXPECT_EQ(where_y(), c.y);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, Messages, ::testing::Values(
    // Every byte waits until it has left; the CR after a LF goes without a wait.
    MessageCase{"ab", "a.~b.~|~", "ab|||", 3, 1},
    MessageCase{"\n", "\n.~\r|~", "|||", 1, 2},
    MessageCase{"x\ny", "x.~\n.~\ry.~|~", "x|y||", 2, 2},
    MessageCase{"ok\r\n", "o.~k.~\r.~\n.~\r|~", "ok|||", 1, 2},
    MessageCase{"ab\rc", "a.~b.~\r.~c.~|~", "cb|||", 2, 1},  // a lone CR goes as it is
    MessageCase{"", "|~", "|||", 1, 1}),
    [](const auto& c) { return case_name(c.param.text); });                    // nothing sent; flush and wait still run

// A caller who holds the line (XOFF) for as long as the caller likes: a key at the
// local keyboard ends the waits, so that the relay serves it; the text is all handed
// to the driver, in order, and goes when the caller lets go.
TEST_F(CallerOutput, AKeyEndsTheWaitsOnALineTheCallerHolds)
{
    fake.hold_tx(BBS, 1000000);
    fake.key(11);
    caller_printf("held\n");
    EXPECT_EQ(fake.sent(BBS), "held\n\r");
    EXPECT_EQ(fake.tx_waits, 0);
    EXPECT_EQ(read_key(), 11);  // still there for the relay
}

// On a stream the text gathers in the driver while nothing holds the line: the wait
// after a character comes only once the driver stops taking it so (here at four
// bytes), and the message's own last wait likewise. The window shows all of it.
TEST_F(CallerOutput, OnAStreamTheTextGathersAndIsWaitedForOnlyWhenTheDriverSaysSo)
{
    fake.gather_text(BBS, 4);
    caller_printf("abcdefg\nh");
    EXPECT_EQ(fake.log, "abcd.~efg\n.~\rh|");
    EXPECT_EQ(window(), "abcdefg|h||");
}

// A caller's XOFF ends the gathering: the characters are waited for until the XON,
// and a key ends those waits as on a serial line.
TEST_F(CallerOutput, OnAStreamTheCallersXoffBringsBackTheWaitsAndAKeyStillEndsThem)
{
    fake.gather_text(BBS, 1000);
    fake.hold_tx(BBS, 3);
    caller_printf("abc");
    EXPECT_EQ(fake.log, "a...~bc|") << "waited for while held, gathered again after";

    fake.log.clear();
    fake.hold_tx(BBS, 1000000);
    fake.key(11);
    caller_printf("held\n");
    EXPECT_EQ(fake.sent(BBS), "abcheld\n\r");
    EXPECT_EQ(fake.tx_waits, 3) << "the three of the first message only";
    EXPECT_EQ(read_key(), 11);
}

TEST_F(CallerOutput, PortMinusOneStillShowsTheTextAndTouchesNoLine)
{
    session.bbs_port = -1;
    caller_printf("hi\nthere");
    EXPECT_EQ(fake.log, "");
    EXPECT_TRUE(fake.events.empty()) << fake.trace();
    EXPECT_EQ(window(), "hi|there||");
}

TEST_F(CallerOutput, LocalModeWritesTheWindowOnly)
{
    session.local_mode = 1;
    caller_printf("%s %d\n", "seven", 7);
    EXPECT_TRUE(fake.events.empty()) << fake.trace();
    EXPECT_EQ(window(), "seven 7|||");
}

TEST_F(CallerOutput, AMessageReadsNothing)
{
    fake.arrive(BBS, "typed");
    fake.keys("k");
    caller_printf("a long text\n");
    EXPECT_EQ(fake.pending(BBS), 5);
    EXPECT_EQ(fossil_key_peek(), 'k');
}

TEST_F(CallerOutput, AFormattedNulEndsTheMessage)
{
    caller_printf("ab%cxy", 0);
    EXPECT_EQ(fake.sent(BBS), "ab");
    EXPECT_EQ(window(), "ab|||");
}

// Around the 2000-byte buffer (its NUL included): a message is sent whole, however
// long, and nothing is written past the buffer (the sanitizer build watches that).
class LongMessages : public CallerOutput, public ::testing::WithParamInterface<int> {};
// clang-format on

TEST_P(LongMessages, AreSentWhole)
{
    const int length = GetParam();
    std::string text;
    for (int i = 0; i < length; ++i)
        text += static_cast<char>('a' + i % 26);
    text.back() = 'Z';
    caller_printf("%s", text.c_str());
    EXPECT_EQ(fake.sent(BBS), text);
    EXPECT_EQ(fake.log.size(), 3 * text.size() + 2);  // each byte and its wait, then "|~"
    // The window got the same text: its last character stands just before the cursor.
    const bool wrapped = where_x() == 1;
    const int col = wrapped ? 80 : where_x() - 1;
    const int screen_row = where_y() + (wrapped ? 0 : 1);
    EXPECT_EQ(fake.row(screen_row)[static_cast<std::size_t>(col - 1)], 'Z');
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongMessages, ::testing::Values(1999, 2000, 2001, 5000),
                         ::testing::PrintToStringParamName());

TEST_F(CallerOutput, ALongMessageKeepsItsConversionsAndLineFeeds)
{
    const std::string first(1500, 'x');
    const std::string second(1500, 'y');
    caller_printf("%s\n%d\n%s\n", first.c_str(), 42, second.c_str());
    EXPECT_EQ(fake.sent(BBS), first + "\n\r42\n\r" + second + "\n\r");
}

// --- the one-key answer ---

struct AnswerCase {
    int caller;  // byte from the caller, -1 for none
    int key;     // key code at the console, -1 for none
    bool yes;
    const char* echo;  // the letters sent to the caller and written locally
};

class Answers : public CallerOutput, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(Answers, EitherSideAnswersAndTheKeyHasTheLastWord)
{
    const AnswerCase& c = GetParam();
    if (c.caller >= 0)
        fake.arrive(BBS, std::string(1, static_cast<char>(c.caller)));
    if (c.key >= 0)
        fake.key(c.key);
    EXPECT_EQ(caller_yes_no(), c.yes);
    EXPECT_EQ(fake.sent(BBS), c.echo);
    EXPECT_EQ(window(1), std::string(c.echo) + "|");
    EXPECT_EQ(fake.idle_waits, 0);
    // No new line after the echo: the cursor stands just after it.
    EXPECT_EQ(where_x(), static_cast<int>(std::char_traits<char>::length(c.echo)) + 1);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, Answers, ::testing::Values(
    AnswerCase{'n', -1, false, "N"},
    AnswerCase{'N', -1, false, "N"},
    AnswerCase{'y', -1, true, "Y"},
    AnswerCase{'\r', -1, true, "Y"},
    AnswerCase{' ', -1, true, "Y"},
    AnswerCase{0xFF, -1, true, "Y"},
    AnswerCase{0xEE, -1, true, "Y"},   // 'n' with the top bit set is not N
    AnswerCase{-1, 'n', false, "N"},
    AnswerCase{-1, 0x316E, false, "N"},  // the scan code is ignored
    AnswerCase{-1, 0x4800, true, "Y"},   // an arrow key: anything but N is yes
    AnswerCase{-1, '\r', true, "Y"},
    AnswerCase{'y', 'n', false, "YN"},   // both in one pass: both echoed, the key decides
    AnswerCase{'n', 'Y', true, "NY"}),
    [](const auto& c) {
        std::string name;
        if (c.param.caller >= 0)
            name = "caller_" + key_name(c.param.caller);
        if (c.param.key >= 0)
            name += (name.empty() ? "key_" : "_key_") + key_name(c.param.key);
        return name;
    });
// clang-format on

TEST_F(CallerOutput, TheAnswerWaitsInTheDriverUntilSomethingComes)
{
    fake.when_idle([] {});  // a wake-up with nothing new: still no answer
    fake.when_idle([this] { fake.arrive(BBS, "nq"); });
    EXPECT_FALSE(caller_yes_no());
    EXPECT_EQ(fake.idle_waits, 2);
    EXPECT_EQ(fake.pending(BBS), 1);  // one byte taken; the next stays for the relay
    EXPECT_EQ(fake.sent(BBS), "N");
}

TEST_F(CallerOutput, WithNoCallerPortOnlyTheSysopCanAnswer)
{
    session.bbs_port = -1;
    fake.when_idle([this] { fake.keys("n"); });
    EXPECT_FALSE(caller_yes_no());
    EXPECT_TRUE(fake.events.empty()) << fake.trace();
    EXPECT_EQ(window(1), "N|");
}

}  // namespace
