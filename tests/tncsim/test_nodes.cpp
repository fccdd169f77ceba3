// tncsim --nodes: several TNCs on one radio, each on its own port, the real binary
// between RFC 2217 clients and a scripted KISS peer (fake_kiss.h) or a fake software
// modem's AGW port (fake_modem.h). Each TNC has its own callsign and link; frames
// and the modem's answers reach the TNC whose link they are about; a station that
// calls reaches the first TNC with its call and no link; no two TNCs hold a link
// between the same two calls; one TNC's end leaves the others; a radio that dies
// ends every link.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include <memory>
#include <string>
#include <vector>

#include "fake_kiss.h"
#include "fake_modem.h"
#include "files.h"
#include "process_resources.h"
#include "scoped_env.h"
#include "scratch_dir.h"
#include "text.h"
#include "tncsim_harness.h"

namespace {

using namespace tncsim_test;

const std::string CONNECTED_TO_US = std::string("*** CONNECTED To Station ");

// The clients of N nodes, node k on the port after node k-1's, each ECHO, AUTOLF and
// XFLOW off and MONITOR off but where asked, with the callsign given.
struct Nodes {
    std::vector<std::unique_ptr<Client>> clients;

    Nodes(const Sim& sim, const std::vector<const char*>& calls)
    {
        for (std::size_t i = 0; i < calls.size(); ++i) {
            clients.push_back(std::make_unique<Client>(sim.port() + static_cast<int>(i)));
            Client& c = *clients.back();
            c.start_rfc2217();
            EXPECT_TRUE(c.wait_for("cmd:")) << "node " << i + 1;
            c.send(std::string("\x03mycall ") + calls[i] + "\recho off\rautolf off\rxflow off\rmonitor off\r");
            EXPECT_TRUE(c.wait_for("MONITOR was ON\rcmd:")) << "node " << i + 1;
        }
    }
    Client& operator[](std::size_t node) { return *clients.at(node - 1); }

