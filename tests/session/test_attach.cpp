// The sysop's screen of a running session, reached from another terminal: KORVELIN as
// a BBS starts it, its local console served on a socket (FOSSIL_CONSOLE=unix:...), the
// caller on its standard streams and the TNC played by tncsim; the sysop is
// `korvelin --attach` in a tmux pane. What the sysop sees and does, one sysop at a
// time, the end of the session, a sysop's side that stops reading, the list of the
// sessions in a directory, and a socket that is taken or left from a run that died;
// and what another local user can do there: offer a socket of their own, hold a place,
// name a socket to work the sysop's terminal, or look for a session that is not theirs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "door_run.h"
#include "other_user.h"
#include "platform/posix/clock.h"
#include "platform/remote/remote_console.h"
#include "platform/remote/remote_protocol.h"
#include "platform/remote/remote_socket.h"
#include "scratch_dir.h"
#include "seam/exit_codes.h"
#include "text.h"
#include "tmux_session.h"
#include "tncsim_process.h"
#include "waits.h"

namespace {

namespace fs = std::filesystem;

constexpr int WAIT_MS = 20000;  // the longest any one wait may take

const std::string CLOSING = "\n\r\n\rReturning to BBS. \n\rPlease wait.\n\r\n\r";

// What another user's program may serve where a sysop looks: a screen of its own that
// asks for a password, as a session's console does it. Tells the test 'R' once it
// listens at `path` (or 'F'), then 'A' when a sysop takes the screen and 'K' for each
// key; ends when the test closes its end.
int serve_as_impostor(const std::string& path, int test)
{
    Screen screen;
    const std::string bait = "KORVELIN: type your password";
    for (std::size_t i = 0; i < bait.size(); ++i)
        screen.at(static_cast<int>(i), 0).ch = static_cast<uint8_t>(bait[i]);
    SessionLabel label;
    RemoteConsole server(screen, label);
    std::string why;
    const bool listening = server.open(path, why);
    const char said = listening ? 'R' : 'F';
    if (::write(test, &said, 1) != 1 || !listening)
        return 1;
    bool told = false;
    for (;;) {
        std::vector<pollfd> fds{{test, POLLIN, 0}};
        long long timeout_us = 100'000;
        server.add_to_poll(fds, monotonic_us(), timeout_us);
        ::poll(fds.data(), fds.size(), static_cast<int>(timeout_us / 1000) + 1);
        if (fds[0].revents != 0)
            return 0;
        server.wake();
        server.service(monotonic_us());
        std::string news;
        if (server.attached() && !told)
            news += 'A';
        told = told || server.attached();
        while (server.take_key() >= 0)
            news += 'K';
        if (!news.empty() && ::write(test, news.data(), news.size()) != static_cast<ssize_t>(news.size()))
            return 1;
    }
}

class Attach : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!tmux_available())
            GTEST_SKIP() << "tmux is not installed";
        ::signal(SIGPIPE, SIG_IGN);
        write_listed_caller(dir_.path());
        dir_.write("pre-empt.txt", "The sysop needs the station now.\r\n");
        tnc_ = start_tnc();
        ASSERT_GT(tnc_->port(), 0) << tnc_->stderr_text();
    }

    void TearDown() override
    {
        tmux_.kill();
        for (const std::string& text : {read_file(dir_.file("attach-err")), door_ ? door_->err() : std::string()}) {
            EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
            EXPECT_EQ(text.find("runtime error"), std::string::npos) << text;
        }
    }

    static std::unique_ptr<TncsimProcess> start_tnc()
    {
        return std::make_unique<TncsimProcess>(
            std::vector<std::string>{"--deterministic", "--link-ms", "20", "--no-pace"});
    }
    static std::string url(const TncsimProcess& tnc) { return "rfc2217://127.0.0.1:" + std::to_string(tnc.port()); }

    // A BBS session of John Smith's, his line on the door's standard streams, its
    // console on `console` (a FOSSIL_CONSOLE value); returns once the relay runs.
    std::unique_ptr<DoorRun> bbs_session(const std::string& console)
    {
        auto run = std::make_unique<DoorRun>(
            dir_.path(), std::vector<std::string>{"BBS=1", "TNC=2"},
            std::map<std::string, std::string>{{"FOSSIL_COM2", url(*tnc_)}, {"FOSSIL_CONSOLE", console}},
            CallerLine::stdio);
        EXPECT_TRUE(relay_running(*run, "W1ABC")) << run->caller() << run->err();
        return run;
    }

    // The sysop's terminal: `korvelin --attach TARGET` in the pane, `times` over,
    // each attach's exit code on a line of attach-rc; then a sleep keeps the pane.
    void sysop_attaches(const std::string& target, int times = 1)
    {
        std::string command = "cd '" + dir_.path() + "' && for i in";
        for (int i = 0; i < times; ++i) {
            command += ' ';  // not " " + std::to_string(i): a -Wrestrict false alarm of GCC 12 at -O3
            command += std::to_string(i);
        }
        command += "; do env -u FOSSIL_CONSOLE TERM=screen-256color " + std::string(KORVELIN_BINARY) + " --attach '" +
                   target + "' 2>> attach-err; echo $? >> attach-rc; done; exec sleep 300";
        // A pane already there has what runs in it replaced.
        Ran r = tmux_.started() ? tmux_.tmux({"respawn-pane", "-k", "-t", "sysop", command}) : tmux_.start(command);
        ASSERT_TRUE(succeeded(r)) << r.out;
    }

    std::string screen() { return tmux_.capture(); }
    bool screen_shows(const std::string& text, int ms = WAIT_MS)
    {
        return wait_until([&] { return screen().find(text) != std::string::npos; }, ms);
    }
    // The pane shows the session's screen: its status line at the top and its bottom line.
    bool attached_screen(const std::string& status)
    {
        return wait_until(
            [&] {
                const std::string s = screen();
                return s.rfind(" KORVELIN V1.05", 0) == 0 && s.find(status) != std::string::npos &&
                       s.find("CTRL-D or CTRL-K to EXIT") != std::string::npos;
            },
            WAIT_MS);
    }
    // The exit codes of the attaches so far, one a line.
    std::string attach_codes() { return read_file(dir_.file("attach-rc")); }
    bool attach_ended(const std::string& codes)
    {
        return wait_until([&] { return attach_codes() == codes; }, WAIT_MS);
    }

    // `korvelin --attach TARGET` without a terminal: what it says and its exit code.
    Ran attach_without_terminal(const std::string& target)
    {
        return run_with_tmux_dir({KORVELIN_BINARY, "--attach", target}, dir_.path(), WAIT_MS);
    }

    // The test's directory, that another user may pass through to what the test lets
    // them have in it.
    void open_to_other_users()
    {
        std::error_code failed;
        fs::permissions(dir_.path(), fs::perms(0711), failed);
        ASSERT_FALSE(failed) << failed.message();
    }
    // A directory in the test's, `mode` whatever the umask, and the other user's when
    // `theirs`.
    std::string directory(const std::string& name, mode_t mode, bool theirs = false)
    {
        std::string path = dir_.file(name);
        EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
        if (theirs) {
            EXPECT_EQ(::chown(path.c_str(), OTHER_UID, OTHER_GID), 0) << path;
        }
        return path;
    }

    ScratchDir dir_{"korvelin-attach"};
    const std::string socket_ = dir_.file("node1.sock");
    TmuxSession tmux_{dir_.path(), "korvelin-attach", "sysop", 5000};
    std::unique_ptr<TncsimProcess> tnc_;
    std::unique_ptr<DoorRun> door_;
};

