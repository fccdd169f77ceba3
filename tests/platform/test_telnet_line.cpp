// A caller's line with the telnet option, on each stream a caller can come on (fd:N,
// tcp://, stdio): the door's offers first, the client's negotiation answered and kept
// out of the data, 0xFF doubled towards the client, and a client that closes is a
// line that has gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "helpers/line_peers.h"
#include "platform/real_driver.h"
#include "platform/telnet.h"
#include "serial/fossil.h"
#include "text.h"

namespace {

using namespace telnet;
using peers::ScopedEnv;

const std::string OFFERS =
    bytes({IAC, WILL, OPT_ECHO, IAC, WILL, OPT_SUPPRESS_GO_AHEAD, IAC, DO, OPT_SUPPRESS_GO_AHEAD});

// A client in character mode, in three writes that cut a negotiation and a line end.
const std::string FROM_CLIENT_1 = bytes({IAC, DO, OPT_SUPPRESS_GO_AHEAD, IAC, DO, OPT_ECHO, IAC, WILL, 24, IAC});
const std::string FROM_CLIENT_2 = bytes({SB, 24, 0, 'x', IAC, SE, 'm', 'y', 255, 255, '\r'});
const std::string FROM_CLIENT_3 = bytes({0, 'c', 'q', '\r', '\n', IAC, NOP, 3});
const std::string CLIENT_DATA = bytes({'m', 'y', 255, '\r', 'c', 'q', '\r', 3});
const std::string ANSWERS = bytes({IAC, DONT, 24});

const std::string TO_CLIENT = bytes({'c', 'm', 'd', ':', 255, '\r', '\n'});
const std::string TO_CLIENT_ON_WIRE = bytes({'c', 'm', 'd', ':', 255, 255, '\r', '\n'});

void send_all(Driver& d, std::string_view text, int port)
{
    for (char c : text)
        d.send(port, static_cast<uint8_t>(c));
    d.flush(port);
}

// The client's side of one exchange over `client`, with the door's driver `d` on
// `port`: what each end must see.
void exchange(Driver& d, int port, int client)
{
    EXPECT_EQ(peers::read_for(client, OFFERS.size()), OFFERS);
    peers::write_all(client, FROM_CLIENT_1);
    // The door reads it (a negotiation is no input to wake for) and answers.
    EXPECT_EQ(d.wait_input(200), WaitResult::timeout);
    EXPECT_EQ(d.peek(port), -1);
    EXPECT_EQ(peers::read_for(client, ANSWERS.size()), ANSWERS);
    peers::write_all(client, FROM_CLIENT_2);
    EXPECT_EQ(peers::receive_all(d, 4, port), CLIENT_DATA.substr(0, 4));
    peers::write_all(client, FROM_CLIENT_3);
    EXPECT_EQ(peers::receive_all(d, CLIENT_DATA.size() - 4, port), CLIENT_DATA.substr(4));
    EXPECT_EQ(d.peek(port), -1);
    send_all(d, TO_CLIENT, port);
    EXPECT_EQ(peers::read_for(client, TO_CLIENT_ON_WIRE.size()), TO_CLIENT_ON_WIRE);
    EXPECT_EQ(peers::drain(client), "");
}

void wait_carrier_lost(Driver& d, int port)
{
    long long end = peers::now_ms() + 2000;
    while ((d.status(port) & FOSSIL_DCD) != 0 && peers::now_ms() < end)
        d.wait_input(50);
    EXPECT_EQ(d.status(port) & FOSSIL_DCD, 0);
}

TEST(TelnetLine, ASocketPassedByTheBbs)
{
    peers::DriverEnv env;
    peers::SocketPair s;
    ASSERT_GE(s.peer, 0);
    ScopedEnv com1("FOSSIL_COM1", s.spec() + "?telnet");
    RealDriver d;
    ASSERT_TRUE(d.open(0)) << d.open_error(0);
    exchange(d, 0, s.peer);
    EXPECT_NE(d.status(0) & FOSSIL_DCD, 0);
    s.close_peer();  // the caller hangs up
    wait_carrier_lost(d, 0);
}

TEST(TelnetLine, ATcpConnection)
{
    peers::DriverEnv env;
    peers::Listener listener;
    ScopedEnv com1("FOSSIL_COM1", "tcp://127.0.0.1:" + std::to_string(listener.port) + "?telnet");
    RealDriver d;
    ASSERT_TRUE(d.open(0)) << d.open_error(0);
    Fd client(listener.accept_for());
    ASSERT_TRUE(client);
    exchange(d, 0, client.get());
    client.reset();
    wait_carrier_lost(d, 0);
}

TEST(TelnetLine, TheStandardStreams)
{
    peers::DriverEnv env;
    ScopedEnv com1("FOSSIL_COM1", "stdio?telnet");
    Fd caller;
    Fd door;
    ASSERT_TRUE(make_socket_pair(caller, door));
    pid_t pid = fork();
    if (pid == 0) {
        // The door, with the connection as its standard input and output, as inetd
        // or socat hands one over.
        dup2(door.get(), STDIN_FILENO);
        dup2(door.get(), STDOUT_FILENO);
        ::close(STDERR_FILENO);
        RealDriver d;
        if (!d.open(0))
            _exit(10);
        std::string got = peers::receive_all(d, CLIENT_DATA.size());
        if (got != CLIENT_DATA)
            _exit(11);
        send_all(d, TO_CLIENT, 0);
        d.close(0);
        _exit(0);
    }
    door.reset();
    EXPECT_EQ(peers::read_for(caller.get(), OFFERS.size()), OFFERS);
    peers::write_all(caller.get(), FROM_CLIENT_1 + FROM_CLIENT_2 + FROM_CLIENT_3);
    EXPECT_EQ(peers::read_for(caller.get(), ANSWERS.size() + TO_CLIENT_ON_WIRE.size()), ANSWERS + TO_CLIENT_ON_WIRE);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A client that asks and asks and never reads the answers cannot make them pile up
// without end: the line goes, and the data before it still arrived.
TEST(TelnetLine, AClientThatAsksWithoutReadingIsCutOff)
{
    peers::DriverEnv env;
    peers::SocketPair s;
    ASSERT_GE(s.peer, 0);
    int small = 4096;
    setsockopt(s.line, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ScopedEnv com1("FOSSIL_COM1", s.spec() + "?telnet");
    RealDriver d;
    ASSERT_TRUE(d.open(0)) << d.open_error(0);
    peers::write_all(s.peer, "hi");
    EXPECT_EQ(peers::receive_all(d, 2), "hi");
    std::string flood;
    for (int i = 0; i < 1000; ++i)
        flood += bytes({IAC, DO, 5});
    long long end = peers::now_ms() + 10000;
    ::fcntl(s.peer, F_SETFL, O_NONBLOCK);
    while ((d.status(0) & FOSSIL_DCD) != 0 && peers::now_ms() < end) {
        ssize_t n = ::send(s.peer, flood.data(), flood.size(), MSG_NOSIGNAL);
        (void)n;
        d.wait_input(1);
    }
    EXPECT_EQ(d.status(0) & FOSSIL_DCD, 0);
}

}  // namespace
