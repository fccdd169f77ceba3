/*
 * Finds files whatever the ASCII case of their names, comparing lower-cased copies in a scan of
 * the current directory that runs only when the exact name is missing.
 */
#include "platform/dos_files.h"

#include <cctype>
#include <filesystem>
#include <system_error>

namespace {

std::string lower_case(std::string_view name)
{
    std::string out(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

std::string dos_path(std::string_view name)
{
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::path(name), ec))
        return std::string(name);
    std::string wanted = lower_case(name);
    // Of two entries differing only in case, the first listed wins, and directory order is
    // unspecified.
    for (const auto& entry : std::filesystem::directory_iterator(".", ec)) {
        std::string candidate = entry.path().filename().string();
        if (lower_case(candidate) == wanted)
            return candidate;
    }
    return wanted;
}

bool dos_file_exists(std::string_view name)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path(dos_path(name)), ec);
}
