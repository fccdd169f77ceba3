// tncsim in front of a software modem (--agw): the AGW frames and the monitor lines
// on their own, then the real binary between an RFC 2217 client and a fake modem
// (fake_modem.h), which plays the modem's side of every exchange.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "agw_client.h"
#include "agw_frame.h"
#include "agw_monitor.h"
#include "case_names.h"
#include "fake_modem.h"
#include "process_resources.h"
#include "scoped_env.h"
#include "text.h"
#include "tnc.h"
#include "tncsim_harness.h"

namespace {

using namespace tncsim_test;

const std::string CONNECTED_WITH = std::string("*** CONNECTED With Station N0BBB-1\r", 35) + '\0';
const std::string CONNECTED_TO = std::string("*** CONNECTED To Station N0BBB-1\r") + '\0';
const std::string DISCONNECTED = std::string("*** DISCONNECTED From Station N0BBB-1\r") + '\0';

// --- the frames ---------------------------------------------------------------------

TEST(AgwFrame, EncodesTheHeaderAndDecodesItBackWhereverTheStreamIsCut)
{
    AgwFrame f;
    f.port = 1;
    f.kind = 'D';
    f.pid = AGW_PID_TEXT;
    f.call_from = "N0CALL-15";
    f.call_to = "N0BBB";
    f.data = bytes({0, 0xFF, 0x0D, 0x03, 'x'});
    const std::string wire = agw_encode(f);
    ASSERT_EQ(wire.size(), AGW_HEADER_SIZE + 5);
    EXPECT_EQ(wire.substr(0, 8), bytes({1, 0, 0, 0, 'D', 0, 0xF0, 0}));
    EXPECT_EQ(wire.substr(8, 10), std::string("N0CALL-15") + '\0');
    EXPECT_EQ(wire.substr(18, 10), std::string("N0BBB") + std::string(5, '\0'));
    EXPECT_EQ(wire.substr(28, 8), bytes({5, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(wire.substr(36), f.data);

    const std::string two = wire + agw_encode(AgwFrame{0, 'X', 0, "N0CALL", "", ""});
    for (std::size_t cut = 0; cut <= two.size(); ++cut) {
        AgwDecoder d;
        std::vector<AgwFrame> out;
        ASSERT_TRUE(d.feed(std::string_view(two).substr(0, cut), out));
        ASSERT_TRUE(d.feed(std::string_view(two).substr(cut), out));
        ASSERT_EQ(out.size(), 2u) << "cut at " << cut;
        EXPECT_EQ(out[0].port, 1);
        EXPECT_EQ(out[0].kind, 'D');
        EXPECT_EQ(out[0].pid, 0xF0);
        EXPECT_EQ(out[0].call_from, "N0CALL-15");
        EXPECT_EQ(out[0].call_to, "N0BBB");
        EXPECT_EQ(out[0].data, f.data);
        EXPECT_EQ(out[1].kind, 'X');
        EXPECT_EQ(out[1].call_from, "N0CALL");
        EXPECT_EQ(out[1].data, "");
    }
}

TEST(AgwFrame, ALengthNoModemSendsIsNoAgw)
{
    std::string header = agw_encode(AgwFrame{0, 'D', 0, "A", "B", ""});
    header[31] = 0x7F;  // a data length of about two gigabytes
    AgwDecoder d;
    std::vector<AgwFrame> out;
    EXPECT_FALSE(d.feed(header, out));
    EXPECT_FALSE(d.feed(agw_encode(AgwFrame{0, 'X', 0, "A", "", ""}), out));  // and stays so
    EXPECT_TRUE(out.empty());
    d.reset();
    EXPECT_TRUE(d.feed(agw_encode(AgwFrame{0, 'X', 0, "A", "", ""}), out));
    EXPECT_EQ(out.size(), 1u);
}

TEST(AgwFrame, DigipeatersOfAConnect)
{
    EXPECT_EQ(agw_via_data({"WIDE1-1", "N0DIG"}), std::string("\x02"
                                                              "WIDE1-1\0\0\0"
                                                              "N0DIG\0\0\0\0\0",
                                                              21));
    EXPECT_EQ(agw_via_data({}), std::string(1, '\0'));
}

TEST(AgwMonitor, HeardFramesInTncTwoForm)
{
    const struct {
        char kind;
        std::string text;
        const char* line;  // nullptr: not shown
    } cases[] = {
        {'U', std::string(" 1:Fm N0AAA-1 To CQ <UI pid=F0 Len=5 >[12:00:00]\rhello\r") + '\0', "N0AAA-1>CQ:hello"},
        {'U', std::string(" 1:Fm N0AAA To APRS Via WIDE1-1*,WIDE2-1 <UI pid=F0 Len=3 >[12:00:00]\rabc\r\r") + '\0',
         "N0AAA>APRS,WIDE1-1*,WIDE2-1:abc"},
        {'I', std::string(" 1:Fm N0AAA-1 To N0BBB-1 <I S0 R1 pid=0xF0 Len=12 P=0 >[09:26:42]\rline1\rline2\r\r") + '\0',
         "N0AAA-1>N0BBB-1:line1\rline2"},
        {'U', " 1:Fm N0AAA To BEACON <UI pid=F0 Len=0 >\r\r", "N0AAA>BEACON:"},
        {'S', std::string(" 1:Fm N0AAA-1 To N0BBB-1 <SABME P=1 >[09:26:36]\r") + '\0', nullptr},
        {'T', std::string(" 1:Fm N0BBB-1 To N0AAA-1 <UA F=1 >[09:26:36]\r") + '\0', nullptr},
        {'U', "garbage with no header", nullptr},
        {'U', " 1:Fm N0AAA To", nullptr},
    };
    for (const auto& c : cases) {
        AgwFrame f;
        f.kind = c.kind;
        f.data = c.text;
        std::string line;
        const bool shown = agw_monitor_line(f, line);
        EXPECT_EQ(shown, c.line != nullptr) << c.text;
        if (shown && c.line != nullptr) {
            EXPECT_EQ(line, c.line);
        }
    }
}

TEST(AgwAddress, HostAndPort)
{
    const struct {
        const char* text;
        const char* host;  // nullptr: refused
        const char* port;
    } cases[] = {
        {"127.0.0.1:8000", "127.0.0.1", "8000"},
        {"localhost:8000", "localhost", "8000"},
        {"[::1]:8000", "::1", "8000"},
        {"radio.example:1", "radio.example", "1"},
        {"::1:8000", nullptr, nullptr},
        {"127.0.0.1", nullptr, nullptr},
        {":8000", nullptr, nullptr},
        {"127.0.0.1:0", nullptr, nullptr},
        {"127.0.0.1:65536", nullptr, nullptr},
        {"127.0.0.1:80x", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        std::string host;
        std::string port;
        const bool ok = parse_host_port(c.text, host, port);
        EXPECT_EQ(ok, c.host != nullptr) << c.text;
        if (ok && c.host != nullptr) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port);
        }
    }
}

TEST(ConverseFrames, EndAtTheCarriageReturnOrAtPaclen)
{
    const struct {
        std::string queue;
        std::size_t paclen;
        bool flush;
        std::size_t length;
    } cases[] = {
        {"hello\rworld", 128, false, 6},
        {"no end yet", 128, false, 0},
        {"no end yet", 128, true, 10},
        {std::string(300, 'x'), 128, false, 128},
        {std::string(300, 'x'), 256, false, 256},
        {std::string(127, 'x') + "\r", 128, false, 128},
        {std::string(128, 'x') + "\r", 128, false, 128},  // the CR goes in the next frame
        {"\r", 128, false, 1},
        {"", 128, true, 0},
        {"ab\rcd", 1, false, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(frame_length(c.queue, c.paclen, c.flush), c.length) << c.queue.substr(0, 20) << " " << c.paclen;
}

// --- tncsim in front of a modem ---------------------------------------------------------

// An RFC 2217 client on tncsim --agw, tncsim on the fake modem, and the steps that
// most tests share.
struct AgwRig {
    FakeModem modem;
    Sim sim;
    Client client;

    explicit AgwRig(std::vector<std::string> more = {}) : sim(options(modem, std::move(more))), client(sim.port())
    {
        client.start_rfc2217();
    }
    static std::vector<std::string> options(const FakeModem& m, std::vector<std::string> more)
    {
        std::vector<std::string> args{"--no-pace", "--mycall", "N0CALL", "--agw", m.address()};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    // ECHO, AUTOLF and XFLOW off: every byte passes as it is.
    void transparent()
    {
        ASSERT_TRUE(client.wait_for("cmd:"));
        client.send("echo off\rautolf off\rxflow off\r");
        ASSERT_TRUE(client.wait_for("XFLOW was ON\rcmd:"));
    }

    // C N0BBB-1 and the modem's answer: carrier up, converse mode.
    void connect()
    {
        client.send("c n0bbb-1\r");
        AgwFrame c;
        ASSERT_TRUE(modem.wait_frame('C', c));
        EXPECT_EQ(c.call_from, "N0CALL");
        EXPECT_EQ(c.call_to, "N0BBB-1");
        modem.send('C', "N0BBB-1", "N0CALL", CONNECTED_WITH);
        ASSERT_TRUE(client.wait_for("*** CONNECTED to N0BBB-1\r"));
    }

    std::vector<int> carrier_states()
    {
        std::vector<int> out;
        for (const auto& s : client.modem_states())
            out.push_back(s.state);
        return out;
    }
};

TEST(TncsimAgw, RegistersTheCallsignAndAgainWhenItChanges)
{
    AgwRig rig;
    AgwFrame f;
    ASSERT_TRUE(rig.modem.wait_frame('X', f));
    EXPECT_EQ(f.call_from, "N0CALL");
    ASSERT_TRUE(rig.modem.wait_frame('m'));  // monitoring on, for MONITOR
    rig.modem.send('X', "N0CALL", "", bytes({1}));
    ASSERT_TRUE(rig.client.wait_for("cmd:"));
    rig.client.send("\x03mycall n0new-7\r");
    ASSERT_TRUE(rig.client.wait_for("MYCALL was N0CALL"));
    ASSERT_TRUE(rig.modem.wait_frame('x', f));
    EXPECT_EQ(f.call_from, "N0CALL");
    ASSERT_TRUE(rig.modem.wait_frame('X', f));
    EXPECT_EQ(f.call_from, "N0NEW-7");
    rig.modem.send('X', "N0NEW-7", "", bytes({0}));  // refused: said on standard error
    rig.client.send("\r");
    ASSERT_TRUE(rig.client.wait_for("cmd:"));
    EXPECT_TRUE(wait_until(
        [&] { return rig.sim.stderr_text().find("refused the callsign N0NEW-7") != std::string::npos; }, WAIT_MS))
        << rig.sim.stderr_text();
}

// The modem's own texts become the TNC's, with carrier detect; a connect through
// digipeaters asks with 'v'; the retry-out case says so.
TEST(TncsimAgw, ConnectAndDisconnectWithCarrierDetect)
{
    AgwRig rig;
    ASSERT_TRUE(rig.client.wait_for("cmd:"));
    rig.connect();
    ASSERT_TRUE(rig.client.wait_modem_states(2));
    EXPECT_EQ(rig.carrier_states(), (std::vector<int>{0x00, 0x88}));
    rig.client.send("\x03");
    ASSERT_TRUE(rig.client.wait_for("cmd:"));
    rig.client.send("d\r");
    AgwFrame d;
    ASSERT_TRUE(rig.modem.wait_frame('d', d));
    EXPECT_EQ(d.call_from, "N0CALL");
    EXPECT_EQ(d.call_to, "N0BBB-1");
    rig.modem.send('d', "N0BBB-1", "N0CALL", DISCONNECTED);
    ASSERT_TRUE(rig.client.wait_for("*** DISCONNECTED\r\ncmd:"));
    EXPECT_EQ(rig.client.consumed().find("From Station"), std::string::npos);
    ASSERT_TRUE(rig.client.wait_modem_states(3));
    EXPECT_EQ(rig.carrier_states().back(), 0x08);

    rig.client.send("c N0XYZ via wide1-1,n0dig\r");
    AgwFrame v;
    ASSERT_TRUE(rig.modem.wait_frame('v', v));
    EXPECT_EQ(v.call_from, "N0CALL");
    EXPECT_EQ(v.call_to, "N0XYZ");
    EXPECT_EQ(v.data, agw_via_data({"WIDE1-1", "N0DIG"}));
    rig.client.send("c\r");
    ASSERT_TRUE(rig.client.wait_for("Link state is: CONNECT in progress"));
    rig.modem.send('d', "N0XYZ", "N0CALL", std::string("*** DISCONNECTED RETRYOUT With N0XYZ\r") + '\0');
    ASSERT_TRUE(rig.client.wait_for("*** retry count exceeded\r\n*** DISCONNECTED\r\ncmd:"));
    rig.client.send("\r");
    ASSERT_TRUE(rig.client.wait_for("cmd:"));
    EXPECT_EQ(rig.carrier_states().size(), 3u);  // no carrier for a connect that failed
}

// Converse input goes out in frames ended by a carriage return or cut at PACLEN;
// Ctrl-C returns to command mode with the link kept, and K goes back.
TEST(TncsimAgw, ConverseFramesAtTheCarriageReturnAndAtPaclen)
{
    AgwRig rig;
    rig.transparent();
    rig.client.send("paclen 100\r");
    ASSERT_TRUE(rig.client.wait_for("PACLEN was 128\rcmd:"));
    rig.connect();
    rig.client.send("hello\r");
    std::vector<std::size_t> sizes;
    EXPECT_EQ(rig.modem.data_frames(6, WAIT_MS, &sizes), "hello\r");
    rig.client.send(std::string(250, 'a'));
    EXPECT_EQ(rig.modem.data_frames(200, WAIT_MS, &sizes), std::string(200, 'a'));
    rig.modem.settle(200);
    for (const AgwFrame& f : rig.modem.pending())
        EXPECT_NE(f.kind, 'D') << "the last 50 wait for their carriage return";
    rig.client.send("\r");
    EXPECT_EQ(rig.modem.data_frames(51, WAIT_MS, &sizes), std::string(50, 'a') + "\r");
    EXPECT_EQ(sizes, (std::vector<std::size_t>{6, 100, 100, 51}));

    rig.client.send("half\x03");
    ASSERT_TRUE(rig.client.wait_for("cmd:"));
    rig.client.send("c\r");
    ASSERT_TRUE(rig.client.wait_for("Link state is: CONNECTED to N0BBB-1\rcmd:"));
    rig.client.send("k\r more\r");
    EXPECT_EQ(rig.modem.data_frames(10, WAIT_MS), "half more\r");
    EXPECT_EQ(rig.carrier_states(), (std::vector<int>{0x00, 0x88}));  // the link was kept
}

// With ECHO, AUTOLF and XFLOW off, every byte value but the command character goes
// to the station as it was typed, and every byte value from the station reaches the
// terminal, Ctrl-C included.
TEST(TncsimAgw, EveryByteValuePassesBothWays)
{
    AgwRig rig;
    rig.transparent();
    rig.connect();
    const std::string typed = every_byte_but_ctrl_c() + "\r";
    rig.client.send(typed);
    EXPECT_EQ(rig.modem.data_frames(typed.size(), WAIT_MS), typed);

    std::string heard;
    for (int b = 0; b < 256; ++b)
        heard.push_back(static_cast<char>(b));
    rig.modem.send('D', "N0BBB-1", "N0CALL", heard, AGW_PID_TEXT);
    ASSERT_TRUE(rig.client.wait_for(heard));
    EXPECT_EQ(rig.client.consumed(), heard);
}

// A burst larger than the modem takes at once: four frames go out unanswered, the
// rest as the modem reports them acknowledged, and the buffer holds what waits
// without losing a byte (XFLOW is off: nothing holds the sender back).
TEST(TncsimAgw, ABurstWaitsInTheBufferWhileFramesGoOut)
{
    TempDir dir;
    AgwRig rig({"--record", dir.file("record"), "--buffer", "300"});
    rig.transparent();
    rig.connect();
    rig.modem.answer_outstanding(true, 4);  // the modem is busy: nothing acknowledged
    std::string burst;
    for (int line = 0; burst.size() < 400; ++line)
        burst += "line " + std::to_string(line) + " of the burst, with some text\r";
    rig.client.send(burst);
    std::vector<std::size_t> sizes;
    const std::string first = rig.modem.data_frames(burst.size(), 1000, &sizes);
    EXPECT_EQ(sizes.size(), 4u) << "frames handed over before any was acknowledged";
    rig.modem.answer_outstanding(true, 0);  // all acknowledged from now on
    const std::string rest = rig.modem.data_frames(burst.size() - first.size(), WAIT_MS);
    EXPECT_EQ(first + rest, burst);
    EXPECT_EQ(read_file(dir.file("record")).find("dropped"), std::string::npos);
}

// D waits until what was typed has gone and the modem has had it acknowledged; then
// the modem is asked to clear the link.
TEST(TncsimAgw, DisconnectSendsWhatIsLeftFirst)
{
    AgwRig rig;
    rig.transparent();
    rig.connect();
    rig.modem.answer_outstanding(true, 1);
    rig.client.send("last words\r\x03"
                    "d\r");
    EXPECT_EQ(rig.modem.data_frames(11, WAIT_MS), "last words\r");
    rig.modem.settle(600);
    for (const AgwFrame& f : rig.modem.pending())
        EXPECT_NE(f.kind, 'd') << "cleared while a frame was still unacknowledged";
    rig.modem.answer_outstanding(true, 0);
    ASSERT_TRUE(rig.modem.wait_frame('d'));
    rig.modem.send('d', "N0BBB-1", "N0CALL", DISCONNECTED);
    ASSERT_TRUE(rig.client.wait_for("*** DISCONNECTED"));
}

// A station that calls: CONNECTED and carrier, converse mode; a second one is turned
// away while the first holds the link, and its link is cleared at the modem.
TEST(TncsimAgw, StationsThatCallUs)
{
    AgwRig rig;
    rig.transparent();
    rig.modem.send('C', "N0BBB-1", "N0CALL", CONNECTED_TO);
    ASSERT_TRUE(rig.client.wait_for("*** CONNECTED to N0BBB-1\r"));
    rig.client.send("hi\r");
    AgwFrame d;
    ASSERT_TRUE(rig.modem.wait_frame('D', d));
    EXPECT_EQ(d.data, "hi\r");
    EXPECT_EQ(d.call_from, "N0CALL");
    EXPECT_EQ(d.call_to, "N0BBB-1");

    rig.modem.send('C', "N0CCC", "N0CALL", std::string("*** CONNECTED To Station N0CCC\r") + '\0');
    AgwFrame away;
    ASSERT_TRUE(rig.modem.wait_frame('d', away));
    EXPECT_EQ(away.call_from, "N0CALL");
    EXPECT_EQ(away.call_to, "N0CCC");
    rig.modem.send('d', "N0CCC", "N0CALL", std::string("*** DISCONNECTED From Station N0CCC\r") + '\0');
    rig.modem.send('D', "N0BBB-1", "N0CALL", "still here\r", AGW_PID_TEXT);
    ASSERT_TRUE(rig.client.wait_for("still here\r"));
    rig.modem.send('d', "N0BBB-1", "N0CALL", DISCONNECTED);
    ASSERT_TRUE(rig.client.wait_for("*** DISCONNECTED\rcmd:"));
    ASSERT_TRUE(rig.client.wait_modem_states(3));
    EXPECT_EQ(rig.carrier_states(), (std::vector<int>{0x00, 0x88, 0x08}));
}

// A station that sets a link up afresh (its connect crossed our answer: the modem says
// CONNECTED again on a link up) leaves the link up; the modem has thrown away what it
// had not had acknowledged, so the frames that wait for room go on.
TEST(TncsimAgw, ALinkSetUpAfreshByTheStationGoesOn)
{
    AgwRig rig;
    rig.transparent();
    rig.connect();
    rig.modem.answer_outstanding(true, 4);
    rig.client.send("one\rtwo\rthree\rfour\r");
    EXPECT_EQ(rig.modem.data_frames(19, WAIT_MS), "one\rtwo\rthree\rfour\r");
    rig.client.send("five\r");
    EXPECT_FALSE(rig.modem.wait_frame('D', 1000)) << "the window is full";
    rig.modem.answer_outstanding(true, 0);
    rig.modem.send('C', "N0BBB-1", "N0CALL", CONNECTED_TO);
    AgwFrame f;
    ASSERT_TRUE(rig.modem.wait_frame('D', f));
    EXPECT_EQ(f.data, "five\r");
    EXPECT_FALSE(rig.modem.wait_frame('d', 500)) << "the link was cleared";
    rig.client.send("\x03"
                    "c\r");
    ASSERT_TRUE(rig.client.wait_for("Link state is: CONNECTED to N0BBB-1"));
    EXPECT_EQ(count_of(rig.client.data(), "*** CONNECTED"), 1);
}

// A modem keeps a link up after its client has gone: tncsim clears it first, when
// its own client's line closes and when it ends.
TEST(TncsimAgw, ALinkIsClearedWhenTheLineClosesAndWhenTncsimEnds)
{
    AgwRig rig;
    rig.transparent();
    rig.connect();
    rig.client.close();
    ASSERT_TRUE(rig.modem.wait_frame('d'));
    rig.modem.send('d', "N0BBB-1", "N0CALL", DISCONNECTED);

    Client again(rig.sim.port());
    again.start_rfc2217();
    again.send("\x03"
               "c n0bbb-1\r");
    ASSERT_TRUE(rig.modem.wait_frame('C'));
    rig.modem.send('C', "N0BBB-1", "N0CALL", CONNECTED_WITH);
    ASSERT_TRUE(again.wait_for("*** CONNECTED to N0BBB-1"));
    rig.sim.control("quit");
    AgwFrame d;
    ASSERT_TRUE(rig.modem.wait_frame('d', d));
    EXPECT_EQ(d.call_to, "N0BBB-1");
    rig.modem.send('d', "N0BBB-1", "N0CALL", DISCONNECTED);
    EXPECT_EQ(rig.sim.wait_exit(WAIT_MS), 0);
    EXPECT_TRUE(rig.modem.wait_closed());
}

TEST(TncsimAgw, AModemThatCannotBeReachedIsSaidInOneLine)
{
    FakeModem modem;
    const std::string address = modem.address();
    modem.close_listener();
    const std::string cmd = std::string(TNCSIM_BINARY) + " --agw " + address + " 2>&1 </dev/null";
    std::FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int status = ::pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(out, "tncsim: cannot reach the modem at " + address + ": Connection refused\n");
}

// The modem goes away with a link up: carrier drops, and tncsim tries again until it
// is back, registering the callsign anew.
TEST(TncsimAgw, AModemLostDropsCarrierAndIsReconnected)
{
    AgwRig rig;
    rig.transparent();
    rig.connect();
    ASSERT_TRUE(rig.modem.wait_frame('X'));
    rig.modem.drop();
    ASSERT_TRUE(rig.client.wait_for("*** DISCONNECTED\rcmd:"));
    ASSERT_TRUE(rig.client.wait_modem_states(3));
    EXPECT_EQ(rig.carrier_states().back(), 0x08);
    rig.client.send("c n0bbb-1\r");
    ASSERT_TRUE(rig.client.wait_for("?no modem\rcmd:"));

    AgwFrame x;
    ASSERT_TRUE(rig.modem.wait_frame('X', x, 10000));  // the first retry comes after a second
    EXPECT_EQ(x.call_from, "N0CALL");
    EXPECT_EQ(rig.modem.connections(), 2);
    rig.connect();
    // Back once it has stayed up a while.
    const std::string back = "tncsim: the modem at " + rig.modem.address() + " is back";
    EXPECT_TRUE(wait_until([&] { return rig.sim.stderr_text().find(back) != std::string::npos; }, WAIT_MS))
        << rig.sim.stderr_text();
    const std::string errors = rig.sim.stderr_text();
    EXPECT_NE(
        errors.find("tncsim: lost the modem at " + rig.modem.address() + ": it closed the connection; trying again"),
        std::string::npos)
        << errors;
}

// MONITOR ON: frames heard while no link is up, in TNC-2 form; none while one is.
TEST(TncsimAgw, MonitoredFrames)
{
    AgwRig rig;
    ASSERT_TRUE(rig.client.wait_for("cmd:"));
    rig.modem.send('U', "N0AAA", "CQ",
                   std::string(" 1:Fm N0AAA To CQ Via WIDE1-1* <UI pid=F0 Len=6 >[12:00:00]\rhello\r\r") + '\0');
    rig.modem.send('S', "N0AAA", "N0BBB", std::string(" 1:Fm N0AAA To N0BBB <RR R1 >[12:00:00]\r") + '\0');
    ASSERT_TRUE(rig.client.wait_for("\r\nN0AAA>CQ,WIDE1-1*:hello\r\n"));
    rig.client.send("m off\r");
    ASSERT_TRUE(rig.client.wait_for("MONITOR was ON\r\ncmd:"));
    rig.modem.send('U', "N0AAA", "CQ", std::string(" 1:Fm N0AAA To CQ <UI pid=F0 Len=4 >\rquiet\r") + '\0');
    rig.client.send("\r");
    ASSERT_TRUE(rig.client.wait_for("cmd:"));
    rig.client.drain_for(200);
    EXPECT_EQ(rig.client.data().find("quiet"), std::string::npos);
    EXPECT_EQ(rig.client.data().find("RR"), std::string::npos);
}

// With --mailbox, a station that calls gets the N0BBS mailbox over the air.
TEST(TncsimAgw, TheMailboxAnswersStationsThatCall)
{
    AgwRig rig({"--mailbox"});
    ASSERT_TRUE(rig.modem.wait_frame('X'));
    rig.modem.send('C', "N0BBB-1", "N0CALL", CONNECTED_TO);
    std::string greeting = rig.modem.data_frames(1000, 1000);
    EXPECT_NE(greeting.find("Hello N0BBB-1"), std::string::npos) << greeting;
    EXPECT_TRUE(greeting.ends_with("N0BBS> ")) << greeting;
    rig.modem.send('D', "N0BBB-1", "N0CALL", "l\r", AGW_PID_TEXT);
    const std::string list = rig.modem.data_frames(1000, 1000);
    EXPECT_NE(list.find("Test message for N0CALL"), std::string::npos) << list;
    rig.modem.send('D', "N0BBB-1", "N0CALL", "b\r", AGW_PID_TEXT);
    EXPECT_NE(rig.modem.data_frames(1000, 1000).find("73"), std::string::npos);
    ASSERT_TRUE(rig.modem.wait_frame('d'));
}

// The control commands that play the station at the other end have no place when a
// modem carries the links.
TEST(TncsimAgw, StationControlCommandsAreRefused)
{
    AgwRig rig;
    ASSERT_TRUE(rig.client.wait_for("cmd:"));
    rig.sim.control("incoming N0XYZ");
    rig.sim.control("remote hello");
    rig.sim.control("disconnect");
    rig.sim.control("monitor N0AAA>CQ:by hand");
    ASSERT_TRUE(rig.client.wait_for("N0AAA>CQ:by hand"));
    const std::string errors = rig.sim.stderr_text();
    for (const char* line : {"incoming N0XYZ", "remote hello", "disconnect"})
        EXPECT_NE(errors.find(std::string("tncsim: control: ") + line + ": the modem carries the links"),
                  std::string::npos)
            << errors;
}

// --- a modem that sends what no modem should -------------------------------------------

// Whether standard error holds only printable text and line ends.
bool printable_lines(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b == '\n' || (b >= 0x20 && b < 0x7F);
    });
}

// Frames about links that are not this TNC's: for a call not registered here, or from
// a "callsign" that is none. No link comes of them, nothing is registered or sent for
// them; standard error says once of each kind that such frames are dropped, their
// bytes escaped. A station that calls the TNC's own callsign afterwards gets through.
TEST(TncsimAgwFaults, FramesNotForThisTncAreDropped)
{
    AgwRig rig;
    rig.transparent();
    ASSERT_TRUE(rig.modem.wait_frame('X'));
    ASSERT_TRUE(rig.modem.wait_frame('m'));
    const struct {
        const char* name;
        std::string from;
        std::string to;
    } cases[] = {
        {"another call", "K1XXX", "OTHER-1"},          {"another call again", "K1YYY", "OTHER-2"},
        {"another SSID of ours", "K1XXX", "N0CALL-1"}, {"control bytes", "\x01\x1b]2;X\x07", "N0CALL"},
        {"a screen clear", "\x1b[2J", "N0CALL"},       {"a blank inside", "N0 BB", "N0CALL"},
        {"seven letters", "ABCDEFG", "N0CALL"},
    };
    for (int round = 0; round < 3; ++round) {
        for (const auto& c : cases) {
            rig.modem.send('C', c.from, c.to, "*** CONNECTED To Station " + c.from + "\r" + '\0');
            rig.modem.send('D', c.from, c.to, std::string("data from ") + c.name + "\r", AGW_PID_TEXT);
            rig.modem.send('d', c.from, c.to, "*** DISCONNECTED From Station " + c.from + "\r" + '\0');
        }
    }
    rig.modem.send('C', "N0BBB-1", "N0CALL", CONNECTED_TO);
    ASSERT_TRUE(rig.client.wait_for("*** CONNECTED to N0BBB-1\r"));
    EXPECT_EQ(rig.client.consumed(), "\r*** CONNECTED to N0BBB-1\r") << shown(rig.client.consumed());
    rig.modem.settle(200);
    std::string sent;
    for (const AgwFrame& f : rig.modem.pending())
        sent += std::string(1, f.kind) + " from " + shown(f.call_from) + " to " + shown(f.call_to) + "; ";
    EXPECT_EQ(sent, "");
    rig.modem.send('d', "N0BBB-1", "N0CALL", DISCONNECTED);
    ASSERT_TRUE(rig.client.wait_for("*** DISCONNECTED\rcmd:"));

    const std::string errors = rig.sim.stderr_text();
    EXPECT_TRUE(printable_lines(errors)) << shown(errors);
    EXPECT_EQ(count_of(errors, "\n"), 2) << errors;
    EXPECT_EQ(count_of(errors, "tncsim: dropped a 'C' frame from the modem at " + rig.modem.address() +
                                   ": to \"OTHER-1\", a callsign not registered here"),
              1)
        << errors;
    EXPECT_EQ(count_of(errors, "tncsim: dropped a 'C' frame from the modem at " + rig.modem.address() +
                                   ": from \"\\x01\\x1b]2;X\\x07\", which is no callsign"),
              1)
        << errors;
}

// A count of outstanding frames above what was handed over on the link is no count:
// DISCONNECT goes on after its wait, as with a modem that leaves the question
// unanswered, where it used to wait for good.
struct OutstandingCase {
    const char* name;
    bool answered;  // the modem answers 'Y' at all
    uint32_t count;
};

class TncsimAgwCounts : public ::testing::TestWithParam<OutstandingCase> {};

TEST_P(TncsimAgwCounts, ACountAboveWhatWasSentIsUnknown)
{
    AgwRig rig;
    rig.transparent();
    rig.connect();
    rig.modem.answer_outstanding(GetParam().answered, GetParam().count);
    rig.client.send("last words\r\x03"
                    "d\r");
    EXPECT_EQ(rig.modem.data_frames(11, WAIT_MS), "last words\r");
    AgwFrame d;
    ASSERT_TRUE(rig.modem.wait_frame('d', d, 2 * WAIT_MS)) << "the disconnect waits for good";
    EXPECT_EQ(d.call_to, "N0BBB-1");
    rig.modem.send('d', "N0BBB-1", "N0CALL", DISCONNECTED);
    ASSERT_TRUE(rig.client.wait_for("*** DISCONNECTED\rcmd:"));
}

INSTANTIATE_TEST_SUITE_P(Cases, TncsimAgwCounts,
                         ::testing::Values(OutstandingCase{"all ones", true, 0xFFFFFFFF},
                                           OutstandingCase{"one more than sent", true, 2},
                                           OutstandingCase{"no answer", false, 0}),
                         CaseName{});

// A modem that takes the connection and closes it at once is tried again after 1 s,
// then 2 s, the interval growing as for a modem that cannot be reached, and the loss
// is said once, not with a "back" each time. Only a modem that has stayed up is back:
// said so, and if it goes again it is tried again after a second.
TEST(TncsimAgwFaults, AModemThatClosesAtOnceIsTriedLessAndLessOften)
{
    FakeModem modem;
    Sim sim(AgwRig::options(modem, {}));
    const std::string lost = "tncsim: lost the modem at " + modem.address();
    const std::string back = "tncsim: the modem at " + modem.address() + " is back";
    std::vector<long long> came;  // when each connection came
    for (int n = 0; n < 3; ++n) {
        ASSERT_TRUE(modem.wait_frame('X', 10000)) << "connection " << n + 1;
        came.push_back(clock_ms());
        if (n < 2)
            modem.drop();
    }
    EXPECT_GE(came[2] - came[1], 1500) << "tried again after " << came[1] - came[0] << " ms, then after "
                                       << came[2] - came[1] << " ms";
    std::string errors = sim.stderr_text();
    EXPECT_EQ(count_of(errors, lost), 1) << errors;
    EXPECT_EQ(count_of(errors, back), 0) << errors;

    ASSERT_TRUE(wait_until([&] { return count_of(sim.stderr_text(), back) == 1; }, WAIT_MS)) << sim.stderr_text();
    modem.drop();
    const long long dropped = clock_ms();
    ASSERT_TRUE(modem.wait_frame('X', 10000));
    EXPECT_LT(clock_ms() - dropped, 3000) << "not tried again after the first interval";
    errors = sim.stderr_text();
    EXPECT_EQ(count_of(errors, lost), 2) << errors;
    EXPECT_EQ(count_of(errors, back), 1) << errors;
}

// --- floods that nobody takes ------------------------------------------------------------

// What tncsim may grow by while a flood that nobody takes goes through it: its queues
// are bounded at a few hundred kilobytes (under the sanitizers it grows by 2 to 3 MB
// all the same); a flood is tens of megabytes.
constexpr long long FLOOD_GROWTH_KB = 8 * 1024;

// The same frame `count` times over, in one piece.
std::string frames_of(const AgwFrame& f, int count)
{
    const std::string one = agw_encode(f);
    std::string out;
    out.reserve(one.size() * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        out += one;
    return out;
}

// The peak of tncsim's memory while a flood went through, from what it was before.
struct PeakMemory {
    explicit PeakMemory(pid_t pid) : pid_(pid), before_kb_(process_status_kb(pid, "VmHWM")) {}
    long long growth_kb() const { return process_status_kb(pid_, "VmHWM") - before_kb_; }
    pid_t pid_;
    long long before_kb_;
};

// The number in the line of standard error that ends with `what`, or -1.
long dropped_count(const std::string& errors, const std::string& what)
{
    const std::size_t at = errors.find(what);
    const std::size_t start = at == std::string::npos ? at : errors.rfind("tncsim: ", at);
    return start == std::string::npos ? -1 : std::atol(errors.c_str() + start + 8);
}

// A modem that floods connects and never reads: tncsim turns each away with a 'd' that
// waits for the modem, and what does not fit its queue to the modem is dropped. Its
// memory stays bounded; standard error says once that frames are dropped, and how
// many once the modem has gone.
TEST(TncsimAgwLoads, AModemThatDoesNotReadCostsNoMemory)
{
    const ScopedEnv sanitizer("ASAN_OPTIONS", sanitizer_options_for_memory());
    AgwRig rig;
    rig.transparent();
    rig.modem.send('C', "N0BBB-1", "N0CALL", CONNECTED_TO);
    ASSERT_TRUE(rig.client.wait_for("*** CONNECTED to N0BBB-1\r"));
    const PeakMemory memory(rig.sim.pid());
    const std::string connects =
        frames_of(agw_frame('C', "N0CCC-1", "N0CALL", std::string("*** CONNECTED To Station N0CCC-1\r") + '\0'), 20000);
    for (int round = 0; round < 50; ++round)
        rig.modem.send_raw(connects);
    rig.modem.send('D', "N0BBB-1", "N0CALL", "the flood is over\r", AGW_PID_TEXT);
    ASSERT_TRUE(rig.client.wait_for("the flood is over\r", 6 * WAIT_MS));
    EXPECT_LT(memory.growth_kb(), FLOOD_GROWTH_KB) << "grew by " << memory.growth_kb() << " kB";
    RecordProperty("tncsim_growth_kb", static_cast<int>(memory.growth_kb()));

    rig.modem.settle(200);  // reads again for a while: no more lines
    rig.modem.drop();
    const std::string count = "frames to the modem at " + rig.modem.address() + " were dropped";
    ASSERT_TRUE(wait_until([&] { return rig.sim.stderr_text().find(count) != std::string::npos; }, WAIT_MS))
        << rig.sim.stderr_text();
    const std::string errors = rig.sim.stderr_text();
    EXPECT_EQ(count_of(errors, "tncsim: the modem at " + rig.modem.address() + " does not take what it is sent"), 1)
        << errors;
    EXPECT_EQ(count_of(errors, count), 1) << errors;
    EXPECT_GT(dropped_count(errors, count), 0) << errors;
}

// MONITOR ON, a client that does not read, and a modem that floods heard frames: what
// does not fit the queue to the client is dropped. Memory stays bounded; the TNC still
// answers the client; standard error says once that output is dropped, and how much
// once the client has gone.
TEST(TncsimAgwLoads, AClientThatDoesNotReadCostsNoMemory)
{
    const ScopedEnv sanitizer("ASAN_OPTIONS", sanitizer_options_for_memory());
    AgwRig rig;
    ASSERT_TRUE(rig.client.wait_for("cmd:"));
    const PeakMemory memory(rig.sim.pid());
    const std::string heard = frames_of(
        agw_frame('U', "N0AAA-1", "CQ",
                  " 1:Fm N0AAA-1 To CQ <UI pid=F0 Len=200 >[12:00:00]\r" + std::string(200, 'x') + "\r" + '\0'),
        10000);
    for (int round = 0; round < 15; ++round)
        rig.modem.send_raw(heard);
    // A station that calls, and a second one turned away: the modem sees the flood
    // has been read.
    rig.modem.send('C', "N0BBB-1", "N0CALL", CONNECTED_TO);
    rig.modem.send('C', "N0CCC-1", "N0CALL", std::string("*** CONNECTED To Station N0CCC-1\r") + '\0');
    ASSERT_TRUE(rig.modem.wait_frame('d', 6 * WAIT_MS));
    EXPECT_LT(memory.growth_kb(), FLOOD_GROWTH_KB) << "grew by " << memory.growth_kb() << " kB";
    RecordProperty("tncsim_growth_kb", static_cast<int>(memory.growth_kb()));

    rig.client.send("\x03");
    ASSERT_TRUE(rig.client.wait_for("cmd:", 6 * WAIT_MS)) << "the TNC answers once the client reads";
    rig.client.close();
    ASSERT_TRUE(rig.modem.wait_frame('d'));  // the link, cleared as the line closes
    rig.modem.send('d', "N0BBB-1", "N0CALL", DISCONNECTED);
    const std::string count = "bytes of output to the client were dropped";
    ASSERT_TRUE(wait_until([&] { return rig.sim.stderr_text().find(count) != std::string::npos; }, WAIT_MS))
        << rig.sim.stderr_text();
    const std::string errors = rig.sim.stderr_text();
    EXPECT_EQ(count_of(errors, "tncsim: the client does not take the TNC's output"), 1) << errors;
    EXPECT_EQ(count_of(errors, count), 1) << errors;
    EXPECT_GT(dropped_count(errors, count), 0) << errors;
}

}  // namespace
