// The raw TCP line against a loopback server in the test.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "helpers/line_peers.h"
#include "platform/lines/line.h"
#include "platform/real_driver.h"
#include "seam/exit_codes.h"
#include "serial/fossil.h"

namespace {

using peers::ScopedEnv;

// Checks a RealDriver whose port 0 is a TCP connection to a listener in the same process, then a
// refused open and what the watchdog does when the far end closes. In the fixture tests the driver
// connects first and the test then accepts, so peer is the far end: bytes written there come out
// of the driver, and the other way round. The watchdog tests build their own driver inside a child
// process, because the program is expected to end there.
class TcpLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        driver = std::make_unique<RealDriver>();
        // The connect finishes while the listener has not accepted yet, since the kernel completes
        // it into the listen queue; one thread can therefore open first and accept after.
        ASSERT_TRUE(driver->open(0)) << driver->open_error(0);
        peer.reset(server.accept_for());
        ASSERT_TRUE(peer);
    }
    void TearDown() override
    {
        driver.reset();
        peer.reset();
    }

    std::string receive_all(std::size_t want) { return peers::receive_all(*driver, want, 0, 5000); }
    // Hands the bytes over without a flush, so a test can look at output that is still held, or
    // flush when it wants them gone.
    void send_all(std::string_view bytes)
    {
        for (char c : bytes)
            driver->send(0, static_cast<uint8_t>(c));
    }

    peers::DriverEnv env;
    // Must stay above com1, whose initialiser reads server.port: members are built in the order
    // they are declared.
    peers::Listener server;
    // The line's own carrier: up while connected.
    ScopedEnv com1{"FOSSIL_COM1", "tcp://127.0.0.1:" + std::to_string(server.port) + "?dcd=line"};
    std::unique_ptr<RealDriver> driver;
    Fd peer;
};

std::string every_byte()
{
    std::string all;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    return all;
}

TEST_F(TcpLine, EveryByteValueBothWays)
{
    EXPECT_EQ(driver->peek(0), -1);
    EXPECT_NE(driver->status(0) & FOSSIL_DCD, 0);  // up while connected
    std::string all = every_byte();
    send_all(all);
    driver->flush(0);
    EXPECT_NE(driver->status(0) & FOSSIL_TX_EMPTY, 0);
    EXPECT_EQ(peers::read_for(peer.get(), all.size()), all);

    peers::write_all(peer.get(), all);
    EXPECT_EQ(receive_all(all.size()), all);
}

TEST_F(TcpLine, NothingIsLostWhenTheProgramFallsBehind)
{
    // Far more than the driver's buffer: the rest waits in the socket.
    std::string lots;
    // 7 is odd, so the pattern runs through all 256 values before it repeats, and a lost or
    // swapped piece shows up in the comparison. At i = 37, 259 & 0xFF gives 3.
    for (int i = 0; i < 200000; ++i)
        lots.push_back(static_cast<char>((i * 7) & 0xFF));
    // A thread of its own, since the write can block once the socket buffers are full and only the
    // reading below makes room.
    std::thread writer([&] { peers::write_all(peer.get(), lots); });
    std::string got = receive_all(lots.size());
    writer.join();
    EXPECT_EQ(got.size(), lots.size());
    EXPECT_TRUE(got == lots);

    // And the other way: send waits for room while the far end is slow to read.
    std::string back;
    std::thread reader([&] {
        // The delay lets send_all run ahead of the reader.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        back = peers::read_for(peer.get(), lots.size(), 10000);
    });
    send_all(lots);
    driver->flush(0);
    // The join must come before back is looked at, as the reader thread writes it.
    reader.join();
    EXPECT_EQ(back.size(), lots.size());
    EXPECT_TRUE(back == lots);
}

TEST_F(TcpLine, ClosedByTheFarEnd)
{
    peers::write_all(peer.get(), "bye");
    peer.reset();
    // What came before the close is still read; then the carrier is gone.
    EXPECT_EQ(receive_all(3), "bye");
    // The deadline turns a close that is not noticed into a failed check instead of a hang.
    long long end = peers::now_ms() + 2000;
    while ((driver->status(0) & FOSSIL_DCD) != 0 && peers::now_ms() < end)
        driver->wait_input(50);
    uint16_t s = driver->status(0);
    EXPECT_EQ(s & FOSSIL_DCD, 0);
    EXPECT_NE(s & FOSSIL_TX_EMPTY, 0);
    // Nothing more can go: a send neither blocks nor kills the program (SIGPIPE).
    send_all("lost");
    driver->flush(0);
    EXPECT_EQ(driver->peek(0), -1);
}

