#include "platform/remote/remote_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/clock.h"

namespace {

// How long a look at a socket found in our place may take: a live session answers at once.
constexpr int PROBE_MS = 1000;
// How long another run may hold the directory while it takes its own place there.
constexpr int LOCK_MS = 3000;

std::string reason(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

bool socket_address(const std::string& path, sockaddr_un& addr, std::string& why)
{
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        why = path + ": too long for a socket's path (at most " + std::to_string(sizeof addr.sun_path - 1) + " bytes)";
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::string parent_of(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string user_text(uid_t uid)
{
    return "uid " + std::to_string(uid);
}

std::string mode_text(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The real path of the directory `dir`, when neither it nor any directory above it lets
// another user move or replace what we put there: each is ours or root's, and none is
// writable by others unless it is sticky (as /tmp is). `dir` itself may not be even
// that when `ours_alone`: there we take names others could foresee.
bool trusted_directory(const std::string& dir, bool ours_alone, std::string& real, std::string& why)
{
    char* resolved = realpath(dir.c_str(), nullptr);
    if (resolved == nullptr) {
        why = reason(dir);
        return false;
    }
    real = resolved;
    std::free(resolved);
    for (std::string at = real;; at = parent_of(at)) {
        struct stat st {};
        if (lstat(at.c_str(), &st) != 0) {
            why = reason(at);
            return false;
        }
        if (!trusted_user(st.st_uid)) {
            why = at + ": owned by another user (" + user_text(st.st_uid) + ")";
            return false;
        }
        bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        if (others_write && ((ours_alone && at == real) || (st.st_mode & S_ISVTX) == 0)) {
            why = at + ": others may write to it (mode " + mode_text(st.st_mode) + ")";
            return false;
        }
        if (at == "/")
            return true;
    }
}

// Held while a run looks at its place and takes it, so that two runs starting at once
// cannot both take the place of one stale socket (and the second remove the first's).
// A file beside the socket that only we can open: a lock on the directory itself could
// be held by anyone who can open the directory.
class PlaceLock {
public:
    bool take(const std::string& socket_path, std::string& why)
    {
        path_ = socket_path + ".lock";
        long long give_up = monotonic_ms() + LOCK_MS;
        for (;;) {
            fd_.reset(::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
            struct stat st {};
            if (!fd_ || fstat(fd_.get(), &st) != 0) {
                why = reason(path_);
                return false;
            }
            if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
                why = path_ + ": not a lock of this user's alone (owned by " + user_text(st.st_uid) + ", mode " +
                      mode_text(st.st_mode) + ")";
                release(false);
                return false;
            }
            while (flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
                if ((errno != EWOULDBLOCK && errno != EINTR) || monotonic_ms() > give_up) {
                    why = path_ + ": held by another run for too long";
                    release(false);
                    return false;
                }
                poll(nullptr, 0, 20);
            }
            // The run that held it may have removed it meanwhile: then the lock is on a
            // file nobody else will see, and the one there now is taken instead.
            struct stat now {};
            if (lstat(path_.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
                return true;
            release(false);
        }
    }
    ~PlaceLock() { release(true); }

private:
    // Removed while still held, so that whoever waits on it sees it has gone.
    void release(bool remove)
    {
        if (!fd_)
            return;
        if (remove)
            unlink(path_.c_str());
        fd_.reset();  // and the lock with it
    }

    std::string path_;
    Fd fd_;
};

Fd connect_to(const std::string& path, int& error)
{
    sockaddr_un addr{};
    std::string ignored;
    error = 0;
    if (!socket_address(path, addr, ignored)) {
        error = ENAMETOOLONG;
        return Fd();
    }
    Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        error = errno;
        return fd;
    }
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        error = errno;
        fd.reset();
    }
    return fd;
}

// Someone listens at `path`: who, as a sysop would want to be told.
std::string who_listens(int fd)
{
    RemoteReader reader;
    RemoteMessage type{};
    std::string payload;
    std::string ignored;
    RemoteHello hello;
    if (receive_remote_message(fd, reader, type, payload, PROBE_MS, ignored) && type == RemoteMessage::hello &&
        parse_hello(payload, hello))
        return "a live session (process " + std::to_string(hello.pid) + ") is served there";
    return "another program listens there";
}

}  // namespace

bool names_remote_console(std::string_view value)
{
    return value.substr(0, REMOTE_CONSOLE_PREFIX.size()) == REMOTE_CONSOLE_PREFIX;
}

bool names_directory_of_runs(std::string_view value)
{
    return names_remote_console(value) && value.size() > REMOTE_CONSOLE_PREFIX.size() && value.back() == '/';
}

bool trusted_user(uid_t uid)
{
    return uid == geteuid() || uid == 0;
}

bool peer_user(int fd, uid_t& uid)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    uid = cred.uid;
    return true;
}

bool remote_socket_path(std::string_view value, pid_t pid, std::string& path, std::string& why)
{
    std::string_view rest = value.substr(REMOTE_CONSOLE_PREFIX.size());
    if (!names_remote_console(value) || rest.empty()) {
        why = "unix: names no path (unix:PATH for a socket, unix:DIR/ for one a run in DIR)";
        return false;
    }
    path = std::string(rest);
    if (names_directory_of_runs(value))
        path += "korvelin-" + std::to_string(pid) + ".sock";
    sockaddr_un addr{};
    return socket_address(path, addr, why);
}

bool RemoteSocket::listen(const std::string& given, std::string& why, bool directory_of_runs)
{
    close();
    sockaddr_un addr{};
    if (!socket_address(given, addr, why))
        return false;
    std::string dir = parent_of(given);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        why = reason("cannot make the directory " + dir);
        return false;
    }
    // Checked and used by the same name, which no other user can change meanwhile.
    std::string real_dir;
    if (!trusted_directory(dir, directory_of_runs, real_dir, why))
        return false;
    const std::string path = (real_dir == "/" ? "" : real_dir) + "/" + given.substr(given.rfind('/') + 1);
    if (!socket_address(path, addr, why))
        return false;
    PlaceLock lock;
    if (!lock.take(path, why))
        return false;

    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            why = path + " exists and is not a socket";
            return false;
        }
        if (!trusted_user(st.st_uid)) {
            why = path + ": another user's socket (" + user_text(st.st_uid) + ")";
            return false;
        }
        int error = 0;
        if (const Fd probe = connect_to(path, error)) {
            why = path + ": " + who_listens(probe.get());
            return false;
        }
        if (error != ECONNREFUSED) {
            errno = error;
            why = reason(path);
            return false;
        }
        // Nobody listens: the socket of a run that ended without removing it.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            why = reason("cannot replace the stale socket " + path);
            return false;
        }
    } else if (errno != ENOENT) {
        why = reason(path);
        return false;
    }

    Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        why = reason("socket");
        return false;
    }
    // Made 0600 from the start: whoever can connect is the sysop.
    mode_t old_mask = umask(0177);
    int bound = bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int bind_error = errno;
    umask(old_mask);
    if (bound != 0 || ::listen(fd.get(), 8) != 0 || stat(path.c_str(), &st) != 0) {
        errno = bound != 0 ? bind_error : errno;
        why = reason(path);
        fd.reset();
        if (bound == 0)
            unlink(path.c_str());
        return false;
    }
    fd_ = std::move(fd);
    path_ = path;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    return true;
}

