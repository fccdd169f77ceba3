#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "platform/posix/clock.h"
#include "platform/posix/socket.h"
#include "server_impl.h"

namespace tncsim_server {

std::string address_text(const sockaddr* sa, socklen_t len)
{
    char host[NI_MAXHOST];
    char serv[NI_MAXSERV];
    if (getnameinfo(sa, len, host, sizeof host, serv, sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    // Appended piece by piece: "[" + std::string is a -Wrestrict false alarm of GCC 12 at -O3.
    std::string text;
    if (sa->sa_family == AF_INET6)
        text += '[';
    text += host;
    if (sa->sa_family == AF_INET6)
        text += ']';
    text += ':';
    text += serv;
    return text;
}

namespace {

volatile sig_atomic_t stop_signal = 0;

void on_stop_signal(int)
{
    stop_signal = 1;
}

}  // namespace

bool listen_on(const std::string& address, int port, Fd& fd, std::string& shown, std::string& error)
{
    // A numeric address, so that nothing waits on a name server; "localhost" is
    // taken as the loopback address it always is.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV | AI_NUMERICHOST;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const std::string host = address == "localhost" ? "127.0.0.1" : address;
    const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        error = "cannot use the address " + address + ": " + gai_strerror(rc);
        return false;
    }
    error = "cannot listen on " + address + ":" + service;
    for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        Fd s(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
        if (!s)
            continue;
        if (!bind_and_listen(s.get(), ai->ai_addr, ai->ai_addrlen, 4)) {
            error = "cannot listen on " + address + ":" + service + ": " + std::strerror(errno);
            continue;
        }
        sockaddr_storage bound{};
        socklen_t len = sizeof bound;
        getsockname(s.get(), reinterpret_cast<sockaddr*>(&bound), &len);
        shown = address_text(reinterpret_cast<sockaddr*>(&bound), len);
        fd = std::move(s);
        freeaddrinfo(found);
        return true;
    }
    freeaddrinfo(found);
    return false;
}

namespace {

bool write_port_file(const std::string& path, int port, std::string& error)
{
    // Written under another name and renamed, so that a reader never sees half a number.
    const std::string temp = path + ".tmp";
    std::FILE* f = std::fopen(temp.c_str(), "w");
    if (f == nullptr) {
        error = "cannot write the port file " + path + ": " + std::strerror(errno);
        return false;
    }
    std::fprintf(f, "%d\n", port);
    const bool ok = std::fclose(f) == 0 && std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        error = "cannot write the port file " + path + ": " + std::strerror(errno);
    return ok;
}

bool open_control(const std::string& path, Fd& fd, bool& is_stdin, std::string& error)
{
    if (path == "-") {
        is_stdin = true;
        fd.reset(::dup(STDIN_FILENO));
        if (!fd) {
            error = std::string("cannot read standard input: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    struct stat st = {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT || ::mkfifo(path.c_str(), 0600) != 0) {
            error = "cannot make the control FIFO " + path + ": " + std::strerror(errno);
            return false;
        }
    } else if (!S_ISFIFO(st.st_mode)) {
        error = "the control file " + path + " is not a FIFO";
        return false;
    }
    // Opened for writing too, so that the FIFO never reads as ended when a writer
    // closes it: each "echo cmd > FIFO" is one more command.
    fd.reset(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        error = "cannot open the control FIFO " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

int Server::run()
{
    sigset_t blocked;
    sigset_t unblocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigprocmask(SIG_BLOCK, &blocked, &unblocked);
    sigdelset(&unblocked, SIGINT);
    sigdelset(&unblocked, SIGTERM);

    while (!quit_ && !stop_signal) {
        if (!step(unblocked))
            return 1;
    }
    queue_drops_.ended();
    if (agw_)
        agw_->finish(MODEM_FINISH_MS);
    if (kiss_)
        kiss_->finish(MODEM_FINISH_MS);
    return 0;
}

// When the loop must next wake: the TNC's timers, the line's pacing, the modem's
// reconnect and questions. -1 for nothing timed.
int64_t Server::next_due() const
{
    int64_t due = -1;
    for (const int64_t t : {tnc_.next_event(), pump_due(), agw_ ? agw_->next_event() : int64_t{-1},
                            kiss_ ? kiss_->next_event() : int64_t{-1}})
        if (t >= 0 && (due < 0 || t < due))
            due = t;
    return due;
}

// One turn of the loop: what is due, one wait, and what it brought. False on an
// error that ends tncsim.
bool Server::step(const sigset_t& unblocked)
{
    int64_t now = monotonic_ms();
    // The modem first: what it decides (a window given up on a modem that does not
    // count) is what the TNC sends by, and the TNC may have nothing timed to wake for.
    if (agw_)
        agw_->advance(now);
    if (kiss_)
        kiss_->advance(now);
    tnc_.advance(now);
    if (client_)
        pump(now);

    enum { LISTENER, CLIENT, CONTROL, MODEM, KISS, COUNT };
    pollfd fds[COUNT];
    fds[LISTENER] = pollfd{listener_.get(), POLLIN, 0};
    fds[CLIENT] = pollfd{client_ ? client_.get() : -1, static_cast<short>(POLLIN | (wire_.empty() ? 0 : POLLOUT)), 0};
    fds[CONTROL] = pollfd{control_ ? control_.get() : -1, POLLIN, 0};
    fds[MODEM] = pollfd{agw_ ? agw_->fd() : -1, agw_ ? agw_->poll_events() : short{0}, 0};
    fds[KISS] = pollfd{kiss_ ? kiss_->fd() : -1, kiss_ ? kiss_->poll_events() : short{0}, 0};

    const int64_t due = next_due();
    timespec timeout{};
    timespec* wait = nullptr;
    if (due >= 0) {
        const int64_t ms = std::max<int64_t>(0, due - now);
        timeout.tv_sec = static_cast<time_t>(ms / 1000);
        timeout.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
        wait = &timeout;
    }
    if (::ppoll(fds, COUNT, wait, &unblocked) < 0) {
        if (errno == EINTR)
            return true;
        std::fprintf(stderr, "tncsim: poll: %s\n", std::strerror(errno));
        return false;
    }
    now = monotonic_ms();
    const short client = fds[CLIENT].revents;
    if (client & POLLOUT)
        write_client();
    if (client_ && (client & (POLLIN | POLLHUP | POLLERR)))
        read_client(now);
    if (fds[CONTROL].revents != 0)
        read_control(now);
    if (agw_ && fds[MODEM].revents != 0)
        agw_->on_poll(fds[MODEM].revents, now);
    if (kiss_)
        kiss_->on_poll(fds[KISS].revents, now);
    if (fds[LISTENER].revents & POLLIN)
        accept_client();
    return true;
}

}  // namespace tncsim_server

int run_server(const Options& options)
{
    using namespace tncsim_server;
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    struct sigaction sa = {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    std::string error;
    Record record;
    if (!options.record_file.empty() && !record.open(options.record_file, error)) {
        std::fprintf(stderr, "tncsim: %s\n", error.c_str());
        return 1;
    }
    Fd control;
    bool control_is_stdin = false;
    if (!options.control.empty() && !open_control(options.control, control, control_is_stdin, error)) {
        std::fprintf(stderr, "tncsim: %s\n", error.c_str());
        return 1;
    }
    Fd listener;
    std::string shown;
    if (!listen_on(options.address, options.port, listener, shown, error)) {
        std::fprintf(stderr, "tncsim: %s\n", error.c_str());
        return 1;
    }
    const int port = bound_port(listener.get());
    const uint32_t seed = options.tnc.deterministic ? 1u : std::random_device{}();
    Server server(options, record, std::move(listener), std::move(control), control_is_stdin, seed);
    if (!server.start_modem(error)) {
        std::fprintf(stderr, "tncsim: %s\n", error.c_str());
        return 1;
    }
    if (!options.port_file.empty() && !write_port_file(options.port_file, port, error)) {
        std::fprintf(stderr, "tncsim: %s\n", error.c_str());
        return 1;
    }
    std::printf("tncsim: listening on %s\n", shown.c_str());
    std::fflush(stdout);
    return server.run();
}
