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

#include <cstdio>
#include <string>

#include "helpers/line_peers.h"
#include "platform/real_driver.h"
#include "serial/fossil.h"
#include "session/exit_codes.h"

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
    ScopedEnv com1("FOSSIL_COM1", "stdio");
    int to_door[2];
    int from_door[2];
    ASSERT_EQ(pipe(to_door), 0);
    ASSERT_EQ(pipe(from_door), 0);
    peers::write_all(to_door[1], PING);
    ::close(to_door[1]);  // and then the caller is gone
    int code = in_child(to_door[0], from_door[1], [] {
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
    ::close(from_door[1]);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(peers::read_for(from_door[0], PING.size()), PING);
    ::close(to_door[0]);
    ::close(from_door[0]);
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
    int report[2];
    ASSERT_EQ(pipe(report), 0);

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
            ssize_t n = write(report[1], "r", 1);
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
    EXPECT_EQ(peers::read_for(report[0], 1), "r");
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
    ::close(report[0]);
    ::close(report[1]);
}

TEST(StdioLine, TheProgramsOwnTextsGoToStandardError)
{
    peers::DriverEnv env;
    ScopedEnv com1("FOSSIL_COM1", "stdio");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    EXPECT_EXIT(
        {
            dup2(out[1], STDOUT_FILENO);
            RealDriver d;
            d.stdout_write("\nKORVELIN /? for brief command-line help\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "KORVELIN /\\? for brief command-line help");
    ::close(out[1]);
    EXPECT_EQ(peers::drain(out[0], 50), "");  // not a byte to the caller
    ::close(out[0]);
}

TEST(StdioLine, WithoutAStdioLineTheTextsGoToStandardOutput)
{
    peers::DriverEnv env;
    ScopedEnv com1("FOSSIL_COM1", nullptr);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    int code = in_child(STDIN_FILENO, out[1], [] {
        RealDriver d;
        d.stdout_write("hint\n");
        return 0;
    });
    ::close(out[1]);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(peers::read_for(out[0], 5), "hint\n");
    ::close(out[0]);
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
            int p[2];
            if (pipe(p) != 0)
                std::exit(9);
            dup2(p[0], STDIN_FILENO);
            ::close(p[0]);
            RealDriver d;
            install_driver(&d);
            d.hangup_handler = hangup_for_test;
            d.watchdog(0, true);  // before the open, as the start-up does it
            if (!d.open(0))
                std::exit(10);
            d.wait_input(100);
            std::fputs("caller here\n", stderr);
            ::close(p[1]);
            d.wait_input(3000);
            std::exit(11);
        },
        ::testing::ExitedWithCode(EXIT_HANGUP), "caller here\nhang-up handler ran");
}

// ---- fd:N ----

TEST(FdLine, ASocketPassedByTheBbs)
{
    peers::DriverEnv env;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    ScopedEnv com2("FOSSIL_COM2", "fd:" + std::to_string(sv[1]));
    RealDriver d;
    ASSERT_TRUE(d.open(1)) << d.open_error(1);
    EXPECT_EQ(d.describe(1), "COM2 (fd:" + std::to_string(sv[1]) + ")");
    peers::write_all(sv[0], PING);
    EXPECT_EQ(receive_all(d, PING.size(), 1), PING);
    send_all(d, PING, 1);
    EXPECT_EQ(peers::read_for(sv[0], PING.size()), PING);
    // Its description is shared with the BBS: still blocking.
    EXPECT_EQ(fcntl(sv[1], F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(d.status(1) & FOSSIL_DCD, 0);
    ::close(sv[0]);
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
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const struct {
        std::string value;
        std::string error;
    } cases[] = {
        {"fd:" + std::to_string(p[0]), "descriptor " + std::to_string(p[0]) +
                                           " is not open for both reading and writing"},
        {"fd:1000", "Bad file descriptor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ScopedEnv com1("FOSSIL_COM1", c.value);
        RealDriver d;
        EXPECT_FALSE(d.open(0));
        EXPECT_EQ(d.open_error(0), c.error);
    }
    ::close(p[0]);
    ::close(p[1]);
}

}  // namespace
