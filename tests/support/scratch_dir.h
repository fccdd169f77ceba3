// Fresh directories for tests that need files: made under the system's temporary
// directory and removed with everything in them at the end, so that no test sees
// another's files or leaves its own behind.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "files.h"

// A directory of one test's own. The prefix names the test that made it, so that one
// left by a killed run tells where it came from.
class ScratchDir {
public:
    explicit ScratchDir(std::string_view prefix = "korvelin-test")
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
        else
            ADD_FAILURE() << "cannot make a temporary directory " << pattern << ": " << std::strerror(errno);
    }
    ~ScratchDir()
    {
        if (path_.empty())
            return;
        std::error_code ignored;
        // A test may have taken the rights away to see a failure; give them back first.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
    void write(std::string_view name, std::string_view bytes) const { write_file(file(name), bytes); }

private:
    std::string path_;
};

// A scratch directory that is the current directory while it lives, for code that
// finds and leaves its files by bare names. The old current directory comes back
// before the scratch one is removed.
class ScratchCwd {
public:
    explicit ScratchCwd(std::string_view prefix = "korvelin-test") : dir_(prefix), old_(std::filesystem::current_path())
    {
        if (!dir_.path().empty())
            std::filesystem::current_path(dir_.path());
    }
    ~ScratchCwd()
    {
        std::error_code ignored;
        std::filesystem::current_path(old_, ignored);
    }
    ScratchCwd(const ScratchCwd&) = delete;
    ScratchCwd& operator=(const ScratchCwd&) = delete;

    const std::string& path() const { return dir_.path(); }
    std::string file(std::string_view name) const { return dir_.file(name); }
    void write(std::string_view name, std::string_view bytes) const { dir_.write(name, bytes); }

private:
    ScratchDir dir_;
    std::filesystem::path old_;
};
