// Whole runs of the korvelin binary whose TNC line dies under it: the TNC emulator
// killed, a network serial server that takes the connection and turns it away at once
// ("Port already in use", as ser2net answers for a port that is taken), a serial
// device that goes and comes back at the same path. The sysop is told on the local
// screen, in red; the caller once; the keys keep working; nothing spins while the line
// is away; and a line that comes back carries the session on where it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "door_run.h"
#include "harness/pty.h"
#include "process_cpu.h"
#include "scratch_dir.h"
#include "seam/exit_codes.h"
#include "text.h"
#include "tmux_session.h"
#include "tncsim_process.h"
#include "waits.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::string NOT_ANSWERING = "The TNC is not answering.";
const std::string ANSWERING_AGAIN = "The TNC is answering again.";

// What ser2net sends a client before it says that the port is taken, and closes.
const std::string SER2NET_GREETING =
    "\xff\xfb\x03\xff\xfd\x03\xff\xfb\x01\xff\xfe\x01\xff\xfd\x00\xff\xfb\x00\xff\xfd,"s;
const std::string PORT_IN_USE = "Port already in use\r\n";

// A line that is away may cost no more than a tenth of a core over a span of seconds:
// generous beside what waiting costs (nothing), far below a spin.
long long cpu_bound(int ms)
{
    return ms / 10;
}

// The processor time the run uses over `ms`, its streams read meanwhile.
long long cpu_used_over(DoorRun& run, int ms)
{
    const long long before = process_cpu_ms(run.pid());
    run.until([] { return false; }, ms);
    return process_cpu_ms(run.pid()) - before;
}

// The TNC emulator with a record; killed, and started again on the same port.
class TncOnTheNetwork {
public:
    explicit TncOnTheNetwork(const fs::path& dir) : dir_(dir) { start(0); }

    void start(int port)
    {
        ++starts_;
        std::vector<std::string> args{"--deterministic", "--link-ms", "20",
                                      "--no-pace",       "--record",  record(starts_).string()};
        if (port != 0) {
            args.push_back("--port");
            args.push_back(std::to_string(port));
        }
        sim_ = std::make_unique<TncsimProcess>(args);
        port_ = sim_->port();
    }
    void kill() { sim_->kill(SIGKILL); }
    void start_again() { start(port_); }

    int port() const { return port_; }
    std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
    // The record of the emulator started `n`th (from 1).
    std::string record_text(int n) const { return read_file(record(n)); }

private:
    fs::path record(int n) const { return dir_ / ("tnc-record-" + std::to_string(n)); }

    fs::path dir_;
    int starts_ = 0;
    int port_ = 0;
    std::unique_ptr<TncsimProcess> sim_;
};

class LineDeath : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::signal(SIGPIPE, SIG_IGN);
        write_listed_caller(dir_);
    }

    // The caller's CTRL X and yes: the session ends normally.
    static void leave_with_ctrl_x(DoorRun& run)
    {
        run.type("\x18");
        ASSERT_TRUE(run.wait_text("Are you sure? ")) << shown(run.caller());
        run.type("y");
        EXPECT_EQ(run.finish(), EXIT_NORMAL) << run.out() << run.err();
        EXPECT_NE(run.caller().find("Returning to BBS. \n\rPlease wait.\n\r"), std::string::npos)
            << shown(run.caller());
    }

    ScratchDir scratch_{"korvelin-linedeath"};
    const fs::path dir_ = scratch_.path();
};

// The emulator gone without a word: the caller is told once, however many tries to
// reconnect fail meanwhile; the program waits without spinning; CTRL X still leaves.
TEST_F(LineDeath, TheTncKilledTheCallerIsToldOnceAndCtrlXStillLeaves)
{
    TncOnTheNetwork tnc(dir_);
    ASSERT_GT(tnc.port(), 0);
    DoorRun run(dir_, {"BBS=1", "TNC=2"}, {{"FOSSIL_COM2", tnc.url()}}, CallerLine::fd);
    ASSERT_TRUE(relay_running(run, "W1ABC")) << shown(run.caller());

    tnc.kill();
    ASSERT_TRUE(run.wait_text(NOT_ANSWERING)) << shown(run.caller());
    // Tries at 1 s and 3 s after the loss are refused meanwhile.
    const int span = 3500;
    EXPECT_LT(cpu_used_over(run, span), cpu_bound(span));
    EXPECT_EQ(count_of(run.caller(), NOT_ANSWERING), 1) << shown(run.caller());
    leave_with_ctrl_x(run);
}

