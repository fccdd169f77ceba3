// Whole sessions of the korvelin binary with the caller's own Telnet client on the
// line: the test plays the client byte for byte (option requests, subnegotiations,
// IAC IAC, both Enter keys, sequences cut across reads) on each line a caller can come
// on, and tncsim's record shows what reached the TNC. And the BBS that says in
// DOOR32.SYS where the caller is, in a directory of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../platform/helpers/line_peers.h"
#include "caller_end.h"
#include "case_names.h"
#include "platform/telnet.h"
#include "scratch_dir.h"
#include "seam/exit_codes.h"
#include "text.h"
#include "tncsim_process.h"
#include "waits.h"

namespace {

using namespace telnet;

const std::string OFFERS =
    bytes({IAC, WILL, OPT_ECHO, IAC, WILL, OPT_SUPPRESS_GO_AHEAD, IAC, DO, OPT_SUPPRESS_GO_AHEAD});
const std::string GOODBYE = "\n\r\n\rReturning to BBS. \n\rPlease wait.\n\r\n\r";

// What the caller's client said, as the Telnet decoder reads it back: the option
// requests in order ("WILL 1 ...") and the data.
struct Heard {
    std::string negotiation;
    std::string data;
    int others = 0;  // commands, subnegotiations, garbage
};

Heard hear(std::string_view wire)
{
    Decoder d;
    std::vector<Event> events;
    d.feed(wire, events);
    Heard h;
    for (const Event& e : events) {
        if (e.kind == EventKind::data)
            h.data += e.bytes;
        else if (e.kind == EventKind::negotiation)
            h.negotiation += command_name(e.command) + " " + std::to_string(e.option) + " ";
        else
            ++h.others;
    }
    return h;
}

void pause_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// How the caller's connection reaches the door.
enum class Via { fd, stdio, tcp };

struct ViaCase {
    const char* name;
    Via via;
};

constexpr int CALLER_FD = 5;

// The BBS's files for a listed caller, John Smith, W1ABC, at station N0CALL; the TNC
// on tncsim; the caller's end of the line.
class TelnetSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GT(tnc.port(), 0) << "tncsim did not start";
        work.write("HAMUSERS.DAT", "N0CALL\r\nJohn Smith\r\nW1ABC\r\nLAST ONE\r\n");
    }

    std::string tnc_url() const { return "rfc2217://127.0.0.1:" + std::to_string(tnc.port()); }

    // Starts the door with the caller's connection on `via`, with `com1` the caller's
    // port setting ("" for none at all) and `args` the command line.
    void start(Via via, const std::string& com1, const std::vector<std::string>& args = {"BBS=1", "TNC=2"})
    {
        std::map<std::string, std::string> env{{"FOSSIL_COM2", tnc_url()}};
        std::vector<std::pair<int, int>> fds;
        Fd ours;
        Fd theirs;
        if (via != Via::tcp) {
            ASSERT_TRUE(make_socket_pair(ours, theirs));
            if (via == Via::fd)
                fds = {{theirs.get(), CALLER_FD}};
            else
                fds = {{theirs.get(), STDIN_FILENO}, {theirs.get(), STDOUT_FILENO}};
        }
        if (!com1.empty())
            env["FOSSIL_COM1"] = com1;
        door = std::make_unique<DoorProcess>(work.path(), args, env, fds);
        if (via == Via::tcp) {
            const int c = listener.accept_for(CALLER_WAIT_MS);
            ASSERT_GE(c, 0) << door->output();
            caller.attach(c);
        } else {
            theirs.reset();
            caller.attach(ours.release());
        }
    }

    std::string com1_for(Via via) const
    {
        switch (via) {
        case Via::fd: return "fd:" + std::to_string(CALLER_FD) + "?telnet";
        case Via::stdio: return "stdio?telnet";
        case Via::tcp: return "tcp://127.0.0.1:" + std::to_string(listener.port) + "?telnet";
        }
        return "";
    }

    // The session is open once the TNC has taken the caller's callsign.
    void wait_session()
    {
        ASSERT_TRUE(caller.wait_for("MYCALL was NOCALL")) << shown(caller.all()) << door->output();
        ASSERT_TRUE(caller.wait_for("cmd:")) << shown(caller.all());
    }

    // The caller leaves with CTRL X and Y; the session ends normally and the TNC has
    // the station's callsign back.
    void leave()
    {
        caller.type("\x18");
        ASSERT_TRUE(caller.wait_for("Are you sure? ")) << shown(caller.all());
        caller.type("y");
        ASSERT_TRUE(caller.wait_for("Y" + GOODBYE)) << shown(caller.all());
        EXPECT_EQ(door->wait_exit(), EXIT_NORMAL) << door->output();
        EXPECT_TRUE(wait_until([&] { return tnc.received().ends_with("mycall N0CALL\r"); }, CALLER_WAIT_MS))
            << shown(tnc.received());
    }

    ScratchDir work{"korvelin-telnet"};
    RecordingTnc tnc;
    peers::Listener listener;  // the caller's client, for a door that connects out
    Caller caller;
    std::unique_ptr<DoorProcess> door;
};

