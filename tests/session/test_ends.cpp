// How whole runs of the korvelin binary end: the TNC handed back off the air however
// the session ends, and an end that comes within the BBS's grace whatever the TNC's
// line does (a server that holds our transmitter for good, one that floods requests
// and never reads). The caller on a socket handed over as a descriptor, the TNC on the
// emulator or on a misbehaving server played here, the local screen headless.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "case_names.h"
#include "door_run.h"
#include "platform/telnet.h"
#include "process_cpu.h"
#include "scratch_dir.h"
#include "seam/exit_codes.h"
#include "text.h"
#include "tncsim_process.h"
#include "waits.h"

namespace {

// How long the BBS waits after its SIGHUP before it sends SIGTERM: the whole end must
// fit in it, whatever the TNC does.
constexpr int BBS_GRACE_MS = 5000;

// A network serial port that misbehaves, on the loopback, for one client.
//   suspends: takes the COM port option, then holds our transmitter for good
//             (FLOWCONTROL-SUSPEND), reading and dropping what it is sent;
//   floods:   asks for an option (DO 5) over and over as fast as it can, and never
//             reads a byte.
class HostileServer {
public:
    enum class Kind { suspends, floods };

    explicit HostileServer(Kind kind) : kind_(kind)
    {
        listen_ = listen_loopback(port_, 1);
        thread_ = std::thread([this] { serve(); });
    }
    ~HostileServer()
    {
        stop_ = true;
        thread_.join();
    }
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
    bool client_came() const { return client_came_; }

private:
    // Waits for `events` on `fd` for a moment; false when the server is to stop.
    bool ready(int fd, short events) const
    {
        while (!stop_) {
            pollfd p{fd, events, 0};
            if (::poll(&p, 1, 20) > 0)
                return true;
        }
        return false;
    }

    void serve()
    {
        if (!ready(listen_.get(), POLLIN))
            return;
        const Fd connection = accept_from(listen_.get());
        if (!connection)
            return;
        const int fd = connection.get();
        client_came_ = true;
        std::string said;
        if (kind_ == Kind::suspends) {
            telnet::append_negotiation(said, telnet::DO, telnet::OPT_COM_PORT);
            telnet::append_com_port(said, telnet::CPO_FLOWCONTROL_SUSPEND + telnet::CPO_SERVER_OFFSET,
                                    std::string_view());
            ::send(fd, said.data(), said.size(), MSG_NOSIGNAL);
            char sink[4096];
            while (ready(fd, POLLIN) && ::recv(fd, sink, sizeof sink, 0) > 0) {
            }
        } else {
            for (int i = 0; i < 1024; ++i)
                telnet::append_negotiation(said, telnet::DO, 5);
            while (ready(fd, POLLOUT)) {
                if (::send(fd, said.data(), said.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN)
                    break;
            }
        }
    }

    Kind kind_;
    uint16_t port_ = 0;
    Fd listen_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> client_came_{false};
    std::thread thread_;
};

// The memory a process holds, in kilobytes; -1 when it cannot be read.
long resident_kb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

class Ends : public ::testing::Test {
protected:
    void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }

    // A listed caller's session (W1ABC at station K9STN), the caller on a socket, the
    // TNC at `tnc_url`.
    std::unique_ptr<DoorRun> start_bbs(const std::string& tnc_url)
    {
        write_listed_caller(dir_);
        return std::make_unique<DoorRun>(dir_, std::vector<std::string>{"BBS=1", "TNC=2"},
                                         std::map<std::string, std::string>{{"FOSSIL_COM2", tnc_url}}, CallerLine::fd);
    }

    ScratchDir scratch_{"korvelin-ends"};
    const std::filesystem::path dir_ = scratch_.path();
};

// ---- the TNC handed back off the air ----

class TncEnds : public Ends {
protected:
    void SetUp() override
    {
        Ends::SetUp();
        ASSERT_GT(tnc.port(), 0) << "tncsim did not start";
    }

    std::string tnc_url() const { return "rfc2217://127.0.0.1:" + std::to_string(tnc.port()); }

