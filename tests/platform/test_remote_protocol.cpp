// The messages between a served console and an attached sysop: what each carries
// comes out as it went in, a frame carries only the rows that changed, a stream cut
// anywhere comes apart into the same messages, and payloads that are not what their
// type carries are refused.

#include "platform/remote/remote_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

Screen sample_screen()
{
    Screen s;
    for (int row = 0; row < SCREEN_ROWS; ++row)
        for (int col = 0; col < SCREEN_COLS; ++col)
            s.at(col, row) = Cell{static_cast<uint8_t>((row * 7 + col) & 0xFF), static_cast<uint8_t>(row + col)};
    s.window = Window{1, 2, 80, 24};
    s.cursor_x = 5;
    s.cursor_y = 3;  // screen column 4, row 3
    s.bells = 7;
    return s;
}

// The whole message split into its type and payload, by the reader.
void split(const std::string& message, RemoteMessage& type, std::string& payload)
{
    RemoteReader reader;
    reader.feed(message);
    ASSERT_TRUE(reader.next(type, payload));
    EXPECT_EQ(reader.buffered(), 0u);
}

TEST(RemoteProtocol, AWholeFrameGivesTheScreenTheCursorAndTheBells)
{
    const Screen s = sample_screen();
    RemoteMessage type{};
    std::string payload;
    split(frame_message(s, nullptr), type, payload);
    ASSERT_EQ(type, RemoteMessage::frame);

    Screen got;
    uint32_t bells = 0;
    ASSERT_TRUE(apply_frame(payload, got, bells));
    EXPECT_EQ(bells, 7u);
    for (int row = 0; row < SCREEN_ROWS; ++row)
        for (int col = 0; col < SCREEN_COLS; ++col) {
            EXPECT_EQ(got.at(col, row).ch, s.at(col, row).ch) << col << "," << row;
            EXPECT_EQ(got.at(col, row).attr, s.at(col, row).attr) << col << "," << row;
        }
    int col = 0, row = 0;
    screen_cursor(got, col, row);
    EXPECT_EQ(col, 4);
    EXPECT_EQ(row, 3);
    EXPECT_EQ(got.generation, 1u) << "a renderer must see that it changed";
}

TEST(RemoteProtocol, AFrameCarriesOnlyTheRowsThatChanged)
{
    Screen s = sample_screen();
    ScreenCells known{};
    const std::string whole = frame_message(s, &known);
    EXPECT_EQ(known, s.cells) << "what the sysop has is brought up to date";

    // Nothing changed: the cursor and the bells only.
    const std::string nothing = frame_message(s, &known);
    EXPECT_LT(nothing.size(), 16u);

    s.at(10, 3) = Cell{'x', 0x1E};
    s.at(0, 24) = Cell{'y', 0x1E};
    const std::string two = frame_message(s, &known);
    EXPECT_EQ(two.size(), nothing.size() + 2 * (1 + 2 * SCREEN_COLS));

    // Applied over what came before, it gives the screen as it is now.
    Screen got;
    uint32_t bells = 0;
    for (const std::string* m : {&whole, &nothing, &two}) {
        RemoteMessage type{};
        std::string payload;
        split(*m, type, payload);
        ASSERT_TRUE(apply_frame(payload, got, bells));
    }
    EXPECT_EQ(got.cells, s.cells);
    EXPECT_EQ(got.generation, 3u);
}

TEST(RemoteProtocol, HelloAndKeysComeOutAsTheyWentIn)
{
    RemoteHello h;
    h.pid = 123456;
    h.since = 1700000000;
    h.local = false;
    h.taken = true;
    h.caller = "John \x82 Smith";
    h.callsign = "W1ABC";
    RemoteMessage type{};
    std::string payload;
    split(hello_message(h), type, payload);
    ASSERT_EQ(type, RemoteMessage::hello);
    RemoteHello got;
    ASSERT_TRUE(parse_hello(payload, got));
    EXPECT_EQ(got.version, REMOTE_PROTOCOL_VERSION);
    EXPECT_EQ(got.pid, 123456u);
    EXPECT_EQ(got.since, 1700000000);
    EXPECT_FALSE(got.local);
    EXPECT_TRUE(got.taken);
    EXPECT_EQ(got.caller, h.caller);
    EXPECT_EQ(got.callsign, "W1ABC");

    // The PC key codes: ASCII, ESC, and the extended keys with their scan codes.
    for (int code : {int{'a'}, 27, 3, 0x4800, 0x3B00, 0x8600, 0}) {
        split(key_message(code), type, payload);
        ASSERT_EQ(type, RemoteMessage::key);
        int back = -1;
        ASSERT_TRUE(parse_key(payload, back));
        EXPECT_EQ(back, code);
    }
}

TEST(RemoteProtocol, AStreamCutAnywhereGivesTheSameMessages)
{
    const Screen s = sample_screen();
    std::string stream = hello_message(RemoteHello{}) + frame_message(s, nullptr) + key_message(0x4800) +
                         remote_message(RemoteMessage::ended);
    RemoteReader reader;
    std::vector<RemoteMessage> types;
    RemoteMessage type{};
    std::string payload;
    for (char c : stream) {
        reader.feed(std::string_view(&c, 1));
        while (reader.next(type, payload))
            types.push_back(type);
    }
    EXPECT_EQ(types, (std::vector<RemoteMessage>{RemoteMessage::hello, RemoteMessage::frame, RemoteMessage::key,
                                                 RemoteMessage::ended}));
    EXPECT_EQ(reader.buffered(), 0u);
}

TEST(RemoteProtocol, PayloadsThatAreNotWhatTheirTypeCarriesAreRefused)
{
    Screen untouched = sample_screen();
    std::string frame_payload = frame_message(untouched, nullptr).substr(REMOTE_HEADER_SIZE);
    std::string bad_row = frame_payload;
    bad_row[7] = static_cast<char>(SCREEN_ROWS);  // the first row's number, off the screen
    std::string bad_cursor = frame_payload;
    bad_cursor[0] = static_cast<char>(SCREEN_COLS);
    const std::vector<std::string> frames = {"", frame_payload.substr(0, frame_payload.size() - 1), frame_payload + "x",
                                             bad_row, bad_cursor};
    for (const std::string& p : frames) {
        Screen s = untouched;
        uint32_t bells = 99;
        EXPECT_FALSE(apply_frame(p, s, bells)) << p.size();
        EXPECT_EQ(s.cells, untouched.cells) << "a refused frame changes nothing";
        EXPECT_EQ(bells, 99u);
    }
    int code = 0;
    EXPECT_FALSE(parse_key("", code));
    EXPECT_FALSE(parse_key("abc", code));
    RemoteHello h;
    EXPECT_FALSE(parse_hello("\x01\x00", h));
}

}  // namespace
