// tncsim-air-pipe: the air between software modems on one machine, with no sound
// card (air/mixer.h has how the air behaves):
//
//     tncsim-air-pipe [--rate N] [--loss PERCENT --seed N] FIFO:UDP_PORT...
//
// One FIFO:UDP_PORT for each modem. The modem transmits into the FIFO (an ALSA file
// PCM over the null PCM whose file is the FIFO), raw 16-bit mono samples at RATE
// (default 48000) a second; what it hears goes to its UDP_PORT on 127.0.0.1
// (Direwolf's ADEVICE UDP:PORT), a datagram of 10 ms at a time, at real time, silence
// when nobody transmits. A FIFO that is missing is made (mode 0600); one that is no
// FIFO, that another user owns or that others may write to is refused. The FIFO is
// opened for reading before any modem opens it for writing (a modem's open waits for
// that) and is kept open, so that a modem may start and stop whenever it likes.
// It runs until it is stopped (SIGTERM, SIGINT).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "air/mixer.h"
#include "clock.h"
#include "fd.h"

namespace {

// A FIFO's own buffer is kept small, so that what waits between a modem and the air
// is little more than the mixer's buffer.
constexpr int FIFO_SIZE = 4096;
// Fallen this far behind real time (the machine too busy to run this), the ticks
// missed are given up rather than sent at once: a burst would flood the receivers.
constexpr int64_t LATE_LIMIT_US = 100000;

bool number(std::string_view text, long low, long high, long& value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

struct Station {
    std::string fifo;
    Fd in;
    sockaddr_in to{};
};

bool parse_station(std::string_view text, Station& s)
{
    const std::size_t colon = text.rfind(':');
    long port = 0;
    if (colon == std::string_view::npos || colon == 0 || !number(text.substr(colon + 1), 1, 65535, port))
        return false;
    s.fifo = std::string(text.substr(0, colon));
    s.to.sin_family = AF_INET;
    s.to.sin_port = htons(static_cast<uint16_t>(port));
    s.to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return true;
}

// Opens the station's FIFO for reading, without waiting for a writer, and keeps a
// writer of its own on it (read and write) so that it never reads an end.
bool open_fifo(Station& s, std::string& error)
{
    if (::mkfifo(s.fifo.c_str(), 0600) != 0 && errno != EEXIST) {
        error = s.fifo + ": " + std::strerror(errno);
        return false;
    }
    s.in.reset(::open(s.fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    if (!s.in || ::fstat(s.in.get(), &st) != 0) {
        error = s.fifo + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISFIFO(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = s.fifo + ": not a FIFO of this user's that only it may write to";
        return false;
    }
    (void)::fcntl(s.in.get(), F_SETPIPE_SZ, FIFO_SIZE);  // a smaller one only if allowed
    return true;
}

// Reads what each transmitter wrote, as far as the mixer has room, until `until_us`.
void take_input(std::vector<Station>& stations, air::Mixer& mixer, int64_t until_us)
{
    std::vector<pollfd> fds;
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < stations.size(); ++i)
        if (mixer.room(i) > 0) {
            fds.push_back(pollfd{stations[i].in.get(), POLLIN, 0});
            which.push_back(i);
        }
    const int64_t wait_us = std::max<int64_t>(0, until_us - steady_us());
    const timespec wait{static_cast<time_t>(wait_us / 1000000), static_cast<long>(wait_us % 1000000) * 1000};
    if (::ppoll(fds.data(), fds.size(), &wait, nullptr) <= 0)
        return;
    char buf[8192];
    for (std::size_t k = 0; k < fds.size(); ++k) {
        if ((fds[k].revents & POLLIN) == 0)
            continue;
        const std::size_t i = which[k];
        const ssize_t n = ::read(stations[i].in.get(), buf, std::min(sizeof buf, mixer.room(i)));
        if (n > 0)
            mixer.transmit(i, std::string_view(buf, static_cast<std::size_t>(n)));
    }
}

// One line on standard error for each burst that some modem does not hear, so that a
// test's log shows which frames the air lost.
void say_lost(const air::Mixer::LostBurst& b, const std::vector<Station>& stations, int64_t at_ms)
{
    std::string who;
    for (std::size_t l = 0; l < b.lost.size(); ++l)
        if (b.lost[l])
            who += (who.empty() ? "" : ", ") + stations[l].fifo;
    std::fprintf(stderr, "tncsim-air-pipe: %lld.%03lld s: a burst from %s is lost to %s\n",
                 static_cast<long long>(at_ms / 1000), static_cast<long long>(at_ms % 1000),
                 stations[b.station].fifo.c_str(), who.c_str());
}

int usage()
{
    std::fprintf(stderr, "usage: tncsim-air-pipe [--rate N] [--loss PERCENT --seed N] FIFO:UDP_PORT...\n");
    return 2;
}

// The command line: false for one that makes no sense.
bool parse_arguments(int argc, char** argv, air::MixerSettings& settings, std::vector<Station>& stations)
{
    bool seeded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        long v = 0;
        if ((arg == "--rate" || arg == "--loss" || arg == "--seed") && i + 1 < argc) {
            const std::string_view value = argv[++i];
            if (arg == "--rate" && number(value, 8000, 192000, v))
                settings.rate = static_cast<int>(v);
            else if (arg == "--loss" && number(value, 0, 100, v))
                settings.loss_percent = static_cast<int>(v);
            else if (arg == "--seed" && number(value, 0, 4294967295L, v))
                settings.seed = static_cast<uint32_t>(v), seeded = true;
            else
                return false;
        } else {
            Station s;
            if (!parse_station(arg, s))
                return false;
            stations.push_back(std::move(s));
        }
    }
    return !stations.empty() && (settings.loss_percent == 0 || seeded);
}

// The air at real time, a tick at a time, until the program is stopped.
[[noreturn]] void run(std::vector<Station>& stations, const air::MixerSettings& settings, const Fd& sock)
{
    air::Mixer mixer(settings, stations.size());
    const int64_t tick_us = static_cast<int64_t>(settings.tick_ms) * 1000;
    std::vector<std::string> heard;
    const int64_t start = steady_us();
    int64_t due = start + tick_us;
    for (;;) {
        take_input(stations, mixer, due);
        const int64_t now = steady_us();
        if (now < due)
            continue;
        if (now - due > LATE_LIMIT_US)
            due = now;
        mixer.tick(heard);
        for (const air::Mixer::LostBurst& b : mixer.take_lost())
            say_lost(b, stations, (now - start) / 1000);
        for (std::size_t i = 0; i < stations.size(); ++i) {
            const ssize_t r = ::sendto(sock.get(), heard[i].data(), heard[i].size(), 0,
                                       reinterpret_cast<const sockaddr*>(&stations[i].to), sizeof stations[i].to);
            (void)r;  // a receiver not listening yet: what it would have heard is gone, as on the air
        }
        due += tick_us;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    air::MixerSettings settings;
    std::vector<Station> stations;
    if (!parse_arguments(argc, argv, settings, stations))
        return usage();
    for (Station& s : stations) {
        std::string error;
        if (!open_fifo(s, error)) {
            std::fprintf(stderr, "tncsim-air-pipe: %s\n", error.c_str());
            return 1;
        }
    }
    const Fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock) {
        std::fprintf(stderr, "tncsim-air-pipe: socket: %s\n", std::strerror(errno));
        return 1;
    }
    run(stations, settings, sock);
}
