// The TNC server's settings file (--config FILE): one setting a line, `name = value`,
// `#` starting a comment, blank lines ignored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct ConfigSetting {
    int line = 0;
    std::string name;
    std::string value;
};

// The settings of the file at `path`, in the order they stand. The service reads it
// as a system user, so a file that another user could have written is refused like
// an unreadable one: false, with `error` one line that names the file, and the line
// at fault where it is one line.
bool read_config(const std::string& path, std::vector<ConfigSetting>& settings, std::string& error);

// Text from such a file for a message: in double quotes, its control bytes and bytes
// past ASCII as escapes, a long one cut short, so that the message stays one line.
std::string quoted(std::string_view text);
