// The network serial port: RFC 2217 (Telnet COM Port Control) to the one client,
// the TNC's output paced at the line speed, the carrier in the modem state.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/posix/socket.h"
#include "seam/ascii.h"
#include "server_impl.h"

namespace tncsim_server {

namespace {

// A value without a name is shown as its number, so the record still tells what the client sent: 9
// gives "9". The other name functions for settings do the same.
std::string parity_name(uint8_t v)
{
    switch (v) {
    case PARITY_REQUEST: return "?";
    case PARITY_NONE: return "none";
    case PARITY_ODD: return "odd";
    case PARITY_EVEN: return "even";
    case PARITY_MARK: return "mark";
    case PARITY_SPACE: return "space";
    default: return std::to_string(v);
    }
}

std::string stopsize_name(uint8_t v)
{
    switch (v) {
    case STOPSIZE_REQUEST: return "?";
    case STOPSIZE_1: return "1";
    case STOPSIZE_2: return "2";
    case STOPSIZE_1_5: return "1.5";
    default: return std::to_string(v);
    }
}

// The value itself is the index, so the order of the names must not change: 8 gives dtr-on and 17
// gives flow-dcd. From 20 on, past the last name, the number is shown.
std::string control_name(uint8_t v)
{
    // clang-format off
    static const char* const names[] = {
        "flow-?",         "flow-none",      "flow-xonxoff",  "flow-hardware", "break-?",
        "break-on",       "break-off",      "dtr-?",         "dtr-on",        "dtr-off",
        "rts-?",          "rts-on",         "rts-off",       "inflow-?",      "inflow-none",
        "inflow-xonxoff", "inflow-hardware", "flow-dcd",     "flow-dtr",      "flow-dsr",
    };
    // clang-format on
    if (v < sizeof names / sizeof names[0])
        return names[v];
    return std::to_string(v);
}

std::string hex_byte(uint8_t v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", v);
    return buf;
}

const char* decode_error_name(DecodeError e)
{
    switch (e) {
    case DecodeError::none: return "none";
    case DecodeError::unknown_command: return "unknown-command";
    case DecodeError::subnegotiation_long: return "subnegotiation-too-long";
    case DecodeError::subnegotiation_broken: return "subnegotiation-broken";
    case DecodeError::stray_se: return "stray-se";
    }
    return "?";
}

std::string datasize_name(uint8_t v)
{
    return v == 0 ? "?" : std::to_string(v);
}

std::string purge_name(uint8_t v)
{
    switch (v) {
    case PURGE_RX: return "rx";
    case PURGE_TX: return "tx";
    case PURGE_BOTH: return "both";
    default: return std::to_string(v);
    }
}

}  // namespace

// Queues the TNC's output for pump(), which paces it. The bytes are taken whole or dropped whole,
// and without a client they are dropped uncounted.
void Port::tnc_output(std::string_view bytes)
{
    if (!client_ || bytes.empty() || !queue_room(bytes.size()))
        return;
    // Data joins the last chunk unless that is a wire chunk, such as a carrier notification. A new
    // chunk then starts, so that the notification keeps its place between the bytes said before
    // and after it.
    if (queue_.empty() || queue_.back().wire)
        queue_.push_back(Chunk{false, {}});
    queue_.back().bytes.append(bytes);
    queued_ += bytes.size();
}

// Whether `n` more bytes fit the queue; if not, they are dropped and counted.
bool Port::queue_room(std::size_t n)
{
    if (queued_ + n <= QUEUE_LIMIT)
        return true;
    queue_drops_.drop(n);
    return false;
}

// XON and XOFF go ahead of everything waiting, as a UART sends them.
void Port::tnc_flow(uint8_t byte)
{
    line(byte == XOFF ? "xoff" : "xon");
    // Written straight to wire_ without append_data(): neither byte is 255, the one value that
    // Telnet needs doubled in data.
    if (client_)
        wire_.push_back(static_cast<char>(byte));
}

// The change is recorded even with no client. It is sent only to a client that has agreed to the
// COM port option and whose mask lets through the carrier or its change bit.
void Port::tnc_carrier(bool up)
{
    line("carrier", up ? "up" : "down");
    if (!client_ || !telnet_.theirs(OPT_COM_PORT))
        return;
    if ((modem_mask_ & (MODEM_CD | MODEM_DELTA_CD)) == 0)
        return;
    std::string note = notification(static_cast<uint8_t>(modem_state() | MODEM_DELTA_CD));
    // With the queue full the change is not lost: pump() sends the state as it is then, once the
    // queue has run empty.
    if (!queue_room(note.size())) {
        state_owed_ = true;
        return;
    }
    // Queued behind the data rather than put on wire_, so the client sees the carrier change after
    // the bytes the TNC said before it. These bytes count in queued_ too, and pump() takes them
    // off again.
    queued_ += note.size();
    queue_.push_back(Chunk{true, std::move(note)});
}

void Port::tnc_dropped(std::size_t count)
{
    line("dropped", std::to_string(count));
}

// A TNC with power on and DTR and RTS high holds DSR and CTS up.
uint8_t Port::modem_state() const
{
    return static_cast<uint8_t>((tnc_.carrier() ? MODEM_CD : 0) | MODEM_DSR | MODEM_CTS);
}

std::string Port::notification(uint8_t state) const
{
    std::string out;
    append_com_port(out, CPO_NOTIFY_MODEMSTATE + CPO_SERVER_OFFSET, static_cast<uint8_t>(state & modem_mask_));
    return out;
}

// A character counts as ten bits: 9600 baud gives 960 bytes a second and a batch of 9, and 300
// baud gives 30 and a batch of 1. With pacing off the rate is 0, which Pacer takes as no limit.
void Port::set_baud(uint32_t baud)
{
    baud_ = baud;
    const int64_t rate = options_.pace ? static_cast<int64_t>(baud / 10) : 0;
    line_.set_rate(rate);
    // Send in pieces of about 10 ms of line time rather than byte by byte.
    batch_ = static_cast<std::size_t>(std::max<int64_t>(1, rate / 100));
}

// The TNC goes first, so that output it queues now can leave in the same turn.
void Port::turn(int64_t now)
{
    tnc_.advance(now);
    if (client_)
        pump(now);
}

// The order matters. Writing may drop the client, so client_ is looked at again before reading,
// and accepting comes last, so that a caller waiting while the old client goes is taken rather
// than refused. A hangup or error is left for recv() to report.
void Port::polled(short listener, short client, int64_t now)
{
    if (client & POLLOUT)
        write_client();
    if (client_ && (client & (POLLIN | POLLHUP | POLLERR)))
        read_client(now);
    if (listener & POLLIN)
        accept_client();
}

// A negative time means nothing is due: -1 and 500 give 500, and two negatives stay negative.
int64_t Port::next_due() const
{
    const int64_t tnc = tnc_.next_event();
    const int64_t pump = pump_due();
    return tnc < 0 ? pump : pump < 0 ? tnc : std::min(tnc, pump);
}

void Port::accept_client()
{
    sockaddr_storage peer{};
    socklen_t len = 0;
    Fd fd = accept_from(listener_.get(), SOCK_NONBLOCK, &peer, &len);
    if (!fd)
        return;
    const std::string who = address_text(reinterpret_cast<sockaddr*>(&peer), len);
    if (client_) {
        // One caller at a time: a second one is told so and let go, never mixed in.
        line("refused", who);
        // One try whose result does not matter, as the caller is let go either way. MSG_NOSIGNAL
        // keeps one that has already hung up from raising SIGPIPE.
        const ssize_t n = ::send(fd.get(), BUSY_MESSAGE.data(), BUSY_MESSAGE.size(), MSG_NOSIGNAL);
        (void)n;
        return;
    }
    start_client(std::move(fd), who);
}

// Puts all state of the connection back to its defaults, so that settings, a hold or half a Telnet
// command from the last client do not reach this one. The TNC itself is not reset.
void Port::start_client(Fd fd, const std::string& peer)
{
    set_no_delay(fd.get());
    client_ = std::move(fd);
    decoder_.reset();
    queue_.clear();
    queued_ = 0;
    state_owed_ = false;
    wire_.clear();
    telnet_ = telnet::Negotiation(serves_option, serves_option);
    held_ = suspended_ = false;
    datasize_ = 8;
    parity_ = PARITY_NONE;
    stopsize_ = STOPSIZE_1;
    flow_ = CONTROL_FLOW_NONE;
    inflow_ = CONTROL_INFLOW_NONE;
    break_ = CONTROL_BREAK_OFF;
    dtr_ = CONTROL_DTR_ON;
    rts_ = CONTROL_RTS_ON;
    modem_mask_ = 0xFF;
    linestate_mask_ = 0;
    set_baud(options_.baud);
    line("client", peer);
    // The TNC signs on for the first client only, as it stays powered between clients. This must
    // follow the setting of client_, since tnc_output() throws bytes away without one.
    if (!powered_) {
        powered_ = true;
        tnc_.sign_on();
    }
}

// May run in the middle of reading or writing, so code that goes on after a call that can lead
// here must check client_ again. The TNC is told while client_ is still set, and whatever it
// queues in answer is cleared below.
void Port::drop_client(const char* why)
{
    line("closed", why);
    tnc_.line_closed();
    client_.reset();
    queue_.clear();
    queued_ = 0;
    state_owed_ = false;
    queue_drops_.ended();
    wire_.clear();
    decoder_.reset();
}

void Port::read_client(int64_t now)
{
    uint8_t buf[4096];
    const ssize_t n = ::recv(client_.get(), buf, sizeof buf, 0);
    if (n == 0) {
        drop_client("by the client");
        return;
    }
    if (n < 0) {
        // These three only mean that there is nothing to read now; any other error ends the
        // connection.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            drop_client(std::strerror(errno));
        return;
    }
    std::vector<Event> events;
    decoder_.feed(buf, static_cast<std::size_t>(n), events);
    for (const Event& e : events) {
        on_event(e, now);
        // Handling an event may end the connection, and the rest of the batch must not then be
        // acted on.
        if (!client_)
            return;
    }
}

void Port::on_event(const Event& e, int64_t now)
{
    switch (e.kind) {
    case EventKind::data:
        // The whole run is recorded before the TNC sees its first byte, so a command stands in the
        // record ahead of anything it causes.
        record_.data(e.bytes, tag_);
        for (char c : e.bytes) {
            const auto byte = static_cast<uint8_t>(c);
            // With software flow control on, XON and XOFF steer pump() and never reach the TNC.
            // With it off they are data like any other byte.
            if (tnc_.xflow() && byte == XOFF)
                held_ = true;
            else if (tnc_.xflow() && byte == XON)
                held_ = false;
            else
                tnc_.receive(byte, now);
        }
        break;
    case EventKind::command: line("telnet", command_name(e.command)); break;
    case EventKind::negotiation:
        line("telnet", command_name(e.command) + " " + option_name(e.option));
        on_negotiation(e.command, e.option);
        break;
    case EventKind::subnegotiation:
        // The first byte is the request code and the rest its value. An empty subnegotiation has
        // no code and is only recorded, in the branch below.
        if (e.option == OPT_COM_PORT && !e.bytes.empty()) {
            on_com_port(static_cast<uint8_t>(e.bytes[0]), std::string_view(e.bytes).substr(1));
        } else {
            line("telnet", "SB " + option_name(e.option) + " " + quote_bytes(e.bytes));
        }
        break;
    case EventKind::error: line("error", std::string(decode_error_name(e.error)) + " " + hex_byte(e.command)); break;
    }
}

// BINARY and COM-PORT-OPTION are taken both ways; everything else is refused. An
// option already in the asked state gets no answer, so that no loop can start.
void Port::on_negotiation(uint8_t command, uint8_t option)
{
    // An answer goes onto wire_ directly, so it does not wait behind the paced queue.
    telnet_.answer(command, option, wire_);
}

void Port::reply(uint8_t code, std::string_view value)
{
    append_com_port(wire_, static_cast<uint8_t>(code + CPO_SERVER_OFFSET), value);
}

// Each row gives the range that may be set. A value outside it, such as the 0 that asks for the
// current setting, changes nothing. The two masks take every byte value, so for them 0 is a
// setting and not a question.
const std::array<Port::ByteSetting, 5> Port::BYTE_SETTINGS = {{
    {CPO_SET_DATASIZE, "datasize", datasize_name, 5, 8, &Port::datasize_},
    {CPO_SET_PARITY, "parity", parity_name, PARITY_NONE, PARITY_SPACE, &Port::parity_},
    {CPO_SET_STOPSIZE, "stopsize", stopsize_name, STOPSIZE_1, STOPSIZE_1_5, &Port::stopsize_},
    {CPO_SET_LINESTATE_MASK, "linestate-mask", hex_byte, 0, 0xFF, &Port::linestate_mask_},
    {CPO_SET_MODEMSTATE_MASK, "modemstate-mask", hex_byte, 0, 0xFF, &Port::modem_mask_},
}};

// Searched from the top, and the first match wins. The flow query is therefore answered by the
// first row, and the last row only adds the separate range 17 to 19 for the same field.
const std::array<Port::ControlGroup, 6> Port::CONTROL_GROUPS = {{
    {CONTROL_FLOW_REQUEST, CONTROL_FLOW_NONE, CONTROL_FLOW_HARDWARE, &Port::flow_},
    {CONTROL_BREAK_REQUEST, CONTROL_BREAK_ON, CONTROL_BREAK_OFF, &Port::break_},
    {CONTROL_DTR_REQUEST, CONTROL_DTR_ON, CONTROL_DTR_OFF, &Port::dtr_},
    {CONTROL_RTS_REQUEST, CONTROL_RTS_ON, CONTROL_RTS_OFF, &Port::rts_},
    {CONTROL_INFLOW_REQUEST, CONTROL_INFLOW_NONE, CONTROL_INFLOW_HARDWARE, &Port::inflow_},
    {CONTROL_FLOW_REQUEST, 17, 19, &Port::flow_},  // flow by DCD, DTR or DSR
}};

// The number is the exact length the value must have, and 0 lets any length through. Handlers
// listed with 1 read value[0] unchecked and rely on it.
const std::array<Port::ComPortRequest, 13> Port::COM_PORT_REQUESTS = {{
    {CPO_SIGNATURE, 0, &Port::cpo_signature},
    {CPO_SET_BAUDRATE, 4, &Port::cpo_baudrate},
    {CPO_SET_DATASIZE, 1, &Port::cpo_byte_setting},
    {CPO_SET_PARITY, 1, &Port::cpo_byte_setting},
    {CPO_SET_STOPSIZE, 1, &Port::cpo_byte_setting},
    {CPO_SET_CONTROL, 1, &Port::cpo_control},
    {CPO_FLOWCONTROL_SUSPEND, 0, &Port::cpo_suspend},
    {CPO_FLOWCONTROL_RESUME, 0, &Port::cpo_suspend},
    {CPO_SET_LINESTATE_MASK, 1, &Port::cpo_byte_setting},
    {CPO_SET_MODEMSTATE_MASK, 1, &Port::cpo_modemstate_mask},
    {CPO_PURGE_DATA, 1, &Port::cpo_purge},
    {CPO_NOTIFY_LINESTATE, 0, &Port::cpo_notify},
    {CPO_NOTIFY_MODEMSTATE, 0, &Port::cpo_notify},
}};

// A request that is unknown, has the wrong length or is turned down by its handler is recorded raw
// and gets no reply.
void Port::on_com_port(uint8_t code, std::string_view value)
{
    for (const ComPortRequest& r : COM_PORT_REQUESTS) {
        if (r.code != code)
            continue;
        if ((r.size == 0 || value.size() == r.size) && (this->*r.handle)(code, value))
            return;
        break;
    }
    line("com-port", com_port_name(code) + " " + quote_bytes(value));
}

bool Port::cpo_signature(uint8_t code, std::string_view value)
{
    if (value.empty()) {
        line("signature", "?");
        reply(code, SIGNATURE);
    } else {
        line("signature", quote_bytes(value));
    }
    return true;
}

bool Port::cpo_baudrate(uint8_t code, std::string_view value)
{
    uint32_t baud = 0;
    // Returning false makes on_com_port() record the request raw.
    if (!read_be32(value, baud))
        return false;
    line("baud", baud == 0 ? "?" : std::to_string(baud));
    if (baud != 0)
        set_baud(baud);
    // The answer is the speed in effect, for a question and a setting alike: 9600 goes out as the
    // bytes 00 00 25 80.
    reply(code, be32(baud_));
    return true;
}

bool Port::cpo_byte_setting(uint8_t code, std::string_view value)
{
    const auto v = static_cast<uint8_t>(value[0]);
    for (const ByteSetting& s : BYTE_SETTINGS) {
        if (s.code != code)
            continue;
        line(s.word, s.shown(v));
        if (v >= s.low && v <= s.high)
            this->*s.field = v;
        // Replies with the field and not with the value asked for: a data size of 9 when 8 is set
        // is recorded as 9 and answered with 8.
        reply(code, this->*s.field);
        return true;
    }
    return false;
}

bool Port::cpo_control(uint8_t code, std::string_view value)
{
    const auto v = static_cast<uint8_t>(value[0]);
    line("control", control_name(v));
    uint8_t answer = v;  // a value of no group is echoed and changes nothing
    for (const ControlGroup& g : CONTROL_GROUPS) {
        if (v == g.query) {
            answer = this->*g.field;
            break;
        }
        // For example 17 lies outside the first five rows and is stored in flow_ by the last, so a
        // later flow query is answered with 17.
        if (v >= g.low && v <= g.high) {
            this->*g.field = v;
            break;
        }
    }
    reply(code, answer);
    return true;
}

// Serves both codes and sends no reply. While suspended, pump() stops at the first data chunk but
// still passes on notifications ahead of it.
bool Port::cpo_suspend(uint8_t code, std::string_view)
{
    suspended_ = code == CPO_FLOWCONTROL_SUSPEND;
    line(suspended_ ? "suspend" : "resume");
    return true;
}

bool Port::cpo_modemstate_mask(uint8_t code, std::string_view value)
{
    // Runs first so that the notification below is already cut to the new mask, and so that the
    // confirmation precedes it on the wire.
    cpo_byte_setting(code, value);
    // The state at once, so that the client knows the carrier without waiting for a
    // change.
    wire_ += notification(modem_state());
    return true;
}

bool Port::cpo_purge(uint8_t code, std::string_view value)
{
    const auto v = static_cast<uint8_t>(value[0]);
    line("purge", purge_name(v));
    if (v == PURGE_RX || v == PURGE_BOTH) {
        // What the TNC has said and the client has not yet got.
        std::deque<Chunk> kept;
        // Counted afresh from the chunks that stay. Notifications are kept because the client
        // would otherwise miss a carrier change; bytes already moved to wire_ are not called back.
        queued_ = 0;
        for (Chunk& c : queue_) {
            if (c.wire) {
                queued_ += c.bytes.size();
                kept.push_back(std::move(c));
            }
        }
        queue_ = std::move(kept);
    }
    reply(code, v);
    return true;
}

bool Port::cpo_notify(uint8_t code, std::string_view value)
{
    const uint8_t v = value.empty() ? 0 : static_cast<uint8_t>(value[0]);
    line("notify", com_port_name(code) + " " + hex_byte(v));
    return true;
}

// Moves what the TNC has said onto the wire at the line speed.
void Port::pump(int64_t now)
{
    // Stops filling at the high-water mark, so that replies and XOFF, which are added at the end
    // of wire_, do not wait behind a long run of data.
    while (!queue_.empty() && wire_.size() < WIRE_HIGH_WATER) {
        Chunk& c = queue_.front();
        // A notification is not serial data, so it takes no line time and passes even during a
        // hold.
        if (c.wire) {
            wire_ += c.bytes;
            queued_ -= c.bytes.size();
            queue_.pop_front();
            continue;
        }
        if (held_ || suspended_) {
            // Without this the pacer would go on earning during the hold: at 960 bytes a second,
            // two seconds of it would let some 1920 bytes out in one go.
            line_.rest();
            break;
        }
        const std::size_t allowed = line_.allowed(now);
        // Waits for a full batch or, if less is left, for the rest of the chunk. With a batch of 9
        // and 3 bytes allowed, a chunk of 100 waits and a chunk of 2 goes.
        if (allowed < std::min(c.bytes.size(), batch_))
            break;
        // No more than the socket's share, however much the pacing allows (unpaced: all).
        const std::size_t n = std::min({allowed, c.bytes.size(), WIRE_HIGH_WATER - wire_.size()});
        append_data(wire_, std::string_view(c.bytes).substr(0, n));
        // Counts the TNC's own bytes, whatever length append_data() gives them on the wire.
        line_.take(n);
        queued_ -= n;
        c.bytes.erase(0, n);
        if (c.bytes.empty())
            queue_.pop_front();
    }
    // An empty queue ends the burst, so silence earns no allowance for later. However many carrier
    // changes found no room, one notification with the present state makes up for them.
    if (queue_.empty()) {
        line_.rest();
        if (state_owed_)
            wire_ += notification(static_cast<uint8_t>(modem_state() | MODEM_DELTA_CD));
        state_owed_ = false;
    }
    // Called even when nothing was moved, since replies and flow bytes may be waiting in wire_.
    write_client();
}

// When pump() can next move data; -1 when it waits for nothing timed.
int64_t Port::pump_due() const
{
    // In these cases it is an event on the socket or new output that lets pump() go on, so a timer
    // would only wake the loop for nothing.
    if (!client_ || queue_.empty() || held_ || suspended_ || wire_.size() >= WIRE_HIGH_WATER)
        return -1;
    const Chunk& c = queue_.front();
    // Time 0 is already past, so the loop does not wait.
    if (c.wire)
        return 0;
    // Must be the same amount that pump() waits for. With a smaller one the loop would wake, send
    // nothing and wake again until the batch was due.
    return line_.due(std::min(c.bytes.size(), batch_));
}

// Sends until wire_ is empty or the socket is full. A partial send removes only what was taken,
// and the rest stays in order for the next call, from pump() or on POLLOUT.
void Port::write_client()
{
    while (client_ && !wire_.empty()) {
        const ssize_t n = ::send(client_.get(), wire_.data(), wire_.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                drop_client(std::strerror(errno));
            return;
        }
        wire_.erase(0, static_cast<std::size_t>(n));
    }
}

}  // namespace tncsim_server
