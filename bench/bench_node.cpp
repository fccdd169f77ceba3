// What whole nodes cost: the korvelin program in BBS mode, started as a BBS starts a
// door for a caller, beside socat relaying between the same two ends in the same run,
// each figure with the ratio. Not a test: it prints figures.
//
// The ends belong to this program: the caller, and a TNC that echoes what it gets (XON
// and XOFF taken, not echoed, as a TNC with software flow control does). The relay
// under measurement runs in a process of its own: korvelin with its local screen
// headless, or socat. The caller's line is
//   tcp    a loopback TCP listener of ours that the relay connects to (tcp://, TCP:);
//   pty    standard input and output on a pseudo-terminal whose master we hold, as
//          socat EXEC:...,pty or a getty hands a caller to a door (stdio, STDIO);
//   stdio  standard input and output on a socket pair, as inetd does (stdio, STDIO);
// and the TNC's line is
//   tcp      a loopback TCP listener of ours (tcp://, TCP:);
//   pty      a pseudo-terminal whose master we hold, opened by the relay as a serial
//            device (/dev/pts/N, GOPEN);
//   rfc2217  ser2net serving such a pseudo-terminal: korvelin speaks RFC 2217 to its
//            telnet(rfc2217) accepter, socat (which cannot) takes a raw one.
//
// Figures, for every pair of caller and TNC line, each the median of --rounds runs:
//   - round trip: a single character from the caller to its echo back, median and 90th
//     percentile in microseconds;
//   - throughput: a long text from the TNC to the caller, MB/s, and the relay's CPU
//     seconds per MB of it;
//   - idle: the relay's wake-ups a second (voluntary context switches, counted by the
//     kernel in /proc/PID/task/*/status) and its CPU, as a share of one core;
//   - peak RSS (VmHWM) at the end.
// KORVELIN's own texts (its alone): a tnc-help.txt of --text-kb KB shown to the caller
// on CTRL I, for each caller's line with the TNC on tcp: bytes a second, and the write
// calls it took (write, writev, sendto, ... as strace -c counts them during a second
// showing, since strace slows every call down); with --strace also strace's table of
// it, and one of the idle node afterwards.
// The scale run: N nodes at once (caller on stdio, TNC on tcp), first idle, then at line
// rate (--line-rate bytes a second from each TNC, in writes of --chunk bytes, and
// --key-rate keys a second from each caller): the CPU of all of them together as a
// share of one core, their wake-ups a second, and a check that every byte arrived.
//
//   bench_node [--parts transports,text,scale] [--rounds R] [--round-trips N] [--bytes N]
//              [--idle-seconds S] [--text-kb K] [--strace] [--nodes 20,50]
//              [--scale-seconds S] [--line-rate B] [--key-rate K] [--chunk B]
//              [--korvelin PATH]
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

#include "bench_support.h"
#include "harness/process.h"
#include "harness/pty.h"

extern char** environ;

