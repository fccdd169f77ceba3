// Whole BBS sessions of the real binary ended at random moments, as a BBS ends its
// doors: the caller's line closes, the BBS sends SIGHUP or SIGTERM, or one of these
// and then another. A seeded schedule says, for each run, what the session does (the
// caller works the mailbox on the air, calls a station that does not answer, chats
// with the sysop, reads the texts, leaves with CTRL X, or is pre-empted by the sysop),
// how it is ended and when: 0 to 1.5 s after the door has taken its signals, so that
// the end falls anywhere from the door files to the session's own end. What must hold
// every time: the door is gone within the BBS's grace with the exit code of the way it
// ended; the TNC was given the station's callsign in command mode, after a link it
// held was cleared, and is left idle under it; tnc.log holds only whole lines, the
// session's own once it had begun; no process is left in the door's directory, and no
// file but tnc.log is made there or taken away.
//
// A run that fails is told with its schedule; HANGUP_SEED and HANGUP_ONLY (a run's
// number) in the environment repeat it alone.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "door_run.h"
#include "files.h"
#include "log_lines.h"
#include "platform/remote/remote_protocol.h"
#include "scratch_dir.h"
#include "seam/exit_codes.h"
#include "text.h"
#include "tncsim_process.h"
#include "waits.h"

namespace hangups {

namespace fs = std::filesystem;

// How long a BBS waits after its SIGHUP before it sends SIGTERM: the door must be gone
// by then, however and whenever it was ended.
constexpr int BBS_GRACE_MS = 5000;
constexpr int LATEST_MS = 1500;  // the latest moment of an end, after the signals are taken

constexpr int KEY_ESC = 27;
constexpr int KEY_CTRL_K = 11;

enum class EndKind { line, sighup, sigterm, line_then_sighup, sighup_then_sigterm };
enum class Script { air, calling, chat, texts, leave, preempt };

inline const char* name_of(EndKind k)
{
    switch (k) {
    case EndKind::line: return "the caller's line closes";
    case EndKind::sighup: return "SIGHUP";
    case EndKind::sigterm: return "SIGTERM";
    case EndKind::line_then_sighup: return "the line closes, then SIGHUP";
    case EndKind::sighup_then_sigterm: return "SIGHUP, then SIGTERM";
    }
    return "?";
}

inline const char* name_of(Script s)
{
    switch (s) {
    case Script::air: return "works the mailbox on the air";
    case Script::calling: return "calls a station that does not answer";
    case Script::chat: return "chats with the sysop";
    case Script::texts: return "reads the texts";
    case Script::leave: return "leaves with CTRL X";
    case Script::preempt: return "is pre-empted on the air";
    }
    return "?";
}

// Where a session was when its end came.
enum class Phase { before_relay, opening, off_air, connecting, on_air, chat, text_file, leaving, ending, after_end };

inline const char* name_of(Phase p)
{
    switch (p) {
    case Phase::before_relay: return "before the relay";
    case Phase::opening: return "during the opening";
    case Phase::off_air: return "off the air";
    case Phase::connecting: return "while a link is set up";
    case Phase::on_air: return "on the air";
    case Phase::chat: return "in chat";
    case Phase::text_file: return "during a text file";
    case Phase::leaving: return "while the exit is asked";
    case Phase::ending: return "during the session's own end";
    case Phase::after_end: return "after the door had ended";
    }
    return "?";
}

struct Schedule {
    uint64_t seed = 0;
    int index = 0;
    Script script = Script::air;
    EndKind kind = EndKind::line;
    int delay_ms = 0;   // the end, after the door has taken its signals
    int lead_ms = 0;    // CTRL X or CTRL K: this long before the end
    int second_ms = 0;  // the second of two ends: this long after the first
};

// Run `index` of the schedule `seed`: the same on every machine (the engine's numbers
// are fixed by the standard; no distribution of the library is used). Early moments
// are drawn more often than late ones (the start of a session is short and busy).
inline Schedule schedule(uint64_t seed, int index)
{
    std::mt19937_64 gen(seed * 1000003u + static_cast<uint64_t>(index));
    auto below = [&gen](uint64_t n) { return static_cast<int>(gen() % n); };
    Schedule s;
    s.seed = seed;
    s.index = index;
    s.script = static_cast<Script>(below(6));
    s.kind = static_cast<EndKind>(below(5));
    const double u = static_cast<double>(gen() >> 11) / static_cast<double>(1ULL << 53);
    s.delay_ms = static_cast<int>(std::lround(LATEST_MS * u * u));
    s.lead_ms = below(400);
    s.second_ms = below(300);
    return s;
}

inline std::string describe(const Schedule& s)
{
    std::ostringstream out;
    out << "run " << s.index << " of seed " << s.seed << ": the caller " << name_of(s.script) << "; " << name_of(s.kind)
        << " at " << s.delay_ms << " ms";
    if (s.kind == EndKind::line_then_sighup || s.kind == EndKind::sighup_then_sigterm)
        out << ", the second " << s.second_ms << " ms later";
    if (s.script == Script::leave || s.script == Script::preempt)
        out << ", the exit asked " << s.lead_ms << " ms before";
    out << " (HANGUP_SEED=" << s.seed << " HANGUP_ONLY=" << s.index << " repeats it)";
    return out.str();
}

// The sysop at the session's console on its socket: attaches as soon as the socket
// is served, sends keys, and reads and drops the frames.
class SysopConsole {
public:
    explicit SysopConsole(std::string path) : path_(std::move(path)) {}
    SysopConsole(const SysopConsole&) = delete;
    SysopConsole& operator=(const SysopConsole&) = delete;

