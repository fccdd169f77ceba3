// tmux for tests that look at a terminal as a person at it would: a program held in a
// detached 80 by 25 pane, keys sent to it, and what the pane shows read back. Every
// test has a tmux server of its own, in its own directory (TMUX_TMPDIR), so that one
// socket name will do, and no tmux the tests were started from is touched.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "files.h"
#include "harness/process.h"
#include "platform/posix/fd.h"
#include "text.h"
#include "waits.h"

extern char** environ;

// How a program run to its end went: its wait status and what it wrote on its
// standard output and error together.
struct Ran {
    int status = -1;
    std::string out;
};

// The end of a program started as `pid` with its standard output and error on `out`
// (which is closed here): all it writes there until it closes it, and its status; one
// that takes longer than `ms` in all is killed.
inline Ran collect_run(pid_t pid, Fd out, int ms)
{
    Ran result;
    const long long end = clock_ms() + ms;
    for (;;) {
        const long long left = end - clock_ms();
        pollfd p{out.get(), POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        char buf[4096];
        const ssize_t n = ::read(out.get(), buf, sizeof buf);
        if (n <= 0)
            break;
        result.out.append(buf, static_cast<std::size_t>(n));
    }
    out.reset();
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (clock_ms() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    result.status = status;
    return result;
}

inline bool succeeded(const Ran& r)
{
    return WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0;
}

// Runs `args` (the program found on PATH) with TMUX_TMPDIR=`tmpdir`, no TMUX and no
// standard input; a program still running after `ms` is killed.
inline Ran run_with_tmux_dir(std::vector<std::string> args, const std::string& tmpdir, int ms)
{
    harness::Launch launch;
    launch.argv = std::move(args);
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "TMUX=", 5) != 0 && std::strncmp(*e, "TMUX_TMPDIR=", 12) != 0)
            launch.env.emplace_back(*e);
    launch.env.push_back("TMUX_TMPDIR=" + tmpdir);
    Pipe output;
    if (!make_pipe(output, O_CLOEXEC))
        return {};
    launch.out = launch.err = output.write.get();
    const pid_t pid = harness::start(launch);
    output.write.reset();
    if (pid < 0)
        return {};
    return collect_run(pid, std::move(output.read), ms);
}

inline bool tmux_available()
{
    return succeeded(run_with_tmux_dir({"tmux", "-V"}, "/tmp", 5000));
}

// One tmux server in `dir` with one session, `name`, in a pane of 80 by 25. Each tmux
// command may take up to `ms`. The server is killed at the end if it was started.
class TmuxSession {
public:
    TmuxSession(std::string dir, std::string socket, std::string name, int ms)
        : dir_(std::move(dir)), socket_(std::move(socket)), name_(std::move(name)), ms_(ms)
    {
    }
    ~TmuxSession() { kill(); }
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    Ran tmux(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"tmux", "-u", "-L", socket_, "-f", "/dev/null"});
        return run_with_tmux_dir(std::move(args), dir_, ms_);
    }

    // Starts the session with `command` (a shell command line) in its pane, of 80 by 25
    // unless another size is given.
    Ran start(const std::string& command, int cols = 80, int rows = 25)
    {
        started_ = true;
        return tmux(
            {"new-session", "-d", "-x", std::to_string(cols), "-y", std::to_string(rows), "-s", name_, command});
    }

    // The pane's terminal takes another size, as when the sysop resizes a window.
    void resize(int cols, int rows) const
    {
        const Ran r = tmux({"resize-window", "-t", name_, "-x", std::to_string(cols), "-y", std::to_string(rows)});
        EXPECT_TRUE(succeeded(r)) << r.out;
    }

    // Keys as tmux send-keys takes them ("-l" and text for literal text).
    void keys(std::vector<std::string> k) const
    {
        k.insert(k.begin(), {"send-keys", "-t", name_});
        const Ran r = tmux(std::move(k));
        EXPECT_TRUE(succeeded(r)) << r.out;
    }

    // What the pane shows, a line a row; with `-e`, the colours as escape sequences too.
    std::string capture(bool escapes = false) const
    {
        if (escapes)
            return tmux({"capture-pane", "-p", "-e", "-t", name_}).out;
        return tmux({"capture-pane", "-p", "-t", name_}).out;
    }
    // The rows one after the other, each filled out to the pane's width `cols`: a text
    // that runs on from one row to the next reads as one.
    std::string capture_run_together(std::size_t cols = 80) const
    {
        std::string all;
        std::istringstream rows(capture());
        std::string row;
        while (std::getline(rows, row))
            all += row + std::string(row.size() < cols ? cols - row.size() : 0, ' ');
        return all;
    }
    // Whether the row on which `text` (its first 20 characters) last begins is drawn in
    // red (31) up to it.
    bool red_before(const std::string& text) const
    {
        const std::string colours = capture(true);
        const std::size_t at = colours.rfind(text.substr(0, 20));
        if (at == std::string::npos)
            return false;
        const std::size_t line_start = colours.rfind('\n', at);
        const std::size_t from = line_start == std::string::npos ? 0 : line_start;
        return colours.substr(from, at - from).find("31m") != std::string::npos;
    }
    // A tmux format (such as "#{cursor_x}") for the pane, as tmux prints it.
    std::string format(const std::string& text) const { return tmux({"display-message", "-p", "-t", name_, text}).out; }

    bool started() const { return started_; }
    // The end of a test's pane: the server killed, and the program's standard error
    // (the file `errors`) free of a sanitizer's report. Nothing when it never started.
    void kill_and_check(const std::filesystem::path& errors)
    {
        if (!started_)
            return;
        kill();
        const std::string said = read_file(errors);
        EXPECT_FALSE(has_sanitizer_report(said)) << said;
    }
    void kill()
    {
        if (started_)
            tmux({"kill-server"});
        started_ = false;
    }

private:
    std::string dir_, socket_, name_;
    int ms_;
    bool started_ = false;
};
