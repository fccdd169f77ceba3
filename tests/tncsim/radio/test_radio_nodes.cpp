// Four nodes of a BBS on one radio: one tncsim --nodes 4 on modem A (our own link
// layer on its KISS port, or Direwolf's stack on its AGW port), a KORVELIN session in
// BBS mode on each of its TNCs, each with its own caller and callsign, and the N0BBS
// mailbox on modem B answering all four at once (tncsim --agw --mailbox). Each caller
// gets exactly the mailbox's answers to itself; the sysop pre-empting one session
// leaves the other three links up; a station calling the callsign that the pre-empted
// node was given back reaches that node alone. Real time at 1200 bit/s, a minute or
// two a case: label "radio".
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "caller_end.h"
#include "mailbox.h"
#include "platform/posix/fd.h"
#include "platform/posix/socket.h"
#include "radio_test.h"
#include "text.h"
#include "tmux_session.h"

namespace {

using namespace tncsim_test;
using namespace radio_test;

constexpr int NODES = 4;
constexpr int SHARED_MS = 120000;  // four links' answers, one after the other on the air

struct Person {
    const char* name;
    const char* call;
};
constexpr std::array<Person, NODES> CALLERS = {{
    {"Ann Alpha", "W1AAA"},
    {"Bob Bravo", "W1BBB"},
    {"Cat Charlie", "W1CCC"},
    {"Dan Delta", "W1DDD"},
}};

// What the caller's line shows of the TNC's text: AUTOLF ON gives each CR an LF.
std::string as_shown(const std::string& text)
{
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\r')
            out += '\n';
    }
    return out;
}

// One node's session: its work directory with the door file and the users list, the
// caller, and the door (with no console, or the last one in tmux, where the sysop is).
struct Session {
    ScratchDir work{"radio-node"};
    Caller caller;
    std::unique_ptr<DoorProcess> door;
    std::unique_ptr<TmuxSession> tmux;
    Fd listener;

    ~Session()
    {
        if (tmux)
            tmux->kill();
    }

    void prepare(const Person& p)
    {
        work.write("CTDLDOOR.DAT", std::string(p.name) + "\r\n");
        std::string users = "N0CALL\r\n";
        for (const Person& q : CALLERS)
            users += std::string(q.name) + "\r\n" + q.call + "\r\n";
        work.write("HAMUSERS.DAT", users);
    }

    void start(const Person& p, int tnc_port)
    {
        prepare(p);
        Fd ours;
        Fd theirs;
        ASSERT_TRUE(make_socket_pair(ours, theirs));
        constexpr int CALLER_FD = 5;
        door = std::make_unique<DoorProcess>(
            work.path(), std::vector<std::string>{"BBS=1", "TNC=2"},
            std::map<std::string, std::string>{{"FOSSIL_COM1", "fd:" + std::to_string(CALLER_FD)},
                                               {"FOSSIL_COM2", "rfc2217://127.0.0.1:" + std::to_string(tnc_port)}},
            std::vector<std::pair<int, int>>{{theirs.get(), CALLER_FD}});
        caller.attach(ours.release());
    }

    // The same with the sysop's screen in tmux and the caller on a TCP line.
    void start_with_sysop(const Person& p, int tnc_port)
    {
        prepare(p);
        uint16_t caller_port = 0;
        listener = listen_loopback(caller_port, 1);
        ASSERT_TRUE(listener);
        tmux = std::make_unique<TmuxSession>(work.path(), "radio-nodes", "sysop", 5000);
        const std::string command = "cd '" + work.path() + "' && env -u FOSSIL_CONSOLE TERM=screen-256color" +
                                    " FOSSIL_COM1=tcp://127.0.0.1:" + std::to_string(caller_port) +
                                    " FOSSIL_COM2=rfc2217://127.0.0.1:" + std::to_string(tnc_port) + " " +
                                    KORVELIN_BINARY + " BBS=1 TNC=2 2> stderr; echo $? > rc; exec sleep 300";
        ASSERT_TRUE(succeeded(tmux->start(command)));
        pollfd pfd{listener.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&pfd, 1, AIR_MS), 1) << "KORVELIN never called the caller's line\n" << tmux->capture();
        Fd fd = accept_from(listener.get());
        ASSERT_TRUE(fd);
        caller.attach(fd.release());
    }
};

struct NodesCase {
    const char* name;
    bool kiss;  // our own link layer on A's KISS port, else Direwolf's stack on its AGW port
};

class RadioNodes : public RadioTest, public ::testing::WithParamInterface<NodesCase> {};

