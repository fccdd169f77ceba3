// A whole run of the korvelin binary, started as a BBS starts a door: in a directory
// of the test's, with the caller's line handed over as a descriptor (a socket pair
// the test holds) or on the standard streams, the local screen headless unless the
// test names one; and a loopback TCP peer that stands in for a TNC as a raw byte
// stream. Every wait is bounded and a child that outlives its time is killed.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files.h"
#include "harness/process.h"
#include "platform/posix/fd.h"
#include "platform/posix/socket.h"
#include "waits.h"

namespace door_run {

constexpr int RUN_MS = 15000;  // longest a whole run may take
constexpr int STEP_MS = 8000;  // longest a wait for one piece of text may take

// What a door run pumps beside its own streams while it waits: the descriptors to
// poll, each with what to do when it is ready.
class PumpedPeer {
public:
    virtual ~PumpedPeer() = default;
    virtual void add_fds(std::vector<pollfd>& fds, std::vector<std::function<void()>>& handlers) = 0;

protected:
    // The listening socket `listen` polled, if there is one; each connection it takes
    // handed to `take`.
    static void add_listener(const Fd& listen, std::vector<pollfd>& fds, std::vector<std::function<void()>>& handlers,
                             std::function<void(Fd)> take)
    {
        if (!listen)
            return;
        fds.push_back({listen.get(), POLLIN, 0});
        handlers.push_back([listen = listen.get(), take = std::move(take)] {
            Fd c = accept_from(listen);
            if (c)
                take(std::move(c));
        });
    }
};

// The environment of a door run: the test's own without any FOSSIL_ variable of it,
// and `env` added.
inline std::vector<std::string> door_environment(const std::map<std::string, std::string>& env)
{
    std::vector<std::string> add;
    add.reserve(env.size());
    for (const auto& [k, v] : env)
        add.push_back(k + "=" + v);
    return harness::environment_without_fossil(add);
}

// The korvelin binary with `args`, started as `launch` says otherwise, through
// `wrapper` (a program that runs the rest of its command line) when there is one.
inline harness::Launch door_launch(std::vector<std::string> args, harness::Launch launch,
                                   std::vector<std::string> wrapper = {})
{
    args.insert(args.begin(), KORVELIN_BINARY);
    args.insert(args.begin(), wrapper.begin(), wrapper.end());
    launch.argv = std::move(args);
    return launch;
}

// A network serial server in front of a TNC, as ser2net stands in front of one: one
// client at a time on a port of its own, its bytes carried both ways to the TNC's port
// (the TNC emulator's). The test stops it, the listening socket and both connections
// closed, as a sysop stops ser2net: the TNC behind it keeps its callsign and its link.
// Started again, it listens on the same port.
class SerialServer : public PumpedPeer {
public:
    explicit SerialServer(int tnc_port) : tnc_port_(tnc_port) { start(); }
    ~SerialServer() override { stop(); }
    SerialServer(const SerialServer&) = delete;
    SerialServer& operator=(const SerialServer&) = delete;

    int port() const { return port_; }
    int connections() const { return connections_; }
    void start()
    {
        if (!listen_)
            listen_ = listen_loopback(port_);
    }
    void stop()
    {
        client_.reset();
        tnc_.reset();
        listen_.reset();
    }

    void add_fds(std::vector<pollfd>& fds, std::vector<std::function<void()>>& handlers) override
    {
        add_listener(listen_, fds, handlers, [this](Fd c) {
            if (client_)
                return;  // one client at a time: this one is closed
            ++connections_;
            client_ = std::move(c);
            tnc_ = connect_loopback(static_cast<uint16_t>(tnc_port_));
            if (!tnc_)
                client_.reset();
        });
        carry(fds, handlers, client_, tnc_);
        carry(fds, handlers, tnc_, client_);
    }

private:
    // What `from` sends goes to `to`; either end closing closes both.
    void carry(std::vector<pollfd>& fds, std::vector<std::function<void()>>& handlers, Fd& from, Fd& to)
    {
        if (!from)
            return;
        fds.push_back({from.get(), POLLIN, 0});
        handlers.push_back([this, &from, &to] {
            char buf[4096];
            ssize_t n = from ? ::recv(from.get(), buf, sizeof buf, 0) : 0;
            if (n <= 0 || !to || ::send(to.get(), buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) {
                client_.reset();
                tnc_.reset();
            }
        });
    }

    int tnc_port_;
    uint16_t port_ = 0;
    Fd listen_;
    Fd client_;
    Fd tnc_;
    int connections_ = 0;
};

// A listening TCP socket on the loopback: the TNC as a raw byte stream that records
// every byte it is sent.
class TcpPeer : public PumpedPeer {
public:
    TcpPeer() { listen_ = listen_loopback(port_); }
    TcpPeer(const TcpPeer&) = delete;
    TcpPeer& operator=(const TcpPeer&) = delete;

