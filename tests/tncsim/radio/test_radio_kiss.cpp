// Our own AX.25 link layer against Direwolf's: two Direwolf modems that hear each
// other (radio_rig.h), tncsim --kiss on modem A's KISS port and tncsim --agw on
// modem B, whose connected-mode stack is Direwolf's. Connects each way, 4 KB each way
// with every byte value but Ctrl-C (0x03, the TNC's command character in converse
// mode, which never goes over the air), disconnects each way, and the same over a
// channel that loses bursts of audio. ECHO, AUTOLF and XFLOW off make every other
// byte pass unchanged (with XFLOW on, XON and XOFF from the terminal would be flow
// control); without flow control a TNC drops what outruns its buffer, so both have
// one that holds all 4 KB. A minute or two each at 1200 bit/s: label "radio".
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "radio_rig.h"
#include "tncsim_harness.h"

namespace {

using namespace tncsim_test;
using radio_test::RadioRig;
using radio_test::RigSetup;

constexpr int AIR_MS = 30000;        // a connect or a disconnect over the air
constexpr int TRANSFER_MS = 150000;  // 4 KB at 1200 bit/s, with retries

// A client on a tncsim that passes every byte: ECHO, AUTOLF and XFLOW off; MONITOR
// off, so that what else it hears (a DISC sent again when our UA was lost) is not
// shown between the links.
void station(Client& c, const std::string& call)
{
    c.start_rfc2217();
    ASSERT_TRUE(c.wait_for("cmd:"));
    c.send("\x03mycall " + call + "\recho off\rautolf off\rmonitor off\rxflow off\r");
    ASSERT_TRUE(c.wait_for("XFLOW was ON\rcmd:"));
}

int carrier(const Client& c)
{
    const auto states = c.modem_states();
    return states.empty() ? -1 : (states.back().state & 0x80) != 0;
}

// About 4 KB: every byte value but Ctrl-C, sixteen times, and a line end.
std::string four_kb()
{
    std::string text;
    for (int i = 0; i < 16; ++i)
        text += every_byte_but_ctrl_c();
    return text + "\r";
}

class RadioKiss : public ::testing::TestWithParam<int> {
protected:
    std::unique_ptr<RadioRig> rig;

    void start(RigSetup setup)
    {
        if (!radio_test::direwolf_available())
            GTEST_SKIP() << "direwolf is not installed (scripts/test.sh installs it)";
        rig = std::make_unique<RadioRig>(setup);
        ASSERT_TRUE(rig->ready()) << rig->logs();
    }
};

// A (ours, KISS) calls B (Direwolf's stack), 4 KB each way, A clears; then B calls
// A, and B clears. With loss, each modem misses one burst of audio in ten.
TEST_P(RadioKiss, ConnectsDataAndDisconnectsEachWay)
{
    const int loss = GetParam();
    start(RigSetup{1200, loss, loss > 0 ? 10 : 3});
    if (HasFatalFailure() || IsSkipped())
        return;
    Sim sim_a({"--no-pace", "--buffer", "8192", "--kiss", rig->kiss(rig->a())});
    Sim sim_b({"--no-pace", "--buffer", "8192", "--agw", rig->agw(rig->b())});
    Client a(sim_a.port());
    Client b(sim_b.port());
    station(a, "N0AAA-1");
    station(b, "N0BBB-1");

    a.send("c n0bbb-1\r");
    ASSERT_TRUE(a.wait_for("*** CONNECTED to N0BBB-1\r", AIR_MS)) << rig->logs();
    ASSERT_TRUE(b.wait_for("*** CONNECTED to N0AAA-1\r", AIR_MS));
    EXPECT_EQ(carrier(a), 1);

    const std::string text = four_kb();
    a.send(text);
    ASSERT_TRUE(b.wait_for(text, TRANSFER_MS)) << b.rest().size() << " bytes of " << text.size() << "\n" << rig->logs();
    EXPECT_EQ(b.consumed(), text);
    b.send(text);
    ASSERT_TRUE(a.wait_for(text, TRANSFER_MS)) << a.rest().size() << " bytes of " << text.size() << "\n" << rig->logs();
    EXPECT_EQ(a.consumed(), text);

    a.send("\x03");
    ASSERT_TRUE(a.wait_for("cmd:"));
    a.send("d\r");
    ASSERT_TRUE(a.wait_for("*** DISCONNECTED\rcmd:", AIR_MS)) << rig->logs();
    ASSERT_TRUE(b.wait_for("*** DISCONNECTED\rcmd:", AIR_MS)) << rig->logs();
    EXPECT_EQ(carrier(a), 0);

    b.send("c n0aaa-1\r");
    ASSERT_TRUE(b.wait_for("*** CONNECTED to N0AAA-1\r", AIR_MS)) << rig->logs();
    ASSERT_TRUE(a.wait_for("*** CONNECTED to N0BBB-1\r", AIR_MS)) << rig->logs();
    EXPECT_EQ(carrier(a), 1);
    b.send("called you\r");
    ASSERT_TRUE(a.wait_for("called you\r", AIR_MS)) << rig->logs();
    a.send("heard you\r");
    ASSERT_TRUE(b.wait_for("heard you\r", AIR_MS)) << rig->logs();
    b.send("\x03");
    ASSERT_TRUE(b.wait_for("cmd:"));
    b.send("d\r");
    ASSERT_TRUE(b.wait_for("*** DISCONNECTED\rcmd:", AIR_MS)) << rig->logs();
    ASSERT_TRUE(a.wait_for("*** DISCONNECTED\rcmd:", AIR_MS)) << rig->logs();
    EXPECT_EQ(carrier(a), 0);
    EXPECT_EQ(a.rest(), "");
}

INSTANTIATE_TEST_SUITE_P(Channel, RadioKiss, ::testing::Values(0, 10), [](const ::testing::TestParamInfo<int>& p) {
    return p.param == 0 ? std::string("Clean") : "Lossy" + std::to_string(p.param);
});

}  // namespace