TEST_P(RadioNodes, FourCallersWorkTheMailboxAtOnceEachOnItsOwnLink)
{
    if (!tmux_available())
        GTEST_SKIP() << "tmux is not installed";
    start();
    if (HasFatalFailure() || IsSkipped())
        return;
    Sim mailbox(tnc_options(agw(rig->b()), {"--mycall", "N0BBS", "--mailbox"}));
    ASSERT_GT(mailbox.port(), 0) << "the mailbox's tncsim did not start";
    // A station on B's first TNC, which leaves N0BBS to the mailbox's other links.
    Client far(mailbox.port());
    station(far, "N0FAR");
    Sim nodes(tnc_options(GetParam().kiss ? kiss(rig->a()) : agw(rig->a()), {"--nodes", std::to_string(NODES)}));
    ASSERT_GT(nodes.port(), 0) << "the nodes' tncsim did not start";

    std::array<Session, NODES> s;
    for (int i = 0; i < NODES; ++i) {
        if (i == NODES - 1)
            s[i].start_with_sysop(CALLERS[i], nodes.port() + i);
        else
            s[i].start(CALLERS[i], nodes.port() + i);
        if (HasFatalFailure())
            return;
    }
    // MONITOR OFF: with it on, a caller not yet connected sees the others' frames.
    for (Session& one : s) {
        ASSERT_TRUE(one.caller.wait_for("cmd:", AIR_MS)) << shown(one.caller.all());
        one.caller.type("M OFF\r");
        ASSERT_TRUE(one.caller.wait_for("MONITOR was ON", AIR_MS)) << shown(one.caller.all());
    }

    // All four call at once, and each is greeted by its own call.
    for (Session& one : s)
        one.caller.type("C N0BBS\r");
    const Mailbox box;
    std::array<std::size_t, NODES> from{};
    for (int i = 0; i < NODES; ++i) {
        Caller& c = s[i].caller;
        ASSERT_TRUE(c.wait_for("*** CONNECTED to N0BBS\r\n", SHARED_MS)) << shown(c.all()) << rig->logs();
        from[i] = c.mark();
        ASSERT_TRUE(c.wait_for("N0BBS> ", SHARED_MS)) << shown(c.all()) << rig->logs();
        EXPECT_EQ(c.since(from[i]), as_shown(box.greeting(CALLERS[i].call))) << CALLERS[i].call;
    }
    // Each reads a message at once: exactly its own answer, the typed line echoed first.
    for (Session& one : s)
        one.caller.type("R 3\r");
    for (int i = 0; i < NODES; ++i) {
        Caller& c = s[i].caller;
        const std::size_t mark = c.mark();
        ASSERT_TRUE(c.wait_for("Type B to disconnect.\r\nN0BBS> ", SHARED_MS)) << shown(c.all()) << rig->logs();
        EXPECT_EQ(c.since(mark), as_shown("R 3\r" + box.answer("R 3").text)) << CALLERS[i].call;
        for (int j = 0; j < NODES; ++j) {
            if (j != i) {
                EXPECT_EQ(c.all().find(std::string("Hello ") + CALLERS[j].call), std::string::npos);
            }
        }
    }

    // The sysop pre-empts the last session: its link is cleared, the other three stay.
    Session& last = s[NODES - 1];
    last.tmux->keys({"C-k"});
    ASSERT_TRUE(wait_until([&] { return last.tmux->capture().find("<y/[n]>") != std::string::npos; }, AIR_MS))
        << last.tmux->capture();
    last.tmux->keys({"y"});
    ASSERT_TRUE(last.caller.wait_for("Returning to BBS.", SHARED_MS)) << shown(last.caller.all());
    ASSERT_TRUE(wait_until([&] { return read_file(last.work.file("rc")) == "0\n"; }, AIR_MS))
        << last.tmux->capture() << read_file(last.work.file("stderr"));
    for (int i = 0; i < NODES - 1; ++i) {
        Caller& c = s[i].caller;
        c.type("L\r");
        ASSERT_TRUE(c.wait_for("Welcome to N0BBS\r\nN0BBS> ", SHARED_MS)) << shown(c.all()) << rig->logs();
        EXPECT_EQ(c.all().find("DISCONNECTED"), std::string::npos) << shown(c.all());
    }

    // The pre-empted node has the station's callsign again: a station that calls it
    // reaches that node, and no other.
    Client idle(nodes.port() + NODES - 1);
    idle.start_rfc2217();
    far.send("c n0call\r");
    ASSERT_TRUE(far.wait_for("*** CONNECTED to N0CALL\r", SHARED_MS)) << rig->logs();
    ASSERT_TRUE(idle.wait_for("*** CONNECTED to N0FAR", AIR_MS)) << rig->logs();
    for (int i = 0; i < NODES - 1; ++i)
        EXPECT_EQ(s[i].caller.all().find("N0FAR"), std::string::npos) << CALLERS[i].call;
    far.send("\x03"
             "d\r");
    ASSERT_TRUE(far.wait_for("*** DISCONNECTED\r", SHARED_MS)) << rig->logs();

    // The three say bye and leave with CTRL X.
    for (int i = 0; i < NODES - 1; ++i)
        s[i].caller.type("B\r");
    for (int i = 0; i < NODES - 1; ++i) {
        Caller& c = s[i].caller;
        ASSERT_TRUE(c.wait_for("*** DISCONNECTED", SHARED_MS)) << shown(c.all()) << rig->logs();
        c.type("\x18");
        ASSERT_TRUE(c.wait_for("Are you sure? ", AIR_MS)) << shown(c.all());
        c.type("y");
        ASSERT_TRUE(c.wait_for("Returning to BBS.", AIR_MS)) << shown(c.all());
        EXPECT_EQ(s[i].door->wait_exit(AIR_MS), 0) << s[i].door->output();
    }
}

INSTANTIATE_TEST_SUITE_P(Tnc, RadioNodes, ::testing::Values(NodesCase{"Kiss", true}, NodesCase{"Agw", false}),
                         [](const ::testing::TestParamInfo<NodesCase>& p) { return std::string(p.param.name); });

}  // namespace
