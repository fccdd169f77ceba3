#include "platform/real_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/lines/lines.h"
#include "platform/posix/clock.h"
#include "platform/posix/fd.h"
#include "seam/exit_codes.h"

namespace {

// The signals, as flags that every driver call and every wait looks at; the pipe
// wakes a poll() that is already asleep when one comes.
volatile sig_atomic_t hangup_signal = 0;     // SIGHUP or SIGTERM: the BBS ends the door
volatile sig_atomic_t hangup_count = 0;      // every one of them, for those during the end
volatile sig_atomic_t interrupt_signal = 0;  // SIGINT
// Any of them since the driver last looked: the one flag a busy driver call tests.
volatile sig_atomic_t signal_arrived = 0;
Pipe wake;

struct SavedSignals {
    struct sigaction hup {};
    struct sigaction term {};
    struct sigaction intr {};
    struct sigaction pipe {};
};
SavedSignals saved_signals;
// Drivers alive: the first takes the signals and makes the pipe, the last gives them
// back (a test may make the next driver before the last one has gone).
int drivers_alive = 0;

void on_signal(int sig)
{
    int saved = errno;
    if (sig == SIGINT) {
        interrupt_signal = 1;
    } else {
        hangup_signal = sig;
        hangup_count = hangup_count + 1;
    }
    signal_arrived = 1;
    if (wake.write) {
        char c = 0;
        ssize_t n = write(wake.write.get(), &c, 1);
        (void)n;
    }
    errno = saved;
}

// Takes a signal unless it was ignored when we started (nohup, a background job):
// what the BBS chose to ignore stays ignored. SIGTERM is always taken.
void take_signal(int sig, struct sigaction& old, bool always)
{
    struct sigaction current {};
    sigaction(sig, nullptr, &current);
    old = current;
    if (!always && current.sa_handler == SIG_IGN)
        return;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

// A terminal that had no key is asked again after this long, unless a wait's poll
// sees one first.
constexpr long long KEY_LOOK_US = 1000;

// A key sequence half read (a lone ESC) is looked at again this soon.
constexpr int KEY_RETRY_MS = 5;
constexpr int KEY_RETRY_SPAN_MS = 100;

// How often a running shell is looked at.
constexpr int SHELL_CHECK_MS = 20;

// wait_tx waits at most this long before the caller looks at the status again.
constexpr int WAIT_TX_MS = 50;

// Standard output that nobody reads is given up after this long.
constexpr int STDOUT_PATIENCE_MS = 5000;

void write_all(int fd, std::string_view text)
{
    long long give_up = monotonic_ms() + STDOUT_PATIENCE_MS;
    while (!text.empty()) {
        ssize_t n = write(fd, text.data(), text.size());
        if (n > 0) {
            text.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && monotonic_ms() < give_up) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
            continue;
        }
        return;
    }
}

// Whether two descriptors are one file (a terminal both name, a log both go to).
bool same_file(int a, int b)
{
    struct stat sa {};
    struct stat sb {};
    return a == b || (fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino);
}

}  // namespace

RealDriver::RealDriver()
{
    if (drivers_alive++ == 0) {
        make_pipe(wake, O_CLOEXEC | O_NONBLOCK);
        hangup_signal = 0;
        hangup_count = 0;
        interrupt_signal = 0;
        signal_arrived = 0;
        take_signal(SIGTERM, saved_signals.term, true);
        take_signal(SIGHUP, saved_signals.hup, false);
        take_signal(SIGINT, saved_signals.intr, false);
        // A caller or a server that goes away must show up as a dead line, not kill us.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &saved_signals.pipe);
        // A wait for a paced line's transmitter is a millisecond or less: the
        // kernel's usual 50 us of slack on every timed wake would be a twentieth of it.
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    }

    for (int port = 0; port < PORT_MAP_SIZE; ++port) {
        LineSpec spec;
        std::string why;
        const char* value = std::getenv(port_variable(port).c_str());
        if (value != nullptr && parse_line_spec(port_variable(port), value, spec, why) && spec.kind == LineKind::stdio)
            stdio_mapped_ = true;
    }
}

RealDriver::~RealDriver()
{
    shutdown();
    if (--drivers_alive > 0)
        return;
    sigaction(SIGTERM, &saved_signals.term, nullptr);
    sigaction(SIGHUP, &saved_signals.hup, nullptr);
    sigaction(SIGINT, &saved_signals.intr, nullptr);
    sigaction(SIGPIPE, &saved_signals.pipe, nullptr);
    wake = Pipe();
    hangup_signal = 0;
    hangup_count = 0;
    interrupt_signal = 0;
    signal_arrived = 0;
}

