// The ASCII send to the TNC: the prompt and its failures, text-mode reading (carriage
// returns dropped, Ctrl-Z the end) and each line end sent as a carriage return, 32-bit
// counts and the progress line, the TNC's
// input thrown away, flow control around the send, the lost link, pacing by a line
// held with XOFF, the sysop's keys during the send, and ESC at the name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "case_names.h"
#include "console/console.h"
#include "fake_driver.h"
#include "relay/relay_loop.h"
#include "scratch_dir.h"
#include "session/session.h"
#include "session_setup.h"
#include "text.h"
#include "transfer/ascii_send.h"

namespace {

namespace fs = std::filesystem;

constexpr int TNC = 1;
constexpr int ESC = 27;

constexpr uint8_t TEXT_YELLOW = 0x0E;
constexpr uint8_t TEXT_WHITE = 0x0F;
constexpr uint8_t TEXT_CYAN = 0x03;

class AsciiSend : public ::testing::Test {
protected:
    FakeDriver fake;
    ScratchCwd dir{"korvelin-send"};
    std::vector<std::string> progress;  // the cursor's row as each byte goes out

    void SetUp() override
    {
        session = Session{};
        session.tnc_port = TNC;
        session.local_mode = 1;
        relay = RelayState{};
        set_text_background(BLACK);
        set_text_color(YELLOW);
        clear_text_window();
        fake.set_carrier(TNC, true);
    }

    // Sends the file named as typed; records the progress shown before each byte.
    void send(const std::string& typed)
    {
        auto previous = fake.on_send;
        fake.on_send = [this, previous](int port, uint8_t byte) {
            if (port == TNC)
                progress.push_back(fake.trimmed_row(where_y() + 1));
            if (previous)
                previous(port, byte);
        };
        fake.keys(typed);
        fake.keys("\r");
        send_ascii_file();
    }

