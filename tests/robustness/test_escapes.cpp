// Escape sequences aimed at the sysop's terminal from every outside source: the TNC's
// output, what the caller types (echoed by the TNC, and in chat), and a caller's name
// from the door file (in the session log the caller asks to see). The sysop's screen
// is a real terminal: a tmux pane. What must hold: none of them acts on the terminal,
// which shows each as text, its ESC as the PC's glyph for it: the pane's title stays
// as it was, the screen is not cleared, the status line stays.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <string>

#include "caller_end.h"
#include "door_run.h"
#include "files.h"
#include "scratch_dir.h"
#include "text.h"
#include "tmux_session.h"
#include "tncsim_process.h"
#include "waits.h"

namespace {

constexpr int WAIT_MS = 20000;

// The caller's end of a tcp:// caller's line: a listening socket the door connects to.
class CallerListener {
public:
    CallerListener() { fd_ = listen_loopback(port_); }
    CallerListener(const CallerListener&) = delete;
    CallerListener& operator=(const CallerListener&) = delete;

    int port() const { return port_; }
    // The door's connection, once it has come.
    int accept(int ms)
    {
        pollfd p{fd_.get(), POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return -1;
        return accept_from(fd_.get()).release();
    }

private:
    uint16_t port_ = 0;
    Fd fd_;
};

class Escapes : public ::testing::Test {
protected:
    ScratchDir work{"korvelin-escapes"};
    TmuxSession tmux_{work.path(), "korvelin-escapes", "sysop", 5000};
    std::unique_ptr<RecordingTnc> tnc;
    CallerListener listener;
    Caller caller;
    std::string title;

    void SetUp() override
    {
        if (!tmux_available())
            GTEST_SKIP() << "tmux is not installed";
        // The caller's name as the BBS wrote it, escape sequences and all, and the
        // sysop's list naming the caller so.
        write_file(work.file("DORINFO1.DEF"),
                   "BBS\r\nCOM1\r\n2400\r\n0\r\nSYSOP\r\nX\r\nEve\x1b]2;DOOR-TITLE\x07\r\nX\x1b[2J\x1b[H\r\n");
        write_file(work.file("HAMUSERS.DAT"),
                   "K9STN\r\nEve\x1b]2;DOOR-TITLE\x07 X\x1b[2J\x1b[H\r\nW1EVE\r\nLAST ONE\r\n");
        tnc = std::make_unique<RecordingTnc>();
        ASSERT_GT(tnc->port(), 0);
        ASSERT_GT(listener.port(), 0);
        const std::string command = "cd '" + work.path() +
                                    "' && env -u COMSPEC -u FOSSIL_CONSOLE TERM=screen-256color" +
                                    " FOSSIL_COM1=tcp://127.0.0.1:" + std::to_string(listener.port()) +
                                    " FOSSIL_COM2=rfc2217://127.0.0.1:" + std::to_string(tnc->port()) + " " +
                                    KORVELIN_BINARY + " BBS=1 TNC=2 2> stderr; echo $? > rc; exec sleep 300";
        ASSERT_TRUE(succeeded(tmux_.start(command)));
        title = tmux_.format("#{pane_title}");
        const int fd = listener.accept(WAIT_MS);
        ASSERT_GE(fd, 0) << "the door did not connect to the caller";
        caller.attach(fd);
        ASSERT_TRUE(caller.wait_for("MYCALL was")) << caller.all();
        ASSERT_TRUE(caller.wait_for("cmd:")) << caller.all();
        ASSERT_TRUE(screen_shows("W1EVE")) << screen();
    }

    void TearDown() override { tmux_.kill_and_check(work.file("stderr")); }

    std::string screen() { return tmux_.capture(); }
    bool screen_shows(const std::string& text)
    {
        return wait_until([&] { return screen().find(text) != std::string::npos; }, WAIT_MS);
    }

    // `rest` shown as text after what stands for its ESC: the glyph (a left arrow, or
    // "<" where the terminal has no Unicode), or the "?" the session log writes for a
    // control character in a name; the title untouched and the status line in place.
    void shown_as_text(const std::string& rest)
    {
        ASSERT_TRUE(screen_shows(rest)) << screen();
        const std::string s = screen();
        const std::size_t at = s.find(rest);
        const bool arrow = at >= 3 && s.compare(at - 3, 3, "\u2190") == 0;
        const bool ascii = at >= 1 && (s[at - 1] == '<' || s[at - 1] == '?');
        EXPECT_TRUE(arrow || ascii) << "nothing stands for the ESC before " << rest << ":\n" << s;
        EXPECT_EQ(tmux_.format("#{pane_title}"), title) << "the title was changed";
        EXPECT_TRUE(screen_shows("W1EVE")) << "the status line is gone:\n" << screen();
    }
};

TEST_F(Escapes, FromTheTncTheCallerAndTheDoorFileNeverReachTheTerminalRaw)
{
    // The TNC's own output.
    tnc->control("raw \\x1b]2;TNC-TITLE\\x07\\x1b[2J\\x1b[?1049h tnc-said\\r\\n");
    shown_as_text("]2;TNC-TITLE");
    shown_as_text("[2J");
    EXPECT_TRUE(screen_shows("tnc-said"));

    // What the caller types, as the TNC echoes it.
    caller.type("\x1b]2;CALLER-TITLE\x07 caller-typed\r");
    shown_as_text("]2;CALLER-TITLE");

    // The caller's name from the door file, in the session log the caller asks for.
    caller.type("!");
    ASSERT_TRUE(caller.wait_for("log file request")) << caller.all();
    shown_as_text("]2;DOOR-TITLE");

    // The caller's chat text, which goes to the screen directly.
    tmux_.keys({"Escape"});
    ASSERT_TRUE(caller.wait_for("ENTERING chat mode.")) << caller.all();
    caller.type("\x1b]2;CHAT-TITLE\x07\x1b[2J\x1b[H chat-said");
    ASSERT_TRUE(caller.wait_for("chat-said")) << caller.all();
    shown_as_text("]2;CHAT-TITLE");
    tmux_.keys({"Escape"});
    ASSERT_TRUE(caller.wait_for("LEAVING chat mode.")) << caller.all();

    caller.type("\x18");
    ASSERT_TRUE(caller.wait_for("Are you sure? ")) << caller.all();
    caller.type("y");
    std::string rc;
    ASSERT_TRUE(wait_until([&] { return !(rc = read_file(work.file("rc"))).empty(); }, WAIT_MS)) << screen();
    EXPECT_EQ(std::atoi(rc.c_str()), 0) << read_file(work.file("stderr"));
}

}  // namespace
