// The TNC emulator (tncsim) run for a test: started with the options a test gives, its
// port read from the line it prints once it listens, commands sent to its standard
// input, and the record it keeps of what it was sent read back as bytes.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files.h"
#include "harness/process.h"
#include "platform/posix/fd.h"
#include "platform/posix/socket.h"
#include "scratch_dir.h"
#include "text.h"
#include "waits.h"

// The bytes of the data lines (data "...") of a tncsim record, in order, C escapes
// undone; from the record's line `from_line` on.
inline std::string tncsim_record_data(const std::string& record, std::size_t from_line = 0)
{
    std::string out;
    std::istringstream lines(record);
    std::string line;
    for (std::size_t n = 0; std::getline(lines, line); ++n) {
        if (n < from_line || line.rfind("data \"", 0) != 0 || line.size() < 7)
            continue;
        const std::string_view s = std::string_view(line).substr(6, line.size() - 7);
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] != '\\' || i + 1 >= s.size()) {
                out += s[i];
                continue;
            }
            const char e = s[++i];
            if (e == 'r')
                out += '\r';
            else if (e == 'n')
                out += '\n';
            else if (e == 't')
                out += '\t';
            else if (e == 'x' && i + 2 < s.size()) {
                out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
                i += 2;
            } else
                out += e;
        }
    }
    return out;
}

// One tncsim process. With `with_control` its standard input is the control channel
// ("--control -"), and it ends when that closes; the destructor makes sure of that,
// with SIGTERM and SIGKILL after two seconds each, and reaps it.
class TncsimProcess {
public:
    static constexpr int START_MS = 5000;  // longest the emulator may take to listen

