// Speed and cost of the relay, beside socat relaying between the same two ends in the
// same run. Not a test: it prints figures.
//
// The two ends belong to this program: a caller, and a TNC that echoes what it gets.
// The relay under measurement sits between them: KORVELIN's relay loop on the real
// driver in a child process (the local screen headless), or socat in another. The
// ends are reached two ways, each measured for both relays:
//   tcp   loopback TCP listeners; the relay connects (tcp:// lines, socat TCP:);
//   unix  socket pairs whose far ends the relay inherits (fd:N lines, socat FD:).
// Measured for each:
//   - the round trip of single characters, caller -> relay -> TNC -> relay -> caller;
//   - the throughput of a long text from the TNC to the caller;
//   - the CPU time of the relay over an idle stretch, as a share of one core.
// Beside them, the floor under any relay that hands each character to the system on
// its own: a bare loop of one-byte writes into the same kind of connection. The relay
// still moves one character per pass, but the driver writes a stream's output a chunk
// at a time, so that floor does not bound it.
//
// With --viewers, KORVELIN alone again with its local console served on a socket: no
// sysop attached, a sysop whose side reads every frame, and one whose side takes the
// screen and then reads nothing. The relay's figures should not move between them.
//
//   bench_relay [--round-trips N] [--bytes N] [--idle-seconds S] [--rounds R]
//               [--transport tcp|unix|both] [--viewers]
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <memory>

#include "bench_support.h"
#include "console/console.h"
#include "harness/process.h"
#include "platform/real_driver.h"
#include "platform/remote/remote_protocol.h"
#include "relay/relay_loop.h"
#include "serial/fossil.h"
#include "session/session.h"

