// Where the screen model is shown and the keys come from (platform/driver/display.h),
// on its own: a remote console served on a socket and a sysop's side of the test's,
// over times the test hands in; and standard output, on the screen once it is ours and
// out of the caller's way until then.
#include "platform/driver/display.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "helpers/line_peers.h"
#include "platform/remote/remote_protocol.h"
#include "platform/remote/remote_socket.h"

namespace {

using peers::ScopedEnv;

constexpr long long START_US = 1000000000LL;
constexpr long long LOOK_US = RemoteConsole::CHECK_MS * 1000LL;

class DisplayOnASocket : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(display.prepare(why)) << why;
        ASSERT_TRUE(display.ours());
        sysop = connect_remote_socket(path, why);
        ASSERT_TRUE(sysop) << why;
        look();  // the connection taken, and told who the session is
        say(remote_message(RemoteMessage::attach));
        look();
    }
    // The display's service, as the driver has it at least every CHECK_MS.
    void look()
    {
        now += LOOK_US;
        display.service(now);
    }
    void say(const std::string& bytes) const
    {
        ASSERT_EQ(::send(sysop.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }

    peers::DriverEnv env;
    std::string path = env.dir.path + "/console.sock";
    ScopedEnv console{"FOSSIL_CONSOLE", "unix:" + path};
    Screen screen;
    SessionLabel label;
    Ports ports;
    Shell shell;
    Display display{screen, label, ports, shell};
    Fd sysop;
    long long now = START_US;
};

TEST_F(DisplayOnASocket, TheSysopsKeysComeOneAtATimeAsTheProgramLooks)
{
    display.fetch_key(now);
    EXPECT_EQ(display.pending(), -1);
    say(key_message('k') + key_message(0x2D00));  // 'k', then Alt-X
    look();
    display.fetch_key(now);
    EXPECT_EQ(display.pending(), 'k');
    display.fetch_key(now);
    EXPECT_EQ(display.pending(), 'k') << "a key waits until it is taken";
    EXPECT_EQ(display.take_key(), 'k');
    EXPECT_EQ(display.pending(), -1);
    display.fetch_key(now);
    EXPECT_EQ(display.take_key(), 0x2D00);
    EXPECT_EQ(display.key_arrivals(), 2u);
    EXPECT_EQ(display.take_key(), 0) << "none";
}

TEST_F(DisplayOnASocket, StandardOutputIsWrittenOnTheScreenAtItsCursorAndNoShellCanRun)
{
    screen.window = Window{2, 2, 79, 24};
    screen.cursor_x = 4;  // column 5 of the whole screen
    screen.cursor_y = 2;  // row 3
    const uint32_t generation = screen.generation;
    display.stdout_write("AB\r\nC\tD");
    EXPECT_EQ(screen.at(4, 2).ch, 'A');
    EXPECT_EQ(screen.at(5, 2).ch, 'B');
    EXPECT_EQ(screen.at(0, 3).ch, 'C');
    EXPECT_EQ(screen.at(8, 3).ch, 'D');
    EXPECT_EQ(screen.cursor_x, 9);  // in the window again: column 10 of the screen
    EXPECT_EQ(screen.cursor_y, 3);
    EXPECT_NE(screen.generation, generation);
    EXPECT_EQ(display.why_no_shell(), "No shell: this console is served on a socket, and a shell needs a terminal.");
}

// With the caller on our standard output, the program's own texts go where the BBS
// logs them until the screen is ours; headless, it never is.
TEST(Display, WithTheCallerOnStandardOutputTheProgramsTextsGoToStandardError)
{
    peers::DriverEnv env;
    ScopedEnv com1("FOSSIL_COM1", "stdio");
    Pipe out;
    Pipe err;
    ASSERT_TRUE(make_pipe(out, 0));
    ASSERT_TRUE(make_pipe(err, 0));
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out.write.get(), STDOUT_FILENO);
        dup2(err.write.get(), STDERR_FILENO);
        Screen screen;
        const SessionLabel label;
        const Ports ports;
        const Shell shell;
        Display display(screen, label, ports, shell);
        display.stdout_write("said\n");
        ++screen.generation;  // the screen begun: headless, it is still nobody's
        display.stdout_write("again\n");
        display.fatal_write("ended\n");  // there already: once
        display.close();
        _exit(display.ours() ? 1 : 0);
    }
    out.write.reset();
    err.write.reset();
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(peers::drain(out.read.get(), 50), "");
    EXPECT_EQ(peers::drain(err.read.get(), 50), "said\nagain\nended\n");
}

}  // namespace
