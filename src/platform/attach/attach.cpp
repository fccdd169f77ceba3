#include "platform/attach/attach.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cp437.h"
#include "platform/posix/clock.h"
#include "platform/posix/fd.h"
#include "platform/remote/remote_protocol.h"
#include "platform/remote/remote_socket.h"
#include "platform/terminal.h"

namespace {

// How long a session may take to answer: it looks at its socket at least every few
// tens of milliseconds, even when busy.
constexpr int ANSWER_MS = 3000;
// Keys typed faster than the session takes them wait here, up to this much.
constexpr std::size_t KEYS_BACKLOG = 4096;
// A lone ESC is looked at again this soon, for this long (curses holds it a moment
// to tell it from the start of a key's sequence).
constexpr int KEY_RETRY_MS = 5;
constexpr int KEY_RETRY_SPAN_MS = 100;

constexpr const char* USAGE = "usage: korvelin --attach PATH    (a session's socket, FOSSIL_CONSOLE=unix:PATH)\n"
                              "       korvelin --attach DIR/    (the sessions in DIR, FOSSIL_CONSOLE=unix:DIR/)\n"
                              "Ctrl-] detaches; the session goes on.\n";

// The signals that end the attach or resize its screen, through a pipe to the loop.
Pipe signal_pipe;

void on_signal(int sig)
{
    int saved = errno;
    auto b = static_cast<char>(sig);
    ssize_t n = write(signal_pipe.write.get(), &b, 1);
    (void)n;
    errno = saved;
}

// A caller's name is the BBS's and may hold anything, and so may a socket's name in a
// directory others write to: all that is printed here is shown as the PC would show
// it, with control bytes as '?', so that nothing in it can work this terminal.
std::string printable(std::string_view text)
{
    std::string out;
    for (char c : text) {
        auto b = static_cast<uint8_t>(c);
        if (b < 0x20 || b == 0x7F) {
            out += '?';
        } else if (b < 0x80) {
            out += c;
        } else {
            char32_t g = cp437_glyph(b);
            if (g < 0x800) {
                out += static_cast<char>(0xC0 | (g >> 6));
            } else {
                out += static_cast<char>(0xE0 | (g >> 12));
                out += static_cast<char>(0x80 | ((g >> 6) & 0x3F));
            }
            out += static_cast<char>(0x80 | (g & 0x3F));
        }
    }
    return out;
}

void say(const std::string& text)
{
    std::fputs(printable(text).c_str(), stderr);
    std::fputc('\n', stderr);
}

// What ends the attach, on standard output.
void tell(const std::string& text)
{
    std::fputs(printable(text).c_str(), stdout);
    std::fputc('\n', stdout);
}

std::string local_time(int64_t seconds)
{
    auto t = static_cast<time_t>(seconds);
    tm when{};
    localtime_r(&t, &when);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &when);
    return text;
}

bool send_all(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    long long give_up = monotonic_ms() + ANSWER_MS;
    while (done < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR) && monotonic_ms() < give_up) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
            continue;
        }
        return false;
    }
    return true;
}

struct Found {
    std::string path;
    RemoteHello hello;
};

// Who the session at `path` is; false (with the reason) when none answers there, or
// when the one there is another user's (then `other`, when given, is set to that user).
bool ask(const std::string& path, Fd& fd, RemoteReader& reader, RemoteHello& hello, std::string& why,
         uid_t* other = nullptr)
{
    fd = connect_remote_socket(path, why, other);
    if (!fd)
        return false;
    RemoteMessage type{};
    std::string payload;
    if (!receive_remote_message(fd.get(), reader, type, payload, ANSWER_MS, why) || type != RemoteMessage::hello ||
        !parse_hello(payload, hello)) {
        why = "no KORVELIN session answers at " + path;
        fd.reset();
        return false;
    }
    if (hello.version != REMOTE_PROTOCOL_VERSION) {
        why = "the session at " + path + " is of another KORVELIN version (console protocol " +
              std::to_string(hello.version) + ", this one speaks " + std::to_string(REMOTE_PROTOCOL_VERSION) + ")";
        fd.reset();
        return false;
    }
    return true;
}