namespace {

using namespace bench;
namespace fs = std::filesystem;

// The caller of the door files below, and what korvelin tells the TNC for him: the
// last thing it sends before it relays.
constexpr std::string_view SESSION_OPEN = "mycall W1ABC\r";
constexpr std::string_view TEXT_END = "END OF THE HELP TEXT\n";
constexpr int SETTLE_QUIET_MS = 300;

enum class Relay { korvelin, socat };
enum class CallerKind { tcp, pty, stdio };
enum class TncKind { tcp, pty, rfc2217 };

const char* name(CallerKind k)
{
    switch (k) {
    case CallerKind::tcp: return "tcp";
    case CallerKind::pty: return "pty";
    case CallerKind::stdio: return "stdio";
    }
    return "?";
}

const char* name(TncKind k)
{
    switch (k) {
    case TncKind::tcp: return "tcp://";
    case TncKind::pty: return "pty";
    case TncKind::rfc2217: return "rfc2217://";
    }
    return "?";
}

struct Options {
    std::string korvelin = KORVELIN_BINARY;
    bool transports = true;
    bool text = true;
    bool scale = true;
    int rounds = 3;
    int round_trips = 2000;
    std::size_t bytes = 1u << 20;
    double idle_seconds = 3.0;
    int text_kb = 64;
    bool strace = false;
    std::vector<int> nodes{20, 50};
    double scale_seconds = 5.0;
    double line_rate = 960;
    double key_rate = 10;
    int chunk = 1;
};

bool have_program(const char* path_or_name)
{
    if (std::strchr(path_or_name, '/') != nullptr)
        return access(path_or_name, X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (access((dir + "/" + path_or_name).c_str(), X_OK) == 0)
            return true;
    return false;
}

const char* ser2net_path()
{
    return access("/usr/sbin/ser2net", X_OK) == 0 ? "/usr/sbin/ser2net" : "ser2net";
}

// A port nobody listens on just now, for a server we start.
uint16_t free_port()
{
    uint16_t port = 0;
    loopback_listener(port);
    return port;
}

// Whether something listens on the loopback port, as /proc/net/tcp shows it.
bool listening(uint16_t port)
{
    std::ifstream in("/proc/net/tcp");
    std::string line;
    char want[16];
    std::snprintf(want, sizeof want, ":%04X", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local.size() > 5 && local.compare(local.size() - 5, 5, want) == 0 && state == "0A")
            return true;
    }
    return false;
}

// Runs a program in `dir` with the given standard input and output (or /dev/null),
// its standard error into `log`, in a session of its own, with our environment less
// any FOSSIL_ variable and plus `env`.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& dir, int in,
            int out, const std::string& log)
{
    const Fd err(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    harness::Launch launch;
    launch.argv = args;
    launch.env = harness::environment_without_fossil(env);
    launch.dir = dir;
    launch.in = in;
    launch.out = out >= 0 ? out : err.get();
    launch.err = err.get();
    launch.own_session = true;
    return harness::start(launch);
}

void kill_and_wait(pid_t& pid, int signal)
{
    harness::stop(pid, signal, 5000);
}

// The door's files, as a BBS leaves them and a sysop keeps them: a listed caller, and
// a help text of `text_kb` KB whose last line marks its end.
void write_door_files(const fs::path& dir, int text_kb)
{
    fs::create_directories(dir);
    std::ofstream(dir / "DORINFO1.DEF")
        << "BENCH BBS\r\nPAT\r\nSYSOP\r\nCOM1\r\n9600 BAUD,N,8,1\r\n0\r\nJOHN\r\nSMITH\r\n";
    std::ofstream(dir / "HAMUSERS.DAT") << "N0CALL\r\nJohn Smith\r\nW1ABC\r\n";
    std::ofstream(dir / "commands.txt") << "The commands of the TNC.\r\n";
    const std::size_t size = static_cast<std::size_t>(text_kb) * 1024;
    std::string text;
    static const char line[] = "Connect with C CALL, leave with D; the station's TNC takes TNC-2 commands.\r\n";
    while (text.size() + (sizeof line - 1) + TEXT_END.size() + 1 <= size)
        text += line;
    while (text.size() + TEXT_END.size() + 1 < size)
        text += '.';
    text += "\r\n";
    text.append(TEXT_END.substr(0, TEXT_END.size() - 1));
    text += "\r\n";
    std::ofstream(dir / "tnc-help.txt", std::ios::binary) << text;
}

// What the caller receives for tnc-help.txt on CTRL I: the heading, the text with its
// carriage returns dropped and every line feed sent as LF CR, and a closing line feed.
std::string expected_help(const fs::path& dir)
{
    std::ifstream in(dir / "tnc-help.txt", std::ios::binary);
    std::string out = "Information request\n\r";
    char c;
    while (in.get(c)) {
        if (c == '\r')
            continue;
        out += c;
        if (c == '\n')
            out += '\r';
    }
    return out + "\n\r";
}

// One relay between two ends of ours.
class Node {
public:
    Node(Relay relay, CallerKind caller_kind, TncKind tnc_kind, const fs::path& dir, const Options& o)
        : relay_(relay), dir_(dir)
    {
        std::string tnc_url;    // for korvelin
        std::string tnc_socat;  // for socat
        uint16_t tnc_port = 0;
        Fd tnc_listener;
        switch (tnc_kind) {
        case TncKind::tcp:
            tnc_listener = loopback_listener(tnc_port);
            tnc_url = "tcp://127.0.0.1:" + std::to_string(tnc_port);
            tnc_socat = "TCP:127.0.0.1:" + std::to_string(tnc_port) + ",nodelay";
            break;
        case TncKind::pty:
        case TncKind::rfc2217:
            if (!tnc_pty_.emplace().ok()) {
                failure = "no pseudo-terminal for the TNC";
                return;
            }
            tnc_url = tnc_pty_->path;
            tnc_socat = "GOPEN:" + tnc_pty_->path + ",rawer";
            break;
        }
        if (tnc_kind == TncKind::rfc2217 && !start_ser2net(relay == Relay::korvelin, tnc_url, tnc_socat))
            return;

        std::string caller_url = "stdio";
        std::string caller_socat = "STDIO";
        uint16_t caller_port = 0;
        Fd caller_listener;
        int child_io = -1;
        Fd pair_ours;
        Fd pair_theirs;
        switch (caller_kind) {
        case CallerKind::tcp:
            caller_listener = loopback_listener(caller_port);
            caller_url = "tcp://127.0.0.1:" + std::to_string(caller_port);
            caller_socat = "TCP:127.0.0.1:" + std::to_string(caller_port) + ",nodelay";
            break;
        case CallerKind::pty:
            if (!caller_pty_.emplace().ok()) {
                failure = "no pseudo-terminal for the caller";
                return;
            }
            child_io = caller_pty_->slave;
            break;
        case CallerKind::stdio: {
            if (!make_socket_pair(pair_ours, pair_theirs))
                die("socketpair");
            child_io = pair_theirs.get();
            break;
        }
        }

        const std::string log = (dir_ / "relay.log").string();
        if (relay == Relay::korvelin) {
            pid = spawn({o.korvelin, "BBS=1", "TNC=2"},
                        {"FOSSIL_COM1=" + caller_url, "FOSSIL_COM2=" + tnc_url, "FOSSIL_CONSOLE=none",
                         "FOSSIL_LOCK_DIR=" + dir_.string()},
                        dir_.string(), child_io, child_io, log);
        } else {
            pid = spawn({"socat", caller_socat, tnc_socat}, {}, dir_.string(), child_io, child_io, log);
        }
        if (pid < 0)
            die("fork");
        pair_theirs.reset();
        if (caller_pty_)
            caller_pty_->close_slave();  // the relay has its own; ours would hold the line up
        if (caller_kind == CallerKind::tcp)
            caller_owned_ = accept_within(caller_listener.get(), ACCEPT_TIMEOUT_MS);
        else if (caller_kind == CallerKind::stdio)
            caller_owned_ = std::move(pair_ours);
        caller = caller_kind == CallerKind::pty ? caller_pty_->master : caller_owned_.get();
        if (tnc_kind == TncKind::tcp)
            tnc_owned_ = accept_within(tnc_listener.get(), ACCEPT_TIMEOUT_MS);
        tnc = tnc_kind == TncKind::tcp ? tnc_owned_.get() : tnc_pty_->master;
        caller_listener.reset();
        tnc_listener.reset();
        if (caller < 0 || tnc < 0)
            failure = "the relay did not take both lines (see " + log + ")";
    }

    ~Node()
    {
        kill_and_wait(pid, SIGKILL);
        kill_and_wait(ser2net_, SIGTERM);
        caller_owned_.reset();
        tnc_owned_.reset();
    }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    bool ok() const { return failure.empty(); }
    bool korvelin() const { return relay_ == Relay::korvelin; }

    pid_t pid = -1;
    int caller = -1;  // our end of the caller's line
    int tnc = -1;     // our end of the TNC's line
    std::string failure;

private:
    // ser2net in front of the TNC's pseudo-terminal: RFC 2217 for korvelin, raw TCP for
    // socat. The line's address is changed to the server's. Its wait of two character
    // times (at least a millisecond) before it passes on what the device sent is off:
    // it would be the same for both relays and hide what each costs.
    bool start_ser2net(bool rfc2217, std::string& url, std::string& socat_address)
    {
        const uint16_t port = free_port();
        const std::string config = (dir_ / "ser2net.yaml").string();
        std::ofstream(config) << "%YAML 1.1\n---\nconnection: &tnc\n"
                              << "  accepter: " << (rfc2217 ? "telnet(rfc2217),tcp" : "tcp") << ",127.0.0.1," << port
                              << "\n  connector: serialdev," << tnc_pty_->path << ",9600n81,local\n"
                              << "  options:\n    chardelay: false\n";
        ser2net_ = spawn({ser2net_path(), "-n", "-d", "-c", config}, {}, dir_.string(), -1, -1,
                         (dir_ / "ser2net.log").string());
        for (int i = 0; i < 500 && !listening(port); ++i)
            usleep(10000);
        if (!listening(port)) {
            failure = "ser2net did not listen (see " + (dir_ / "ser2net.log").string() + ")";
            return false;
        }
        url = "rfc2217://127.0.0.1:" + std::to_string(port);
        socat_address = "TCP:127.0.0.1:" + std::to_string(port) + ",nodelay";
        return true;
    }

    Relay relay_;
    fs::path dir_;
    std::optional<Pty> caller_pty_;  // made for a line that is one
    std::optional<Pty> tnc_pty_;
    Fd caller_owned_;  // `caller` and `tnc` when they are not a pseudo-terminal's master
    Fd tnc_owned_;
    pid_t ser2net_ = -1;
};

// korvelin opens the session: its hints, two Ctrl-C and the caller's callsign to the
// TNC, whose echo reaches the caller. socat says nothing.
bool settle(Node& node)
{
    return !node.korvelin() || settled(node.caller, SESSION_OPEN, SETTLE_QUIET_MS);
}

// --- one node on each pair of lines ---

struct Figures {
    bool ok = false;
    std::string failure;
    double rt_median_us = 0;
    double rt_p90_us = 0;
    double mb_per_s = 0;
    double cpu_s_per_mb = 0;
    double idle_wakes_per_s = 0;
    double idle_cpu_percent = 0;
    double rss_mb = 0;
};

Figures measure_pair(Relay relay, CallerKind caller, TncKind tnc, const fs::path& dir, const Options& o)
{
    Figures f;
    write_door_files(dir, 1);
    Node node(relay, caller, tnc, dir, o);
    if (!node.ok()) {
        f.failure = node.failure;
        return f;
    }
    TncPeer peer(node.tnc);
    if (!settle(node)) {
        f.failure = "the session did not open";
        return f;
    }
    std::vector<double> us = round_trips(node.caller, o.round_trips);
    if (us.empty()) {
        f.failure = "a round trip got no echo or the wrong one";
        return f;
    }
    f.rt_median_us = percentile(us, 0.5);
    f.rt_p90_us = percentile(us, 0.9);
    const Transfer t = transfer(node.pid, node.caller, node.tnc, peer, o.bytes);
    if (!t.ok) {
        f.failure = t.failure;
        return f;
    }
    f.mb_per_s = t.mb_per_s();
    f.cpu_s_per_mb = t.cpu / t.mb;
    const Rates idle = idle_rates({node.pid}, o.idle_seconds);
    f.idle_wakes_per_s = idle.wakes_per_s;
    f.idle_cpu_percent = idle.cpu_percent;
    f.rss_mb = static_cast<double>(peak_rss_kb(node.pid)) / 1024.0;
    f.ok = true;
    return f;
}

// Each figure's median over several runs of the same pair; the first failure, if any.
Figures median(const std::vector<Figures>& runs)
{
    Figures m;
    for (const Figures& f : runs)
        if (!f.ok)
            return f;
    if (runs.empty())
        return m;
    auto mid = [&](double Figures::*field) {
        std::vector<double> v;
        v.reserve(runs.size());
        for (const Figures& f : runs)
            v.push_back(f.*field);
        return percentile(v, 0.5);
    };
    for (double Figures::*field :
         {&Figures::rt_median_us, &Figures::rt_p90_us, &Figures::mb_per_s, &Figures::cpu_s_per_mb,
          &Figures::idle_wakes_per_s, &Figures::idle_cpu_percent, &Figures::rss_mb})
        m.*field = mid(field);
    m.ok = true;
    return m;
}

double ratio(double a, double b)
{
    return b != 0 ? a / b : 0.0;
}

void print_pair(CallerKind caller, TncKind tnc, const Figures& k, const Figures& s)
{
    std::printf("\ncaller on %s, TNC on %s\n", name(caller), name(tnc));
    if (!k.ok || !s.ok) {
        std::printf("  failed: korvelin: %s; socat: %s\n", k.ok ? "ok" : k.failure.c_str(),
                    s.ok ? "ok" : s.failure.c_str());
        return;
    }
    std::printf("  %-36s %12s %12s %10s\n", "", "korvelin", "socat", "ratio");
    auto row = [](const char* what, double a, double b, int decimals) {
        std::printf("  %-36s %12.*f %12.*f %10.2f\n", what, decimals, a, decimals, b, ratio(a, b));
    };
    row("round trip median (us)", k.rt_median_us, s.rt_median_us, 1);
    row("round trip 90th percentile (us)", k.rt_p90_us, s.rt_p90_us, 1);
    row("TNC to caller (MB/s)", k.mb_per_s, s.mb_per_s, 2);
    row("CPU per MB, TNC to caller (s)", k.cpu_s_per_mb, s.cpu_s_per_mb, 4);
    row("idle wake-ups a second", k.idle_wakes_per_s, s.idle_wakes_per_s, 1);
    row("idle CPU (% of one core)", k.idle_cpu_percent, s.idle_cpu_percent, 3);
    row("peak RSS (MB)", k.rss_mb, s.rss_mb, 1);
}

// --- KORVELIN's own texts ---

struct TextFigures {
    bool ok = false;
    std::string failure;
    std::size_t bytes = 0;
    double bytes_per_s = 0;
    long long writes = -1;          // -1: strace is not there to count them
    std::string strace_table;       // with --strace: during the text
    std::string idle_strace_table;  // and during --idle-seconds afterwards
};

// strace -c on a running process, from construction to stop(): the table it prints.
class Strace {
public:
    Strace(pid_t pid, const fs::path& dir, const std::string& name) : out_((dir / (name + ".txt")).string())
    {
        pid_ = spawn({"strace", "-c", "-f", "-o", out_, "-p", std::to_string(pid)}, {}, dir.string(), -1, -1,
                     (dir / (name + ".log")).string());
        usleep(300000);  // attached by then
    }
    std::string stop()
    {
        kill_and_wait(pid_, SIGINT);
        std::ifstream in(out_);
        std::stringstream table;
        table << in.rdbuf();
        return table.str();
    }
    ~Strace() { kill_and_wait(pid_, SIGKILL); }
    Strace(const Strace&) = delete;
    Strace& operator=(const Strace&) = delete;

private:
    std::string out_;
    pid_t pid_ = -1;
};

// The calls of strace -c's table that write to a descriptor.
long long write_calls_in(const std::string& table)
{
    static const std::array<std::string_view, 6> WRITES{"write", "writev", "pwrite64", "pwritev", "sendto", "sendmsg"};
    std::istringstream lines(table);
    std::string line;
    long long sum = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;)
            f.push_back(w);
        if (f.size() >= 5 && std::find(WRITES.begin(), WRITES.end(), f.back()) != WRITES.end())
            sum += std::atoll(f[3].c_str());
    }
    return sum;
}

