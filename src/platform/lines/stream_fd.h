// One end of a byte stream on a descriptor that may be shared with the BBS that
// started us (standard input and output, an inherited fd:N). The flags of a shared
// open file description must not change under the BBS's feet, so O_NONBLOCK is never
// set on one: a socket is used with MSG_DONTWAIT, a terminal is reopened by name with
// a description of our own, and anything else (a pipe, a file) is read and written
// only when poll() says it will not block.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/lines/line.h"
#include "platform/posix/fd.h"

class StreamFd {
public:
    StreamFd() = default;
    ~StreamFd();
    StreamFd(const StreamFd&) = delete;
    StreamFd& operator=(const StreamFd&) = delete;

    // `owned`: the descriptor is ours to close (a socket we made, an fd:N we took over).
    void attach(int fd, bool owned);
    void close();

    int fd() const { return io_fd_; }     // the descriptor to poll and use
    int original() const { return fd_; }  // the one attached
    bool is_tty() const { return tty_; }
    bool is_socket() const { return mode_ == Mode::socket; }

    // `eof_reason` is what an end of input is called on this stream.
    Io read(std::string& out, std::size_t max, std::string& reason, const char* eof_reason);
    Io write(const uint8_t* data, std::size_t length, std::size_t& taken, std::string& reason);

private:
    enum class Mode : uint8_t { nonblocking, socket, guarded };

    int fd_ = -1;
    int io_fd_ = -1;
    Fd owned_;     // fd_, when it is ours to close
    Fd reopened_;  // io_fd_, when it is a terminal reopened by name
    bool tty_ = false;
    Mode mode_ = Mode::guarded;
};

// A line that is a plain stream on a descriptor of its own (an fd:N taken over, a TCP
// connection): its carrier is up while it lasts, and a closed or broken stream makes
// the line dead. `eof_reason` is what the end of input is called on it.
class StreamFdLine : public LineBackend {
public:
    StreamFdLine(int fd, const char* eof_reason) : eof_reason_(eof_reason) { stream_.attach(fd, true); }

    int read_fd() const override { return stream_.fd(); }
    int write_fd() const override { return stream_.fd(); }
    Io read(std::string& out, std::size_t max) override { return stream_.read(out, max, gone_reason, eof_reason_); }
    Io write(const uint8_t* data, std::size_t length, std::size_t& taken) override
    {
        return stream_.write(data, length, taken, gone_reason);
    }
    Carrier carrier() override { return Carrier::high; }

private:
    StreamFd stream_;
    const char* eof_reason_;
};

// A system error as text: "Connection refused".
std::string system_error(int error);