// The live sessions in `dir` that are ours to attach to, in the order they began, and
// the user of each socket there that is another user's; false when `dir` cannot be read.
bool live_sessions(const std::string& dir, std::vector<Found>& found, std::vector<uid_t>& others)
{
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return false;
    while (dirent* e = readdir(d)) {
        std::string path = dir + (dir.back() == '/' ? "" : "/") + e->d_name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
            continue;
        Fd fd;
        RemoteReader reader;
        Found f{path, {}};
        std::string ignored;
        auto other = static_cast<uid_t>(-1);
        if (ask(path, fd, reader, f.hello, ignored, &other)) {
            fd.reset();
            found.push_back(f);
        } else if (other != static_cast<uid_t>(-1)) {
            others.push_back(other);
        }
    }
    closedir(d);
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.hello.since != b.hello.since ? a.hello.since < b.hello.since : a.path < b.path;
    });
    return true;
}

// There are sessions in `dir` and all are other users' (`others` has each one's user):
// whose they are, and what to do.
std::string others_only(const std::string& dir, std::vector<uid_t> others)
{
    const std::size_t count = others.size();
    std::sort(others.begin(), others.end());
    others.erase(std::unique(others.begin(), others.end()), others.end());
    std::string users;
    for (uid_t uid : others)
        users += (users.empty() ? "uid " : ", uid ") + std::to_string(uid);
    if (count == 1)
        return "the session in " + dir + " is another user's (" + users + "); attach as that user";
    return "the " + std::to_string(count) + " sessions in " + dir + " are other users' (" + users +
           "); attach as their user";
}

// The session to attach to in `dir`: the only one, or the sysop's pick; the exit code
// when there is none to attach to (-1: `path` is set).
int choose_session(const std::string& dir, std::string& path)
{
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) {
        say("korvelin --attach: " + dir + ": " + std::strerror(errno));
        return 1;
    }
    if (!S_ISDIR(st.st_mode)) {
        say("korvelin --attach: " + dir + ": not a directory");
        return 1;
    }
    std::vector<Found> sessions;
    std::vector<uid_t> others;
    if (!live_sessions(dir, sessions, others)) {
        say("korvelin --attach: " + dir + ": " + std::strerror(errno));
        return 1;
    }
    if (sessions.empty()) {
        say("korvelin --attach: " + (others.empty() ? "no live session in " + dir : others_only(dir, others)));
        return 1;
    }
    if (sessions.size() == 1) {
        path = sessions.front().path;
        return -1;
    }
    tell("KORVELIN sessions in " + dir + ":");
    std::printf("     %-5s  %-9s  %-16s  %7s  %s\n", "MODE", "CALLSIGN", "SINCE", "PROCESS", "CALLER");
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        const RemoteHello& h = sessions[i].hello;
        std::printf("%3zu  %-5s  %-9s  %-16s  %7u  %s%s\n", i + 1, h.local ? "LOCAL" : "BBS",
                    printable(h.callsign).c_str(), local_time(h.since).c_str(), h.pid,
                    h.local ? "(local)" : printable(h.caller).c_str(), h.taken ? "  [screen taken]" : "");
    }
    std::printf("Attach to which (1-%zu, Enter for none)? ", sessions.size());
    std::fflush(stdout);
    std::string answer;
    if (!std::getline(std::cin, answer) || answer.empty())
        return 0;
    char* end = nullptr;
    long pick = std::strtol(answer.c_str(), &end, 10);
    if (end == answer.c_str() || *end != '\0' || pick < 1 || pick > static_cast<long>(sessions.size())) {
        say("korvelin --attach: no session " + answer);
        return 1;
    }
    path = sessions[static_cast<std::size_t>(pick - 1)].path;
    return -1;
}

enum class End { detached, ended, lost, signalled };