// The caller's CTRL I, and the help text back to its last byte.
bool show_help_text(Node& node, const std::string& expected, TextFigures& f)
{
    const auto t0 = Clock::now();
    const char ctrl_i = '\t';
    std::string seen;
    if (!write_all(node.caller, &ctrl_i, 1) ||
        !read_until(node.caller, std::string(TEXT_END.substr(0, TEXT_END.size() - 1)) + "\n\r\n\r", seen)) {
        f.failure = "the help text did not come (" + std::to_string(seen.size()) + " bytes)";
        return false;
    }
    const double wall = seconds_since(t0);
    drain(node.caller, 200);
    if (seen != expected) {
        f.failure = "the help text arrived changed";
        return false;
    }
    f.bytes = seen.size();
    f.bytes_per_s = static_cast<double>(seen.size()) / wall;
    return true;
}

// The text is shown twice: once for its rate, once under strace (which slows every
// system call down) for the calls it takes.
TextFigures measure_text(CallerKind caller, const fs::path& dir, const Options& o)
{
    TextFigures f;
    write_door_files(dir, o.text_kb);
    const std::string expected = expected_help(dir);
    Node node(Relay::korvelin, caller, TncKind::tcp, dir, o);
    if (!node.ok()) {
        f.failure = node.failure;
        return f;
    }
    TncPeer peer(node.tnc);
    if (!settle(node)) {
        f.failure = "the session did not open";
        return f;
    }
    if (!show_help_text(node, expected, f))
        return f;
    if (have_program("strace")) {
        Strace strace(node.pid, dir, "strace-text");
        TextFigures traced;
        if (!show_help_text(node, expected, traced)) {
            f.failure = "under strace: " + traced.failure;
            return f;
        }
        const std::string table = strace.stop();
        f.writes = write_calls_in(table);
        if (o.strace)
            f.strace_table = table;
    }
    if (o.strace && have_program("strace")) {
        Strace strace(node.pid, dir, "strace-idle");
        std::this_thread::sleep_for(std::chrono::duration<double>(o.idle_seconds));
        f.idle_strace_table = strace.stop();
    }
    f.ok = true;
    return f;
}