TEST_F(TcpLine, PurgeInputDropsWhatTheSocketHolds)
{
    peers::write_all(peer.get(), "abc");
    long long end = peers::now_ms() + 2000;
    // Waits until the driver shows input from "abc", so that the purge meets bytes already taken
    // in as well as "def", written later.
    while (driver->peek(0) < 0 && peers::now_ms() < end)
        driver->wait_input(50);
    peers::write_all(peer.get(), "def");
    ASSERT_TRUE(peers::wait_delivered(peer.get()));
    driver->purge_input(0);
    EXPECT_EQ(driver->peek(0), -1);
    // "x" coming out first proves that nothing of "abcdef" was left and that the line still works
    // after a purge.
    peers::write_all(peer.get(), "x");
    EXPECT_EQ(receive_all(1), "x");
}

TEST_F(TcpLine, TheDriverTakesXonXoffOnAStream)
{
    driver->flow_control(0, FLOW_XON_XOFF_TX | FLOW_XON_XOFF_RX);
    peers::write_all(peer.get(), "\x13");
    ASSERT_TRUE(peers::wait_delivered(peer.get()));
    // The XOFF (0x13) has been delivered by now, yet it is not input: the driver acts on it and
    // keeps it out of the data.
    EXPECT_EQ(driver->peek(0), -1);
    send_all("held");
    driver->wait_tx(0);
    EXPECT_EQ(driver->status(0) & FOSSIL_TX_EMPTY, 0);
    EXPECT_EQ(peers::drain(peer.get(), 100), "");
    peers::write_all(peer.get(), "\x11");
    driver->flush(0);
    EXPECT_EQ(peers::read_for(peer.get(), 4), "held");

    // The input buffer filling holds the far end back, and its draining lets it go.
    std::string burst(Line::INPUT_HIGH + 100, 'k');
    peers::write_all(peer.get(), burst);
    std::string back;
    long long end = peers::now_ms() + 3000;
    // Only pauses here and reads nothing from the driver, so its input stays above INPUT_HIGH
    // until the XOFF has been sent.
    while (back.empty() && peers::now_ms() < end) {
        driver->pause_ms(10);
        back += peers::drain(peer.get(), 0);
    }
    EXPECT_EQ(back, "\x13");
    EXPECT_EQ(receive_all(burst.size()), burst);
    // Exactly one XON (0x11), sent once the reading above has emptied the buffer.
    EXPECT_EQ(peers::drain(peer.get(), 100), "\x11");

    // Flow control off again: the bytes are data.
    driver->flow_control(0, 0);
    peers::write_all(peer.get(), "\x13\x11");
    EXPECT_EQ(receive_all(2), "\x13\x11");
}

TEST(TcpOpen, RefusedConnectionSaysWhy)
{
    peers::DriverEnv env;
    // No listener is on this port, so the connect is refused at once.
    std::string value = "tcp://127.0.0.1:" + std::to_string(peers::unused_port());
    ScopedEnv com2("FOSSIL_COM2", value);
    RealDriver d;
    EXPECT_FALSE(d.open(1));
    EXPECT_EQ(d.open_error(1), "Connection refused");
    EXPECT_EQ(d.describe(1), "COM2 (" + value + ")");
}

void hangup_for_test()
{
    std::fputs("hang-up handler ran\n", stderr);
    end_program(EXIT_HANGUP);
}

TEST(TcpWatchdog, TheFarEndClosingRunsTheHangupHandler)
{
    peers::DriverEnv env;
    // The child's exit code tells the outcomes apart: 10 if the open failed, 11 if the hang-up
    // went unnoticed. "connected" is printed after a wait with the watchdog on, so the pattern
    // also proves that a live connection does not set it off.
    EXPECT_EXIT(
        {
            peers::Listener server;
            ScopedEnv com1("FOSSIL_COM1", "tcp://127.0.0.1:" + std::to_string(server.port));
            RealDriver d;
            install_driver(&d);
            d.hangup_handler = hangup_for_test;
            if (!d.open(0))
                std::exit(10);
            Fd peer(server.accept_for());
            d.watchdog(0, true);
            d.wait_input(100);
            std::fputs("connected\n", stderr);
            peer.reset();
            d.wait_input(3000);
            std::exit(11);
        },
        ::testing::ExitedWithCode(EXIT_HANGUP), "connected\nhang-up handler ran");
}

TEST(TcpWatchdog, WithoutAHandlerTheProgramEndsWithTheHangupCode)
{
    peers::DriverEnv env;
    // The far end is closed before the watchdog is switched on, so the loss has to be found during
    // the sends or the wait that follows; reaching exit code 11 fails the test.
    EXPECT_EXIT(
        {
            peers::Listener server;
            ScopedEnv com1("FOSSIL_COM1", "tcp://127.0.0.1:" + std::to_string(server.port));
            RealDriver d;
            install_driver(&d);
            if (!d.open(0))
                std::exit(10);
            Fd taken(server.accept_for());
            taken.reset();  // the far end hangs up at once
            d.watchdog(0, true);
            // Caught inside a send as well as inside a wait.
            for (int i = 0; i < 100000; ++i)
                d.send(0, 'x');
            d.wait_input(3000);
            std::exit(11);
        },
        ::testing::ExitedWithCode(EXIT_HANGUP), "");
}

}  // namespace
