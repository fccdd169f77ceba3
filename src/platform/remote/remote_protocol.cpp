/*
 * Turns the console's messages into bytes and back, without touching a socket. On the way out, the
 * put functions append big-endian fields to a payload and remote_message() puts the type and
 * length before it. On the way in, RemoteReader cuts the stream into messages, and the parse
 * functions and apply_frame() read each payload through a Cursor. Writer and reader share the
 * field order and the frame's size constants, so a change to one side needs the same change on the
 * other.
 */
#include "platform/remote/remote_protocol.h"

namespace {

constexpr std::size_t ROW_BYTES = 1 + SCREEN_COLS * 2;  // the row's number, then character and attribute
constexpr std::size_t FRAME_HEAD = 1 + 1 + 4 + 1;       // cursor column and row, bells, rows that follow

void put16(std::string& out, uint32_t v)
{
    // High byte first: 0x0123 goes out as 01 23. Higher bits are masked away, which put32() relies
    // on for its lower half.
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
}

void put32(std::string& out, uint32_t v)
{
    put16(out, v >> 16);
    put16(out, v & 0xFFFF);
}

void put64(std::string& out, uint64_t v)
{
    put32(out, static_cast<uint32_t>(v >> 32));
    put32(out, static_cast<uint32_t>(v & 0xFFFFFFFF));
}

void put_text(std::string& out, std::string_view text)
{
    // The length has one byte, so a text of 300 bytes is cut to its first 255.
    text = text.substr(0, 255);
    out += static_cast<char>(text.size());
    out.append(text);
}

// Reads a payload front to back; every read past its end fails the whole payload.
class Cursor {
public:
    explicit Cursor(std::string_view bytes) : bytes_(bytes) {}
    bool ok() const { return ok_; }
    // Stricter than ok(): bytes left over count as failure too.
    bool done() const { return ok_ && bytes_.empty(); }

    uint64_t number(std::size_t width)
    {
        // A failed read consumes nothing and gives 0, and ok_ never turns true again, so a caller
        // can read all its fields and check once at the end.
        if (bytes_.size() < width) {
            ok_ = false;
            return 0;
        }
        uint64_t v = 0;
        // Folds in the bytes from the front: 01 23 gives 1 * 256 + 35 = 291. A width above 8 would
        // not fit the result.
        for (std::size_t i = 0; i < width; ++i)
            v = v << 8 | static_cast<uint8_t>(bytes_[i]);
        bytes_.remove_prefix(width);
        return v;
    }
    std::string_view take(std::size_t n)
    {
        if (bytes_.size() < n) {
            ok_ = false;
            return {};
        }
        // A view into the payload, valid no longer than the payload is; text() makes a copy.
        std::string_view part = bytes_.substr(0, n);
        bytes_.remove_prefix(n);
        return part;
    }
    std::string text() { return std::string(take(number(1))); }

private:
    std::string_view bytes_;
    bool ok_ = true;
};

bool row_differs(const Screen& screen, const ScreenCells& known, int row)
{
    // Cells lie row after row: row 2, column 5 is at 2 * SCREEN_COLS + 5. The first difference
    // settles it.
    for (int col = 0; col < SCREEN_COLS; ++col)
        if (screen.at(col, row) != known[static_cast<std::size_t>(row * SCREEN_COLS + col)])
            return true;
    return false;
}

}  // namespace

std::string remote_message(RemoteMessage type, std::string_view payload)
{
    std::string out;
    out.reserve(REMOTE_HEADER_SIZE + payload.size());
    out += static_cast<char>(type);
    // The length field has 16 bits, so a payload must not exceed REMOTE_MAX_PAYLOAD.
    put16(out, static_cast<uint32_t>(payload.size()));
    out.append(payload);
    return out;
}

std::string hello_message(const RemoteHello& hello)
{
    std::string p;
    p += static_cast<char>(hello.version);
    put32(p, hello.pid);
    put64(p, static_cast<uint64_t>(hello.since));
    // Bit 0 is local and bit 1 is taken, so a local session with a sysop attached sends 3.
    p += static_cast<char>((hello.local ? 1 : 0) | (hello.taken ? 2 : 0));
    put_text(p, hello.caller);
    put_text(p, hello.callsign);
    return remote_message(RemoteMessage::hello, p);
}

std::string key_message(int code)
{
    std::string p;
    // The low 16 bits travel: 0x4800 goes as 48 00, and parse_key() puts it together again.
    put16(p, static_cast<uint32_t>(code) & 0xFFFF);
    return remote_message(RemoteMessage::key, p);
}