class TelnetSessionVia : public TelnetSession, public ::testing::WithParamInterface<ViaCase> {};

TEST_P(TelnetSessionVia, NothingOfTheTelnetReachesTheTncAndEveryOtherByteDoes)
{
    work.write("CTDLDOOR.DAT", "John Smith\r\n");
    const Via via = GetParam().via;
    start(via, com1_for(via));
    ASSERT_TRUE(caller.wait_for(OFFERS)) << shown(caller.all()) << door->output();
    EXPECT_EQ(caller.all().rfind(OFFERS, 0), 0u) << "the offers come first: " << shown(caller.all());

    // A client in character mode answers the offers and asks for more, in pieces
    // that cut a negotiation, a subnegotiation and a command.
    for (const std::string& piece :
         {bytes({IAC, DO, OPT_SUPPRESS_GO_AHEAD, IAC, DO}), bytes({OPT_ECHO, IAC, WILL, 24, IAC, SB, 24, 0, 'x'}),
          bytes({'t', 'e', 'r', 'm', IAC, SE, IAC, WONT, 31, IAC, DONT, 5, IAC, DO, 0, IAC}),
          bytes({NOP, IAC, WILL, OPT_SUPPRESS_GO_AHEAD})}) {
        caller.type(piece);
        pause_ms(30);
    }
    wait_session();
    const std::size_t before = tnc.received().size();
    const std::size_t mark = caller.mark();

    // A 0xFF doubled, and Enter as CR NUL, each cut across writes; then Enter as CR LF.
    for (const std::string& piece :
         {bytes({'m', 'y', IAC}), bytes({IAC, 'c', 'a', 'l', 'l', '\r'}), bytes({0}), std::string("mycall\r\n")}) {
        caller.type(piece);
        pause_ms(30);
    }
    ASSERT_TRUE(caller.wait_for("MYCALL W1ABC")) << shown(caller.since(mark));
    ASSERT_TRUE(caller.wait_for("cmd:")) << shown(caller.since(mark));
    EXPECT_TRUE(wait_until([&] { return tnc.received().size() >= before + 15; }, CALLER_WAIT_MS));
    EXPECT_EQ(shown(tnc.received().substr(before)), shown("my\xff"
                                                          "call\rmycall\r"));

    // 0xFF from the TNC reaches the caller as one byte, doubled on the wire.
    tnc.control("raw [\\xff]");
    ASSERT_TRUE(caller.wait_for(bytes({'[', 255, 255, ']'}))) << shown(caller.since(mark));

    leave();
    // Nothing of the Telnet went to the TNC at any time: no stray byte of it, no
    // request, no 0xFF but the caller's one.
    const std::string to_tnc = tnc.received();
    EXPECT_EQ(count_of(to_tnc, "\xff"), 1) << shown(to_tnc);
    EXPECT_EQ(to_tnc.find("term"), std::string::npos) << shown(to_tnc);
    EXPECT_FALSE(tnc.recorded("telnet WILL 24")) << shown(to_tnc);
    EXPECT_EQ(to_tnc.find(std::string(1, '\0')), std::string::npos) << shown(to_tnc);

    // The caller was offered echo and go-ahead suppression, refused the rest, and
    // every 0xFF of the TNC's echo came doubled.
    const Heard heard = hear(caller.all());
    EXPECT_EQ(heard.negotiation, "WILL 1 WILL 3 DO 3 DONT 24 WONT 0 ") << shown(caller.all());
    EXPECT_EQ(heard.others, 0);
    EXPECT_NE(heard.data.find("my\xff"
                              "call"),
              std::string::npos)
        << shown(heard.data);
    EXPECT_EQ(heard.data.find("\r\n\r\n"), std::string::npos) << "no blank line for an Enter: " << shown(heard.data);
}