    void key(int code)
    {
        pending_ += key_message(code);
        service();
    }

    // Called between every look at the session.
    void service()
    {
        if (!fd_ && !ended_)
            attach();
        if (!fd_)
            return;
        while (!pending_.empty()) {
            const ssize_t n = ::send(fd_.get(), pending_.data(), pending_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0)
                break;
            pending_.erase(0, static_cast<std::size_t>(n));
        }
        char sink[8192];
        for (;;) {
            const ssize_t n = ::recv(fd_.get(), sink, sizeof sink, MSG_DONTWAIT);
            if (n > 0)
                continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                fd_.reset();
                ended_ = true;
            }
            return;
        }
    }

private:
    void attach()
    {
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        if (path_.size() >= sizeof sa.sun_path)
            return;
        std::copy(path_.begin(), path_.end(), sa.sun_path);
        fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd_ && ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
            fd_.reset();
        if (!fd_)
            return;
        pending_.insert(0, remote_message(RemoteMessage::attach));
    }

    std::string path_;
    Fd fd_;
    bool ended_ = false;
    std::string pending_;
};

// Whether process `pid` is the korvelin binary with its handlers for SIGHUP and
// SIGTERM in place (before that a signal ends it as it ends any program).
inline bool signals_taken(pid_t pid)
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec || !fs::equivalent(exe, KORVELIN_BINARY, ec))
        return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("SigCgt:", 0) != 0)
            continue;
        const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
        const unsigned long long wanted = (1ULL << (SIGHUP - 1)) | (1ULL << (SIGTERM - 1));
        return (caught & wanted) == wanted;
    }
    return false;
}

// Whether process `pid` has ended (and waits to be reaped).
inline bool has_ended(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const std::size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z' || stat[paren + 2] == 'X';
}

// The names of the files in `dir`.
inline std::set<std::string> file_names(const fs::path& dir)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec))
        names.insert(entry.path().filename().string());
    return names;
}

