// Two software modems on one machine that hear each other, with no sound card: two
// Direwolf instances, each taking its audio from a UDP port and transmitting into an
// ALSA file PCM over the null PCM, whose samples tncsim-air-pipe carries, paced at
// real time, to the other's UDP port. Station A is N0AAA, B is N0BBB; each has an
// AGW port for tncsim --agw and a KISS port for tncsim --kiss. The pipes may lose
// some bursts of audio (seeded).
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

#include <array>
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
    int modem = 1200;      // Direwolf's MODEM: 1200 (AFSK) or 9600 (G3RUH)
    int loss_percent = 0;  // bursts of audio in a hundred that the pipes lose
    int retry = 3;         // Direwolf's RETRY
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
        stations_[0].call = "N0AAA";
        stations_[1].call = "N0BBB";
        for (Station& s : stations_) {
            s.audio_port = private_ ? (&s == &stations_[0] ? 17001 : 17002) : free_port(SOCK_DGRAM);
            s.agw_port = private_ ? (&s == &stations_[0] ? 18001 : 18002) : free_port(SOCK_STREAM);
            s.kiss_port = private_ ? (&s == &stations_[0] ? 18011 : 18012) : free_port(SOCK_STREAM);
        }
        for (std::size_t i = 0; i < 2; ++i)
            start(stations_[i], stations_[1 - i], static_cast<int>(i));
        ready_ = wait_until(
            [&] {
                return accepts_connections(stations_[0].agw_port) && accepts_connections(stations_[1].agw_port) &&
                       accepts_connections(stations_[0].kiss_port);
            },
            RIG_START_MS);
    }

    ~RadioRig()
    {
        for (Station& s : stations_)
            harness::stop(s.pid, SIGTERM, 3000);
    }
    RadioRig(const RadioRig&) = delete;
    RadioRig& operator=(const RadioRig&) = delete;

    bool ready() const { return ready_; }
    bool private_network_used() const { return private_; }
    const Station& a() const { return stations_[0]; }
    const Station& b() const { return stations_[1]; }
    std::string agw(const Station& s) const { return "127.0.0.1:" + std::to_string(s.agw_port); }
    std::string kiss(const Station& s) const { return "tcp://127.0.0.1:" + std::to_string(s.kiss_port); }
    // What the modems wrote, for a failure's message.
    std::string logs() const
    {
        return "--- direwolf A:\n" + read_file(stations_[0].dir + "/direwolf.log") + "--- direwolf B:\n" +
               read_file(stations_[1].dir + "/direwolf.log");
    }

private:
    void start(Station& s, const Station& other, int index)
    {
        const std::string loss = setup_.loss_percent > 0
                                     ? " " + std::to_string(setup_.loss_percent) + " " + std::to_string(17 + index)
                                     : std::string();
        s.dir = dir_.file(s.call);
        ::mkdir(s.dir.c_str(), 0700);
        // clang-format off
        write_file(s.dir + "/.asoundrc",
                   "pcm.air_out {\n"
                   "  type file\n"
                   "  slave.pcm null\n"
                   "  file \"|exec " AIR_PIPE_BINARY " " + std::to_string(other.audio_port) + " 48000" + loss + "\"\n"
                   "  format raw\n"
                   "}\n");
        write_file(s.dir + "/direwolf.conf",
                   "ADEVICE UDP:" + std::to_string(s.audio_port) + " air_out\n"
                   "ARATE 48000\nACHANNELS 1\nCHANNEL 0\n"
                   "MYCALL " + s.call + "\n"
                   "MODEM " + std::to_string(setup_.modem) + "\n"
                   "FULLDUP ON\nTXDELAY 10\nTXTAIL 10\nFRACK 1\nRETRY " + std::to_string(setup_.retry) + "\n"
                   "AGWPORT " + std::to_string(s.agw_port) + "\nKISSPORT " + std::to_string(s.kiss_port) + "\n");
        // clang-format on
        const Fd log(::open((s.dir + "/direwolf.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        harness::Launch launch;
        launch.argv = {"direwolf", "-t", "0", "-q", "hd", "-c", "direwolf.conf"};
        // The modem's ALSA looks for its .asoundrc at HOME.
        for (std::string& e : harness::environment())
            if (e.rfind("HOME=", 0) != 0)
                launch.env.push_back(std::move(e));
        launch.env.push_back("HOME=" + s.dir);
        launch.dir = s.dir;
        launch.out = log.get();
        launch.err = log.get();
        s.pid = harness::start(launch);
    }

    RigSetup setup_;
    ScratchDir dir_{"radio-rig"};
    std::array<Station, 2> stations_;
    bool private_ = false;
    bool ready_ = false;
};

}  // namespace radio_test