    int port() const { return port_; }
    std::string url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
    bool connected() const { return connections_ > 0; }
    int connections() const { return connections_; }
    // When each connection was taken (clock_ms).
    const std::vector<long long>& connection_times() const { return connection_times_; }
    // Every connection from now on is sent `bytes` and closed at once, as a serial
    // server turns a client away when its port is taken.
    void turn_away_with(std::string bytes)
    {
        turn_away_ = std::move(bytes);
        turning_away_ = true;
    }
    const std::string& received() const { return received_; }
    // The TNC says `bytes` on the connection it has.
    void say(std::string_view bytes)
    {
        if (conn_) {
            ssize_t n = ::send(conn_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            (void)n;
        }
    }

    void add_fds(std::vector<pollfd>& fds, std::vector<std::function<void()>>& handlers) override
    {
        add_listener(listen_, fds, handlers, [this](Fd c) {
            ++connections_;
            connection_times_.push_back(clock_ms());
            if (turning_away_) {
                ssize_t n = ::send(c.get(), turn_away_.data(), turn_away_.size(), MSG_NOSIGNAL);
                (void)n;
                return;  // and closed
            }
            conn_ = std::move(c);
        });
        if (conn_) {
            fds.push_back({conn_.get(), POLLIN, 0});
            handlers.push_back([this] {
                char buf[4096];
                ssize_t n = ::recv(conn_.get(), buf, sizeof buf, 0);
                if (n <= 0) {
                    conn_.reset();
                    return;
                }
                received_.append(buf, static_cast<std::size_t>(n));
            });
        }
    }

private:
    uint16_t port_ = 0;
    Fd listen_;
    Fd conn_;
    int connections_ = 0;
    std::vector<long long> connection_times_;
    bool turning_away_ = false;
    std::string turn_away_;
    std::string received_;
};

// How the caller's line reaches the door.
enum class CallerLine { fd, stdio, none };

// One run of the binary: its standard output and error, the caller's side of its
// line, and its end.
class DoorRun {
public:
    // `wrapper`: what runs the binary, as door_launch takes it; its process id must be
    // the binary's (a wrapper that execs it).
    DoorRun(const std::filesystem::path& dir, std::vector<std::string> args, std::map<std::string, std::string> env,
            CallerLine caller, PumpedPeer* peer = nullptr, std::vector<std::string> wrapper = {})
        : peer_(peer), kind_(caller)
    {
        // The child's ends go when the child has them; the test's are kept below.
        Pipe out;
        Pipe err;
        Pipe in;
        Fd pair_ours;
        Fd pair_theirs;
        if (!make_pipe(out, O_CLOEXEC) || !make_pipe(err, O_CLOEXEC))
            return;
        if (caller == CallerLine::stdio && !make_pipe(in, O_CLOEXEC))
            return;
        if (caller == CallerLine::fd && !make_socket_pair(pair_ours, pair_theirs))
            return;
        if (caller == CallerLine::fd)
            env["FOSSIL_COM1"] = "fd:" + std::to_string(pair_theirs.get());
        if (caller == CallerLine::stdio)
            env["FOSSIL_COM1"] = "stdio";
        env.emplace("FOSSIL_CONSOLE", "none");  // unless the test names a console

        harness::Launch launch;
        launch.env = door_environment(env);
        launch.dir = dir.string();
        launch.in = in.read.get();  // -1 (/dev/null) but for a caller on standard input
        launch.out = out.write.get();
        launch.err = err.write.get();
        if (pair_theirs)
            launch.pass.emplace_back(pair_theirs.get(), pair_theirs.get());
        pid_ = harness::start(door_launch(std::move(args), std::move(launch), std::move(wrapper)));
        out_ = std::move(out.read);
        err_ = std::move(err.read);
        caller_in_ = std::move(in.write);
        caller_sock_ = std::move(pair_ours);
    }

