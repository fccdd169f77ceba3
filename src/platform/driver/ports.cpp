#include "platform/driver/ports.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

Ports::Ports()
{
    for (int port = 0; port < PORT_MAP_SIZE; ++port) {
        LineSpec spec;
        std::string why;
        const char* v = std::getenv(port_variable(port).c_str());
        if (v != nullptr && parse_line_spec(port_variable(port), v, spec, why) && spec.kind == LineKind::stdio)
            stdio_mapped_ = true;
    }
}

// ---- the port map ----

const char* Ports::value(int port) const
{
    if (!in_map(port))
        return nullptr;
    if (const char* v = std::getenv(port_variable(port).c_str()))
        return v;
    const std::string& given = named_[static_cast<std::size_t>(port)];
    return given.empty() ? nullptr : given.c_str();
}

bool Ports::valid(int port, std::string& why) const
{
    LineSpec spec;
    return port_spec(port, value(port), spec, why);
}

bool Ports::named(int port) const
{
    return in_map(port) && std::getenv(port_variable(port).c_str()) != nullptr;
}

bool Ports::name(int port, const std::string& given, std::string& why)
{
    LineSpec spec;
    if (!port_in_map(port, why) || !parse_line_spec(port_variable(port), given, spec, why))
        return false;
    if (named(port) || line(port) != nullptr) {
        why = port_variable(port) + " is set already";
        return false;
    }
    named_[static_cast<std::size_t>(port)] = given;
    if (spec.kind == LineKind::stdio)
        stdio_mapped_ = true;
    return true;
}

bool Ports::connected_stream(long handle)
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

std::string Ports::describe(int port) const
{
    return describe_port(port, value(port));
}

std::string Ports::open_error(int port) const
{
    if (!in_map(port)) {
        std::string why;
        port_in_map(port, why);
        return why;
    }
    return ports_[static_cast<std::size_t>(port)].error;
}

// ---- opening and closing ----

Ports::Opened Ports::open(int port, const GiveUp& give_up)
{
    if (!in_map(port))
        return Opened::refused;
    Port& p = at(port);
    if (p.line)
        return Opened::open;
    LineSpec spec;
    if (!port_spec(port, value(port), spec, p.error))
        return Opened::refused;
    auto source = std::make_unique<LineSource>(spec);
    std::unique_ptr<LineBackend> backend = source->open(p.error, give_up);
    if (!backend)
        return Opened::failed;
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
    return Opened::open;
}

void Ports::forget(int port)
{
    Port& p = at(port);
    p.line.reset();
    p.source.reset();
    p.revival = Revival();
    p.connect_ready = false;
    p.hurried = false;
    open_.erase(std::remove(open_.begin(), open_.end(), port), open_.end());
}

void Ports::watchdog(int port, bool on)
{
    if (!in_map(port))
        return;
    Port& p = at(port);
    p.watchdog = on;
    if (p.line) {
        // A watched line is the caller's, whose carrier is its own, whatever its kind
        // would have by default.
        p.line->carrier_from(carrier_source(p.source->spec(), on));
        p.line->watchdog(on);
    }
    p.carrier_look_us = 0;  // looked at on the next call
}

// ---- the look at the lines ----

bool Ports::look(long long now_us, bool ending)
{
    for (std::size_t i = 0; i < open_.size(); ++i) {
        Port& p = at(open_[i]);
        if (p.watchdog && !ending && carrier_gone(p, now_us))
            return true;
        // Through the end too: the end tries to reach a TNC whose line is down.
        if (!p.watchdog && (p.line->dead() || !p.revival.settled()))
            tend(open_[i], p, now_us / 1000, now_us);
        // A program that keeps calling without waiting (a busy relay the other way)
        // does not keep a stream's lone byte back for longer than DEFER_US.
        p.line->write_overdue(now_us);
    }
    return false;
}

bool Ports::carrier_gone(Port& p, long long now_us)
{
    Line& l = *p.line;
    if (l.dead())
        return true;
    long long every = l.carrier_look_us();
    if (every < 0)
        return l.carrier_lost();
    if (now_us < p.carrier_look_us)
        return false;
    p.carrier_look_us = now_us + every;
    return l.carrier_lost();
}