Line* RealDriver::line(int port)
{
    return in_map(port) ? ports_[static_cast<std::size_t>(port)].line.get() : nullptr;
}

// ---- the signals, the watchdog and the screen ----

void RealDriver::read_clock()
{
    now_us_ = monotonic_us();
    clock_calls_left_ = CLOCK_CALLS;
    look_due_ = true;
    service_wanted_ = true;
}

void RealDriver::service()
{
    if (--clock_calls_left_ <= 0)
        read_clock();
    // What nearly every call of a busy relay finds: no signal, no end under way and
    // nothing due by the clock since the lines were last looked at.
    if (!service_wanted_ && signal_arrived == 0)
        return;
    service_due();
}

void RealDriver::service_due()
{
    if (shut_down_)
        return;
    // Cleared before the flags are looked at: one that comes meanwhile sets it again.
    // A SIGINT left for the break handler is the keyboard check's (check_interrupt).
    signal_arrived = 0;
    long long now = now_us_ / 1000;
    if (!ending_) {
        if (hangup_signal != 0)
            hang_up();
        // Without a break handler a Ctrl-C ends the program, as DOS ended it.
        if (interrupt_signal != 0 && keyboard.break_handler == nullptr && shell_pid_ < 0)
            end_program(EXIT_INTERRUPTED);
    } else if (hangup_count != hangups_seen_) {
        // The BBS insists: what is left of the end is cut short.
        hangups_seen_ = hangup_count;
        bound_end(now + LAST_WORD_MS);
    }
    // What follows goes by the clock, or looks at the lines as the last clock reading
    // found them: once for each reading is enough.
    if (!look_due_)
        return;
    look_due_ = false;
    service_wanted_ = ending_;
    for (std::size_t i = 0; i < open_.size(); ++i) {
        Port& p = ports_[static_cast<std::size_t>(open_[i])];
        if (p.watchdog && !ending_ && carrier_gone(p))
            hang_up();
        // Through the end too: the end tries to reach a TNC whose line is down.
        if (!p.watchdog && (p.line->dead() || !p.revival.settled()))
            tend(open_[i], p, now);
        // A program that keeps calling without waiting (a busy relay the other way)
        // does not keep a stream's lone byte back for longer than DEFER_US.
        p.line->write_overdue(now_us_);
    }
    if (now - last_draw_ >= DRAW_MS)
        draw(false);
    remote_console_.service(now_us_);
}

bool RealDriver::carrier_gone(Port& p)
{
    Line& l = *p.line;
    if (l.dead())
        return true;
    long long every = l.carrier_look_us();
    if (every < 0)
        return l.carrier_lost();
    if (now_us_ < p.carrier_look_us)
        return false;
    p.carrier_look_us = now_us_ + every;
    return l.carrier_lost();
}

void RealDriver::write_deferred()
{
    for (std::size_t i = 0; i < open_.size(); ++i)
        ports_[static_cast<std::size_t>(open_[i])].line->write_deferred(now_us_);
}

void RealDriver::check_interrupt()
{
    if (interrupt_signal == 0 || shell_pid_ >= 0 || ending_ || shut_down_)
        return;
    interrupt_signal = 0;
    if (keyboard.break_handler != nullptr && keyboard.break_handler() != 0)
        return;
    end_program(EXIT_INTERRUPTED);
}

void RealDriver::hang_up()
{
    // Once: the handler itself works the TNC's line through this driver, and every
    // wait from here on is bounded by the grace time.
    hangups_seen_ = hangup_count;
    bound_end(monotonic_ms() + HANGUP_GRACE_MS);
    if (hangup_handler != nullptr)
        hangup_handler();
    end_program(EXIT_HANGUP);
}

void RealDriver::tend(int port, Port& p, long long now_ms)
{
    Line& l = *p.line;
    if (l.dead() && !p.revival.down()) {
        post(port, p.revival.died(now_ms, l.dead_reason()));
        l.release_backend();
    }
    LineEvent told;
    if (p.revival.proven(now_ms, told)) {
        post(port, std::move(told));
        return;
    }
    // A connect under way is moved on when the wait saw it get somewhere, and looked
    // at every CONNECT_LOOK_MS in case the program is not waiting.
    if (p.source->connecting()) {
        if (!p.connect_ready && now_ms < p.connect_look_ms)
            return;
    } else if (p.revival.due(now_ms)) {
        p.revival.trying();
    } else {
        return;
    }
    p.connect_ready = false;
    p.connect_look_ms = now_ms + CONNECT_LOOK_MS;
    std::string why;
    std::unique_ptr<LineBackend> backend = p.source->reopen(now_ms, why);
    if (backend) {
        l.revive(std::move(backend), now_us_);
        p.revival.reopened(now_ms);
    } else if (!why.empty() && p.revival.failed(now_ms, why, told)) {
        post(port, std::move(told));
    }
}

