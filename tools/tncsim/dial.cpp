/*
 * Finds the addresses of a host, begins non-blocking connects to them and reads how each went. A
 * polling caller uses begin_dial_next, waits until the socket is writable, then asks dial_result;
 * dial_now does the same steps with a poll of its own, so it blocks. The address list, the index
 * into it and the output buffer all belong to the caller.
 */
#include "dial.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/posix/clock.h"
#include "platform/posix/socket.h"

bool resolve_dial(const std::string& host, const std::string& port, std::vector<DialAddress>& found, std::string& error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) {
        error = gai_strerror(rc);
        return false;
    }
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        DialAddress a{};
        std::memcpy(&a.addr, ai->ai_addr, ai->ai_addrlen);
        a.len = ai->ai_addrlen;
        found.push_back(a);
    }
    freeaddrinfo(list);
    if (found.empty())
        error = "no address";
    return !found.empty();
}

bool begin_dial(const DialAddress& a, Fd& sock, std::string& error)
{
    Fd s = start_connect(reinterpret_cast<const sockaddr*>(&a.addr), a.len);
    if (!s) {
        error = std::strerror(errno);
        return false;
    }
    set_no_delay(s.get());
    sock = std::move(s);
    return true;
}

bool begin_dial_next(const std::vector<DialAddress>& addresses, std::size_t& next, Fd& sock, std::string& error)
{
    for (std::size_t tried = 0; tried < addresses.size(); ++tried) {
        if (begin_dial(addresses[next], sock, error))
            return true;
        // With three addresses and `next` at 2 the order is 2, 0, 1; when all fail, `next` is back
        // at 2.
        next = (next + 1) % addresses.size();
    }
    return false;
}

bool dial_result(const Fd& sock, std::string& error)
{
    // A refused connect makes the socket writable too, so SO_ERROR has to tell the two apart.
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        err = errno;
    if (err == 0)
        return true;
    error = std::strerror(err);
    return false;
}

bool dial_now(const std::vector<DialAddress>& addresses, int ms, Fd& sock, std::size_t& which, std::string& error)
{
    const int64_t end = monotonic_ms() + ms;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        Fd s;
        if (!begin_dial(addresses[i], s, error))
            continue;
        pollfd p{s.get(), POLLOUT, 0};
        // The addresses share one deadline: of 5000 ms, a first one that fails after 3000 leaves
        // the second 2000.
        const int left = static_cast<int>(std::max<int64_t>(0, end - monotonic_ms()));
        if (::poll(&p, 1, left) <= 0) {
            error = "no answer within " + std::to_string(ms / 1000) + " s";
            continue;
        }
        if (dial_result(s, error)) {
            sock = std::move(s);
            which = i;
            return true;
        }
    }
    return false;
}

int write_pending(const Fd& fd, std::string& out, bool device)
{
    while (fd && !out.empty()) {
        // send() works on sockets alone, hence write() for a device. MSG_NOSIGNAL makes a closed
        // peer an EPIPE to return, not a SIGPIPE that would end the process.
        const ssize_t n = device ? ::write(fd.get(), out.data(), out.size())
                                 : ::send(fd.get(), out.data(), out.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // A full buffer is no failure: if 60 of 100 bytes went, the other 40 stay in `out` for
            // the next call.
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : errno;
        }
        out.erase(0, static_cast<std::size_t>(n));
    }
    return 0;
}
