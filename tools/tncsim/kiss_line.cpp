/*
 * Keeps one line to a KISS TNC, over TCP or a serial device, through the states down, connecting
 * and up. start() opens it and waits; after that advance() reopens it when the redial timer is
 * due, and on_poll() finishes a TCP connect or moves bytes. Both ways of coming up go through
 * opened(), and a line that was up goes down through lost(), so the listener hears of each change.
 * Output collects in out_ and leaves it in write_out(), whose failure, like that of a read, ends
 * in lost().
 */
#include "kiss_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "agw_client.h"
#include "platform/posix/clock.h"

namespace {

constexpr int64_t CONNECT_MS = 5000;  // a reopen of a TCP line that takes longer has failed
// One read at a time, so that a TNC that floods the line still leaves the loop its
// turns for the terminal and the timers.
constexpr std::size_t READ_SIZE = 4096;

struct Speed {
    uint32_t baud;
    speed_t code;
};
constexpr std::array<Speed, 10> SPEEDS = {{
    {1200, B1200},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
    {230400, B230400},
    {300, B300},
}};

// termios takes its own codes for speeds, not numbers, so a speed outside the table is refused.
bool speed_code(uint32_t baud, speed_t& code)
{
    const auto s = std::find_if(SPEEDS.begin(), SPEEDS.end(), [baud](const Speed& x) { return x.baud == baud; });
    if (s == SPEEDS.end())
        return false;
    code = s->code;
    return true;
}

}  // namespace

bool parse_kiss_line(std::string_view text, KissLineSpec& spec)
{
    // Filled apart from `spec`, which stays as it was when the text is refused.
    KissLineSpec s;
    s.shown = std::string(text);
    constexpr std::string_view TCP = "tcp://";
    if (text.starts_with(TCP)) {
        if (!parse_host_port(text.substr(TCP.size()), s.host, s.port))
            return false;
        spec = s;
        return true;
    }
    const std::size_t q = text.find('?');
    s.device = std::string(text.substr(0, q));
    if (s.device.size() < 2 || s.device.front() != '/')
        return false;
    if (q != std::string_view::npos) {
        constexpr std::string_view BAUD = "baud=";
        const std::string_view option = text.substr(q + 1);
        if (!option.starts_with(BAUD))
            return false;
        const std::string_view n = option.substr(BAUD.size());
        const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), s.baud);
        speed_t code = 0;
        // The number must reach the end of the text: "9600x" stops early, an empty one or one too
        // big for 32 bits sets ec, and 9601 has no code.
        if (ec != std::errc() || end != n.data() + n.size() || !speed_code(s.baud, code))
            return false;
    }
    spec = s;
    return true;
}

// spec_ is declared before redial_ and out_drops_ and so is initialized first; their messages must
// use spec_.shown, as the parameter has been moved from by then.
KissLine::KissLine(KissLineSpec spec, Listener& listener)
    : spec_(std::move(spec)), listener_(listener), redial_("the KISS TNC at " + spec_.shown),
      out_drops_("the KISS TNC at " + spec_.shown + " does not take what it is sent: frames to it that do not fit " +
                     std::to_string(OUT_LIMIT / 1024) + " kB are dropped",
                 "frames to the KISS TNC at " + spec_.shown + " were dropped while it did not take them")
{
}

