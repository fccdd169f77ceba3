// The real driver's lines that die and come back, against loopback servers in the
// test: the steps told as line events, a network line connected again in the
// background, reconnect=off, and no spinning while a line is away. The schedule of the
// tries runs on the driver's clock, a made-up one here but where what is measured is
// the processor time of a real wait.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "helpers/line_peers.h"
#include "helpers/made_up_clock.h"
#include "platform/lines/revival.h"
#include "platform/real_driver.h"
#include "serial/fossil.h"

namespace {

using peers::ScopedEnv;
using namespace std::string_literals;

// The processor time this process has used, in milliseconds.
long long own_cpu_ms()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000LL + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
}

// The line events that come while the program waits for input, up to `ms` of the
// driver's clock, until `count` have come.
std::vector<LineEvent> events_within(RealDriver& d, MadeUpClock& clock, int ms, std::size_t count = 1)
{
    std::vector<LineEvent> got;
    const long long end = clock.ms() + ms;
    while (got.size() < count && clock.ms() < end) {
        LineEvent e;
        if (d.line_event(e))
            got.push_back(e);
        else
            d.wait_input(static_cast<int>(std::max(end - clock.ms(), 1LL)));
    }
    return got;
}

class TcpRevival : public ::testing::Test {
protected:
    // On the made-up clock, or on the system's (`real`).
    void open_line(bool real = false)
    {
        driver = real ? std::make_unique<RealDriver>() : std::make_unique<RealDriver>(clock);
        ASSERT_TRUE(driver->open(0)) << driver->open_error(0);
        peer.reset(server.accept_for());
        ASSERT_TRUE(peer);
    }
    void TearDown() override
    {
        driver.reset();
        peer.reset();
    }
    void far_end_goes() { peer.reset(); }

    peers::DriverEnv env;
    peers::Listener server;
    MadeUpClock clock;
    std::unique_ptr<RealDriver> driver;
    Fd peer;
};

// The far end goes: the loss is told at once, with what comes next; a new connection
// is made in the background about a second later; once it has stayed up it is told as
// back, and bytes go both ways on it. What came before the loss is still there to read.
TEST_F(TcpRevival, ALostConnectionIsMadeAgainAndTheLineGoesOn)
{
    ScopedEnv com1{"FOSSIL_COM1", "tcp://127.0.0.1:" + std::to_string(server.port) + "?dcd=line"};
    open_line();
    peers::write_all(peer.get(), "before");
    EXPECT_EQ(peers::receive_all(*driver, 1), "b");
    far_end_goes();

    const long long lost_at = clock.ms();
    std::vector<LineEvent> lost = events_within(*driver, clock, 2000);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].port, 0);
    EXPECT_EQ(lost[0].kind, LineEventKind::lost);
    EXPECT_EQ(lost[0].detail, "the far end closed the connection");
    EXPECT_EQ(lost[0].retry, LineRetry::after);
    EXPECT_EQ(lost[0].retry_ms, 1000);
    EXPECT_EQ(driver->status(0) & FOSSIL_DCD, 0);
    EXPECT_NE(driver->status(0) & FOSSIL_TX_EMPTY, 0);
    driver->send(0, 'x');  // nobody to take it: dropped, and nothing blocks
    driver->flush(0);

    // The try is the driver's own: the program only waits.
    std::vector<LineEvent> back;
    while (!peer && clock.ms() - lost_at < 3000) {
        back = events_within(*driver, clock, 50);
        ASSERT_TRUE(back.empty());
        pollfd p{server.fd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0)
            peer.reset(server.accept_for());
    }
    ASSERT_TRUE(peer) << "not connected again";
    EXPECT_GE(clock.ms() - lost_at, 900);
    back = events_within(*driver, clock, Revival::PROVE_MS + 2000);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].kind, LineEventKind::back);
    EXPECT_NE(driver->status(0) & FOSSIL_DCD, 0);

    EXPECT_EQ(peers::receive_all(*driver, 5), "efore");
    driver->send(0, 'y');
    driver->flush(0);
    EXPECT_EQ(peers::read_for(peer.get(), 1), "y");
    peers::write_all(peer.get(), "z");
    EXPECT_EQ(peers::receive_all(*driver, 1), "z");
}

// A try that is refused is told with the next, longer, wait.
TEST_F(TcpRevival, ARefusedTryIsToldWithTheNextWait)
{
    peers::Listener gone;  // replaced below by nothing at all
    const uint16_t port = gone.port;
    ScopedEnv com1{"FOSSIL_COM1", "tcp://127.0.0.1:" + std::to_string(port)};
    driver = std::make_unique<RealDriver>(clock);
    ASSERT_TRUE(driver->open(0)) << driver->open_error(0);
    peer.reset(gone.accept_for());
    ASSERT_TRUE(peer);
    gone.close();
    far_end_goes();
    std::vector<LineEvent> steps = events_within(*driver, clock, 4000, 2);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].kind, LineEventKind::lost);
    EXPECT_EQ(steps[1].kind, LineEventKind::failed);
    EXPECT_EQ(steps[1].detail, "Connection refused");
    EXPECT_EQ(steps[1].retry_ms, 2000);
}

