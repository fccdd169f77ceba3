/*
 * Runs one program as a child process and tells whether its exec succeeded. run() forks, waits
 * through the caller's wait, then reads the pipe prepare() made: an errno there means the exec
 * failed, end of file that it ran. Each run uses the pipe up, so prepare() comes before every one.
 */
#include "platform/driver/shell.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/driver/signals.h"

bool Shell::prepare()
{
    return make_pipe(report_, O_CLOEXEC);
}

bool Shell::run(const char* program, int terminal_fd, const WaitUntil& wait)
{
    // Ctrl-C and Ctrl-\ at the terminal are the shell's, as system() leaves them.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction old_int {};
    struct sigaction old_quit {};
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);

    pid_t pid = fork();
    if (pid == 0) {
        // Ignored signals stay ignored across exec, so SIGINT and SIGQUIT, ignored above, need
        // their defaults back.
        for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE})
            signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int io = terminal_fd >= 0 ? terminal_fd : ::open("/dev/null", O_RDWR);
        if (io >= 0) {
            dup2(io, STDIN_FILENO);
            dup2(io, STDOUT_FILENO);
            dup2(io, STDERR_FILENO);
        }
        char* argv[] = {const_cast<char*>(program), nullptr};
        execvp(program, argv);
        int e = errno;
        ssize_t n = write(report_.write.get(), &e, sizeof e);
        (void)n;
        _exit(127);
    }
    // Were the parent's write end still open, the read below would block after a successful exec.
    report_.write.reset();
    bool ran = false;
    if (pid > 0) {
        pid_ = pid;
        int status = 0;
        wait([&] {
            pid_t r = waitpid(pid, &status, WNOHANG);
            return r == pid || (r < 0 && errno == ECHILD);
        });
        pid_ = -1;
        int e = 0;
        ran = read(report_.read.get(), &e, sizeof e) != static_cast<ssize_t>(sizeof e);
    }
    report_.read.reset();
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    Signals::clear_interrupt();
    return ran;
}

void Shell::hang_up()
{
    // With no child pid_ is -1, and kill(-1) would signal every process we may signal.
    if (pid_ > 0)
        kill(pid_, SIGHUP);
}