// --- many nodes at once ---

// Our ends of many nodes, served by one thread: the TNCs echo while the sessions open
// and swallow afterwards; what reaches each caller is counted.
class Switchboard {
public:
    explicit Switchboard(std::vector<std::unique_ptr<Node>>& nodes) : nodes_(nodes), counts_(nodes.size())
    {
        for (auto& c : counts_)
            c.store(0);
        seen_.resize(nodes.size());
        thread_ = std::thread([this] { run(); });
    }
    ~Switchboard()
    {
        stop_ = true;
        thread_.join();
    }
    Switchboard(const Switchboard&) = delete;
    Switchboard& operator=(const Switchboard&) = delete;

    // Every korvelin has opened its session, and then all were quiet a moment.
    bool settle(int timeout_ms)
    {
        const auto give_up = Clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            bool all = true;
            {
                std::lock_guard<std::mutex> hold(mutex_);
                for (std::size_t i = 0; i < nodes_.size(); ++i)
                    if (nodes_[i]->korvelin() && seen_[i].find(SESSION_OPEN) == std::string::npos)
                        all = false;
            }
            if (all)
                break;
            if (Clock::now() > give_up)
                return false;
            usleep(20000);
        }
        usleep(SETTLE_QUIET_MS * 1000);
        echo_ = false;
        usleep(100000);
        for (auto& c : counts_)
            c.store(0);
        return true;
    }
    long long at_caller(std::size_t i) const { return counts_[i].load(); }

