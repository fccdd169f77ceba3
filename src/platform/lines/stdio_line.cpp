// The caller on standard input and output, as Linux BBS software hands a caller to a
// door. A terminal there is put in raw mode, so that Ctrl-C, Ctrl-S and Ctrl-Q reach
// the TNC as bytes and nothing is translated, and put back when the line closes.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/lines/lines.h"
#include "platform/lines/stream_fd.h"

namespace {

// A terminal's settings, taken and put back.
class RawMode {
public:
    RawMode() = default;
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;
    ~RawMode() { restore(); }

    void take(int fd)
    {
        if (!isatty(fd) || tcgetattr(fd, &saved_) != 0)
            return;
        termios raw = saved_;
        cfmakeraw(&raw);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(fd, TCSANOW, &raw) == 0)
            fd_ = fd;
    }
    void restore()
    {
        if (fd_ >= 0)
            tcsetattr(fd_, TCSANOW, &saved_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    termios saved_{};
};

bool same_terminal(int a, int b)
{
    struct stat sa {};
    struct stat sb {};
    return isatty(a) && isatty(b) && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
}

class StdioLine : public LineBackend {
public:
    StdioLine()
    {
        raw_in_.take(STDIN_FILENO);
        if (!same_terminal(STDIN_FILENO, STDOUT_FILENO))
            raw_out_.take(STDOUT_FILENO);
        in_.attach(STDIN_FILENO, false);
        out_.attach(STDOUT_FILENO, false);
    }

    int read_fd() const override { return in_.fd(); }
    int write_fd() const override { return out_.fd(); }
    Io read(std::string& out, std::size_t max) override { return in_.read(out, max, gone_reason, "end of input"); }
    Io write(const uint8_t* data, std::size_t length, std::size_t& taken) override
    {
        return out_.write(data, length, taken, gone_reason);
    }
    // Up until end of input or hang-up, which make the line dead.
    Carrier carrier() override { return Carrier::high; }

private:
    // Declared first, so that the terminals are put back after the streams close.
    RawMode raw_in_;
    RawMode raw_out_;
    StreamFd in_;
    StreamFd out_;
};

}  // namespace

std::unique_ptr<LineBackend> open_stdio_line(std::string& error)
{
    if (fcntl(STDIN_FILENO, F_GETFD) < 0 || fcntl(STDOUT_FILENO, F_GETFD) < 0) {
        error = "standard input or output is closed";
        return nullptr;
    }
    return std::make_unique<StdioLine>();
}