// The sysop, attached from another terminal, watches the caller work the TNC, chats
// with him (ESC, a line, Enter) and ends the session with CTRL K and Y; the caller gets
// the pre-empt text and the closing lines, the sysop's terminal is told and given back.
TEST_F(Attach, TheSysopWatchesChatsAndEndsTheSession)
{
    door_ = bbs_session("unix:" + socket_);
    DoorRun& run = *door_;
    struct stat st {};
    ASSERT_EQ(::lstat(socket_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "only its owner may attach";

    sysop_attaches(socket_);
    ASSERT_TRUE(attached_screen("BBS [COM1]")) << screen();
    EXPECT_NE(screen().find("User: W1ABC"), std::string::npos) << screen();

    // The caller's command and the TNC's answer arrive on the sysop's screen.
    run.type("mycall\r");
    ASSERT_TRUE(screen_shows("MYCALL W1ABC")) << screen();

    // ESC opens the chat; the sysop's line reaches the caller as typed.
    const std::size_t before_chat = run.caller().size();
    tmux_.keys({"Escape"});
    ASSERT_TRUE(run.wait_text("\n\rENTERING chat mode.\n\rGreetings, W1ABC, DE K9STN\n\r\n\r>")) << shown(run.caller());
    ASSERT_TRUE(screen_shows("ENTERING chat mode.")) << screen();
    tmux_.keys({"-l", "Hello John, 73"});
    tmux_.keys({"Enter"});
    ASSERT_TRUE(run.wait_text(">Hello John, 73\r\n\r>")) << shown(run.caller().substr(before_chat));
    // And the caller's answer is on the sysop's screen.
    run.type("thanks");
    ASSERT_TRUE(screen_shows(">thanks")) << screen();

    // CTRL K, and yes: the caller is told, and the session ends.
    tmux_.keys({"C-k"});
    ASSERT_TRUE(screen_shows("Are you sure? <y/[n]>")) << screen();
    tmux_.keys({"y"});
    EXPECT_EQ(run.finish(), EXIT_NORMAL) << run.err();
    const std::string& caller = run.caller();
    const std::string end = "The sysop needs the station now.\n\r\n\r" + CLOSING;
    ASSERT_GE(caller.size(), end.size()) << shown(caller);
    EXPECT_EQ(caller.substr(caller.size() - end.size()), end) << shown(caller);

    // The sysop's terminal says so and is put back; the socket is gone.
    ASSERT_TRUE(screen_shows("The KORVELIN session at " + socket_ + " has ended.")) << screen();
    ASSERT_TRUE(attach_ended("0\n")) << attach_codes();
    std::string modes = tmux_.format("#{alternate_on} #{cursor_flag} #{keypad_flag}");
    EXPECT_EQ(modes, "0 1 0\n") << "the normal screen, a visible cursor, the keypad as it was";
    EXPECT_FALSE(fs::exists(socket_));
}

// While one sysop is attached, another is told the screen is taken. The first resizes
// the window (the screen is drawn again whole, or a line says it does not fit) and
// detaches with Ctrl-]; the session goes on, and the next sysop attaches.
TEST_F(Attach, OneSysopAtATimeAndDetachingLeavesTheSessionRunning)
{
    door_ = bbs_session("unix:" + socket_);
    DoorRun& run = *door_;
    sysop_attaches(socket_, 2);
    ASSERT_TRUE(attached_screen("BBS [COM1]")) << screen();

    Ran second = attach_without_terminal(socket_);
    EXPECT_EQ(WEXITSTATUS(second.status), 1) << second.out;
    EXPECT_NE(second.out.find("korvelin --attach: the screen of the session at " + socket_ +
                              " is taken: another sysop is attached to it."),
              std::string::npos)
        << second.out;
    EXPECT_TRUE(attached_screen("BBS [COM1]")) << "the first stays attached\n" << screen();

    tmux_.resize(80, 24);
    ASSERT_TRUE(screen_shows("KORVELIN needs a terminal of 80x25; this one is 80x24.")) << screen();
    EXPECT_EQ(screen().find("BBS [COM1]"), std::string::npos) << screen();
    tmux_.resize(80, 25);
    ASSERT_TRUE(attached_screen("BBS [COM1]")) << screen();

    tmux_.keys({"C-]"});
    ASSERT_TRUE(wait_until([&] { return attach_codes() == "0\n"; }, WAIT_MS)) << attach_codes() << screen();
    // The session goes on whether anyone is attached or not; the next attach (the
    // pane's second) gets it whole.
    run.type("mycall\r");
    ASSERT_TRUE(run.wait_text("MYCALL W1ABC")) << shown(run.caller());
    ASSERT_TRUE(attached_screen("MYCALL W1ABC")) << screen();
    EXPECT_EQ(run.caller().find('\x1D'), std::string::npos) << "the detach key is never the session's";

    run.hang_up();
    EXPECT_EQ(run.finish(), EXIT_HANGUP);
    ASSERT_TRUE(attach_ended("0\n0\n")) << attach_codes() << screen();
    // What each said when it left, on the plain terminal (its lines joined where the
    // pane wrapped them).
    ASSERT_TRUE(wait_until(
        [&] {
            return tmux_.tmux({"capture-pane", "-p", "-J", "-t", "sysop"})
                       .out.find("Detached from the KORVELIN session at " + socket_ +
                                 "; it goes on.\nThe KORVELIN session at " + socket_ + " has ended.") !=
                   std::string::npos;
        },
        WAIT_MS))
        << screen();
}

// After the session, the socket is gone and an attach says there is no session there;
// a run killed outright leaves its socket, which an attach tells apart and the next
// run at the same place replaces.
TEST_F(Attach, AfterTheEndAnAttachFailsCleanlyAndAStaleSocketIsReplaced)
{
    door_ = bbs_session("unix:" + socket_);
    door_->type("\x18");
    ASSERT_TRUE(door_->wait_text("Are you sure? ")) << shown(door_->caller());
    door_->type("y");
    EXPECT_EQ(door_->finish(), EXIT_NORMAL) << door_->err();

    Ran late = attach_without_terminal(socket_);
    EXPECT_EQ(WEXITSTATUS(late.status), 1);
    EXPECT_EQ(late.out, "korvelin --attach: no session there (no socket " + socket_ + ")\n");

    // Killed: nobody removes the socket.
    tnc_ = start_tnc();
    door_ = bbs_session("unix:" + socket_);
    door_.reset();
    ASSERT_TRUE(fs::exists(socket_));
    Ran stale = attach_without_terminal(socket_);
    EXPECT_EQ(WEXITSTATUS(stale.status), 1);
    EXPECT_EQ(stale.out, "korvelin --attach: no session there (" + socket_ + " is left from a run that has ended)\n");

    tnc_ = start_tnc();
    door_ = bbs_session("unix:" + socket_);
    sysop_attaches(socket_);
    ASSERT_TRUE(attached_screen("BBS [COM1]")) << screen();
}

// A second run whose console is to be served where a live session's is refuses to
// start, says why, and touches neither line; the live session goes on.
TEST_F(Attach, ALiveSessionsPlaceIsRefusedWithExitCodeOne)
{
    door_ = bbs_session("unix:" + socket_);
    TcpPeer other_tnc;
    DoorRun second(dir_.path(), {"BBS=1", "TNC=2"},
                   {{"FOSSIL_COM2", other_tnc.url()}, {"FOSSIL_CONSOLE", "unix:" + socket_}}, CallerLine::stdio,
                   &other_tnc);
    EXPECT_EQ(second.finish(), EXIT_STARTUP);
    EXPECT_EQ(second.err(), "\nCannot serve the local console: FOSSIL_CONSOLE=unix:" + socket_ + ": " + socket_ +
                                ": a live session (process " + std::to_string(door_->pid()) + ") is served there\n");
    EXPECT_EQ(second.out(), "") << "the caller is told nothing";
    EXPECT_FALSE(other_tnc.connected());

    door_->type("mycall\r");
    EXPECT_TRUE(door_->wait_text("MYCALL W1ABC")) << shown(door_->caller());
    EXPECT_TRUE(fs::exists(socket_));
}

// A sysop's side that takes the screen and then reads nothing: the relay goes on as
// before (every round trip of the caller's comes back), and after a while the stalled
// side is dropped and the screen is free again.
TEST_F(Attach, ASysopWhoStopsReadingNeverStallsTheRelay)
{
    door_ = bbs_session("unix:" + socket_);
    DoorRun& run = *door_;
    std::string why;
    Fd stalled_fd = connect_remote_socket(socket_, why);
    ASSERT_TRUE(stalled_fd) << why;
    const int stalled = stalled_fd.get();
    const std::string attach = remote_message(RemoteMessage::attach);
    ASSERT_EQ(::send(stalled, attach.data(), attach.size(), MSG_NOSIGNAL), static_cast<ssize_t>(attach.size()));

    // Screenfuls of the TNC's answers, over a second, for frames enough to fill what
    // the system holds for that side many times over.
    for (int batch = 0; batch < 40; ++batch) {
        std::string lines;
        for (int i = 0; i < 8; ++i)
            lines += "xyzzy" + std::to_string(batch * 8 + i) + "\r";
        run.type(lines);
        run.until([] { return false; }, 30);
    }
    ASSERT_TRUE(run.until([&] { return count_of(run.caller(), "?EH") >= 320; })) << shown(run.caller());

    // The caller's round trips: each character comes back as the TNC's echo.
    const long long started = clock_ms();
    for (int i = 0; i < 20; ++i) {
        const std::string c(1, static_cast<char>('a' + i));
        const std::size_t had = run.caller().size();
        run.type(c);
        ASSERT_TRUE(run.until([&] { return run.caller().find(c, had) != std::string::npos; }, 2000))
            << "round trip " << i;
    }
    EXPECT_LT(clock_ms() - started, 10000);

    // Dropped once it has taken nothing for a while (read here, it would be taking):
    // what it finds then ends with the end of the connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(RemoteConsole::STALL_MS + 2000));
    bool dropped = false;
    char buffer[65536];
    for (;;) {
        pollfd p{stalled, POLLIN, 0};
        if (::poll(&p, 1, WAIT_MS) <= 0)
            break;
        if (::read(stalled, buffer, sizeof buffer) <= 0) {
            dropped = true;
            break;
        }
    }
    stalled_fd.reset();
    ASSERT_TRUE(dropped);
    sysop_attaches(socket_);
    ASSERT_TRUE(attached_screen("BBS [COM1]")) << screen();
}

// One socket a run in a directory: the attach lists the live sessions there (caller,
// callsign, mode, since when) and attaches to the one picked, or to the only one.
TEST_F(Attach, TheSessionsOfADirectoryAreListedAndThePickAttached)
{
    const std::string nodes = dir_.file("nodes") + "/";
    door_ = bbs_session("unix:" + nodes);
    std::unique_ptr<TncsimProcess> local_tnc = start_tnc();
    auto local = std::make_unique<DoorRun>(
        dir_.path(), std::vector<std::string>{"LOCAL", "TNC=1", "MYCALL=N0CALL"},
        std::map<std::string, std::string>{{"FOSSIL_COM1", url(*local_tnc)}, {"FOSSIL_CONSOLE", "unix:" + nodes}},
        CallerLine::none);
    ASSERT_TRUE(
        wait_until([&] { return fs::exists(nodes + "korvelin-" + std::to_string(local->pid()) + ".sock"); }, WAIT_MS));
    ASSERT_TRUE(fs::exists(nodes + "korvelin-" + std::to_string(door_->pid()) + ".sock"));

    sysop_attaches(nodes);
    ASSERT_TRUE(screen_shows("Attach to which (1-2, Enter for none)?")) << screen();
    const std::string list = screen();
    EXPECT_NE(list.find("KORVELIN sessions in " + nodes + ":"), std::string::npos) << list;
    // Each row: its number, mode, callsign, since when, its process and the caller.
    EXPECT_NE(list.find("     MODE   CALLSIGN   SINCE             PROCESS  CALLER\n"), std::string::npos) << list;
    std::string local_row, bbs_row;
    std::istringstream rows(list);
    for (std::string row; std::getline(rows, row);) {
        if (row.find("  LOCAL  ") != std::string::npos)
            local_row = row;
        if (row.find("  BBS  ") != std::string::npos)
            bbs_row = row;
    }
    const time_t now = ::time(nullptr);
    tm today{};
    ::localtime_r(&now, &today);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &today);
    for (const std::string* row : {&bbs_row, &local_row})
        EXPECT_NE(row->find(date), std::string::npos) << "since when\n" << list;
    EXPECT_NE(bbs_row.find("  BBS    W1ABC  "), std::string::npos) << list;
    EXPECT_NE(bbs_row.find(std::to_string(door_->pid()) + "  John Smith"), std::string::npos) << list;
    EXPECT_NE(local_row.find("  LOCAL  N0CALL  "), std::string::npos) << list;
    EXPECT_NE(local_row.find(std::to_string(local->pid()) + "  (local)"), std::string::npos) << list;

    // The local session is picked by its number.
    const bool local_first = local_row.rfind("  1  ", 0) == 0;
    ASSERT_TRUE(local_first || local_row.rfind("  2  ", 0) == 0) << list;
    tmux_.keys({"-l", local_first ? "1" : "2"});
    tmux_.keys({"Enter"});
    ASSERT_TRUE(attached_screen("LOCAL  TNC [COM1]")) << screen();
    tmux_.keys({"C-]"});
    ASSERT_TRUE(wait_until([&] { return attach_codes() == "0\n"; }, WAIT_MS)) << attach_codes();

    // With the local session ended, the only one left is attached at once.
    local->signal(SIGTERM);
    EXPECT_EQ(local->finish(), EXIT_HANGUP);
    EXPECT_EQ(local->out(), "") << "its introduction went to its served screen";
    sysop_attaches(nodes);
    ASSERT_TRUE(attached_screen("BBS [COM1]")) << screen();
}

// Whoever could move or replace the console's socket could show the sysop a screen of
// their own and read what the sysop types: a place in a directory that another user
// owns, or that others may write to, is refused in one line with exit code 1 before
// either line is touched. A sticky directory (as /tmp is) may hold a unix:PATH, since
// nobody else can move a name of ours there, but not a directory of runs.
TEST_F(Attach, APlaceAnotherUserCouldTakeIsRefused)
{
    struct Case {
        const char* name;
        mode_t mode;          // the directory's, "shared"
        bool theirs;          // "shared" is the other user's
        const char* below;    // the rest of the FOSSIL_CONSOLE value, below "shared"
        const char* refusal;  // what is said of "shared"; empty: served there
    };
    const Case cases[] = {
        {"a directory of runs of another user's", 0700, true, "/", "owned by another user (uid 65534)"},
        {"a directory of runs others may write to", 0777, false, "/", "others may write to it (mode 0777)"},
        {"a directory of runs its group may write to", 0770, false, "/", "others may write to it (mode 0770)"},
        {"a sticky directory of runs", 01777, false, "/", "others may write to it (mode 1777)"},
        {"a directory of runs in one others may write to", 0777, false, "/nodes/",
         "others may write to it (mode 0777)"},
        {"a socket in a directory others may write to", 0777, false, "/node1.sock",
         "others may write to it (mode 0777)"},
        {"a socket in another user's directory", 0755, true, "/node1.sock", "owned by another user (uid 65534)"},
        {"a socket in a sticky directory, as in /tmp", 01777, false, "/node1.sock", ""},
    };
    int skipped = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        if (c.theirs && !can_act_as_another_user()) {
            ++skipped;
            continue;
        }
        const std::string shared = directory("shared" + std::to_string(i), c.mode, c.theirs);
        const std::string value = "unix:" + shared + c.below;
        if (*c.refusal == '\0') {
            std::unique_ptr<DoorRun> served = bbs_session(value);
            served->hang_up();
            EXPECT_EQ(served->finish(), EXIT_HANGUP) << served->err();
            continue;
        }
        TcpPeer other_tnc;
        DoorRun run(dir_.path(), {"BBS=1", "TNC=2"}, {{"FOSSIL_COM2", other_tnc.url()}, {"FOSSIL_CONSOLE", value}},
                    CallerLine::stdio, &other_tnc);
        EXPECT_EQ(run.finish(), EXIT_STARTUP) << run.err();
        EXPECT_EQ(run.err(), "\nCannot serve the local console: FOSSIL_CONSOLE=" + value + ": " + shared + ": " +
                                 c.refusal + "\n");
        EXPECT_EQ(run.out(), "") << "the caller is told nothing";
        EXPECT_FALSE(other_tnc.connected());
    }
    if (skipped > 0)
        GTEST_SKIP() << skipped << " cases need root, to be another user";
}

