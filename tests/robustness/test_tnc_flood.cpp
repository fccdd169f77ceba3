// A TNC that floods: 8 MB as fast as the door takes them, to a caller who reads them
// more slowly than that. What must hold: the door's memory stays bounded (the flood
// waits in the TNC and in the system, held back by the door's buffers, not in the
// door); every byte reaches the caller, in order; the session still ends as it should.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "door_run.h"
#include "process_resources.h"
#include "scratch_dir.h"
#include "seam/exit_codes.h"
#include "text.h"
#include "waits.h"

namespace {

constexpr std::size_t FLOOD_BYTES = 8 * 1024 * 1024;
// The caller takes at most this much a read, and reads at most every READ_EVERY_MS:
// 1 MB a second, slower than the door relays.
constexpr std::size_t READ_CHUNK = 16 * 1024;
constexpr int READ_EVERY_MS = 16;
// What the door may grow by while it relays the flood: its own buffers are a few
// kilobytes; the flood is two thousand times that.
constexpr long long GROWTH_KB = 4 * 1024;
constexpr int FLOOD_MS = 100000;

// Numbered lines of printable text: no flow-control byte among them, and any byte
// lost, doubled or moved shows.
std::string flood_text()
{
    std::string text;
    text.reserve(FLOOD_BYTES);
    char line[64];
    for (int n = 0; text.size() < FLOOD_BYTES; ++n) {
        std::snprintf(line, sizeof line, "%08d the quick brown fox jumps over the lazy dog\r\n", n);
        text += line;
    }
    text.resize(FLOOD_BYTES);
    return text;
}

// A TNC on a raw TCP stream: once the door has given it the caller's callsign, it
// sends the flood as fast as the door takes it, then reads whatever comes until the
// door closes the line.
class FloodingTnc {
public:
    explicit FloodingTnc(std::string flood) : flood_(std::move(flood))
    {
        listen_ = listen_loopback(port_);
        if (listen_)
            thread_ = std::thread([this] { serve(); });
    }
    ~FloodingTnc()
    {
        stop_ = true;
        ::shutdown(listen_.get(), SHUT_RDWR);
        if (const int c = conn_; c >= 0)
            ::shutdown(c, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
    }
    FloodingTnc(const FloodingTnc&) = delete;
    FloodingTnc& operator=(const FloodingTnc&) = delete;

    std::string url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
    bool flooding() const { return started_; }
    std::size_t sent() const { return sent_; }
    bool given_back() const { return given_back_; }

private:
    void serve()
    {
        connection_ = accept_from(listen_.get());
        const int c = connection_.get();
        conn_ = c;
        if (c < 0)
            return;
        std::string heard;
        char buf[4096];
        while (!stop_ && heard.find("mycall W1ABC\r") == std::string::npos) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            heard.append(buf, static_cast<std::size_t>(n));
        }
        started_ = true;
        while (!stop_ && sent_ < flood_.size()) {
            const ssize_t n = ::send(c, flood_.data() + sent_, flood_.size() - sent_, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent_ += static_cast<std::size_t>(n);
        }
        while (!stop_) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            heard.append(buf, static_cast<std::size_t>(n));
            if (heard.find("mycall K9STN\r") != std::string::npos)
                given_back_ = true;
        }
    }

    std::string flood_;
    uint16_t port_ = 0;
    Fd listen_;
    Fd connection_;              // the door's connection, the server's own until it is joined
    std::atomic<int> conn_{-1};  // its number for the test, once it has come
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> started_{false};
    std::atomic<std::size_t> sent_{0};
    std::atomic<bool> given_back_{false};
};

TEST(TncFlood, MemoryStaysBoundedAndTheSlowCallerGetsEveryByte)
{
    ::signal(SIGPIPE, SIG_IGN);
    ScratchDir scratch("korvelin-flood");
    door_run::write_listed_caller(scratch.path());
    const std::string flood = flood_text();
    FloodingTnc tnc(flood);

    // The caller's end is read here, slowly, so the socket pair is the test's own; the
    // door's end is handed over as a BBS hands over its line.
    // Only the door's end is inherited.
    Fd caller_end;
    Fd door_end;
    ASSERT_TRUE(make_socket_pair(caller_end, door_end));
    const int caller = caller_end.get();
    ::fcntl(door_end.get(), F_SETFD, 0);
    DoorRun run(scratch.path(), {"BBS=1", "TNC=2"},
                {{"FOSSIL_COM1", "fd:" + std::to_string(door_end.get())}, {"FOSSIL_COM2", tnc.url()}},
                CallerLine::none);
    door_end.reset();
    ASSERT_GT(run.pid(), 0);

    std::string received;
    auto read_some = [&] {
        char buf[READ_CHUNK];
        const ssize_t n = ::recv(caller, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0)
            received.append(buf, static_cast<std::size_t>(n));
    };
    // Until the flood has begun, the caller reads at once.
    ASSERT_TRUE(wait_until(
        [&] {
            read_some();
            return tnc.flooding();
        },
        20000))
        << shown(received) << run.err();

    const long long start_kb = process_status_kb(run.pid(), "VmRSS");
    ASSERT_GT(start_kb, 0);
    long long most_kb = start_kb;
    // The flood's first line marks where it begins, after what the door said itself.
    const std::string first_line = flood.substr(0, flood.find('\n') + 1);
    std::size_t at = std::string::npos;
    const long long end = clock_ms() + FLOOD_MS;
    while ((at == std::string::npos || received.size() - at < FLOOD_BYTES) && clock_ms() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(READ_EVERY_MS));
        read_some();
        most_kb = std::max(most_kb, process_status_kb(run.pid(), "VmRSS"));
        if (at == std::string::npos)
            at = received.find(first_line);
    }
    const long long peak_kb = process_status_kb(run.pid(), "VmHWM");
    RecordProperty("resident_kb_at_start", static_cast<int>(start_kb));
    RecordProperty("resident_kb_at_most", static_cast<int>(peak_kb));
    ASSERT_EQ(tnc.sent(), FLOOD_BYTES);

    // Everything, in order, once.
    ASSERT_NE(at, std::string::npos) << shown(received.substr(0, 2000));
    EXPECT_EQ(received.size() - at, FLOOD_BYTES);
    EXPECT_TRUE(received.compare(at, std::string::npos, flood) == 0) << "the flood arrived changed";

    EXPECT_LT(most_kb - start_kb, GROWTH_KB) << "resident from " << start_kb << " kB to " << most_kb << " kB";
    EXPECT_LT(peak_kb - start_kb, GROWTH_KB)
        << "at most " << peak_kb << " kB resident, " << start_kb << " kB when the flood began";

    // The caller hangs up: the run ends and the TNC has the station's callsign back.
    caller_end.reset();
    EXPECT_EQ(run.finish(10000), EXIT_HANGUP) << run.err();
    EXPECT_TRUE(wait_until([&] { return tnc.given_back(); }, 5000));
}

}  // namespace
