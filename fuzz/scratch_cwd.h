// For the targets that read files by bare names from the current directory: one
// scratch directory for the whole run, made the current directory for each input
// and left again after it, so that libFuzzer finds its corpus by the paths it was
// given.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

#include "scratch_dir.h"

class InScratchDir {
public:
    explicit InScratchDir(std::string_view prefix) : old_(std::filesystem::current_path())
    {
        static ScratchDir dir(prefix);
        std::filesystem::current_path(dir.path());
    }
    ~InScratchDir()
    {
        std::error_code ignored;
        std::filesystem::current_path(old_, ignored);
    }
    InScratchDir(const InScratchDir&) = delete;
    InScratchDir& operator=(const InScratchDir&) = delete;

private:
    std::filesystem::path old_;
};
