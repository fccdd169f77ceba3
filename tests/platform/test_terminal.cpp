// The sysop's terminal on a pseudo-terminal made here: the modes it takes and gives
// back, the keys it turns into PC key codes, and what it sends when it draws.

#include "platform/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness/pty.h"
#include "helpers/terminal_fixture.h"
#include "scoped_env.h"

namespace {

using namespace std::chrono_literals;

// Compares the four flag words and the whole array of control characters. Line speeds are not
// looked at, so two sets of modes that differ in speed alone count as equal.
bool same_modes(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// A pseudo-terminal of 80 by 25 with TERM=xterm-256color. A thread reads everything sent
// to it, so that a full draw never blocks on a full buffer.
class TerminalOnPty : public ::testing::Test {
protected:
    // The order matters: the pty is made, its original modes are saved before a test can open a
    // Terminal on it, and the reader starts last because it uses master_. A failed ASSERT returns
    // early, which leaves reader_ without a thread.
    void SetUp() override
    {
        winsize size{};
        size.ws_row = SCREEN_ROWS;
        size.ws_col = SCREEN_COLS;
        ASSERT_TRUE(pty_.emplace(size).ok()) << std::strerror(errno);
        master_ = pty_->master;
        slave_ = pty_->slave;
        name_ = pty_->path;
        ASSERT_EQ(tcgetattr(slave_, &before_), 0);
        reader_ = std::thread([this] { read_output(); });
    }

    void TearDown() override
    {
        // Stop, join, then destroy: the reader must be out of poll() and read() before the Pty
        // behind master_ goes away. It sees the flag after at most one 20 ms poll, plus whatever
        // read is in hand.
        stop_ = true;
        // False when SetUp gave up before starting the thread; join() would then throw.
        if (reader_.joinable())
            reader_.join();
        pty_.reset();
    }

    void read_output()
    {
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            // The short timeout is what lets the loop look at stop_ again while the terminal is
            // silent. A timeout and an error are both simply tried again.
            if (poll(&p, 1, 20) <= 0)
                continue;
            char buf[4096];
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0)
                continue;
            // Held for the append alone, not while waiting for input, so sent() can search output_
            // while this thread sits in poll().
            std::lock_guard<std::mutex> lock(mutex_);
            output_.append(buf, static_cast<std::size_t>(n));
        }
    }

    // Everything the terminal has been sent since the last call. A marker written to the
    // pty behind the terminal's output shows when all of that output has been read.
    std::string sent()
    {
        // The number makes each marker differ from the one before, "<<mark 1>>" then "<<mark 2>>",
        // so a search cannot stop at an older one.
        std::string marker = "<<mark " + std::to_string(++marks_) + ">>";
        // Written to the slave end, the side the Terminal writes to, so it queues behind what the
        // Terminal has already sent.
        EXPECT_EQ(::write(slave_, marker.data(), marker.size()), static_cast<ssize_t>(marker.size()));
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                std::size_t at = output_.find(marker);
                if (at != std::string::npos) {
                    std::string before = output_.substr(0, at);
                    // The marker goes out with the text before it; whatever follows it stays for
                    // the next call.
                    output_.erase(0, at + marker.size());
                    return before;
                }
            }
            std::this_thread::sleep_for(5ms);
        }
        ADD_FAILURE() << "the pty's output never came through";
        // An empty string is also what several tests hope for, but the failure just recorded keeps
        // them from passing on it.
        return {};
    }

    // Bytes written to the master end arrive as keyboard input on the slave. The ASSERT leaves
    // only this helper on failure; the calling test carries on.
    void type(std::string_view bytes)
    {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // The next key, waiting for it a bounded time; -2 when none came.
    static int next_key(Terminal& t)
    {
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            int key = t.read_key();
            if (key >= 0)
                return key;
            pollfd p{t.fd(), POLLIN, 0};
            // Bounded at 50 ms because a key may become ready without a new byte arriving: a lone
            // ESC is settled by time passing, so read_key() has to be asked again even if the
            // descriptor stays silent.
            poll(&p, 1, 50);
        }
        // Differs from read_key()'s own -1, so a failed comparison shows that the wait ran out.
        return -2;
    }

    // True when no key is waiting, once the time curses gives a lone ESC has passed.
    static bool no_key_left(Terminal& t)
    {
        // Three reads 30 ms apart and a fourth at the end cover about 90 ms. A key that is found
        // is consumed, so after a false result it cannot be read again.
        for (int i = 0; i < 3; ++i) {
            if (t.read_key() >= 0)
                return false;
            std::this_thread::sleep_for(30ms);
        }
        return t.read_key() < 0;
    }

    // Asks through the test's own descriptor. Modes belong to the terminal device, not to a
    // descriptor, so this shows what a Terminal set through its own, and still works once that one
    // is closed.
    termios modes() const
    {
        termios now{};
        EXPECT_EQ(tcgetattr(slave_, &now), 0);
        return now;
    }

    // A member, so that TERM is in place before SetUp and the test body run.
    ScopedEnv term_{"TERM", "xterm-256color"};
    // Optional so that SetUp can build it with a size and TearDown can destroy it once the reader
    // has ended.
    std::optional<Pty> pty_;
    int master_ = -1, slave_ = -1;  // its ends
    std::string name_;
    termios before_{};
    std::thread reader_;
    std::atomic<bool> stop_{false};
    // Guards output_, which the reader fills and sent() searches and cuts.
    std::mutex mutex_;
    std::string output_;
    int marks_ = 0;
};