void RemoteSocket::close()
{
    if (!fd_)
        return;
    fd_.reset();
    // Only our own: a socket that another run has put there since is left alone.
    struct stat st {};
    if (lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
        unlink(path_.c_str());
    path_.clear();
}

Fd connect_remote_socket(const std::string& path, std::string& why, uid_t* other)
{
    auto another_users = [&](uid_t uid) {
        why = "the session at " + path + " is another user's (" + user_text(uid) + "); attach as that user";
        if (other != nullptr)
            *other = uid;
        return Fd();
    };
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        why = errno == ENOENT ? "no session there (no socket " + path + ")" : reason(path);
        return Fd();
    }
    if (!S_ISSOCK(st.st_mode)) {
        why = path + " is not a session's socket";
        return Fd();
    }
    if (!trusted_user(st.st_uid))
        return another_users(st.st_uid);
    int error = 0;
    if (Fd fd = connect_to(path, error)) {
        // Whoever listens there now, not whoever made the file: a socket moved into its
        // place is another's, and is told nothing.
        uid_t server = 0;
        bool told = peer_user(fd.get(), server);
        if (told && trusted_user(server))
            return fd;
        fd.reset();
        if (!told) {
            why = "cannot tell who serves " + path;
            return Fd();
        }
        return another_users(server);
    }
    if (error == ECONNREFUSED)
        why = "no session there (" + path + " is left from a run that has ended)";
    else if (error == EAGAIN)
        why = "the session at " + path + " does not answer";
    else if (error == EACCES || error == EPERM)
        return another_users(st.st_uid);
    else
        why = path + ": " + std::strerror(error);
    return Fd();
}

bool receive_remote_message(int fd, RemoteReader& reader, RemoteMessage& type, std::string& payload, int timeout_ms,
                            std::string& why)
{
    long long give_up = monotonic_ms() + timeout_ms;
    for (;;) {
        if (reader.next(type, payload))
            return true;
        long long left = give_up - monotonic_ms();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) == 0) {
            why = "no answer";
            return false;
        }
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        why = n == 0 ? "the connection ended" : std::strerror(errno);
        return false;
    }
}