// The processes whose current directory is `dir`: whatever the door started and left
// running is there.
inline std::vector<int> processes_in(const fs::path& dir)
{
    std::vector<int> pids;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code gone;
        const fs::path cwd = fs::read_symlink(entry.path() / "cwd", gone);
        if (!gone && fs::equivalent(cwd, dir, gone) && !has_ended(std::stoi(name)))
            pids.push_back(std::stoi(name));
    }
    return pids;
}

// What was counted over the runs, for the record of what the runs went through.
struct Tally {
    std::map<std::string, int> where;  // phase of the end, and how it came
    long long longest_end_ms = 0;
    int runs = 0;

    std::string report() const
    {
        std::ostringstream out;
        out << runs << " runs; the longest end " << longest_end_ms << " ms\n";
        for (const auto& [what, n] : where)
            out << "  " << n << "  " << what << "\n";
        return out.str();
    }
};

// The files of a BBS's door directory, shared by every run, so that tnc.log grows.
inline void lay_out_door_directory(const fs::path& dir)
{
    door_run::write_listed_caller(dir);
    // A help text long enough to take the caller's line a good while.
    std::string help;
    for (int i = 0; i < 4000; ++i)
        help += "Line " + std::to_string(i) + " of the TNC help: C CALL connects, D disconnects.\r\n";
    write_file(dir / "tnc-help.txt", help + "End of the TNC help.\r\n");
    write_file(dir / "commands.txt", "KORVELIN commands: CTRL X leaves, CTRL I informs.\r\n");
    write_file(dir / "pre-empt.txt", "The sysop needs the station now.\r\n");
}

// One run of the schedule in the door directory `dir`.
class HangupRun {
public:
    HangupRun(const Schedule& s, const fs::path& dir, Tally& tally)
        : s_(s), dir_(dir), sock_((dir / "sysop.sock").string()), sysop_(sock_), tally_(tally)
    {
    }

    void go()
    {
        SCOPED_TRACE(describe(s_));
        ASSERT_GT(tnc_.port(), 0) << "tncsim did not start";
        const int log_before = whole_log_lines(read_file(dir_ / "tnc.log"), "John Smith [W1ABC]");
        ASSERT_GE(log_before, 0) << "tnc.log was broken before this run";
        const std::set<std::string> files_before = file_names(dir_);
        const std::string url = "rfc2217://127.0.0.1:" + std::to_string(tnc_.port());
        run_ = std::make_unique<DoorRun>(
            dir_, std::vector<std::string>{"BBS=1", "TNC=2"},
            std::map<std::string, std::string>{{"FOSSIL_COM2", url}, {"FOSSIL_CONSOLE", "unix:" + sock_}},
            CallerLine::fd);
        ASSERT_TRUE(wait_until([&] { return signals_taken(run_->pid()); }, door_run::STEP_MS))
            << "the door never took its signals: " << run_->err();
        due_ = clock_ms() + s_.delay_ms;
        play();
        if (!fired_)
            fire();
        second_end();

        const bool ended = run_->until([&] { return has_ended(run_->pid()); }, door_run::RUN_MS);
        const long long took = clock_ms() - fired_at_;
        const int code = run_->finish();
        ASSERT_TRUE(ended) << "still running " << door_run::RUN_MS << " ms after the end; " << tnc_story();
        tally_.runs += 1;
        tally_.longest_end_ms = std::max(tally_.longest_end_ms, took);
        tally_.where[std::string(name_of(phase_)) + ", " + name_of(s_.kind)] += 1;

        EXPECT_LE(took, BBS_GRACE_MS) << "the end took " << took << " ms " << name_of(phase_);
        check_exit_code(code);
        check_tnc();
        const int log_after = whole_log_lines(read_file(dir_ / "tnc.log"), "John Smith [W1ABC]");
        EXPECT_GE(log_after, 0) << "tnc.log holds a broken line: " << shown(read_file(dir_ / "tnc.log"));
        if (log_after >= 0) {
            const int added = log_after - log_before;
            EXPECT_TRUE(added == 1 || (added == 0 && phase_ == Phase::before_relay))
                << added << " lines added " << name_of(phase_);
        }
        EXPECT_FALSE(fs::exists(sock_)) << "the console's socket was left behind";
        std::set<std::string> files_after = file_names(dir_);
        files_after.erase("tnc.log");
        std::set<std::string> expected = files_before;
        expected.erase("tnc.log");
        EXPECT_EQ(files_after, expected) << "files made or removed " << name_of(phase_);
        EXPECT_EQ(processes_in(dir_), std::vector<int>{}) << "processes left in the door's directory";
        EXPECT_FALSE(has_sanitizer_report(run_->err())) << run_->err();
    }

private:
    // ---- the session's side, until the end comes ----

