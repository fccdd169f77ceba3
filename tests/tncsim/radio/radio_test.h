// What the radio tests share: the rig for each test (skipped where Direwolf is not
// installed), a station's TNC client set up to pass every byte, and its carrier.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "radio_rig.h"
#include "tncsim_harness.h"

namespace radio_test {

inline constexpr int AIR_MS = 30000;  // a connect, a disconnect or a short answer over the air

// A client on a tncsim that passes every byte: ECHO, AUTOLF and XFLOW off (with
// XFLOW on, XON and XOFF from the terminal are flow control). MONITOR off, so that
// what else it hears (a DISC sent again when our UA was lost) is not shown between
// the links.
inline void station(tncsim_test::Client& c, const std::string& call)
{
    c.start_rfc2217();
    ASSERT_TRUE(c.wait_for("cmd:"));
    c.send("\x03mycall " + call + "\recho off\rautolf off\rmonitor off\rxflow off\r");
    ASSERT_TRUE(c.wait_for("XFLOW was ON\rcmd:"));
}

// The carrier detect the client was last told of: 1 or 0, -1 for none yet.
inline int carrier(const tncsim_test::Client& c)
{
    const auto states = c.modem_states();
    return states.empty() ? -1 : (states.back().state & 0x80) != 0;
}

// The TNC options of a station's tncsim: no pacing to the client, the radio, then more.
inline std::vector<std::string> tnc_options(const std::vector<std::string>& radio,
                                            const std::vector<std::string>& more = {})
{
    std::vector<std::string> args{"--no-pace"};
    args.insert(args.end(), radio.begin(), radio.end());
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// A test on a rig of its own, started by start().
class RadioTest : public ::testing::Test {
protected:
    std::unique_ptr<RadioRig> rig;

    void start(RigSetup setup = {})
    {
        if (!direwolf_available())
            GTEST_SKIP() << "direwolf is not installed (scripts/test.sh installs it)";
        rig = std::make_unique<RadioRig>(setup);
        ASSERT_TRUE(rig->ready()) << rig->logs();
    }

    // tncsim's radio options for modem `s`: its KISS port (our link layer) or its AGW
    // port (Direwolf's).
    std::vector<std::string> kiss(const RadioRig::Station& s) const { return {"--kiss", rig->kiss(s)}; }
    std::vector<std::string> agw(const RadioRig::Station& s) const { return {"--agw", rig->agw(s)}; }
};

}  // namespace radio_test
