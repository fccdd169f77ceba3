// The table of ports (platform/driver/ports.h) on its own, over times the test hands
// in: the port map's names, the watchdog's look, and a line that dies told as line
// events, tried again on its schedule and kept to its bound, with no time passing.
#include "platform/driver/ports.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "helpers/line_peers.h"
#include "platform/lines/revival.h"

namespace {

using peers::ScopedEnv;

constexpr long long START_US = 1000000000LL;

bool no_give_up()
{
    return false;
}

std::vector<LineEvent> all_events(Ports& ports)
{
    std::vector<LineEvent> got;
    LineEvent e;
    while (ports.take_event(e))
        got.push_back(e);
    return got;
}

// Looks as the waits would have the driver look: at `now_ms`, and every
// CONNECT_LOOK_MS after while a connect is under way, until one more event is posted
// (a second at most); `now_ms` is left at the moment it was.
void look_until_posted(Ports& ports, long long& now_ms)
{
    const uint64_t before = ports.events_posted();
    for (int i = 0; i < 10; ++i) {
        ports.look(now_ms * 1000, false);
        if (ports.events_posted() != before)
            return;
        now_ms += Ports::CONNECT_LOOK_MS;
    }
}

TEST(Ports, TheMapNamesAPortOnceAndAStdioLineIsTheCallersStandardOutput)
{
    peers::DriverEnv env;
    ScopedEnv com2("FOSSIL_COM2", "tcp://127.0.0.1:1");
    ScopedEnv com1("FOSSIL_COM1", nullptr);
    Ports ports;
    EXPECT_FALSE(ports.stdio_mapped());
    EXPECT_TRUE(ports.named(1));
    EXPECT_FALSE(ports.named(0));
    std::string why;
    EXPECT_FALSE(ports.name(1, "stdio", why));
    EXPECT_EQ(why, "FOSSIL_COM2 is set already");
    EXPECT_TRUE(ports.name(0, "stdio", why)) << why;
    EXPECT_TRUE(ports.stdio_mapped());
    EXPECT_EQ(ports.describe(0), "COM1 (stdio)");
    EXPECT_FALSE(ports.valid(64, why));
    EXPECT_EQ(ports.open(64, no_give_up), Ports::Opened::refused);
    EXPECT_EQ(ports.open_error(64), "COM65 is outside the port map: COM1 to COM64 are accepted");
}

TEST(Ports, AWatchedLineThatDiesEndsTheLookAndTheProgramHangsUp)
{
    peers::DriverEnv env;
    peers::SocketPair caller;
    ScopedEnv com1("FOSSIL_COM1", caller.spec());
    Ports ports;
    ports.watchdog(0, true);  // before the open, as the start-up has it
    ASSERT_EQ(ports.open(0, no_give_up), Ports::Opened::open) << ports.open_error(0);
    EXPECT_FALSE(ports.look(START_US, false));
    caller.close_peer();
    ports.line(0)->pump_input(START_US);  // what a wait's sleep hands on
    EXPECT_TRUE(ports.look(START_US, false));
    EXPECT_FALSE(ports.look(START_US, true)) << "while the program ends the watchdog only watches";
    EXPECT_TRUE(all_events(ports).empty()) << "a watched line ends the session, and is not tried again";
}

TEST(Ports, ALineHandedOverThatDiesIsToldOnceAndCannotBeHadAgain)
{
    peers::DriverEnv env;
    peers::SocketPair tnc;
    ScopedEnv com2("FOSSIL_COM2", tnc.spec());
    Ports ports;
    ASSERT_EQ(ports.open(1, no_give_up), Ports::Opened::open) << ports.open_error(1);
    tnc.close_peer();
    ports.line(1)->pump_input(START_US);
    EXPECT_FALSE(ports.look(START_US, false));
    const std::vector<LineEvent> told = all_events(ports);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].port, 1);
    EXPECT_EQ(told[0].kind, LineEventKind::lost);
    EXPECT_EQ(told[0].retry, LineRetry::none);
    EXPECT_EQ(ports.events_posted(), 1u);
    EXPECT_FALSE(ports.look(START_US + 60000000LL, false));
    EXPECT_TRUE(all_events(ports).empty());
    EXPECT_TRUE(ports.reach_over(1, START_US / 1000, START_US / 1000 + 5000)) << "nothing to wait for";
}

// Nobody listens any more: each try is refused at once, told with the next, longer,
// wait; the events not taken are kept to their bound, the oldest dropped first.
TEST(Ports, TriesComeOnTheirScheduleAndTheEventsNotTakenAreBounded)
{
    peers::DriverEnv env;
    peers::Listener server;
    ScopedEnv com2("FOSSIL_COM2", "tcp://127.0.0.1:" + std::to_string(server.port));
    Ports ports;
    ASSERT_EQ(ports.open(1, no_give_up), Ports::Opened::open) << ports.open_error(1);
    Fd peer(server.accept_for());
    ASSERT_TRUE(peer);
    server.close();
    peer.reset();
    long long now_ms = START_US / 1000;
    while (!ports.line(1)->dead())
        ports.line(1)->pump_input(now_ms * 1000);
    ports.look(now_ms * 1000, false);
    std::vector<LineEvent> told = all_events(ports);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].kind, LineEventKind::lost);
    EXPECT_EQ(told[0].retry_ms, Revival::FIRST_MS);

    // Each try at the moment it is due, as a wait's sleep would wake for it.
    std::vector<long long> waits;
    for (int i = 0; i < 6; ++i) {
        now_ms += told.back().retry_ms - 1;
        ports.look(now_ms * 1000, false);
        EXPECT_TRUE(all_events(ports).empty()) << "tried before its time";
        now_ms += 1;
        look_until_posted(ports, now_ms);
        told = all_events(ports);
        ASSERT_EQ(told.size(), 1u) << "try " << i;
        EXPECT_EQ(told[0].kind, LineEventKind::failed);
        EXPECT_EQ(told[0].detail, "Connection refused");
        waits.push_back(told[0].retry_ms);
    }
    EXPECT_EQ(waits, (std::vector<long long>{2000, 4000, 8000, 16000, 30000, 30000}));

    // Many more, none taken.
    for (std::size_t i = 0; i < Ports::LINE_EVENTS_KEPT + 10; ++i) {
        now_ms += Revival::LONGEST_MS;
        look_until_posted(ports, now_ms);
    }
    EXPECT_EQ(ports.events_posted(), 7u + Ports::LINE_EVENTS_KEPT + 10);
    EXPECT_EQ(all_events(ports).size(), Ports::LINE_EVENTS_KEPT);
}

}  // namespace
