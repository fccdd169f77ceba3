// DOS file names and the few DOS file services the BBS files need, on a case-sensitive
// file system shared with other BBS nodes.
#pragma once

#include <string>
#include <string_view>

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

// Appends `line` (whole, its line end included) to the file at `path`, created when
// missing, in one write to a file opened for appending, so that lines of several
// processes appending at once never interleave. False with the system's reason in
// `why` when the file cannot be opened or the line not wholly written; the piece of a
// line that did not wholly fit (a full disk) is taken back out.
bool dos_append_line(const std::string& path, std::string_view line, std::string& why);