// The emulator started again on its port: the line is had again in the background,
// the caller hears that the TNC is back, the new TNC gets the line's speed, DTR and
// flow control again, and what the caller types reaches it.
TEST_F(LineDeath, TheTncStartedAgainCarriesTheSessionOn)
{
    TncOnTheNetwork tnc(dir_);
    ASSERT_GT(tnc.port(), 0);
    DoorRun run(dir_, {"BBS=1", "TNC=2", "TNCBAUD=2400"}, {{"FOSSIL_COM2", tnc.url()}}, CallerLine::fd);
    ASSERT_TRUE(relay_running(run, "W1ABC")) << shown(run.caller());

    tnc.kill();
    ASSERT_TRUE(run.wait_text(NOT_ANSWERING)) << shown(run.caller());
    tnc.start_again();
    ASSERT_GT(tnc.port(), 0);
    ASSERT_TRUE(run.wait_text(ANSWERING_AGAIN, 15000)) << shown(run.caller());

    const std::string record = tnc.record_text(2);
    EXPECT_NE(record.find("\nbaud 2400\n"), std::string::npos) << record;
    EXPECT_NE(record.find("\ncontrol dtr-on\n"), std::string::npos) << record;
    EXPECT_NE(record.find("\ncontrol flow-hardware\n"), std::string::npos) << record;

    // A TNC started anew has the callsign it powers up with, and no link: it is given
    // the caller's again, as at the opening, before the caller can go on the air.
    ASSERT_TRUE(run.until([&] { return tncsim_record_data(tnc.record_text(2)).ends_with("mycall W1ABC\r"); }))
        << tnc.record_text(2);
    EXPECT_EQ(tncsim_record_data(tnc.record_text(2)), "\x03\x03mycall W1ABC\r");
    const std::size_t back = run.caller().find(ANSWERING_AGAIN);
    run.type("mycall\r");
    ASSERT_TRUE(run.until([&] { return run.caller().find("MYCALL W1ABC", back) != std::string::npos; }))
        << shown(run.caller());
    EXPECT_EQ(run.caller().find("MYCALL NOCALL"), std::string::npos) << shown(run.caller());
    EXPECT_EQ(count_of(run.caller(), NOT_ANSWERING), 1) << shown(run.caller());
    leave_with_ctrl_x(run);
}

// A network serial server that takes each connection, says the port is taken and
// closes it: the caller is told once, the server is tried again at a growing interval
// (not in a loop), and the program sleeps between the tries.
TEST_F(LineDeath, AServerThatTurnsTheLineAwayIsTriedAgainAtAGrowingInterval)
{
    TcpPeer server;
    server.turn_away_with(SER2NET_GREETING + PORT_IN_USE);
    const std::string url = "rfc2217://127.0.0.1:" + std::to_string(server.port());
    DoorRun run(dir_, {"BBS=1", "TNC=2"}, {{"FOSSIL_COM2", url}}, CallerLine::fd, &server);
    ASSERT_TRUE(run.wait_text(NOT_ANSWERING)) << shown(run.caller());

    const int span = 4000;
    EXPECT_LT(cpu_used_over(run, span), cpu_bound(span));
    // The first connection, and tries about 1 s and 3 s after it.
    const std::vector<long long>& at = server.connection_times();
    ASSERT_GE(at.size(), 2u) << "not tried again";
    EXPECT_LE(at.size(), 4u) << "tried again too soon";
    EXPECT_GE(at[1] - at[0], 700);
    if (at.size() >= 3) {
        EXPECT_GE(at[2] - at[1], 1500);
    }
    EXPECT_EQ(count_of(run.caller(), NOT_ANSWERING), 1) << shown(run.caller());
    leave_with_ctrl_x(run);
}

// ---- a serial server stopped and started again, the TNC behind it untouched ----

