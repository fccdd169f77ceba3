// Over a real radio path with no radio: two Direwolf modems that hear each other
// (radio_rig.h), tncsim --agw in front of each. First two RFC 2217 clients talk over
// the air with every byte value; then the sysop at KORVELIN's local screen (tmux)
// calls the other station, sees its answer, and clears the link. These take tens of
// seconds (1200 bit/s on the air): they carry the ctest label "radio".
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "radio_rig.h"
#include "tmux_session.h"
#include "tncsim_harness.h"

namespace {

using namespace tncsim_test;
using radio_test::RadioRig;

constexpr int AIR_MS = 30000;  // the longest any one wait over the air may take

class Radio : public ::testing::Test {
protected:
    std::unique_ptr<RadioRig> rig;

    void SetUp() override
    {
        if (!radio_test::direwolf_available())
            GTEST_SKIP() << "direwolf is not installed (scripts/test.sh installs it)";
        rig = std::make_unique<RadioRig>();
        ASSERT_TRUE(rig->ready()) << rig->logs();
    }

    static std::vector<std::string> tnc_options(const std::string& agw, std::vector<std::string> more = {})
    {
        std::vector<std::string> args{"--no-pace", "--agw", agw};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    // A client on a tncsim that passes every byte: ECHO, AUTOLF and XFLOW off.
    static void station(Client& c, const std::string& call)
    {
        c.start_rfc2217();
        ASSERT_TRUE(c.wait_for("cmd:"));
        c.send("\x03mycall " + call + "\recho off\rautolf off\rxflow off\r");
        ASSERT_TRUE(c.wait_for("XFLOW was ON\rcmd:"));
    }

    static int carrier(const Client& c)
    {
        const auto states = c.modem_states();
        return states.empty() ? -1 : (states.back().state & 0x80) != 0;
    }
};

TEST_F(Radio, EveryByteValueCrossesTheAirBothWays)
{
    Sim sim_a(tnc_options(rig->agw(rig->a())));
    Sim sim_b(tnc_options(rig->agw(rig->b())));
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

// The sysop at KORVELIN's local screen calls N0BBB-1 over the air.
TEST_F(Radio, TheSysopCallsAStationAndClearsTheLink)
{
    if (!tmux_available())
        GTEST_SKIP() << "tmux is not installed";
    ScratchDir work{"radio-local"};
    RecordingTnc tnc_a(tnc_options(rig->agw(rig->a())));
    Sim sim_b(tnc_options(rig->agw(rig->b())));
    Client b(sim_b.port());
    station(b, "N0BBB-1");

    TmuxSession tmux(work.path(), "radio", "sysop", 5000);
    const std::string command = "cd '" + work.path() + "' && env -u COMSPEC -u FOSSIL_CONSOLE TERM=screen-256color" +
                                " FOSSIL_COM1=rfc2217://127.0.0.1:" + std::to_string(tnc_a.port()) + " " +
                                KORVELIN_BINARY + " LOCAL TNC=1 MYCALL=N0CALL 2> stderr; exec sleep 300";
    ASSERT_TRUE(succeeded(tmux.start(command)));
    auto screen_shows = [&](const std::string& text) {
        return wait_until([&] { return tmux.capture().find(text) != std::string::npos; }, AIR_MS);
    };
    auto enter = [&](const std::string& text) {
        tmux.keys({"-l", text});
        tmux.keys({"Enter"});
    };
    ASSERT_TRUE(screen_shows("MYCALL was NOCALL")) << tmux.capture() << read_file(work.file("stderr"));
    enter("xflow off");
    ASSERT_TRUE(screen_shows("XFLOW was ON")) << tmux.capture();

    // The capture holds every byte that the TNC sends from here on.
    tmux.keys({"C-b"});
    ASSERT_TRUE(screen_shows("FILENAME (ENTER for default):")) << tmux.capture();
    enter("heard.txt");
    ASSERT_TRUE(screen_shows("[CAPTURE ON]")) << tmux.capture();

    enter("C N0BBB-1");
    ASSERT_TRUE(screen_shows("*** CONNECTED to N0BBB-1")) << tmux.capture() << rig->logs();
    ASSERT_TRUE(wait_until([&] { return tnc_a.recorded("carrier up"); }, AIR_MS));
    ASSERT_TRUE(b.wait_for("*** CONNECTED to N0CALL\r", AIR_MS));

    // Typed at the PC keyboard: ASCII and the PC's 8-bit characters, which the
    // terminal gives as Unicode and the door sends as their code page 437 bytes.
    const std::string typed = "Hello de N0CALL: ~!@#$%^&*()_+{}|:<>? \u00e9\u00fc\u00c7\u00a3\u2591\u2588\u00a0";
    const std::string as_bytes = "Hello de N0CALL: ~!@#$%^&*()_+{}|:<>? \x82\x81\x80\x9c\xb0\xdb\xff\r";
    enter(typed);
    ASSERT_TRUE(b.wait_for(as_bytes, AIR_MS)) << b.rest();
    EXPECT_EQ(b.consumed(), as_bytes);

    // Ctrl-C at the keyboard: the TNC's command mode, with the link kept, where the
    // sysop switches AUTOLF off so that the station's bytes come as they were sent.
    tmux.keys({"C-c"});
    ASSERT_TRUE(wait_until([&] { return tnc_a.received().ends_with("\x03"); }, AIR_MS));
    enter("autolf off");
    ASSERT_TRUE(screen_shows("AUTOLF was ON")) << tmux.capture();
    EXPECT_FALSE(tnc_a.recorded("carrier down"));
    enter("k");

    // The station answers with every byte value but its own command character.
    const std::string answer = "answer from N0BBB-1\r" + every_byte_but_ctrl_c() + "\rend of answer\r";
    b.send(answer);
    ASSERT_TRUE(screen_shows("end of answer")) << tmux.capture();

    tmux.keys({"C-c"});
    enter("D");
    ASSERT_TRUE(wait_until([&] { return tnc_a.recorded("carrier down"); }, AIR_MS)) << tmux.capture();
    ASSERT_TRUE(screen_shows("DISCONNECTED")) << tmux.capture();
    ASSERT_TRUE(b.wait_for("*** DISCONNECTED\r", AIR_MS));
    EXPECT_EQ(b.data().find('\x03'), std::string::npos);

    tmux.keys({"C-b"});
    ASSERT_TRUE(screen_shows("[CAPTURE OFF]")) << tmux.capture();
    const std::string heard = read_file(work.file("heard.txt"));
    EXPECT_NE(heard.find(answer), std::string::npos) << heard.size() << " bytes captured";
    tmux.kill();
    const std::string errors = read_file(work.file("stderr"));
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
}

}  // namespace