    explicit TncsimProcess(std::vector<std::string> args, bool with_control = true)
    {
        Pipe in;
        Pipe out;
        if (!make_pipe(in, O_CLOEXEC) || !make_pipe(out, O_CLOEXEC))
            return;
        err_path_ = dir_.file("stderr");
        const Fd err(::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        harness::Launch launch;
        launch.argv = {TNCSIM_BINARY};
        if (with_control) {
            launch.argv.push_back("--control");
            launch.argv.push_back("-");
        }
        launch.argv.insert(launch.argv.end(), args.begin(), args.end());
        launch.env = harness::environment();
        launch.in = in.read.get();
        launch.out = out.write.get();
        launch.err = err.get();
        pid_ = harness::start(launch);
        control_ = std::move(in.write);
        stdout_ = std::move(out.read);
        in.read.reset();
        out.write.reset();
        read_listening_line();
        if (port_ <= 0)
            ADD_FAILURE() << "tncsim (" << TNCSIM_BINARY << ") did not start: " << stderr_text();
    }

    ~TncsimProcess()
    {
        close_control();
        stdout_.reset();
        if (pid_ > 0 && wait_exit(2000) < 0) {
            ::kill(pid_, SIGTERM);
            if (wait_exit(2000) < 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
    }

    TncsimProcess(const TncsimProcess&) = delete;
    TncsimProcess& operator=(const TncsimProcess&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // The emulator killed with `sig` (SIGKILL: gone without a word, as a crash leaves
    // its clients) and reaped.
    void kill(int sig)
    {
        if (pid_ > 0)
            ::kill(pid_, sig);
        wait_exit(5000);
    }
    const std::string& listening_line() const { return line_; }
    const ScratchDir& dir() const { return dir_; }
    std::string stderr_text() const { return read_file(err_path_); }

    void control(std::string_view command)
    {
        const std::string line = std::string(command) + "\n";
        if (control_) {
            const ssize_t n = ::write(control_.get(), line.data(), line.size());
            (void)n;
        }
    }

    void close_control() { control_.reset(); }

    // The exit status once the process has ended within `ms`, else -1.
    int wait_exit(int ms)
    {
        if (pid_ > 0)
            exit_status_ = harness::wait_exit(pid_, ms);
        return exit_status_;
    }

private:
    void read_listening_line()
    {
        const long long end = clock_ms() + START_MS;
        while (line_.find('\n') == std::string::npos) {
            pollfd p{stdout_.get(), POLLIN, 0};
            const long long left = end - clock_ms();
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
                return;
            char buf[256];
            const ssize_t n = ::read(stdout_.get(), buf, sizeof buf);
            if (n <= 0)
                return;
            line_.append(buf, static_cast<std::size_t>(n));
        }
        line_.erase(line_.find('\n'));
        const std::size_t colon = line_.rfind(':');
        if (colon != std::string::npos)
            port_ = std::atoi(line_.c_str() + colon + 1);
    }

    ScratchDir dir_{"tncsim-test"};
    std::string err_path_;
    pid_t pid_ = -1;
    Fd control_;
    Fd stdout_;
    int port_ = 0;
    int exit_status_ = -1;
    std::string line_;
};

// What the end of a session does to the TNC's link: a local session keeps the sysop's
// own; a BBS session sends the disconnect, and clears a link that was up.
enum class TncLink { kept, none, cleared };

// The TNC of a whole session: tncsim with quick, fixed link times, no pacing, and a
// record of everything the program sent it; `more` options after those.
class RecordingTnc {
public:
    explicit RecordingTnc(std::vector<std::string> more = {}) : sim_(options(std::move(more))) {}

    int port() const { return sim_.port(); }
    void control(std::string_view command) { sim_.control(command); }

    // The record's lines so far.
    std::vector<std::string> record() const
    {
        std::vector<std::string> out;
        std::istringstream lines(read_file(record_path()));
        std::string line;
        while (std::getline(lines, line))
            out.push_back(line);
        return out;
    }

    // Every byte the program sent, in order; from the record line `from` on.
    std::string received(std::size_t from = 0) const { return tncsim_record_data(read_file(record_path()), from); }

    // The index of the first record line equal to `line` from `from` on, or -1.
    long find(const std::string& line, std::size_t from = 0) const
    {
        const std::vector<std::string> lines = record();
        for (std::size_t i = from; i < lines.size(); ++i)
            if (lines[i] == line)
                return static_cast<long>(i);
        return -1;
    }

    // What the TNC answers a plain terminal that connects once the program has let go
    // of it and types `typed`: everything up to `until`, or what came within `ms`.
    // A TNC still busy with the program's connection is tried again.
    std::string ask(std::string_view typed, std::string_view until, int ms = 5000) const
    {
        const long long end = clock_ms() + ms;
        std::string got;
        while (clock_ms() < end) {
            got = converse(typed, until, end);
            if (got.find("tncsim: busy") == std::string::npos)
                return got;
            ::usleep(20000);
        }
        return got;
    }

    // How the program left the TNC at the end of a session, from record line `from` on:
    // a Ctrl-C for command mode, then the disconnect command unless the link was the
    // sysop's to keep, the carrier's fall when a link was up, and last the station's
    // callsign.
    ::testing::AssertionResult handed_back(std::size_t from, const std::string& station, TncLink link) const
    {
        const std::string callsign = "mycall " + station + "\r";
        wait_until([&] { return received(from).ends_with(callsign); }, 3000);
        const std::string sent = received(from);
        const std::string seen = " in \"" + shown(sent) + "\"";
        if (!sent.ends_with(callsign))
            return ::testing::AssertionFailure() << "the callsign is not the last thing sent" << seen;
        const std::size_t ctrl_c = sent.find('\x03');
        if (ctrl_c == std::string::npos || ctrl_c > sent.rfind(callsign))
            return ::testing::AssertionFailure() << "no Ctrl-C before the callsign" << seen;
        const std::size_t disconnect = sent.find("D\r", ctrl_c);
        const long down = find("carrier down", from);
        if (link == TncLink::kept && disconnect != std::string::npos)
            return ::testing::AssertionFailure() << "a disconnect of the sysop's own link" << seen;
        if (link != TncLink::kept && disconnect == std::string::npos)
            return ::testing::AssertionFailure() << "no disconnect after the Ctrl-C" << seen;
        if (link != TncLink::cleared) {
            if (down >= 0)
                return ::testing::AssertionFailure() << "the carrier fell" << seen;
            return ::testing::AssertionSuccess();
        }
        if (down < 0)
            return ::testing::AssertionFailure() << "the carrier never fell" << seen;
        const std::string after_down = received(static_cast<std::size_t>(down));
        const std::string before_down = sent.substr(0, sent.size() - after_down.size());
        if (before_down.find("D\r", ctrl_c) == std::string::npos)
            return ::testing::AssertionFailure()
                   << "no disconnect after the Ctrl-C and before the carrier fell" << seen;
        if (after_down != callsign)
            return ::testing::AssertionFailure() << "after the carrier fell: \"" << shown(after_down) << "\"";
        return ::testing::AssertionSuccess();
    }

    // What a terminal plugged into the TNC afterwards finds: command mode (it answers a
    // command), the station's callsign, and the link as `link_state` says
    // ("DISCONNECTED", "CONNECTED to N0BBS").
    ::testing::AssertionResult left(const std::string& station, const std::string& link_state) const
    {
        const std::string call = ask("mycall\r", "cmd:");
        if (call.find("MYCALL " + station + "\r") == std::string::npos)
            return ::testing::AssertionFailure() << "asked for its callsign: \"" << shown(call) << "\"";
        const std::string link = ask("c\r", "cmd:");
        if (link.find("Link state is: " + link_state + "\r") == std::string::npos)
            return ::testing::AssertionFailure() << "asked for its link: \"" << shown(link) << "\"";
        return ::testing::AssertionSuccess();
    }

    // Whether a record line starts with `prefix`.
    bool recorded(const std::string& prefix) const
    {
        for (const std::string& l : record())
            if (l.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

private:
    std::vector<std::string> options(std::vector<std::string> more) const
    {
        std::vector<std::string> args{"--deterministic", "--link-ms", "20",         "--retry-ms", "200",
                                      "--no-pace",       "--record",  record_path()};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    std::string record_path() const { return dir_.file("record"); }

    std::string converse(std::string_view typed, std::string_view until, long long end) const
    {
        std::string got;
        const Fd connection = connect_loopback(static_cast<uint16_t>(port()));
        if (!connection)
            return got;
        const int fd = connection.get();
        const ssize_t n = ::send(fd, typed.data(), typed.size(), MSG_NOSIGNAL);
        (void)n;
        while (got.find(until) == std::string::npos && got.find("tncsim: busy") == std::string::npos) {
            const long long left = end - clock_ms();
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
                break;
            char buf[512];
            const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
            if (r <= 0)
                break;
            got.append(buf, static_cast<std::size_t>(r));
        }
        return got;
    }

    ScratchDir dir_{"tncsim-test"};  // before the emulator, which writes its record here
    TncsimProcess sim_;
};
