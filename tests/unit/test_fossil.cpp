// The FOSSIL operations over the driver: line codes, the "no port", the waits.
#include <gtest/gtest.h>

#include "case_names.h"
#include "fake_driver.h"
#include "serial/fossil.h"
#include "session/session.h"

namespace {

// Speeds outside the five listed ones fall back to the 9600 code 0xE3, among them 0, 110 and
// 19200. The speed is a signed 16-bit value, so 38400 arrives as 38400 - 65536 = -27136 and must
// take the same default.
TEST(LineCode, SpeedsAndTheNineSixHundredDefault)
{
    struct {
        int16_t baud;
        uint8_t code;
    } cases[] = {
        {300, 0x43}, {1200, 0x83}, {2400, 0xA3},  {4800, 0xC3},   {9600, 0xE3},
        {0, 0xE3},   {110, 0xE3},  {19200, 0xE3}, {-27136, 0xE3},
    };
    for (auto c : cases)
        EXPECT_EQ(tnc_line_code(c.baud), c.code) << c.baud;
}

TEST(NoPort, EveryOperationOnPortMinusOneDoesNothing)
{
    FakeDriver fake;
    // With a byte offered on port -1, the -1 that peek and receive give below cannot be put down
    // to an empty line.
    fake.arrive(-1, "x");
    fossil_open(-1);
    fossil_set_line(-1, 0xE3);
    fossil_send(-1, 'a');
    fossil_flush(-1);
    fossil_purge_input(-1);
    fossil_purge_output(-1);
    fossil_flow_control(-1, 0x0F);
    fossil_watchdog(-1, 1);
    fossil_wait_tx_empty(-1);
    fossil_close(-1);
    EXPECT_EQ(fossil_peek(-1), -1);
    EXPECT_EQ(fossil_receive(-1), -1);
    EXPECT_EQ(fossil_status(-1), 0);
    EXPECT_TRUE(fake.events.empty()) << fake.trace();
}

TEST(Peek, AWaitingFFIsAByte)
{
    FakeDriver fake;
    // The literal is split because a hex escape takes every hex digit after it, and the a would be
    // read as part of the number.
    fake.arrive(1, "\xFF"
                   "a");
    // Byte 255 must come back as 255; sign-extended it would be -1, the answer for nothing
    // waiting.
    EXPECT_EQ(fossil_peek(1), 0xFF);
    EXPECT_EQ(fossil_receive(1), 0xFF);
    EXPECT_EQ(fossil_peek(1), 'a');
    EXPECT_EQ(fossil_receive(1), 'a');
    EXPECT_EQ(fossil_peek(1), -1);
}

TEST(Status, CarrierDetectAndEmptyTransmitter)
{
    FakeDriver fake;
    EXPECT_EQ(fossil_status(1) & FOSSIL_DCD, 0);
    fake.set_carrier(1, true);
    EXPECT_EQ(fossil_status(1) & FOSSIL_DCD, FOSSIL_DCD);
    EXPECT_EQ(fossil_status(1) & FOSSIL_TX_EMPTY, FOSSIL_TX_EMPTY);
}

// Ports count from 0, and -1 means no port. Each trace lists the driver events in order: the BBS
// line opens first and closes last, and only the TNC line gets a line code.
struct PortsCase {
    int local_mode;
    int16_t bbs_port, tnc_port, tnc_baud;
    const char* open_trace;
    const char* close_trace;
};

class Ports : public ::testing::TestWithParam<PortsCase> {};

TEST_P(Ports, OpenAndCloseInOrder)
{
    const PortsCase& c = GetParam();
    FakeDriver fake;
    // The session is global, so it is reset to keep one case's settings out of the next.
    session = Session{};
    session.local_mode = static_cast<uint8_t>(c.local_mode);
    session.bbs_port = c.bbs_port;
    session.tnc_port = c.tnc_port;
    session.tnc_baud = c.tnc_baud;
    open_ports();
    EXPECT_EQ(fake.trace(), c.open_trace);
    fake.clear_events();
    close_ports();
    EXPECT_EQ(fake.trace(), c.close_trace);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, Ports, ::testing::Values(
    PortsCase{0, 0, 1, 1200, "p0:open p1:open p1:line=83", "p1:close p0:close"},
    PortsCase{1, 0, 1, 4800, "p1:open p1:line=C3", "p1:close"},   // local mode: the TNC's line only
    PortsCase{0, -1, 1, 0, "p1:open p1:line=E3", "p1:close"},     // BBS=0: no caller's line
    PortsCase{0, 1, 1, 300, "p1:open p1:open p1:line=43", "p1:close p1:close"}
), [](const auto& c) {
    // Test names may not hold a minus sign; adding 1 turns port -1 into 0, so the third case is
    // BBS0_TNC2_0.
    const PortsCase& p = c.param;
    return (p.local_mode != 0 ? std::string("LOCAL") : "BBS" + std::to_string(p.bbs_port + 1)) + "_TNC" +
           std::to_string(p.tnc_port + 1) + "_" + std::to_string(p.tnc_baud);
});
// clang-format on

TEST(OpenPorts, ALineThatWillNotOpenEndsTheRunWithItsReason)
{
    EXPECT_EXIT(
        {
            FakeDriver fake;
            session = Session{};
            session.bbs_port = 0;
            session.tnc_port = 1;
            fake.fail_open(1, "No such file or directory");
            std::atexit([] {
                // The exit handler is a plain function and can capture nothing, so it finds the
                // fake through driver(). The fake still exists then, because exit does not destroy
                // local objects.
                auto& f = static_cast<FakeDriver&>(driver());
                // The death test matches standard error only, so the captured output and the trace
                // are both copied there.
                std::fprintf(stderr, "%s|%s", f.stdout_text.c_str(), f.trace().c_str());
            });
            open_ports();
        },
        ::testing::ExitedWithCode(1),
        "Cannot open COM2 \\(fake\\): No such file or directory\n\\|p0:open p1:open p0:watchdog=0 p0:close$");
}

TEST(Cursor, SetCursorIsZeroBasedOverTheWholeScreen)
{
    FakeDriver fake;
    Screen& s = fake.screen;
    s.window = Window{1, 2, 80, 24};
    fossil_set_cursor(4, 9);
    // Column 4 counted from 0 is column 5 counted from 1, and the window starts at column 1.
    EXPECT_EQ(s.cursor_x, 5);
    EXPECT_EQ(s.cursor_y, 9);  // screen row 10 is row 9 of a window that starts on row 2
    fossil_screen_write('Y');
    EXPECT_EQ(s.at(4, 9).ch, 'Y');
    EXPECT_EQ(s.cursor_x, 6);
}

}  // namespace
