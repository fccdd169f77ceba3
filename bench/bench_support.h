// What the benchmarks share beside the POSIX pieces (posix/) and the harness of the
// tests (harness/): loopback listeners, bounded reads and writes, the TNC's
// echoing end, and what the kernel counts of another process (its processor time,
// context switches, peak memory).
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness/process.h"
#include "platform/posix/fd.h"
#include "platform/posix/socket.h"

namespace bench {

using Clock = std::chrono::steady_clock;

constexpr int ACCEPT_TIMEOUT_MS = 10000;
constexpr int READ_TIMEOUT_MS = 5000;

[[noreturn]] inline void die(const char* what)
{
    std::fprintf(stderr, "bench: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
}

inline double seconds_since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A loopback listener on a port of the system's choosing; the bench ends without one.
inline Fd loopback_listener(uint16_t& port)
{
    port = 0;
    Fd fd = listen_loopback(port, 64);
    if (!fd)
        die("bind/listen");
    return fd;
}

// The next connection within `timeout_ms`, what is written on it going at once; none
// when none came.
inline Fd accept_within(int listener, int timeout_ms)
{
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1)
        return Fd();
    Fd fd = accept_from(listener);
    if (fd)
        set_no_delay(fd.get());
    return fd;
}

inline bool write_all(int fd, const char* data, std::size_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, READ_TIMEOUT_MS);
            continue;
        }
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads what is there, waiting at most timeout_ms for the first byte; 0 on time-out.
inline ssize_t read_within(int fd, char* buffer, std::size_t size, int timeout_ms)
{
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r != 1)
        return 0;
    return read(fd, buffer, size);
}

// Reads until `want` has been seen or nothing came for timeout_ms; what was read is
// appended to `seen`.
inline bool read_until(int fd, std::string_view want, std::string& seen, int timeout_ms = READ_TIMEOUT_MS)
{
    char buffer[65536];
    while (seen.find(want) == std::string::npos) {
        ssize_t n = read_within(fd, buffer, sizeof buffer, timeout_ms);
        if (n <= 0)
            return false;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

// Reads everything until the line has been quiet for quiet_ms.
inline void drain(int fd, int quiet_ms)
{
    char buffer[65536];
    while (read_within(fd, buffer, sizeof buffer, quiet_ms) > 0) {
    }
}

inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    auto i = static_cast<std::size_t>(std::lround(p * static_cast<double>(v.size() - 1)));
    return v[i];
}

// Single characters caller -> relay -> TNC's echo -> relay -> caller, in microseconds,
// after a warm-up; empty when an echo did not come back or was the wrong one.
inline std::vector<double> round_trips(int caller, int count, int warm_up = 100)
{
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < warm_up + count; ++i) {
        const char c = static_cast<char>('a' + i % 26);
        auto t0 = Clock::now();
        char back = 0;
        if (!write_all(caller, &c, 1) || read_within(caller, &back, 1, READ_TIMEOUT_MS) != 1 || back != c)
            return {};
        if (i >= warm_up)
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    return us;
}

// A long text of printable lines with CR LF: nothing in it that a driver takes as
// flow control.
inline std::string long_text(std::size_t bytes)
{
    static const char line[] = "The quick brown fox jumps over the lazy dog 0123456789 DE N0CALL K\r\n";
    std::string text;
    text.reserve(bytes);
    while (text.size() < bytes)
        text.append(line, std::min(sizeof line - 1, bytes - text.size()));
    return text;
}

// The TNC's end: echoes everything, or only swallows it while a text is sent. XON and
// XOFF are taken as a TNC with software flow control takes them, never echoed.
class TncPeer {
public:
    explicit TncPeer(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~TncPeer()
    {
        stop_ = true;
        thread_.join();
    }
    TncPeer(const TncPeer&) = delete;
    TncPeer& operator=(const TncPeer&) = delete;
    void set_echo(bool on) { echo_ = on; }

private:
    void run()
    {
        char buffer[4096];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) != 1)
                continue;
            ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                return;  // the end of the stream, or a pseudo-terminal hung up
            if (!echo_)
                continue;
            char* end = std::remove_if(buffer, buffer + n, [](char c) { return c == 0x11 || c == 0x13; });
            if (!write_all(fd_, buffer, static_cast<std::size_t>(end - buffer)))
                return;
        }
    }

    int fd_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> echo_{true};
    std::thread thread_;
};