    // The script of the run; each step gives up once the end has come.
    void play()
    {
        if (!relay_up())
            return;
        switch (s_.script) {
        case Script::air: on_the_air(); break;
        case Script::calling: calling(); break;
        case Script::chat: chat(); break;
        case Script::texts: texts(); break;
        case Script::leave: leave(); break;
        case Script::preempt: preempt(); break;
        }
    }

    bool relay_up()
    {
        if (!caller_text("MYCALL was") || !caller_text("cmd:"))
            return false;
        phase_ = Phase::off_air;
        return true;
    }

    void on_the_air()
    {
        if (!connect_mailbox())
            return;
        while (command("L\r", "N0BBS> ") && command("R 1\r", "N0BBS> ")) {
        }
    }

    void calling()
    {
        phase_ = Phase::connecting;
        run_->type("C W9XYZ\r");
        pause(LATEST_MS);
    }

    void chat()
    {
        for (;;) {
            sysop_.key(KEY_ESC);
            if (!caller_text("Greetings, W1ABC"))
                return;
            phase_ = Phase::chat;
            run_->type("hello\r");
            for (int key : {int{'h'}, int{'i'}, int{'\r'}})
                sysop_.key(key);
            if (!pause(100))
                return;
            sysop_.key(KEY_ESC);
            if (!caller_text("LEAVING chat mode") || !caller_text("cmd:"))
                return;
            phase_ = Phase::off_air;
        }
    }

    void texts()
    {
        for (;;) {
            phase_ = Phase::text_file;
            if (!command("\t", "End of the TNC help.") || !caller_text("cmd:") || !command("!", "cmd:") ||
                !command("?", "cmd:"))
                return;
        }
    }

    void leave()
    {
        if (!pause(static_cast<int>(due_ - s_.lead_ms - clock_ms())))
            return;
        phase_ = Phase::leaving;
        run_->type("\x18");
        if (!caller_text("Are you sure? "))
            return;
        run_->type("y");
        phase_ = Phase::ending;
        pause(LATEST_MS);
    }

    void preempt()
    {
        if (!connect_mailbox() || !pause(static_cast<int>(due_ - s_.lead_ms - clock_ms())))
            return;
        sysop_.key(KEY_CTRL_K);
        sysop_.key('y');
        phase_ = Phase::ending;
        pause(LATEST_MS);
    }

    bool connect_mailbox()
    {
        phase_ = Phase::connecting;
        if (!command("C N0BBS\r", "N0BBS> "))
            return false;
        phase_ = Phase::on_air;
        return true;
    }

    bool command(const std::string& typed, const std::string& answer)
    {
        run_->type(typed);
        return caller_text(answer);
    }

    // Waits for `text` to reach the caller after what earlier waits passed over; false
    // when the end came first.
    bool caller_text(const std::string& text)
    {
        return wait(
            [&] {
                const std::size_t at = run_->caller().find(text, cursor_);
                if (at == std::string::npos)
                    return false;
                cursor_ = at + text.size();
                return true;
            },
            door_run::STEP_MS);
    }

    bool pause(int ms)
    {
        wait([] { return false; }, std::max(ms, 0));
        return !fired_;
    }

