// The local console's place on the file system: a Unix-domain socket that only its
// owner may use (mode 0600), named by FOSSIL_CONSOLE=unix:PATH, or one per run in a
// directory with unix:DIR/. A socket left by a run that has ended is replaced; one that
// a live session serves is never touched, nor anything there that is not a socket.
// Whoever may take the place may see the sysop's screen and type as the sysop, so the
// place is trusted as ssh trusts its files: a directory another user owns or may write
// to is refused (a sticky one, as /tmp is, only holds a unix:PATH), and so is a socket
// another user owns or serves.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/posix/fd.h"
#include "platform/remote/remote_protocol.h"

// FOSSIL_CONSOLE's prefix for a console served on a socket.
inline constexpr std::string_view REMOTE_CONSOLE_PREFIX = "unix:";

bool names_remote_console(std::string_view value);

// True for "unix:DIR/": a socket for each run in a directory that must be ours alone.
bool names_directory_of_runs(std::string_view value);

// Whom a console is trusted to: this process's own user, and root.
bool trusted_user(uid_t uid);

// The user who serves, or is connected at, the other end of the Unix socket `fd`;
// false when that cannot be told.
bool peer_user(int fd, uid_t& uid);

// The socket's path for a FOSSIL_CONSOLE value "unix:PATH" or "unix:DIR/" (then
// DIR/korvelin-PID.sock, with `pid` this run's); false, with the reason, for a value
// that names no usable path.
bool remote_socket_path(std::string_view value, pid_t pid, std::string& path, std::string& why);

// A listening socket of our own at its path; the file goes when it is closed, unless
// something else has taken its place meanwhile.
class RemoteSocket {
public:
    RemoteSocket() = default;
    ~RemoteSocket() { close(); }
    RemoteSocket(const RemoteSocket&) = delete;
    RemoteSocket& operator=(const RemoteSocket&) = delete;

    // Listens at `path` (non-blocking), in its directory's real path: the directory is
    // made when missing; a stale socket is replaced; false with the reason when the place
    // is taken (a live session, another program, a file that is not a socket), is not
    // to be trusted (above; with `directory_of_runs`, the directory must be writable by
    // us alone, sticky or not) or cannot be had.
    bool listen(const std::string& path, std::string& why, bool directory_of_runs = false);
    void close();

    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }

private:
    Fd fd_;
    std::string path_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

// Connects to the console socket at `path`; the descriptor (close-on-exec, non-blocking),
// or none with the reason, said for a sysop ("no session there", ...). A socket that
// another user owns or serves (trusted_user) is never spoken to: none, with `other` (when
// given) set to that user.
Fd connect_remote_socket(const std::string& path, std::string& why, uid_t* other = nullptr);

// Waits up to `timeout_ms` for a message on `fd` (feeding `reader`); false on the time
// out, the end of the connection or an error, with the reason.
bool receive_remote_message(int fd, RemoteReader& reader, RemoteMessage& type, std::string& payload, int timeout_ms,
                            std::string& why);