namespace {

using namespace bench;

struct Options {
    int round_trips = 3000;
    std::size_t bytes = 1u << 20;
    double idle_seconds = 5.0;
    int rounds = 1;
    bool tcp = true;
    bool unix_pairs = true;
    bool viewers = false;
};

// Who watches the relay's local console, served on a socket.
enum class Viewer { headless, none, reading, stalled };

// The relay's view of the two ends: what it connects to, or the descriptors it
// inherits.
struct Ends {
    bool tcp = true;
    uint16_t caller_port = 0, tnc_port = 0;
    int caller_fd = -1, tnc_fd = -1;  // the relay's halves of the socket pairs
    std::string console = "none";     // FOSSIL_CONSOLE
};

// The descriptor numbers the relay finds its inherited ends under.
constexpr int CHILD_CALLER_FD = 10;
constexpr int CHILD_TNC_FD = 11;

struct Figures {
    double rt_median_us = 0;
    double rt_p90_us = 0;
    double rt_p99_us = 0;
    double mb_per_s = 0;
    double text_cpu_percent = 0;  // the relay's CPU while the text went through
    double idle_percent = 0;
    bool ok = false;
    std::string failure;
};

// --- the two relays ---

[[noreturn]] void run_korvelin_relay(const Ends& e)
{
    std::string com1 = e.tcp ? "tcp://127.0.0.1:" + std::to_string(e.caller_port)
                             : "fd:" + std::to_string(CHILD_CALLER_FD);
    std::string com2 = e.tcp ? "tcp://127.0.0.1:" + std::to_string(e.tnc_port) : "fd:" + std::to_string(CHILD_TNC_FD);
    setenv("FOSSIL_COM1", com1.c_str(), 1);
    setenv("FOSSIL_COM2", com2.c_str(), 1);
    setenv("FOSSIL_CONSOLE", e.console.c_str(), 1);
    RealDriver real;
    install_driver(&real);
    std::string why;
    if (!real.prepare_console(why)) {
        std::fprintf(stderr, "bench_relay: %s\n", why.c_str());
        _exit(125);
    }
    session = Session{};
    session.bbs_port = 0;
    session.tnc_port = 1;
    session.tnc_baud = 9600;
    set_field(session.my_call, "N0CALL");
    set_field(session.caller_call, "W1AW");
    set_field(session.user_name, "BENCH CALLER");
    open_ports();
    set_window(1, 2, 80, 24);
    set_text_color(YELLOW);
    relay_loop();
    close_ports();
    end_program(0);
}

pid_t start_relay(bool korvelin, const Ends& e)
{
    std::string a = e.tcp ? "TCP:127.0.0.1:" + std::to_string(e.caller_port) + ",nodelay"
                          : "FD:" + std::to_string(CHILD_CALLER_FD);
    std::string b = e.tcp ? "TCP:127.0.0.1:" + std::to_string(e.tnc_port) + ",nodelay"
                          : "FD:" + std::to_string(CHILD_TNC_FD);
    std::fflush(nullptr);  // the child must not write our buffered output again
    pid_t pid = fork();
    if (pid < 0)
        die("fork");
    if (pid > 0)
        return pid;
    // dup2 leaves the new descriptors open across exec.
    if (!e.tcp && (dup2(e.caller_fd, CHILD_CALLER_FD) < 0 || dup2(e.tnc_fd, CHILD_TNC_FD) < 0))
        _exit(126);
    if (korvelin)
        run_korvelin_relay(e);
    execlp("socat", "socat", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
    std::perror("bench_relay: socat");
    _exit(127);
}

void stop_relay(pid_t pid)
{
    harness::stop(pid, SIGTERM, 3000);
}

bool measure_relay(pid_t pid, int caller, int tnc, TncPeer& peer, const Options& o, Figures& f)
{
    std::vector<double> us = round_trips(caller, o.round_trips);
    if (us.empty()) {
        f.failure = "a round trip got no echo or the wrong one";
        return false;
    }
    f.rt_median_us = percentile(us, 0.5);
    f.rt_p90_us = percentile(us, 0.9);
    f.rt_p99_us = percentile(us, 0.99);
    const Transfer t = transfer(pid, caller, tnc, peer, o.bytes);
    if (!t.ok) {
        f.failure = t.failure;
        return false;
    }
    f.mb_per_s = t.mb_per_s();
    f.text_cpu_percent = t.cpu / t.wall * 100.0;
    return true;
}

// The floor under any relay that hands each character to the system on its own: one
// process writing one byte at a time into the same kind of connection, a reader
// taking them away.
double bare_one_byte_writes(bool tcp, std::size_t bytes)
{
    Fd w;
    Fd r;
    if (tcp) {
        uint16_t port = 0;
        const Fd listener = loopback_listener(port);
        w = connect_loopback(port);
        if (!w)
            die("connect");
        set_no_delay(w.get());
        r = accept_within(listener.get(), ACCEPT_TIMEOUT_MS);
    } else {
        if (!make_socket_pair(w, r))
            die("socketpair");
    }
    auto t0 = Clock::now();
    std::thread reader([&] {
        char buffer[65536];
        std::size_t got = 0;
        while (got < bytes) {
            ssize_t n = read_within(r.get(), buffer, sizeof buffer, READ_TIMEOUT_MS);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
    });
    const char c = 'x';
    for (std::size_t i = 0; i < bytes; ++i)
        if (!write_all(w.get(), &c, 1))
            break;
    reader.join();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    return static_cast<double>(bytes) / 1e6 / wall;
}

// The sysop's side of the relay's console: takes the screen, and then reads every
// frame as it comes, or nothing at all.
class ConsoleViewer {
public:
    ConsoleViewer(const std::string& path, bool reading)
    {
        for (int tries = 0; tries < 100 && !fd_; ++tries) {
            Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
            if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                fd_ = std::move(fd);
                break;
            }
            fd.reset();
            usleep(20000);
        }
        if (!fd_)
            die("connect to the console");
        std::string attach = remote_message(RemoteMessage::attach);
        write_all(fd_.get(), attach.data(), attach.size());
        if (reading)
            thread_ = std::thread([this] {
                char buffer[65536];
                while (!stop_)
                    if (read_within(fd_.get(), buffer, sizeof buffer, 50) < 0)
                        return;
            });
    }
    ~ConsoleViewer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    Fd fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

Figures measure(bool korvelin, bool tcp, const Options& o, Viewer viewer = Viewer::headless)
{
    Figures f;
    Ends e;
    e.tcp = tcp;
    char console_dir[] = "/tmp/bench-relay-XXXXXX";
    std::string console_path;
    if (viewer != Viewer::headless) {
        if (mkdtemp(console_dir) == nullptr)
            die("mkdtemp");
        console_path = std::string(console_dir) + "/console.sock";
        e.console = "unix:" + console_path;
    }
    Fd caller_listener;
    Fd tnc_listener;
    Fd caller;
    Fd tnc;
    Fd caller_theirs;  // the relay's halves of the socket pairs, until it has them
    Fd tnc_theirs;
    if (tcp) {
        caller_listener = loopback_listener(e.caller_port);
        tnc_listener = loopback_listener(e.tnc_port);
    } else {
        if (!make_socket_pair(caller, caller_theirs) || !make_socket_pair(tnc, tnc_theirs))
            die("socketpair");
        e.caller_fd = caller_theirs.get();
        e.tnc_fd = tnc_theirs.get();
    }
    pid_t pid = start_relay(korvelin, e);
    if (tcp) {
        caller = accept_within(caller_listener.get(), ACCEPT_TIMEOUT_MS);
        tnc = accept_within(tnc_listener.get(), ACCEPT_TIMEOUT_MS);
    } else {
        caller_theirs.reset();
        tnc_theirs.reset();
    }
    if (!caller || !tnc) {
        f.failure = "the relay did not connect to both ends";
    } else {
        TncPeer peer(tnc.get());
        std::unique_ptr<ConsoleViewer> watching;
        if (viewer == Viewer::reading || viewer == Viewer::stalled)
            watching = std::make_unique<ConsoleViewer>(console_path, viewer == Viewer::reading);
        // KORVELIN opens the session with two Ctrl-C and the caller's callsign to the
        // TNC, whose echo reaches the caller.
        if (korvelin && !settled(caller.get(), "mycall W1AW\r"))
            f.failure = "the session did not open";
        else if (measure_relay(pid, caller.get(), tnc.get(), peer, o, f)) {
            f.idle_percent = idle_rates({pid}, o.idle_seconds).cpu_percent;
            f.ok = true;
        }
        stop_relay(pid);
        pid = -1;
    }
    if (pid > 0)
        stop_relay(pid);
    for (Fd* fd : {&caller, &tnc, &caller_listener, &tnc_listener})
        fd->reset();
    if (viewer != Viewer::headless)
        rmdir(console_dir);
    return f;
}

void print_viewers(const char* name, const Figures& none, const Figures& reading, const Figures& stalled)
{
    std::printf("\n%s\n", name);
    for (const Figures* f : {&none, &reading, &stalled})
        if (!f->ok) {
            std::printf("  failed: %s\n", f->failure.c_str());
            return;
        }
    std::printf("  %-32s %12s %12s %12s\n", "console served on a socket", "no sysop", "reading", "stalled");
    auto row = [&](const char* what, double Figures::*field, int decimals = 1) {
        std::printf("  %-32s %12.*f %12.*f %12.*f\n", what, decimals, none.*field, decimals, reading.*field, decimals,
                    stalled.*field);
    };
    row("round trip median (us)", &Figures::rt_median_us);
    row("round trip 90th percentile (us)", &Figures::rt_p90_us);
    row("round trip 99th percentile (us)", &Figures::rt_p99_us);
    row("TNC to caller (MB/s)", &Figures::mb_per_s, 3);
    row("CPU during the text (% of core)", &Figures::text_cpu_percent);
    row("idle CPU (% of one core)", &Figures::idle_percent, 3);
}

void print(const char* name, const Figures& k, const Figures& s, double floor_mb_per_s)
{
    std::printf("\n%s\n", name);
    if (!k.ok || !s.ok) {
        std::printf("  failed: korvelin: %s; socat: %s\n", k.ok ? "ok" : k.failure.c_str(),
                    s.ok ? "ok" : s.failure.c_str());
        return;
    }
    std::printf("  %-32s %12s %12s %10s\n", "", "korvelin", "socat", "k / socat");
    auto row = [](const char* what, double a, double b, int decimals = 1) {
        std::printf("  %-32s %12.*f %12.*f %10.3f\n", what, decimals, a, decimals, b, b != 0 ? a / b : 0.0);
    };
    row("round trip median (us)", k.rt_median_us, s.rt_median_us);
    row("round trip 90th percentile (us)", k.rt_p90_us, s.rt_p90_us);
    row("round trip 99th percentile (us)", k.rt_p99_us, s.rt_p99_us);
    row("TNC to caller (MB/s)", k.mb_per_s, s.mb_per_s, 3);
    row("CPU during the text (% of core)", k.text_cpu_percent, s.text_cpu_percent);
    std::printf("  %-32s %12.3f %12.3f\n", "idle CPU (% of one core)", k.idle_percent, s.idle_percent);
    std::printf("  %-32s %12.3f\n", "bare 1-byte writes (MB/s)", floor_mb_per_s);
    std::printf("  targets: idle <= 0.5 %%: %s; median round trip <= 0.8x socat: %s; >= 1 MB/s: %s\n",
                k.idle_percent <= 0.5 ? "met" : "NOT met", k.rt_median_us <= 0.8 * s.rt_median_us ? "met" : "NOT met",
                k.mb_per_s >= 1.0 ? "met" : "NOT met");
}

bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--viewers") {
            o.viewers = true;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const char* v = argv[++i];
        if (a == "--round-trips")
            o.round_trips = std::max(1, std::atoi(v));
        else if (a == "--bytes")
            o.bytes = static_cast<std::size_t>(std::max(1L, std::atol(v)));
        else if (a == "--idle-seconds")
            o.idle_seconds = std::max(0.1, std::atof(v));
        else if (a == "--rounds")
            o.rounds = std::max(1, std::atoi(v));
        else if (a == "--transport" &&
                 (std::string(v) == "tcp" || std::string(v) == "unix" || std::string(v) == "both")) {
            o.tcp = std::string(v) != "unix";
            o.unix_pairs = std::string(v) != "tcp";
        } else
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: bench_relay [--round-trips N] [--bytes N] [--idle-seconds S] [--rounds R]\n"
                             "                   [--transport tcp|unix|both] [--viewers]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    std::printf("%d round trips, %zu bytes TNC to caller, %.1f s idle\n", o.round_trips, o.bytes, o.idle_seconds);
    for (int r = 1; r <= o.rounds; ++r) {
        for (bool tcp : {true, false}) {
            if (tcp ? !o.tcp : !o.unix_pairs)
                continue;
            // Alternating which goes first keeps a warming machine from favouring one.
            Figures k, s;
            if (r % 2 == 1) {
                k = measure(true, tcp, o);
                s = measure(false, tcp, o);
            } else {
                s = measure(false, tcp, o);
                k = measure(true, tcp, o);
            }
            std::string name = std::string(tcp ? "loopback TCP (tcp:// lines)" : "socket pairs (fd:N lines)") +
                               ", round " + std::to_string(r);
            print(name.c_str(), k, s, bare_one_byte_writes(tcp, o.bytes));
            std::fflush(stdout);
            if (o.viewers) {
                Figures none = measure(true, tcp, o, Viewer::none);
                Figures reading = measure(true, tcp, o, Viewer::reading);
                Figures stalled = measure(true, tcp, o, Viewer::stalled);
                print_viewers((name + ", korvelin's console").c_str(), none, reading, stalled);
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
