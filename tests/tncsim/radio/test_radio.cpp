// Over a real radio path with no radio: Direwolf modems that hear each other
// (radio_rig.h), a tncsim in front of each. First two RFC 2217 clients talk over the
// air with every byte value (tncsim --agw on both, Direwolf's stack); then the sysop
// at KORVELIN's local screen (tmux) calls the other station, sees its answer, and
// clears the link. Then whole sessions of the door, in local mode and in BBS mode, on
// a TNC whose radio is either Direwolf's stack (--agw) or our own link layer on
// Direwolf's KISS port (--kiss): they call the N0BBS mailbox on modem B, list and
// read its messages (its answers arrive byte for byte), say bye, and give the
// station's callsign back at the end. These take
// tens of seconds (1200 bit/s on the air): they carry the ctest label "radio".
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "caller_end.h"
#include "mailbox.h"
#include "radio_test.h"
#include "text.h"
#include "tmux_session.h"

namespace {

using namespace tncsim_test;
using namespace radio_test;

class Radio : public RadioTest {
protected:
    void SetUp() override { start(); }
};

TEST_F(Radio, EveryByteValueCrossesTheAirBothWays)
{
    Sim sim_a(tnc_options(agw(rig->a())));
    Sim sim_b(tnc_options(agw(rig->b())));
    Client a(sim_a.port());
    Client b(sim_b.port());
    station(a, "N0AAA-1");
    station(b, "N0BBB-1");

    a.send("c n0bbb-1\r");
    ASSERT_TRUE(a.wait_for("*** CONNECTED to N0BBB-1\r", AIR_MS)) << rig->logs();
    ASSERT_TRUE(b.wait_for("*** CONNECTED to N0AAA-1\r", AIR_MS));
    EXPECT_EQ(carrier(a), 1);
    EXPECT_EQ(carrier(b), 1);

    const std::string text = every_byte_but_ctrl_c() + "\r";
    a.send(text);
    ASSERT_TRUE(b.wait_for(text, AIR_MS)) << b.rest().size() << " bytes of " << text.size();
    EXPECT_EQ(b.consumed(), text);
    b.send(text);
    ASSERT_TRUE(a.wait_for(text, AIR_MS)) << a.rest().size() << " bytes of " << text.size();
    EXPECT_EQ(a.consumed(), text);

    // Ctrl-C is the command character: it goes nowhere, and the link stays.
    a.send("\x03");
    ASSERT_TRUE(a.wait_for("cmd:"));
    EXPECT_EQ(carrier(a), 1);
    a.send("d\r");
    ASSERT_TRUE(a.wait_for("*** DISCONNECTED\rcmd:", AIR_MS));
    ASSERT_TRUE(b.wait_for("*** DISCONNECTED\rcmd:", AIR_MS));
    EXPECT_EQ(b.rest(), "");
    EXPECT_EQ(b.data().find('\x03'), std::string::npos);
    EXPECT_EQ(carrier(a), 0);
    EXPECT_EQ(carrier(b), 0);
}

// KORVELIN in local mode in a tmux pane, on the TNC at `tnc_port`, in `work`: what the
// sysop sees and types. Its standard error goes to work/stderr, its exit code to work/rc.
class LocalScreen {
public:
    LocalScreen(const ScratchDir& work, int tnc_port) : tmux_(work.path(), "radio", "sysop", 5000)
    {
        const std::string command =
            "cd '" + work.path() + "' && env -u COMSPEC -u FOSSIL_CONSOLE TERM=screen-256color" +
            " FOSSIL_COM1=rfc2217://127.0.0.1:" + std::to_string(tnc_port) + " " + KORVELIN_BINARY +
            " LOCAL TNC=1 MYCALL=N0CALL 2> stderr; echo $? > rc; exec sleep 300";
        started_ = succeeded(tmux_.start(command));
    }

