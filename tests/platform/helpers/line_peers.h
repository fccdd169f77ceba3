// The far ends the line tests talk to, all made on this machine: a pseudo-terminal
// pair, a socket pair, a loopback TCP listener, a temporary directory, an environment variable set
// for a scope, and reads (of a descriptor or of the driver) that give up after a
// bounded time.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "harness/pty.h"
#include "platform/posix/socket.h"
#include "scoped_env.h"
#include "scratch_dir.h"
#include "seam/driver.h"
#include "waits.h"

namespace peers {

inline long long now_ms()
{
    return clock_ms();
}

// Reads what arrives on `fd` until `want` bytes have come or `ms` pass (at least one
// look, however short the time).
inline std::string read_for(int fd, std::size_t want, int ms = 2000)
{
    std::string got;
    long long end = now_ms() + ms;
    while (got.size() < want) {
        long long left = std::max(end - now_ms(), 0LL);
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) {
            if (left == 0)
                break;
            continue;
        }
        char buf[4096];
        ssize_t n = read(fd, buf, std::min(sizeof buf, want - got.size()));
        if (n <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

// What the driver receives on `port` until `want` bytes have come or `ms` pass.
inline std::string receive_all(Driver& d, std::size_t want, int port = 0, int ms = 3000)
{
    std::string got;
    long long end = now_ms() + ms;
    while (got.size() < want && now_ms() < end) {
        int b = d.receive(port);
        if (b < 0) {
            d.wait_input(50);
            continue;
        }
        got.push_back(static_cast<char>(b));
    }
    return got;
}

// Everything that arrives on `fd` within `ms`.
inline std::string drain(int fd, int ms = 100)
{
    return read_for(fd, SIZE_MAX, ms);
}

inline void write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n <= 0) {
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                pollfd p{fd, POLLOUT, 0};
                poll(&p, 1, 100);
                continue;
            }
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Waits, `ms` at most, until the far end's kernel has taken everything written on
// `fd`, a TCP connection (none of it is unacknowledged): it is then in the driver's
// socket, whether or not the driver has read it. False when it has not come to that.
inline bool wait_delivered(int fd, int ms = 2000)
{
    return wait_until(
        [fd] {
            int unacknowledged = -1;
            return ::ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
        },
        ms);
}

// A pseudo-terminal pair; the slave's path stands in for a serial device.
using Pty = ::Pty;  // the harness's (harness/pty.h)

// Two connected sockets: the driver's line is fd:N on `line`, which the driver closes
// once it has it, and the test holds `peer`.
struct SocketPair {
    Fd peer_end;
    int peer = -1;
    int line = -1;
    SocketPair()
    {
        Fd line_end;
        if (make_socket_pair(peer_end, line_end)) {
            peer = peer_end.get();
            line = line_end.release();
        }
    }
    void close_peer()
    {
        peer_end.reset();
        peer = -1;
    }
    std::string spec() const { return "fd:" + std::to_string(line); }
};

using ::ScopedEnv;  // the tests' own, scoped_env.h

// A scratch directory (scratch_dir.h) with its path as a plain member.
struct TempDir {
    ScratchDir dir{"korvelin-lines"};
    std::string path = dir.path();
};

// A loopback TCP listener on a port the system picks.
struct Listener {
    uint16_t port = 0;  // before `owned`, which sets it
    Fd owned{listen_loopback(port)};
    int fd = owned.get();  // no port to give: -1, and a test that connects to it fails at once

    // The next connection, or -1 after `ms`.
    int accept_for(int ms = 2000) const
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return -1;
        return accept_from(fd).release();
    }
    // No longer listening: a connect to the port is refused.
    void close()
    {
        owned.reset();
        fd = -1;
    }
};

// A port nothing listens on (bound, read, released).
inline uint16_t unused_port()
{
    Listener l;
    return l.port;
}

}  // namespace peers

namespace peers {

// What every driver test runs under: no terminal, lock files in a directory of its own.
struct DriverEnv {
    TempDir dir;
    ScopedEnv console{"FOSSIL_CONSOLE", "none"};
    ScopedEnv locks{"FOSSIL_LOCK_DIR", dir.path};
};

}  // namespace peers