// The caller on the air through a serial server in front of the TNC emulator, with a
// link to its mailbox.
class StoppedServer : public LineDeath {
protected:
    void SetUp() override
    {
        LineDeath::SetUp();
        ASSERT_GT(tnc_.port(), 0);
        run_ = std::make_unique<DoorRun>(dir_, std::vector<std::string>{"BBS=1", "TNC=2"},
                                         std::map<std::string, std::string>{{"FOSSIL_COM2", url()}}, CallerLine::fd,
                                         &server_);
        ASSERT_TRUE(relay_running(*run_, "W1ABC")) << shown(run_->caller());
        run_->type("C N0BBS\r");
        ASSERT_TRUE(run_->wait_text("N0BBS> ")) << shown(run_->caller());
    }

    std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(server_.port()); }
    // The record from the server's latest connection to the TNC on.
    std::size_t latest_client() const
    {
        const std::vector<std::string> lines = tnc_.record();
        for (std::size_t i = lines.size(); i-- > 0;)
            if (lines[i].rfind("client ", 0) == 0)
                return i;
        return 0;
    }

    RecordingTnc tnc_;
    SerialServer server_{tnc_.port()};
    std::unique_ptr<DoorRun> run_;
};

// The server is back while the link is up: the TNC kept its link and its callsign, and
// is sent nothing; the caller goes on with the far station.
TEST_F(StoppedServer, BackWithTheCarrierUpTheTncIsSentNothing)
{
    DoorRun& run = *run_;
    server_.stop();
    ASSERT_TRUE(run.wait_text(NOT_ANSWERING)) << shown(run.caller());
    server_.start();
    ASSERT_TRUE(run.wait_text(ANSWERING_AGAIN, 15000)) << shown(run.caller());
    const std::size_t from = latest_client();
    EXPECT_EQ(tnc_.received(from), "") << shown(tnc_.received(from));
    const std::size_t back = run.caller().find(ANSWERING_AGAIN);
    run.type("L\r");
    ASSERT_TRUE(run.until([&] { return run.caller().find("N0BBS> ", back) != std::string::npos; }))
        << shown(run.caller());
    EXPECT_EQ(tnc_.received(from), "L\r") << shown(tnc_.received(from));
}

// The session ends while the server is away (the caller's CTRL X: the dead line has no
// carrier): the end tries to reach the TNC within its bound, and once the server is
// back the TNC is taken off the air and given the station's callsign. Before, the door
// was gone at once, and the TNC held the caller's link under the caller's callsign.
TEST_F(StoppedServer, AnEndWhileTheServerIsAwayReachesTheTncWhenItIsBack)
{
    DoorRun& run = *run_;
    server_.stop();
    ASSERT_TRUE(run.wait_text(NOT_ANSWERING)) << shown(run.caller());
    run.type("\x18");
    ASSERT_TRUE(run.wait_text("Are you sure? ")) << shown(run.caller());
    const int before = server_.connections();
    run.type("y");
    server_.start();
    EXPECT_EQ(run.finish(), EXIT_NORMAL) << run.out() << run.err();
    EXPECT_EQ(run.err(), "");
    EXPECT_GT(server_.connections(), before);
    server_.stop();
    EXPECT_TRUE(tnc_.handed_back(latest_client(), "K9STN", TncLink::cleared));
    EXPECT_TRUE(tnc_.left("K9STN", "DISCONNECTED"));
}

// The server does not come back within the end's bound (the BBS's SIGTERM leaves four
// seconds): the sysop and the BBS's log are told that the TNC may still hold a link
// under the caller's callsign, as it does. Before, the run ended without a word.
TEST_F(StoppedServer, AnEndThatCannotReachTheTncSaysSo)
{
    DoorRun& run = *run_;
    server_.stop();
    ASSERT_TRUE(run.wait_text(NOT_ANSWERING)) << shown(run.caller());
    run.signal(SIGTERM);
    EXPECT_EQ(run.finish(), EXIT_HANGUP) << run.out() << run.err();
    EXPECT_EQ(run.err(), "The TNC could not be given back: its line COM2 (" + url() +
                             ") is down. It may still hold a link under W1ABC.\n");
    // Still in converse mode with the mailbox, under the caller's callsign.
    const std::string asked = tnc_.ask("\x03mycall\rc\r", "Link state is: ");
    EXPECT_NE(asked.find("MYCALL W1ABC\r"), std::string::npos) << shown(asked);
    EXPECT_NE(tnc_.ask("c\r", "cmd:").find("Link state is: CONNECTED to N0BBS\r"), std::string::npos);
}

