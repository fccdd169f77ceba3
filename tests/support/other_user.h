// Another local user, for the tests of what such a user can do to a session and what
// the sysop's side makes of it: nobody (65534), in child processes of the test's. Only
// root can act as another user, so those tests skip elsewhere; in CI they run as root.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/posix/socket.h"
#include "tmux_session.h"

inline constexpr uid_t OTHER_UID = 65534;
inline constexpr gid_t OTHER_GID = 65534;

inline bool can_act_as_another_user()
{
    return ::geteuid() == 0;
}

// A child process that is the other user, running `body` with its end of a socket pair
// whose other end is the test's; killed and reaped at the end if it is still there.
class OtherUserProcess {
public:
    explicit OtherUserProcess(const std::function<int(int)>& body)
    {
        Fd ours;
        Fd theirs;
        if (!make_socket_pair(ours, theirs))
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ours.reset();
            if (::setgroups(0, nullptr) != 0 || ::setgid(OTHER_GID) != 0 || ::setuid(OTHER_UID) != 0)
                ::_exit(126);
            ::_exit(body(theirs.get()));
        }
        if (pid_ > 0)
            fd_ = std::move(ours);
    }
    ~OtherUserProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    OtherUserProcess(const OtherUserProcess&) = delete;
    OtherUserProcess& operator=(const OtherUserProcess&) = delete;

    // The next byte the child sends, or 0 when none comes within `ms`.
    char next_byte(int ms) const
    {
        pollfd p{fd_.get(), POLLIN, 0};
        char c = 0;
        if (!fd_ || ::poll(&p, 1, ms) <= 0 || ::read(fd_.get(), &c, 1) != 1)
            return 0;
        return c;
    }
    // Everything the child has sent so far, without waiting.
    std::string sent() const
    {
        std::string all;
        for (char c = next_byte(0); c != 0; c = next_byte(0))
            all += c;
        return all;
    }
    // The child's end, with what it wrote to its end (collect_run).
    Ran finish(int ms)
    {
        Ran r = collect_run(pid_, std::move(fd_), ms);
        pid_ = -1;
        return r;
    }

private:
    pid_t pid_ = -1;
    Fd fd_;
};

// `args` (a program's path first) run to its end as the other user, with no standard
// input; its standard output and error together.
inline Ran run_as_other_user(std::vector<std::string> args, int ms)
{
    OtherUserProcess child([&](int out) {
        int none = ::open("/dev/null", O_RDONLY);
        if (none < 0 || ::dup2(none, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0)
            return 126;
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        return 127;
    });
    return child.finish(ms);
}
