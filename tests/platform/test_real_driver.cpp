// The driver beside its lines: the wait, the signals a BBS sends, the hang-up path
// working the TNC's line from inside whatever call noticed the loss, the shell, the
// port map's refusals, and standard output once the screen is the driver's.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "helpers/line_peers.h"
#include "helpers/made_up_clock.h"
#include "platform/real_driver.h"
#include "seam/exit_codes.h"
#include "serial/fossil.h"

namespace {

using peers::ScopedEnv;

using SocketLine = peers::SocketPair;

// Forks; the child runs `body` and exits with what it returns. The parent gets the
// exit code (-1 when the child did not exit by itself).
template <class F>
int child_exit_code(F body)
{
    pid_t pid = fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// On a made-up clock: the waits' timeouts pass without taking any time.
TEST(Wait, InputWakesItAndALeftoverByteDoesNotWakeItAgain)
{
    peers::DriverEnv env;
    SocketLine s;
    ScopedEnv com1("FOSSIL_COM1", s.spec());
    MadeUpClock clock;
    RealDriver d(clock);
    ASSERT_TRUE(d.open(0)) << d.open_error(0);
    EXPECT_EQ(d.wait_input(0), WaitResult::timeout);
    const long long before = clock.ms();
    EXPECT_EQ(d.wait_input(30), WaitResult::timeout);
    EXPECT_EQ(clock.ms() - before, 30);
    peers::write_all(s.peer, "a");
    EXPECT_EQ(d.wait_input(2000), WaitResult::input);
    // The program leaves the byte where it is (the TNC's output during chat): the
    // next wait sleeps instead of waking at once, over and over.
    EXPECT_EQ(d.wait_input(30), WaitResult::timeout);
    EXPECT_EQ(d.peek(0), 'a');
    peers::write_all(s.peer, "b");
    EXPECT_EQ(d.wait_input(2000), WaitResult::input);
    EXPECT_EQ(d.receive(0), 'a');
    EXPECT_EQ(d.receive(0), 'b');
}

TEST(Wait, HeadlessNoKeyEverWaits)
{
    peers::DriverEnv env;
    MadeUpClock clock;
    RealDriver d(clock);
    EXPECT_EQ(d.key_peek(), -1);
    EXPECT_EQ(d.wait_input(20), WaitResult::timeout);
    EXPECT_EQ(clock.timeouts, std::vector<long long>{20000});
}

TEST(PortMap, TheDriverRefusesWhatTheMapDoesNotHold)
{
    peers::DriverEnv env;
    ScopedEnv com5("FOSSIL_COM5", "serial0");
    ScopedEnv com1("FOSSIL_COM1", nullptr);
    RealDriver d;
    std::string why;
    EXPECT_TRUE(d.port_valid(0, why));
    EXPECT_FALSE(d.port_valid(4, why));
    EXPECT_NE(why.find("FOSSIL_COM5=\"serial0\" names no known kind of line"), std::string::npos) << why;
    EXPECT_FALSE(d.port_valid(64, why));
    EXPECT_EQ(why, "COM65 is outside the port map: COM1 to COM64 are accepted");
    EXPECT_FALSE(d.open(64));
    EXPECT_EQ(d.open_error(64), why);
    EXPECT_FALSE(d.open(4));
    EXPECT_NE(d.open_error(4).find("names no known kind of line"), std::string::npos);
    // Operations on a port that is not open do nothing and wait for nothing.
    d.send(2, 'x');
    d.flush(2);
    d.wait_tx(2);
    EXPECT_EQ(d.peek(2), -1);
    EXPECT_EQ(d.receive(2), -1);
    EXPECT_EQ(d.status(2), 0);
}

// What a BBS may hand over as a caller's connection: a connected stream socket, of any
// family, and nothing else.
TEST(PortMap, OnlyAConnectedStreamSocketIsACallersConnection)
{
    peers::DriverEnv env;
    RealDriver d;
    const peers::SocketPair connected;
    const peers::Listener tcp;
    const Fd tcp_caller = connect_loopback(tcp.port);
    ASSERT_TRUE(tcp_caller);
    const Fd tcp_accepted(tcp.accept_for(5000));
    Pipe pipe_ends;
    ASSERT_TRUE(make_pipe(pipe_ends, O_CLOEXEC));
    auto pair_of = [](int type) {
        Fd one;
        Fd other;
        EXPECT_TRUE(make_socket_pair(one, other, type));
        return one;
    };
    const Fd datagram = pair_of(SOCK_DGRAM);
    const Fd packet = pair_of(SOCK_SEQPACKET);
    const Fd unconnected(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const struct {
        const char* what;
        long handle;
        bool caller;
    } cases[] = {
        {"a Unix stream pair", connected.line, true},
        {"a TCP connection, the end that connected", tcp_caller.get(), true},
        {"a TCP connection, the end accepted", tcp_accepted.get(), true},
        {"a listening TCP socket", tcp.fd, false},
        {"a stream socket never connected", unconnected.get(), false},
        {"a connected datagram socket", datagram.get(), false},
        {"a connected packet socket", packet.get(), false},
        {"a pipe", pipe_ends.read.get(), false},
        {"a descriptor not open", 999, false},
        {"no descriptor", -1, false},
        {"beyond any descriptor", 1L << 40, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(d.is_connected_stream(c.handle), c.caller) << c.what;
}

// ---- the hang-up ----

// What the session code does on a hang-up: the TNC (port 1) gets the station's
// callsign back through the FOSSIL operations, and the program ends.
void give_the_tnc_back()
{
    for (char c : std::string("mycall N0CALL\r"))
        fossil_send(1, static_cast<uint8_t>(c));
    fossil_flush(1);
    std::fputs("hang-up handler ran\n", stderr);
    end_program(EXIT_HANGUP);
}

TEST(Hangup, CarrierLossGivesTheTncItsCallsignBackFromInsideTheCallThatNoticed)
{
    peers::DriverEnv env;
    SocketLine tnc;
    ScopedEnv com2("FOSSIL_COM2", tnc.spec());
    // clang-format off
    const struct {
        const char* name;
        int (*notice)(RealDriver&);
    } callers[] = {
        {"wait_input", [](RealDriver& d) { d.wait_input(3000); return 0; }},
        {"peek", [](RealDriver& d) {
             for (int i = 0; i < 3000; ++i) {
                 d.peek(0);
                 d.pause_ms(1);
             }
             return 0;
         }},
        {"flush of the TNC's line", [](RealDriver& d) {
             // The handler's own sends on the TNC's line run inside this send.
             for (int i = 0; i < 300; ++i) {
                 d.send(1, '.');
                 d.flush(1);
                 d.pause_ms(10);
             }
             return 0;
         }},
    };
    // clang-format on
    for (const auto& c : callers) {
        SCOPED_TRACE(c.name);
        int code = child_exit_code([&] {
            // The caller's line is the child's alone, and the caller hangs up at once.
            SocketLine caller;
            caller.close_peer();
            ScopedEnv com1("FOSSIL_COM1", caller.spec());
            RealDriver d;
            install_driver(&d);
            d.hangup_handler = give_the_tnc_back;
            if (!d.open(1))
                return 10;
            d.watchdog(0, true);
            if (!d.open(0))
                return 11;
            c.notice(d);
            return 12;
        });
        EXPECT_EQ(code, EXIT_HANGUP);
        std::string at_tnc = peers::drain(tnc.peer, 100);
        ASSERT_GE(at_tnc.size(), 14u);
        EXPECT_EQ(at_tnc.substr(at_tnc.size() - 14), "mycall N0CALL\r");
    }
}

TEST(Hangup, TermAndHupEndTheProgramWithTheWatchdogOffToo)
{
    peers::DriverEnv env;
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        EXPECT_EXIT(
            {
                RealDriver d;
                install_driver(&d);
                d.hangup_handler = give_the_tnc_back;
                raise(sig);
                d.wait_input(3000);
                std::exit(11);
            },
            ::testing::ExitedWithCode(EXIT_HANGUP), "hang-up handler ran");
        EXPECT_EXIT(
            {
                RealDriver d;  // no handler: the driver ends the program itself
                install_driver(&d);
                raise(sig);
                d.key_peek();
                std::exit(11);
            },
            ::testing::ExitedWithCode(EXIT_HANGUP), "");
    }
}

// A busy program calls the driver thousands of times between two clock readings; the
// hang-up is seen by the first call after it, whichever call that is.
TEST(Hangup, TheFirstCallOfABusyProgramAfterATermEndsIt)
{
    peers::DriverEnv env;
    const struct {
        const char* name;
        void (*call)(RealDriver&);
    } calls[] = {
        {"peek", [](RealDriver& d) { d.peek(0); }},        {"receive", [](RealDriver& d) { d.receive(0); }},
        {"send", [](RealDriver& d) { d.send(0, 'x'); }},   {"flush", [](RealDriver& d) { d.flush(0); }},
        {"key_peek", [](RealDriver& d) { d.key_peek(); }},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                RealDriver d;
                install_driver(&d);
                for (int i = 0; i < 1000; ++i)
                    d.peek(0);
                raise(SIGTERM);
                c.call(d);
                std::exit(11);
            },
            ::testing::ExitedWithCode(EXIT_HANGUP), "");
    }
}

TEST(Hangup, ATermWhileHeadlessKeyReadWaitsForeverEndsIt)
{
    peers::DriverEnv env;
    EXPECT_EXIT(
        {
            RealDriver d;
            install_driver(&d);
            if (fork() == 0) {
                usleep(100000);
                kill(getppid(), SIGTERM);
                _exit(0);
            }
            d.key_read();
            std::exit(11);
        },
        ::testing::ExitedWithCode(EXIT_HANGUP), "");
}

TEST(Hangup, ALineHeldByFlowControlDoesNotKeepTheProgramFromEnding)
{
    peers::DriverEnv env;
    SocketLine tnc;
    ScopedEnv com2("FOSSIL_COM2", tnc.spec());
    int code = child_exit_code([&] {
        // The grace time runs out on the driver's clock, a made-up one here.
        MadeUpClock clock;
        RealDriver d(clock);
        install_driver(&d);
        d.hangup_handler = give_the_tnc_back;
        if (!d.open(1))
            return 10;
        d.flow_control(1, FLOW_XON_XOFF_TX);
        peers::write_all(tnc.peer, "\x13");  // the TNC says stop, and never XON
        d.wait_input(200);
        raise(SIGTERM);
        // The handler's sends and flush are held; its grace time runs out.
        for (int i = 0; i < 10000; ++i)
            d.send(1, 'x');
        return 12;
    });
    EXPECT_EQ(code, EXIT_HANGUP);
}

// ---- the keyboard while a line is held ----

// A caller holds the line with XOFF while more is sent than the line's buffer holds:
// a key at the local keyboard brings the sends back, as it brings a flush back, so
// that the sysop's keys are served; what they were handed is kept, and goes whole and
// in order once the caller lets go.
TEST(HeldLine, AKeyBringsASendBackAndNothingHandedOverIsLost)
{
    peers::DriverEnv env;
    peers::Pty console_pty;
    ScopedEnv console("FOSSIL_CONSOLE", console_pty.path);
    ScopedEnv term("TERM", "xterm");
    SocketLine caller;
    ScopedEnv com1("FOSSIL_COM1", caller.spec());
    std::string text;
    for (int i = 0; text.size() < 3 * 4096; ++i)
        text += "line " + std::to_string(i) + "\r\n";
    int code = child_exit_code([&] {
        RealDriver d;
        install_driver(&d);
        if (!d.open(0))
            return 10;
        d.flow_control(0, FLOW_XON_XOFF_TX);
        peers::write_all(caller.peer, "\x13");
        for (int i = 0; i < 5; ++i)
            d.wait_input(10);  // the XOFF taken in
        d.key_peek();          // the keyboard is the console's from here
        peers::write_all(console_pty.master, "k");
        // The caller lets go once the sends are back, or after two seconds of them.
        std::atomic<bool> sent{false};
        std::atomic<bool> waited{false};
        std::thread far_end([&] {
            for (int i = 0; i < 200 && !sent; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            waited = !sent;
            peers::write_all(caller.peer, "\x11");
        });
        for (char c : text)
            d.send(0, static_cast<uint8_t>(c));
        sent = true;
        far_end.join();
        const bool came_back = !waited;
        const int key = d.key_read();
        d.flush(0);
        const std::string got = peers::read_for(caller.peer, text.size(), 3000);
        d.shutdown();
        install_driver(nullptr);
        if (!came_back)
            return 11;  // the sends waited for the caller
        if ((key & 0xFF) != 'k')
            return 12;
        return got == text ? 0 : 13;
    });
    EXPECT_EQ(code, 0);
}

// ---- Ctrl-C as a signal ----

int break_calls = 0;
int count_break()
{
    ++break_calls;
    return 1;
}

TEST(Interrupt, WithoutABreakHandlerCtrlCEndsTheProgram)
{
    peers::DriverEnv env;
    EXPECT_EXIT(
        {
            RealDriver d;
            install_driver(&d);
            raise(SIGINT);
            d.wait_input(3000);
            std::exit(11);
        },
        ::testing::ExitedWithCode(EXIT_INTERRUPTED), "");
}

TEST(Interrupt, ABreakHandlerRunsAtTheNextKeyboardCheckAndTheProgramGoesOn)
{
    peers::DriverEnv env;
    RealDriver d;
    install_driver(&d);
    d.keyboard.break_handler = count_break;
    break_calls = 0;
    raise(SIGINT);
    d.pause_ms(1);
    EXPECT_EQ(break_calls, 0);  // only keyboard checks see it, as under DOS
    EXPECT_EQ(d.key_peek(), -1);
    EXPECT_EQ(break_calls, 1);
    EXPECT_EQ(d.key_peek(), -1);
    EXPECT_EQ(break_calls, 1);
    install_driver(nullptr);
}

// ---- the shell ----

class Shell : public ::testing::Test {
protected:
    std::string script(const std::string& name, const std::string& body)
    {
        std::string path = env.dir.path + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), 0755);
        return path;
    }
    std::string read(const std::string& name)
    {
        std::ifstream in(env.dir.path + "/" + name);
        std::string line;
        std::getline(in, line);
        return line;
    }
    peers::DriverEnv env;
};

TEST_F(Shell, HeadlessTheProgramRunsWithAnEmptyCommandLineAndNoSerialLine)
{
    SocketLine s;
    ScopedEnv com1("FOSSIL_COM1", s.spec());
    std::string dir = env.dir.path;
    std::string program =
        script("shell", "echo $# > " + dir + "/args\nreadlink /proc/self/fd/0 > " + dir + "/stdin\nexit 3\n");
    RealDriver d;
    ASSERT_TRUE(d.open(0));
    EXPECT_TRUE(d.run_shell(program.c_str()));  // its exit code is not looked at
    EXPECT_EQ(read("args"), "0");
    EXPECT_EQ(read("stdin"), "/dev/null");

    EXPECT_FALSE(d.run_shell((dir + "/no-such-shell").c_str()));
    EXPECT_FALSE(d.run_shell(""));
    EXPECT_FALSE(d.run_shell(nullptr));
}

TEST_F(Shell, TheLinesKeepReceivingWhileTheShellRuns)
{
    SocketLine s;
    ScopedEnv com1("FOSSIL_COM1", s.spec());
    RealDriver d;
    ASSERT_TRUE(d.open(0));
    d.flow_control(0, FLOW_XON_XOFF_RX);
    // More than the socket holds: only a driver that reads during the shell gets it all
    // and says XOFF.
    std::string lots(Line::INPUT_HIGH + 10, 'r');
    peers::write_all(s.peer, lots);
    std::string program = script("shell", "sleep 0.3\n");
    EXPECT_TRUE(d.run_shell(program.c_str()));
    EXPECT_EQ(peers::drain(s.peer, 50), "\x13");
}

TEST_F(Shell, ATermDuringTheShellEndsTheProgram)
{
    std::string program = script("shell", "kill -TERM $PPID\nsleep 5\n");
    long long start = peers::now_ms();
    int code = child_exit_code([&] {
        RealDriver d;
        install_driver(&d);
        d.run_shell(program.c_str());
        return 12;
    });
    EXPECT_EQ(code, EXIT_HANGUP);
    EXPECT_LT(peers::now_ms() - start, 4000) << "the program waited for the shell";
}

// ---- standard output and the screen ----

TEST(Screen, StandardOutputIsPlainUntilTheScreenIsDrawnAndThenWrittenOnIt)
{
    peers::DriverEnv env;
    peers::Pty console_pty;
    ScopedEnv console("FOSSIL_CONSOLE", console_pty.path);
    ScopedEnv term("TERM", "xterm");
    Pipe out;
    ASSERT_TRUE(make_pipe(out, 0));
    int code = child_exit_code([&] {
        dup2(out.write.get(), STDOUT_FILENO);
        RealDriver d;
        install_driver(&d);
        d.stdout_write("before\n");  // plain output: the terminal is not taken yet
        d.pause_ms(1);               // nothing on the screen to draw yet
        if (peers::drain(console_pty.master, 50) != "")
            return 10;
        goto_xy(5, 3);
        console_printf("x");
        d.pause_ms(1);  // the screen is drawn: the terminal is taken now
        if (peers::drain(console_pty.master, 200).empty())
            return 11;
        d.stdout_write("AB\r\nC\tD");
        const Screen& s = d.screen;
        if (s.at(5, 2).ch != 'A' || s.at(6, 2).ch != 'B' || s.at(0, 3).ch != 'C' || s.at(8, 3).ch != 'D')
            return 12;
        if (where_x() != 10 || where_y() != 4)
            return 13;
        d.shutdown();
        install_driver(nullptr);
        return 0;
    });
    out.write.reset();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(peers::drain(out.read.get(), 50), "before\n");
}

}  // namespace
