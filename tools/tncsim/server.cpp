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
#include "program_name.h"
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

// The type a signal handler may portably write. run() tests it before each turn of the loop.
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

bool write_port_file(const std::string& path, const std::vector<int>& ports, std::string& error)
{
    // Written under another name and renamed, so that a reader never sees half of it.
    const std::string temp = path + ".tmp";
    std::FILE* f = std::fopen(temp.c_str(), "w");
    if (f == nullptr) {
        error = "cannot write the port file " + path + ": " + std::strerror(errno);
        return false;
    }
    for (const int port : ports)
        std::fprintf(f, "%d\n", port);
    const bool ok = std::fclose(f) == 0 && std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        error = "cannot write the port file " + path + ": " + std::strerror(errno);
    return ok;
}

// A listener for each node on the ports PORT to PORT+N-1; with PORT 0, on N
// consecutive ports that are free (tried again a few times should one of them be
// taken). `shown` is the first one's address.
bool listen_all(const Options& options, std::vector<Fd>& listeners, std::vector<int>& ports, std::string& shown,
                std::string& error)
{
    constexpr int TRIES = 16;
    const int nodes = options.nodes;
    for (int attempt = 0; attempt < (options.port == 0 ? TRIES : 1); ++attempt) {
        listeners.clear();
        ports.clear();
        Fd first;
        if (!listen_on(options.address, options.port, first, shown, error))
            return false;
        const int base = bound_port(first.get());
        listeners.push_back(std::move(first));
        ports.push_back(base);
        std::string ignored;
        for (int k = 1; k < nodes; ++k) {
            Fd next;
            if (base + k > 65535 || !listen_on(options.address, base + k, next, ignored, error))
                break;
            listeners.push_back(std::move(next));
            ports.push_back(base + k);
        }
        if (static_cast<int>(listeners.size()) == nodes)
            return true;
        if (base + nodes - 1 > 65535)
            error = "cannot listen on " + std::to_string(nodes) + " ports from " + std::to_string(base) +
                    ": the last would be above 65535";
    }
    return false;
}