std::string frame_message(const Screen& screen, ScreenCells* known)
{
    int col = 0, row = 0;
    screen_cursor(screen, col, row);
    std::string p;
    p.reserve(FRAME_HEAD + SCREEN_ROWS * ROW_BYTES);
    p += static_cast<char>(col);
    p += static_cast<char>(row);
    put32(p, screen.bells);
    p += '\0';  // the count of rows, filled in below
    uint8_t rows = 0;
    for (int r = 0; r < SCREEN_ROWS; ++r) {
        if (known != nullptr && !row_differs(screen, *known, r))
            continue;
        p += static_cast<char>(r);
        for (int c = 0; c < SCREEN_COLS; ++c) {
            p += static_cast<char>(screen.at(c, r).ch);
            p += static_cast<char>(screen.at(c, r).attr);
        }
        ++rows;
    }
    // The count is the head's last byte, at index 6, and is known once the rows have been
    // compared.
    p[FRAME_HEAD - 1] = static_cast<char>(rows);
    // Assumes the frame will arrive: a caller that discards it must drop the peer or send a whole
    // frame next, or the rows counted as known stay stale on the other side.
    if (known != nullptr)
        *known = screen.cells;
    return remote_message(RemoteMessage::frame, p);
}

bool parse_hello(std::string_view payload, RemoteHello& hello)
{
    Cursor in(payload);
    // Filled apart from the caller's `hello`, which stays as it was when the payload is too short.
    RemoteHello h;
    h.version = static_cast<uint8_t>(in.number(1));
    h.pid = static_cast<uint32_t>(in.number(4));
    h.since = static_cast<int64_t>(in.number(8));
    uint64_t flags = in.number(1);
    h.local = (flags & 1) != 0;
    h.taken = (flags & 2) != 0;
    h.caller = in.text();
    h.callsign = in.text();
    // A later version may say more; what this one knows stands first.
    if (!in.ok())
        return false;
    hello = h;
    return true;
}

bool parse_key(std::string_view payload, int& code)
{
    Cursor in(payload);
    uint64_t v = in.number(2);
    // Exactly two bytes are accepted; a shorter or longer payload leaves `code` alone.
    if (!in.done())
        return false;
    code = static_cast<int>(v);
    return true;
}

bool apply_frame(std::string_view payload, Screen& screen, uint32_t& bells)
{
    Cursor in(payload);
    auto col = static_cast<int>(in.number(1));
    auto row = static_cast<int>(in.number(1));
    auto rung = static_cast<uint32_t>(in.number(4));
    auto rows = static_cast<std::size_t>(in.number(1));
    // The size must match the count exactly: two rows need 7 + 2 * ROW_BYTES bytes. The cursor is
    // checked here as well, before anything is copied.
    if (!in.ok() || col >= SCREEN_COLS || row >= SCREEN_ROWS || payload.size() != FRAME_HEAD + rows * ROW_BYTES)
        return false;
    // Rows go into a copy, so a bad row number halfway through leaves the caller's screen
    // untouched.
    Screen next = screen;
    for (std::size_t i = 0; i < rows; ++i) {
        auto r = static_cast<int>(in.number(1));
        std::string_view cells = in.take(SCREEN_COLS * 2);
        // The row number is a byte from the stream and may be up to 255, so it is checked before
        // it indexes the cells.
        if (!in.ok() || r >= SCREEN_ROWS)
            return false;
        for (int c = 0; c < SCREEN_COLS; ++c)
            next.at(c, r) = Cell{static_cast<uint8_t>(cells[static_cast<std::size_t>(c) * 2]),
                                 static_cast<uint8_t>(cells[static_cast<std::size_t>(c) * 2 + 1])};
    }
    next.window = Window{};
    // The frame counts from 0 and the window's cursor from 1: column 0 becomes cursor_x 1.
    next.cursor_x = col + 1;
    next.cursor_y = row + 1;
    ++next.generation;
    screen = next;
    bells = rung;
    return true;
}

bool RemoteReader::next(RemoteMessage& type, std::string& payload)
{
    if (buffer_.size() < REMOTE_HEADER_SIZE)
        return false;
    // Each byte passes through uint8_t first, since a plain char may be signed and 0x80 would turn
    // negative. Bytes 02 10 give 528, so 531 must be buffered before the message is whole.
    std::size_t length = static_cast<std::size_t>(static_cast<uint8_t>(buffer_[1])) << 8 |
                         static_cast<uint8_t>(buffer_[2]);
    if (buffer_.size() < REMOTE_HEADER_SIZE + length)
        return false;
    // The type is not checked against the known ones; the console's loops refuse those they do not
    // expect.
    type = static_cast<RemoteMessage>(static_cast<uint8_t>(buffer_[0]));
    payload.assign(buffer_, REMOTE_HEADER_SIZE, length);
    // What follows stays for the next call. One read can bring several messages, so callers loop
    // until this returns false.
    buffer_.erase(0, REMOTE_HEADER_SIZE + length);
    return true;
}