    ~DoorRun()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    DoorRun(const DoorRun&) = delete;
    DoorRun& operator=(const DoorRun&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& out() const { return out_text_; }
    const std::string& err() const { return err_text_; }
    // What the caller's side received: from the socket, or the door's standard output.
    const std::string& caller() const { return kind_ == CallerLine::fd ? caller_text_ : out_text_; }

    void type(std::string_view bytes)
    {
        const int fd = caller_sock_ ? caller_sock_.get() : caller_in_.get();
        if (fd < 0)
            return;
        ssize_t n = caller_sock_ ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                 : ::write(fd, bytes.data(), bytes.size());
        (void)n;
    }

    // The caller goes away: the socket or the door's standard input is closed.
    void hang_up()
    {
        caller_sock_.reset();
        caller_in_.reset();
    }

    void signal(int sig)
    {
        if (pid_ > 0)
            ::kill(pid_, sig);
    }

    // Pumps every stream until `done` holds or `ms` pass; false on the time-out.
    bool until(const std::function<bool()>& done, int ms = STEP_MS)
    {
        long long end = clock_ms() + ms;
        for (;;) {
            if (done())
                return true;
            long long left = end - clock_ms();
            if (left <= 0)
                return false;
            pump(static_cast<int>(std::min<long long>(left, 50)));
        }
    }

    bool wait_text(const std::string& text, int ms = STEP_MS)
    {
        return until([&] { return caller().find(text) != std::string::npos; }, ms);
    }

    // The exit code once the run has ended, with everything it wrote read; -1 when
    // it had to be killed.
    int finish(int ms = RUN_MS)
    {
        if (pid_ <= 0)
            return code_;
        bool ended = until([&] { return reap(); }, ms);
        if (!ended) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
            code_ = -1;
        }
        // What is still in the pipes and the socket.
        until([&] { return !out_ && !err_; }, 2000);
        pump(0);
        return code_;
    }

private:
    bool reap()
    {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r != pid_)
            return false;
        pid_ = -1;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }

    void pump(int ms)
    {
        std::vector<pollfd> fds;
        std::vector<std::function<void()>> handlers;
        auto reader = [&](Fd& fd, std::string& into) {
            if (!fd)
                return;
            fds.push_back({fd.get(), POLLIN, 0});
            handlers.push_back([&fd, &into] {
                char buf[4096];
                ssize_t n = ::read(fd.get(), buf, sizeof buf);
                if (n <= 0) {
                    fd.reset();
                    return;
                }
                into.append(buf, static_cast<std::size_t>(n));
            });
        };
        reader(out_, out_text_);
        reader(err_, err_text_);
        reader(caller_sock_, caller_text_);
        if (peer_ != nullptr)
            peer_->add_fds(fds, handlers);
        if (fds.empty()) {
            ::usleep(static_cast<useconds_t>(ms) * 1000);
            return;
        }
        if (::poll(fds.data(), fds.size(), ms) <= 0)
            return;
        // Handlers may close their descriptor: look at the results first.
        std::vector<short> revents;
        revents.reserve(fds.size());
        for (const pollfd& p : fds)
            revents.push_back(p.revents);
        for (std::size_t i = 0; i < fds.size(); ++i)
            if (revents[i] != 0)
                handlers[i]();
    }

    PumpedPeer* peer_;
    CallerLine kind_;
    pid_t pid_ = -1;
    int code_ = -1;
    Fd out_;
    Fd err_;
    Fd caller_in_;
    Fd caller_sock_;
    std::string out_text_;
    std::string err_text_;
    std::string caller_text_;
};

// HAMUSERS.DAT with the station K9STN and two callers, John Smith (W1ABC) and LAST ONE.
const std::string USERS = "K9STN\r\nJohn Smith\r\nW1ABC\r\nLAST ONE\r\n";

// A listed caller in `dir`: John Smith, W1ABC, in the BBS's DORINFO1.DEF and HAMUSERS.DAT.
inline void write_listed_caller(const std::filesystem::path& dir)
{
    write_file(dir / "DORINFO1.DEF", "BBS\r\nCOM1\r\n2400\r\n0\r\nSYSOP\r\nX\r\nJohn\r\nSmith\r\n");
    write_file(dir / "HAMUSERS.DAT", USERS);
}

// The relay is running once the TNC's answer to the callsign command has come back to
// the caller, with the next prompt.
inline bool relay_running(DoorRun& run, const std::string& call)
{
    return run.until([&] {
        std::size_t at = run.caller().find("MYCALL was");
        return at != std::string::npos && run.caller().find("cmd:", at) != std::string::npos &&
               run.caller().find(call) != std::string::npos;
    });
}

}  // namespace door_run

using door_run::CallerLine;
using door_run::DoorRun;
using door_run::relay_running;
using door_run::SerialServer;
using door_run::TcpPeer;
using door_run::USERS;
using door_run::write_listed_caller;