    uint8_t next_attr()
    {
        console_printf("#");
        return fake.attr_at(where_x() - 1, where_y() + 1);  // the text window starts on row 2
    }
    // The file's bytes that went to the TNC: what was sent, without a closing carriage return.
    std::string file_bytes_sent() const
    {
        std::string s = fake.sent(TNC);
        if (!s.empty() && s.back() == '\r')
            s.pop_back();
        return s;
    }
    // Drops the carrier as the nth byte of the file goes out.
    void drop_carrier_at(int n)
    {
        auto count = std::make_shared<int>(0);
        fake.on_send = [this, count, n](int port, uint8_t) {
            if (port == TNC && ++*count == n)
                fake.set_carrier(TNC, false);
        };
    }
};

TEST_F(AsciiSend, NotConnectedSendsACarriageReturnOnly)
{
    fake.set_carrier(TNC, false);
    send_ascii_file();
    EXPECT_EQ(fake.trimmed_row(2), " *** NOT CONNECTED! ***");
    EXPECT_EQ(where_x(), 24);  // no line break after it
    EXPECT_EQ(fake.trace(TNC), "\"\\r\" flush");
    EXPECT_EQ(fake.row_showing("Enter filename"), 0);
}

struct MissingCase {
    const char* name;
    const char* typed;
    const char* shown;
};

class Missing : public AsciiSend, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(Missing, FileErrorAndNothingSent)
{
    const MissingCase& c = GetParam();
    write_file("ab", "text");
    fs::create_directory("adir");
    send(c.typed);
    EXPECT_EQ(fake.trimmed_row(3), trimmed(std::string("Enter filename to transmit: ") + c.shown));
    EXPECT_EQ(fake.trimmed_row(5), std::string("File error for [") + c.shown + "] - ABORTING.");
    EXPECT_EQ(fake.attr_of("File error"), TEXT_YELLOW);  // the colour in force
    EXPECT_EQ(fake.trace(TNC), "");
    EXPECT_EQ(next_attr(), TEXT_YELLOW);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, Missing, ::testing::Values(
    MissingCase{"NoSuchFile", "nofile.txt", "nofile.txt"},
    MissingCase{"EnterAlone", "", ""},
    MissingCase{"Backspace", "a\bb", "b"},  // rubbed out: "b", not "ab"
    MissingCase{"Directory", "adir", "adir"}),
    CaseName{});
// clang-format on

// As though it were typed: each line end goes out as the one carriage return of
// Enter, on which a TNC sends its packet. The counts are of the file's bytes, a CR LF
// line end counting two: the last progress line of a whole file leaves nothing
// remaining.
TEST_F(AsciiSend, CrLfFileReachesTheTncWithACarriageReturnForEachLineEnd)
{
    write_file("msg.txt", "one\r\ntwo\r\n");
    drop_carrier_at(8);  // with the last byte: the last progress line stays in view
    send("msg.txt");
    EXPECT_EQ(fake.sent(TNC), "one\rtwo\r\r");  // and the closing carriage return for the lost link
    EXPECT_EQ(fake.trimmed_row(4), "FOUND [msg.txt]");
    EXPECT_EQ(fake.attr_of("FOUND"), TEXT_WHITE);
    EXPECT_EQ(fake.trimmed_row(5), "Sending \"msg.txt\" with XON/XOFF active (10 bytes).");
    EXPECT_EQ(fake.attr_of("Sending"), TEXT_WHITE);
    EXPECT_EQ(fake.trimmed_row(6), "Sent: 10  Remaining: 0  (ESC to stop)");
    EXPECT_EQ(fake.attr_of("Sent: 10"), TEXT_CYAN);
    ASSERT_EQ(progress.size(), 9u);  // the eight characters and the closing carriage return
    EXPECT_EQ(progress[1], "Sent: 1  Remaining: 9  (ESC to stop)");
    EXPECT_EQ(progress[4], "Sent: 5  Remaining: 5  (ESC to stop)");  // after the first line end
    EXPECT_EQ(progress[7], "Sent: 8  Remaining: 2  (ESC to stop)");
}

// Every kind of line end a file may have: LF and CR LF are each one carriage return; a
// carriage return alone is dropped, as text mode drops it.
struct LineEndCase {
    const char* name;
    const char* file;
    const char* sent;
    const char* last_progress;
};

class LineEnds : public AsciiSend, public ::testing::WithParamInterface<LineEndCase> {};

TEST_P(LineEnds, GoOutAsOneCarriageReturn)
{
    const LineEndCase& c = GetParam();
    write_file("f.txt", c.file);
    send("f.txt");
    EXPECT_EQ(fake.sent(TNC), c.sent) << shown(fake.sent(TNC));
    EXPECT_EQ(progress.back(), c.last_progress);  // before the last character
    EXPECT_NE(fake.row_showing("FILE-SEND COMPLETE"), 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, LineEnds, ::testing::Values(
    LineEndCase{"Lf", "H\nL\n", "H\rL\r", "Sent: 3  Remaining: 1  (ESC to stop)"},
    LineEndCase{"CrLf", "H\r\nL\r\n", "H\rL\r", "Sent: 4  Remaining: 2  (ESC to stop)"},
    LineEndCase{"Mixed", "a\r\nb\nc\rd\n", "a\rb\rcd\r", "Sent: 8  Remaining: 1  (ESC to stop)"},
    LineEndCase{"NoLastLineEnd", "H\r\nL", "H\rL", "Sent: 3  Remaining: 1  (ESC to stop)"},
    LineEndCase{"EmptyLines", "\n\r\n\n", "\r\r\r", "Sent: 3  Remaining: 1  (ESC to stop)"}),
    CaseName{});
// clang-format on

TEST_F(AsciiSend, WholeFileCompletes)
{
    write_file("msg.txt", "one\r\ntwo\r\n");
    send("msg.txt");
    EXPECT_EQ(fake.sent(TNC), "one\rtwo\r");  // no carriage return afterwards: the link is up
    // The completion line overwrites the last progress line.
    EXPECT_EQ(fake.trimmed_row(6), "FILE-SEND COMPLETE.  Press ENTER to continue.");
    EXPECT_EQ(fake.attr_of("FILE-SEND"), TEXT_WHITE);
    EXPECT_EQ(where_x(), 1);
    EXPECT_EQ(where_y(), 6);
    EXPECT_EQ(next_attr(), TEXT_YELLOW);
    EXPECT_EQ(fake.key_peek(), -1);  // no key is awaited
}

// Flow control is XON/XOFF on transmit for the send and off after it; the TNC's input
// is thrown away before each byte; the closing purges and flushes.
TEST_F(AsciiSend, OrderOnTheLine)
{
    write_file("ab.txt", "ab");
    send("ab.txt");
    EXPECT_EQ(fake.trace(TNC), "flow=01 purge_in \"a\" purge_in \"b\" flow=00 purge_in flush purge_in flush");
}

TEST_F(AsciiSend, TncOutputDuringTheSendIsNeverShown)
{
    write_file("ab.txt", "hello there\n");
    fake.echo(TNC);
    fake.on_send = [this, echo = fake.on_send](int port, uint8_t byte) {
        echo(port, byte);
        if (port == TNC)
            fake.arrive(TNC, "*** STATUS ***");
    };
    send("ab.txt");
    EXPECT_EQ(fake.sent(TNC), "hello there\r");
    EXPECT_EQ(fake.row_showing("hello"), 0);
    EXPECT_EQ(fake.row_showing("STATUS"), 0);
    EXPECT_EQ(fake.pending(TNC), 0);
}

TEST_F(AsciiSend, EmptyFile)
{
    write_file("empty.txt", "");
    send("empty.txt");
    EXPECT_EQ(fake.trace(TNC), "flow=01 flow=00 purge_in flush purge_in flush");
    EXPECT_EQ(fake.trimmed_row(5), "Sending \"empty.txt\" with XON/XOFF active (0 bytes).");
    EXPECT_EQ(fake.row_showing("Sent:"), 0);
    EXPECT_EQ(fake.trimmed_row(6), "FILE-SEND COMPLETE.  Press ENTER to continue.");
}

TEST_F(AsciiSend, CtrlZEndsTheTextAndTheRestCountsAsRemaining)
{
    write_file("z.txt", std::string("abc\x1A"
                                    "def\r\n"));
    send("z.txt");
    EXPECT_EQ(fake.sent(TNC), "abc");
    EXPECT_NE(fake.row_showing("(9 bytes)"), 0);
    EXPECT_EQ(progress.back(), "Sent: 2  Remaining: 7  (ESC to stop)");
    EXPECT_NE(fake.row_showing("FILE-SEND COMPLETE"), 0);
}

TEST_F(AsciiSend, CtrlZCountsShownWhenTheLinkGoesWithTheLastByte)
{
    write_file("z.txt", std::string("abc\x1A"
                                    "def\r\n"));
    drop_carrier_at(3);
    send("z.txt");
    EXPECT_EQ(file_bytes_sent(), "abc");
    EXPECT_NE(fake.row_showing("Sent: 3  Remaining: 6"), 0);
}

// Counts are 32-bit: a file past 32,767 bytes is announced and counted right.
TEST_F(AsciiSend, FortyThousandBytes)
{
    std::string text;
    for (int i = 0; i < 40000; ++i)
        text.push_back(i % 64 == 63 ? '\n' : static_cast<char>('!' + i % 90));
    write_file("big.txt", text);
    send("big.txt");
    std::string typed = text;
    std::replace(typed.begin(), typed.end(), '\n', '\r');
    EXPECT_EQ(fake.sent(TNC), typed);
    EXPECT_NE(fake.row_showing("Sending \"big.txt\" with XON/XOFF active (40000 bytes)."), 0);
    ASSERT_EQ(progress.size(), 40000u);
    EXPECT_EQ(progress[32768], "Sent: 32768  Remaining: 7232  (ESC to stop)");
    EXPECT_EQ(progress.back(), "Sent: 39999  Remaining: 1  (ESC to stop)");
}

TEST_F(AsciiSend, CarrierDropAtTheTenthCharacter)
{
    write_file("long.txt", std::string(100, 'x') + "\n");
    drop_carrier_at(10);
    send("long.txt");
    // Ten characters of the file, then the carriage return for a fresh prompt.
    EXPECT_EQ(fake.sent(TNC), std::string(10, 'x') + "\r");
    const int r = fake.row_showing("Sent: 10  Remaining: 91");
    ASSERT_NE(r, 0) << fake.rows(1, 25);
    EXPECT_EQ(fake.trimmed_row(r + 1), "TIMEOUT ERROR.  ***LINK DISCONNECTED***");
    EXPECT_EQ(fake.attr_of("TIMEOUT"), TEXT_WHITE);
    std::string line = "flow=01";
    for (int i = 0; i < 10; ++i)
        line += " purge_in \"x\"";
    EXPECT_EQ(fake.trace(TNC), line + " flow=00 purge_in flush purge_in flush \"\\r\" flush");
    EXPECT_EQ(next_attr(), TEXT_YELLOW);
}

// A line held by XOFF: the send waits in the driver for it to drain, looking at the
// keyboard in between, and goes on when it does.
TEST_F(AsciiSend, WaitsWhileTheLineIsHeld)
{
    write_file("f.txt", "abcdef");
    fake.on_send = [this](int port, uint8_t byte) {
        if (port == TNC && byte == 'c')
            fake.hold_tx(TNC, 4);
    };
    send("f.txt");
    EXPECT_EQ(fake.sent(TNC), "abcdef");
    EXPECT_EQ(fake.tx_waits, 4);
    // Nothing else moved while 'c' was held: 'd' was read only after it had gone.
    EXPECT_EQ(progress[3], "Sent: 3  Remaining: 3  (ESC to stop)");
}

// The TNC talks while it holds the line: its words are thrown away as they come, so
// that they never fill the driver's input in front of the XON.
TEST_F(AsciiSend, TncOutputDuringAHoldIsThrownAwayAsItComes)
{
    write_file("f.txt", "abc");
    fake.on_send = [this](int port, uint8_t byte) {
        if (port == TNC && byte == 'b')
            fake.hold_tx(TNC, 3);
    };
    std::vector<int> waiting;
    for (int i = 0; i < 3; ++i)
        fake.when_idle([this, &waiting] {
            waiting.push_back(fake.pending(TNC));
            fake.arrive(TNC, "Unknown command.\r\nN0BBS> ");
        });
    send("f.txt");
    EXPECT_EQ(waiting, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(
        fake.trace(TNC),
        "flow=01 purge_in \"a\" purge_in \"b\" purge_in purge_in purge_in \"c\" flow=00 purge_in flush purge_in flush");
    EXPECT_EQ(fake.row_showing("N0BBS"), 0);
}

TEST_F(AsciiSend, EscStopsTheSendWhileTheLineIsHeld)
{
    write_file("f.txt", "abcdef");
    fake.on_send = [this](int port, uint8_t byte) {
        if (port == TNC && byte == 'b')
            fake.hold_tx_until_key(TNC);
    };
    // The TNC never sends XON; after a few waits the sysop gives up.
    fake.when_idle([] {});
    fake.when_idle([] {});
    fake.when_idle([this] { fake.key(ESC); });
    send("f.txt");
    EXPECT_EQ(fake.tx_waits, 3);
    EXPECT_EQ(fake.sent(TNC), "ab");
    const int r = fake.row_showing("Sent: 2  Remaining: 4");
    ASSERT_NE(r, 0) << fake.rows(1, 25);
    EXPECT_EQ(fake.trimmed_row(r + 1), "[Operator ABORT]");
    EXPECT_EQ(fake.attr_of("[Operator ABORT]"), TEXT_WHITE);
    EXPECT_EQ(fake.row_showing("FILE-SEND COMPLETE"), 0);
    EXPECT_EQ(fake.key_peek(), -1);  // the ESC was taken
    // Flow control off before the closing flushes, so the held byte can go; the link
    // is up, so no carriage return.
    EXPECT_EQ(fake.trace(TNC), "flow=01 purge_in \"a\" purge_in \"b\" flow=00 purge_in flush purge_in flush");
    EXPECT_EQ(next_attr(), TEXT_YELLOW);
}

TEST_F(AsciiSend, EscStopsAnUnheldSend)
{
    write_file("f.txt", std::string(50, 'y'));
    auto count = std::make_shared<int>(0);
    fake.on_send = [this, count](int port, uint8_t) {
        if (port == TNC && ++*count == 5)
            fake.key(ESC);
    };
    send("f.txt");
    EXPECT_EQ(fake.sent(TNC), std::string(5, 'y'));
    EXPECT_NE(fake.row_showing("[Operator ABORT]"), 0);
}

TEST_F(AsciiSend, EscAfterALostLinkStillSendsTheCarriageReturn)
{
    write_file("f.txt", "abcdef");
    fake.on_send = [this](int port, uint8_t byte) {
        if (port == TNC && byte == 'b') {
            fake.set_carrier(TNC, false);
            fake.key(ESC);
        }
    };
    send("f.txt");
    EXPECT_EQ(fake.sent(TNC), "ab\r");
    EXPECT_NE(fake.row_showing("[Operator ABORT]"), 0);
}

// Every key typed during the send is taken as it comes: ESC stops the send, Ctrl-C
// goes to the TNC, anything else is dropped. None is left over for the relay to act
// on once the file has gone, and a key in front of ESC does not hide it.
struct SendKeyCase {
    const char* name;
    std::vector<int> keys;  // typed as the third character of the file goes out
    const char* sent;       // what the TNC received
    bool stopped;
    int left;  // the key still waiting afterwards, -1 for none
};

class SendKeys : public AsciiSend, public ::testing::WithParamInterface<SendKeyCase> {};

TEST_P(SendKeys, AreHandledAtOnce)
{
    const SendKeyCase& c = GetParam();
    write_file("f.txt", "abcdef");
    fake.on_send = [this, &c](int port, uint8_t byte) {
        if (port == TNC && byte == 'c')
            for (int k : c.keys)
                fake.key(k);
    };
    send("f.txt");
    EXPECT_EQ(fake.sent(TNC), c.sent);
    EXPECT_EQ(fake.row_showing("[Operator ABORT]") != 0, c.stopped) << fake.rows(1, 25);
    EXPECT_EQ(fake.row_showing("FILE-SEND COMPLETE") != 0, !c.stopped) << fake.rows(1, 25);
    EXPECT_EQ(fake.key_peek(), c.left);
}

constexpr int CTRL_C = 3;
constexpr int CTRL_D = 4;
constexpr int UP_ARROW = 0x4800;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, SendKeys, ::testing::Values(
    SendKeyCase{"Esc", {ESC}, "abc", true, -1},
    SendKeyCase{"CtrlCThenEsc", {CTRL_C, ESC}, "abc\x03", true, -1},
    SendKeyCase{"CtrlC", {CTRL_C}, "abc\x03" "def", false, -1},
    SendKeyCase{"OtherKeysDropped", {'x', CTRL_D, '\r'}, "abcdef", false, -1},
    SendKeyCase{"OtherKeysThenEsc", {'x', CTRL_D, UP_ARROW, ESC}, "abc", true, -1},
    SendKeyCase{"KeysAfterEscAreTheRelays", {ESC, 'x'}, "abc", true, 'x'}),
    CaseName{});
// clang-format on

// The Found case: a Ctrl-C, then ESC, while the TNC holds the line with XOFF. The
// Ctrl-C waits behind the held character, and the ESC still stops the send.
TEST_F(AsciiSend, EscAfterCtrlCStopsAHeldSend)
{
    write_file("f.txt", std::string(50, 'y'));
    fake.on_send = [this](int port, uint8_t byte) {
        if (port == TNC && byte == 'y' && fake.sent(TNC).size() == 2)
            fake.hold_tx(TNC, 3);
    };
    fake.when_idle([this] { fake.key(CTRL_C); });
    fake.when_idle([this] { fake.key(ESC); });
    send("f.txt");
    EXPECT_EQ(fake.sent(TNC), "yy\x03");
    EXPECT_NE(fake.row_showing("[Operator ABORT]"), 0) << fake.rows(1, 25);
    EXPECT_EQ(fake.key_peek(), -1);
}

// ESC at the name: nothing is sent, flow control is never touched, and the sysop
// reads that the send was cancelled.
TEST_F(AsciiSend, EscAtTheNameCancels)
{
    write_file("f.txt", "abc");
    fake.keys("f.txt\x1b");
    send_ascii_file();
    EXPECT_EQ(fake.trimmed_row(3), "Enter filename to transmit: f.txt");
    EXPECT_EQ(fake.trimmed_row(4), "[File send cancelled]");
    EXPECT_EQ(fake.attr_of("[File send cancelled]"), TEXT_YELLOW);
    EXPECT_EQ(fake.trace(TNC), "");
    EXPECT_EQ(fake.row_showing("File error"), 0);
    EXPECT_EQ(next_attr(), TEXT_YELLOW);
}

}  // namespace