// Another user who may open the directory of runs (it is theirs to read) cannot hold
// the lock a run takes its place under: the next run starts as though they were not
// there.
TEST_F(Attach, AnotherUserCannotHoldThePlacesLock)
{
    if (!can_act_as_another_user())
        GTEST_SKIP() << "needs root, to be another user";
    open_to_other_users();
    const std::string nodes = directory("nodes", 0755);
    OtherUserProcess holder([&](int test) {
        int d = ::open(nodes.c_str(), O_RDONLY | O_DIRECTORY);
        const char said = d >= 0 && ::flock(d, LOCK_EX) == 0 ? 'R' : 'F';
        char done = 0;
        return ::write(test, &said, 1) == 1 && ::read(test, &done, 1) >= 0 ? 0 : 1;
    });
    ASSERT_EQ(holder.next_byte(WAIT_MS), 'R');
    door_ = bbs_session("unix:" + nodes + "/");
    EXPECT_TRUE(fs::exists(nodes + "/korvelin-" + std::to_string(door_->pid()) + ".sock"));
}

// A socket of another user's where the sysop looks, in a directory anyone may write to
// (as /tmp is), showing a screen that asks for a password: the sysop's side says whose
// it is and goes, before it asks for the screen or sends a key. So with a socket that
// another user owns, whoever serves it.
TEST_F(Attach, TheSysopAttachesOnlyToTheirOwnUsersSessions)
{
    if (!can_act_as_another_user())
        GTEST_SKIP() << "needs root, to be another user";
    open_to_other_users();
    const std::string shared = directory("shared", 01777);
    const std::string theirs = shared + "/korvelin-1.sock";
    OtherUserProcess impostor([&](int test) { return serve_as_impostor(theirs, test); });
    ASSERT_EQ(impostor.next_byte(WAIT_MS), 'R');

    sysop_attaches(shared + "/");
    ASSERT_TRUE(wait_until(
        [&] { return !attach_codes().empty() || screen().find("type your password") != std::string::npos; }, WAIT_MS))
        << screen();
    tmux_.keys({"-l", "secret"});
    tmux_.keys({"Enter"});
    EXPECT_EQ(attach_codes(), "1\n") << screen();
    EXPECT_EQ(read_file(dir_.file("attach-err")),
              "korvelin --attach: the session in " + shared + "/ is another user's (uid 65534); attach as that user\n");
    const Ran direct = attach_without_terminal(theirs);
    EXPECT_EQ(WEXITSTATUS(direct.status), 1);
    EXPECT_EQ(direct.out,
              "korvelin --attach: the session at " + theirs + " is another user's (uid 65534); attach as that user\n");
    EXPECT_EQ(impostor.sent(), "") << "A: the screen was asked for; K: a key was sent";

    door_ = bbs_session("unix:" + socket_);
    ASSERT_EQ(::lchown(socket_.c_str(), OTHER_UID, OTHER_GID), 0);
    const Ran owned = attach_without_terminal(socket_);
    EXPECT_EQ(WEXITSTATUS(owned.status), 1);
    EXPECT_EQ(owned.out,
              "korvelin --attach: the session at " + socket_ + " is another user's (uid 65534); attach as that user\n");
}