INSTANTIATE_TEST_SUITE_P(Lines, TelnetSessionVia,
                         ::testing::Values(ViaCase{"fd", Via::fd}, ViaCase{"stdio", Via::stdio},
                                           ViaCase{"tcp", Via::tcp}),
                         CaseName{});

TEST_F(TelnetSession, AClientThatClosesIsAHangUp)
{
    work.write("CTDLDOOR.DAT", "John Smith\r\n");
    start(Via::fd, com1_for(Via::fd));
    wait_session();
    caller.hang_up();
    EXPECT_EQ(door->wait_exit(5000), EXIT_HANGUP) << door->output();
    EXPECT_TRUE(wait_until([&] { return tnc.received().ends_with("mycall N0CALL\r"); }, CALLER_WAIT_MS))
        << shown(tnc.received());
}

// A subnegotiation longer than the door keeps is the caller's client's all the same:
// nothing of it reaches the TNC, however long it goes on; what follows its IAC SE is
// the caller's keys again. One that never ends holds the rest of the caller's bytes.
TEST_F(TelnetSession, ASubnegotiationPastItsLimitIsDroppedToItsEnd)
{
    work.write("CTDLDOOR.DAT", "John Smith\r\n");
    start(Via::fd, com1_for(Via::fd));
    wait_session();
    const std::size_t before = tnc.received().size();
    const std::string sb = bytes({IAC, SB, 24});
    const std::string se = bytes({IAC, SE});

    // The terminal type, padded past the limit, with a line and a doubled 0xFF in it.
    caller.type(sb + std::string(DEFAULT_MAX_SUBNEGOTIATION, '\0') + "LEAKED\r" + bytes({IAC, IAC}) +
                std::string(2000, 'Q') + se + "mycall\r");
    ASSERT_TRUE(caller.wait_for("MYCALL W1ABC")) << shown(caller.all());
    ASSERT_TRUE(caller.wait_for("cmd:")) << shown(caller.all());
    EXPECT_EQ(shown(tnc.received().substr(before)), shown("mycall\r"));

    // 100 KB that never ends, and the caller goes.
    caller.type(sb + std::string(100 * 1024, 'Q'));
    caller.hang_up();
    EXPECT_EQ(door->wait_exit(5000), EXIT_HANGUP) << door->output();
    EXPECT_TRUE(wait_until([&] { return tnc.received().ends_with("mycall N0CALL\r"); }, CALLER_WAIT_MS))
        << shown(tnc.received());
    const std::string to_tnc = tnc.received();
    EXPECT_EQ(to_tnc.find("LEAKED"), std::string::npos) << shown(to_tnc);
    EXPECT_EQ(to_tnc.find('Q'), std::string::npos) << count_of(to_tnc, "Q") << " bytes of it reached the TNC";
    EXPECT_EQ(to_tnc.find('\xff'), std::string::npos) << shown(to_tnc);
}

// ---- DOOR32.SYS ----

// A BBS's DOOR32.SYS for John Smith, comm type and handle as given.
std::string door32(long comm, long handle)
{
    return std::to_string(comm) + "\n" + std::to_string(handle) +
           "\n38400\nA BBS 1.0\n7\nJohn Smith\njohnny\n20\n60\n1\n1\n";
}

// The BBS hands over the caller's Telnet socket and says so in DOOR32.SYS, in its
// node directory; the sysop set no FOSSIL_COM1.
TEST_F(TelnetSession, Door32OfATelnetCallerRunsAWholeSessionOnItsSocket)
{
    std::filesystem::create_directories(work.file("node1"));
    work.write("node1/door32.sys", door32(2, CALLER_FD));
    start(Via::fd, "", {"BBS=1", "TNC=2", "DOOR=node1"});
    ASSERT_TRUE(caller.wait_for(OFFERS)) << shown(caller.all()) << door->output();
    caller.type(bytes({IAC, DO, OPT_ECHO, IAC, DO, OPT_SUPPRESS_GO_AHEAD, IAC, WILL, OPT_SUPPRESS_GO_AHEAD}));
    wait_session();
    const std::size_t before = tnc.received().size();
    caller.type(bytes({'m', 'y', 'c', 'a', 'l', 'l', '\r', 0}));
    ASSERT_TRUE(caller.wait_for("MYCALL W1ABC")) << shown(caller.all());
    ASSERT_TRUE(caller.wait_for("cmd:"));
    EXPECT_EQ(shown(tnc.received().substr(before)), shown("mycall\r"));
    leave();
    EXPECT_NE(read_file(work.file("tnc.log")).find("John Smith [W1ABC]"), std::string::npos);
    EXPECT_EQ(door->output(), "");
}

