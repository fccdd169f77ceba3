/*
 * Opens a port's line and later has it again from the same settings. open() leaves behind what
 * reopen() relies on: the resolved addresses of a network line, or the identity of a device's
 * path. reopen() is one step of a try: a device is settled in a single call, while a network
 * connect keeps its socket, address index and deadline in members from call to call.
 */
#include "platform/lines/line_source.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/lines/stream_fd.h"

LineSource::~LineSource()
{
    stop_connecting();
}

LineRetry LineSource::retry() const
{
    if (!spec_.reconnect)
        return LineRetry::off;
    switch (spec_.kind) {
    case LineKind::device: return LineRetry::watch;
    case LineKind::tcp:
    case LineKind::rfc2217: return LineRetry::after;
    case LineKind::stdio:
    case LineKind::fd: break;
    }
    return LineRetry::none;
}

std::unique_ptr<LineBackend> LineSource::open(std::string& error, const GiveUp& give_up)
{
    std::unique_ptr<LineBackend> backend = open_line(spec_, error, give_up, &addresses_);
    // name_device() leaves its argument alone when it fails, so the old record is cleared here;
    // otherwise names_a_stranger() would judge the new device by the previous one.
    if (backend && spec_.kind == LineKind::device && !name_device(opened_))
        opened_ = DeviceName();
    return backend;
}

bool LineSource::name_device(DeviceName& name) const
{
    struct stat device {};
    struct stat self {};
    struct statfs fs {};
    const char* path = spec_.path.c_str();
    if (::stat(path, &device) != 0 || ::lstat(path, &self) != 0 || ::statfs(path, &fs) != 0)
        return false;
    name.pty = S_ISCHR(device.st_mode) && fs.f_type == DEVPTS_SUPER_MAGIC;
    name.rdev = device.st_rdev;
    name.link = S_ISLNK(self.st_mode);
    name.link_dev = self.st_dev;
    name.link_ino = self.st_ino;
    name.link_ctime = self.st_ctim;
    return true;
}

bool LineSource::names_a_stranger() const
{
    DeviceName now;
    if (!opened_.pty || !name_device(now) || !now.pty || now.rdev != opened_.rdev)
        return false;
    if (!now.link)
        return true;
    // The change time is compared as well, since a link deleted and made anew may be given the
    // same inode number.
    return opened_.link && now.link_dev == opened_.link_dev && now.link_ino == opened_.link_ino &&
           now.link_ctime.tv_sec == opened_.link_ctime.tv_sec && now.link_ctime.tv_nsec == opened_.link_ctime.tv_nsec;
}

void LineSource::stop_connecting()
{
    connecting_.reset();
}

bool LineSource::start_next(long long now_ms)
{
    // An address whose connect fails at once is skipped. `address_` stays on the one under way, so
    // a caller must step past it before calling again.
    for (; address_ < addresses_.size(); ++address_) {
        if (Fd fd = start_connect(addresses_[address_])) {
            connecting_ = std::move(fd);
            // Each address gets the full span: begun at 5000 ms, it is given up from 15000 ms on.
            deadline_ = now_ms + CONNECT_SECONDS * 1000LL;
            return true;
        }
        last_error_ = system_error(errno);
    }
    return false;
}

std::unique_ptr<LineBackend> LineSource::reopen(long long now_ms, std::string& error)
{
    error.clear();
    if (spec_.kind == LineKind::device) {
        if (names_a_stranger()) {
            error = "its pseudo-terminal has gone, and its number is another terminal's now";
            return nullptr;
        }
        std::unique_ptr<LineBackend> backend = open_device_line(spec_.path, error);
        // A null backend with an empty `error` would read as a connection still being made, so a
        // failure must carry some reason.
        if (!backend && error.empty())
            error = "cannot be opened";
        if (backend && !name_device(opened_))
            opened_ = DeviceName();
        return backend;
    }
    if (!network()) {
        error = "cannot be opened again";
        return nullptr;
    }
    if (!connecting_) {
        address_ = 0;
        last_error_ = addresses_.empty() ? "no address to connect to" : "";
        if (!start_next(now_ms)) {
            error = last_error_;
            return nullptr;
        }
    }
    // Each address in turn until one takes the connection.
    for (;;) {
        int result = connect_result(connecting_.get());
        if (result == 0) {
            // Releasing the socket hands it to the backend and leaves `connecting_` empty, so a
            // later reopen() starts again from the first address.
            int fd = connecting_.release();
            tune_connected(fd);
            return network_line(spec_, fd);
        }
        if (result < 0 && now_ms < deadline_)
            return nullptr;  // still on its way
        last_error_ = system_error(result < 0 ? ETIMEDOUT : result);
        stop_connecting();
        ++address_;
        if (!start_next(now_ms)) {
            error = last_error_;
            return nullptr;
        }
    }
}