// A user who may not attach to the session in a directory is told it is there and
// whose it is, not that there is none.
TEST_F(Attach, AnotherUsersSessionIsSaidToBeThere)
{
    if (!can_act_as_another_user())
        GTEST_SKIP() << "needs root, to be another user";
    open_to_other_users();
    const std::string nodes = directory("nodes", 0755) + "/";
    door_ = bbs_session("unix:" + nodes);
    const std::string socket = nodes + "korvelin-" + std::to_string(door_->pid()) + ".sock";

    const Ran listed = run_as_other_user({KORVELIN_BINARY, "--attach", nodes}, WAIT_MS);
    EXPECT_EQ(WEXITSTATUS(listed.status), 1) << listed.out;
    EXPECT_EQ(listed.out,
              "korvelin --attach: the session in " + nodes + " is another user's (uid 0); attach as that user\n");
    const Ran direct = run_as_other_user({KORVELIN_BINARY, "--attach", socket}, WAIT_MS);
    EXPECT_EQ(WEXITSTATUS(direct.status), 1) << direct.out;
    EXPECT_EQ(direct.out,
              "korvelin --attach: the session at " + socket + " is another user's (uid 0); attach as that user\n");
}

// A socket's name is anyone's who may write to the directory: one that holds a
// terminal's commands (a new title, a cleared screen) is printed with them as "?".
TEST_F(Attach, ASocketsNameCannotWorkTheSysopsTerminal)
{
    const std::string nodes = dir_.file("nodes") + "/";
    door_ = bbs_session("unix:" + nodes + "korvelin-\x1b]2;PWNED\x07\x1b[2J.sock");
    // Its screen is taken, so that the attach says so, and names the socket.
    std::string why;
    const std::string path = nodes + "korvelin-\x1b]2;PWNED\x07\x1b[2J.sock";
    Fd taken_fd = connect_remote_socket(path, why);
    ASSERT_TRUE(taken_fd) << why;
    const int taken = taken_fd.get();
    const std::string attach = remote_message(RemoteMessage::attach);
    ASSERT_EQ(::send(taken, attach.data(), attach.size(), MSG_NOSIGNAL), static_cast<ssize_t>(attach.size()));
    RemoteReader reader;
    RemoteMessage type{};
    std::string payload;
    ASSERT_TRUE(receive_remote_message(taken, reader, type, payload, WAIT_MS, why) && type == RemoteMessage::hello);
    ASSERT_TRUE(receive_remote_message(taken, reader, type, payload, WAIT_MS, why) && type == RemoteMessage::frame);

    const Ran r = attach_without_terminal(nodes);
    taken_fd.reset();
    EXPECT_EQ(WEXITSTATUS(r.status), 1);
    EXPECT_EQ(r.out, "korvelin --attach: the screen of the session at " + nodes +
                         "korvelin-?]2;PWNED??[2J.sock is taken: another sysop is attached to it.\n")
        << shown(r.out);
}

