#include "seam/dos_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "platform/posix/fd.h"

namespace {

// DOS folds the letters A to Z only; other bytes of a name are compared as they are.
std::string lower_case(std::string_view name)
{
    std::string out(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A line is in the log whole or not at all: the piece of a short write is cut off
// again, so that the next line (this node's next session, another node's) does not
// start glued to it. Only while the piece is still the end of the file: a line another
// node appended after it is never cut.
bool take_back(int fd, ssize_t written)
{
    const off_t end = ::lseek(fd, 0, SEEK_CUR);  // appending: the end of our piece
    struct stat st {};
    if (end < written || ::fstat(fd, &st) != 0 || st.st_size != end)
        return false;
    int r;
    do
        r = ::ftruncate(fd, end - written);
    while (r != 0 && errno == EINTR);
    return r == 0;
}

}  // namespace

std::string dos_path(std::string_view name)
{
    if (name.empty() || name.find('/') != std::string_view::npos)
        return std::string(name);
    return dos_path_in("", name);
}

std::string dos_path_in(std::string_view dir, std::string_view name)
{
    namespace fs = std::filesystem;
    const fs::path folder = dir.empty() ? fs::path(".") : fs::path(dir);
    const auto in_dir = [&](const std::string& file) { return dir.empty() ? file : (fs::path(dir) / file).string(); };
    std::error_code ec;
    if (fs::exists(fs::symlink_status(folder / name, ec)))
        return in_dir(std::string(name));

    // Of several names that differ in case only, the same one every time.
    const std::string wanted = lower_case(name);
    std::string found;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string candidate = it->path().filename().string();
        if (lower_case(candidate) == wanted && (found.empty() || candidate < found))
            found = std::move(candidate);
    }
    return in_dir(found.empty() ? wanted : found);
}

bool dos_is_directory(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_directory(std::filesystem::path(path), ec);
}

bool dos_file_exists(std::string_view name)
{
    // A FIFO, a socket or a device of that name is no file of the BBS's: opening or
    // reading one could wait for good. A directory is there, and cannot be read.
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::status(fs::path(dos_path(name)), ec);
    return fs::is_regular_file(st) || fs::is_directory(st);
}

FileHandle dos_open_regular(const std::string& path, DosOpen how)
{
    const int flags = how == DosOpen::read ? O_RDONLY : O_WRONLY | O_APPEND | O_CREAT;
    Fd fd(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!fd) {
        // A FIFO opened for writing with nobody reading it, or a device that is not
        // there.
        if (errno == ENXIO)
            errno = DOS_NOT_REGULAR;
        return nullptr;
    }
    struct stat info {};
    int why = 0;
    if (::fstat(fd.get(), &info) != 0)
        why = errno;
    else if (S_ISDIR(info.st_mode))
        why = EISDIR;
    else if (!S_ISREG(info.st_mode))
        why = DOS_NOT_REGULAR;
    const int status = why == 0 ? ::fcntl(fd.get(), F_GETFL) : -1;
    if (why == 0 && (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0))
        why = errno;
    FileHandle opened(why == 0 ? ::fdopen(fd.get(), how == DosOpen::read ? "rb" : "ab") : nullptr);
    if (why == 0 && opened == nullptr)
        why = errno;
    if (why != 0) {
        fd.reset();  // not handed to a stream
        errno = why;
        return nullptr;
    }
    fd.release();  // the stream's now
    return opened;
}

bool dos_append_line(const std::string& path, std::string_view line, std::string& why)
{
    // Without blocking: a FIFO of that name with nobody reading it would hold the open
    // for good (it fails instead, and a regular file is not affected).
    Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666));
    if (fd.get() < 0) {
        why = std::strerror(errno);
        return false;
    }
    ssize_t written;
    do
        written = ::write(fd.get(), line.data(), line.size());
    while (written < 0 && errno == EINTR);
    if (written < 0) {
        why = std::strerror(errno);
        return false;
    }
    if (static_cast<size_t>(written) != line.size()) {
        // The rest is not written after it: a second write could land after another
        // node's line. Most often the disk is full.
        why = "only " + std::to_string(written) + " of " + std::to_string(line.size()) +
              " bytes could be written (is the disk full?)";
        why += take_back(fd.get(), written) ? ", and they were taken back out" : ", and they stay in it";
        return false;
    }
    if (fd.close() != 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}
