// What a bounded queue drops when whoever it feeds does not take it: counted, and
// said on standard error in two lines for each reader, one at the first drop and one
// with the count once the reader has gone (or tncsim ends). A reader that takes
// nothing, or takes in fits and starts, costs those two lines, not one a drop.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>

#include "program_name.h"

class Drops {
public:
    Drops() = default;
    // `beginning` is said at the first drop ("the modem ... does not take what it is
    // sent: ..."), `what` after the count at the end ("frames to ... were dropped").
    Drops(std::string beginning, std::string what) : beginning_(std::move(beginning)), what_(std::move(what)) {}

    void drop(std::size_t n)
    {
        if (count_ == 0)
            std::fprintf(stderr, "%s: %s\n", program_name(), beginning_.c_str());
        count_ += n;
    }

    // The reader has gone, or tncsim ends: the count, and the next reader starts anew.
    void ended()
    {
        if (count_ == 0)
            return;
        std::fprintf(stderr, "%s: %zu %s\n", program_name(), count_, what_.c_str());
        count_ = 0;
    }

private:
    std::string beginning_;
    std::string what_;
    std::size_t count_ = 0;
};