    // Pumps the run until `done` holds or `ms` pass; the end comes when it is due.
    // False once the end has come, or when `done` never held.
    bool wait(const std::function<bool()>& done, int ms)
    {
        const long long until = clock_ms() + ms;
        for (;;) {
            if (fired_)
                return false;
            const long long now = clock_ms();
            if (now >= due_) {
                fire();
                return false;
            }
            const long long step = std::min(until, due_) - now;
            if (step <= 0)
                return false;
            if (run_->until(
                    [&] {
                        sysop_.service();
                        return done();
                    },
                    static_cast<int>(step)))
                return true;
        }
    }

    // ---- the end ----

    void fire()
    {
        fired_ = true;
        fired_at_ = clock_ms();
        if (phase_ == Phase::before_relay && run_->caller().find("To return to the BBS") != std::string::npos)
            phase_ = Phase::opening;
        if (has_ended(run_->pid()))
            phase_ = Phase::after_end;
        closing_seen_ = run_->caller().find("Returning to BBS.") != std::string::npos;
        switch (s_.kind) {
        case EndKind::line:
        case EndKind::line_then_sighup: run_->hang_up(); break;
        case EndKind::sighup:
        case EndKind::sighup_then_sigterm: run_->signal(SIGHUP); break;
        case EndKind::sigterm: run_->signal(SIGTERM); break;
        }
    }

    void second_end()
    {
        if (!insisted())
            return;
        run_->until(
            [&] {
                sysop_.service();
                return clock_ms() >= fired_at_ + s_.second_ms;
            },
            s_.second_ms + 100);
        run_->signal(s_.kind == EndKind::line_then_sighup ? SIGHUP : SIGTERM);
    }

    // ---- what must hold ----

    // Whether `code` says the door was ended by a signal this run sent: in the last
    // moments of a door's own end its handlers are given back, and the BBS's signal
    // then ends it as any program (its work done, as check_tnc sees).
    bool killed_by_ours(int code) const
    {
        const bool hup = s_.kind != EndKind::line && s_.kind != EndKind::sigterm;
        const bool term = s_.kind == EndKind::sigterm || s_.kind == EndKind::sighup_then_sigterm;
        return (hup && code == 128 + SIGHUP) || (term && code == 128 + SIGTERM);
    }

    void check_exit_code(int code)
    {
        if (phase_ == Phase::after_end) {
            EXPECT_EQ(code, EXIT_NORMAL) << "the session had ended by itself; " << run_->err();
        } else if (closing_seen_) {
            EXPECT_TRUE(code == EXIT_NORMAL || killed_by_ours(code))
                << "the session had ended by itself; exit code " << code << "; " << run_->err();
        } else if (phase_ == Phase::ending) {
            // The exit was confirmed; whether the door had read the answer before the
            // hang-up came is the door's to know.
            EXPECT_TRUE(code == EXIT_NORMAL || code == EXIT_HANGUP || killed_by_ours(code))
                << "exit code " << code << "; " << run_->err();
        } else {
            EXPECT_EQ(code, EXIT_HANGUP) << "ended " << name_of(phase_) << "; " << run_->err();
        }
    }

