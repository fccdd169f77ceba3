// A descriptor the BBS has opened and passed to the door (a socket or a
// pseudo-terminal), read and written as a stream.
#include <fcntl.h>

#include <cerrno>

#include "platform/lines/lines.h"
#include "platform/lines/stream_fd.h"

namespace {

class FdLine : public LineBackend {
public:
    explicit FdLine(int fd) { stream_.attach(fd, true); }

    int read_fd() const override { return stream_.fd(); }
    int write_fd() const override { return stream_.fd(); }
    Io read(std::string& out, std::size_t max) override
    {
        return stream_.read(out, max, gone_reason, "end of input");
    }
    Io write(const uint8_t* data, std::size_t length, std::size_t& taken) override
    {
        return stream_.write(data, length, taken, gone_reason);
    }
    Carrier carrier() override { return Carrier::high; }

private:
    StreamFd stream_;
};

}  // namespace

std::unique_ptr<LineBackend> open_fd_line(int fd, std::string& error)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        error = system_error(errno);
        return nullptr;
    }
    if ((flags & O_ACCMODE) != O_RDWR) {
        error = "descriptor " + std::to_string(fd) + " is not open for both reading and writing";
        return nullptr;
    }
    return std::make_unique<FdLine>(fd);
}