void Ports::write_deferred(long long now_us)
{
    for (std::size_t i = 0; i < open_.size(); ++i)
        at(open_[i]).line->write_deferred(now_us);
}

uint64_t Ports::arrivals() const
{
    uint64_t total = 0;
    for (int port : open_)
        total += ports_[static_cast<std::size_t>(port)].line->arrivals();
    return total;
}

void Ports::tend(int port, Port& p, long long now_ms, long long now_us)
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
        l.revive(std::move(backend), now_us);
        p.revival.reopened(now_ms);
    } else if (!why.empty() && p.revival.failed(now_ms, why, told)) {
        post(port, std::move(told));
    }
}

void Ports::post(int port, LineEvent event)
{
    event.port = port;
    if (events_.size() >= LINE_EVENTS_KEPT)
        events_.pop_front();
    events_.push_back(std::move(event));
    ++events_posted_;
}

bool Ports::take_event(LineEvent& event)
{
    if (events_.empty())
        return false;
    event = std::move(events_.front());
    events_.pop_front();
    return true;
}

void Ports::begin_reach(int port, long long now_ms, long long now_us, bool ending)
{
    Port& p = at(port);
    tend(port, p, now_ms, now_us);  // the loss noted first, if it has not been
    if (ending && !p.hurried) {
        p.hurried = true;
        p.revival.hurry(now_ms);
    }
}

bool Ports::reach_over(int port, long long now_ms, long long until_ms)
{
    const Line* w = line(port);
    if (w == nullptr || !w->dead())
        return true;
    Port& p = at(port);
    if (p.source->connecting())
        return false;
    // No try under way, and none due in the time there is: nothing to wait for.
    const long long next = p.revival.wait_ms(now_ms);
    return next < 0 || now_ms + next >= until_ms;
}

// ---- what the sleep watches ----

namespace {

// A port's tags: its line's descriptors, and a connect under way.
constexpr int LINE_TAG = 0;
constexpr int CONNECT_TAG = 1;

int tag_of(int port, int what)
{
    return port * 2 + what;
}

}  // namespace

void Ports::watch(PollSet& set, long long now_us, bool ending)
{
    for (int port : open_)
        watch_port(set, port, now_us, ending);
}

void Ports::watch_port(PollSet& set, int port, long long now, bool ending)
{
    Port& p = at(port);
    Line& l = *p.line;
    // Only a carrier that poll cannot see needs the sleep cut short for the watchdog.
    if (p.watchdog && !ending && l.carrier_look_us() >= 0)
        set.cap(std::max(p.carrier_look_us - now, 0LL));
    set.cap(l.recheck_us());
    if (!p.watchdog) {
        // The next step of a line being had again.
        long long step = p.revival.wait_ms(now / 1000);
        set.cap(step < 0 ? -1 : step * 1000);
        if (p.source->connecting()) {
            set.cap(CONNECT_LOOK_MS * 1000LL);
            set.add(p.source->connecting_fd(), POLLOUT, this, tag_of(port, CONNECT_TAG));
        }
    }
    if (l.dead())
        return;
    int rfd = l.backend().read_fd();
    int wfd = l.backend().write_fd();
    short re = l.read_events();
    short we = l.write_events();
    if (rfd == wfd) {
        set.add(rfd, static_cast<short>(re | we), this, tag_of(port, LINE_TAG));
        return;
    }
    set.add(rfd, re, this, tag_of(port, LINE_TAG));
    if (we != 0)
        set.add(wfd, we, this, tag_of(port, LINE_TAG));
}

void Ports::ready(int tag, short revents, long long now_us)
{
    const int port = tag / 2;
    if (tag % 2 == CONNECT_TAG) {
        at(port).connect_ready = true;
        return;
    }
    if (Line* l = line(port)) {
        if ((revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0)
            l->pump_input(now_us);
        if ((revents & POLLOUT) != 0)
            l->pump_output(now_us);
    }
}

// A line the sleep watched for input and found with none is as good as asked.
void Ports::quiet(int tag, long long now_us)
{
    if (tag % 2 != LINE_TAG)
        return;
    if (Line* l = line(tag / 2))
        l->found_quiet(now_us);
}
