// A serial device through termios: raw 8-bit, no echo, no translation, DTR and RTS
// raised at open as a FOSSIL driver raises DTR (a TNC sends nothing while DTR is
// low), opened without becoming our controlling terminal and locked for us alone.
//
// The kernel's XON/XOFF is never used: many USB serial adapters do not do it, and
// those that do still send what sits in their own buffers after an XOFF. The driver
// does XON/XOFF itself (line.cpp), for devices as for streams. CTS/RTS is the
// hardware's and is left to the kernel (CRTSCTS).
//
// CLOCAL is off only while the watchdog is on: then the kernel hangs the line up
// when the carrier drops, as a modem line should. With the watchdog off it stays on,
// for a TNC drops DCD at the end of every connection and a hung-up descriptor could
// not be used again. HUPCL is off, so that closing the caller's line at the end of
// the door does not hang up the caller, who goes back to the BBS.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/lines/device_lock.h"
#include "platform/lines/lines.h"
#include "platform/lines/stream_fd.h"
#include "platform/posix/clock.h"
#include "platform/posix/fd.h"

namespace {

speed_t speed_constant(long bps)
{
    switch (bps) {
    case 110: return B110;
    case 150: return B150;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    default: return B9600;
    }
}

long speed_value(speed_t s)
{
    switch (s) {
    case B50: return 50;
    case B75: return 75;
    case B110: return 110;
    case B150: return 150;
    case B300: return 300;
    case B600: return 600;
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    default: return 9600;
    }
}

class DeviceLine : public LineBackend {
public:
    DeviceLine(Fd fd, const termios& saved, std::unique_ptr<DeviceLock> lock)
        : fd_(std::move(fd)), saved_(saved), settings_(saved), lock_(std::move(lock))
    {
        struct statfs fs {};
        wire_ = fstatfs(fd_.get(), &fs) != 0 || fs.f_type != DEVPTS_SUPER_MAGIC;
    }

    ~DeviceLine() override
    {
        // What is still queued has had its chance (the driver waits a while before it
        // closes); close() must not sit out the kernel's drain time for the rest.
        discard_unsent();
        tcsetattr(fd_.get(), TCSANOW, &saved_);
        fd_.reset();
        lock_->release();
    }

    bool setup(std::string& error)
    {
        cfmakeraw(&settings_);
        settings_.c_cflag |= CREAD | CLOCAL;
        settings_.c_cflag &= ~static_cast<tcflag_t>(HUPCL | CRTSCTS);
        settings_.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        settings_.c_cc[VMIN] = 1;
        settings_.c_cc[VTIME] = 0;
        if (!apply()) {
            error = system_error(errno);
            return false;
        }
        int bits = TIOCM_DTR | TIOCM_RTS;
        ioctl(fd_.get(), TIOCMBIS, &bits);  // a device without modem lines has none to raise
        return true;
    }

    int read_fd() const override { return fd_.get(); }
    int write_fd() const override { return fd_.get(); }

    Io read(std::string& out, std::size_t max) override
    {
        if (max == 0)
            return Io::again;
        char buffer[4096];
        ssize_t n;
        do {
            n = ::read(fd_.get(), buffer, std::min(max, sizeof buffer));
        } while (n < 0 && errno == EINTR);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
            return Io::ok;
        }
        if (n == 0) {
            gone_reason = "the line was hung up";
            return Io::gone;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return Io::again;
        gone_reason = system_error(errno);
        return Io::gone;
    }