// Handle -1: the BBS has the caller on the door's standard streams.
TEST_F(TelnetSession, Door32OfAStdioDoorPutsTheCallerOnTheStandardStreams)
{
    work.write("DOOR32.SYS", door32(2, -1));
    start(Via::stdio, "");
    wait_session();
    EXPECT_EQ(caller.all().find('\xff'), std::string::npos) << "no Telnet on a stdio door";
    leave();
}

// What DOOR32.SYS may name as the Telnet caller that is no caller: only a connected
// stream socket is one. Each is placed at the handle and refused as a handle that is
// no socket is, before the TNC is touched; `make` gives the descriptor (-1: none).
struct NotACaller {
    const char* name;
    Fd (*make)(const ScratchDir& dir);
};

Fd unix_socket(int type)
{
    return Fd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
}

// One end of a connected pair, the other end gone.
Fd one_of_a_pair(int type)
{
    Fd one;
    Fd other;
    make_socket_pair(one, other, type);
    return one;
}

const NotACaller NOT_CALLERS[] = {
    {"nothing", [](const ScratchDir&) { return Fd(); }},
    {"a pipe",
     [](const ScratchDir&) {
         Pipe p;
         make_pipe(p, O_CLOEXEC);
         return std::move(p.read);
     }},
    {"a listening TCP socket",
     [](const ScratchDir&) {
         uint16_t port = 0;
         return listen_loopback(port);
     }},
    {"a listening Unix socket",
     [](const ScratchDir& dir) {
         Fd fd = unix_socket(SOCK_STREAM);
         sockaddr_un sa{};
         sa.sun_family = AF_UNIX;
         std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", dir.file("listening").c_str());
         if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd.get(), 1) != 0)
             ADD_FAILURE() << "no listening socket";
         return fd;
     }},
    {"a stream socket never connected", [](const ScratchDir&) { return unix_socket(SOCK_STREAM); }},
    {"a connected datagram socket", [](const ScratchDir&) { return one_of_a_pair(SOCK_DGRAM); }},
    {"a connected packet socket", [](const ScratchDir&) { return one_of_a_pair(SOCK_SEQPACKET); }},
};

TEST_F(TelnetSession, Door32WithAHandleThatIsNoCallerIsRefused)
{
    work.write("DOOR32.SYS", door32(2, CALLER_FD));
    for (const NotACaller& c : NOT_CALLERS) {
        SCOPED_TRACE(c.name);
        Fd fd = c.make(work);
        std::vector<std::pair<int, int>> fds;
        if (fd)
            fds.emplace_back(fd.get(), CALLER_FD);
        DoorProcess run(work.path(), {"BBS=1", "TNC=2"}, {{"FOSSIL_COM2", tnc_url()}}, fds);
        fd.reset();
        EXPECT_EQ(run.wait_exit(), EXIT_STARTUP) << run.output();
        EXPECT_EQ(run.output(), "\nDOOR32.SYS gives the Telnet caller's socket as handle " + std::to_string(CALLER_FD) +
                                    ", which is no connected stream socket.\n"
                                    "Set FOSSIL_COM1 to the caller's line.\nExiting with ERRORLEVEL 1.\n");
        std::filesystem::remove(work.file("listening"));
    }
    EXPECT_FALSE(tnc.recorded("client"));
}

// The door's own descriptors are no caller either: with the local console served on
// a socket, a DOOR32.SYS that names the socket the door listens on (or any other
// descriptor of the door's start-up) ends the run before the TNC is touched.
TEST_F(TelnetSession, Door32NamingTheDoorsOwnConsoleSocketIsRefused)
{
    std::filesystem::create_directories(work.file("console"));
    for (int handle = 3; handle <= 12; ++handle) {
        SCOPED_TRACE("handle " + std::to_string(handle));
        work.write("DOOR32.SYS", door32(2, handle));
        DoorProcess run(work.path(), {"BBS=1", "TNC=2"},
                        {{"FOSSIL_COM2", tnc_url()}, {"FOSSIL_CONSOLE", "unix:" + work.file("console/door.sock")}});
        EXPECT_EQ(run.wait_exit(), EXIT_STARTUP) << run.output();
    }
    EXPECT_FALSE(tnc.recorded("client")) << shown(tnc.received());
}

}  // namespace
