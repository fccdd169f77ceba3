// The lines a BBS hands to a door: standard input and output (pipes, a
// pseudo-terminal) and an inherited descriptor (fd:N, a socket or a pseudo-terminal).
// Standard input and output are the test process's own, so those cases run in a
// child made for them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "helpers/line_peers.h"
#include "helpers/made_up_clock.h"
#include "platform/real_driver.h"
#include "platform/telnet.h"
#include "seam/exit_codes.h"
#include "serial/fossil.h"

namespace {

using peers::ScopedEnv;

std::string receive_all(RealDriver& d, std::size_t want, int port = 0)
{
    std::string got;
    long long end = peers::now_ms() + 3000;
    while (got.size() < want && peers::now_ms() < end) {
        int b = d.receive(port);
        if (b < 0) {
            d.wait_input(50);
            continue;
        }
        got.push_back(static_cast<char>(b));
    }
    return got;
}

void send_all(RealDriver& d, std::string_view bytes, int port = 0)
{
    for (char c : bytes)
        d.send(port, static_cast<uint8_t>(c));
    d.flush(port);
}

void send_flushed(RealDriver& d, std::string_view bytes, int port = 0)
{
    for (char c : bytes) {
        d.send(port, static_cast<uint8_t>(c));
        d.flush(port);
    }
}

// Runs `child` in a child process whose standard input and output are `in` and `out`;
// returns its exit code (or -1).
template <class F>
int in_child(int in, int out, F child)
{
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        _exit(child());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

const std::string PING = std::string("ping\xff\x03\x13\x11\r\n", 10);

TEST(StdioLine, PipesCarryEveryByteAndEndOfInputIsTheEndOfCarrier)
{
    peers::DriverEnv env;
    // The line's own carrier, as the caller's line has it.
    ScopedEnv com1("FOSSIL_COM1", "stdio?dcd=line");
    Pipe to_door;
    Pipe from_door;
    ASSERT_TRUE(make_pipe(to_door, 0));
    ASSERT_TRUE(make_pipe(from_door, 0));
    peers::write_all(to_door.write.get(), PING);
    to_door.write.reset();  // and then the caller is gone
    int code = in_child(to_door.read.get(), from_door.write.get(), [] {
        ::close(STDERR_FILENO);
        RealDriver d;
        if (!d.open(0))
            return 10;
        if ((d.status(0) & FOSSIL_DCD) == 0)
            return 11;
        std::string got = receive_all(d, PING.size());
        if (got != PING)
            return 12;
        send_all(d, got);
        // End of input: the carrier drops.
        long long end = peers::now_ms() + 2000;
        while ((d.status(0) & FOSSIL_DCD) != 0 && peers::now_ms() < end)
            d.wait_input(50);
        return (d.status(0) & FOSSIL_DCD) == 0 ? 0 : 13;
    });
    from_door.write.reset();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(peers::read_for(from_door.read.get(), PING.size()), PING);
}

TEST(StdioLine, OnAPseudoTerminalRawWhileOpenAndPutBackAfter)
{
    peers::DriverEnv env;
    ScopedEnv com1("FOSSIL_COM1", "stdio");
    peers::Pty pty;
    termios cooked{};
    tcgetattr(pty.slave, &cooked);
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    cooked.c_iflag |= IXON | ICRNL;
    cooked.c_oflag |= OPOST | ONLCR;
    tcsetattr(pty.slave, TCSANOW, &cooked);
    tcgetattr(pty.slave, &cooked);
    Pipe report;
    ASSERT_TRUE(make_pipe(report, 0));

    // The caller types once the line is raw: bytes that come before are cooked
    // as they arrive.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(pty.slave, STDIN_FILENO);
        dup2(pty.slave, STDOUT_FILENO);
        auto run = [&] {
            RealDriver d;
            if (!d.open(0))
                return 10;
            termios t{};
            tcgetattr(STDIN_FILENO, &t);
            if ((t.c_lflag & (ICANON | ECHO | ISIG)) != 0 || (t.c_iflag & (IXON | ICRNL)) != 0 ||
                (t.c_oflag & OPOST) != 0)
                return 11;
            ssize_t n = write(report.write.get(), "r", 1);
            (void)n;
            // Ctrl-C, Ctrl-S and Ctrl-Q arrive as bytes, CR and LF untranslated.
            if (receive_all(d, PING.size()) != PING)
                return 12;
            send_all(d, PING);
            d.close(0);
            // The shared description stays blocking for the BBS.
            if ((fcntl(STDIN_FILENO, F_GETFL) & O_NONBLOCK) != 0)
                return 13;
            return 0;
        };
        _exit(run());
    }
    EXPECT_EQ(peers::read_for(report.read.get(), 1), "r");
    peers::write_all(pty.master, PING);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(peers::read_for(pty.master, PING.size()), PING);
    termios after{};
    tcgetattr(pty.slave, &after);
    EXPECT_EQ(after.c_lflag, cooked.c_lflag);
    EXPECT_EQ(after.c_iflag, cooked.c_iflag);
    EXPECT_EQ(after.c_oflag, cooked.c_oflag);
}

TEST(StdioLine, TheProgramsOwnTextsGoToStandardError)
{
    peers::DriverEnv env;
    ScopedEnv com1("FOSSIL_COM1", "stdio");
    Pipe out;
    ASSERT_TRUE(make_pipe(out, 0));
    EXPECT_EXIT(
        {
            dup2(out.write.get(), STDOUT_FILENO);
            RealDriver d;
            d.stdout_write("\nKORVELIN /? for brief command-line help\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "KORVELIN /\\? for brief command-line help");
    out.write.reset();
    EXPECT_EQ(peers::drain(out.read.get(), 50), "");  // not a byte to the caller
}

TEST(StdioLine, WithoutAStdioLineTheTextsGoToStandardOutput)
{
    peers::DriverEnv env;
    ScopedEnv com1("FOSSIL_COM1", nullptr);
    Pipe out;
    ASSERT_TRUE(make_pipe(out, 0));
    int code = in_child(STDIN_FILENO, out.write.get(), [] {
        RealDriver d;
        d.stdout_write("hint\n");
        return 0;
    });
    out.write.reset();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(peers::read_for(out.read.get(), 5), "hint\n");
}

void hangup_for_test()
{
    std::fputs("hang-up handler ran\n", stderr);
    end_program(EXIT_HANGUP);
}

TEST(StdioLine, WatchdogEndsTheProgramAtEndOfInput)
{
    peers::DriverEnv env;
    ScopedEnv com1("FOSSIL_COM1", "stdio");
    EXPECT_EXIT(
        {
            Pipe p;
            if (!make_pipe(p, 0))
                std::exit(9);
            dup2(p.read.get(), STDIN_FILENO);
            p.read.reset();
            RealDriver d;
            install_driver(&d);
            d.hangup_handler = hangup_for_test;
            d.watchdog(0, true);  // before the open, as the start-up does it
            if (!d.open(0))
                std::exit(10);
            d.wait_input(100);
            std::fputs("caller here\n", stderr);
            p.write.reset();
            d.wait_input(3000);
            std::exit(11);
        },
        ::testing::ExitedWithCode(EXIT_HANGUP), "caller here\nhang-up handler ran");
}

// ---- fd:N ----

TEST(FdLine, ASocketPassedByTheBbs)
{
    peers::DriverEnv env;
    peers::SocketPair s;
    ASSERT_GE(s.peer, 0);
    ScopedEnv com2("FOSSIL_COM2", s.spec() + "?dcd=line");
    RealDriver d;
    ASSERT_TRUE(d.open(1)) << d.open_error(1);
    EXPECT_EQ(d.describe(1), "COM2 (" + s.spec() + "?dcd=line)");
    peers::write_all(s.peer, PING);
    EXPECT_EQ(receive_all(d, PING.size(), 1), PING);
    send_all(d, PING, 1);
    EXPECT_EQ(peers::read_for(s.peer, PING.size()), PING);
    // Its description is shared with the BBS: still blocking.
    EXPECT_EQ(fcntl(s.line, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(d.status(1) & FOSSIL_DCD, 0);
    s.close_peer();
    long long end = peers::now_ms() + 2000;
    while ((d.status(1) & FOSSIL_DCD) != 0 && peers::now_ms() < end)
        d.wait_input(50);
    EXPECT_EQ(d.status(1) & FOSSIL_DCD, 0);
}

TEST(FdLine, APseudoTerminalPassedByTheBbs)
{
    peers::DriverEnv env;
    peers::Pty pty;
    int fd = dup(pty.slave);
    ScopedEnv com1("FOSSIL_COM1", "fd:" + std::to_string(fd));
    RealDriver d;
    ASSERT_TRUE(d.open(0)) << d.open_error(0);
    peers::write_all(pty.master, PING);
    EXPECT_EQ(receive_all(d, PING.size()), PING);
    send_all(d, PING);
    EXPECT_EQ(peers::read_for(pty.master, PING.size()), PING);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    d.close(0);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the descriptor was the door's to close";
}

TEST(FdLine, DescriptorsThatCannotServe)
{
    peers::DriverEnv env;
    Pipe p;
    ASSERT_TRUE(make_pipe(p, 0));
    const int reading = p.read.get();
    const struct {
        std::string value;
        std::string error;
    } cases[] = {
        {"fd:" + std::to_string(reading),
         "descriptor " + std::to_string(reading) + " is not open for both reading and writing"},
        {"fd:1000", "Bad file descriptor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ScopedEnv com1("FOSSIL_COM1", c.value);
        RealDriver d;
        EXPECT_FALSE(d.open(0));
        EXPECT_EQ(d.open_error(0), c.error);
    }
}

// ---- what a stream keeps back after a flush ----
//
// On a stream, a flush that follows another within a millisecond may come back before
// the bytes have gone, and the driver writes them with what follows: a relay moving
// a text one character per pass then costs a write per chunk, not per character. The
// bytes must still reach the far end before the program waits, when it asks whether
// they have gone, and soon when it keeps calling without waiting.

using peers::SocketPair;

std::string burst_text(std::size_t n)
{
    std::string text;
    for (std::size_t i = 0; i < n; ++i)
        text.push_back(static_cast<char>('a' + i % 26));
    return text;
}

// The relay's two lines over socket pairs: COM1 the caller's, COM2 the TNC's, the
// test holding the far ends.
struct TwoStreams {
    peers::DriverEnv env;
    SocketPair caller;
    SocketPair tnc;
    ScopedEnv com1{"FOSSIL_COM1", caller.spec()};
    ScopedEnv com2{"FOSSIL_COM2", tnc.spec()};
    RealDriver d;

    // Both lines open, or why not.
    ::testing::AssertionResult open()
    {
        for (int port : {0, 1})
            if (!d.open(port))
                return ::testing::AssertionFailure() << d.open_error(port);
        return ::testing::AssertionSuccess();
    }
};

TEST(StreamOutput, AFirstFlushAndOneAfterAQuietSpellWriteBeforeTheyReturn)
{
    peers::DriverEnv env;
    SocketPair s;
    ScopedEnv com1("FOSSIL_COM1", s.spec());
    MadeUpClock clock;
    RealDriver d(clock);
    ASSERT_TRUE(d.open(0)) << d.open_error(0);
    d.send(0, 'a');
    d.flush(0);
    EXPECT_EQ(peers::read_for(s.peer, 1), "a");
    clock.advance_ms(5);  // a quiet spell
    d.send(0, 'b');
    d.flush(0);
    EXPECT_EQ(peers::read_for(s.peer, 1), "b");
}

// After a burst of flushed bytes, each of these calls sees them written before it
// returns: the peer has them with no further driver call.
TEST(StreamOutput, WaitsStatusRequestsAndCloseWriteWhatABurstLeft)
{
    peers::DriverEnv env;
    const struct {
        const char* name;
        void (*then)(RealDriver&);
    } cases[] = {
        {"status", [](RealDriver& d) { EXPECT_NE(d.status(0) & FOSSIL_TX_EMPTY, 0); }},
        {"wait_tx", [](RealDriver& d) { d.wait_tx(0); }},
        {"fossil_wait_tx_empty", [](RealDriver&) { fossil_wait_tx_empty(0); }},
        {"wait_input", [](RealDriver& d) { d.wait_input(1); }},
        {"pause_ms", [](RealDriver& d) { d.pause_ms(1); }},
        {"purge_output", [](RealDriver& d) { d.purge_output(0); }},
        {"purge_input", [](RealDriver& d) { d.purge_input(0); }},
        {"set_line", [](RealDriver& d) { d.set_line(0, 0xE3); }},
        {"flow_control", [](RealDriver& d) { d.flow_control(0, FLOW_XON_XOFF_TX); }},
        {"run_shell", [](RealDriver& d) { d.run_shell("true"); }},
        {"close", [](RealDriver& d) { d.close(0); }},
        {"shutdown", [](RealDriver& d) { d.shutdown(); }},
    };
    const std::string text = burst_text(300);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair s;
        ScopedEnv com1("FOSSIL_COM1", s.spec());
        RealDriver d;
        install_driver(&d);
        ASSERT_TRUE(d.open(0)) << d.open_error(0);
        send_flushed(d, text);
        c.then(d);
        EXPECT_EQ(peers::read_for(s.peer, text.size()), text);
        install_driver(nullptr);
    }
}

// A program that keeps calling the driver without ever waiting (a relay busy with
// the other line) still gets the end of a burst to the peer.
TEST(StreamOutput, ABusyProgramStillGetsTheEndOfABurstOut)
{
    TwoStreams lines;
    ASSERT_TRUE(lines.open());
    RealDriver& d = lines.d;
    SocketPair& caller = lines.caller;
    const std::string text = burst_text(100);
    send_flushed(d, text);
    std::string got;
    long long end = peers::now_ms() + 5000;
    while (got.size() < text.size() && peers::now_ms() < end) {
        d.peek(1);
        d.key_peek();
        got += peers::drain(caller.peer, 0);
    }
    EXPECT_EQ(got, text);
}

// The relay's pass, as relay_loop makes it: at most one character from each line,
// handed on to the other with a flush; after a pass that moved nothing, the wait.
// The caller's '!' ends it. A wait that runs out means the peers were waiting for
// bytes the driver still held while it slept.
struct RelayPasses {
    RealDriver& d;
    bool stopped = false;
    int timeouts = 0;

    void run()
    {
        long long end = peers::now_ms() + 20000;
        while (!stopped && timeouts == 0 && peers::now_ms() < end) {
            bool moved = false;
            if (d.peek(0) >= 0) {
                int c = d.receive(0);
                if (c == '!') {
                    stopped = true;
                } else {
                    d.send(1, static_cast<uint8_t>(c));
                    d.flush(1);
                }
                moved = true;
            }
            if (d.peek(1) >= 0) {
                d.send(0, static_cast<uint8_t>(d.receive(1)));
                d.flush(0);
                moved = true;
            }
            if (!moved && d.wait_input(5000) == WaitResult::timeout)
                ++timeouts;
        }
    }
};

TEST(StreamOutput, ALongTextRelayedACharacterAPassArrivesWholeBeforeTheRelaySleeps)
{
    TwoStreams lines;
    ASSERT_TRUE(lines.open());
    RealDriver& d = lines.d;
    SocketPair& caller = lines.caller;
    SocketPair& tnc = lines.tnc;
    // Several times the driver's buffer, and not a multiple of its chunk.
    std::string text;
    for (int i = 0; i < 20011; ++i)
        text.push_back(static_cast<char>(i % 251 == 250 ? '\r' : ' ' + i % 90));
    std::string got;
    std::thread caller_end([&] {
        got = peers::read_for(caller.peer, text.size(), 20000);
        peers::write_all(caller.peer, "!");
    });
    peers::write_all(tnc.peer, text);
    RelayPasses relay{d};
    relay.run();
    caller_end.join();
    EXPECT_TRUE(relay.stopped);
    EXPECT_EQ(relay.timeouts, 0) << "the end of the text was held while the relay slept";
    EXPECT_EQ(got.size(), text.size());
    EXPECT_TRUE(got == text) << "lost or reordered";
}

TEST(StreamOutput, EachEchoOfARoundTripGoesOutBeforeTheRelaySleeps)
{
    TwoStreams lines;
    ASSERT_TRUE(lines.open());
    RealDriver& d = lines.d;
    SocketPair& caller = lines.caller;
    SocketPair& tnc = lines.tnc;
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        while (!stop) {
            std::string got = peers::read_for(tnc.peer, 1, 50);
            peers::write_all(tnc.peer, got);
        }
    });
    int echoed = 0;
    std::thread caller_end([&] {
        for (int i = 0; i < 200; ++i) {
            std::string c(1, static_cast<char>('a' + i % 26));
            peers::write_all(caller.peer, c);
            if (peers::read_for(caller.peer, 1, 5000) != c)
                break;
            ++echoed;
        }
        peers::write_all(caller.peer, "!");
    });
    RelayPasses relay{d};
    relay.run();
    caller_end.join();
    stop = true;
    echo.join();
    EXPECT_TRUE(relay.stopped);
    EXPECT_EQ(relay.timeouts, 0) << "a character was held while the relay slept";
    EXPECT_EQ(echoed, 200);
}

// The ways the far end holds the transmitter: a flush then waits as it always did,
// in a burst too, until the far end lets go, and the bytes have gone when it returns.
TEST(StreamOutput, AFlushWhileTheFarEndHoldsTheTransmitterWaits)
{
    peers::DriverEnv env;
    using namespace telnet;
    auto com_port = [](uint8_t code) {
        std::string s;
        append_com_port(s, static_cast<uint8_t>(code + CPO_SERVER_OFFSET), std::string_view());
        return s;
    };
    std::string take_option;
    append_negotiation(take_option, DO, OPT_COM_PORT);
    const struct {
        const char* name;
        bool rfc2217;
        std::string hold;
        std::string release;
    } cases[] = {
        {"XOFF on fd:N", false, "\x13", "\x11"},
        {"FLOWCONTROL-SUSPEND on rfc2217://", true, take_option + com_port(CPO_FLOWCONTROL_SUSPEND),
         com_port(CPO_FLOWCONTROL_RESUME)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        peers::Listener server;
        ScopedEnv com1("FOSSIL_COM1", c.rfc2217 ? "rfc2217://127.0.0.1:" + std::to_string(server.port) : pair.spec());
        RealDriver d;
        ASSERT_TRUE(d.open(0)) << d.open_error(0);
        const Fd accepted(c.rfc2217 ? server.accept_for() : -1);
        const int peer = c.rfc2217 ? accepted.get() : pair.peer;
        ASSERT_GE(peer, 0);
        d.flow_control(0, FLOW_XON_XOFF_TX);
        peers::write_all(peer, c.hold);
        for (int i = 0; i < 5; ++i)
            d.wait_input(10);  // the driver takes the hold in
        peers::drain(peer, 50);

        std::atomic<bool> released{false};
        std::thread far_end([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            released = true;
            peers::write_all(peer, c.release);
        });
        d.flush(0);  // a burst: the next flush comes at once
        d.send(0, 'x');
        d.flush(0);
        EXPECT_TRUE(released) << "the flush came back while the transmitter was held";
        far_end.join();
        std::string got = peers::drain(peer, 100);
        EXPECT_NE(got.find('x'), std::string::npos);
    }
}

// Purges and flushes in a burst: what was handed over goes in order, and only what
// the far end holds back is purged.
TEST(StreamOutput, NothingIsReorderedAcrossPurgesAndFlushes)
{
    peers::DriverEnv env;
    SocketPair s;
    ScopedEnv com1("FOSSIL_COM1", s.spec());
    RealDriver d;
    ASSERT_TRUE(d.open(0)) << d.open_error(0);
    send_flushed(d, "ab");
    d.purge_input(0);
    d.send(0, 'c');  // not flushed
    send_flushed(d, "d");
    d.purge_output(0);
    send_flushed(d, "ef");
    d.purge_output(0);
    d.purge_input(0);
    send_flushed(d, "gh");
    d.wait_input(1);
    EXPECT_EQ(peers::read_for(s.peer, 8), "abcdefgh");

    d.flow_control(0, FLOW_XON_XOFF_TX);
    peers::write_all(s.peer, "\x13");
    for (int i = 0; i < 5; ++i)
        d.wait_input(10);
    d.send(0, 'X');  // held, and purged
    d.purge_output(0);
    peers::write_all(s.peer, "\x11");
    for (int i = 0; i < 5; ++i)
        d.wait_input(10);
    send_flushed(d, "ij");
    d.wait_input(1);
    EXPECT_EQ(peers::drain(s.peer, 100), "ij");
}

}  // namespace