// The program is ending and needs the line that is down (to give the TNC back): it is
// tried at once, not at the next step of its schedule, and reach_line() is true as soon
// as it is open; a line that is open is reached at once.
TEST_F(TcpRevival, AnEndReachesALineThatIsDownAtOnce)
{
    ScopedEnv com1{"FOSSIL_COM1", "tcp://127.0.0.1:" + std::to_string(server.port)};
    open_line();
    EXPECT_TRUE(driver->reach_line(0, 0));
    far_end_goes();
    ASSERT_EQ(events_within(*driver, clock, 2000).size(), 1u);  // lost, the next try in a second
    driver->end_within(8000);
    const long long start = clock.ms();
    EXPECT_TRUE(driver->reach_line(0, 5000));
    EXPECT_LT(clock.ms() - start, 900) << "waited for the schedule's next try";
    peer.reset(server.accept_for());
    ASSERT_TRUE(peer);
    driver->send(0, 'D');
    driver->flush(0);
    EXPECT_EQ(peers::read_for(peer.get(), 1), "D");
}

// Nobody listens: the end tries at once and then as the schedule allows within the time
// it gives, and it does not wait out a time in which no try can come.
TEST_F(TcpRevival, AnEndThatCannotReachTheLineDoesNotWaitPastItsLastTry)
{
    ScopedEnv com1{"FOSSIL_COM1", "tcp://127.0.0.1:" + std::to_string(server.port)};
    open_line();
    server.close();
    far_end_goes();
    ASSERT_EQ(events_within(*driver, clock, 2000).size(), 1u);
    driver->end_within(8000);
    const long long start = clock.ms();
    // Tries at once and a second later; the next would come three seconds in.
    EXPECT_FALSE(driver->reach_line(0, 2500));
    const long long took = clock.ms() - start;
    EXPECT_GE(took, 900);
    EXPECT_LT(took, 2500) << "slept past the last try";
    LineEvent e;
    std::vector<LineEvent> told;
    while (driver->line_event(e))
        told.push_back(e);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].detail, "Connection refused");
    EXPECT_EQ(told[0].retry_ms, 1000);
    EXPECT_EQ(told[1].retry_ms, 2000);
    EXPECT_FALSE(driver->reach_line(0, 0));  // no time: no try
}

// reconnect=off: the loss is told as final, and no connection is tried.
TEST_F(TcpRevival, ReconnectOffLeavesTheLineDead)
{
    ScopedEnv com1{"FOSSIL_COM1", "tcp://127.0.0.1:" + std::to_string(server.port) + "?reconnect=off"};
    open_line();
    far_end_goes();
    std::vector<LineEvent> lost = events_within(*driver, clock, 2000);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].kind, LineEventKind::lost);
    EXPECT_EQ(lost[0].retry, LineRetry::off);
    EXPECT_TRUE(events_within(*driver, clock, 2500).empty());
    // Nor for the program's end, which is told so at once.
    driver->end_within(8000);
    const long long start = clock.ms();
    EXPECT_FALSE(driver->reach_line(0, 5000));
    EXPECT_LT(clock.ms() - start, 500);
    EXPECT_LT(server.accept_for(0), 0) << "connected again";
}

// A network serial server that answers as ser2net does for a port that is taken: it
// offers the COM port option, says so and closes. While the line is away the waits
// sleep (none may poll the dead line over and over), the tries come at a growing
// interval, and each is told.
TEST_F(TcpRevival, APortInUseIsTriedAgainWithoutSpinning)
{
    ScopedEnv com1{"FOSSIL_COM1", "rfc2217://127.0.0.1:" + std::to_string(server.port)};
    const std::string turned_away = "\xff\xfb\x03\xff\xfd\x03\xff\xfb\x01\xff\xfe\x01\xff\xfd\x00\xff\xfb\x00\xff\xfd,"
                                    "Port already in use\r\n"s;
    open_line(true);  // what is measured is a real wait's processor time
    // The server reads what it was sent first (unread, its close would be a reset,
    // which takes its words with it).
    peers::drain(peer.get(), 50);
    peers::write_all(peer.get(), turned_away);
    far_end_goes();
    // The program hands the line a callsign command meanwhile, as the relay's opening
    // does, into the connection the server has reset.
    for (char c : std::string("\x03mycall W1AW\r"))
        driver->send(0, static_cast<uint8_t>(c));
    driver->flush(0);

    const long long cpu_before = own_cpu_ms();
    const long long start = peers::now_ms();
    std::vector<LineEvent> steps;
    // The first try comes a second after the loss, the next two seconds after that.
    const int span = 2500;
    while (peers::now_ms() - start < span) {
        const Fd c(server.accept_for(0));
        if (c) {
            peers::drain(c.get(), 50);
            peers::write_all(c.get(), turned_away);
        }
        LineEvent e;
        if (driver->line_event(e))
            steps.push_back(e);
        else
            driver->wait_input(20);
    }
    EXPECT_LT(own_cpu_ms() - cpu_before, span / 10);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].kind, LineEventKind::lost);
    EXPECT_EQ(steps[1].kind, LineEventKind::failed);
    EXPECT_EQ(steps[1].detail, "the server closed the connection");
    EXPECT_EQ(steps[1].retry_ms, 2000);
    EXPECT_EQ(peers::receive_all(*driver, 21), "Port already in use\r\n");
}

}  // namespace