private:
    void run()
    {
        std::vector<pollfd> fds;
        for (auto& n : nodes_) {
            fds.push_back({n->caller, POLLIN, 0});
            fds.push_back({n->tnc, POLLIN, 0});
        }
        char buffer[65536];
        while (!stop_) {
            if (poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            for (std::size_t k = 0; k < fds.size(); ++k) {
                if (fds[k].revents == 0)
                    continue;
                ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    fds[k].fd = -fds[k].fd - 1;  // gone: no longer polled
                    continue;
                }
                const std::size_t node = k / 2;
                if (k % 2 == 0) {
                    counts_[node] += n;
                    if (echo_) {
                        std::lock_guard<std::mutex> hold(mutex_);
                        seen_[node].append(buffer, static_cast<std::size_t>(n));
                    }
                } else if (echo_) {
                    char* end = std::remove_if(buffer, buffer + n, [](char c) { return c == 0x11 || c == 0x13; });
                    write_all(fds[k].fd, buffer, static_cast<std::size_t>(end - buffer));
                }
            }
        }
    }

    std::vector<std::unique_ptr<Node>>& nodes_;
    std::vector<std::atomic<long long>> counts_;
    std::vector<std::string> seen_;
    std::mutex mutex_;
    std::atomic<bool> echo_{true};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct ScaleFigures {
    bool ok = false;
    std::string failure;
    Rates idle;
    Rates busy;
    double rss_mb = 0;            // the mean of the nodes' peaks
    long long sent = 0;           // into each TNC's end, a mean
    long long missing = 0;        // bytes sent by the TNCs that no caller had at the end
    double tnc_writes_per_s = 0;  // the writes into each TNC's end a second, as the pacing came out
};

// One pacer's nodes: --line-rate bytes a second into each TNC's end, --chunk bytes at a
// time (more when the machine made it late), and --key-rate keys a second into each
// caller's, from t0 for --scale-seconds. What it wrote into each TNC's end, and in how
// many writes.
struct Paced {
    long long sent = 0;
    long long writes = 0;
};

Paced pace(const std::vector<int>& tncs, const std::vector<int>& callers, const Options& o, Clock::time_point t0)
{
    // This thread's sleeps end on time, not up to 50 us late. (The slack is the thread's
    // own: the relays, started from the main thread, keep the system's.)
    prctl(PR_SET_TIMERSLACK, 1UL);
    const std::string text = long_text(1 << 16);
    Paced p;
    long long keys = 0;
    const auto tick = std::chrono::nanoseconds(static_cast<long long>(1e9 * o.chunk / o.line_rate));
    auto next = t0;
    for (;;) {
        const double t = seconds_since(t0);
        if (t >= o.scale_seconds)
            break;
        const long long due = std::min<long long>(static_cast<long long>(t * o.line_rate) - p.sent, 4096);
        if (due > 0) {
            const std::size_t from = static_cast<std::size_t>(p.sent) % (text.size() / 2);
            for (int fd : tncs)
                write_all(fd, text.data() + from, static_cast<std::size_t>(due));
            p.sent += due;
            ++p.writes;
        }
        const long long keys_due = static_cast<long long>(t * o.key_rate) - keys;
        for (long long k = 0; k < keys_due; ++k) {
            const char key = static_cast<char>('a' + (keys + k) % 26);
            for (int fd : callers)
                write_all(fd, &key, 1);
        }
        keys += std::max(0LL, keys_due);
        next = std::max(next + tick, Clock::now());
        std::this_thread::sleep_until(next);
    }
    return p;
}