void RealDriver::post(int port, LineEvent event)
{
    event.port = port;
    if (line_events_.size() >= LINE_EVENTS_KEPT)
        line_events_.pop_front();
    line_events_.push_back(std::move(event));
    ++line_events_posted_;
}

bool RealDriver::line_event(LineEvent& event)
{
    look_due_ = true;  // a line that has just died is told at once
    service_wanted_ = true;
    service();
    if (line_events_.empty())
        return false;
    event = std::move(line_events_.front());
    line_events_.pop_front();
    return true;
}

bool RealDriver::reach_line(int port, int ms)
{
    Line* l = serviced_line(port);
    if (l == nullptr)
        return false;
    if (!l->dead())
        return true;
    Port& p = ports_[static_cast<std::size_t>(port)];
    if (ms <= 0 || p.watchdog || shut_down_)
        return false;
    const long long now = monotonic_ms();
    tend(port, p, now);  // the loss noted first, if it has not been
    if (ending_ && !p.hurried) {
        p.hurried = true;
        p.revival.hurry(now);
    }
    const long long until = now + ms;
    wait_for(
        [&] {
            const Line* w = line(port);
            if (w == nullptr || !w->dead())
                return true;
            if (p.source->connecting())
                return false;
            // No try under way, and none due in the time there is: nothing to wait for.
            const long long at = now_us_ / 1000;
            const long long next = p.revival.wait_ms(at);
            return next < 0 || at + next >= until;
        },
        ms);
    const Line* w = line(port);
    return w != nullptr && !w->dead();
}

bool RealDriver::prepare_console(std::string& why)
{
    const char* value = std::getenv("FOSSIL_CONSOLE");
    if (value == nullptr || !names_remote_console(value) || remote_console_.active() || shut_down_)
        return true;
    std::string path;
    if (!remote_socket_path(value, getpid(), path, why) ||
        !remote_console_.open(path, why, names_directory_of_runs(value))) {
        why = std::string("FOSSIL_CONSOLE=") + value + ": " + why;
        return false;
    }
    return true;
}

void RealDriver::bound_end(long long deadline_ms)
{
    ending_deadline_ = ending_ ? std::min(ending_deadline_, deadline_ms) : deadline_ms;
    ending_ = true;
    service_wanted_ = true;
}

void RealDriver::give_up_if_overdue(Line& l)
{
    if (ending_ && monotonic_ms() >= ending_deadline_ && !l.tx_empty())
        l.give_up("its output had not left when the program had to end");
}

void RealDriver::end_within(int ms)
{
    // A SIGHUP or SIGTERM not yet seen counts as one during the end.
    bound_end(monotonic_ms() + std::max(ms, 0));
}

int RealDriver::end_ms_left()
{
    service();  // a signal that has come meanwhile shortens the bound now
    if (!ending_)
        return -1;
    return static_cast<int>(std::clamp(ending_deadline_ - monotonic_ms(), 0LL, static_cast<long long>(INT_MAX)));
}

void RealDriver::ensure_terminal()
{
    if (terminal_tried_ || shut_down_)
        return;
    terminal_tried_ = true;
    const char* device = std::getenv("FOSSIL_CONSOLE");
    if (device != nullptr && std::strcmp(device, "none") == 0)
        return;
    // Served on a socket: normally taken at start-up, where a place that cannot be
    // had ends the run; here, without that, the console is headless.
    if (device != nullptr && names_remote_console(device)) {
        std::string ignored;
        prepare_console(ignored);
        return;
    }
    bool named = device != nullptr && *device != '\0';
    // With the caller on our standard streams, the controlling terminal may well be
    // the caller's: the local screen must be named to be drawn at all.
    if (!named && stdio_mapped_)
        return;
    terminal_.open(named ? device : nullptr);
}

void RealDriver::draw(bool force)
{
    if (shut_down_ || shell_pid_ >= 0)
        return;
    const Screen& s = screen;
    if (s.generation == drawn_generation_ && s.bells == drawn_bells_)
        return;
    long long now = now_us_ / 1000;
    if (!force && now - last_draw_ < DRAW_MS)
        return;
    ensure_terminal();
    if (terminal_.active())
        terminal_.draw(s);
    remote_console_.show(now_us_);
    drawn_generation_ = s.generation;
    drawn_bells_ = s.bells;
    last_draw_ = now;
}