TEST_F(TerminalOnPty, TakesRawModesAndGivesThemBackOnClose)
{
    // Copied into a string because a later setlocale() call may overwrite the text the returned
    // pointer leads to.
    std::string ctype_before = std::setlocale(LC_CTYPE, nullptr);
    Terminal t;
    ASSERT_TRUE(t.open(name_.c_str()));
    EXPECT_TRUE(t.active());
    EXPECT_GE(t.fd(), 0);
    termios raw = modes();
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u) << "keys must come as typed, Ctrl-C too";
    EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u) << "Ctrl-S and Enter must come as typed";

    t.close();
    EXPECT_FALSE(t.active());
    EXPECT_EQ(t.fd(), -1);
    EXPECT_TRUE(same_modes(modes(), before_));
    EXPECT_EQ(std::setlocale(LC_CTYPE, nullptr), ctype_before);
    t.close();  // twice is harmless
    EXPECT_TRUE(same_modes(modes(), before_));
}

TEST_F(TerminalOnPty, DestructorGivesTheModesBack)
{
    {
        Terminal t;
        ASSERT_TRUE(t.open(name_.c_str()));
        EXPECT_FALSE(same_modes(modes(), before_));
    }
    EXPECT_TRUE(same_modes(modes(), before_));
}

// The exit hook puts back the terminal of the process that took it, not of a forked
// child that ends with exit(): the parent still has it.
TEST_F(TerminalOnPty, ChildEndingByExitLeavesTheTerminalAlone)
{
    Terminal t;
    ASSERT_TRUE(t.open(name_.c_str()));
    // Throws away what opening sent, so that the later check sees only output from after the fork.
    sent();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // std::exit() runs the exit handlers inherited from the parent, which _exit() would skip, but
    // does not destroy local objects. So it is the exit hook that is tried here, not the
    // destructor of the child's copy of t.
    if (child == 0)
        std::exit(0);
    int status = 0;
    // Waiting first makes sure the child's exit handlers have finished before the modes and output
    // are looked at.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(same_modes(modes(), before_));
    EXPECT_EQ(sent(), "") << "the child sent nothing to the terminal";
    EXPECT_TRUE(t.active());
}

TEST_F(TerminalOnPty, HeadlessWithoutAUsableTerminal)
{
    struct Case {
        const char* what;
        const char* device;
        const char* term;
    };
    // A null device stands for the fixture's own pty, so the last three cases fail on TERM alone,
    // with a real terminal at hand.
    const Case cases[] = {
        {"not a terminal", "/dev/null", "xterm-256color"},
        {"no such device", "/nonexistent/tty", "xterm-256color"},
        {"no TERM", nullptr, nullptr},
        {"unknown TERM", nullptr, "no-such-terminal-type"},
        {"a terminal that cannot place the cursor", nullptr, "dumb"},
    };
    for (const Case& c : cases) {
        ScopedEnv term("TERM", c.term);
        Terminal t;
        EXPECT_FALSE(t.open(c.device != nullptr ? c.device : name_.c_str())) << c.what;
        EXPECT_FALSE(t.active()) << c.what;
        EXPECT_EQ(t.fd(), -1) << c.what;
        EXPECT_TRUE(same_modes(modes(), before_)) << c.what;
        // Without a terminal every call is a no-op.
        Screen screen = terminal_fixture();
        t.draw(screen);
        EXPECT_EQ(t.read_key(), -1);
        t.suspend();
        t.resume(screen);
        t.close();
        EXPECT_FALSE(t.active()) << c.what;
    }
    // Asked once after the loop, so it covers the failed opens and the ignored calls of all the
    // cases together.
    EXPECT_EQ(sent(), "") << "nothing may be sent to a terminal that is not taken";
}