// A pacer thread for every few nodes, so that the writes keep their time with 50 nodes
// on a busy machine.
constexpr std::size_t NODES_PER_PACER = 5;

ScaleFigures measure_scale(Relay relay, int count, const fs::path& dir, const Options& o)
{
    ScaleFigures f;
    std::vector<std::unique_ptr<Node>> nodes;
    for (int i = 0; i < count; ++i) {
        const fs::path node_dir = dir / ("node" + std::to_string(i + 1));
        write_door_files(node_dir, 1);
        nodes.push_back(std::make_unique<Node>(relay, CallerKind::stdio, TncKind::tcp, node_dir, o));
        if (!nodes.back()->ok()) {
            f.failure = "node " + std::to_string(i + 1) + ": " + nodes.back()->failure;
            return f;
        }
    }
    std::vector<pid_t> pids;
    std::vector<int> tncs, callers;
    for (auto& n : nodes) {
        pids.push_back(n->pid);
        tncs.push_back(n->tnc);
        callers.push_back(n->caller);
    }
    Switchboard board(nodes);
    if (!board.settle(30000)) {
        f.failure = "not every session opened";
        return f;
    }
    f.idle = idle_rates(pids, o.scale_seconds);
    const std::size_t pacers = (nodes.size() + NODES_PER_PACER - 1) / NODES_PER_PACER;
    std::vector<Paced> paced(pacers);
    std::vector<std::thread> threads;
    const Usage u0 = usage(pids);
    for (std::size_t p = 0; p < pacers; ++p) {
        const auto from = static_cast<std::ptrdiff_t>(p * NODES_PER_PACER);
        const auto to = static_cast<std::ptrdiff_t>(std::min(nodes.size(), (p + 1) * NODES_PER_PACER));
        threads.emplace_back([&, p, from, to] {
            paced[p] = pace({tncs.begin() + from, tncs.begin() + to}, {callers.begin() + from, callers.begin() + to}, o,
                            u0.at);
        });
    }
    for (std::thread& t : threads)
        t.join();
    f.busy = rates(u0, usage(pids));
    for (const Paced& p : paced) {
        f.sent += p.sent;
        f.tnc_writes_per_s += static_cast<double>(p.writes) / o.scale_seconds / static_cast<double>(pacers);
    }
    f.sent /= static_cast<long long>(pacers);
    // Every byte a TNC was sent reaches its caller: waited for a little, then counted.
    const auto give_up = Clock::now() + std::chrono::seconds(5);
    auto missing = [&] {
        long long m = 0;
        for (std::size_t i = 0; i < nodes.size(); ++i)
            m += std::max(0LL, paced[i / NODES_PER_PACER].sent - board.at_caller(i));
        return m;
    };
    while (missing() > 0 && Clock::now() < give_up)
        usleep(50000);
    f.missing = missing();
    long long rss = 0;
    for (pid_t pid : pids)
        rss += peak_rss_kb(pid);
    f.rss_mb = static_cast<double>(rss) / 1024.0 / count;
    f.ok = true;
    return f;
}

void print_scale(int count, const Options& o, const ScaleFigures& k, const ScaleFigures& s)
{
    std::printf("\n%d nodes (caller on stdio, TNC on tcp://), %.1f s each phase\n", count, o.scale_seconds);
    if (!k.ok || !s.ok) {
        std::printf("  failed: korvelin: %s; socat: %s\n", k.ok ? "ok" : k.failure.c_str(),
                    s.ok ? "ok" : s.failure.c_str());
        return;
    }
    std::printf("  %-44s %12s %12s %10s\n", "", "korvelin", "socat", "ratio");
    auto row = [](const char* what, double a, double b, int decimals) {
        std::printf("  %-44s %12.*f %12.*f %10.2f\n", what, decimals, a, decimals, b, ratio(a, b));
    };
    row("idle: CPU, all nodes (% of one core)", k.idle.cpu_percent, s.idle.cpu_percent, 3);
    row("idle: wake-ups a second, all nodes", k.idle.wakes_per_s, s.idle.wakes_per_s, 1);
    char what[96];
    std::snprintf(what, sizeof what, "line rate (%.0f B/s, %.0f keys/s): CPU (%%)", o.line_rate, o.key_rate);
    row(what, k.busy.cpu_percent, s.busy.cpu_percent, 2);
    row("line rate: wake-ups a second, all nodes", k.busy.wakes_per_s, s.busy.wakes_per_s, 0);
    row("peak RSS, mean of the nodes (MB)", k.rss_mb, s.rss_mb, 1);
    std::printf("  %-44s %12lld %12lld\n", "bytes a caller lacked at the end", k.missing, s.missing);
    row("writes a second into each TNC's end", k.tnc_writes_per_s, s.tnc_writes_per_s, 0);
}

// --- the summary, in the form of a table for bench/README.md ---

struct Range {
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    void add(double v)
    {
        low = std::min(low, v);
        high = std::max(high, v);
    }
    std::string text(int decimals) const
    {
        if (low > high)
            return "-";
        char buffer[64];
        if (std::abs(high - low) < std::pow(10.0, -decimals) / 2)
            std::snprintf(buffer, sizeof buffer, "%.*f", decimals, low);
        else
            std::snprintf(buffer, sizeof buffer, "%.*f-%.*f", decimals, low, decimals, high);
        return buffer;
    }
};