// The session has opened: `last`, the last thing the relay says before it relays, has
// reached the caller, and then the line has been quiet a moment.
inline bool settled(int caller, std::string_view last, int quiet_ms = 300)
{
    std::string seen;
    if (!read_until(caller, last, seen))
        return false;
    drain(caller, quiet_ms);
    return true;
}

// --- what the kernel counts of another process ---

inline double cpu_seconds(pid_t pid)
{
    clockid_t id;
    if (clock_getcpuclockid(pid, &id) != 0)
        return -1;
    timespec ts{};
    if (clock_gettime(id, &ts) != 0)
        return -1;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Voluntary context switches of every thread: each is one sleep, and so one wake-up.
inline long long wake_ups(pid_t pid)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    long long sum = 0;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return -1;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        long long n = harness::proc_field(dir + "/" + e->d_name + "/status", "voluntary_ctxt_switches");
        if (n > 0)
            sum += n;
    }
    closedir(d);
    return sum;
}

// The most resident memory the process has had, in kB.
inline long long peak_rss_kb(pid_t pid)
{
    return harness::proc_field("/proc/" + std::to_string(pid) + "/status", "VmHWM");
}

// Processor time and wake-ups of a set of processes at one moment.
struct Usage {
    double cpu = 0;
    long long wakes = 0;
    Clock::time_point at = Clock::now();
};

inline Usage usage(const std::vector<pid_t>& pids)
{
    Usage u;
    for (pid_t pid : pids) {
        u.cpu += cpu_seconds(pid);
        u.wakes += wake_ups(pid);
    }
    u.at = Clock::now();
    return u;
}

// Share of one core (percent) and wake-ups a second between two moments.
struct Rates {
    double cpu_percent = 0;
    double wakes_per_s = 0;
};

inline Rates rates(const Usage& a, const Usage& b)
{
    const double wall = std::chrono::duration<double>(b.at - a.at).count();
    if (wall <= 0)
        return {};
    return {(b.cpu - a.cpu) / wall * 100.0, static_cast<double>(b.wakes - a.wakes) / wall};
}

// The rates of a set of processes left alone for `seconds`.
inline Rates idle_rates(const std::vector<pid_t>& pids, double seconds)
{
    const Usage a = usage(pids);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return rates(a, usage(pids));
}

// A long text written into the TNC's end and read whole at the caller's, the TNC's
// echo off meanwhile: the time it took and the relay's processor time for it.
struct Transfer {
    bool ok = false;
    std::string failure;
    double wall = 0;
    double cpu = 0;
    double mb = 0;
    double mb_per_s() const { return wall > 0 ? mb / wall : 0; }
};

inline Transfer transfer(pid_t relay, int caller, int tnc, TncPeer& peer, std::size_t bytes)
{
    Transfer t;
    peer.set_echo(false);
    const std::string text = long_text(bytes);
    const double c0 = cpu_seconds(relay);
    const auto t0 = Clock::now();
    std::thread writer([&] { write_all(tnc, text.data(), text.size()); });
    std::string got;
    got.reserve(bytes);
    char buffer[65536];
    while (got.size() < bytes) {
        ssize_t n = read_within(caller, buffer, sizeof buffer, READ_TIMEOUT_MS);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    t.wall = seconds_since(t0);
    t.cpu = cpu_seconds(relay) - c0;
    writer.join();
    drain(caller, 200);
    peer.set_echo(true);
    if (got != text) {
        t.failure = "the text arrived changed or short (" + std::to_string(got.size()) + " of " +
                    std::to_string(bytes) + " bytes)";
        return t;
    }
    t.mb = static_cast<double>(bytes) / 1e6;
    t.ok = true;
    return t;
}

}  // namespace bench