    bool started() const { return started_; }
    TmuxSession& tmux() { return tmux_; }
    std::string capture() const { return tmux_.capture(); }
    bool shows(const std::string& text) const
    {
        return wait_until([&] { return tmux_.capture().find(text) != std::string::npos; }, AIR_MS);
    }
    void enter(const std::string& text)
    {
        tmux_.keys({"-l", text});
        tmux_.keys({"Enter"});
    }
    // CTRL-B: the capture into `file` in the work directory starts, or it stops.
    ::testing::AssertionResult capture_on(const std::string& file)
    {
        tmux_.keys({"C-b"});
        if (!shows("FILENAME (ENTER for default):"))
            return ::testing::AssertionFailure() << "no FILENAME prompt:\n" << capture();
        enter(file);
        if (!shows("[CAPTURE ON]"))
            return ::testing::AssertionFailure() << "no [CAPTURE ON]:\n" << capture();
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult capture_off()
    {
        tmux_.keys({"C-b"});
        if (!shows("[CAPTURE OFF]"))
            return ::testing::AssertionFailure() << "no [CAPTURE OFF]:\n" << capture();
        return ::testing::AssertionSuccess();
    }

private:
    TmuxSession tmux_;
    bool started_ = false;
};

// The sysop at KORVELIN's local screen calls N0BBB-1 over the air.
TEST_F(Radio, TheSysopCallsAStationAndClearsTheLink)
{
    if (!tmux_available())
        GTEST_SKIP() << "tmux is not installed";
    ScratchDir work{"radio-local"};
    RecordingTnc tnc_a(tnc_options(agw(rig->a())));
    Sim sim_b(tnc_options(agw(rig->b())));
    Client b(sim_b.port());
    station(b, "N0BBB-1");

    LocalScreen screen(work, tnc_a.port());
    ASSERT_TRUE(screen.started());
    TmuxSession& tmux = screen.tmux();
    ASSERT_TRUE(screen.shows("MYCALL was NOCALL")) << tmux.capture() << read_file(work.file("stderr"));
    screen.enter("xflow off");
    ASSERT_TRUE(screen.shows("XFLOW was ON")) << tmux.capture();

    // The capture holds every byte that the TNC sends from here on.
    ASSERT_TRUE(screen.capture_on("heard.txt"));

    screen.enter("C N0BBB-1");
    ASSERT_TRUE(screen.shows("*** CONNECTED to N0BBB-1")) << tmux.capture() << rig->logs();
    ASSERT_TRUE(wait_until([&] { return tnc_a.recorded("carrier up"); }, AIR_MS));
    ASSERT_TRUE(b.wait_for("*** CONNECTED to N0CALL\r", AIR_MS));

    // Typed at the PC keyboard: ASCII and the PC's 8-bit characters, which the
    // terminal gives as Unicode and the door sends as their code page 437 bytes.
    const std::string typed = "Hello de N0CALL: ~!@#$%^&*()_+{}|:<>? \u00e9\u00fc\u00c7\u00a3\u2591\u2588\u00a0";
    const std::string as_bytes = "Hello de N0CALL: ~!@#$%^&*()_+{}|:<>? \x82\x81\x80\x9c\xb0\xdb\xff\r";
    screen.enter(typed);
    ASSERT_TRUE(b.wait_for(as_bytes, AIR_MS)) << b.rest();
    EXPECT_EQ(b.consumed(), as_bytes);

    // Ctrl-C at the keyboard: the TNC's command mode, with the link kept, where the
    // sysop switches AUTOLF off so that the station's bytes come as they were sent.
    tmux.keys({"C-c"});
    ASSERT_TRUE(wait_until([&] { return tnc_a.received().ends_with("\x03"); }, AIR_MS));
    screen.enter("autolf off");
    ASSERT_TRUE(screen.shows("AUTOLF was ON")) << tmux.capture();
    EXPECT_FALSE(tnc_a.recorded("carrier down"));
    screen.enter("k");

    // The station answers with every byte value but its own command character.
    const std::string answer = "answer from N0BBB-1\r" + every_byte_but_ctrl_c() + "\rend of answer\r";
    b.send(answer);
    ASSERT_TRUE(screen.shows("end of answer")) << tmux.capture();

    tmux.keys({"C-c"});
    screen.enter("D");
    ASSERT_TRUE(wait_until([&] { return tnc_a.recorded("carrier down"); }, AIR_MS)) << tmux.capture();
    ASSERT_TRUE(screen.shows("DISCONNECTED")) << tmux.capture();
    ASSERT_TRUE(b.wait_for("*** DISCONNECTED\r", AIR_MS));
    EXPECT_EQ(b.data().find('\x03'), std::string::npos);

    ASSERT_TRUE(screen.capture_off());
    const std::string heard = read_file(work.file("heard.txt"));
    EXPECT_NE(heard.find(answer), std::string::npos) << heard.size() << " bytes captured";
    tmux.kill_and_check(work.file("stderr"));
}

// --- whole sessions of the door, calling the mailbox on modem B ---------------------

// Text as the TNC gives it to its terminal with AUTOLF on: a line feed after each CR.
std::string with_line_feeds(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        out += c;
        if (c == '\r')
            out += '\n';
    }
    return out;
}

// The radio of the door's TNC on modem A.
struct RadioCase {
    const char* name;
    bool kiss;  // our own link layer on the KISS port, else Direwolf's stack on the AGW port
};

class RadioSession : public RadioTest, public ::testing::WithParamInterface<RadioCase> {
protected:
    void SetUp() override
    {
        start();
        if (HasFatalFailure() || IsSkipped())
            return;
        mailbox = std::make_unique<Sim>(tnc_options(agw(rig->b()), {"--mycall", "N0BBS", "--mailbox"}));
        ASSERT_GT(mailbox->port(), 0) << "the mailbox's tncsim did not start";
    }

