// Programs that a test or the bench starts and ends: the program with its arguments and
// environment, in a directory, its standard streams on descriptors of ours (or
// /dev/null), and descriptors of ours handed on under numbers it is told; its end
// waited for within a bound, and forced when it does not come.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace harness {

// This process's environment.
inline std::vector<std::string> environment()
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    return env;
}

// This process's environment less every variable of the driver's (FOSSIL_...), which a
// program started here must be given or not as its test says, with `add` after it.
inline std::vector<std::string> environment_without_fossil(const std::vector<std::string>& add = {})
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "FOSSIL_", 7) != 0)
            env.emplace_back(*e);
    env.insert(env.end(), add.begin(), add.end());
    return env;
}

// How a program is started.
struct Launch {
    std::vector<std::string> argv;  // argv[0] a path, or a name looked up on PATH
    std::vector<std::string> env;   // its whole environment
    std::string dir;                // its working directory; empty: ours
    int in = -1;                    // its standard streams; -1: /dev/null
    int out = -1;
    int err = -1;
    std::vector<std::pair<int, int>> pass;  // descriptors of ours and the numbers it has them under
    bool own_session = false;               // a session (and process group) of its own
};

// In the child: `launch` carried out, and the program run; never returns. A directory
// that cannot be had ends it with 120, a program that cannot be run with 127.
[[noreturn]] inline void become(Launch launch)
{
    if (!launch.dir.empty() && ::chdir(launch.dir.c_str()) != 0)
        ::_exit(120);
    if (launch.own_session)
        ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    std::vector<std::pair<int, int>> places = {{launch.in >= 0 ? launch.in : null, STDIN_FILENO},
                                               {launch.out >= 0 ? launch.out : null, STDOUT_FILENO},
                                               {launch.err >= 0 ? launch.err : null, STDERR_FILENO}};
    places.insert(places.end(), launch.pass.begin(), launch.pass.end());
    // Out of the way first, so that no placement overwrites a descriptor still to be
    // placed.
    for (auto& place : places)
        place.first = ::fcntl(place.first, F_DUPFD_CLOEXEC, 100);
    for (const auto& [ours, theirs] : places)
        ::dup2(ours, theirs);  // dup2 leaves close-on-exec off
    std::vector<char*> argv;
    argv.reserve(launch.argv.size() + 1);
    for (std::string& a : launch.argv)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(launch.env.size() + 1);
    for (std::string& e : launch.env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
}

// The program started as `launch` says: its process, or -1 when there is none.
inline pid_t start(const Launch& launch)
{
    std::fflush(nullptr);  // nothing of ours written twice by the child
    const pid_t pid = ::fork();
    if (pid == 0)
        become(launch);
    return pid;
}

// The exit code of `pid` once it has ended (128 and the signal for one a signal ended),
// waiting up to `ms`; -1 while it runs on. Once it has ended it is reaped, and `pid` is
// -1.
inline int wait_exit(pid_t& pid, int ms)
{
    if (pid <= 0)
        return -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= end)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Ends `pid`: `signal` first, SIGKILL when it has not ended within `ms`; reaped.
inline void stop(pid_t& pid, int signal, int ms)
{
    if (pid <= 0)
        return;
    ::kill(pid, signal);
    if (wait_exit(pid, ms) >= 0)
        return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

// A "Name: value" line of a file of /proc (a process's or a thread's status), as a
// number ("VmRSS:  4400 kB" gives 4400); -1 when it is not there.
inline long long proc_field(const std::string& path, std::string_view name)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == ':')
            return std::atoll(line.c_str() + name.size() + 1);
    return -1;
}

}  // namespace harness