struct Summary {
    std::map<std::string, std::array<Range, 3>> rows;  // korvelin, socat, ratio
    std::vector<std::string> order;
    void add(const std::string& row, double k, double s)
    {
        if (!rows.count(row))
            order.push_back(row);
        rows[row][0].add(k);
        rows[row][1].add(s);
        if (s != 0)
            rows[row][2].add(k / s);
    }
    void add_korvelin(const std::string& row, double k)
    {
        if (!rows.count(row))
            order.push_back(row);
        rows[row][0].add(k);
    }
    void print(const std::map<std::string, int>& decimals) const
    {
        std::printf("\n| Figure | KORVELIN | socat | ratio |\n|---|---|---|---|\n");
        for (const std::string& row : order) {
            const auto& r = rows.at(row);
            const int d = decimals.count(row) ? decimals.at(row) : 1;
            std::printf("| %s | %s | %s | %s |\n", row.c_str(), r[0].text(d).c_str(), r[1].text(d).c_str(),
                        r[2].text(2).c_str());
        }
    }
};

bool parse_list(const std::string& text, std::vector<int>& out)
{
    out.clear();
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ','))
        if (std::atoi(item.c_str()) > 0)
            out.push_back(std::atoi(item.c_str()));
    return !out.empty();
}

bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--strace") {
            o.strace = true;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const std::string v = argv[++i];
        if (a == "--parts") {
            o.transports = v.find("transports") != std::string::npos;
            o.text = v.find("text") != std::string::npos;
            o.scale = v.find("scale") != std::string::npos;
        } else if (a == "--rounds") {
            o.rounds = std::max(1, std::atoi(v.c_str()));
        } else if (a == "--round-trips") {
            o.round_trips = std::max(1, std::atoi(v.c_str()));
        } else if (a == "--bytes") {
            o.bytes = static_cast<std::size_t>(std::max(1L, std::atol(v.c_str())));
        } else if (a == "--idle-seconds") {
            o.idle_seconds = std::max(0.1, std::atof(v.c_str()));
        } else if (a == "--text-kb") {
            o.text_kb = std::max(1, std::atoi(v.c_str()));
        } else if (a == "--nodes") {
            if (!parse_list(v, o.nodes))
                return false;
        } else if (a == "--scale-seconds") {
            o.scale_seconds = std::max(0.5, std::atof(v.c_str()));
        } else if (a == "--line-rate") {
            o.line_rate = std::max(1.0, std::atof(v.c_str()));
        } else if (a == "--key-rate") {
            o.key_rate = std::max(0.0, std::atof(v.c_str()));
        } else if (a == "--chunk") {
            o.chunk = std::max(1, std::atoi(v.c_str()));
        } else if (a == "--korvelin") {
            o.korvelin = v;
        } else {
            return false;
        }
    }
    return true;
}

// The pairs of lines, KORVELIN and socat in turn on each; false when any run failed.
bool bench_transports(const Options& o, const fs::path& dir, Summary& summary, std::map<std::string, int>& decimals)
{
    const bool ser2net = have_program(ser2net_path());
    bool ok = true;
    int run = 0;
    struct Pair {
        CallerKind caller;
        TncKind tnc;
        std::vector<Figures> k, s;
    };
    std::vector<Pair> pairs;
    for (TncKind tnc : {TncKind::tcp, TncKind::pty, TncKind::rfc2217}) {
        if (tnc == TncKind::rfc2217 && !ser2net) {
            std::printf("\nTNC on rfc2217://: skipped, ser2net is not installed\n");
            continue;
        }
        for (CallerKind caller : {CallerKind::tcp, CallerKind::pty, CallerKind::stdio})
            pairs.push_back({caller, tnc, {}, {}});
    }
    for (int round = 1; round <= o.rounds; ++round) {
        for (Pair& p : pairs) {
            // Alternating which goes first keeps a warming machine from favouring one.
            const fs::path k_dir = dir / ("pair" + std::to_string(++run) + "-korvelin");
            const fs::path s_dir = dir / ("pair" + std::to_string(run) + "-socat");
            if (run % 2 == 1) {
                p.k.push_back(measure_pair(Relay::korvelin, p.caller, p.tnc, k_dir, o));
                p.s.push_back(measure_pair(Relay::socat, p.caller, p.tnc, s_dir, o));
            } else {
                p.s.push_back(measure_pair(Relay::socat, p.caller, p.tnc, s_dir, o));
                p.k.push_back(measure_pair(Relay::korvelin, p.caller, p.tnc, k_dir, o));
            }
        }
        std::fprintf(stderr, "bench_node: round %d of %d of the pairs of lines done\n", round, o.rounds);
    }
    if (o.rounds > 1)
        std::printf("\nEach figure the median of %d rounds.\n", o.rounds);
    for (const Pair& p : pairs) {
        const Figures k = median(p.k);
        const Figures s = median(p.s);
        print_pair(p.caller, p.tnc, k, s);
        std::fflush(stdout);
        if (!k.ok || !s.ok) {
            ok = false;
            continue;
        }
        summary.add(p.tnc == TncKind::rfc2217 ? "round trip, median, TNC on rfc2217:// (us)"
                                              : "round trip, median, TNC on tcp:// or a pty (us)",
                    k.rt_median_us, s.rt_median_us);
        summary.add("idle wake-ups a second, one node", k.idle_wakes_per_s, s.idle_wakes_per_s);
        summary.add("idle CPU, one node (% of a core)", k.idle_cpu_percent, s.idle_cpu_percent);
        decimals["idle CPU, one node (% of a core)"] = 3;
        summary.add("TNC to caller (MB/s)", k.mb_per_s, s.mb_per_s);
        decimals["TNC to caller (MB/s)"] = 2;
        summary.add("CPU per MB, TNC to caller (s)", k.cpu_s_per_mb, s.cpu_s_per_mb);
        decimals["CPU per MB, TNC to caller (s)"] = 3;
        summary.add("peak RSS (MB)", k.rss_mb, s.rss_mb);
    }
    return ok;
}