void RealDriver::fetch_key()
{
    if (pending_key_ >= 0 || shell_pid_ >= 0)
        return;
    int key = -1;
    if (terminal_.active()) {
        // A terminal found with no key is asked again once poll says it has one, or a
        // moment later: a program busy with a line looks for a key on every pass.
        if (!terminal_ready_ && now_us_ < terminal_look_us_)
            return;
        terminal_ready_ = false;
        key = terminal_.read_key();
        if (key < 0)
            terminal_look_us_ = now_us_ + KEY_LOOK_US;
    } else {
        key = remote_console_.take_key();
    }
    if (key >= 0) {
        pending_key_ = key;
        ++key_arrivals_;
    }
}

// ---- the one wait ----

void RealDriver::PollSet::clear(long long timeout)
{
    fds.clear();
    owners.clear();
    timeout_us = timeout;
}

void RealDriver::PollSet::add(int fd, short events, Owner owner)
{
    fds.push_back({fd, events, 0});
    owners.push_back(owner);
}

void RealDriver::PollSet::cap(long long us)
{
    if (us >= 0 && (timeout_us < 0 || us < timeout_us))
        timeout_us = us;
}

// What the sleep watches, and for how long at most: the wake pipe of the signals, the
// terminal, every line (and a connect under way), the console's socket; the timeout
// cut to the soonest of the watchdog's look at a device's carrier, a line's drain, a
// revival's next step, a half-read key, a running shell and the end's bound (in
// `deadline`). Nothing else: an idle wait over streams sleeps until something comes.
void RealDriver::poll_set(long long now, long long deadline)
{
    PollSet& set = poll_set_;
    set.clear(deadline == LLONG_MAX ? -1 : deadline - now);
    if (wake.read)
        set.add(wake.read.get(), POLLIN, {Owner::Kind::wake});
    if (terminal_.active() && pending_key_ < 0 && shell_pid_ < 0 && terminal_.fd() >= 0) {
        set.add(terminal_.fd(), POLLIN, {Owner::Kind::terminal});
        if (now / 1000 < key_retry_until_)
            set.cap(KEY_RETRY_MS * 1000LL);
    }
    for (int port : open_)
        poll_port(port, now);
    if (shell_pid_ >= 0)
        set.cap(SHELL_CHECK_MS * 1000LL);
    // The screen is up to date before any wait the eye could see; a wait of less
    // than a frame (a character's time on a paced line) draws as often as a frame.
    draw(set.timeout_us < 0 || set.timeout_us >= DRAW_MS * 1000LL);
    remote_console_.add_to_poll(set.fds, now, set.timeout_us);
    set.owners.resize(set.fds.size(), {Owner::Kind::console});
}

void RealDriver::poll_port(int port, long long now)
{
    PollSet& set = poll_set_;
    Port& p = ports_[static_cast<std::size_t>(port)];
    Line& l = *p.line;
    // Only a carrier that poll cannot see needs the sleep cut short for the watchdog.
    if (p.watchdog && !ending_ && l.carrier_look_us() >= 0)
        set.cap(std::max(p.carrier_look_us - now, 0LL));
    set.cap(l.recheck_us());
    if (!p.watchdog) {
        // The next step of a line being had again.
        long long step = p.revival.wait_ms(now / 1000);
        set.cap(step < 0 ? -1 : step * 1000);
        if (p.source->connecting()) {
            set.cap(CONNECT_LOOK_MS * 1000LL);
            set.add(p.source->connecting_fd(), POLLOUT, {Owner::Kind::connect, port});
        }
    }
    if (l.dead())
        return;
    int rfd = l.backend().read_fd();
    int wfd = l.backend().write_fd();
    short re = l.read_events();
    short we = l.write_events();
    if (rfd == wfd) {
        set.add(rfd, static_cast<short>(re | we), {Owner::Kind::line, port});
        return;
    }
    set.add(rfd, re, {Owner::Kind::line, port});
    if (we != 0)
        set.add(wfd, we, {Owner::Kind::line, port});
}

// The sleep itself: the number of descriptors with something to say, as poll()
// gives it.
int RealDriver::sleep()
{
    PollSet& set = poll_set_;
    long long timeout = set.timeout_us;
    timespec ts{timeout / 1000000, (timeout % 1000000) * 1000};
    return ppoll(set.fds.data(), set.fds.size(), timeout < 0 ? nullptr : &ts, nullptr);
}

