// Our own AX.25 link layer against Direwolf's: Direwolf modems that hear each other
// (radio_rig.h), tncsim --kiss on modem A's KISS port and tncsim --agw on modem B,
// whose connected-mode stack is Direwolf's. Connects each way, 4 KB each way with
// every byte value but Ctrl-C (0x03, the TNC's command character in converse mode,
// which never goes over the air), disconnects each way, and the same over a channel
// that loses bursts of audio; and a connect through a third modem that digipeats.
// ECHO, AUTOLF and XFLOW off make every other byte pass unchanged; without flow
// control a TNC drops what outruns its buffer, so both have one that holds all 4 KB.
// A minute or two each at 1200 bit/s: label "radio".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "radio_test.h"

namespace {

using namespace tncsim_test;
using namespace radio_test;

constexpr int TRANSFER_MS = 150000;  // 4 KB at 1200 bit/s, with retries
const std::vector<std::string> BIG_BUFFER{"--buffer", "8192"};

// About 4 KB: every byte value but Ctrl-C, sixteen times, and a line end.
std::string four_kb()
{
    std::string text;
    for (int i = 0; i < 16; ++i)
        text += every_byte_but_ctrl_c();
    return text + "\r";
}

// `text` from one station's client to the other's, whole and unchanged.
void crosses(Client& from, Client& to, const std::string& text, int ms, const RadioRig& rig)
{
    from.send(text);
    ASSERT_TRUE(to.wait_for(text, ms)) << to.rest().size() << " bytes of " << text.size() << "\n" << rig.logs();
    EXPECT_EQ(to.consumed(), text);
}

// The station whose client is `c` clears the link; both hear the end.
void clears(Client& c, Client& other, const RadioRig& rig)
{
    c.send("\x03");
    ASSERT_TRUE(c.wait_for("cmd:"));
    c.send("d\r");
    ASSERT_TRUE(c.wait_for("*** DISCONNECTED\rcmd:", AIR_MS)) << rig.logs();
    ASSERT_TRUE(other.wait_for("*** DISCONNECTED\rcmd:", AIR_MS)) << rig.logs();
}

class RadioKiss : public RadioTest, public ::testing::WithParamInterface<int> {};

// A (ours, KISS) calls B (Direwolf's stack), 4 KB each way, A clears; then B calls
// A, and B clears. With loss, each modem misses one burst of audio in ten.
TEST_P(RadioKiss, ConnectsDataAndDisconnectsEachWay)
{
    const int loss = GetParam();
    start(RigSetup{1200, loss, loss > 0 ? 10 : 3});
    if (HasFatalFailure() || IsSkipped())
        return;
    Sim sim_a(tnc_options(kiss(rig->a()), BIG_BUFFER));
    Sim sim_b(tnc_options(agw(rig->b()), BIG_BUFFER));
    Client a(sim_a.port());
    Client b(sim_b.port());
    station(a, "N0AAA-1");
    station(b, "N0BBB-1");

    a.send("c n0bbb-1\r");
    ASSERT_TRUE(a.wait_for("*** CONNECTED to N0BBB-1\r", AIR_MS)) << rig->logs();
    ASSERT_TRUE(b.wait_for("*** CONNECTED to N0AAA-1\r", AIR_MS));
    EXPECT_EQ(carrier(a), 1);
    crosses(a, b, four_kb(), TRANSFER_MS, *rig);
    crosses(b, a, four_kb(), TRANSFER_MS, *rig);
    clears(a, b, *rig);
    EXPECT_EQ(carrier(a), 0);

    b.send("c n0aaa-1\r");
    ASSERT_TRUE(b.wait_for("*** CONNECTED to N0AAA-1\r", AIR_MS)) << rig->logs();
    ASSERT_TRUE(a.wait_for("*** CONNECTED to N0BBB-1\r", AIR_MS)) << rig->logs();
    EXPECT_EQ(carrier(a), 1);
    crosses(b, a, "called you\r", AIR_MS, *rig);
    crosses(a, b, "heard you\r", AIR_MS, *rig);
    clears(b, a, *rig);
    EXPECT_EQ(carrier(a), 0);
    EXPECT_EQ(a.rest(), "");
    if (loss > 0) {  // the air did lose bursts of each modem
        EXPECT_GT(rig->bursts_lost_from(0), 0u) << rig->air_log();
        EXPECT_GT(rig->bursts_lost_from(1), 0u) << rig->air_log();
    }
}

INSTANTIATE_TEST_SUITE_P(Channel, RadioKiss, ::testing::Values(0, 10), [](const ::testing::TestParamInfo<int>& p) {
    return p.param == 0 ? std::string("Clean") : "Lossy" + std::to_string(p.param);
});

// A third modem, N0DIG, repeats what is addressed through it (Direwolf's CDIGIPEAT).
// All three hear each other, so A and B also hear each other's frames before they
// are repeated, and ignore them; the air sums what two transmit at once. A calls B
// via N0DIG; B answers over the path reversed; every byte value each way; A clears.
// Then B calls A via N0DIG, and our link layer answers over the path reversed.
class RadioKissVia : public RadioTest {};

TEST_F(RadioKissVia, ConnectsThroughADigipeaterWithDataBothWays)
{
    start(RigSetup{1200, 0, 5, true});
    if (HasFatalFailure() || IsSkipped())
        return;
    Sim sim_a(tnc_options(kiss(rig->a())));
    Sim sim_b(tnc_options(agw(rig->b())));
    Client a(sim_a.port());
    Client b(sim_b.port());
    station(a, "N0AAA-1");
    station(b, "N0BBB-1");

    a.send("c n0bbb-1 via n0dig\r");
    ASSERT_TRUE(a.wait_for("*** CONNECTED to N0BBB-1\r", AIR_MS)) << rig->logs();
    ASSERT_TRUE(b.wait_for("*** CONNECTED to N0AAA-1\r", AIR_MS)) << rig->logs();
    const std::string text = every_byte_but_ctrl_c() + "\r";
    crosses(a, b, text, TRANSFER_MS, *rig);
    crosses(b, a, text, TRANSFER_MS, *rig);
    clears(a, b, *rig);
    std::string digi = rig->log(2);
    EXPECT_NE(digi.find("N0AAA-1>N0BBB-1,N0DIG*:(SABME"), std::string::npos) << digi;
    EXPECT_NE(digi.find("N0BBB-1>N0AAA-1,N0DIG*:(UA"), std::string::npos) << digi;

    const std::size_t heard_before = digi.size();
    b.send("c n0aaa-1 via n0dig\r");
    ASSERT_TRUE(b.wait_for("*** CONNECTED to N0AAA-1\r", AIR_MS)) << rig->logs();
    ASSERT_TRUE(a.wait_for("*** CONNECTED to N0BBB-1\r", AIR_MS)) << rig->logs();
    crosses(b, a, text, TRANSFER_MS, *rig);
    crosses(a, b, text, TRANSFER_MS, *rig);
    clears(b, a, *rig);
    digi = rig->log(2).substr(heard_before);
    EXPECT_NE(digi.find("N0AAA-1>N0BBB-1,N0DIG*:(UA"), std::string::npos) << digi;
    EXPECT_NE(digi.find("N0AAA-1>N0BBB-1,N0DIG*:(I cmd"), std::string::npos) << digi;
}

}  // namespace