    // Nothing more has come to any node but those named (1-based).
    void only(const std::vector<std::size_t>& heard, const char* what)
    {
        for (std::size_t n = 1; n <= clients.size(); ++n) {
            if (std::find(heard.begin(), heard.end(), n) == heard.end()) {
                EXPECT_EQ((*this)[n].rest(), "") << "node " << n << " after " << what;
            }
        }
    }
};

std::vector<std::string> kiss_options(const FakeKiss& air, const std::string& nodes, std::vector<std::string> more = {})
{
    std::vector<std::string> args{"--no-pace", "--nodes", nodes, "--kiss", air.line(), "--frack", "1", "--retry", "2"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(TncsimNodes, PortsOneALineAndEachTncItsOwn)
{
    ScratchDir dir{"nodes"};
    Sim sim({"--nodes", "3", "--port-file", dir.file("ports"), "--deterministic", "--link-ms", "20"});
    ASSERT_GT(sim.port(), 0);
    const int p = sim.port();
    EXPECT_EQ(read_file(dir.file("ports")),
              std::to_string(p) + "\n" + std::to_string(p + 1) + "\n" + std::to_string(p + 2) + "\n");
    EXPECT_EQ(sim.listening_line(), "tncsim: listening on 127.0.0.1:" + std::to_string(p) + " to " +
                                        std::to_string(p + 2) + ", a TNC on each");
    Nodes nodes(sim, {"N0AAA", "N0BBB", "N0CCC"});
    nodes[2].send("c n0bbs\r");
    ASSERT_TRUE(nodes[2].wait_for("Hello N0BBB, welcome"));
    ASSERT_TRUE(nodes[2].wait_for("N0BBS> "));
    nodes[1].send("mycall\r");
    ASSERT_TRUE(nodes[1].wait_for("MYCALL N0AAA\rcmd:"));
    nodes.only({}, "a link on node 2");
    // The TNC outlives its client: its link and callsign stay.
    nodes.clients[1].reset();
    Client again(p + 1);
    again.start_rfc2217();
    again.send("\x03"
               "c\r");
    ASSERT_TRUE(again.wait_for("Link state is: CONNECTED to N0BBS"));
    again.send("mycall\r");
    ASSERT_TRUE(again.wait_for("MYCALL N0BBB"));
}

// Nodes 1 and 2 hold N0CALL, node 3 N0CALL-1; stations call, send and leave.
TEST(TncsimNodes, KissFramesReachTheNodeTheirAddressesName)
{
    FakeKiss air;
    Sim sim(kiss_options(air, "3"));
    Nodes nodes(sim, {"N0CALL", "N0CALL", "N0CALL-1"});
    nodes[3].send("monitor on\r");
    ASSERT_TRUE(nodes[3].wait_for("MONITOR was OFF\rcmd:"));

    air.send("SABM P", "W1AAA", "N0CALL");
    EXPECT_EQ(air.frames(1), "UA F");
    ASSERT_TRUE(nodes[1].wait_for("*** CONNECTED to W1AAA\r"));
    // Node 3's radio hears both: the call, and node 1's answer.
    ASSERT_TRUE(nodes[3].wait_for("W1AAA>N0CALL:<SABM P>\r"));
    ASSERT_TRUE(nodes[3].wait_for("N0CALL>W1AAA:<UA F>\r"));
    nodes[3].send("monitor off\r");
    ASSERT_TRUE(nodes[3].wait_for("MONITOR was ON\rcmd:"));
    air.send("SABM P", "W1BBB", "N0CALL");
    EXPECT_EQ(air.frames(1), "UA F");
    ASSERT_TRUE(nodes[2].wait_for("*** CONNECTED to W1BBB\r"));
    nodes.only({3}, "two calls");

    // Every node with N0CALL busy: the next is a busy station's DM.
    air.send("SABM P", "W1CCC", "N0CALL");
    ax25::Frame dm;
    ASSERT_TRUE(air.wait_frame(dm));
    EXPECT_EQ(ax25_notation::brief(dm), "DM F");
    EXPECT_EQ(ax25::address_text(dm.destination), "W1CCC");

    // Each station's data reaches its own node, and what a node sends goes to its own.
    air.send("I R0 S0 to node one\r", "W1AAA", "N0CALL");
    ASSERT_TRUE(nodes[1].wait_for("to node one\r"));
    air.send("I R0 S0 to node two\r", "W1BBB", "N0CALL");
    ASSERT_TRUE(nodes[2].wait_for("to node two\r"));
    nodes.only({3}, "data");
    nodes[2].send("from node two\r");
    ax25::Frame f;
    while (air.wait_frame(f) && f.type != ax25::FrameType::I) {
    }
    EXPECT_EQ(f.info, "from node two\r");
    EXPECT_EQ(ax25::address_text(f.destination), "W1BBB");

    // The pair rule: node 3 as N0CALL may not call W1AAA, whom node 1 holds as N0CALL.
    nodes[3].send("mycall n0call\rc w1aaa\r");
    ASSERT_TRUE(nodes[3].wait_for("?link busy\rcmd:"));
    nodes[3].send("c w1ddd\r");
    EXPECT_EQ(air.frames(1, WAIT_MS), "SABME P");
    air.send("UA F", "W1DDD", "N0CALL");
    ASSERT_TRUE(nodes[3].wait_for("*** CONNECTED to W1DDD\r"));

    // Node 1 ends its link; node 2's stays.
    nodes[1].send("\x03"
                  "d\r");
    ax25::Frame disc;
    while (air.wait_frame(disc) && disc.type != ax25::FrameType::DISC) {
    }
    EXPECT_EQ(ax25::address_text(disc.destination), "W1AAA");
    air.send("UA F", "W1AAA", "N0CALL");
    ASSERT_TRUE(nodes[1].wait_for("*** DISCONNECTED\rcmd:"));
    nodes[2].send("\x03"
                  "c\r");
    ASSERT_TRUE(nodes[2].wait_for("Link state is: CONNECTED to W1BBB"));

    // The radio dies: every link ends, on every node that had one.
    air.drop();
    ASSERT_TRUE(nodes[2].wait_for("*** DISCONNECTED\rcmd:"));
    ASSERT_TRUE(nodes[3].wait_for("*** DISCONNECTED\rcmd:"));
    nodes[1].send("c w1aaa\r");
    ASSERT_TRUE(nodes[1].wait_for("?no modem\rcmd:"));
    ASSERT_TRUE(air.wait_connected(10000));
    nodes[1].send("c w1aaa\r");
    nodes[2].send("c w1bbb\r");
    const std::string calls = air.frames(2);
    EXPECT_EQ(calls, "SABME P, SABME P");
}

// The station of node `i` (1-based) in the loads: W1Ann.
std::string peer_of(std::size_t i)
{
    return "W1A" + std::string(i < 10 ? "0" : "") + std::to_string(i);
}

// Nodes whose stations call them: each node `i` on a v2.2 link (a window of 32) with
// peer_of(i).
void all_called(FakeKiss& air, Nodes& nodes, std::size_t count)
{
    for (std::size_t i = 1; i <= count; ++i) {
        const std::string peer = peer_of(i);
        air.send("SABME P", peer, "N0CALL");
        ASSERT_TRUE(nodes[i].wait_for("*** CONNECTED to " + peer + "\r")) << "node " << i;
    }
}

// A client that floods its node gets its node's turns on the channel and no more: the
// other node's line goes out after the frames of the flood already handed to the TNC
// (8 s of air ahead at most: nine frames of 128 bytes at 1200 bit/s), not after its
// whole window of 32, though the flood came first.
TEST(TncsimNodesLoads, AFloodOnOneNodeLeavesTheOthersTheirTurn)
{
    FakeKiss air;
    Sim sim(kiss_options(air, "2", {"--buffer", "8192"}));
    Nodes nodes(sim, {"N0CALL", "N0CALL"});
    all_called(air, nodes, 2);
    air.frames(2);  // the UAs
    nodes[1].send(std::string(8000, 'f'));
    nodes[2].send("my turn\r");
    int flood_first = 0;
    ax25::Frame f;
    while (air.wait_frame(f, 3 * WAIT_MS, ax25::Modulo::mod128) && f.info != "my turn\r")
        flood_first += f.type == ax25::FrameType::I;
    EXPECT_EQ(f.info, "my turn\r");
    EXPECT_LE(flood_first, 10);
}

// Sixteen nodes, each with a link up and a client that sends far more than the
// channel takes, to a station that acknowledges nothing and polls: memory stays
// bounded.
TEST(TncsimNodesLoads, SixteenBusyNodesCostBoundedMemory)
{
    const ScopedEnv sanitizer("ASAN_OPTIONS", sanitizer_options_for_memory());
    FakeKiss air;
    Sim sim(kiss_options(air, "16", {"--buffer", "65536"}));
    std::vector<const char*> calls(16, "N0CALL");
    Nodes nodes(sim, calls);
    all_called(air, nodes, 16);
    const long long before = process_status_kb(sim.pid(), "VmHWM");
    const std::string burst(64 * 1024, 'b');
    for (int round = 0; round < 4; ++round) {
        for (std::size_t i = 1; i <= 16; ++i)
            nodes[i].send(burst);
        for (std::size_t i = 1; i <= 16; ++i)
            for (int n = 0; n < 50; ++n)
                air.send("RR P R0", peer_of(i), "N0CALL", ax25::Modulo::mod128);
        air.settle(500);
    }
    nodes[16].send("\x03"
                   "c\r");
    ASSERT_TRUE(nodes[16].wait_for("Link state is: CONNECTED to W1A16", 3 * WAIT_MS));
    EXPECT_LT(process_status_kb(sim.pid(), "VmHWM") - before, 16 * 1024);
}

TEST(TncsimNodes, AgwAnswersReachTheNodeTheirCallsName)
{
    FakeModem modem;
    Sim sim({"--no-pace", "--nodes", "3", "--agw", modem.address()});
    Nodes nodes(sim, {"N0CALL", "N0CALL", "N0CALL-1"});
    // Each call registered once, however many nodes hold it.
    modem.settle(300);
    int n0call = 0;
    int ssid1 = 0;
    for (const AgwFrame& f : modem.pending()) {
        n0call += f.kind == 'X' && f.call_from == "N0CALL";
        ssid1 += f.kind == 'X' && f.call_from == "N0CALL-1";
    }
    EXPECT_EQ(n0call, 1);
    EXPECT_EQ(ssid1, 1);

    auto calls_us = [&](const std::string& from, const std::string& to) {
        modem.send('C', from, to, CONNECTED_TO_US + to + "\r" + std::string(1, '\0'));
    };
    calls_us("W1AAA", "N0CALL");
    ASSERT_TRUE(nodes[1].wait_for("*** CONNECTED to W1AAA\r"));
    calls_us("W1BBB", "N0CALL");
    ASSERT_TRUE(nodes[2].wait_for("*** CONNECTED to W1BBB\r"));
    calls_us("W1CCC", "N0CALL-1");
    ASSERT_TRUE(nodes[3].wait_for("*** CONNECTED to W1CCC\r"));
    calls_us("W1DDD", "N0CALL");  // no node left for it: turned away
    AgwFrame d;
    ASSERT_TRUE(modem.wait_frame('d', d));
    EXPECT_EQ(d.call_from, "N0CALL");
    EXPECT_EQ(d.call_to, "W1DDD");

    modem.send('D', "W1BBB", "N0CALL", "to node two\r", 0xF0);
    ASSERT_TRUE(nodes[2].wait_for("to node two\r"));
    modem.send('D', "W1AAA", "N0CALL", "to node one\r", 0xF0);
    ASSERT_TRUE(nodes[1].wait_for("to node one\r"));
    nodes.only({}, "data");
    nodes[1].send("from node one\r");
    AgwFrame data;
    ASSERT_TRUE(modem.wait_frame('D', data));
    EXPECT_EQ(data.call_to, "W1AAA");
    EXPECT_EQ(data.data, "from node one\r");

    // The pair rule; and node 1's end leaves node 2's link.
    nodes[3].send("\x03"
                  "d\r");
    ASSERT_TRUE(modem.wait_frame('d', d));
    modem.send('d', "W1CCC", "N0CALL-1", "*** DISCONNECTED From Station W1CCC\r");
    ASSERT_TRUE(nodes[3].wait_for("*** DISCONNECTED\rcmd:"));
    nodes[3].send("mycall n0call\rc w1bbb\r");
    ASSERT_TRUE(nodes[3].wait_for("?link busy\rcmd:"));
    modem.send('d', "W1AAA", "N0CALL", "*** DISCONNECTED From Station W1AAA\r");
    ASSERT_TRUE(nodes[1].wait_for("*** DISCONNECTED\rcmd:"));
    nodes[2].send("\x03"
                  "c\r");
    ASSERT_TRUE(nodes[2].wait_for("Link state is: CONNECTED to W1BBB"));

    modem.drop();
    ASSERT_TRUE(nodes[2].wait_for("*** DISCONNECTED\rcmd:"));
    nodes.only({}, "the modem gone");
}

// --mailbox answers every station that calls, each on a link of its own, however
// many nodes there are.
TEST(TncsimNodes, TheMailboxAnswersEveryStationAtOnce)
{
    FakeKiss air;
    Sim sim(kiss_options(air, "1", {"--mailbox", "--mycall", "N0BBS", "--air-baud", "0"}));
    const char* callers[] = {"W1AAA", "W1BBB", "W1CCC", "W1DDD"};
    for (const char* c : callers)
        air.send("SABM P", c, "N0BBS");
    std::string greeted;
    ax25::Frame f;
    int ua = 0;
    int greetings = 0;
    while (greetings < 4 && air.wait_frame(f, WAIT_MS)) {
        ua += f.type == ax25::FrameType::UA;
        if (f.type == ax25::FrameType::I && f.info.find("Hello ") != std::string::npos) {
            greeted += ax25::address_text(f.destination) + " ";
            ++greetings;
        }
    }
    EXPECT_EQ(ua, 4);
    for (const char* c : callers)
        EXPECT_NE(greeted.find(std::string(c) + " "), std::string::npos) << greeted;
}

TEST(TncsimNodes, NodesIsASettingAndHasItsRange)
{
    ScratchDir dir{"nodes-conf"};
    dir.write("tnc.conf", "nodes = 2\n");
    ::chmod(dir.file("tnc.conf").c_str(), 0600);
    Sim sim({"--config", dir.file("tnc.conf"), "--port-file", dir.file("ports")});
    ASSERT_GT(sim.port(), 0);
    EXPECT_EQ(count_of(read_file(dir.file("ports")), "\n"), 2);
    for (const char* bad : {"0", "17", "x"}) {
        std::string said;
        EXPECT_EQ(run_to_end(std::string("--nodes ") + bad, said), 2) << bad << ": " << said;
        EXPECT_NE(said.find("1 to 16 TNCs are needed"), std::string::npos) << said;
    }
}

}  // namespace
