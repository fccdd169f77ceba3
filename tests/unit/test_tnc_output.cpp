// What KORVELIN says to the TNC: the paced string, the lone CR, the Ctrl-C with its
// purge, and the break handler's tidying of the console's "^C" echo.
#include <gtest/gtest.h>

#include <string>

#include "case_names.h"
#include "console/console.h"
#include "fake_driver.h"
#include "serial/fossil.h"
#include "serial/tnc_output.h"
#include "session/session.h"
#include "session_setup.h"

namespace {

constexpr int TNC = 1;

class TncOutput : public ::testing::Test {
protected:
    PacingFake fake{true};  // the log with the pauses
    void SetUp() override
    {
        session = Session{};
        session.tnc_port = TNC;
        session.bbs_port = 0;
        clear_text_window();
    }
};

struct PacedCase {
    const char* text;
    const char* log;
};

class PacedString : public TncOutput, public ::testing::WithParamInterface<PacedCase> {};

TEST_P(PacedString, EachByteIsPausedAndDrainedThenFlushedAndDrained)
{
    tnc_send_string(TNC, GetParam().text);
    EXPECT_EQ(fake.log, GetParam().log);
    EXPECT_EQ(fake.sent(TNC), GetParam().text);
    EXPECT_EQ(fake.pending(TNC), 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, PacedString, ::testing::Values(
    PacedCase{"", "|~"},                                    // nothing sent; the flush and wait still run
    PacedCase{"ab", "aP4.~bP4.~|~"},
    PacedCase{"x\ny", "xP4.~\nP4.~yP4.~|~"},               // a line feed alone, no CR added
    PacedCase{"mycall \r", "mP4.~yP4.~cP4.~aP4.~lP4.~lP4.~ P4.~\rP4.~|~"}),
    [](const auto& c) { return case_name(c.param.text); });
// clang-format on

TEST_F(TncOutput, APacedStringGoesToThePortItIsGiven)
{
    tnc_send_string(0, "k");
    EXPECT_EQ(fake.sent(0), "k");
    EXPECT_EQ(fake.sent(TNC), "");
}

TEST_F(TncOutput, ALoneCarriageReturnIsFlushedWithoutPause)
{
    tnc_send_cr();
    EXPECT_EQ(fake.log, "\r|");
    EXPECT_EQ(fake.trace(), "p1:\"\\r\" p1:flush");
    EXPECT_TRUE(fake.pauses.empty());
}

TEST_F(TncOutput, BreakSendsCtrlCThenDiscardsWhatTheTncHadSent)
{
    fake.arrive(TNC, "cmd:");
    tnc_break();
    EXPECT_EQ(fake.trace(), "p1:\"\\x03\" p1:flush p1:purge_in");
    EXPECT_EQ(fake.pending(TNC), 0);
    EXPECT_TRUE(fake.pauses.empty());
}

TEST_F(TncOutput, NoTncPortSendsNothingAndDoesNotWaitForever)
{
    session.tnc_port = -1;
    tnc_send_cr();
    tnc_break();
    tnc_send_string(-1, "mycall X\r");
    EXPECT_TRUE(fake.events.empty()) << fake.trace();
}

// The whole effect of a Ctrl-C at the keyboard while the handler is installed: the
// console's key check echoes "^C" and a new line, as DOS did, then runs the handler.
struct BreakCase {
    const char* before;  // written in the text window before the break
    int row;             // the screen row that the text ends on
    const char* shows;   // that row afterwards (its first 12 columns)
};

class BreakHandler : public TncOutput, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(BreakHandler, TidiesTheEchoSendsOneCtrlCAndGoesOn)
{
    const BreakCase& c = GetParam();
    console_printf("%s", c.before);
    fake.arrive(TNC, "kept");
    fake.key(3);
    set_break_handler(on_ctrl_break);
    EXPECT_EQ(key_waiting(), 0);  // the Ctrl-C is taken, the program goes on
    EXPECT_EQ(fake.row(c.row).substr(0, 12), c.shows);
    // The cursor stands in the fifth column of that line, just after a prompt.
    EXPECT_EQ(where_x(), 5);
    EXPECT_EQ(where_y(), c.row - 1);
    EXPECT_EQ(fake.sent(TNC), "\x03");
    EXPECT_EQ(fake.log, "\x03P4.~|~");
    EXPECT_EQ(fake.pending(TNC), 4);  // the TNC's input is not discarded
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, BreakHandler, ::testing::Values(
    BreakCase{"cmd:", 2, "cmd:        "},
    BreakCase{"line one\r\ncmd:", 3, "cmd:        "},
    BreakCase{"cmd:abc", 2, "cmd:  c^C   "},                // columns 5 and 6, whatever stands there
    // On the window's last row the echo's new line scrolls: the prompt is one row up.
    BreakCase{"\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\rcmd:", 23, "cmd:        "}),
    [](const auto& c) { return "row" + std::to_string(c.param.row) + "_" + case_name(c.param.before); });
// clang-format on

TEST_F(TncOutput, EveryCtrlCSendsOneAndTheNextCharacterFollowsThePrompt)
{
    console_printf("cmd:");
    fake.key(3);
    fake.key(3);
    fake.keys("x");
    set_break_handler(on_ctrl_break);
    EXPECT_EQ(key_waiting(), 1);  // both breaks taken, then the x waits
    EXPECT_EQ(fake.sent(TNC), "\x03\x03");
    EXPECT_EQ(read_key(), 'x');
    console_printf("x");
    EXPECT_EQ(fake.row(2).substr(0, 8), "cmd:x   ");
}

}  // namespace