TEST_F(TerminalOnPty, OneTerminalAtATime)
{
    Terminal first, second;
    ASSERT_TRUE(first.open(name_.c_str()));
    EXPECT_FALSE(second.open(name_.c_str()));
    EXPECT_TRUE(first.open(name_.c_str())) << "opening what is open is no error";
    first.close();
    EXPECT_TRUE(second.open(name_.c_str()));
    second.close();
    EXPECT_TRUE(first.open(name_.c_str())) << "a closed terminal can be taken again";
    first.close();
    EXPECT_TRUE(same_modes(modes(), before_));
}

// xterm's key sequences (TERM=xterm-256color), as the terminal sends them in keypad mode.
TEST_F(TerminalOnPty, KeysArriveAsPcKeyCodes)
{
    struct Case {
        const char* what;
        // A std::string rather than a C string, because Ctrl-@ is a single zero byte.
        std::string bytes;
        // Keys without a character carry their scan code in the high byte and zero in the low one,
        // so Up is 0x4800; characters are their code page 437 byte, so e acute is 0x82.
        std::vector<int> codes;
    };
    const Case cases[] = {
        {"Up", "\x1bOA", {0x4800}},
        {"Down", "\x1bOB", {0x5000}},
        {"Left", "\x1bOD", {0x4B00}},
        {"Right", "\x1bOC", {0x4D00}},
        {"Home", "\x1bOH", {0x4700}},
        {"End", "\x1bOF", {0x4F00}},
        {"PgUp", "\x1b[5~", {0x4900}},
        {"PgDn", "\x1b[6~", {0x5100}},
        {"Ins", "\x1b[2~", {0x5200}},
        {"Del", "\x1b[3~", {0x5300}},
        {"F1", "\x1bOP", {0x3B00}},
        {"F5", "\x1b[15~", {0x3F00}},
        {"F10", "\x1b[21~", {0x4400}},
        {"F11", "\x1b[23~", {0x8500}},
        {"F12", "\x1b[24~", {0x8600}},
        {"Shift-F1", "\x1b[1;2P", {0x5400}},
        {"Ctrl-Left", "\x1b[1;5D", {0x7300}},
        {"Alt-Up", "\x1b[1;3A", {0x9800}},
        {"Enter", "\r", {13}},
        {"Backspace", "\x7f", {8}},
        {"Ctrl-H", "\x08", {8}},
        {"Ctrl-C", "\x03", {3}},
        {"Ctrl-S, Ctrl-Q, Ctrl-Z", "\x13\x11\x1a", {19, 17, 26}},
        {"Ctrl-@", std::string(1, '\0'), {0x0300}},
        {"letters in order", "abc", {'a', 'b', 'c'}},
        {"e acute", "\xc3\xa9", {0x82}},
        {"a character the PC lacks, then one it has",
         "\xe2\x82\xac"
         "z",
         {'z'}},
        {"Alt-X", "\x1bx", {0x2D00}},
        {"ESC and a character that is no Alt key", "\x1b-", {27, '-'}},
        {"a sequence that is no key is dropped whole", "\x1b[200~z", {'z'}},
        {"a report that is no key is dropped whole", "\x1b[?1;2cz", {'z'}},
    };
    Terminal t;
    ASSERT_TRUE(t.open(name_.c_str()));
    for (const Case& c : cases) {
        // The whole sequence goes in one write, so its bytes arrive together; an ESC left waiting
        // by itself would count as the Escape key.
        type(c.bytes);
        for (int code : c.codes)
            EXPECT_EQ(next_key(t), code) << c.what;
        // Catches surplus codes, and keeps leftovers of one case from being taken for the next
        // one's keys.
        EXPECT_TRUE(no_key_left(t)) << c.what;
    }
}

TEST_F(TerminalOnPty, LoneEscapeArrivesOnItsOwn)
{
    Terminal t;
    ASSERT_TRUE(t.open(name_.c_str()));
    type("\x1b");
    EXPECT_EQ(next_key(t), 27);
    EXPECT_TRUE(no_key_left(t));
    // And a second one after it, typed apart.
    type("\x1b");
    EXPECT_EQ(next_key(t), 27);
    // The ESC has already been delivered, so this q must come as a plain letter and not join it as
    // Alt-Q.
    type("q");
    EXPECT_EQ(next_key(t), 'q');
}