// ---- what the sysop sees ----

// The sysop at the local screen: korvelin LOCAL TNC=1 in an 80 by 25 tmux pane, its
// process id in "pid" and its exit code in "rc".
class SysopScreen : public ::testing::Test {
protected:
    static constexpr int WAIT_MS = 20000;

    void SetUp() override
    {
        if (!tmux_available())
            GTEST_SKIP() << "tmux is not installed";
    }

    void TearDown() override
    {
        if (!tmux_.started())
            return;
        tmux_.kill();
        const std::string errors = read_file(dir_ / "stderr");
        EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
        EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
    }

    // KORVELIN with the TNC on `com1`; returns once the relay screen is up.
    void start(const std::string& com1, const std::string& more_args = "")
    {
        const std::string command = "cd '" + dir_.string() + "' && env -u COMSPEC -u FOSSIL_CONSOLE" +
                                    " TERM=screen-256color FOSSIL_LOCK_DIR='" + dir_.string() + "' FOSSIL_COM1='" +
                                    com1 + "' sh -c 'echo $$ > pid; exec " + KORVELIN_BINARY +
                                    " LOCAL TNC=1 MYCALL=N0CALL " + more_args + "' 2> stderr; echo $? > rc;" +
                                    " exec sleep 300";
        Ran r = tmux_.start(command);
        ASSERT_TRUE(succeeded(r)) << r.out;
        ASSERT_TRUE(screen_shows(" KORVELIN V1.05")) << screen() << read_file(dir_ / "stderr");
        ASSERT_TRUE(wait_until([&] { return pid() > 0; }, WAIT_MS));
    }

