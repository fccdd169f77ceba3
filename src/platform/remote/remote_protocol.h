// What the served console and an attached sysop say to each other over the console's
// socket (docs/architecture.md has the whole exchange). Pure: the bytes of each
// message, and a reader that takes a stream apart into messages, never holding more
// than one message's worth.
//
// A message is one byte of type, two bytes of length (big-endian) and that many bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "seam/screen.h"

inline constexpr uint8_t REMOTE_PROTOCOL_VERSION = 1;

enum class RemoteMessage : uint8_t {
    // From the session.
    hello = 'H',  // who the session is; sent to every connection at once
    frame = 'F',  // rows of the screen, the cursor and the bells
    taken = 'T',  // another sysop has the screen; the connection ends
    ended = 'E',  // the session has ended; the connection ends
    // From the sysop.
    attach = 'A',  // take the screen
    key = 'K',     // one PC key code
};

inline constexpr std::size_t REMOTE_HEADER_SIZE = 3;
inline constexpr std::size_t REMOTE_MAX_PAYLOAD = 0xFFFF;

// What a session says of itself, for a sysop choosing one to attach to.
struct RemoteHello {
    uint8_t version = REMOTE_PROTOCOL_VERSION;
    uint32_t pid = 0;
    int64_t since = 0;     // when the session started, seconds since 1970
    bool local = false;    // local mode; else a BBS caller's session
    bool taken = false;    // a sysop is attached now
    std::string caller;    // the caller's name, as the BBS gave it; empty in local mode
    std::string callsign;  // the callsign the TNC works under
};

using ScreenCells = std::array<Cell, SCREEN_COLS * SCREEN_ROWS>;

std::string remote_message(RemoteMessage type, std::string_view payload = {});
std::string hello_message(const RemoteHello& hello);
std::string key_message(int code);

// A frame of `screen`: the rows that differ from `known` (what the sysop has), or every
// row when `known` is null; `known` is then brought up to date. The cursor and the
// count of bells always go with it.
std::string frame_message(const Screen& screen, ScreenCells* known);

// Each false for a payload that is not what its type must carry.
bool parse_hello(std::string_view payload, RemoteHello& hello);
bool parse_key(std::string_view payload, int& code);
// Writes the frame's rows into `screen`, puts the cursor in the window of the whole
// screen, sets `bells` to the session's count and bumps the generation.
bool apply_frame(std::string_view payload, Screen& screen, uint32_t& bells);

// Takes a byte stream apart into messages.
class RemoteReader {
public:
    void feed(std::string_view bytes) { buffer_.append(bytes); }
    // The next whole message; false when none is complete yet.
    bool next(RemoteMessage& type, std::string& payload);
    std::size_t buffered() const { return buffer_.size(); }

private:
    std::string buffer_;
};
