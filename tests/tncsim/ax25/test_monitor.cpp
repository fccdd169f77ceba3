// The monitor's lines: the TNC-2 header, the frame types in brackets with P/F and
// the sequence numbers, and text that can drive no terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ax25/monitor.h"
#include "link_notation.h"

namespace {

using namespace ax25;
using ax25_notation::frame_from;

// Uses EXPECT because gtest's ASSERT cannot be used in a function that returns a value: a bad
// address marks the test failed, and the run goes on. On a digipeater, flag says that it has
// repeated the frame.
Address addr(const char* text, bool flag = false)
{
    Address a;
    EXPECT_TRUE(parse_address(text, a)) << text;
    a.flag = flag;
    return a;
}

struct Case {
    const char* frame;  // in the notation of link_notation.h
    const char* line;
};

TEST(Ax25Monitor, EachFrameType)
{
    // clang-format off
    const std::vector<Case> cases = {
        {"UI hello", "N0ABC>N0XYZ:hello"},
        {"I R2 S5 hello", "N0ABC>N0XYZ:<I R2 S5>hello"},
        {"I P R0 S7 x", "N0ABC>N0XYZ:<I P R0 S7>x"},
        {"I R1 S1", "N0ABC>N0XYZ:<I R1 S1>"},
        {"SABM P", "N0ABC>N0XYZ:<SABM P>"},
        {"SABME P", "N0ABC>N0XYZ:<SABME P>"},
        {"SABM", "N0ABC>N0XYZ:<SABM>"},
        {"UA F", "N0ABC>N0XYZ:<UA F>"},
        {"DISC P", "N0ABC>N0XYZ:<DISC P>"},
        {"DM F", "N0ABC>N0XYZ:<DM F>"},
        {"DM", "N0ABC>N0XYZ:<DM>"},
        {"RR R3", "N0ABC>N0XYZ:<RR R3>"},
        {"RR P R0", "N0ABC>N0XYZ:<RR P R0>"},
        {"RNR F R6", "N0ABC>N0XYZ:<RNR F R6>"},
        {"REJ R2", "N0ABC>N0XYZ:<REJ R2>"},
        {"SREJ R4", "N0ABC>N0XYZ:<SREJ R4>"},
        {"FRMR F", "N0ABC>N0XYZ:<FRMR F>"},
        {"XID P", "N0ABC>N0XYZ:<XID P>"},
        {"TEST P abc", "N0ABC>N0XYZ:<TEST P>"},
    };
    // clang-format on
    for (const Case& c : cases) {
        const Frame f = frame_from(c.frame, addr("N0ABC"), addr("N0XYZ"));
        std::string line;
        // An ASSERT, since without a line there is nothing to compare.
        ASSERT_TRUE(monitor_line(f, MonitorOptions{}, line)) << c.frame;
        EXPECT_EQ(line, c.line) << c.frame;
    }
}

// The frame is built as a command, whose bit would print as P. With Role::old the addresses do not
// tell command from response, so the line must show P/F.
TEST(Ax25Monitor, OldCBitsSayNeitherPNorF)
{
    Frame f = frame_from("RR P R1", addr("N0ABC"), addr("N0XYZ"));
    set_role(f, Role::old);
    std::string line;
    ASSERT_TRUE(monitor_line(f, MonitorOptions{}, line));
    EXPECT_EQ(line, "N0ABC>N0XYZ:<RR P/F R1>");
}

// Only one star is printed: with D1 and D2 both flagged it stands after D2, and with none flagged
// there is none.
TEST(Ax25Monitor, HeaderMarksTheLastDigipeaterThatRepeated)
{
    struct Path {
        std::vector<Address> via;
        const char* line;
    };
    const std::vector<Path> cases = {
        {{addr("N0DIG", true)}, "N0ABC-1>N0XYZ-15,N0DIG*:hi"},
        {{addr("N0DIG")}, "N0ABC-1>N0XYZ-15,N0DIG:hi"},
        {{addr("WIDE1-1", true), addr("WIDE2-1")}, "N0ABC-1>N0XYZ-15,WIDE1-1*,WIDE2-1:hi"},
        {{addr("D1", true), addr("D2", true), addr("D3")}, "N0ABC-1>N0XYZ-15,D1,D2*,D3:hi"},
    };
    for (const Path& c : cases) {
        Frame f = frame_from("UI hi", addr("N0ABC-1"), addr("N0XYZ-15"));
        f.digipeaters = c.via;
        std::string line;
        ASSERT_TRUE(monitor_line(f, MonitorOptions{}, line));
        EXPECT_EQ(line, c.line);
    }
}

// CR LF and LF become CR, and one line end at the close is dropped, so "\r\r" leaves "\r". Other
// control bytes, 0x7f and 0x80 to 0x9f are spelled out in hex; 0xa0 and up pass unchanged.
TEST(Ax25Monitor, TextDrivesNoTerminal)
{
    struct Text {
        std::string info;
        std::string shown;
    };
    // The length 7 keeps the text after the NUL, which a plain literal would lose. The literal
    // after \x9b is split because the 2 would otherwise be read as part of the hex escape.
    const std::vector<Text> cases = {
        {"plain text", "plain text"},
        {"line\r", "line"},
        {"line\r\n", "line"},
        {"one\rtwo\r", "one\rtwo"},
        {"one\r\ntwo", "one\rtwo"},
        {"one\ntwo\n", "one\rtwo"},
        {"\x1b[2Jwiped", "<0x1b>[2Jwiped"},
        {std::string("nul\0end", 7), "nul<0x00>end"},
        {"bell\x07tab\t", "bell<0x07>tab<0x09>"},
        {"del\x7f", "del<0x7f>"},
        {"csi\x9b"
         "2J",
         "csi<0x9b>2J"},
        {"\x80\x9f\xa0\xff", "<0x80><0x9f>\xa0\xff"},
        {"\r\r", "\r"},
    };
    for (const Text& c : cases)
        EXPECT_EQ(monitor_text(c.info), c.shown) << c.info;
}

TEST(Ax25Monitor, IFramesAsTextAlone)
{
    const MonitorOptions text_alone{true, false};
    std::string line;
    EXPECT_TRUE(monitor_line(frame_from("I R2 S5 hello", addr("N0ABC"), addr("N0XYZ")), text_alone, line));
    EXPECT_EQ(line, "N0ABC>N0XYZ:hello");
    EXPECT_TRUE(monitor_line(frame_from("RR R3", addr("N0ABC"), addr("N0XYZ")), text_alone, line));
    EXPECT_EQ(line, "N0ABC>N0XYZ:<RR R3>");
}

TEST(Ax25Monitor, WithoutControlFieldsOnlyText)
{
    const MonitorOptions plain{false, false};
    std::string line;
    EXPECT_TRUE(monitor_line(frame_from("I R2 S5 hello", addr("N0ABC"), addr("N0XYZ")), plain, line));
    EXPECT_EQ(line, "N0ABC>N0XYZ:hello");
    EXPECT_TRUE(monitor_line(frame_from("UI beacon", addr("N0ABC"), addr("N0XYZ")), plain, line));
    EXPECT_EQ(line, "N0ABC>N0XYZ:beacon");
    // Frames without text give no line at all, which the false result tells the caller.
    for (const char* f : {"SABM P", "UA F", "RR R3", "DISC P", "XID P"})
        EXPECT_FALSE(monitor_line(frame_from(f, addr("N0ABC"), addr("N0XYZ")), plain, line)) << f;
}

}  // namespace