TEST_F(TerminalOnPty, DrawSendsOnlyWhatChanged)
{
    Terminal t;
    ASSERT_TRUE(t.open(name_.c_str()));
    Screen screen = terminal_fixture();
    t.draw(screen);
    std::string first = sent();
    EXPECT_NE(first.find("\xe2\x98\xba"), std::string::npos) << "byte 1, a smiling face";
    EXPECT_NE(first.find("\xe2\x94\x80"), std::string::npos) << "byte 0xC4, a box line";
    EXPECT_NE(first.find("\xe2\x94\x82"), std::string::npos) << "byte 0xB3, a box line";
    EXPECT_NE(first.find("\xe2\x8c\x82"), std::string::npos) << "byte 0x7F, a house";

    t.draw(screen);
    EXPECT_EQ(sent(), "") << "nothing changed, nothing sent";

    ++screen.generation;  // a change that left every cell as it was
    t.draw(screen);
    EXPECT_EQ(sent(), "");

    // Both cells have attribute 0x1E, colour 14 on background 1, so no colour change is needed
    // between them and their two glyphs can be looked for as one unbroken run of six bytes.
    screen.at(40, 20) = Cell{0x02, 0x1E};
    screen.at(41, 20) = Cell{0xDB, 0x1E};
    ++screen.generation;
    t.draw(screen);
    std::string update = sent();
    EXPECT_NE(update.find("\xe2\x98\xbb\xe2\x96\x88"), std::string::npos) << update;
    EXPECT_LT(update.size(), 64u) << "two cells changed, not the screen: " << update;

    // Many changes between two draws come out in one update.
    for (int col = 0; col < SCREEN_COLS; ++col)
        screen.at(col, 22) = Cell{'=', 0x0E};
    // The count jumps by 80 at once, so a draw must cope with generations it never saw.
    screen.generation += SCREEN_COLS;
    t.draw(screen);
    std::string row = sent();
    EXPECT_NE(row.find(std::string(SCREEN_COLS, '=')), std::string::npos) << row;

    // The generation is left as it was, so the draw has to notice the cursor by itself.
    screen.cursor_x += 3;  // the cursor alone moves
    t.draw(screen);
    EXPECT_NE(sent(), "");
}

TEST_F(TerminalOnPty, RingsForNewBells)
{
    Terminal t;
    ASSERT_TRUE(t.open(name_.c_str()));
    Screen screen = terminal_fixture();
    t.draw(screen);
    sent();
    // A running count, not a flag: the draw rings because it has grown since the last one. Two are
    // added, but the check asks for no more than one BEL.
    screen.bells += 2;
    t.draw(screen);
    EXPECT_NE(sent().find('\a'), std::string::npos);
    t.draw(screen);
    EXPECT_EQ(sent().find('\a'), std::string::npos) << "a bell rings once";
}

TEST_F(TerminalOnPty, SuspendGivesThePlainTerminalAndResumeRedraws)
{
    Terminal t;
    ASSERT_TRUE(t.open(name_.c_str()));
    Screen screen = terminal_fixture();
    t.draw(screen);
    sent();

    t.suspend();
    EXPECT_TRUE(same_modes(modes(), before_)) << "the shell gets the terminal as it was";
    EXPECT_EQ(t.fd(), -1);
    EXPECT_EQ(t.read_key(), -1);
    t.draw(screen);  // ignored while suspended
    // Suspending may itself send sequences, so the check looks for a glyph of the screen rather
    // than for silence.
    std::string leaving = sent();
    EXPECT_EQ(leaving.find("\xe2\x98\xba"), std::string::npos);

    t.resume(screen);
    EXPECT_FALSE(same_modes(modes(), before_));
    EXPECT_EQ(modes().c_lflag & (ICANON | ECHO | ISIG), 0u);
    // The screen has not changed since the first draw, so its glyphs can only show up here if
    // resume() draws everything and not just differences.
    std::string back = sent();
    EXPECT_NE(back.find("\xe2\x98\xba"), std::string::npos) << "the whole screen is drawn again";
    EXPECT_NE(back.find("\xe2\x94\x80"), std::string::npos);
    type("\x1bOA");
    EXPECT_EQ(next_key(t), 0x4800) << "keypad mode is back";

    t.suspend();
    t.close();  // closing while suspended
    EXPECT_TRUE(same_modes(modes(), before_));
}

}  // namespace
