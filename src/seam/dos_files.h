// DOS file names and the few DOS file services the BBS files need, on a case-sensitive
// file system shared with other BBS nodes.
#pragma once

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

struct FileCloser {
    void operator()(std::FILE* f) const noexcept
    {
        if (f != nullptr)
            std::fclose(f);
    }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// The reason dos_open_regular gives for a file that is there but is no regular file
// (a FIFO, a device, a socket).
inline constexpr int DOS_NOT_REGULAR = EINVAL;

enum class DosOpen { read, append };

// The file in the current directory whose name matches `name` whatever its case (an
// exact match first); when there is none, the lower-case name, under which a new file
// is created. As DOS found DORINFO1.DEF when asked for dorinfo1.def. A name with a
// directory part is a path someone typed and is taken as it stands.
std::string dos_path(std::string_view name);

// The same in the directory `dir` (the current one when empty): `dir` and the name
// found there, or the lower-case name there when there is none.
std::string dos_path_in(std::string_view dir, std::string_view name);

// True when `path` is a directory (a link to one included).
bool dos_is_directory(const std::string& path);

// True when a file of that name (matched the same way) exists: a regular file, or a
// directory (there, but not readable); a FIFO, a socket or a device does not count.
bool dos_file_exists(std::string_view name);

// Opens the regular file at `path` as a binary stream, to read it from the start or
// to append to it (created when missing). The open never blocks: a FIFO of that name
// would hold it until someone came to the other end, for good. Only a regular file
// opens, since reading or writing anything else could wait as long: a directory is
// refused with EISDIR, a FIFO, a device or a socket with DOS_NOT_REGULAR. Empty, with
// the reason in errno, when it cannot be had.
FileHandle dos_open_regular(const std::string& path, DosOpen how);

// Appends `line` (whole, its line end included) to the file at `path`, created when
// missing, in one write to a file opened for appending, so that lines of several
// processes appending at once never interleave. False with the system's reason in
// `why` when the file cannot be opened or the line not wholly written; the piece of a
// line that did not wholly fit (a full disk) is taken back out.
bool dos_append_line(const std::string& path, std::string_view line, std::string& why);
