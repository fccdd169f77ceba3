/*
 * Moves bytes through one descriptor in the way its kind allows. attach() settles a mode and the
 * descriptor to use, and read() and write() follow both on each call. They answer Io::again when
 * the descriptor would block, and Io::gone with a reason on end of input or an error.
 */
#include "platform/lines/stream_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// A guarded write after POLLOUT: a pipe then has room for PIPE_BUF bytes; a terminal
// that could not be reopened takes this much without a long block.
constexpr std::size_t GUARDED_WRITE = 256;

// Hang-up and error count as ready, so that the read or write that follows meets the condition and
// reports it instead of answering Io::again for ever.
bool ready(int fd, short events)
{
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, 0);
    return n > 0 && (p.revents & (events | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

std::string system_error(int error)
{
    return std::strerror(error);
}

StreamFd::~StreamFd()
{
    close();
}

void StreamFd::attach(int fd, bool owned)
{
    close();
    fd_ = fd;
    io_fd_ = fd;
    if (owned)
        owned_.reset(fd);
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) {
        mode_ = Mode::socket;
    } else if (isatty(fd)) {
        tty_ = true;
        mode_ = Mode::guarded;
        char name[256];
        if (ttyname_r(fd, name, sizeof name) == 0) {
            // If the terminal cannot be opened again, the guarded mode set above stays, on the
            // descriptor attached.
            reopened_.reset(::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
            if (reopened_) {
                io_fd_ = reopened_.get();
                mode_ = Mode::nonblocking;
            }
        }
    } else {
        int flags = fcntl(fd, F_GETFL);
        // O_NONBLOCK is relied on only when the descriptor is owned: another holder of a shared
        // description could clear it at any time.
        mode_ = (owned && flags >= 0 && (flags & O_NONBLOCK) != 0) ? Mode::nonblocking : Mode::guarded;
    }
    if (owned)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
}

void StreamFd::close()
{
    reopened_.reset();
    owned_.reset();
    fd_ = io_fd_ = -1;
    tty_ = false;
}

Io StreamFd::read(std::string& out, std::size_t max, std::string& reason, const char* eof_reason)
{
    // A read of 0 bytes would return 0 and be taken for end of input below.
    if (io_fd_ < 0 || max == 0)
        return Io::again;
    if (mode_ == Mode::guarded && !ready(io_fd_, POLLIN))
        return Io::again;
    char buffer[4096];
    std::size_t want = std::min(max, sizeof buffer);
    ssize_t n;
    do {
        n = mode_ == Mode::socket ? recv(io_fd_, buffer, want, MSG_DONTWAIT) : ::read(io_fd_, buffer, want);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
        return Io::ok;
    }
    if (n == 0) {
        reason = eof_reason;
        return Io::gone;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return Io::again;
    reason = system_error(errno);
    return Io::gone;
}

Io StreamFd::write(const uint8_t* data, std::size_t length, std::size_t& taken, std::string& reason)
{
    taken = 0;
    if (io_fd_ < 0 || length == 0)
        return Io::ok;
    if (mode_ == Mode::guarded) {
        if (!ready(io_fd_, POLLOUT))
            return Io::again;
        length = std::min(length, GUARDED_WRITE);
    }
    ssize_t n;
    do {
        n = mode_ == Mode::socket ? send(io_fd_, data, length, MSG_DONTWAIT | MSG_NOSIGNAL)
                                  : ::write(io_fd_, data, length);
    } while (n < 0 && errno == EINTR);
    // A short write is a success too: the caller must offer the bytes after `taken` again.
    if (n >= 0) {
        taken = static_cast<std::size_t>(n);
        return Io::ok;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return Io::again;
    reason = system_error(errno);
    return Io::gone;
}
