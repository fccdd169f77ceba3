/*
 * Wraps the socket calls so that each new descriptor goes straight into an Fd and is closed on the
 * failure paths. A non-blocking connect takes two steps, start_connect and then connect_result
 * once the socket is writable; the loopback helpers build their address in one place and share
 * bind_and_listen and bound_port.
 */
#include "platform/posix/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <cerrno>

Fd start_connect(const sockaddr* address, socklen_t length, int socktype, int protocol)
{
    Fd fd(::socket(address->sa_family, socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol));
    if (!fd)
        return fd;
    if (::connect(fd.get(), address, length) == 0 || errno == EINPROGRESS)
        return fd;
    // Closing may change errno, so the connect's error is kept across the reset for the caller.
    const int e = errno;
    fd.reset();
    errno = e;
    return fd;
}

int connect_result(int fd)
{
    pollfd p{fd, POLLOUT, 0};
    // A timeout of 0 only looks and never waits. A failed connect also ends the poll, as POLLERR
    // and POLLHUP are reported unasked.
    if (::poll(&p, 1, 0) <= 0)
        return -1;
    int err = 0;
    socklen_t len = sizeof err;
    // Reading SO_ERROR clears it, so the first result other than -1 is the one to keep.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        return errno;
    return err;
}

bool bind_and_listen(int fd, const sockaddr* address, socklen_t length, int backlog)
{
    // SO_REUSEADDR has to be set before the bind to have an effect on it.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    return ::bind(fd, address, length) == 0 && ::listen(fd, backlog) == 0;
}

namespace {

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

}  // namespace

Fd listen_loopback(uint16_t& port, int backlog, int flags)
{
    const sockaddr_in a = loopback(port);
    Fd fd(::socket(AF_INET, SOCK_STREAM | flags | SOCK_CLOEXEC, 0));
    if (fd && !bind_and_listen(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a, backlog))
        fd.reset();
    // Read back from the socket, since a port of 0 gets its real number only at the bind.
    port = fd ? bound_port(fd.get()) : 0;
    return fd;
}

Fd connect_loopback(uint16_t port)
{
    const sockaddr_in a = loopback(port);
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        fd.reset();
    return fd;
}

Fd accept_from(int listener, int flags, sockaddr_storage* peer, socklen_t* length)
{
    // accept4 reads the length as the room available, then overwrites it with the address's size.
    if (peer != nullptr && length != nullptr)
        *length = sizeof *peer;
    return Fd(::accept4(listener, reinterpret_cast<sockaddr*>(peer), peer != nullptr ? length : nullptr,
                        flags | SOCK_CLOEXEC));
}

uint16_t bound_port(int fd)
{
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    if (a.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
    if (a.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
    return 0;
}

void set_no_delay(int fd)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool make_socket_pair(Fd& one, Fd& other, int type)
{
    int ends[2];
    if (::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    // Reached only on success, so a failure leaves both Fds holding what they had.
    one.reset(ends[0]);
    other.reset(ends[1]);
    return true;
}