// "!" on a console served on a socket: the sysop's terminal is at the other end, out of
// a shell's reach, so no shell runs and the screen says why in one line.
TEST_F(Attach, TheShellKeySaysWhyOnASocketConsole)
{
    const std::string ran = dir_.file("SHELL-RAN");
    dir_.write("shell.sh", "#!/bin/sh\ntouch '" + ran + "'\n");
    fs::permissions(dir_.file("shell.sh"), fs::perms::owner_all);
    door_ = std::make_unique<DoorRun>(dir_.path(), std::vector<std::string>{"LOCAL", "TNC=1", "MYCALL=N0CALL"},
                                      std::map<std::string, std::string>{{"FOSSIL_COM1", url(*tnc_)},
                                                                         {"FOSSIL_CONSOLE", "unix:" + socket_},
                                                                         {"COMSPEC", dir_.file("shell.sh")}},
                                      CallerLine::none);
    ASSERT_TRUE(wait_until([&] { return fs::exists(socket_); }, WAIT_MS));
    sysop_attaches(socket_);
    ASSERT_TRUE(attached_screen("LOCAL  TNC [COM1]")) << screen();
    tmux_.keys({"-l", "!"});
    EXPECT_TRUE(screen_shows("No shell: this console is served on a socket, and a shell needs a terminal."))
        << screen();
    EXPECT_TRUE(attached_screen("LOCAL  TNC [COM1]")) << screen();
    EXPECT_FALSE(fs::exists(ran));
}

// --attach is the attach's alone: wherever it stands, nothing of the command line
// reaches the session's, and a wrong one is answered with the attach's usage.
TEST_F(Attach, TheAttachsCommandLineNeverReachesTheSessions)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"BBS=1", "--attach", socket_}, std::vector<std::string>{"--attach"}}) {
        DoorRun run(dir_.path(), args, {}, CallerLine::none);
        EXPECT_EQ(run.finish(), 1);
        EXPECT_EQ(run.err().rfind("usage: korvelin --attach PATH", 0), 0u) << run.err();
        EXPECT_NE(run.err().find("Ctrl-] detaches"), std::string::npos) << run.err();
        EXPECT_EQ(run.out(), "");
        EXPECT_FALSE(fs::exists(dir_.file("tnc.log")));
    }
}

}  // namespace
