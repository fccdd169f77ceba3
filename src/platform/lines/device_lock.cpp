#include "platform/lines/device_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/posix/fd.h"

namespace {

std::string base_name(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool alive(pid_t pid)
{
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

// What lock_file_pid gives for something at a lock file's path that is no file: a
// lock held by a program we cannot know.
constexpr pid_t NOT_A_FILE = -1;

// The pid in a lock file: ASCII, as HDB UUCP writes it ("%10d\n"); 0 when there is
// none to read. The lock directory may be anyone's to write, so only a regular file is
// read, opened without following a link and without waiting: a FIFO put there would
// hold an open until some writer came, for good, deaf to every signal. Anything else
// at the path is NOT_A_FILE.
pid_t lock_file_pid(const std::string& path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return 0;
    if (!S_ISREG(st.st_mode))
        return NOT_A_FILE;
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        return errno == ELOOP || errno == ENXIO ? NOT_A_FILE : 0;
    char text[32];
    const bool regular = fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
    const ssize_t n = regular ? read(fd.get(), text, sizeof text - 1) : 0;
    fd.reset();
    if (!regular)
        return NOT_A_FILE;  // put in its place since the look
    if (n <= 0)
        return 0;
    text[n] = '\0';
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    if (end == text || pid <= 0 || pid > INT_MAX)
        return 0;
    return static_cast<pid_t>(pid);
}

pid_t parent_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The command name in parentheses may hold anything; the fields follow its last ')'.
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long ppid = 0;
    fields >> state >> ppid;
    return static_cast<pid_t>(ppid);
}

// The program's name as the system keeps it, for the sysop who must find it; control
// bytes in it are shown as '?'.
std::string program_name(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            c = '?';
    return name;
}

// "in use by process 1234 (minicom, lock file /var/lock/LCK..ttyUSB0)"
std::string held_by(pid_t pid, const std::string& lock_file = "")
{
    if (pid <= 0)
        return "in use by another process";
    std::string detail = program_name(pid);
    if (!lock_file.empty())
        detail += (detail.empty() ? "lock file " : ", lock file ") + lock_file;
    return "in use by process " + std::to_string(pid) + (detail.empty() ? "" : " (" + detail + ")");
}

void add_name(std::vector<std::string>& names, const std::string& name)
{
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(name);
}

std::string slashes_made_underscores(std::string path)
{
    std::replace(path.begin(), path.end(), '/', '_');
    return path;
}

}  // namespace

std::string lock_directory()
{
    const char* dir = std::getenv("FOSSIL_LOCK_DIR");
    std::string path = dir != nullptr ? dir : "/var/lock";
    if (path.empty() || access(path.c_str(), W_OK) != 0)
        return "";
    return path;
}

pid_t flock_holder(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return 0;
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    std::ifstream in("/proc/locks");
    std::string line;
    while (std::getline(in, line)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 00:05:87 0 EOF"; waiters have "->" after the number.
        std::istringstream fields(line);
        std::string number, type, advisory, mode, where;
        long pid = 0;
        fields >> number >> type;
        if (type != "FLOCK")
            continue;
        fields >> advisory >> mode >> pid >> where;
        if (where == id)
            return static_cast<pid_t>(pid);
    }
    return 0;
}

bool is_ancestor(pid_t pid)
{
    if (pid <= 1)
        return false;
    pid_t p = getppid();
    for (int depth = 0; p > 1 && depth < 64; ++depth) {
        if (p == pid)
            return true;
        p = parent_of(p);
    }
    return false;
}

std::vector<std::string> lock_names(const std::string& path)
{
    std::vector<std::string> names;
    constexpr std::string_view DEV = "/dev/";
    if (path.starts_with(DEV)) {
        // minicom's name, and ser2net's but for a pseudo-terminal, where it takes none.
        add_name(names, slashes_made_underscores(path.substr(DEV.size())));
    } else {
        add_name(names, base_name(path));                 // minicom
        add_name(names, slashes_made_underscores(path));  // ser2net
    }
    return names;
}

bool DeviceLock::acquire(int fd, const std::string& path, const std::string& device, std::string& why)
{
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            why = held_by(flock_holder(fd));
            return false;
        }
        // A file system without flock still gets the lock files below.
    }

    std::string dir = lock_directory();
    if (dir.empty())
        return true;
    // Each program looks only under the name it makes of the path it was given, so
    // the device is locked under all of them.
    std::vector<std::string> names = lock_names(path);
    for (const std::string& name : lock_names(device))
        add_name(names, name);
    for (const std::string& name : names) {
        if (!take_lock_file(dir + "/LCK.." + name, why)) {
            release();
            return false;
        }
    }
    return true;
}

bool DeviceLock::take_lock_file(const std::string& path, std::string& why)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        Fd lf(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (lf) {
            char text[16];
            int n = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
            bool written = write(lf.get(), text, static_cast<std::size_t>(n)) == n;
            lf.reset();
            if (!written) {
                unlink(path.c_str());
                why = "cannot write the lock file " + path;
                return false;
            }
            lock_files_.push_back(path);
            return true;
        }
        if (errno != EEXIST) {
            why = "cannot create the lock file " + path + ": " + std::strerror(errno);
            return false;
        }
        pid_t holder = lock_file_pid(path);
        if (holder == NOT_A_FILE) {
            why = "in use by an unknown program (lock file " + path + " is no regular file)";
            return false;
        }
        if (alive(holder)) {
            // The BBS that started us may have locked its own modem line: that is
            // the line being handed to the door, not a second user.
            if (is_ancestor(holder))
                return true;
            why = held_by(holder, path);
            return false;
        }
        // Left behind by a process that has gone.
        unlink(path.c_str());
    }
    why = "cannot take the lock file " + path;
    return false;
}

void DeviceLock::release()
{
    for (const std::string& file : lock_files_)
        if (lock_file_pid(file) == getpid())
            unlink(file.c_str());
    lock_files_.clear();
}
