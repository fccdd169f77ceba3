#include "config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/fd.h"
#include "record.h"

namespace {

// More than any settings file holds: what is larger is no settings file.
constexpr off_t MOST_BYTES = 1 << 20;
// The most of a line a message quotes.
constexpr std::size_t MOST_QUOTED = 60;

std::string parent_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string mode_text(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

bool trusted_owner(uid_t uid)
{
    return uid == 0 || uid == geteuid();
}

// What lets another user change what `st` is, or "" when nothing does: an owner that is
// neither root nor we, or a group (which has other members) or others who may write. A
// sticky directory (/tmp) lets nobody replace what is ours in it.
std::string untrusted(const struct stat& st)
{
    if (!trusted_owner(st.st_uid))
        return "owned by another user (uid " + std::to_string(st.st_uid) + ")";
    const bool sticky_directory = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky_directory)
        return "writable by other users (mode " + mode_text(st.st_mode) + ")";
    return {};
}

// `dir` and every directory above it, up to /: none may let another user put a file
// of theirs in the place of one in it.
bool trusted_directories(const std::string& dir, std::string& why)
{
    for (std::string at = dir;; at = parent_of(at)) {
        struct stat st {};
        if (::stat(at.c_str(), &st) != 0) {
            why = "cannot be read: " + at + ": " + std::strerror(errno);
            return false;
        }
        const std::string wrong = untrusted(st);
        if (!wrong.empty()) {
            why = "its directory " + at + " is " + wrong;
            return false;
        }
        if (at == "/")
            return true;
    }
}

std::string real_path(const std::string& path, std::string& why)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        why = std::string("cannot be read: ") + std::strerror(errno);
        return {};
    }
    std::string real = resolved;
    std::free(resolved);
    return real;
}

// Where the file named `path` really is, when nobody but root and we could have put it
// there: its directories, and where `path` is a link, the link and the directories it
// is in. Empty with `why` when another user could.
std::string trusted_place(const std::string& path, std::string& why)
{
    std::string real = real_path(path, why);
    if (real.empty() || !trusted_directories(parent_of(real), why))
        return {};
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (!trusted_owner(link.st_uid)) {
            why = "a link of another user's (uid " + std::to_string(link.st_uid) + ")";
            return {};
        }
        const std::string link_dir = real_path(parent_of(path), why);
        if (link_dir.empty() || !trusted_directories(link_dir, why))
            return {};
    }
    return real;
}

// The bytes of the file at `path`, once it is known to be a regular file that only we or
// root can change; else false with `why`.
bool trusted_bytes(const std::string& path, std::string& bytes, std::string& why)
{
    const std::string real = trusted_place(path, why);
    if (real.empty())
        return false;
    // A look before the open: opening a device or a FIFO can do something or wait.
    struct stat before {};
    if (::stat(real.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
        why = "not a regular file";
        return false;
    }
    const Fd fd(::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        why = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return false;
    }
    why = untrusted(st);
    if (!why.empty())
        return false;
    if (st.st_size > MOST_BYTES) {
        why = "too large for a settings file (" + std::to_string(st.st_size) + " bytes)";
        return false;
    }
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n == 0)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = std::string("cannot be read: ") + std::strerror(errno);
            return false;
        }
        bytes.append(buf, static_cast<std::size_t>(n));
        if (bytes.size() > static_cast<std::size_t>(MOST_BYTES)) {
            why = "too large for a settings file";
            return false;
        }
    }
}

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view BLANKS = " \t\r\f\v";
    const std::size_t first = text.find_first_not_of(BLANKS);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

}  // namespace

std::string quoted(std::string_view text)
{
    if (text.size() <= MOST_QUOTED)
        return '"' + escape_bytes(text) + '"';
    return '"' + escape_bytes(text.substr(0, MOST_QUOTED)) + "\"...";
}

bool read_config(const std::string& path, std::vector<ConfigSetting>& settings, std::string& error)
{
    std::string bytes;
    std::string why;
    if (!trusted_bytes(path, bytes, why)) {
        error = path + ": " + why;
        return false;
    }
    std::string_view rest = bytes;
    for (int number = 1; !rest.empty(); ++number) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        line = trimmed(line.substr(0, line.find('#')));
        if (line.empty())
            continue;
        const std::string at = path + ":" + std::to_string(number) + ": ";
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            error = at + "no \"=\" in " + quoted(line) + ": a setting is name = value";
            return false;
        }
        ConfigSetting setting{number, std::string(trimmed(line.substr(0, equals))),
                              std::string(trimmed(line.substr(equals + 1)))};
        if (setting.name.empty()) {
            error = at + "no name before \"=\": a setting is name = value";
            return false;
        }
        settings.push_back(std::move(setting));
    }
    return true;
}
