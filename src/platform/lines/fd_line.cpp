// A descriptor the BBS has opened and passed to the door (a socket or a
// pseudo-terminal), read and written as a stream.
#include <fcntl.h>

#include <cerrno>

#include "platform/lines/lines.h"
#include "platform/lines/stream_fd.h"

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
    return std::make_unique<StreamFdLine>(fd, "end of input");
}