    std::unique_ptr<DoorRun> start_session()
    {
        auto run = start_bbs(tnc_url());
        EXPECT_TRUE(relay_running(*run, "W1ABC")) << shown(run->caller()) << run->err();
        return run;
    }

    // The caller puts the TNC on the air: a link to the mailbox.
    void connect_mailbox(DoorRun& run)
    {
        run.type("C N0BBS\r");
        ASSERT_TRUE(run.wait_text("N0BBS> ")) << shown(run.caller());
        ASSERT_TRUE(tnc.recorded("carrier up"));
    }

    RecordingTnc tnc;
};

struct OnAirEnd {
    const char* name;
    int signal;  // 0: the caller's line goes
};

void PrintTo(const OnAirEnd& c, std::ostream* os)
{
    *os << c.name;
}

class EndsOnTheAir : public TncEnds, public ::testing::WithParamInterface<OnAirEnd> {};

TEST_P(EndsOnTheAir, TheTncIsTakenOffTheAirAndGivenBackInCommandMode)
{
    auto run = start_session();
    connect_mailbox(*run);
    const std::size_t from = tnc.record().size();
    const long long ended = clock_ms();
    if (GetParam().signal != 0)
        run->signal(GetParam().signal);
    else
        run->hang_up();
    EXPECT_EQ(run->finish(door_run::RUN_MS), EXIT_HANGUP) << run->err();
    EXPECT_LE(clock_ms() - ended, BBS_GRACE_MS);
    EXPECT_TRUE(tnc.handed_back(from, "K9STN", TncLink::cleared));
    EXPECT_TRUE(tnc.left("K9STN", "DISCONNECTED"));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, EndsOnTheAir, ::testing::Values(
    OnAirEnd{"TheCallerLineLost", 0},
    OnAirEnd{"Sighup", SIGHUP},
    OnAirEnd{"Sigterm", SIGTERM}
), CaseName{});
// clang-format on

TEST_F(TncEnds, CtrlXInConverseModeWithoutALinkGivesTheCallsignInCommandMode)
{
    auto run = start_session();
    run->type("K\r");  // converse mode, with nobody to talk to
    ASSERT_TRUE(wait_until([&] { return tnc.received().ends_with("K\r"); }, door_run::STEP_MS));
    const std::size_t from = tnc.record().size();
    run->type("\x18");
    ASSERT_TRUE(run->wait_text("Are you sure? ")) << shown(run->caller());
    run->type("y");
    EXPECT_EQ(run->finish(), EXIT_NORMAL) << run->err();
    EXPECT_TRUE(tnc.handed_back(from, "K9STN", TncLink::none));
    EXPECT_TRUE(tnc.left("K9STN", "DISCONNECTED"));
}

TEST_F(TncEnds, ACarrierThatStaysUpIsGivenUpWithinTheGraceAndTheCallsignStillGoes)
{
    auto run = start_session();
    tnc.control("carrier up");  // carrier detect high, and no link the TNC could clear
    ASSERT_TRUE(wait_until([&] { return tnc.recorded("carrier up"); }, door_run::STEP_MS));
    const std::size_t from = tnc.record().size();
    const long long ended = clock_ms();
    run->signal(SIGHUP);
    EXPECT_EQ(run->finish(door_run::RUN_MS), EXIT_HANGUP) << run->err();
    EXPECT_LE(clock_ms() - ended, BBS_GRACE_MS);
    ASSERT_TRUE(wait_until([&] { return tnc.received(from).ends_with("mycall K9STN\r"); }, 3000))
        << shown(tnc.received(from));
    const std::string sent = tnc.received(from);
    EXPECT_LT(sent.find('\x03'), sent.find("D\r")) << shown(sent);
    EXPECT_EQ(tnc.find("carrier down", from), -1);
}

// The BBS insists (SIGTERM after its SIGHUP) while the door waits for the carrier to
// fall: what is left of the end is short, and the callsign is what must not be lost.
TEST_F(TncEnds, ABbsThatInsistsWhileTheCarrierIsWatchedStillGetsTheCallsignBack)
{
    auto run = start_session();
    tnc.control("carrier up");
    ASSERT_TRUE(wait_until([&] { return tnc.recorded("carrier up"); }, door_run::STEP_MS));
    const std::size_t from = tnc.record().size();
    run->signal(SIGHUP);
    ASSERT_TRUE(wait_until([&] { return tnc.received(from).find("D\r") != std::string::npos; }, door_run::STEP_MS))
        << shown(tnc.received(from));
    run->until([] { return false; }, 200);
    const long long insisted = clock_ms();
    run->signal(SIGTERM);
    EXPECT_EQ(run->finish(door_run::RUN_MS), EXIT_HANGUP) << run->err();
    EXPECT_LE(clock_ms() - insisted, 1000);
    ASSERT_TRUE(wait_until([&] { return tnc.received(from).ends_with("mycall K9STN\r"); }, 3000))
        << shown(tnc.received(from));
    const std::string sent = tnc.received(from);
    EXPECT_LT(sent.rfind('\x03'), sent.rfind("mycall K9STN\r")) << shown(sent);
    EXPECT_TRUE(tnc.left("K9STN", "DISCONNECTED"));
}

TEST_F(TncEnds, ALocalSessionKeepsTheSysopsLinkAndGivesTheCallsignInCommandMode)
{
    DoorRun run(dir_, {"LOCAL", "TNC=2", "MYCALL=K9STN"}, {{"FOSSIL_COM2", tnc_url()}}, CallerLine::none);
    ASSERT_TRUE(run.until([&] { return tnc.received().find("mycall K9STN\r") != std::string::npos; }))
        << run.out() << run.err();
    tnc.control("incoming N0BBS");  // the sysop's own link
    ASSERT_TRUE(wait_until([&] { return tnc.recorded("carrier up"); }, door_run::STEP_MS));
    const std::size_t from = tnc.record().size();
    run.signal(SIGTERM);
    EXPECT_EQ(run.finish(door_run::RUN_MS), EXIT_HANGUP) << run.err();
    EXPECT_TRUE(tnc.handed_back(from, "K9STN", TncLink::kept));
    EXPECT_TRUE(tnc.left("K9STN", "CONNECTED to N0BBS"));
}

// ---- a link still being set up ----

// The caller has called a station and the link is not up yet: carrier detect is low,
// but the TNC goes on calling (for seconds, when the station does not answer), and a
// link that comes up once the door has gone leaves the station on the air under the
// caller. The end calls the connect off, however it comes.
struct CallingEnd {
    const char* name;
    const char* call;  // N0BBS answers after the link time; W9XYZ never does
    int signal;        // 0: the caller's line goes, or with `leaves` the caller's CTRL X
    bool leaves;
};

void PrintTo(const CallingEnd& c, std::ostream* os)
{
    *os << c.name;
}

class EndsWhileCalling : public Ends, public ::testing::WithParamInterface<CallingEnd> {
protected:
    static constexpr int LINK_MS = 400;
    // A link takes LINK_MS to come up; a station that does not answer is called for
    // longer than the test.
    RecordingTnc tnc{{"--link-ms", std::to_string(LINK_MS), "--retry-ms", "10000"}};
};

TEST_P(EndsWhileCalling, TheConnectIsCalledOffAndTheTncLeftIdle)
{
    const CallingEnd& c = GetParam();
    ASSERT_GT(tnc.port(), 0) << "tncsim did not start";
    auto run = start_bbs("rfc2217://127.0.0.1:" + std::to_string(tnc.port()));
    ASSERT_TRUE(relay_running(*run, "W1ABC")) << shown(run->caller()) << run->err();
    const std::string connect = "C " + std::string(c.call) + "\r";
    run->type(connect);
    const long long called = clock_ms();
    ASSERT_TRUE(wait_until([&] { return tnc.received().ends_with(connect); }, door_run::STEP_MS));
    const std::size_t from = tnc.record().size();
    if (c.leaves) {
        run->type("\x18");
        ASSERT_TRUE(run->wait_text("Are you sure? ")) << shown(run->caller());
        run->type("y");
    } else if (c.signal != 0) {
        run->signal(c.signal);
    } else {
        run->hang_up();
    }
    EXPECT_EQ(run->finish(door_run::RUN_MS), c.leaves ? EXIT_NORMAL : EXIT_HANGUP) << run->err();
    EXPECT_TRUE(tnc.handed_back(from, "K9STN", TncLink::none));
    // Past the moment the link would have come up.
    run->until([&] { return clock_ms() >= called + LINK_MS + 200; }, LINK_MS + 200);
    EXPECT_TRUE(tnc.left("K9STN", "DISCONNECTED"));
    EXPECT_EQ(tnc.find("carrier up", from), -1) << "a link came up after the end";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, EndsWhileCalling, ::testing::Values(
    CallingEnd{"CtrlXWhileCallingAStationThatDoesNotAnswer", "W9XYZ", 0, true},
    CallingEnd{"SighupWhileCallingAStationThatDoesNotAnswer", "W9XYZ", SIGHUP, false},
    CallingEnd{"TheCallerLineLostBeforeTheMailboxAnswers", "N0BBS", 0, false},
    CallingEnd{"SigtermBeforeTheMailboxAnswers", "N0BBS", SIGTERM, false}
), CaseName{});
// clang-format on

// ---- no wait without an end ----

struct HeldEnd {
    const char* name;
    int signal;
};

void PrintTo(const HeldEnd& c, std::ostream* os)
{
    *os << c.name;
}

class HeldLineEnds : public Ends, public ::testing::WithParamInterface<HeldEnd> {};

// The server holds the TNC's line for good: nothing handed over ever leaves. The end
// cannot give the TNC its callsign, but it must not spin waiting for it, and the
// program must be gone within the grace.
TEST_P(HeldLineEnds, TheEndGivesUpTheLineWithinTheGraceWithoutSpinning)
{
    HostileServer server(HostileServer::Kind::suspends);
    auto run = start_bbs(server.url());
    // The opening's Ctrl-C to the TNC is held: the caller has had the hints by then.
    ASSERT_TRUE(run->wait_text("Press ? for TNC help.\n\r")) << shown(run->caller()) << run->err();
    ASSERT_TRUE(wait_until([&] { return server.client_came(); }, door_run::STEP_MS));
    const long long ended = clock_ms();
    run->signal(GetParam().signal);
    // Half a second into the end, and three and a half: all but idle in between.
    run->until([] { return false; }, 500);
    const long long cpu_before = process_cpu_ms(run->pid());
    run->until([] { return false; }, 3000);
    const long long cpu_after = process_cpu_ms(run->pid());
    EXPECT_EQ(run->finish(door_run::RUN_MS), EXIT_HANGUP) << run->err();
    EXPECT_LE(clock_ms() - ended, BBS_GRACE_MS);
    ASSERT_GE(cpu_before, 0);
    ASSERT_GE(cpu_after, 0) << "it was gone before the end's time was up";
    EXPECT_LT(cpu_after - cpu_before, 500) << "it spun while it waited";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, HeldLineEnds, ::testing::Values(
    HeldEnd{"Sighup", SIGHUP},
    HeldEnd{"Sigterm", SIGTERM}
), CaseName{});
// clang-format on

// A server that asks and asks and never reads: what it is owed is not kept without end,
// and the program still ends on SIGTERM at once.
TEST_F(Ends, AServerThatFloodsRequestsAndNeverReadsIsGivenUp)
{
    HostileServer server(HostileServer::Kind::floods);
    DoorRun run(dir_, {"LOCAL", "TNC=1", "MYCALL=K9STN"}, {{"FOSSIL_COM1", server.url()}}, CallerLine::none);
    ASSERT_TRUE(wait_until([&] { return server.client_came(); }, door_run::STEP_MS));
    run.until([] { return false; }, 1000);
    const long early = resident_kb(run.pid());
    run.until([] { return false; }, 2000);
    const long later = resident_kb(run.pid());
    ASSERT_GT(early, 0);
    EXPECT_LT(later - early, 16 * 1024) << "it kept " << (later - early) / 1024 << " MB more in two seconds";
    const long long ended = clock_ms();
    run.signal(SIGTERM);
    EXPECT_EQ(run.finish(door_run::RUN_MS), EXIT_HANGUP) << run.err();
    EXPECT_LE(clock_ms() - ended, BBS_GRACE_MS);
}

}  // namespace