    Io write(const uint8_t* data, std::size_t length, std::size_t& taken) override
    {
        taken = 0;
        ssize_t n;
        do {
            n = ::write(fd_.get(), data, length);
        } while (n < 0 && errno == EINTR);
        if (n >= 0) {
            taken = static_cast<std::size_t>(n);
            if (n > 0) {
                undrained_ = true;
                empty_since_us_ = -1;
            }
            return Io::ok;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return Io::again;
        gone_reason = system_error(errno);
        return Io::gone;
    }

    // Never waits (tcdrain could, for as long as a USB adapter's flow control holds
    // its last bytes): the kernel's queue is looked at, and once it is empty the
    // transmitter itself where the UART can be asked, else the last character is
    // given its own time on the wire. A pseudo-terminal has neither queue nor wire:
    // what its write took is already in the far end's input, so a flush there asks
    // the kernel nothing (its TIOCOUTQ reads 0 however much the far end leaves
    // unread, and would cost a system call a character).
    bool drained() override
    {
        if (!undrained_ || !wire_) {
            undrained_ = false;
            return true;
        }
        int queued = 0;
        if (ioctl(fd_.get(), TIOCOUTQ, &queued) == 0 && queued > 0) {
            queued_ = queued;
            empty_since_us_ = -1;
            return false;
        }
        queued_ = 0;
        if (!last_character_sent())
            return false;
        undrained_ = false;
        empty_since_us_ = -1;
        return true;
    }

    long long drain_check_us() override
    {
        // The queue at ten bits a character at the line's speed, looked at again in
        // small steps; an empty one, when its last character will have gone.
        if (queued_ == 0 && empty_since_us_ >= 0)
            return std::max(empty_since_us_ + character_us() - monotonic_us(), 1LL);
        long ms = static_cast<long>(queued_) * 10000 / std::max(bps(), 1L) + 1;
        return std::clamp(ms, 1L, 50L) * 1000;
    }

    Carrier carrier() override
    {
        int bits = 0;
        // A device without modem lines (a pseudo-terminal) has no carrier to report.
        if (ioctl(fd_.get(), TIOCMGET, &bits) != 0)
            return Carrier::low;
        return (bits & TIOCM_CAR) != 0 ? Carrier::high : Carrier::low;
    }

    bool carrier_polled() const override { return true; }

    bool hardware_holds_output() const override
    {
        if ((settings_.c_cflag & CRTSCTS) == 0)
            return false;
        int bits = 0;
        return ioctl(fd_.get(), TIOCMGET, &bits) == 0 && (bits & TIOCM_CTS) == 0;
    }

    void set_line(uint8_t code) override
    {
        speed_t speed = speed_constant(line_code_speed(code));
        cfsetispeed(&settings_, speed);
        cfsetospeed(&settings_, speed);
        static constexpr tcflag_t SIZES[4] = {CS5, CS6, CS7, CS8};
        settings_.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
        settings_.c_cflag |= SIZES[code & 3];
        if ((code & 0x04) != 0)
            settings_.c_cflag |= CSTOPB;
        switch ((code >> 3) & 3) {
        case 1: settings_.c_cflag |= PARENB | PARODD; break;  // odd
        case 3: settings_.c_cflag |= PARENB; break;           // even
        default: break;                                       // none
        }
        apply();
    }

    void purge_input() override { tcflush(fd_.get(), TCIFLUSH); }
    void purge_output() override { discard_unsent(); }

    void hardware_flow(bool on) override
    {
        if (on)
            settings_.c_cflag |= CRTSCTS;
        else
            settings_.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
        apply();
    }

    void watchdog(bool on) override
    {
        if (on)
            settings_.c_cflag &= ~static_cast<tcflag_t>(CLOCAL);
        else
            settings_.c_cflag |= CLOCAL;
        apply();
    }

private:
    bool apply() { return tcsetattr(fd_.get(), TCSANOW, &settings_) == 0; }

    // With the kernel's queue empty: whether the character last taken from it has left
    // the UART, or, where the UART cannot be asked, has had its time on the wire.
    bool last_character_sent()
    {
        unsigned int lsr = 0;
        if (ioctl(fd_.get(), TIOCSERGETLSR, &lsr) == 0)
            return (lsr & TIOCSER_TEMT) != 0;
        long long now = monotonic_us();
        if (empty_since_us_ < 0)
            empty_since_us_ = now;
        return now - empty_since_us_ >= character_us();
    }
    long bps() const { return speed_value(cfgetospeed(&settings_)); }
    // Start bit, eight data bits, stop bit.
    long long character_us() const { return 10LL * 1000000 / std::max(bps(), 1L); }

    // Only what has not been sent: on a pseudo-terminal TCOFLUSH would also take back
    // what has gone and the far end simply has not read yet.
    void discard_unsent()
    {
        int queued = 0;
        if (ioctl(fd_.get(), TIOCOUTQ, &queued) == 0 && queued == 0)
            return;
        tcflush(fd_.get(), TCOFLUSH);
        undrained_ = false;
    }

    Fd fd_;
    termios saved_;
    termios settings_;
    bool wire_ = true;  // false for a pseudo-terminal
    bool undrained_ = false;
    int queued_ = 0;
    long long empty_since_us_ = -1;  // when the kernel's queue was first seen empty
    std::unique_ptr<DeviceLock> lock_;
};

}  // namespace

std::unique_ptr<LineBackend> open_device_line(const std::string& path, std::string& error)
{
    // Without O_NONBLOCK, with CLOCAL off, open would wait for a carrier.
    Fd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        error = system_error(errno);
        return nullptr;
    }
    termios saved{};
    if (!isatty(fd.get()) || tcgetattr(fd.get(), &saved) != 0) {
        error = "not a serial device";
        return nullptr;
    }
    char resolved[PATH_MAX];
    std::string real = realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;

    // The lock comes before any change to the device: a second program that is
    // refused must leave the first one's line exactly as it was.
    auto lock = std::make_unique<DeviceLock>();
    if (!lock->acquire(fd.get(), path, real, error)) {
        fd.reset();  // before the lock's files go, as the flock on it does
        return nullptr;
    }
    auto line = std::make_unique<DeviceLine>(std::move(fd), saved, std::move(lock));
    if (!line->setup(error))
        return nullptr;
    return line;
}
