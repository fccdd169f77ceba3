// A file descriptor owned: closed when its owner goes, handed on by moving. Every
// descriptor this program opens is held by one, from the moment it is had to the
// moment it is closed or handed to something that closes it itself.
#pragma once

#include <unistd.h>

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

    // The descriptor, no longer owned here.
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the one held, if any, and holds `fd`.
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    // Closes now, and says what the close said: an error it reports (a full disk on a
    // network file system) is not lost. 0 when nothing was held.
    int close()
    {
        const int fd = release();
        return fd >= 0 ? ::close(fd) : 0;
    }

private:
    int fd_ = -1;
};

// The two ends of a pipe.
struct Pipe {
    Fd read;
    Fd write;
};

// A pipe with pipe2's `flags` (O_CLOEXEC, O_NONBLOCK); false with errno set.
inline bool make_pipe(Pipe& pipe, int flags)
{
    int ends[2];
    if (::pipe2(ends, flags) != 0)
        return false;
    pipe.read.reset(ends[0]);
    pipe.write.reset(ends[1]);
    return true;
}