// The screen as the session sends it, drawn on the sysop's terminal.
class Viewer {
public:
    // `reader` holds what came after the session's first answer.
    Viewer(int fd, RemoteReader reader) : fd_(fd), reader_(std::move(reader)) {}

    bool apply(const std::string& payload)
    {
        uint32_t rung = 0;
        if (!apply_frame(payload, screen_, rung))
            return false;
        // Only the bells rung since the attach ring here.
        if (!have_bells_)
            first_bells_ = rung;
        have_bells_ = true;
        screen_.bells = rung - first_bells_;
        return true;
    }

    End run(Terminal& terminal)
    {
        End end = End::lost;
        terminal.draw(screen_);
        if (!take_messages(terminal, end))
            return end;
        for (;;) {
            std::array<pollfd, 3> fds = {{{signal_pipe.read.get(), POLLIN, 0},
                                          {terminal.fd(), POLLIN, 0},
                                          {fd_, static_cast<short>(POLLIN | (keys_.empty() ? 0 : POLLOUT)), 0}}};
            int timeout = monotonic_ms() < retry_until_ ? KEY_RETRY_MS : -1;
            if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
                return End::lost;
            if (!take_signals(fds[0].revents, terminal, end) || !take_keys(fds[1].revents, terminal, end) ||
                !send_keys(end) || !receive(fds[2].revents, terminal, end))
                return end;
        }
    }

private:
    // A SIGWINCH fits the screen to the terminal again; any other signal ends the
    // attach. False at the end, which `end` then tells.
    bool take_signals(short revents, Terminal& terminal, End& end)
    {
        if ((revents & POLLIN) == 0)
            return true;
        char sig = 0;
        while (read(signal_pipe.read.get(), &sig, 1) == 1) {
            if (sig == SIGWINCH) {
                terminal.fit();
            } else {
                end = End::signalled;
                return false;
            }
        }
        return true;
    }

    // The sysop's keys, kept to be sent; the detach key ends the attach.
    bool take_keys(short revents, Terminal& terminal, End& end)
    {
        // The sysop's terminal has gone (its SIGHUP may be ignored): nothing more can
        // be typed or shown.
        if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            end = End::signalled;
            return false;
        }
        bool typed = false;
        for (int key = terminal.read_key(); key >= 0; key = terminal.read_key()) {
            typed = true;
            if (key == ATTACH_DETACH_KEY) {
                end = End::detached;
                return false;
            }
            if (keys_.size() < KEYS_BACKLOG)
                keys_ += key_message(key);
        }
        // A key sequence half read (a lone ESC) is looked at again soon.
        if ((revents & POLLIN) != 0 && !typed)
            retry_until_ = monotonic_ms() + KEY_RETRY_SPAN_MS;
        return true;
    }

    bool send_keys(End& end)
    {
        if (keys_.empty())
            return true;
        ssize_t n = send(fd_, keys_.data(), keys_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0)
            keys_.erase(0, static_cast<std::size_t>(n));
        else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            end = End::lost;
            return false;
        }
        return true;
    }

    // What the session sent: its frames drawn, or the end of the attach.
    bool receive(short revents, Terminal& terminal, End& end)
    {
        if ((revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            return true;
        char buffer[16384];
        ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            end = End::lost;
            return false;
        }
        if (n > 0)
            reader_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        return take_messages(terminal, end);
    }

    // Every frame that has come is taken in before one draw; false at the end of the
    // attach, which `end` then tells.
    bool take_messages(Terminal& terminal, End& end)
    {
        RemoteMessage type{};
        std::string payload;
        bool changed = false;
        while (reader_.next(type, payload)) {
            if (type == RemoteMessage::ended) {
                end = End::ended;
                return false;
            }
            if (type != RemoteMessage::frame || !apply(payload)) {
                end = End::lost;
                return false;
            }
            changed = true;
        }
        if (changed)
            terminal.draw(screen_);
        return true;
    }

    int fd_;
    RemoteReader reader_;
    Screen screen_{};
    std::string keys_;
    bool have_bells_ = false;
    uint32_t first_bells_ = 0;
    long long retry_until_ = 0;  // a key sequence half read is looked at again until then
};