    // The door's TNC: tncsim with its record, on modem A.
    std::vector<std::string> door_tnc() const { return tnc_options(GetParam().kiss ? kiss(rig->a()) : agw(rig->a())); }

    std::unique_ptr<Sim> mailbox;  // N0BBS on modem B
};

// The sysop at the local screen calls N0BBS, lists its messages, reads one and says
// bye, capturing what comes (the capture holds the mailbox's answers byte for byte);
// the mailbox clears the link. Leaving, the door gives the TNC the station's callsign in
// command mode, and sends no disconnect (the link was the sysop's, and is down).
TEST_P(RadioSession, TheSysopCallsTheMailboxInLocalMode)
{
    if (!tmux_available())
        GTEST_SKIP() << "tmux is not installed";
    ScratchDir work{"radio-local"};
    RecordingTnc tnc(door_tnc());
    LocalScreen screen(work, tnc.port());
    ASSERT_TRUE(screen.started());
    TmuxSession& tmux = screen.tmux();
    ASSERT_TRUE(screen.shows("MYCALL was NOCALL")) << tmux.capture() << read_file(work.file("stderr"));
    ASSERT_TRUE(screen.shows("cmd:")) << tmux.capture();
    ASSERT_TRUE(screen.capture_on("heard.txt"));

    screen.enter("C N0BBS");
    ASSERT_TRUE(screen.shows("*** CONNECTED to N0BBS")) << tmux.capture() << rig->logs();
    ASSERT_TRUE(screen.shows("Type L to list them, H for help.")) << tmux.capture() << rig->logs();
    for (const std::string line : {"L", "R 3", "B"}) {
        screen.enter(line);
        const std::string answer = with_line_feeds(Mailbox().answer(line).text);
        ASSERT_TRUE(
            wait_until([&] { return read_file(work.file("heard.txt")).find(answer) != std::string::npos; }, AIR_MS))
            << line << ":\n"
            << shown(read_file(work.file("heard.txt"))) << rig->logs();
    }
    ASSERT_TRUE(screen.shows("73 de N0BBS")) << tmux.capture() << rig->logs();
    ASSERT_TRUE(wait_until([&] { return tnc.recorded("carrier down"); }, AIR_MS)) << tmux.capture() << rig->logs();
    ASSERT_TRUE(screen.shows("DISCONNECTED")) << tmux.capture();
    ASSERT_TRUE(screen.capture_off());

    const std::size_t from = tnc.record().size();
    tmux.keys({"C-d"});
    ASSERT_TRUE(screen.shows("Are you sure? <y/[n]>")) << tmux.capture();
    tmux.keys({"y"});
    std::string rc;
    ASSERT_TRUE(wait_until([&] { return !(rc = read_file(work.file("rc"))).empty(); }, AIR_MS)) << tmux.capture();
    EXPECT_EQ(rc, "0\n") << read_file(work.file("stderr"));
    EXPECT_TRUE(tnc.handed_back(from, "N0CALL", TncLink::kept));
    tmux.kill_and_check(work.file("stderr"));
}

// A caller, John Smith (W1ABC in the station's HAMUSERS.DAT), comes in from the BBS
// on a line of his own and drives the TNC: he calls N0BBS as W1ABC, lists, reads a
// message (what the mailbox answers arrives byte for byte), says bye, and leaves with
// CTRL X. The door ends normally and gives the TNC back with the station's callsign,
// N0CALL.
TEST_P(RadioSession, ACallerCallsTheMailboxInBbsMode)
{
    ScratchDir work{"radio-bbs"};
    work.write("CTDLDOOR.DAT", "John Smith\r\n");
    work.write("HAMUSERS.DAT", "N0CALL\r\nJohn Smith\r\nW1ABC\r\nLAST ONE\r\n");
    RecordingTnc tnc(door_tnc());
    int pair[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    constexpr int CALLER_FD = 5;
    DoorProcess door(work.path(), {"BBS=1", "TNC=2"},
                     {{"FOSSIL_COM1", "fd:" + std::to_string(CALLER_FD)},
                      {"FOSSIL_COM2", "rfc2217://127.0.0.1:" + std::to_string(tnc.port())}},
                     {{pair[1], CALLER_FD}});
    ::close(pair[1]);
    Caller caller;
    caller.attach(pair[0]);
    ASSERT_TRUE(caller.wait_for("MYCALL was NOCALL", AIR_MS)) << shown(caller.all()) << door.output();
    ASSERT_TRUE(caller.wait_for("cmd:", AIR_MS)) << shown(caller.all());

    caller.type("C N0BBS\r");
    ASSERT_TRUE(caller.wait_for("*** CONNECTED to N0BBS", AIR_MS)) << shown(caller.all()) << rig->logs();
    ASSERT_TRUE(caller.wait_for("Hello W1ABC, welcome to the N0BBS mailbox.", AIR_MS)) << shown(caller.all());
    ASSERT_TRUE(caller.wait_for("N0BBS> ", AIR_MS)) << shown(caller.all());
    // The mailbox's answers reach the caller byte for byte: the TNC's echo of the line,
    // then the answer, with a line feed after each carriage return (the TNC's AUTOLF).
    for (const std::string line : {"L", "R 3"}) {
        const std::size_t from = caller.mark();
        caller.type(line + "\r");
        const std::string expected = with_line_feeds(line + "\r" + Mailbox().answer(line).text);
        ASSERT_TRUE(caller.wait_for(expected, AIR_MS)) << shown(caller.since(from)) << rig->logs();
        EXPECT_EQ(caller.since(from), expected) << shown(caller.since(from));
    }
    caller.type("B\r");
    ASSERT_TRUE(caller.wait_for("73 de N0BBS", AIR_MS)) << shown(caller.all()) << rig->logs();
    ASSERT_TRUE(caller.wait_for("*** DISCONNECTED", AIR_MS)) << shown(caller.all()) << rig->logs();

    const std::size_t from = tnc.record().size();
    caller.type("\x18");
    ASSERT_TRUE(caller.wait_for("Are you sure? ", AIR_MS)) << shown(caller.all());
    caller.type("y");
    ASSERT_TRUE(caller.wait_for("Returning to BBS.", AIR_MS)) << shown(caller.all());
    EXPECT_EQ(door.wait_exit(AIR_MS), 0) << door.output();
    EXPECT_TRUE(tnc.handed_back(from, "N0CALL", TncLink::none));
}

INSTANTIATE_TEST_SUITE_P(Tnc, RadioSession, ::testing::Values(RadioCase{"Agw", false}, RadioCase{"Kiss", true}),
                         [](const ::testing::TestParamInfo<RadioCase>& p) { return std::string(p.param.name); });

}  // namespace
