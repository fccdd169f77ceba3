// A raw TCP byte stream, and the connection that the RFC 2217 line is made on too.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/lines/lines.h"
#include "platform/lines/stream_fd.h"
#include "platform/posix/clock.h"
#include "platform/posix/socket.h"

namespace {

// The result is ignored, so a connection goes on without an option the system refuses.
void set_option(int fd, int level, int name, int value)
{
    setsockopt(fd, level, name, &value, sizeof value);
}

// A peer that vanishes without a word (a cable pulled, a router gone) is noticed
// within about a minute and a half instead of the system's two hours.
void keep_alive(int fd)
{
    // The first probe goes out after 60 s of silence, then 3 go unanswered 10 s apart: 60 + 3 * 10
    // = 90 s.
    set_option(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    set_option(fd, IPPROTO_TCP, TCP_KEEPIDLE, 60);
    set_option(fd, IPPROTO_TCP, TCP_KEEPINTVL, 10);
    set_option(fd, IPPROTO_TCP, TCP_KEEPCNT, 3);
}

// One address: none, with errno set, on failure.
Fd connect_one(const NetAddress& a, long long deadline, const GiveUp& give_up, bool& gave_up)
{
    Fd fd = start_connect(a);
    if (!fd)
        return fd;
    for (;;) {
        // gave_up tells connect_tcp() to stop altogether, where any other failure lets it try the
        // next address.
        if (give_up && give_up()) {
            gave_up = true;
            fd.reset();
            errno = EINTR;
            return fd;
        }
        long long left = deadline - monotonic_ms();
        if (left <= 0) {
            // Closed before errno is set, since closing may change errno, which the caller reads
            // as the reason.
            fd.reset();
            errno = ETIMEDOUT;
            return fd;
        }
        // A connect under way shows as writable when it ends, in success or failure;
        // connect_result() tells which.
        pollfd p{fd.get(), POLLOUT, 0};
        // Short slices, so that a hang-up or a TERM signal is not kept waiting.
        int n = poll(&p, 1, static_cast<int>(left < 100 ? left : 100));
        // A signal is no failure: the loop goes round and asks give_up again at once.
        if (n < 0 && errno != EINTR) {
            int e = errno;
            fd.reset();
            errno = e;
            return fd;
        }
        if (n > 0) {
            int err = connect_result(fd.get());
            if (err == 0)
                return fd;
            fd.reset();
            errno = err;
            return fd;
        }
    }
}

}  // namespace

// `addresses` is replaced only when the lookup succeeds; on failure it keeps what it held. The
// lookup blocks, and connect_tcp()'s deadline does not cover it.
bool resolve_tcp(const std::string& host, uint16_t port, std::vector<NetAddress>& addresses, std::string& error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        error = std::string("cannot find host ") + host + ": " + gai_strerror(rc);
        return false;
    }
    addresses.clear();
    for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        // An address too long for the storage is passed over, so the copy below cannot overrun.
        if (ai->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        NetAddress a;
        a.family = ai->ai_family;
        a.socktype = ai->ai_socktype;
        a.protocol = ai->ai_protocol;
        std::memcpy(&a.address, ai->ai_addr, ai->ai_addrlen);
        a.length = ai->ai_addrlen;
        addresses.push_back(a);
    }
    freeaddrinfo(found);
    return true;
}

Fd start_connect(const NetAddress& a)
{
    return start_connect(reinterpret_cast<const sockaddr*>(&a.address), a.length, a.socktype, a.protocol);
}

void tune_connected(int fd)
{
    set_no_delay(fd);
    keep_alive(fd);
}

int connect_tcp(const std::vector<NetAddress>& addresses, std::string& error, const GiveUp& give_up)
{
    // One deadline for the whole list: if the first address uses 4 s, the others share what is
    // left.
    long long deadline = monotonic_ms() + CONNECT_SECONDS * 1000LL;
    Fd fd;
    // The error reported when the list is empty and no connect is tried.
    int last_error = ECONNREFUSED;
    bool gave_up = false;
    for (std::size_t i = 0; i < addresses.size() && !fd && !gave_up; ++i) {
        fd = connect_one(addresses[i], deadline, give_up, gave_up);
        if (!fd)
            last_error = errno;
    }
    if (!fd) {
        error = gave_up ? std::string("interrupted") : system_error(last_error);
        return -1;
    }
    tune_connected(fd.get());
    // The descriptor leaves its Fd here, so closing it is now up to the caller.
    return fd.release();
}

// Takes over `fd`: StreamFdLine attaches it as owned and closes it with the line.
std::unique_ptr<LineBackend> tcp_line(int fd)
{
    return std::make_unique<StreamFdLine>(fd, "the far end closed the connection");
}
