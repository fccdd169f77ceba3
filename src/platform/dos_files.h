// DOS file names on a case-sensitive file system.
#pragma once

#include <string>
#include <string_view>

// The file in the current directory whose name matches `name` whatever its case (an
// exact match first); when there is none, the lower-case name, under which a new file
// is created. As DOS found DORINFO1.DEF when asked for dorinfo1.def.
std::string dos_path(std::string_view name);

// True when a file of that name (matched the same way) exists.
bool dos_file_exists(std::string_view name);
