// The sysop's shell (platform/driver/shell.h) on its own, waited for by a loop of the
// test's in place of the driver's wait.
#include "platform/driver/shell.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/driver/signals.h"
#include "scratch_dir.h"

namespace {

// Writes small sh scripts into a scratch directory, has the shell run each one, and checks what
// was seen during the run and what was left after it. The wait handed to `run` is the fixture's
// polling loop, so a test can look at the shell, or act on it, from inside the call through a
// callback. `ended` carries the loop's outcome back to the test. In these cases `prepare` comes
// before `run`.
class ShellPart : public ::testing::Test {
protected:
    std::string script(const std::string& name, const std::string& body)
    {
        std::string path = dir.file(name);
        // The stream is a temporary, closed at the end of this statement: Linux refuses to execute
        // a file still open for writing.
        std::ofstream(path) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), 0755);
        return path;
    }
    // First line only, without its newline; a file that was never written reads as empty, so the
    // comparison fails.
    std::string read(const std::string& name)
    {
        std::ifstream in(dir.file(name));
        std::string line;
        std::getline(in, line);
        return line;
    }
    // The driver's wait, as the test has it: `done` asked every few milliseconds, and
    // `each` run before each look; for ten seconds at most.
    // `ended` says whether `done` came to hold.
    Shell::WaitUntil wait_with(const std::function<void()>& each = {})
    {
        // Reset here, before `run` starts, so an earlier wait's result can't pass for this one's.
        ended = false;
        return [this, each](const std::function<bool()>& done) {
            for (int i = 0; i < 2000; ++i) {
                // Asked ahead of `each`, so `each` never runs once `done` holds; 2000 looks 5 ms
                // apart make the ten seconds.
                ended = done();
                if (ended)
                    return;
                if (each)
                    each();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        };
    }
    bool ended = false;

    ScratchDir dir{"korvelin-shell"};
    Shell shell;
};

TEST_F(ShellPart, TheProgramRunsWithAnEmptyCommandLineOnDevNullAndIsWaitedFor)
{
    // The script exits with 3 and `run` must still return true: its result is not the exit status.
    const std::string program = script("shell", "echo $# > '" + dir.file("args") + "'\nreadlink /proc/self/fd/0 > '" +
                                                    dir.file("stdin") + "'\nexit 3\n");
    bool seen_running = false;
    ASSERT_TRUE(shell.prepare());
    EXPECT_TRUE(shell.run(program.c_str(), -1, wait_with([&] { seen_running = seen_running || shell.running(); })));
    EXPECT_TRUE(seen_running);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(shell.running());
    EXPECT_EQ(read("args"), "0");
    EXPECT_EQ(read("stdin"), "/dev/null");
}

TEST_F(ShellPart, AProgramThatCannotBeRunIsSaidSo)
{
    ASSERT_TRUE(shell.prepare());
    EXPECT_FALSE(shell.run(dir.file("no-such-shell").c_str(), -1, wait_with()));
    EXPECT_FALSE(shell.running());
}

TEST_F(ShellPart, CtrlCAndCtrlBackslashAreTheShellsWhileItRunsAndForgottenAfter)
{
    Signals signals;
    raise(SIGINT);  // a Ctrl-C before the shell, the program's own
    ASSERT_TRUE(Signals::interrupt());
    // Cleared so that the check after the run speaks only of signals raised during it.
    Signals::clear_interrupt();
    // Long enough for some forty looks at 5 ms each.
    const std::string program = script("shell", "sleep 0.2\n");
    bool ignored = true;
    ASSERT_TRUE(shell.prepare());
    EXPECT_TRUE(shell.run(program.c_str(), -1, wait_with([&] {
                              struct sigaction intr {};
                              struct sigaction quit {};
                              sigaction(SIGINT, nullptr, &intr);
                              sigaction(SIGQUIT, nullptr, &quit);
                              // One look with either signal not ignored makes this false for good.
                              ignored = ignored && intr.sa_handler == SIG_IGN && quit.sa_handler == SIG_IGN;
                              raise(SIGINT);  // the shell's: the program takes nothing
                          })));
    EXPECT_TRUE(ignored);
    EXPECT_FALSE(Signals::interrupt());
    struct sigaction intr {};
    sigaction(SIGINT, nullptr, &intr);
    EXPECT_NE(intr.sa_handler, SIG_IGN) << "the program's own handler is back";
}

TEST_F(ShellPart, AShellStillRunningWhenTheProgramEndsIsHungUp)
{
    // Never ends by itself, so `ended` can only come true through the hang-up.
    const std::string program = script("shell", "while :; do sleep 1; done\n");
    ASSERT_TRUE(shell.prepare());
    bool asked = false;
    EXPECT_TRUE(shell.run(program.c_str(), -1, wait_with([&] {
                              // Hangs up once, then lets the loop go on until `done` holds.
                              if (shell.running() && !asked) {
                                  asked = true;
                                  shell.hang_up();
                              }
                          })));
    EXPECT_TRUE(asked);
    EXPECT_TRUE(ended) << "still running after the hang-up";
}

}  // namespace