// A serial TNC: raw, 8N1 at the speed asked, no flow control, the modem lines
// ignored (a KISS TNC need not raise DCD). Held with flock, so that a second
// program does not read half its frames.
bool KissLine::open_device(std::string& error)
{
    // O_NOCTTY keeps the device from becoming the controlling terminal, and O_NONBLOCK keeps the
    // open from waiting for a carrier. The descriptor moves to fd_ only once everything has
    // worked.
    Fd fd(::open(spec_.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        error = std::strerror(errno);
        return false;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? "another program has it open" : std::strerror(errno);
        return false;
    }
    termios t{};
    speed_t code = B9600;
    speed_code(spec_.baud, code);
    if (::tcgetattr(fd.get(), &t) != 0) {
        error = "it is no serial device";
        return false;
    }
    ::cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    // Frames are binary: with software flow control on, the XON and XOFF bytes in them would be
    // swallowed.
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With O_NONBLOCK, a read that finds nothing then fails with EAGAIN. A VMIN of 0 would make it
    // return 0, which read_in() takes for a device that has gone.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, code);
    ::cfsetospeed(&t, code);
    if (::tcsetattr(fd.get(), TCSANOW, &t) != 0) {
        error = std::strerror(errno);
        return false;
    }
    fd_ = std::move(fd);
    return true;
}

// A try to open the line: a device is open or not at once, a TCP port is being dialed.
bool KissLine::begin_open(std::string& error)
{
    if (!spec_.device.empty()) {
        if (!open_device(error))
            return false;
        state_ = State::up;
        return true;
    }
    if (!begin_dial_next(addresses_, address_, fd_, error))
        return false;
    state_ = State::connecting;
    return true;
}

bool KissLine::start(int ms, int64_t now, std::string& error)
{
    std::string why;
    bool ok = false;
    if (!spec_.device.empty())
        ok = open_device(why);
    else
        ok = resolve_dial(spec_.host, spec_.port, addresses_, why) && dial_now(addresses_, ms, fd_, address_, why);
    if (!ok) {
        error = "cannot open the KISS TNC at " + spec_.shown + ": " + why;
        return false;
    }
    opened(now);
    return true;
}

void KissLine::opened(int64_t now)
{
    // The state is up and out_ emptied before the listener is told, since it may write at once
    // from line_opened(): those frames must be accepted and not cleared again.
    state_ = State::up;
    redial_.opened(now);
    out_.clear();
    listener_.line_opened(now);
}

void KissLine::lost(const std::string& why, int64_t now)
{
    redial_.lost(why, now);
    fd_.reset();
    state_ = State::down;
    // What waits may begin in the middle of a frame, and its tail would be garbage on a new
    // connection.
    out_.clear();
    out_drops_.ended();
    listener_.line_lost(now);
}

void KissLine::write(std::string_view frame)
{
    if (state_ != State::up)
        return;
    // A frame goes in whole or not at all, so the stream is never cut inside one: with 65000 bytes
    // waiting, 500 more fit in the 65536 but 600 do not.
    if (out_.size() + frame.size() > OUT_LIMIT) {
        out_drops_.drop(1);
        return;
    }
    out_.append(frame);  // written on the next turn of the loop, which polls for it
}

short KissLine::poll_events() const
{
    if (state_ == State::connecting)
        return POLLOUT;
    // POLLOUT is asked for only with output waiting; an idle line is nearly always writable and
    // poll would return at once, over and over.
    return static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT));
}

void KissLine::on_poll(short revents, int64_t now)
{
    // Call this only with events reported: SO_ERROR is 0 for a connect still under way too, and it
    // would pass for done.
    if (state_ == State::connecting) {
        std::string why;
        if (dial_result(fd_, why)) {
            opened(now);
        } else {
            fd_.reset();
            state_ = State::down;
            redial_.later(now);
        }
        return;
    }
    if (state_ != State::up)
        return;
    if (revents & POLLOUT)
        write_out(now);
    // write_out() may just have lost the line and closed fd_. A hangup or error is read as well,
    // because the read gives the reason.
    if (fd_ && (revents & (POLLIN | POLLHUP | POLLERR)))
        read_in(now);
}

void KissLine::advance(int64_t now)
{
    if (state_ == State::down && redial_.due(now)) {
        std::string why;
        if (!begin_open(why))
            redial_.later(now);
        else if (state_ == State::up)
            opened(now);
        else
            connect_deadline_ = now + CONNECT_MS;
    }
    if (state_ == State::connecting && now >= connect_deadline_) {
        fd_.reset();
        state_ = State::down;
        // An address that stayed silent is not the first to be tried next time; the last one wraps
        // to 0, and max() keeps the divisor from being 0.
        address_ = (address_ + 1) % std::max<std::size_t>(1, addresses_.size());
        redial_.later(now);
    }
    if (state_ == State::up) {
        redial_.check(now);
        write_out(now);
    }
}

int64_t KissLine::next_event() const
{
    int64_t next = redial_.next_event();
    // The deadline counts only while connecting, as it keeps its old value afterwards. With the
    // redial timer at 9000 and the deadline at 7000, the answer is 7000.
    if (state_ == State::connecting && (next < 0 || connect_deadline_ < next))
        next = connect_deadline_;
    return next;
}

void KissLine::write_out(int64_t now)
{
    if (state_ != State::up)
        return;
    if (const int e = write_pending(fd_, out_, !spec_.device.empty()))
        lost(std::strerror(e), now);
}

void KissLine::read_in(int64_t now)
{
    char buf[READ_SIZE];
    const ssize_t n = ::read(fd_.get(), buf, sizeof buf);
    if (n == 0) {
        lost(spec_.device.empty() ? "it closed the connection" : "the device has gone", now);
        return;
    }
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            lost(errno == EIO && !spec_.device.empty() ? "the device has gone" : std::strerror(errno), now);
        return;
    }
    listener_.line_bytes(std::string_view(buf, static_cast<std::size_t>(n)), now);
}

void KissLine::finish(int ms)
{
    const int64_t end = monotonic_ms() + ms;
    // A write that fails calls lost(), which takes the state out of up and so ends the loop; the
    // drops are then already reported, and ended() below says nothing more.
    while (state_ == State::up && !out_.empty()) {
        const int64_t left = end - monotonic_ms();
        if (left <= 0)
            break;
        pollfd p{fd_.get(), POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        write_out(monotonic_ms());
    }
    out_drops_.ended();
}
