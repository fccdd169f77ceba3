// Software modems on one machine that hear each other, with no sound card: Direwolf
// instances, each taking its audio from a UDP port and transmitting into an ALSA file
// PCM over the null PCM whose file is a FIFO; tncsim-air-pipe reads the FIFOs and
// sends each modem what the others transmit, mixed and paced at real time (the air).
// Station A is N0AAA, B is N0BBB; each has an AGW port for tncsim --agw and a KISS
// port for tncsim --kiss. A third, N0DIG, may repeat frames sent through it. Each
// modem may miss some bursts of audio (seeded).
//
// Direwolf binds its ports on every interface, so the rig runs in a network
// namespace of the test's own where the system allows one (as root): the test
// process moves into it before it starts anything, and everything it starts is
// there with it. Elsewhere it uses free ports on the machine's loopback.
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files.h"
#include "harness/process.h"
#include "platform/posix/fd.h"
#include "platform/posix/socket.h"
#include "scratch_dir.h"
#include "waits.h"

namespace radio_test {

inline constexpr int RIG_START_MS = 15000;

// Whether direwolf is installed (scripts/test.sh installs it).
inline bool direwolf_available()
{
    return ::access("/usr/bin/direwolf", X_OK) == 0 || std::system("command -v direwolf >/dev/null 2>&1") == 0;
}

// Moves this process into a network namespace of its own with the loopback up. False
// where the system does not allow it; nothing has changed then.
inline bool private_network()
{
    if (::unshare(CLONE_NEWNET) != 0)
        return false;
    const Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = s && ::ioctl(s.get(), SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
    return up && ::ioctl(s.get(), SIOCSIFFLAGS, &ifr) == 0;
}

// A port nothing uses now, of this socket type.
inline int free_port(int type)
{
    const Fd s(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        return 0;
    return bound_port(s.get());
}

inline bool accepts_connections(int port)
{
    return static_cast<bool>(connect_loopback(static_cast<uint16_t>(port)));
}

struct RigSetup {
    int modem = 1200;         // Direwolf's MODEM: 1200 (AFSK) or 9600 (G3RUH)
    int loss_percent = 0;     // bursts of audio in a hundred that each modem does not hear
    int retry = 3;            // Direwolf's RETRY
    bool digipeater = false;  // a third modem, N0DIG, that repeats connected-mode frames
    uint32_t seed = 17;       // of the choice of the bursts lost
};

class RadioRig {
public:
    struct Station {
        std::string call;
        int audio_port = 0;  // UDP, its receiver
        int agw_port = 0;
        int kiss_port = 0;
        pid_t pid = -1;
        std::string dir;
    };

    explicit RadioRig(RigSetup setup = {}) : setup_(setup)
    {
        private_ = private_network();
        const char* calls[] = {"N0AAA", "N0BBB", "N0DIG"};
        stations_.resize(setup.digipeater ? 3 : 2);
        for (std::size_t i = 0; i < stations_.size(); ++i) {
            Station& s = stations_[i];
            s.call = calls[i];
            const int n = static_cast<int>(i) + 1;
            s.audio_port = private_ ? 17000 + n : free_port(SOCK_DGRAM);
            s.agw_port = private_ ? 18000 + n : free_port(SOCK_STREAM);
            s.kiss_port = private_ ? 18010 + n : free_port(SOCK_STREAM);
            s.dir = dir_.file(s.call);
            ::mkdir(s.dir.c_str(), 0700);
            ::mkfifo(fifo(s).c_str(), 0600);
        }
        start_air();
        for (std::size_t i = 0; i < stations_.size(); ++i)
            start(stations_[i], i == 2);
        ready_ = wait_until(
            [&] {
                return std::all_of(stations_.begin(), stations_.end(),
                                   [](const Station& s) { return accepts_connections(s.agw_port); }) &&
                       accepts_connections(stations_[0].kiss_port);
            },
            RIG_START_MS);
    }

    ~RadioRig()
    {
        for (Station& s : stations_)
            harness::stop(s.pid, SIGTERM, 3000);
        harness::stop(air_, SIGTERM, 3000);
    }
    RadioRig(const RadioRig&) = delete;
    RadioRig& operator=(const RadioRig&) = delete;

    bool ready() const { return ready_; }
    bool private_network_used() const { return private_; }
    const Station& a() const { return stations_[0]; }
    const Station& b() const { return stations_[1]; }
    std::string agw(const Station& s) const { return "127.0.0.1:" + std::to_string(s.agw_port); }
    std::string kiss(const Station& s) const { return "tcp://127.0.0.1:" + std::to_string(s.kiss_port); }
    // What modem `i` (0 A, 1 B, 2 the digipeater) wrote.
    std::string log(std::size_t i) const { return read_file(stations_.at(i).dir + "/direwolf.log"); }
    // What the air wrote: a line for each burst that some modem did not hear.
    std::string air_log() const { return read_file(dir_.file("air.log")); }
    // The lines of the air's log that say a burst of modem `i` was lost to another.
    std::size_t bursts_lost_from(std::size_t i) const
    {
        const std::string from = "a burst from " + fifo(stations_.at(i)) + " is lost";
        const std::string air = air_log();
        std::size_t count = 0;
        for (std::size_t at = air.find(from); at != std::string::npos; at = air.find(from, at + 1))
            ++count;
        return count;
    }
    // What the modems wrote, for a failure's message.
    std::string logs() const
    {
        std::string out;
        for (const Station& s : stations_)
            out += "--- direwolf " + s.call + ":\n" + log(static_cast<std::size_t>(&s - stations_.data()));
        return out + "--- air:\n" + air_log();
    }

private:
    static std::string fifo(const Station& s) { return s.dir + "/transmitter"; }

    // Runs `argv` in `dir` with HOME there (the modem's ALSA looks for its .asoundrc
    // at HOME), its output to `log`.
    static pid_t spawn(const std::string& dir, const std::string& log, const std::vector<std::string>& argv)
    {
        const Fd out(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        harness::Launch launch;
        launch.argv = argv;
        for (std::string& e : harness::environment())
            if (e.rfind("HOME=", 0) != 0)
                launch.env.push_back(std::move(e));
        launch.env.push_back("HOME=" + dir);
        launch.dir = dir;
        launch.out = out.get();
        launch.err = out.get();
        return harness::start(launch);
    }

    // The air that all the modems share (tncsim-air-pipe): each hears the others.
    void start_air()
    {
        std::vector<std::string> argv{AIR_PIPE_BINARY};
        if (setup_.loss_percent > 0)
            argv.insert(argv.end(),
                        {"--loss", std::to_string(setup_.loss_percent), "--seed", std::to_string(setup_.seed)});
        for (const Station& s : stations_)
            argv.push_back(fifo(s) + ":" + std::to_string(s.audio_port));
        air_ = spawn(dir_.path(), dir_.file("air.log"), argv);
    }

    // A modem: Direwolf, transmitting into its FIFO through an ALSA file PCM over the
    // null PCM. Half duplex with carrier sense, as on a simplex channel (the air mutes
    // a transmitting modem's receiver). The digipeater repeats frames addressed
    // through it (CDIGIPEAT: connected-mode frames as well as UI).
    void start(Station& s, bool digipeater)
    {
        // clang-format off
        write_file(s.dir + "/.asoundrc",
                   "pcm.air_out {\n"
                   "  type file\n"
                   "  slave.pcm null\n"
                   "  file \"" + fifo(s) + "\"\n"
                   "  format raw\n"
                   "}\n");
        write_file(s.dir + "/direwolf.conf",
                   "ADEVICE UDP:" + std::to_string(s.audio_port) + " air_out\n"
                   "ARATE 48000\nACHANNELS 1\nCHANNEL 0\n"
                   "MYCALL " + s.call + "\n"
                   "MODEM " + std::to_string(setup_.modem) + "\n"
                   "TXDELAY 10\nTXTAIL 10\nFRACK 3\nRETRY " + std::to_string(setup_.retry) + "\n"
                   "AGWPORT " + std::to_string(s.agw_port) + "\nKISSPORT " + std::to_string(s.kiss_port) + "\n" +
                   (digipeater ? "CDIGIPEAT 0 0\n" : ""));
        // clang-format on
        // Its output line-buffered, so that its log may be read while it runs.
        s.pid = spawn(s.dir, s.dir + "/direwolf.log",
                      {"stdbuf", "-oL", "direwolf", "-t", "0", "-T", "%H:%M:%S", "-q", "hd", "-c", "direwolf.conf"});
    }

    RigSetup setup_;
    ScratchDir dir_{"radio-rig"};
    std::vector<Station> stations_;
    pid_t air_ = -1;
    bool private_ = false;
    bool ready_ = false;
};

}  // namespace radio_test
