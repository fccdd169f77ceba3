// The two ends a test holds of a door run as a BBS runs one: the caller's end of the
// line (what the caller types and everything that arrives), and the korvelin process
// itself, started in a directory of the test's with the environment and descriptors a
// BBS would give it. Every wait is bounded; a door still running at the end is killed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "door_run.h"
#include "files.h"
#include "platform/posix/fd.h"
#include "scratch_dir.h"
#include "waits.h"

inline constexpr int CALLER_WAIT_MS = 10000;  // the longest any one wait may take

// The caller's end of the line: what the caller types and everything that arrives.
class Caller {
public:
    Caller() = default;
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;
    void attach(int fd) { fd_.reset(fd); }
    ~Caller() { hang_up(); }

    // The caller goes away: the connection is closed.
    void hang_up() { fd_.reset(); }

    void type(std::string_view bytes)
    {
        while (!bytes.empty() && fd_) {
            const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Waits until `text` arrives after what earlier waits passed over; true when it did.
    bool wait_for(std::string_view text, int ms = CALLER_WAIT_MS)
    {
        const int64_t end = clock_ms() + ms;
        for (;;) {
            const std::size_t at = seen_.find(text, cursor_);
            if (at != std::string::npos) {
                cursor_ = at + text.size();
                return true;
            }
            const int64_t left = end - clock_ms();
            if (left <= 0 || !read_some(static_cast<int>(left)))
                return false;
        }
    }

    // Reads what arrives within `ms`, without looking for anything.
    void take_for(int ms)
    {
        const int64_t end = clock_ms() + ms;
        for (;;) {
            const int64_t left = end - clock_ms();
            if (left <= 0 || !read_some(static_cast<int>(left)))
                return;
        }
    }

    // Everything received from the mark on.
    std::string since(std::size_t mark) const { return seen_.substr(mark < seen_.size() ? mark : seen_.size()); }
    std::size_t mark() const { return cursor_; }
    const std::string& all() const { return seen_; }

private:
    bool read_some(int ms)
    {
        if (!fd_)
            return false;
        pollfd p{fd_.get(), POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return true;
        char buf[4096];
        const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
        if (n <= 0) {
            fd_.reset();
            return false;
        }
        seen_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    Fd fd_;
    std::string seen_;
    std::size_t cursor_ = 0;
};

// One run of the korvelin binary. `env` is added to the test's environment, from
// which every FOSSIL_ variable of its own is left out; FOSSIL_CONSOLE is "none" unless
// `env` names it. `fds` places descriptors of the test's at fixed numbers in the door
// (a BBS's socket handle, or 0 and 1 for a caller on the standard streams), left open
// across the exec; standard input is /dev/null otherwise, and what the door writes on
// its standard output (unless placed) and error goes to output().
class DoorProcess {
public:
    DoorProcess(const std::string& dir, std::vector<std::string> args, std::map<std::string, std::string> env,
                const std::vector<std::pair<int, int>>& fds = {})
    {
        env.emplace("FOSSIL_CONSOLE", "none");
        const Fd out(::open(output_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        harness::Launch launch;
        launch.env = door_run::door_environment(env);
        launch.dir = dir;
        launch.out = out.get();
        launch.err = out.get();
        launch.pass = fds;  // placed over the standard streams where they say so
        pid_ = harness::start(door_run::door_launch(std::move(args), std::move(launch)));
    }
    ~DoorProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    DoorProcess(const DoorProcess&) = delete;
    DoorProcess& operator=(const DoorProcess&) = delete;

    // The exit code once the door has ended within `ms` (128 + the signal for one
    // killed by a signal), else -1.
    int wait_exit(int ms = CALLER_WAIT_MS)
    {
        if (pid_ > 0)
            code_ = harness::wait_exit(pid_, ms);
        return code_;
    }

    std::string output() const { return read_file(output_path()); }

private:
    std::string output_path() const { return out_dir_.file("output"); }

    ScratchDir out_dir_{"korvelin-door-output"};
    pid_t pid_ = -1;
    int code_ = -1;
};
