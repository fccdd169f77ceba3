// What a TNC takes as a callsign, and the printable form of outside text.
#include <gtest/gtest.h>

#include <string>

#include "bbsfiles/callsign.h"
#include "case_names.h"
#include "seam/ascii.h"

namespace {

struct CallCase {
    std::string text;
    bool valid;
};

class Callsign : public ::testing::TestWithParam<CallCase> {};

TEST_P(Callsign, IsWhatATncTakes)
{
    EXPECT_EQ(is_callsign(GetParam().text), GetParam().valid);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, Callsign, ::testing::Values(
    CallCase{"W1AW", true},
    CallCase{"N0CALL", true},
    CallCase{"n0call", true},          // either case, as written
    CallCase{"K", true},
    CallCase{"123456", true},
    CallCase{"AB1CDE-0", true},
    CallCase{"AB1CDE-15", true},
    CallCase{"W1AW-9", true},
    CallCase{"W1AW-05", true},         // two digits, as a TNC reads them
    CallCase{"", false},
    CallCase{"W1ABCDE", false},        // seven before the SSID
    CallCase{"W1ABCDEFGHI", false},
    CallCase{"W1AW-16", false},
    CallCase{"W1AW-", false},
    CallCase{"-1", false},
    CallCase{"W1AW-1-2", false},
    CallCase{"W1AW-100", false},
    CallCase{"W1AW--1", false},
    CallCase{"W1AW-+1", false},
    CallCase{"W1 AW", false},
    CallCase{" W1AW", false},
    CallCase{"W1AW ", false},
    CallCase{"W1/AW", false},
    CallCase{"John Smith", false},
    CallCase{"W1\x1b[2J", false},
    CallCase{std::string("W1\0AW", 5), false},
    CallCase{"\xC4" "1AW", false}      // only A to Z, a to z and 0 to 9
), [](const auto& c) { return case_name(c.param.text) + "_" + std::to_string(c.index); });
// clang-format on

TEST(Printable, ControlBytesBecomeQuestionMarks)
{
    EXPECT_EQ(printable("\x1b[2J\x07"
                        "ab\x7f\x1f "),
              "?[2J?ab?? ");
    EXPECT_EQ(printable(std::string("a\0b", 3)), "a?b");
    EXPECT_EQ(printable("J\x94rg 100%"), "J\x94rg 100%");
    EXPECT_EQ(printable(""), "");
}

}  // namespace