// KORVELIN's own text to the caller on each kind of caller line.
bool bench_text(const Options& o, const fs::path& dir, Summary& summary, std::map<std::string, int>& decimals)
{
    bool ok = true;
    std::printf("\nKORVELIN's own text: a %d KB tnc-help.txt on CTRL I (TNC on tcp://)\n", o.text_kb);
    std::printf("  %-8s %12s %12s %14s %14s\n", "caller", "bytes", "bytes/s", "write calls", "bytes/write");
    for (CallerKind caller : {CallerKind::tcp, CallerKind::pty, CallerKind::stdio}) {
        TextFigures t = measure_text(caller, dir / (std::string("text-") + name(caller)), o);
        if (!t.ok) {
            std::printf("  %-8s failed: %s\n", name(caller), t.failure.c_str());
            ok = false;
            continue;
        }
        if (t.writes < 0)
            std::printf("  %-8s %12zu %12.0f %14s\n", name(caller), t.bytes, t.bytes_per_s, "(no strace)");
        else
            std::printf("  %-8s %12zu %12.0f %14lld %14.2f\n", name(caller), t.bytes, t.bytes_per_s, t.writes,
                        ratio(static_cast<double>(t.bytes), static_cast<double>(t.writes)));
        if (!t.strace_table.empty())
            std::printf("  strace -c -f during a second showing (caller on %s):\n%s", name(caller),
                        t.strace_table.c_str());
        if (!t.idle_strace_table.empty())
            std::printf("  strace -c -f during %.1f s idle afterwards:\n%s", o.idle_seconds,
                        t.idle_strace_table.c_str());
        std::fflush(stdout);
        const std::string kb = std::to_string(o.text_kb) + " KB tnc-help.txt to the caller: ";
        if (t.writes >= 0) {
            summary.add_korvelin(kb + "write calls", static_cast<double>(t.writes));
            decimals[kb + "write calls"] = 0;
        }
        summary.add_korvelin(kb + "KB/s", t.bytes_per_s / 1000.0);
        decimals[kb + "KB/s"] = 0;
    }
    return ok;
}

// Many nodes at once, idle and at line rate.
bool bench_scale(const Options& o, const fs::path& dir, Summary& summary, std::map<std::string, int>& decimals)
{
    bool ok = true;
    for (int count : o.nodes) {
        ScaleFigures k =
            measure_scale(Relay::korvelin, count, dir / ("scale" + std::to_string(count) + "-korvelin"), o);
        ScaleFigures s = measure_scale(Relay::socat, count, dir / ("scale" + std::to_string(count) + "-socat"), o);
        print_scale(count, o, k, s);
        std::fflush(stdout);
        if (!k.ok || !s.ok) {
            ok = false;
            continue;
        }
        const std::string n = std::to_string(count) + " nodes";
        summary.add(n + " idle, CPU (% of a core)", k.idle.cpu_percent, s.idle.cpu_percent);
        decimals[n + " idle, CPU (% of a core)"] = 3;
        summary.add(n + " idle, wake-ups a second", k.idle.wakes_per_s, s.idle.wakes_per_s);
        summary.add(n + " at line rate, CPU (% of a core)", k.busy.cpu_percent, s.busy.cpu_percent);
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: bench_node [--parts transports,text,scale] [--rounds R] [--round-trips N] [--bytes N]\n"
                     "                  [--idle-seconds S] [--text-kb K] [--strace] [--nodes 20,50]\n"
                     "                  [--scale-seconds S] [--line-rate B] [--key-rate K] [--chunk B]\n"
                     "                  [--korvelin PATH]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    if (!have_program(o.korvelin.c_str()) || !have_program("socat")) {
        std::fprintf(stderr, "bench_node: needs %s and socat\n", o.korvelin.c_str());
        return 2;
    }
    char scratch[] = "/tmp/bench-node-XXXXXX";
    if (mkdtemp(scratch) == nullptr)
        die("mkdtemp");
    const fs::path dir = scratch;
    std::printf("korvelin %s; %d round trips, %zu bytes TNC to caller, %.1f s idle\n", o.korvelin.c_str(),
                o.round_trips, o.bytes, o.idle_seconds);

    Summary summary;
    std::map<std::string, int> decimals;
    bool failed = false;
    if (o.transports && !bench_transports(o, dir, summary, decimals))
        failed = true;
    if (o.text && !bench_text(o, dir, summary, decimals))
        failed = true;
    if (o.scale && !bench_scale(o, dir, summary, decimals))
        failed = true;
    std::printf("\nSummary (ranges over the pairs of lines):\n");
    summary.print(decimals);
    if (failed) {
        // The relays' and ser2net's logs are there.
        std::printf("\nSomething failed: the scratch directory %s is kept.\n", dir.c_str());
        return 1;
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
