#include "platform/lines/line_source.h"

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
    return open_line(spec_, error, give_up, &addresses_);
}

void LineSource::stop_connecting()
{
    if (connecting_ >= 0)
        ::close(connecting_);
    connecting_ = -1;
}

bool LineSource::start_next(long long now_ms)
{
    for (; address_ < addresses_.size(); ++address_) {
        int fd = start_connect(addresses_[address_]);
        if (fd >= 0) {
            connecting_ = fd;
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
        std::unique_ptr<LineBackend> backend = open_device_line(spec_.path, error);
        if (!backend && error.empty())
            error = "cannot be opened";
        return backend;
    }
    if (!network()) {
        error = "cannot be opened again";
        return nullptr;
    }
    if (connecting_ < 0) {
        address_ = 0;
        last_error_ = addresses_.empty() ? "no address to connect to" : "";
        if (!start_next(now_ms)) {
            error = last_error_;
            return nullptr;
        }
    }
    // Each address in turn until one takes the connection.
    for (;;) {
        int result = connect_result(connecting_);
        if (result == 0) {
            int fd = connecting_;
            connecting_ = -1;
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