    pid_t pid() const { return static_cast<pid_t>(std::atoi(read_file(dir_ / "pid").c_str())); }
    std::string screen() { return tmux_.capture(); }
    std::string screen_colours() { return tmux_.capture(true); }
    bool screen_shows(const std::string& text, int ms = WAIT_MS)
    {
        return wait_until([&] { return tmux_.capture_run_together().find(text) != std::string::npos; }, ms);
    }
    bool red(const std::string& text) const { return tmux_.red_before(text); }
    long long cpu_used_over(int ms)
    {
        const long long before = process_cpu_ms(pid());
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return process_cpu_ms(pid()) - before;
    }
    void keys(std::vector<std::string> k) { tmux_.keys(std::move(k)); }
    // For a key that does not take effect: the pane's terminal, the terminals the
    // program holds, where it sleeps, and how many bytes wait unread in the terminal's
    // input (looked at, not read), so that a failure tells a lost key from a program
    // that does not look.
    std::string key_state()
    {
        std::string said = "pane " + tmux_.format("#{pane_tty} #{pane_pid}");
        const std::string proc = "/proc/" + std::to_string(pid());
        std::error_code ec;
        for (const auto& fd : fs::directory_iterator(proc + "/fd", ec)) {
            const fs::path target = fs::read_symlink(fd.path(), ec);
            if (!ec && target.string().rfind("/dev/", 0) == 0)
                said += "holds " + fd.path().filename().string() + " " + target.string() + "\n";
        }
        said += "sleeps in " + read_file(proc + "/wchan") + "\n";
        std::string tty = tmux_.format("#{pane_tty}");
        while (!tty.empty() && (tty.back() == '\n' || tty.back() == ' '))
            tty.pop_back();
        const Fd fd(::open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        int unread = -1;
        if (fd && ::ioctl(fd.get(), FIONREAD, &unread) != 0)
            unread = -1;
        return said + "unread on " + tty + ": " + std::to_string(unread) + "\n" + screen();
    }
    void enter(const std::string& text)
    {
        keys({"-l", text});
        keys({"Enter"});
    }

    // CTRL D and yes: the program ends with exit code 0.
    void leave()
    {
        keys({"C-d"});
        ASSERT_TRUE(screen_shows("Are you sure? <y/[n]>")) << screen();
        keys({"y"});
        std::string rc;
        ASSERT_TRUE(wait_until([&] { return !(rc = read_file(dir_ / "rc")).empty(); }, WAIT_MS)) << screen();
        EXPECT_EQ(std::atoi(rc.c_str()), 0) << read_file(dir_ / "stderr");
    }

    ScratchDir scratch_{"korvelin-linedeath"};
    const fs::path dir_ = scratch_.path();
    TmuxSession tmux_{dir_.string(), "korvelin-linedeath", "sysop", 5000};
};

// The emulator killed and started again: each step is a red line that names the line
// and says why; the sysop's keys work meanwhile, and reach the TNC that comes back.
TEST_F(SysopScreen, TheTncsLineLostAndBackInRed)
{
    TncOnTheNetwork tnc(dir_);
    ASSERT_GT(tnc.port(), 0);
    start(tnc.url());
    ASSERT_TRUE(screen_shows("MYCALL was NOCALL")) << screen();

    tnc.kill();
    const std::string lost = "TNC line COM1 (" + tnc.url() + ") lost: ";
    ASSERT_TRUE(screen_shows(lost)) << screen();
    EXPECT_TRUE(red(lost)) << screen_colours();
    ASSERT_TRUE(screen_shows("Next try in 1 s.")) << screen();
    ASSERT_TRUE(screen_shows("TNC line COM1 not back: Connection refused. Next try in 2 s.")) << screen();
    EXPECT_TRUE(red("TNC line COM1 not back")) << screen_colours();
    // The sysop's keys work while the line is away.
    keys({"C-d"});
    ASSERT_TRUE(screen_shows("Are you sure? <y/[n]>")) << key_state();
    keys({"n"});

    tnc.start_again();
    ASSERT_GT(tnc.port(), 0);
    // A TNC started anew, without a link, gets the station's callsign again.
    const std::string back = "TNC line COM1 (" + tnc.url() + ") is back. No carrier: callsign N0CALL given again.";
    ASSERT_TRUE(screen_shows(back)) << key_state();
    EXPECT_TRUE(red(back)) << screen_colours();
    enter("MYCALL");
    ASSERT_TRUE(screen_shows("MYCALL N0CALL")) << screen();
    EXPECT_EQ(screen().find("MYCALL NOCALL"), std::string::npos) << screen();
    leave();
}

// A pseudo-terminal whose slave stands in for a serial device, reached through a
// symbolic link that goes with it and comes back pointing at a new one, as a USB
// adapter plugged in again comes back under the same name.
class Device {
public:
    explicit Device(fs::path link) : link_(std::move(link)) { plug_in(); }
    ~Device() { unplug(); }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    void plug_in()
    {
        // Not inherited by tmux (the harness's never are), which would keep the device
        // there after it has gone.
        if (!pty_.emplace().ok())
            return;
        const fs::path fresh = link_.string() + ".new";
        fs::remove(fresh);
        fs::create_symlink(pty_->path, fresh);
        fs::rename(fresh, link_);
    }
    // The link goes first, as a USB adapter's /dev/serial/by-id name goes when it is
    // pulled: the pseudo-terminal's own name may be another's a moment later.
    void unplug()
    {
        std::error_code ignored;
        fs::remove(link_, ignored);
        pty_.reset();
    }