    // The TNC as the door left it: if the door sent it anything, what follows the last
    // Ctrl-C is the disconnect (which clears a link, and calls off one being set up)
    // and the station's callsign, after the carrier fell if it was up; and the TNC
    // answers in command mode, off the air, under the station's callsign. A door that
    // never spoke to it left it as it was.
    void check_tnc()
    {
        const std::string sent = tnc_.received();
        if (sent.empty()) {
            EXPECT_EQ(phase_, Phase::before_relay) << "the door never spoke to the TNC";
            EXPECT_TRUE(tnc_.left("NOCALL", "DISCONNECTED"));
            return;
        }
        const std::size_t ctrl_c = sent.rfind('\x03');
        ASSERT_NE(ctrl_c, std::string::npos) << "no Ctrl-C; " << tnc_story();
        const std::string tail = sent.substr(ctrl_c + 1);
        EXPECT_EQ(tail, "D\rmycall K9STN\r") << "after the last Ctrl-C; " << tnc_story();
        const std::vector<std::string> record = tnc_.record();
        const std::size_t broke = record_line_of(record, ctrl_c);
        const std::size_t call = record_line_of(record, sent.rfind("mycall"));
        bool up = false;
        for (std::size_t i = 0; i < broke && i < record.size(); ++i)
            if (record[i] == "carrier up" || record[i] == "carrier down")
                up = record[i] == "carrier up";
        if (up && !insisted()) {
            const auto down = std::find(record.begin() + static_cast<long>(broke), record.end(), "carrier down");
            EXPECT_LT(down - record.begin(), static_cast<long>(call))
                << "the callsign went before the link was cleared; " << tnc_story();
        } else if (up) {
            // A second signal leaves the end too little time to see the link fall: the
            // disconnect went in command mode all the same, and the link falls after.
            EXPECT_TRUE(wait_until([&] { return tnc_.find("carrier down", broke) >= 0; }, 3000))
                << "the link was never cleared; " << tnc_story();
        }
        EXPECT_TRUE(tnc_.left("K9STN", "DISCONNECTED")) << tnc_story();
    }

    // Whether the BBS sent a second end after the first.
    bool insisted() const { return s_.kind == EndKind::line_then_sighup || s_.kind == EndKind::sighup_then_sigterm; }

    // The record line that holds byte `at` of what the door sent.
    static std::size_t record_line_of(const std::vector<std::string>& record, std::size_t at)
    {
        std::size_t seen = 0;
        for (std::size_t i = 0; i < record.size(); ++i) {
            if (record[i].rfind("data ", 0) == 0)
                seen += tncsim_record_data(record[i] + "\n").size();
            if (seen > at)
                return i;
        }
        return record.size();
    }

    std::string tnc_story() const
    {
        return name_of(phase_) + std::string("; the TNC's record:\n") + read_file_lines(tnc_.record());
    }

    static std::string read_file_lines(const std::vector<std::string>& lines)
    {
        std::string out;
        for (const std::string& l : lines)
            out += "  " + l + "\n";
        return out;
    }

    Schedule s_;
    fs::path dir_;
    std::string sock_;
    SysopConsole sysop_;
    Tally& tally_;
    // A TNC that takes a while to set up and clear a link, as a radio does, and keeps
    // calling a station that does not answer for longer than any run.
    RecordingTnc tnc_{{"--link-ms", "150", "--retry-ms", "3000"}};
    std::unique_ptr<DoorRun> run_;
    std::size_t cursor_ = 0;
    Phase phase_ = Phase::before_relay;
    long long due_ = 0;
    bool fired_ = false;
    long long fired_at_ = 0;
    bool closing_seen_ = false;
};

// The schedule `seed` from run 0 to `runs` - 1, or the one run HANGUP_ONLY names, with
// HANGUP_SEED in place of `seed` when it is set.
inline void run_schedule(uint64_t seed, int runs)
{
    ::signal(SIGPIPE, SIG_IGN);
    if (const char* s = std::getenv("HANGUP_SEED"))
        seed = std::strtoull(s, nullptr, 10);
    int first = 0;
    if (const char* only = std::getenv("HANGUP_ONLY")) {
        first = std::atoi(only);
        runs = first + 1;
    }
    ScratchDir scratch("korvelin-hangups");
    lay_out_door_directory(scratch.path());
    Tally tally;
    for (int i = first; i < runs; ++i) {
        HangupRun run(schedule(seed, i), scratch.path(), tally);
        run.go();
    }
    std::cout << tally.report();
    ::testing::Test::RecordProperty("longest_end_ms", static_cast<int>(tally.longest_end_ms));
}

}  // namespace hangups