// What the sleep found, to whom it belongs.
void RealDriver::dispatch()
{
    const PollSet& set = poll_set_;
    for (std::size_t i = 0; i < set.fds.size(); ++i)
        if (set.fds[i].revents != 0)
            dispatch_one(set.owners[i], set.fds[i].revents);
    // A line the sleep watched for input and found with none is as good as asked.
    for (std::size_t i = 0; i < set.fds.size(); ++i)
        if (set.owners[i].kind == Owner::Kind::line && (set.fds[i].events & POLLIN) != 0 &&
            (set.fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0)
            if (Line* l = line(set.owners[i].port))
                l->found_quiet(now_us_);
}

void RealDriver::dispatch_one(const Owner& owner, short revents)
{
    switch (owner.kind) {
    case Owner::Kind::wake: {
        char sink[64];
        while (read(wake.read.get(), sink, sizeof sink) > 0) {
        }
        break;
    }
    case Owner::Kind::console: remote_console_.wake(); break;
    case Owner::Kind::terminal:
        terminal_ready_ = true;
        fetch_key();
        if (pending_key_ < 0)
            key_retry_until_ = now_us_ / 1000 + KEY_RETRY_SPAN_MS;
        break;
    case Owner::Kind::connect: ports_[static_cast<std::size_t>(owner.port)].connect_ready = true; break;
    case Owner::Kind::line:
        if (Line* l = line(owner.port)) {
            if ((revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0)
                l->pump_input(now_us_);
            if ((revents & POLLOUT) != 0)
                l->pump_output(now_us_);
        }
        break;
    }
}

bool RealDriver::wait_for(const std::function<bool()>& done, int timeout_ms)
{
    // In microseconds: a line's transmitter may be due to finish well within a millisecond.
    // Read for every wait, the unbounded ones too: what the sleep is timed by (a frame
    // for the sysop's screen, a due look at a line) is counted from it.
    read_clock();
    long long deadline = timeout_ms < 0 ? LLONG_MAX : now_us_ + timeout_ms * 1000LL;
    for (;;) {
        service();
        // Nothing a stream keeps back waits through a wait.
        write_deferred();
        if (ending_)
            deadline = std::min(deadline, ending_deadline_ * 1000);
        if (done())
            return true;
        if (now_us_ >= deadline)
            return false;
        poll_set(now_us_, deadline);
        int ready = sleep();
        // What is moved now is moved after the sleep, and the next round starts from it.
        read_clock();
        if (ready >= 0)
            dispatch();
    }
}

bool RealDriver::wait_on_line(int port, int timeout_ms, const std::function<bool(Line&)>& until)
{
    return wait_for(
        [&] {
            Line* l = line(port);
            if (l == nullptr)
                return true;
            l->pump_output(now_us_);
            return until(*l);
        },
        timeout_ms);
}

// ---- the port map ----

const char* RealDriver::port_value(int port) const
{
    if (!in_map(port))
        return nullptr;
    if (const char* value = std::getenv(port_variable(port).c_str()))
        return value;
    const std::string& named = named_[static_cast<std::size_t>(port)];
    return named.empty() ? nullptr : named.c_str();
}

bool RealDriver::port_valid(int port, std::string& why)
{
    LineSpec spec;
    return port_spec(port, port_value(port), spec, why);
}

bool RealDriver::port_named(int port)
{
    return in_map(port) && std::getenv(port_variable(port).c_str()) != nullptr;
}

bool RealDriver::name_port(int port, const std::string& value, std::string& why)
{
    LineSpec spec;
    if (!port_in_map(port, why) || !parse_line_spec(port_variable(port), value, spec, why))
        return false;
    if (port_named(port) || line(port) != nullptr) {
        why = port_variable(port) + " is set already";
        return false;
    }
    named_[static_cast<std::size_t>(port)] = value;
    if (spec.kind == LineKind::stdio)
        stdio_mapped_ = true;
    return true;
}

bool RealDriver::is_connected_stream(long handle)
{
    struct stat st {};
    if (handle < 0 || handle > INT_MAX || fstat(static_cast<int>(handle), &st) != 0 || !S_ISSOCK(st.st_mode))
        return false;
    const int fd = static_cast<int>(handle);
    int type = 0;
    socklen_t length = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
        return false;
    // A listening socket (the console's, say) and one never connected have no peer.
    sockaddr_storage peer{};
    length = sizeof peer;
    return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

bool RealDriver::open(int port)
{
    service();
    if (!in_map(port))
        return false;
    Port& p = ports_[static_cast<std::size_t>(port)];
    if (p.line)
        return true;
    LineSpec spec;
    if (!port_spec(port, port_value(port), spec, p.error))
        return false;
    auto source = std::make_unique<LineSource>(spec);
    std::unique_ptr<LineBackend> backend =
        source->open(p.error, [] { return hangup_signal != 0 || interrupt_signal != 0; });
    if (!backend) {
        service();  // a signal that cut the open short is acted on now
        return false;
    }
    p.revival = Revival(source->retry());
    p.source = std::move(source);
    // The caller's line is watched from before it opens (the start-up switches the
    // watchdog on first); watchdog() sees to one switched on later.
    p.line =
        std::make_unique<Line>(std::move(backend), carrier_source(spec, p.watchdog), spec.kind != LineKind::device);
    open_.push_back(port);
    if (p.watchdog)
        p.line->watchdog(true);
    p.error.clear();
    p.carrier_look_us = 0;
    return true;
}

std::string RealDriver::open_error(int port)
{
    if (!in_map(port)) {
        std::string why;
        port_in_map(port, why);
        return why;
    }
    return ports_[static_cast<std::size_t>(port)].error;
}

std::string RealDriver::describe(int port)
{
    return describe_port(port, port_value(port));
}

void RealDriver::close(int port)
{
    if (line(port) == nullptr)
        return;
    // What was handed over goes first (the TNC's callsign at the end of a session),
    // for a while; a line held by flow control for longer is given up.
    wait_on_line(port, CLOSE_DRAIN_MS, [](Line& l) { return l.tx_empty(); });
    Port& p = ports_[static_cast<std::size_t>(port)];
    p.line.reset();
    p.source.reset();
    p.revival = Revival();
    p.connect_ready = false;
    p.hurried = false;
    open_.erase(std::remove(open_.begin(), open_.end(), port), open_.end());
}

// ---- the serial operations ----

// While the far end holds the line up (a caller's XOFF, a server's suspend), a key
// ends a wait for the line's output: the bytes stay in the driver's buffer and go when
// the far end lets go, and the sysop's keys are served meanwhile (CTRL K must end a
// session whatever the caller does).
bool RealDriver::key_while_held(Line& l)
{
    fetch_key();
    return l.held_up() && pending_key_ >= 0;
}

Line* RealDriver::serviced_line(int port)
{
    service();
    return line(port);
}

void RealDriver::set_line(int port, uint8_t line_code)
{
    if (Line* l = serviced_line(port))
        l->set_line(line_code, now_us_);
}

void RealDriver::send(int port, uint8_t byte)
{
    Line* l = serviced_line(port);
    if (l == nullptr || l->dead())
        return;
    if (l->room_for_output())
        l->send(byte, now_us_);
    else
        send_when_room(port, byte);
}

// Apart from send(), whose every call would otherwise pay for setting up this wait.
void RealDriver::send_when_room(int port, uint8_t byte)
{
    line(port)->pump_output(now_us_);
    wait_on_line(port, -1, [this](Line& w) { return w.dead() || w.room_for_output() || key_while_held(w); });
    Line* l = line(port);
    if (l == nullptr)
        return;
    // Beyond the buffer's size for a key, as a flush comes back for one; else full
    // still only when the end's bound ran out: the line is given up.
    if (l->room_for_output() || key_while_held(*l))
        l->send(byte, now_us_);
    else
        give_up_if_overdue(*l);
}

int RealDriver::receive(int port)
{
    Line* l = serviced_line(port);
    if (l == nullptr)
        return -1;
    l->look_for_input(now_us_);
    return l->receive(now_us_);
}

// A peek moves what the system waits for too (our XON, a server's answers), as the
// FOSSIL's interrupts did: the relay peeks at each line on every pass, and a receive
// follows only a peek that found a byte.
int RealDriver::peek(int port)
{
    Line* l = serviced_line(port);
    if (l == nullptr)
        return -1;
    l->look_for_input(now_us_);
    if (l->output_due())
        l->pump_output(now_us_);
    return l->peek();
}

uint16_t RealDriver::status(int port)
{
    Line* l = serviced_line(port);
    if (l == nullptr)
        return 0;
    l->pump(now_us_);
    return l->status();
}

void RealDriver::flush(int port)
{
    // Whether a flush comes in a burst or after a quiet spell is a matter of time,
    // however little the program called meanwhile; one after a flush whose bytes are
    // still kept back is in that one's burst.
    if (Line* before = line(port); before == nullptr || !before->keeping_back())
        read_clock();
    Line* l = serviced_line(port);
    if (l == nullptr)
        return;
    // A stream in a burst: the bytes go with the ones that follow, within DEFER_US,
    // or before the program next waits or asks the status.
    if (!l->flush_may_defer(now_us_))
        flush_now(port, *l);
}

void RealDriver::flush_now(int port, Line& l)
{
    l.pump_output(now_us_);
    // Gone at once (a device's byte in the kernel's hands, a stream's in the socket):
    // nothing to wait for.
    if (l.tx_empty())
        return;
    wait_on_line(port, -1, [this](Line& w) { return w.tx_empty() || key_while_held(w); });
    if (Line* w = line(port))
        give_up_if_overdue(*w);
}

void RealDriver::wait_tx(int port)
{
    Line* l = serviced_line(port);
    if (l == nullptr)
        return;
    l->pump_output(now_us_);
    std::size_t queued = l->output_queued();
    uint64_t keys = key_arrivals_;
    // Back to the caller as soon as there is something new to look at: output gone,
    // some of it gone, or a key.
    wait_on_line(port, WAIT_TX_MS, [&](Line& w) {
        fetch_key();
        return w.tx_empty() || w.output_queued() < queued || key_arrivals_ != keys;
    });
    // A caller that looks at the status until the line is empty must not spin once
    // the end's time is up.
    if (Line* w = line(port))
        give_up_if_overdue(*w);
}

bool RealDriver::gathering(int port)
{
    Line* l = serviced_line(port);
    return l != nullptr && l->gathering();
}

void RealDriver::purge_output(int port)
{
    if (Line* l = serviced_line(port))
        l->purge_output(now_us_);
}

void RealDriver::purge_input(int port)
{
    if (Line* l = serviced_line(port))
        l->purge_input(now_us_);
}

void RealDriver::flow_control(int port, uint8_t mask)
{
    if (Line* l = serviced_line(port))
        l->flow_control(mask, now_us_);
}

void RealDriver::watchdog(int port, bool on)
{
    if (!in_map(port))
        return;
    Port& p = ports_[static_cast<std::size_t>(port)];
    p.watchdog = on;
    if (p.line) {
        // A watched line is the caller's, whose carrier is its own, whatever its kind
        // would have by default.
        p.line->carrier_from(carrier_source(p.source->spec(), on));
        p.line->watchdog(on);
    }
    p.carrier_look_us = 0;  // looked at on the next call
}

// ---- the keyboard and the wait ----

int RealDriver::key_peek()
{
    service();
    check_interrupt();
    ensure_terminal();
    fetch_key();
    return pending_key_;
}

int RealDriver::key_read()
{
    service();
    check_interrupt();
    ensure_terminal();
    fetch_key();
    if (pending_key_ < 0) {
        // Headless, no key ever comes: this waits for the end (a signal, the watchdog).
        wait_for(
            [&] {
                check_interrupt();
                fetch_key();
                return pending_key_ >= 0;
            },
            -1);
    }
    int key = pending_key_ >= 0 ? pending_key_ : 0;
    pending_key_ = -1;
    return key;
}

WaitResult RealDriver::wait_input(int timeout_ms)
{
    service();
    check_interrupt();
    ensure_terminal();
    // Input is what arrived since the last return: a byte the program leaves in a
    // buffer (the TNC's output during chat) does not wake it over and over.
    auto arrivals = [this] {
        uint64_t total = key_arrivals_ + line_events_posted_;
        for (int port : open_)
            total += ports_[static_cast<std::size_t>(port)].line->arrivals();
        return total;
    };
    bool got = wait_for(
        [&] {
            check_interrupt();
            fetch_key();
            return arrivals() != seen_arrivals_;
        },
        timeout_ms);
    seen_arrivals_ = arrivals();
    return got ? WaitResult::input : WaitResult::timeout;
}

// ---- DOS services ----

void RealDriver::pause_ms(int ms)
{
    service();
    draw(true);
    wait_for([] { return false; }, std::max(ms, 0));
}

DosClock RealDriver::clock()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    DosClock c{};
    c.year = static_cast<int16_t>(t.tm_year + 1900);
    c.month = static_cast<uint8_t>(t.tm_mon + 1);
    c.day = static_cast<uint8_t>(t.tm_mday);
    c.hour = static_cast<uint8_t>(t.tm_hour);
    c.minute = static_cast<uint8_t>(t.tm_min);
    c.second = static_cast<uint8_t>(t.tm_sec);
    c.hundredths = static_cast<uint8_t>(ts.tv_nsec / 10000000);
    return c;
}

int RealDriver::stdout_target()
{
    // Once the program has begun to draw its screen (the local introduction clears it
    // first), what it prints belongs on that screen: the terminal is taken now, or the
    // text would go to the plain terminal and vanish under the first drawing.
    if (screen.generation != 0)
        ensure_terminal();
    if (screen_is_ours() && shell_pid_ < 0)
        return -1;
    // With the caller on standard output, the program's own texts go where the BBS
    // logs them.
    return stdio_mapped_ ? STDERR_FILENO : STDOUT_FILENO;
}

void RealDriver::stdout_write(std::string_view text)
{
    const int fd = stdout_target();
    if (fd < 0)
        write_to_screen(text);
    else
        write_all(fd, text);
}

void RealDriver::fatal_write(std::string_view text)
{
    const int fd = stdout_target();
    stdout_write(text);
    if (fd >= 0 && same_file(fd, STDERR_FILENO))
        return;
    // Written over a terminal the driver has drawn on, the text would be gone with
    // the screen: it waits until the terminal is put back.
    if (terminal_.active())
        last_words_.append(text);
    else
        write_all(STDERR_FILENO, text);
}

// Standard output while the screen is ours: written at the cursor as DOS wrote it,
// over the whole screen and not the window, in the attributes already there.
void RealDriver::write_to_screen(std::string_view text)
{
    Screen& s = screen;
    int col = 0;
    int row = 0;
    screen_cursor(s, col, row);
    const TextArea whole{.keep_attr = true, .tabs = true};
    for (char c : text)
        put_text(s, whole, col, row, static_cast<uint8_t>(c));
    // The console keeps its cursor inside the window.
    int w = s.window.right - s.window.left + 1;
    int h = s.window.bottom - s.window.top + 1;
    s.cursor_x = std::clamp(col - (s.window.left - 1) + 1, 1, w);
    s.cursor_y = std::clamp(row - (s.window.top - 1) + 1, 1, h);
    ++s.generation;
}

std::string RealDriver::why_no_shell()
{
    ensure_terminal();
    // The sysop's terminal is at the other end of the socket, out of a shell's reach.
    if (remote_console_.active() && !terminal_.active())
        return "No shell: this console is served on a socket, and a shell needs a terminal.";
    return {};
}

bool RealDriver::run_shell(const char* program)
{
    service();
    if (program == nullptr || *program == '\0')
        return false;
    bool on_terminal = terminal_.active();
    int terminal_fd = on_terminal ? terminal_.fd() : -1;
    if (on_terminal)
        terminal_.suspend();

    // The exec's failure comes back through a pipe that the exec closes.
    Pipe report;
    if (!make_pipe(report, O_CLOEXEC)) {
        if (on_terminal)
            terminal_.resume(screen);
        return false;
    }
    // Ctrl-C and Ctrl-\ at the terminal are the shell's, as system() leaves them.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction old_int {};
    struct sigaction old_quit {};
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);

    pid_t pid = fork();
    if (pid == 0) {
        for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE})
            signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // The shell gets the sysop's terminal, or nothing at all: never a serial line
        // (our standard streams may be the caller's or the TNC's).
        int io = terminal_fd >= 0 ? terminal_fd : ::open("/dev/null", O_RDWR);
        if (io >= 0) {
            dup2(io, STDIN_FILENO);
            dup2(io, STDOUT_FILENO);
            dup2(io, STDERR_FILENO);
        }
        char* argv[] = {const_cast<char*>(program), nullptr};
        execvp(program, argv);
        int e = errno;
        ssize_t n = write(report.write.get(), &e, sizeof e);
        (void)n;
        _exit(127);
    }
    report.write.reset();
    bool ran = false;
    if (pid > 0) {
        shell_pid_ = pid;
        int status = 0;
        wait_for(
            [&] {
                pid_t r = waitpid(pid, &status, WNOHANG);
                return r == pid || (r < 0 && errno == ECHILD);
            },
            -1);
        shell_pid_ = -1;
        int e = 0;
        ran = read(report.read.get(), &e, sizeof e) != static_cast<ssize_t>(sizeof e);
    }
    report.read.reset();
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    interrupt_signal = 0;
    if (on_terminal) {
        terminal_.resume(screen);
        drawn_generation_ = screen.generation;
        drawn_bells_ = screen.bells;
    }
    return ran;
}

void RealDriver::shutdown()
{
    if (shut_down_)
        return;
    shut_down_ = true;
    // Every wait from here is bounded: the lines get a last chance to send what they
    // hold, and no more.
    bound_end(monotonic_ms() + CLOSE_DRAIN_MS);
    if (shell_pid_ > 0)
        kill(shell_pid_, SIGHUP);
    terminal_.close();
    remote_console_.close();
    if (!last_words_.empty())
        write_all(STDERR_FILENO, last_words_);
    last_words_.clear();
    for (int port = 0; port < PORT_MAP_SIZE; ++port)
        close(port);
}