// Takes the signals for the length of the attach, and gives them back.
class AttachSignals {
public:
    AttachSignals()
    {
        make_pipe(signal_pipe, O_CLOEXEC | O_NONBLOCK);
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        // SIGWINCH is ours before curses starts, so that curses leaves it to us.
        for (std::size_t i = 0; i < SIGNALS.size(); ++i)
            sigaction(SIGNALS[i], &sa, &saved_[i]);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &saved_pipe_);
    }
    ~AttachSignals()
    {
        for (std::size_t i = 0; i < SIGNALS.size(); ++i)
            sigaction(SIGNALS[i], &saved_[i], nullptr);
        sigaction(SIGPIPE, &saved_pipe_, nullptr);
        signal_pipe = Pipe();
    }
    AttachSignals(const AttachSignals&) = delete;
    AttachSignals& operator=(const AttachSignals&) = delete;

private:
    static constexpr std::array<int, 5> SIGNALS = {SIGWINCH, SIGHUP, SIGTERM, SIGINT, SIGQUIT};
    std::array<struct sigaction, 5> saved_{};
    struct sigaction saved_pipe_ {};
};

int attach_to(const std::string& path)
{
    Fd fd;
    std::string why;
    RemoteHello hello;
    RemoteReader reader;
    if (!ask(path, fd, reader, hello, why)) {
        say("korvelin --attach: " + why);
        return 1;
    }
    RemoteMessage type{};
    std::string payload;
    if (!send_all(fd.get(), remote_message(RemoteMessage::attach)) ||
        !receive_remote_message(fd.get(), reader, type, payload, ANSWER_MS, why)) {
        fd.reset();
        say("korvelin --attach: the session at " + path + " did not answer (" + why + ")");
        return 1;
    }
    if (type != RemoteMessage::frame) {
        fd.reset();
        if (type == RemoteMessage::taken)
            say("korvelin --attach: the screen of the session at " + path +
                " is taken: another sysop is attached to it.");
        else if (type == RemoteMessage::ended)
            say("korvelin --attach: the session at " + path + " has just ended.");
        else
            say("korvelin --attach: the session at " + path + " said something this one does not understand.");
        return 1;
    }

    Viewer viewer(fd.get(), std::move(reader));
    End end = End::lost;
    {
        AttachSignals signals;
        Terminal terminal;
        if (!viewer.apply(payload)) {
            fd.reset();
            say("korvelin --attach: the session at " + path + " sent a broken screen.");
            return 1;
        }
        if (!terminal.open(nullptr)) {
            fd.reset();
            say("korvelin --attach needs a terminal that can place the cursor (TERM set, on a terminal).");
            return 1;
        }
        end = viewer.run(terminal);
        terminal.close();
    }
    fd.reset();
    switch (end) {
    case End::detached: tell("Detached from the KORVELIN session at " + path + "; it goes on."); return 0;
    case End::ended: tell("The KORVELIN session at " + path + " has ended."); return 0;
    case End::signalled: tell("Detached from the KORVELIN session at " + path + " (signal); it goes on."); return 1;
    case End::lost: break;
    }
    tell("The connection to the KORVELIN session at " + path + " was lost.");
    return 1;
}

}  // namespace

bool attach_requested(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--attach") == 0)
            return true;
    return false;
}

int attach_main(int argc, const char* const* argv)
{
    if (argc != 3 || std::strcmp(argv[1], "--attach") != 0 || argv[2][0] == '\0') {
        std::fputs(USAGE, stderr);
        return 1;
    }
    std::string target = argv[2];
    struct stat st {};
    bool dir = target.back() == '/' || (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    if (!dir)
        return attach_to(target);
    std::string path;
    int code = choose_session(target, path);
    return code >= 0 ? code : attach_to(path);
}
