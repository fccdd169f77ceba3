// tncsim-air-pipe: the air between two software modems on one machine, with no sound
// card. A modem transmits into an ALSA PCM whose samples are piped to this program,
// which sends them as UDP datagrams to the other modem's audio input:
//
//     tncsim-air-pipe UDP_PORT [RATE [LOSS SEED]]
//
// Raw 16-bit mono samples come in on standard input at whatever speed the modem
// writes them (an ALSA null PCM takes them as fast as they come). They go out
// paced at RATE samples a second (default 48000), as a radio channel carries
// them: sent all at once, a window of frames would reach the far modem together
// and overflow its receive buffer. After each burst (no input for 20 ms) a quarter
// of a second of silence follows, so that the far demodulator hears the carrier
// end instead of stopping inside the closing flags with its carrier detect stuck
// on. With LOSS, that many bursts in a hundred are lost on the way, chosen at random
// from SEED so that a run can be repeated: the far modem hears silence for as long as
// the burst lasted. The program ends at the end of its input.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "platform/posix/clock.h"
#include "platform/posix/fd.h"

namespace {

constexpr std::size_t DATAGRAM = 1024;  // the far modem reads at most 2000 bytes a datagram
constexpr int64_t BURST_END_MS = 20;
constexpr int64_t SILENCE_MS = 250;

bool number(std::string_view text, long low, long high, long& value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

// The samples on their way: sent no faster than the rate, from when a burst began.
struct AirPipe {
    Fd sock;
    sockaddr_in to{};
    int64_t bytes_per_second = 0;
    std::string pending;    // samples not yet sent
    int64_t origin_us = 0;  // when the current burst began
    int64_t sent = 0;       // bytes sent since then
    bool idle = true;
    bool silence_due = false;  // a burst has ended: its silence is still to come
    int64_t last_input_us = 0;
    long loss_percent = 0;  // bursts in a hundred lost
    std::mt19937 rng;
    bool burst_lost = false;

    std::size_t next_size() const { return std::min(pending.size(), DATAGRAM); }

    // When the next datagram may go: one datagram ahead of the real-time line.
    int64_t next_due_us() const
    {
        return origin_us +
               (sent + static_cast<int64_t>(next_size()) - static_cast<int64_t>(DATAGRAM)) * 1000000 / bytes_per_second;
    }

    void send_due(int64_t now)
    {
        if (pending.empty()) {
            idle = !silence_due;
            return;
        }
        if (idle) {
            origin_us = now;
            sent = 0;
            idle = false;
        }
        while (!pending.empty() && next_due_us() <= now) {
            const std::size_t n = next_size();
            const ssize_t r =
                ::sendto(sock.get(), pending.data(), n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            (void)r;  // nobody listening yet: the samples are lost, as on the air
            pending.erase(0, n);
            sent += static_cast<int64_t>(n);
        }
    }

    // Once a burst is over and sent: the silence after it.
    bool add_silence(int64_t now)
    {
        if (!pending.empty() || !silence_due || now - last_input_us < BURST_END_MS * 1000)
            return false;
        pending.assign(static_cast<std::size_t>(bytes_per_second * SILENCE_MS / 1000) & ~std::size_t{1}, '\0');
        silence_due = false;
        return true;
    }

    // How long to wait for input before something is due; -1 for as long as it takes.
    int wait_ms(int64_t now) const
    {
        int64_t until = -1;
        if (!pending.empty())
            until = next_due_us();
        else if (silence_due)
            until = last_input_us + BURST_END_MS * 1000;
        return until < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, (until - now + 999) / 1000));
    }

    // False at the end of the input.
    bool read_input()
    {
        char buf[8192];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0)
            return errno == EINTR || errno == EAGAIN;
        if (n == 0)
            return false;
        if (!silence_due)  // a new burst: lost or heard, all of it
            burst_lost = loss_percent > 0 && std::uniform_int_distribution<long>(0, 99)(rng) < loss_percent;
        if (burst_lost)
            pending.append(static_cast<std::size_t>(n), '\0');
        else
            pending.append(buf, static_cast<std::size_t>(n));
        last_input_us = monotonic_us();
        silence_due = true;
        return true;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    long port = 0;
    long rate = 48000;
    long loss = 0;
    long seed = 1;
    if ((argc != 2 && argc != 3 && argc != 5) || !number(argv[1], 1, 65535, port) ||
        (argc >= 3 && !number(argv[2], 8000, 192000, rate)) ||
        (argc == 5 && (!number(argv[3], 0, 100, loss) || !number(argv[4], 0, 2147483647, seed)))) {
        std::fprintf(stderr, "usage: tncsim-air-pipe UDP_PORT [RATE [LOSS SEED]]\n");
        return 2;
    }
    AirPipe pipe;
    pipe.loss_percent = loss;
    pipe.rng.seed(static_cast<std::mt19937::result_type>(seed));
    pipe.sock.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!pipe.sock) {
        std::fprintf(stderr, "tncsim-air-pipe: socket: %s\n", std::strerror(errno));
        return 1;
    }
    pipe.to.sin_family = AF_INET;
    pipe.to.sin_port = htons(static_cast<uint16_t>(port));
    pipe.to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    pipe.bytes_per_second = rate * 2;

    bool input_open = true;
    for (;;) {
        const int64_t now = monotonic_us();
        pipe.send_due(now);
        if (pipe.add_silence(now))
            continue;
        if (!input_open) {
            if (pipe.pending.empty())
                break;
            ::usleep(static_cast<useconds_t>(std::max(1, pipe.wait_ms(now))) * 1000);
            continue;
        }
        pollfd p{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&p, 1, pipe.wait_ms(now));
        if (ready < 0 && errno != EINTR)
            return 1;
        if (ready > 0)
            input_open = pipe.read_input();
    }
    return 0;
}