// Opens the control input: "-" is standard input, anything else a FIFO, made here if the path does
// not exist. is_stdin is only ever set to true, so the caller must start it at false.
bool open_control(const std::string& path, Fd& fd, bool& is_stdin, std::string& error)
{
    if (path == "-") {
        is_stdin = true;
        // A duplicate, so that closing fd later leaves the process's own standard input open.
        fd.reset(::dup(STDIN_FILENO));
        if (!fd) {
            error = std::string("cannot read standard input: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    struct stat st = {};
    if (::stat(path.c_str(), &st) != 0) {
        // Only a missing path is filled in; any other failure of stat() is reported. Mode 0600
        // lets no other user write commands.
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

Server::Server(const Options& options, Record& record, std::vector<Fd> listeners, Fd control, bool control_is_stdin,
               uint32_t seed)
    : options_(options), record_(record), control_(std::move(control)), control_is_stdin_(control_is_stdin)
{
    // With several nodes each has its number in the record; the mailbox answers more
    // stations than there are nodes, on TNCs that have no port.
    const int numbered = listeners.size() > 1 ? 1 : 0;
    std::size_t count = listeners.size();
    if (options.tnc.mailbox_answers)
        count = std::max(count, MAILBOX_LINKS);
    for (std::size_t i = 0; i < count; ++i) {
        Fd listener = i < listeners.size() ? std::move(listeners[i]) : Fd();
        nodes_.push_back(std::make_unique<Port>(options, record, std::move(listener),
                                                numbered * static_cast<int>(i + 1), seed + static_cast<uint32_t>(i)));
    }
    std::vector<Tnc*> tncs;
    for (const auto& node : nodes_)
        tncs.push_back(&node->tnc());
    if (!options.agw_host.empty())
        agw_ = std::make_unique<AgwClient>(options.agw_host, options.agw_port, tncs);
    if (!options.kiss.shown.empty())
        kiss_ = std::make_unique<KissTnc>(options.kiss, options.kiss_channel, options.tnc, tncs);
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        if (agw_)
            nodes_[i]->tnc().attach_air(&agw_->air(i));
        if (kiss_)
            nodes_[i]->tnc().attach_air(&kiss_->air(i));
    }
}

bool Server::start_modem(std::string& error)
{
    if (kiss_)
        return kiss_->start(MODEM_START_MS, monotonic_ms(), error);
    return !agw_ || agw_->start(MODEM_START_MS, monotonic_ms(), error);
}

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
    for (const auto& node : nodes_)
        node->ended();
    if (agw_)
        agw_->finish(MODEM_FINISH_MS);
    if (kiss_)
        kiss_->finish(MODEM_FINISH_MS);
    return 0;
}

// When the loop must next wake: the TNCs' timers, the lines' pacing, the modem's
// reconnect and questions. -1 for nothing timed.
int64_t Server::next_due() const
{
    int64_t due = -1;
    auto consider = [&due](int64_t t) {
        if (t >= 0 && (due < 0 || t < due))
            due = t;
    };
    for (const auto& node : nodes_)
        consider(node->next_due());
    consider(agw_ ? agw_->next_event() : -1);
    consider(kiss_ ? kiss_->next_event() : -1);
    return due;
}

// One turn of the loop: what is due, one wait, and what it brought. False on an
// error that ends tncsim.
bool Server::step(const sigset_t& unblocked)
{
    int64_t now = monotonic_ms();
    // The modem first: what it decides (a window given up on a modem that does not
    // count) is what the TNCs send by, and a TNC may have nothing timed to wake for.
    if (agw_)
        agw_->advance(now);
    if (kiss_)
        kiss_->advance(now);
    for (const auto& node : nodes_)
        node->turn(now);

    // The control input, the modem, then a listener and a client for each node.
    enum { CONTROL, MODEM, KISS, NODES };
    std::vector<pollfd> fds(NODES + 2 * nodes_.size());
    fds[CONTROL] = pollfd{control_ ? control_.get() : -1, POLLIN, 0};
    fds[MODEM] = pollfd{agw_ ? agw_->fd() : -1, agw_ ? agw_->poll_events() : short{0}, 0};
    fds[KISS] = pollfd{kiss_ ? kiss_->fd() : -1, kiss_ ? kiss_->poll_events() : short{0}, 0};
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        const Port& node = *nodes_[i];
        fds[NODES + 2 * i] = pollfd{node.listener_fd(), POLLIN, 0};
        fds[NODES + 2 * i + 1] = pollfd{node.client_fd(), node.client_events(), 0};
    }

    const int64_t due = next_due();
    timespec timeout{};
    timespec* wait = nullptr;
    if (due >= 0) {
        const int64_t ms = std::max<int64_t>(0, due - now);
        timeout.tv_sec = static_cast<time_t>(ms / 1000);
        timeout.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
        wait = &timeout;
    }
    if (::ppoll(fds.data(), fds.size(), wait, &unblocked) < 0) {
        if (errno == EINTR)
            return true;
        std::fprintf(stderr, "%s: poll: %s\n", program_name(), std::strerror(errno));
        return false;
    }
    now = monotonic_ms();
    for (std::size_t i = 0; i < nodes_.size(); ++i)
        nodes_[i]->polled(fds[NODES + 2 * i].revents, fds[NODES + 2 * i + 1].revents, now);
    if (fds[CONTROL].revents != 0)
        read_control(now);
    if (agw_ && fds[MODEM].revents != 0)
        agw_->on_poll(fds[MODEM].revents, now);
    if (kiss_)
        kiss_->on_poll(fds[KISS].revents, now);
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
        std::fprintf(stderr, "%s: %s\n", program_name(), error.c_str());
        return 1;
    }
    Fd control;
    bool control_is_stdin = false;
    if (!options.control.empty() && !open_control(options.control, control, control_is_stdin, error)) {
        std::fprintf(stderr, "%s: %s\n", program_name(), error.c_str());
        return 1;
    }
    std::vector<Fd> listeners;
    std::vector<int> ports;
    std::string shown;
    if (!listen_all(options, listeners, ports, shown, error)) {
        std::fprintf(stderr, "%s: %s\n", program_name(), error.c_str());
        return 1;
    }
    const uint32_t seed = options.tnc.deterministic ? 1u : std::random_device{}();
    Server server(options, record, std::move(listeners), std::move(control), control_is_stdin, seed);
    if (!server.start_modem(error)) {
        std::fprintf(stderr, "%s: %s\n", program_name(), error.c_str());
        return 1;
    }
    if (!options.port_file.empty() && !write_port_file(options.port_file, ports, error)) {
        std::fprintf(stderr, "%s: %s\n", program_name(), error.c_str());
        return 1;
    }
    if (ports.size() == 1)
        std::printf("%s: listening on %s\n", program_name(), shown.c_str());
    else
        std::printf("%s: listening on %s to %d, a TNC on each\n", program_name(), shown.c_str(), ports.back());
    std::fflush(stdout);
    return server.run();
}
