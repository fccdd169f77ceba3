// What a run of the real binary sends the system log, where there is no syslog daemon
// (CI): syslog(3) writes to the fixed path /dev/log, so the run is started in a mount
// namespace of its own (unshare, which needs root) whose /dev holds what ours holds,
// each entry bound or copied rather than made anew, and, as /dev/log, a datagram
// socket of the test's. The machine's /dev is never touched.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/fd.h"
#include "scratch_dir.h"

class SystemLogSink {
public:
    SystemLogSink()
    {
        if (std::system("unshare --mount --propagation private true >/dev/null 2>&1") != 0) {
            unavailable_ = "unshare cannot make a mount namespace here (it needs root): no /dev/log of the test's";
            return;
        }
        socket_ = Fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        const std::string path = socket_path();
        if (!socket_ || path.size() >= sizeof sa.sun_path) {
            unavailable_ = "no datagram socket for the log";
            return;
        }
        std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
        if (::bind(socket_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
            unavailable_ = "cannot bind the log's socket at " + path + ": " + std::strerror(errno);
    }

    // Why no run can be given the test's log here; empty when one can.
    const std::string& unavailable() const { return unavailable_; }

    // What goes before a program's argv to run it with the test's /dev/log. The
    // program is exec'd by the shell, so its process id is the one started.
    std::vector<std::string> wrapper() const
    {
        return {"unshare", "--mount", "--propagation", "private",       "sh", "-ec",
                SCRIPT,    "sh",      socket_path(),   dir_.file("dev")};
    }

    // Each message received so far, as it came: "<PRI>Mmm dd hh:mm:ss IDENT[PID]: TEXT".
    std::vector<std::string> messages()
    {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::recv(socket_.get(), buf, sizeof buf, 0);
            if (n < 0)
                break;
            messages_.emplace_back(buf, static_cast<std::size_t>(n));
        }
        return messages_;
    }

private:
    std::string socket_path() const { return dir_.file("log"); }

    // $1 the test's socket, $2 an empty directory for the new /dev, then the program.
    static constexpr const char* SCRIPT = R"(
sock=$1; new=$2; shift 2
mkdir -p "$new"
mount -t tmpfs -o mode=755 korvelin-test-dev "$new"
for e in /dev/* /dev/.[!.]*; do
    [ -e "$e" ] || [ -L "$e" ] || continue
    n="$new/${e#/dev/}"
    if [ -L "$e" ]; then cp -P "$e" "$n"
    elif [ -d "$e" ]; then mkdir "$n"; mount --rbind "$e" "$n"
    else : > "$n"; mount --bind "$e" "$n"; fi
done
rm -f "$new/log"; : > "$new/log"; mount --bind "$sock" "$new/log"
mount --move "$new" /dev
exec "$@"
)";

    ScratchDir dir_{"korvelin-syslog"};
    Fd socket_;
    std::string unavailable_;
    std::vector<std::string> messages_;
};
