// The emulated TNC on its own, with the clock in the test's hand: the command
// interpreter, links and carrier, the radio draining the input buffer and XON/XOFF,
// and the small pieces it is built of.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mailbox.h"
#include "options.h"
#include "pacer.h"
#include "record.h"
#include "tnc.h"

namespace {

// Everything the TNC says, with its carrier and flow-control changes marked in line.
struct Port : TncPort {
    // One string takes bytes and marks alike, so a single comparison also checks their order, as
    // in "{CD+}*** CONNECTED", where the carrier must rise before the text.
    std::string out;
    void tnc_output(std::string_view bytes) override { out += bytes; }
    void tnc_flow(uint8_t byte) override { out += byte == 0x13 ? "{XOFF}" : "{XON}"; }
    void tnc_carrier(bool up) override { out += up ? "{CD+}" : "{CD-}"; }
    void tnc_dropped(std::size_t n) override { out += "{DROP " + std::to_string(n) + "}"; }
    // Hands over what was said since the last call, so an expectation sees only the output of the
    // step before it. A call whose result is ignored just discards output the test does not check.
    std::string take()
    {
        std::string s = std::move(out);
        // A moved-from string may hold anything, so it is emptied explicitly before more output is
        // appended.
        out.clear();
        return s;
    }
};

// The waits in the tests are worked out from these values: a link comes up after 100 ms and an
// unanswered connect fails after 1000 ms. Changing one means changing the waits that straddle it,
// such as 99 then 1, or 999 then 1.
TncSettings quick()
{
    TncSettings s;
    s.deterministic = true;
    s.link_ms = 100;
    s.retry_ms = 1000;
    return s;
}

// A TNC wired to a recording port, with a clock that moves only in wait(). The port must stay
// declared before the TNC: members are built in declaration order, and the TNC is given the port
// in its constructor.
struct Rig {
    explicit Rig(const TncSettings& s = quick()) : tnc(s, port) {}
    // All the bytes arrive at the same instant, and the closing advance() runs only what is due at
    // that instant. Typing therefore costs no time, and the waits around it add up exactly.
    void type(std::string_view text)
    {
        for (char c : text)
            tnc.receive(static_cast<uint8_t>(c), now);
        tnc.advance(now);
    }
    // Lets `ms` pass, running each event at its own time as the server's loop does.
    void wait(int64_t ms)
    {
        const int64_t end = now + ms;
        // The count keeps a TNC that goes on reporting an event already due from hanging the test;
        // after 100000 rounds the clock moves on to the end anyway.
        for (int guard = 0; guard < 100000; ++guard) {
            const int64_t next = tnc.next_event();
            if (next < 0 || next > end)
                break;
            // An event may already be overdue, and the clock must not run backwards to meet it.
            now = std::max(now, next);
            tnc.advance(now);
        }
        // The last event usually falls short of the end, so the remaining time is passed in one
        // step. Successive waits then add up to exactly the sum of their arguments.
        now = end;
        tnc.advance(now);
    }
    Port port;
    Tnc tnc;
    int64_t now = 1000;
};

// `said` is the whole output for `typed`: the echo, the replies and the new prompt, so a stray or
// missing byte fails the case.
struct Exchange {
    const char* name;
    std::string typed;
    std::string said;
};

// Command mode, echo on, AUTOLF on: what a line typed gives back.
TEST(TncCommands, Interpreter)
{
    // Setting a value answers with the old one ("was"), so cases that type a second line show the
    // new value took hold. For the editing case, "my", delete, "yx", backspace leaves "my": the
    // delete removes the first y, the backspace the x, and each rubs out its character on the
    // screen with backspace, blank, backspace.
    const std::vector<Exchange> cases = {
        {"lone CR", "\r", "\r\ncmd:"},
        {"show callsign", "mycall\r", "mycall\r\nMYCALL NOCALL\r\ncmd:"},
        {"abbreviated, lower case", "my\r", "my\r\nMYCALL NOCALL\r\ncmd:"},
        {"set callsign", "mycall n0call-7\r", "mycall n0call-7\r\nMYCALL was NOCALL\r\ncmd:"},
        {"blanks around", "  MY   N0CALL  \r", "  MY   N0CALL  \r\nMYCALL was NOCALL\r\ncmd:"},
        {"too long callsign", "mycall N0CALLX\r", "mycall N0CALLX\r\n?bad parameter\r\ncmd:"},
        {"SSID over 15", "mycall N0CALL-16\r", "mycall N0CALL-16\r\n?bad parameter\r\ncmd:"},
        {"two callsigns", "mycall N0CALL N1CALL\r", "mycall N0CALL N1CALL\r\n?bad parameter\r\ncmd:"},
        {"punctuation", "mycall N0/CALL\r", "mycall N0/CALL\r\n?bad parameter\r\ncmd:"},
        {"unknown command", "frobnicate\r", "frobnicate\r\n?EH\r\ncmd:"},
        {"M alone is MONITOR", "m\r", "m\r\nMONITOR ON\r\ncmd:"},
        {"MONITOR OFF", "mon off\r", "mon off\r\nMONITOR was ON\r\ncmd:"},
        {"bad switch value", "echo maybe\r", "echo maybe\r\n?bad parameter\r\ncmd:"},
        {"prefix longer than the name", "mycalls\r", "mycalls\r\n?EH\r\ncmd:"},
        {"D alone disconnects", "d\r", "d\r\n?not connected\r\ncmd:"},
        {"link state", "connect\r", "connect\r\nLink state is: DISCONNECTED\r\ncmd:"},
        {"bad callsign to connect", "c N0-BBS\r", "c N0-BBS\r\n?bad parameter\r\ncmd:"},
        {"VIA without digipeater", "c N0BBS via\r", "c N0BBS via\r\n?bad parameter\r\ncmd:"},
        {"VIA misspelt", "c N0BBS vai WIDE1\r", "c N0BBS vai WIDE1\r\n?bad parameter\r\ncmd:"},
        {"only commas to connect to", "C ,\r", "C ,\r\n?bad parameter\r\ncmd:"},
        {"commas and blanks to connect to", "c , ,\t,\r", "c , ,\t,\r\n?bad parameter\r\ncmd:"},
        {"nine digipeaters", "c N0BBS v A1,A2,A3,A4,A5,A6,A7,A8,A9\r",
         "c N0BBS v A1,A2,A3,A4,A5,A6,A7,A8,A9\r\n?bad parameter\r\ncmd:"},
        {"display", "disp\r",
         "disp\r\nAUTOLF ON\r\nCHECK 30\r\nECHO ON\r\nEMAXFRAME 32\r\nFRACK 3\r\n"
         "FULLDUP not set (the KISS TNC's own)\r\nMAXFRAME 4\r\nMONITOR ON\r\nMYCALL NOCALL\r\nPACLEN 128\r\n"
         "PERSIST not set (the KISS TNC's own)\r\nRETRY 10\r\nSLOTTIME not set (the KISS TNC's own)\r\n"
         "TXDELAY not set (the KISS TNC's own)\r\nXFLOW ON\r\n"
         "Link state is: DISCONNECTED\r\ncmd:"},
        {"MAXFRAME set", "ma 7\rma\r", "ma 7\r\nMAXFRAME was 4\r\ncmd:ma\r\nMAXFRAME 7\r\ncmd:"},
        {"MAXFRAME beyond 7", "maxframe 8\r", "maxframe 8\r\n?bad parameter\r\ncmd:"},
        {"EMAXFRAME up to 63", "em 63\rem 64\r", "em 63\r\nEMAXFRAME was 32\r\ncmd:em 64\r\n?bad parameter\r\ncmd:"},
        {"FRACK and RETRY", "fr 1\rre 0\r", "fr 1\r\nFRACK was 3\r\ncmd:re 0\r\nRETRY was 10\r\ncmd:"},
        {"CHECK off", "ch 0\r", "ch 0\r\nCHECK was 30\r\ncmd:"},
        {"TXDELAY is the KISS TNC's until set", "t\rt 25\rt\r",
         "t\r\nTXDELAY not set (the KISS TNC's own)\r\ncmd:t 25\r\nTXDELAY was not set (the KISS TNC's own)\r\n"
         "cmd:t\r\nTXDELAY 25\r\ncmd:"},
        {"PERSIST and SLOTTIME", "pe 255\rsl x\r",
         "pe 255\r\nPERSIST was not set (the KISS TNC's own)\r\ncmd:sl x\r\n?bad parameter\r\ncmd:"},
        {"FULLDUP", "fu on\rfu\rfu maybe\r",
         "fu on\r\nFULLDUP was not set (the KISS TNC's own)\r\ncmd:fu\r\nFULLDUP ON\r\ncmd:fu maybe\r\n"
         "?bad parameter\r\ncmd:"},
        {"backspace and delete edit the line", "my\x7fyx\b\r", "my\b \byx\b \b\r\nMYCALL NOCALL\r\ncmd:"},
        {"backspace on an empty line", "\b\r", "\r\ncmd:"},
        {"LF after CR is ignored", "my\r\n", "my\r\nMYCALL NOCALL\r\ncmd:"},
        {"binary bytes are echoed and refused", "\x01\xfe\x80z\r", "\x01\xfe\x80z\r\n?EH\r\ncmd:"},
        {"Ctrl-C drops the line and prompts afresh", "myc\x03my\r", "myc\r\ncmd:my\r\nMYCALL NOCALL\r\ncmd:"},
        {"two Ctrl-C then mycall", "\x03\x03mycall N0CALL\r", "cmd:\r\ncmd:mycall N0CALL\r\nMYCALL was NOCALL\r\ncmd:"},
        {"show PACLEN", "paclen\r", "paclen\r\nPACLEN 128\r\ncmd:"},
        {"set PACLEN", "p 64\rp\r", "p 64\r\nPACLEN was 128\r\ncmd:p\r\nPACLEN 64\r\ncmd:"},
        {"PACLEN 0 is 256", "p 0\rp\r", "p 0\r\nPACLEN was 128\r\ncmd:p\r\nPACLEN 0\r\ncmd:"},
        {"PACLEN over 255", "p 256\r", "p 256\r\n?bad parameter\r\ncmd:"},
        {"PACLEN not a number", "p big\r", "p big\r\n?bad parameter\r\ncmd:"},
    };
    for (const Exchange& c : cases) {
        // A new TNC for each case, so that a callsign or switch set by one cannot change what the
        // next one says.
        Rig rig;
        rig.type(c.typed);
        EXPECT_EQ(rig.port.take(), c.said) << c.name;
    }
}

// A switch acts from the line after the one that sets it. "echo off" is itself still echoed, while
// "echo on" is not and shows only its reply. With AUTOLF off the line ends in replies and in the
// echo lose their LF, leaving a bare CR.
TEST(TncCommands, EchoOffAndAutolfOff)
{
    Rig rig;
    rig.type("echo off\r");
    EXPECT_EQ(rig.port.take(), "echo off\r\nECHO was ON\r\ncmd:");
    rig.type("my\r");
    EXPECT_EQ(rig.port.take(), "MYCALL NOCALL\r\ncmd:");
    rig.type("autolf off\r");
    rig.port.take();
    rig.type("echo on\r");
    EXPECT_EQ(rig.port.take(), "ECHO was OFF\rcmd:");
    rig.type("\r");
    EXPECT_EQ(rig.port.take(), "\rcmd:");
}

TEST(TncCommands, OverlongLineIsRefusedWhole)
{
    Rig rig;
    const std::string line(Tnc::MAX_COMMAND + 50, 'a');
    rig.type(line + "\r");
    const std::string said = rig.port.take();
    // The echo stops at the limit: of MAX_COMMAND + 50 characters the last 50 are neither shown
    // nor kept. The line is not cut down and run as a shorter command, and the next line starts
    // afresh.
    EXPECT_EQ(said, std::string(Tnc::MAX_COMMAND, 'a') + "\r\n?too long\r\ncmd:");
    rig.type("my\r");
    EXPECT_EQ(rig.port.take(), "my\r\nMYCALL NOCALL\r\ncmd:");
}

TEST(TncCommands, CallsignStaysSetForTheSession)
{
    Rig rig;
    rig.type("my N0CALL\r");
    rig.port.take();
    rig.type("my KB1XYZ\r");
    EXPECT_EQ(rig.port.take(), "my KB1XYZ\r\nMYCALL was N0CALL\r\ncmd:");
    EXPECT_EQ(rig.tnc.mycall(), "KB1XYZ");
}

TEST(TncLink, ConnectToTheMailboxReadAndBye)
{
    Rig rig;
    rig.type("my N0CALL\r");
    rig.port.take();
    rig.type("c n0bbs\r");
    EXPECT_EQ(rig.port.take(), "c n0bbs\r\n");  // nothing until the link is up
    EXPECT_EQ(rig.tnc.link(), LinkState::connecting);
    // One millisecond short of the link time, then exactly on it: the pair pins the moment at
    // which the link comes up.
    rig.wait(99);
    EXPECT_EQ(rig.port.take(), "");
    rig.wait(1);
    // No prompt was given after the connect command, so the cursor is already on a fresh line and
    // the message needs no CR LF in front. Where a prompt is showing, as when another station
    // calls, the message starts with CR LF.
    EXPECT_EQ(rig.port.take(), "{CD+}*** CONNECTED to N0BBS\r\n");
    EXPECT_TRUE(rig.tnc.carrier());
    EXPECT_TRUE(rig.tnc.converse());
    rig.wait(100);
    const std::string greeting = rig.port.take();
    // The mailbox greets the caller by the callsign set with MYCALL above.
    EXPECT_NE(greeting.find("Hello N0CALL"), std::string::npos) << greeting;
    EXPECT_TRUE(greeting.ends_with("N0BBS> ")) << greeting;

    rig.type("r 2\r");
    EXPECT_EQ(rig.port.take(), "r 2\r\n");  // the echo; the answer takes air time and a delay
    rig.wait(200);
    const std::string message = rig.port.take();
    EXPECT_NE(message.find("Subject: Net tonight"), std::string::npos) << message;

    rig.type("b\r");
    rig.wait(200);
    const std::string bye = rig.port.take();
    EXPECT_NE(bye.find("73 de N0BBS"), std::string::npos) << bye;
    // The mailbox ends the link from its side: its farewell arrives first, then the carrier falls,
    // and only then come the notice and the command prompt.
    EXPECT_TRUE(bye.ends_with("{CD-}*** DISCONNECTED\r\ncmd:")) << bye;
    EXPECT_FALSE(rig.tnc.carrier());
    EXPECT_FALSE(rig.tnc.converse());
}

TEST(TncLink, ConnectViaDigipeatersWorksToo)
{
    Rig rig;
    rig.type("c N0BBS-0 via WIDE1-1,RELAY\r");
    rig.wait(100);
    // The station is named as it was typed, "-0" included, although the mailbox calls itself
    // N0BBS. The wait ends just as the link comes up, so the greeting is not yet in the output.
    EXPECT_EQ(rig.port.take(), "c N0BBS-0 via WIDE1-1,RELAY\r\n{CD+}*** CONNECTED to N0BBS-0\r\n");
}

TEST(TncLink, UnknownStationGivesUpAfterTheRetries)
{
    Rig rig;
    rig.type("c N9XYZ\r");
    rig.port.take();
    rig.wait(999);
    EXPECT_EQ(rig.port.take(), "");
    rig.type("\r");  // commands still work while it tries
    EXPECT_EQ(rig.port.take(), "\r\ncmd:");
    rig.type("c N0BBS\r");
    EXPECT_EQ(rig.port.take(), "c N0BBS\r\n?link busy\r\ncmd:");
    rig.wait(1);
    // 999 + 1 ms makes up the retry time, as the commands typed in between took none. The leading
    // CR LF moves off the prompt that those commands left on the screen.
    EXPECT_EQ(rig.port.take(), "\r\n*** retry count exceeded\r\n*** DISCONNECTED\r\ncmd:");
    EXPECT_FALSE(rig.tnc.carrier());
    EXPECT_EQ(rig.tnc.link(), LinkState::disconnected);
}

TEST(TncLink, DisconnectFromOurEnd)
{
    Rig rig;
    rig.type("c N0BBS\r");
    rig.wait(300);
    // Ctrl-C is the way out of converse mode; without it the next lines would be sent to the
    // mailbox as text instead of being read as commands.
    rig.type("\x03");
    EXPECT_FALSE(rig.tnc.converse());
    EXPECT_TRUE(rig.tnc.carrier());  // Ctrl-C leaves the link up
    rig.port.take();
    rig.type("c N0BBS\r");
    EXPECT_EQ(rig.port.take(), "c N0BBS\r\n?already connected to N0BBS\r\ncmd:");
    rig.type("d\r");
    EXPECT_EQ(rig.port.take(), "d\r\n");
    // Closing an established link takes the link time, unlike giving up a connect that is still
    // being tried, which is reported at once.
    rig.wait(100);
    EXPECT_EQ(rig.port.take(), "{CD-}*** DISCONNECTED\r\ncmd:");
}

TEST(TncLink, DisconnectWhileConnectingGivesUpAtOnce)
{
    Rig rig;
    rig.type("c N9XYZ\r");
    rig.port.take();
    rig.type("d\r");
    EXPECT_EQ(rig.port.take(), "d\r\n*** DISCONNECTED\r\ncmd:");
    // Twice the retry time, well past the point where the abandoned connect would have reported
    // its failure.
    rig.wait(2000);  // the old connect's timer must not fire
    EXPECT_EQ(rig.port.take(), "");
}

TEST(TncLink, StationsThatCallUs)
{
    Rig rig;
    rig.type("my N0CALL\r");
    rig.port.take();
    EXPECT_FALSE(rig.tnc.incoming("not a call!", rig.now));
    EXPECT_TRUE(rig.tnc.incoming("n1abc", rig.now));
    // The refused callsign before this left no output, or it would show here. The accepted one is
    // shown in capitals.
    EXPECT_EQ(rig.port.take(), "{CD+}\r\n*** CONNECTED to N1ABC\r\n");
    EXPECT_FALSE(rig.tnc.incoming("N2DEF", rig.now));  // one link at a time
    EXPECT_TRUE(rig.tnc.remote_text("Hello from N1ABC"));
    EXPECT_EQ(rig.port.take(), "Hello from N1ABC\r\n");
    rig.type("hi there\r");
    // Only the echo comes back, with no "?EH" and no prompt: the incoming call has put the TNC in
    // converse mode.
    EXPECT_EQ(rig.port.take(), "hi there\r\n");
    EXPECT_TRUE(rig.tnc.remote_disconnect(rig.now));
    EXPECT_EQ(rig.port.take(), "{CD-}*** DISCONNECTED\r\ncmd:");
    EXPECT_FALSE(rig.tnc.remote_text("too late"));
    EXPECT_FALSE(rig.tnc.remote_disconnect(rig.now));
}

TEST(TncLink, CarrierAloneAndMonitoredFrames)
{
    Rig rig;
    rig.tnc.set_carrier(true);
    rig.tnc.set_carrier(true);
    rig.tnc.monitor_frame("N1ABC>CQ: hello");
    rig.type("mon off\r");
    // Discards the output so far, so the expectation below covers only what happens with
    // monitoring off: the frame is not shown, the carrier change still is.
    rig.port.take();
    rig.tnc.monitor_frame("N1ABC>CQ: unseen");
    rig.tnc.set_carrier(false);
    EXPECT_EQ(rig.port.take(), "{CD-}");
    Rig fresh;
    fresh.tnc.set_carrier(true);
    fresh.tnc.monitor_frame("N1ABC>CQ: hello");
    EXPECT_EQ(fresh.port.take(), "{CD+}N1ABC>CQ: hello\r\n");
}

// Converse input leaves at the radio's rate; XOFF before the buffer is full, XON
// once it has drained to a quarter.
TEST(TncFlow, BufferDrainsAtTheAirRateWithXonXoff)
{
    // The buffer is small enough to trace by hand: XOFF is due at 48 bytes held, XON at 16. "k"
    // enters converse mode without a link, and the bytes still leave at the radio's rate.
    TncSettings s = quick();
    s.air_baud = 1200;  // 120 bytes a second
    s.buffer_size = 64;
    Rig rig(s);
    rig.type("k\r");
    rig.port.take();
    rig.type(std::string(47, 'x'));
    EXPECT_EQ(rig.port.take(), std::string(47, 'x'));
    EXPECT_EQ(rig.tnc.buffered(), 46u);  // the first byte went at once
    rig.type("xy");
    EXPECT_EQ(rig.port.take(), "xy{XOFF}");  // 48 = 3/4 of 64
    // Sixteen of the twenty fill the buffer from 48 to 64. The last four are still echoed but are
    // dropped one by one, and no second XOFF is sent.
    rig.type(std::string(20, 'z'));
    EXPECT_EQ(rig.tnc.buffered(), 64u);
    std::string full(16, 'z');
    for (int i = 0; i < 4; ++i)
        full += "z{DROP 1}";
    EXPECT_EQ(rig.port.take(), full);
    rig.wait(390);  // 65 taken, 47 sent by now at 120 a second: 18 left, over a quarter
    EXPECT_EQ(rig.tnc.buffered(), 18u);
    EXPECT_EQ(rig.port.take(), "");
    // 400 ms after the first byte 49 have gone, one at once and 48 at 120 a second, which leaves
    // 65 - 49 = 16, a quarter of 64.
    rig.wait(10);
    EXPECT_EQ(rig.tnc.buffered(), 16u);
    EXPECT_EQ(rig.port.take(), "{XON}");
    rig.wait(1000);
    EXPECT_EQ(rig.tnc.buffered(), 0u);
    // Minus one means nothing is scheduled; with the buffer empty the TNC needs no further
    // wake-up.
    EXPECT_EQ(rig.tnc.next_event(), -1);
}

TEST(TncFlow, XflowOffSendsNoFlowBytes)
{
    TncSettings s = quick();
    s.buffer_size = 16;
    s.xflow = false;
    Rig rig(s);
    rig.type("k\r");
    rig.port.take();
    // Well past the 12 bytes that are three quarters of this buffer, so an XOFF would show here if
    // XFLOW did not suppress it.
    rig.type(std::string(16, 'x'));
    EXPECT_EQ(rig.port.take(), std::string(16, 'x'));
}

TEST(TncFlow, XflowSwitchedOffReleasesAHeldXoff)
{
    TncSettings s = quick();
    s.buffer_size = 16;
    Rig rig(s);
    rig.type("k\r");
    rig.type(std::string(16, 'x'));
    rig.type("\x03xflow off\r");
    // The clock has not moved since the buffer filled, so the XON comes from the command and not
    // from draining. Without it a sender stopped by the earlier XOFF would stay stopped.
    EXPECT_TRUE(rig.port.take().ends_with("xflow off\r\nXFLOW was ON\r\n{XON}cmd:"));
}

TEST(TncFlow, CommandModeIsNotHeldByTheRadio)
{
    TncSettings s = quick();
    s.buffer_size = 16;
    Rig rig(s);
    // Forty characters would overrun a 16-byte buffer, but a command line does not pass through
    // it. Looking for a brace catches XOFF, drop and carrier marks in one test.
    rig.type(std::string(40, 'q') + "\r");
    EXPECT_EQ(rig.tnc.buffered(), 0u);
    EXPECT_EQ(rig.port.take().find('{'), std::string::npos);
}

// What goes over the air reaches the mailbox line by line, LF-only and CR LF ends alike.
TEST(TncFlow, MailboxTakesLinesAsTheyLeave)
{
    TncSettings s = quick();
    s.air_baud = 0;  // no radio delay
    Rig rig(s);
    rig.type("c N0BBS\r");
    rig.wait(300);
    rig.port.take();
    // Two commands in one burst, the first ended by LF and the second by CR LF. If the ends were
    // misread, the lines would run together or a stray character would bring "Unknown command",
    // which is checked for below.
    rig.type("l\nr 1\r\n");
    rig.wait(100);
    const std::string said = rig.port.take();
    EXPECT_NE(said.find("Msg#"), std::string::npos) << said;
    EXPECT_NE(said.find("Subject: Welcome to N0BBS"), std::string::npos) << said;
    EXPECT_EQ(said.find("Unknown command"), std::string::npos) << said;
}

TEST(Mailbox, Answers)
{
    // Asked directly, the mailbox ends its lines with CR alone and closes an answer with its
    // prompt.
    Mailbox box;
    EXPECT_EQ(box.answer("").text, "N0BBS> ");
    EXPECT_NE(box.answer("h").text.find("R n   read message n"), std::string::npos);
    EXPECT_NE(box.answer("LIST").text.find("Test message for N0CALL"), std::string::npos);
    EXPECT_NE(box.answer("r3").text.find("Msg #3"), std::string::npos);
    EXPECT_EQ(box.answer("r 9").text, "No message 9.\rN0BBS> ");
    EXPECT_EQ(box.answer("r x").text, "Not a message number: x\rN0BBS> ");
    EXPECT_EQ(box.answer("r").text.find("Which message?"), 0u);
    EXPECT_EQ(box.answer("zap").text, "Unknown command. Type H for help.\rN0BBS> ");
    EXPECT_FALSE(box.answer("l").bye);
    EXPECT_TRUE(box.answer("bye").bye);
    EXPECT_TRUE(box.answer("b").bye);
}

// A callsign is one to six letters or digits, optionally followed by a hyphen and a number from 0
// to 15, and comes back in capitals. A hyphen needs something on both sides, so "N0CALL-" and "-1"
// are refused.
TEST(Callsign, Parsing)
{
    // clang-format off
    const struct {
        const char* text;
        const char* parsed;  // nullptr: refused
    } cases[] = {
        {"N0CALL", "N0CALL"}, {"n0call", "N0CALL"}, {"K1A", "K1A"}, {"N0CALL-15", "N0CALL-15"},
        {"N0CALL-0", "N0CALL-0"}, {"A", "A"}, {"N0CALL-16", nullptr}, {"N0CALL-", nullptr},
        {"N0CALL-1X", nullptr}, {"N0CALLS", nullptr}, {"", nullptr}, {"-1", nullptr},
        {"N0 CALL", nullptr}, {"N0CALL-123", nullptr}, {"N\xc3\xa9", nullptr},
    };
    // clang-format on
    for (const auto& c : cases) {
        std::string call;
        const bool ok = parse_callsign(c.text, call);
        EXPECT_EQ(ok, c.parsed != nullptr) << c.text;
        // The result is compared only when parsing succeeded and was meant to, which also keeps a
        // null pointer out of the comparison.
        if (ok && c.parsed != nullptr) {
            EXPECT_EQ(call, c.parsed);
        }
    }
    // Stations match regardless of case, and a missing SSID counts as 0; SSID 1 is a different
    // station.
    EXPECT_TRUE(same_station("n0bbs", "N0BBS-0"));
    EXPECT_FALSE(same_station("N0BBS-1", "N0BBS"));
}

TEST(Pacer, LetsBytesThroughAtTheRate)
{
    Pacer p;
    p.set_rate(100);  // one byte every 10 ms
    EXPECT_EQ(p.allowed(1000), 1u);
    p.take(1);
    EXPECT_EQ(p.allowed(1009), 0u);
    EXPECT_EQ(p.due(1), 1010);
    EXPECT_EQ(p.allowed(1010), 1u);
    // Counted from the start of the burst at 1000, not from now: one byte is taken, so five more
    // are due at 1000 + 5 * 10.
    EXPECT_EQ(p.due(5), 1050);
    EXPECT_EQ(p.allowed(1050), 5u);
    p.take(5);
    p.rest();
    // Idle again: a new burst may not begin before the last byte has left.
    EXPECT_EQ(p.allowed(1055), 0u);
    EXPECT_EQ(p.allowed(1060), 1u);
    p.rest();
    // Nearly four seconds idle would be worth hundreds of bytes at this rate, yet only one may go
    // at once.
    EXPECT_EQ(p.allowed(5000), 1u);  // credit does not pile up while idle
    // With no rate set there is practically no limit.
    Pacer unpaced;
    EXPECT_GT(unpaced.allowed(0), 1000000u);
}

TEST(RecordText, EscapesBothWays)
{
    const std::string bytes = "a\\\"\r\n\t\x01\xff ~";
    const std::string text = escape_bytes(bytes);
    EXPECT_EQ(text, "a\\\\\\\"\\r\\n\\t\\x01\\xff ~");
    std::string back;
    ASSERT_TRUE(unescape_bytes(text, back));
    EXPECT_EQ(back, bytes);
    // Reading is more lenient than writing: one hex digit is enough, and \e stands for the escape
    // byte, though 0x01 above is written with two digits.
    EXPECT_TRUE(unescape_bytes("\\x7\\e", back));
    EXPECT_EQ(back, "\x07\x1b");
    // The three refusals are a backslash with nothing after it, an unknown letter, and \x without
    // a hex digit.
    EXPECT_FALSE(unescape_bytes("bad\\", back));
    EXPECT_FALSE(unescape_bytes("\\q", back));
    EXPECT_FALSE(unescape_bytes("\\xg", back));
}

TEST(CommandLine, Options)
{
    Options o;
    std::string error;
    // A failed parse ends the test here, as the checks below would only read half-filled options.
    ASSERT_EQ(parse_options({"--port", "2217", "--address", "0.0.0.0", "--deterministic", "--retry-ms", "50", "--xflow",
                             "off", "--mycall", "n0tnc", "--buffer", "64", "--air-baud", "0"},
                            o, error),
              ParseResult::run)
        << error;
    EXPECT_EQ(o.port, 2217);
    EXPECT_EQ(o.address, "0.0.0.0");
    EXPECT_TRUE(o.tnc.deterministic);
    EXPECT_EQ(o.tnc.retry_ms, 50);
    EXPECT_FALSE(o.tnc.xflow);
    EXPECT_EQ(o.tnc.mycall, "N0TNC");
    EXPECT_EQ(o.tnc.buffer_size, 64u);
    EXPECT_EQ(o.tnc.air_baud, 0);

    Options modem;
    ASSERT_EQ(parse_options({"--agw", "[::1]:8000", "--mailbox"}, modem, error), ParseResult::run) << error;
    // The brackets only keep the colons of the host apart from the one before the port; they are
    // not part of the host.
    EXPECT_EQ(modem.agw_host, "::1");
    EXPECT_EQ(modem.agw_port, "8000");
    EXPECT_TRUE(modem.tnc.mailbox_answers);

    EXPECT_EQ(parse_options({"--help"}, o, error), ParseResult::help);
    const struct {
        std::vector<std::string> args;
        const char* message;
    } bad[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--port"}, "option --port needs a value"},
        {{"--port", "65536"}, "bad value '65536' for --port"},
        {{"--port", "12x"}, "bad value '12x' for --port"},
        {{"--xflow", "maybe"}, "bad value 'maybe' for --xflow"},
        {{"--mycall", "TOOLONGCALL"}, "bad value 'TOOLONGCALL' for --mycall"},
        {{"--buffer", "2"}, "bad value '2' for --buffer"},
        {{"--air-baud", "5"}, "bad value '5' for --air-baud"},
        {{"port"}, "unknown option 'port'"},
        {{"--agw", "127.0.0.1"}, "bad value '127.0.0.1' for --agw: HOST:PORT is needed"},
        {{"--mailbox"}, "--mailbox needs --agw or --kiss"},
    };
    for (const auto& c : bad) {
        Options fresh;
        EXPECT_EQ(parse_options(c.args, fresh, error), ParseResult::error) << c.message;
        // Only the start of the message is compared, so the program may add more after it.
        EXPECT_EQ(error.find(c.message), 0u) << error;
    }
}

}  // namespace