    std::string path() const { return link_.string(); }
    void write(const std::string& bytes)
    {
        const ssize_t n = ::write(master(), bytes.data(), bytes.size());
        (void)n;
    }
    // What the program sent, until `want` has come (at `from` or after) or `ms` pass.
    std::string read_until(const std::string& want, int ms, std::size_t from = 0)
    {
        const long long end = clock_ms() + ms;
        while (got_.find(want, from) == std::string::npos && clock_ms() < end) {
            pollfd p{master(), POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buf[256];
            const ssize_t n = ::read(master(), buf, sizeof buf);
            if (n > 0)
                got_.append(buf, static_cast<std::size_t>(n));
        }
        return got_;
    }
    speed_t speed() const
    {
        termios t{};
        tcgetattr(pty_ ? pty_->slave : -1, &t);
        return cfgetospeed(&t);
    }

private:
    int master() const { return pty_ ? pty_->master : -1; }

    fs::path link_;
    std::optional<Pty> pty_;  // while it is plugged in
    std::string got_;
};

// The device goes: a red line names it and says why, and the program looks for it
// without spinning; it comes back at the same path: reopened at the speed set before,
// and the relay goes on both ways.
TEST_F(SysopScreen, ADeviceThatGoesAndComesBackIsReopened)
{
    Device device(dir_ / "tnc");
    start(device.path(), "TNCBAUD=4800");
    ASSERT_NE(device.read_until("mycall N0CALL\r", WAIT_MS).find("mycall N0CALL\r"), std::string::npos);
    device.write("\r\ncmd:");
    ASSERT_TRUE(screen_shows("cmd:")) << screen();

    const std::size_t before_loss = device.read_until("", 0).size();
    device.unplug();
    const std::string lost = "TNC line COM1 (" + device.path() + ") lost: ";
    ASSERT_TRUE(screen_shows(lost)) << screen();
    EXPECT_TRUE(red(lost)) << screen_colours();
    ASSERT_TRUE(screen_shows("Waiting for it to come back.")) << screen();
    const int span = 3000;
    EXPECT_LT(cpu_used_over(span), cpu_bound(span));

    device.plug_in();
    const std::string back = "TNC line COM1 (" + device.path() + ") is back.";
    ASSERT_TRUE(screen_shows(back)) << screen();
    EXPECT_TRUE(red(back)) << screen_colours();
    EXPECT_EQ(device.speed(), B4800);
    // A pseudo-terminal has no carrier: the TNC at the path is given the callsign again.
    const std::string again = "\x03\x03mycall N0CALL\r";
    EXPECT_NE(device.read_until(again, WAIT_MS, before_loss).find(again, before_loss), std::string::npos)
        << shown(device.read_until(again, 0));
    device.write("\r\nsecond TNC\r\ncmd:");
    ASSERT_TRUE(screen_shows("second TNC")) << screen();
    keys({"-l", "abc"});
    EXPECT_NE(device.read_until("abc", WAIT_MS).find("abc"), std::string::npos);
    leave();
}

// While the device is away another user puts a FIFO where its lock file goes (the
// lock directory is anyone's to write, as /var/lock is). The device comes back, and
// the program takes the FIFO for a lock held by an unknown program instead of opening
// it, which would wait for a writer for good: the sysop is told in red, the keys work,
// and the BBS's SIGTERM ends the run as ever. The FIFO is left as it was.
TEST_F(SysopScreen, AFifoForALockFileKeepsTheDeviceAwayButHoldsNothingUp)
{
    Device device(dir_ / "tnc");
    start(device.path());
    ASSERT_NE(device.read_until("mycall N0CALL\r", WAIT_MS).find("mycall N0CALL\r"), std::string::npos);

    device.unplug();
    ASSERT_TRUE(screen_shows("Waiting for it to come back.")) << screen();
    const std::string lock = (dir_ / "LCK..tnc").string();
    ASSERT_EQ(::mkfifo(lock.c_str(), 0666), 0) << "the program's own lock file is still there";
    device.plug_in();
    const std::string refused =
        "TNC line COM1 not back: in use by an unknown program (lock file " + lock + " is no regular file).";
    ASSERT_TRUE(screen_shows(refused)) << key_state();
    EXPECT_TRUE(red("TNC line COM1 not back")) << screen_colours();
    keys({"C-d"});
    ASSERT_TRUE(screen_shows("Are you sure? <y/[n]>")) << key_state();
    keys({"n"});

    ::kill(pid(), SIGTERM);
    std::string rc;
    ASSERT_TRUE(wait_until([&] { return !(rc = read_file(dir_ / "rc")).empty(); }, WAIT_MS)) << key_state();
    EXPECT_EQ(std::atoi(rc.c_str()), EXIT_HANGUP) << read_file(dir_ / "stderr");
    EXPECT_TRUE(fs::is_fifo(lock));
}

}  // namespace
