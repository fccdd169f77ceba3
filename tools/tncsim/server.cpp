#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "agw_client.h"
#include "drops.h"
#include "pacer.h"
#include "platform/posix/clock.h"
#include "platform/posix/fd.h"
#include "platform/posix/socket.h"
#include "platform/telnet.h"
#include "record.h"
#include "seam/ascii.h"
#include "tnc.h"

namespace {

using namespace telnet;

constexpr std::string_view BUSY_MESSAGE = "tncsim: busy, another client is using this TNC\r\n";
constexpr std::string_view SIGNATURE = "tncsim TNC emulator";
constexpr std::size_t MAX_CONTROL_LINE = 4096;
constexpr std::size_t WIRE_HIGH_WATER = 16384;  // stop queueing onto a socket that does not drain
// At most this much of the TNC's output waits for the line, more than a TNC-2 holds in
// all: what a client that does not read (or a line slower than what the TNC hears)
// leaves behind is dropped, not held without end.
constexpr std::size_t QUEUE_LIMIT = 64 * 1024;
constexpr int MODEM_START_MS = 5000;   // for the modem to take the connection at start
constexpr int MODEM_FINISH_MS = 3000;  // for it to confirm that a link is cleared at the end

volatile sig_atomic_t stop_signal = 0;

void on_stop_signal(int)
{
    stop_signal = 1;
}

// What the emulator takes from a client, and does itself: BINARY and COM-PORT-OPTION.
bool serves_option(uint8_t option)
{
    return option == OPT_BINARY || option == OPT_COM_PORT;
}

std::string address_text(const sockaddr* sa, socklen_t len)
{
    char host[NI_MAXHOST];
    char serv[NI_MAXSERV];
    if (getnameinfo(sa, len, host, sizeof host, serv, sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    // Appended piece by piece: "[" + std::string is a -Wrestrict false alarm of GCC 12 at -O3.
    std::string text;
    if (sa->sa_family == AF_INET6)
        text += '[';
    text += host;
    if (sa->sa_family == AF_INET6)
        text += ']';
    text += ':';
    text += serv;
    return text;
}

bool listen_on(const std::string& address, int port, Fd& fd, std::string& shown, std::string& error)
{
    // A numeric address, so that nothing waits on a name server; "localhost" is
    // taken as the loopback address it always is.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV | AI_NUMERICHOST;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const std::string host = address == "localhost" ? "127.0.0.1" : address;
    const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        error = "cannot use the address " + address + ": " + gai_strerror(rc);
        return false;
    }
    error = "cannot listen on " + address + ":" + service;
    for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        Fd s(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
        if (!s)
            continue;
        if (!bind_and_listen(s.get(), ai->ai_addr, ai->ai_addrlen, 4)) {
            error = "cannot listen on " + address + ":" + service + ": " + std::strerror(errno);
            continue;
        }
        sockaddr_storage bound{};
        socklen_t len = sizeof bound;
        getsockname(s.get(), reinterpret_cast<sockaddr*>(&bound), &len);
        shown = address_text(reinterpret_cast<sockaddr*>(&bound), len);
        fd = std::move(s);
        freeaddrinfo(found);
        return true;
    }
    freeaddrinfo(found);
    return false;
}

bool write_port_file(const std::string& path, int port, std::string& error)
{
    // Written under another name and renamed, so that a reader never sees half a number.
    const std::string temp = path + ".tmp";
    std::FILE* f = std::fopen(temp.c_str(), "w");
    if (f == nullptr) {
        error = "cannot write the port file " + path + ": " + std::strerror(errno);
        return false;
    }
    std::fprintf(f, "%d\n", port);
    const bool ok = std::fclose(f) == 0 && std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        error = "cannot write the port file " + path + ": " + std::strerror(errno);
    return ok;
}

bool open_control(const std::string& path, Fd& fd, bool& is_stdin, std::string& error)
{
    if (path == "-") {
        is_stdin = true;
        fd.reset(::dup(STDIN_FILENO));
        if (!fd) {
            error = std::string("cannot read standard input: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    struct stat st = {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT || ::mkfifo(path.c_str(), 0600) != 0) {
            error = "cannot make the control FIFO " + path + ": " + std::strerror(errno);
            return false;
        }
    } else if (!S_ISFIFO(st.st_mode)) {
        error = "the control file " + path + " is not a FIFO";
        return false;
    }
    // Opened for writing too, so that the FIFO never reads as ended when a writer
    // closes it: each "echo cmd > FIFO" is one more command.
    fd.reset(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        error = "cannot open the control FIFO " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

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

class Server final : public TncPort {
public:
    Server(const Options& options, Record& record, Fd listener, Fd control, bool control_is_stdin, uint32_t seed)
        : options_(options), record_(record), listener_(std::move(listener)), control_(std::move(control)),
          control_is_stdin_(control_is_stdin), tnc_(options.tnc, *this, seed)
    {
        if (!options.agw_host.empty()) {
            agw_ = std::make_unique<AgwClient>(options.agw_host, options.agw_port, tnc_);
            tnc_.attach_air(agw_.get());
        }
    }

    // Over a modem: connects to it before anything else. False with the reason.
    bool start_modem(std::string& error) { return !agw_ || agw_->start(MODEM_START_MS, monotonic_ms(), error); }

    int run();

    void tnc_output(std::string_view bytes) override;
    void tnc_flow(uint8_t byte) override;
    void tnc_carrier(bool up) override;
    void tnc_dropped(std::size_t count) override;

private:
    struct Chunk {
        bool wire;          // Telnet already encoded, unpaced, e.g. a modem-state notification
        std::string bytes;  // otherwise data, paced and with 0xFF still single
    };

    bool step(const sigset_t& unblocked);
    int64_t next_due() const;
    void accept_client();
    void start_client(Fd fd, const std::string& peer);
    void drop_client(const char* why);
    void read_client(int64_t now);
    void write_client();
    void pump(int64_t now);
    int64_t pump_due() const;
    bool queue_room(std::size_t n);

    void on_event(const Event& e, int64_t now);
    void on_negotiation(uint8_t command, uint8_t option);
    // The one-byte line settings: recorded under `word`, set by a value from `low`
    // to `high` (anything else is a query or not understood: the reply is the
    // setting in force).
    struct ByteSetting {
        uint8_t code;
        std::string_view word;
        std::string (*shown)(uint8_t value);
        uint8_t low;
        uint8_t high;
        uint8_t Server::*field;
    };
    // SET-CONTROL values come in groups: a query, then the values that set the group.
    struct ControlGroup {
        uint8_t query;
        uint8_t low;
        uint8_t high;
        uint8_t Server::*field;
    };
    // The COM-PORT-OPTION requests answered, each with the size its value must have
    // (0 for any). A handler that returns false found the value malformed.
    struct ComPortRequest {
        uint8_t code;
        std::size_t size;
        bool (Server::*handle)(uint8_t code, std::string_view value);
    };
    static const std::array<ByteSetting, 5> BYTE_SETTINGS;
    static const std::array<ControlGroup, 6> CONTROL_GROUPS;
    static const std::array<ComPortRequest, 13> COM_PORT_REQUESTS;

    void on_com_port(uint8_t code, std::string_view value);
    // COM-PORT-OPTION requests, one handler each (the table COM_PORT_REQUESTS).
    bool cpo_signature(uint8_t code, std::string_view value);
    bool cpo_baudrate(uint8_t code, std::string_view value);
    bool cpo_byte_setting(uint8_t code, std::string_view value);
    bool cpo_control(uint8_t code, std::string_view value);
    bool cpo_suspend(uint8_t code, std::string_view value);
    bool cpo_modemstate_mask(uint8_t code, std::string_view value);
    bool cpo_purge(uint8_t code, std::string_view value);
    bool cpo_notify(uint8_t code, std::string_view value);
    void reply(uint8_t code, std::string_view value);
    void reply(uint8_t code, uint8_t value) { reply(code, std::string_view(reinterpret_cast<const char*>(&value), 1)); }
    uint8_t modem_state() const;
    std::string notification(uint8_t state) const;
    void set_baud(uint32_t baud);

    void read_control(int64_t now);
    void control_command(std::string_view line, int64_t now);
    // The control commands (the table CONTROL_COMMANDS): each is given its word and
    // its argument (C escapes undone for a text) and returns what is wrong, or "".
    enum class ControlArg : uint8_t { none, word, text };
    struct ControlCommand {
        std::string_view word;
        ControlArg arg;
        bool station;  // plays the station at the other end: not while a modem carries the links
        std::string (Server::*run)(std::string_view word, const std::string& arg, int64_t now);
    };
    static const std::array<ControlCommand, 10> CONTROL_COMMANDS;
    std::string ctl_carrier(std::string_view word, const std::string& arg, int64_t now);
    std::string ctl_incoming(std::string_view word, const std::string& arg, int64_t now);
    std::string ctl_remote(std::string_view word, const std::string& text, int64_t now);
    std::string ctl_raw(std::string_view word, const std::string& bytes, int64_t now);
    std::string ctl_monitor(std::string_view word, const std::string& text, int64_t now);
    std::string ctl_disconnect(std::string_view word, const std::string& arg, int64_t now);
    std::string ctl_flow(std::string_view word, const std::string& arg, int64_t now);
    std::string ctl_hangup(std::string_view word, const std::string& arg, int64_t now);
    std::string ctl_quit(std::string_view word, const std::string& arg, int64_t now);

    const Options& options_;
    Record& record_;
    Fd listener_;
    Fd control_;
    bool control_is_stdin_;
    std::string control_buffer_;
    bool control_overflow_ = false;
    bool quit_ = false;
    bool powered_ = false;

    Tnc tnc_;
    std::unique_ptr<AgwClient> agw_;  // with --agw: the modem that carries the links

    // The connected client and the serial settings it has made.
    Fd client_;
    Decoder decoder_;
    std::deque<Chunk> queue_;
    std::size_t queued_ = 0;   // bytes in queue_, at most QUEUE_LIMIT
    bool state_owed_ = false;  // a change of carrier did not fit: the state follows the queue
    Drops queue_drops_{"the client does not take the TNC's output as fast as it comes: what does not fit " +
                           std::to_string(QUEUE_LIMIT / 1024) + " kB waiting is dropped",
                       "bytes of output to the client were dropped while it did not take them"};
    std::string wire_;  // encoded, waiting for the socket
    Pacer line_;
    std::size_t batch_ = 1;
    telnet::Negotiation telnet_{serves_option, serves_option};  // the client's WILL COM-PORT-OPTION: theirs()
    bool held_ = false;                                         // the client sent XOFF
    bool suspended_ = false;                                    // the client sent FLOWCONTROL-SUSPEND
    uint32_t baud_ = 9600;
    uint8_t datasize_ = 8;
    uint8_t parity_ = PARITY_NONE;
    uint8_t stopsize_ = STOPSIZE_1;
    uint8_t flow_ = CONTROL_FLOW_NONE;
    uint8_t inflow_ = CONTROL_INFLOW_NONE;
    uint8_t break_ = CONTROL_BREAK_OFF;
    uint8_t dtr_ = CONTROL_DTR_ON;
    uint8_t rts_ = CONTROL_RTS_ON;
    uint8_t modem_mask_ = 0xFF;
    uint8_t linestate_mask_ = 0;
};

// Output of the TNC. With no client on the line it goes nowhere, as on a serial
// port with nothing plugged in.
void Server::tnc_output(std::string_view bytes)
{
    if (!client_ || bytes.empty() || !queue_room(bytes.size()))
        return;
    if (queue_.empty() || queue_.back().wire)
        queue_.push_back(Chunk{false, {}});
    queue_.back().bytes.append(bytes);
    queued_ += bytes.size();
}

// Whether `n` more bytes fit the queue; if not, they are dropped and counted.
bool Server::queue_room(std::size_t n)
{
    if (queued_ + n <= QUEUE_LIMIT)
        return true;
    queue_drops_.drop(n);
    return false;
}

// XON and XOFF go ahead of everything waiting, as a UART sends them.
void Server::tnc_flow(uint8_t byte)
{
    record_.line(byte == XOFF ? "xoff" : "xon");
    if (client_)
        wire_.push_back(static_cast<char>(byte));
}

void Server::tnc_carrier(bool up)
{
    record_.line("carrier", up ? "up" : "down");
    if (!client_ || !telnet_.theirs(OPT_COM_PORT))
        return;
    if ((modem_mask_ & (MODEM_CD | MODEM_DELTA_CD)) == 0)
        return;
    std::string note = notification(static_cast<uint8_t>(modem_state() | MODEM_DELTA_CD));
    if (!queue_room(note.size())) {
        state_owed_ = true;
        return;
    }
    queued_ += note.size();
    queue_.push_back(Chunk{true, std::move(note)});
}

void Server::tnc_dropped(std::size_t count)
{
    record_.line("dropped", std::to_string(count));
}

// A TNC with power on and DTR and RTS high holds DSR and CTS up.
uint8_t Server::modem_state() const
{
    return static_cast<uint8_t>((tnc_.carrier() ? MODEM_CD : 0) | MODEM_DSR | MODEM_CTS);
}

std::string Server::notification(uint8_t state) const
{
    std::string out;
    append_com_port(out, CPO_NOTIFY_MODEMSTATE + CPO_SERVER_OFFSET, static_cast<uint8_t>(state & modem_mask_));
    return out;
}

void Server::set_baud(uint32_t baud)
{
    baud_ = baud;
    const int64_t rate = options_.pace ? static_cast<int64_t>(baud / 10) : 0;
    line_.set_rate(rate);
    // Send in pieces of about 10 ms of line time rather than byte by byte.
    batch_ = static_cast<std::size_t>(std::max<int64_t>(1, rate / 100));
}

void Server::accept_client()
{
    sockaddr_storage peer{};
    socklen_t len = 0;
    Fd fd = accept_from(listener_.get(), SOCK_NONBLOCK, &peer, &len);
    if (!fd)
        return;
    const std::string who = address_text(reinterpret_cast<sockaddr*>(&peer), len);
    if (client_) {
        // One caller at a time: a second one is told so and let go, never mixed in.
        record_.line("refused", who);
        const ssize_t n = ::send(fd.get(), BUSY_MESSAGE.data(), BUSY_MESSAGE.size(), MSG_NOSIGNAL);
        (void)n;
        return;
    }
    start_client(std::move(fd), who);
}

void Server::start_client(Fd fd, const std::string& peer)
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
    record_.line("client", peer);
    if (!powered_) {
        powered_ = true;
        tnc_.sign_on();
    }
}

void Server::drop_client(const char* why)
{
    record_.line("closed", why);
    tnc_.line_closed();
    client_.reset();
    queue_.clear();
    queued_ = 0;
    state_owed_ = false;
    queue_drops_.ended();
    wire_.clear();
    decoder_.reset();
}

void Server::read_client(int64_t now)
{
    uint8_t buf[4096];
    const ssize_t n = ::recv(client_.get(), buf, sizeof buf, 0);
    if (n == 0) {
        drop_client("by the client");
        return;
    }
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            drop_client(std::strerror(errno));
        return;
    }
    std::vector<Event> events;
    decoder_.feed(buf, static_cast<std::size_t>(n), events);
    for (const Event& e : events) {
        on_event(e, now);
        if (!client_)
            return;
    }
}

void Server::on_event(const Event& e, int64_t now)
{
    switch (e.kind) {
    case EventKind::data:
        record_.data(e.bytes);
        for (char c : e.bytes) {
            const auto byte = static_cast<uint8_t>(c);
            if (tnc_.xflow() && byte == XOFF)
                held_ = true;
            else if (tnc_.xflow() && byte == XON)
                held_ = false;
            else
                tnc_.receive(byte, now);
        }
        break;
    case EventKind::command: record_.line("telnet", command_name(e.command)); break;
    case EventKind::negotiation:
        record_.line("telnet", command_name(e.command) + " " + option_name(e.option));
        on_negotiation(e.command, e.option);
        break;
    case EventKind::subnegotiation:
        if (e.option == OPT_COM_PORT && !e.bytes.empty()) {
            on_com_port(static_cast<uint8_t>(e.bytes[0]), std::string_view(e.bytes).substr(1));
        } else {
            record_.line("telnet", "SB " + option_name(e.option) + " " + quote_bytes(e.bytes));
        }
        break;
    case EventKind::error:
        record_.line("error", std::string(decode_error_name(e.error)) + " " + hex_byte(e.command));
        break;
    }
}

// BINARY and COM-PORT-OPTION are taken both ways; everything else is refused. An
// option already in the asked state gets no answer, so that no loop can start.
void Server::on_negotiation(uint8_t command, uint8_t option)
{
    telnet_.answer(command, option, wire_);
}

void Server::reply(uint8_t code, std::string_view value)
{
    append_com_port(wire_, static_cast<uint8_t>(code + CPO_SERVER_OFFSET), value);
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

const std::array<Server::ByteSetting, 5> Server::BYTE_SETTINGS = {{
    {CPO_SET_DATASIZE, "datasize", datasize_name, 5, 8, &Server::datasize_},
    {CPO_SET_PARITY, "parity", parity_name, PARITY_NONE, PARITY_SPACE, &Server::parity_},
    {CPO_SET_STOPSIZE, "stopsize", stopsize_name, STOPSIZE_1, STOPSIZE_1_5, &Server::stopsize_},
    {CPO_SET_LINESTATE_MASK, "linestate-mask", hex_byte, 0, 0xFF, &Server::linestate_mask_},
    {CPO_SET_MODEMSTATE_MASK, "modemstate-mask", hex_byte, 0, 0xFF, &Server::modem_mask_},
}};

const std::array<Server::ControlGroup, 6> Server::CONTROL_GROUPS = {{
    {CONTROL_FLOW_REQUEST, CONTROL_FLOW_NONE, CONTROL_FLOW_HARDWARE, &Server::flow_},
    {CONTROL_BREAK_REQUEST, CONTROL_BREAK_ON, CONTROL_BREAK_OFF, &Server::break_},
    {CONTROL_DTR_REQUEST, CONTROL_DTR_ON, CONTROL_DTR_OFF, &Server::dtr_},
    {CONTROL_RTS_REQUEST, CONTROL_RTS_ON, CONTROL_RTS_OFF, &Server::rts_},
    {CONTROL_INFLOW_REQUEST, CONTROL_INFLOW_NONE, CONTROL_INFLOW_HARDWARE, &Server::inflow_},
    {CONTROL_FLOW_REQUEST, 17, 19, &Server::flow_},  // flow by DCD, DTR or DSR
}};

const std::array<Server::ComPortRequest, 13> Server::COM_PORT_REQUESTS = {{
    {CPO_SIGNATURE, 0, &Server::cpo_signature},
    {CPO_SET_BAUDRATE, 4, &Server::cpo_baudrate},
    {CPO_SET_DATASIZE, 1, &Server::cpo_byte_setting},
    {CPO_SET_PARITY, 1, &Server::cpo_byte_setting},
    {CPO_SET_STOPSIZE, 1, &Server::cpo_byte_setting},
    {CPO_SET_CONTROL, 1, &Server::cpo_control},
    {CPO_FLOWCONTROL_SUSPEND, 0, &Server::cpo_suspend},
    {CPO_FLOWCONTROL_RESUME, 0, &Server::cpo_suspend},
    {CPO_SET_LINESTATE_MASK, 1, &Server::cpo_byte_setting},
    {CPO_SET_MODEMSTATE_MASK, 1, &Server::cpo_modemstate_mask},
    {CPO_PURGE_DATA, 1, &Server::cpo_purge},
    {CPO_NOTIFY_LINESTATE, 0, &Server::cpo_notify},
    {CPO_NOTIFY_MODEMSTATE, 0, &Server::cpo_notify},
}};

void Server::on_com_port(uint8_t code, std::string_view value)
{
    for (const ComPortRequest& r : COM_PORT_REQUESTS) {
        if (r.code != code)
            continue;
        if ((r.size == 0 || value.size() == r.size) && (this->*r.handle)(code, value))
            return;
        break;
    }
    record_.line("com-port", com_port_name(code) + " " + quote_bytes(value));
}

bool Server::cpo_signature(uint8_t code, std::string_view value)
{
    if (value.empty()) {
        record_.line("signature", "?");
        reply(code, SIGNATURE);
    } else {
        record_.line("signature", quote_bytes(value));
    }
    return true;
}

bool Server::cpo_baudrate(uint8_t code, std::string_view value)
{
    uint32_t baud = 0;
    if (!read_be32(value, baud))
        return false;
    record_.line("baud", baud == 0 ? "?" : std::to_string(baud));
    if (baud != 0)
        set_baud(baud);
    reply(code, be32(baud_));
    return true;
}

bool Server::cpo_byte_setting(uint8_t code, std::string_view value)
{
    const auto v = static_cast<uint8_t>(value[0]);
    for (const ByteSetting& s : BYTE_SETTINGS) {
        if (s.code != code)
            continue;
        record_.line(s.word, s.shown(v));
        if (v >= s.low && v <= s.high)
            this->*s.field = v;
        reply(code, this->*s.field);
        return true;
    }
    return false;
}

bool Server::cpo_control(uint8_t code, std::string_view value)
{
    const auto v = static_cast<uint8_t>(value[0]);
    record_.line("control", control_name(v));
    uint8_t answer = v;  // a value of no group is echoed and changes nothing
    for (const ControlGroup& g : CONTROL_GROUPS) {
        if (v == g.query) {
            answer = this->*g.field;
            break;
        }
        if (v >= g.low && v <= g.high) {
            this->*g.field = v;
            break;
        }
    }
    reply(code, answer);
    return true;
}

bool Server::cpo_suspend(uint8_t code, std::string_view)
{
    suspended_ = code == CPO_FLOWCONTROL_SUSPEND;
    record_.line(suspended_ ? "suspend" : "resume");
    return true;
}

bool Server::cpo_modemstate_mask(uint8_t code, std::string_view value)
{
    cpo_byte_setting(code, value);
    // The state at once, so that the client knows the carrier without waiting for a
    // change.
    wire_ += notification(modem_state());
    return true;
}

bool Server::cpo_purge(uint8_t code, std::string_view value)
{
    const auto v = static_cast<uint8_t>(value[0]);
    record_.line("purge", purge_name(v));
    if (v == PURGE_RX || v == PURGE_BOTH) {
        // What the TNC has said and the client has not yet got.
        std::deque<Chunk> kept;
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

bool Server::cpo_notify(uint8_t code, std::string_view value)
{
    const uint8_t v = value.empty() ? 0 : static_cast<uint8_t>(value[0]);
    record_.line("notify", com_port_name(code) + " " + hex_byte(v));
    return true;
}

// Moves what the TNC has said onto the wire at the line speed.
void Server::pump(int64_t now)
{
    while (!queue_.empty() && wire_.size() < WIRE_HIGH_WATER) {
        Chunk& c = queue_.front();
        if (c.wire) {
            wire_ += c.bytes;
            queued_ -= c.bytes.size();
            queue_.pop_front();
            continue;
        }
        if (held_ || suspended_) {
            line_.rest();
            break;
        }
        const std::size_t allowed = line_.allowed(now);
        if (allowed < std::min(c.bytes.size(), batch_))
            break;
        // No more than the socket's share, however much the pacing allows (unpaced: all).
        const std::size_t n = std::min({allowed, c.bytes.size(), WIRE_HIGH_WATER - wire_.size()});
        append_data(wire_, std::string_view(c.bytes).substr(0, n));
        line_.take(n);
        queued_ -= n;
        c.bytes.erase(0, n);
        if (c.bytes.empty())
            queue_.pop_front();
    }
    if (queue_.empty()) {
        line_.rest();
        if (state_owed_)
            wire_ += notification(static_cast<uint8_t>(modem_state() | MODEM_DELTA_CD));
        state_owed_ = false;
    }
    write_client();
}

// When pump() can next move data; -1 when it waits for nothing timed.
int64_t Server::pump_due() const
{
    if (!client_ || queue_.empty() || held_ || suspended_ || wire_.size() >= WIRE_HIGH_WATER)
        return -1;
    const Chunk& c = queue_.front();
    if (c.wire)
        return 0;
    return line_.due(std::min(c.bytes.size(), batch_));
}

void Server::write_client()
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

void Server::read_control(int64_t now)
{
    char buf[1024];
    const ssize_t n = ::read(control_.get(), buf, sizeof buf);
    if (n == 0) {
        // Standard input has ended: whoever drives this tncsim is gone.
        control_.reset();
        if (control_is_stdin_)
            quit_ = true;
        return;
    }
    if (n < 0) {
        if (errno != EAGAIN && errno != EINTR) {
            std::fprintf(stderr, "tncsim: control input: %s\n", std::strerror(errno));
            control_.reset();
        }
        return;
    }
    for (ssize_t i = 0; i < n && !quit_; ++i) {
        const char c = buf[i];
        if (c == '\n') {
            if (control_overflow_)
                std::fprintf(stderr, "tncsim: control: line too long, ignored\n");
            else
                control_command(control_buffer_, now);
            control_buffer_.clear();
            control_overflow_ = false;
        } else if (control_buffer_.size() < MAX_CONTROL_LINE) {
            control_buffer_.push_back(c);
        } else {
            control_overflow_ = true;
        }
    }
}

const std::array<Server::ControlCommand, 10> Server::CONTROL_COMMANDS = {{
    {"carrier", ControlArg::word, false, &Server::ctl_carrier},
    {"incoming", ControlArg::word, true, &Server::ctl_incoming},
    {"remote", ControlArg::text, true, &Server::ctl_remote},
    {"raw", ControlArg::text, false, &Server::ctl_raw},
    {"monitor", ControlArg::text, false, &Server::ctl_monitor},
    {"disconnect", ControlArg::none, true, &Server::ctl_disconnect},
    {"xoff", ControlArg::none, false, &Server::ctl_flow},
    {"xon", ControlArg::none, false, &Server::ctl_flow},
    {"hangup", ControlArg::none, false, &Server::ctl_hangup},
    {"quit", ControlArg::none, false, &Server::ctl_quit},
}};

void Server::control_command(std::string_view line, int64_t now)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ')
        line.remove_prefix(1);
    if (line.empty() || line.front() == '#')
        return;
    const std::size_t space = line.find(' ');
    const std::string_view word = line.substr(0, space);
    const std::string_view arg = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
    std::string why = "unknown control command";
    for (const ControlCommand& c : CONTROL_COMMANDS) {
        if (c.word != word || (c.arg == ControlArg::none && !arg.empty()))
            continue;
        std::string bytes(arg);
        if (c.station && agw_)
            why = "the modem carries the links";
        else if (c.arg == ControlArg::text && !unescape_bytes(arg, bytes))
            why = "bad escape";
        else
            why = (this->*c.run)(word, bytes, now);
        break;
    }
    if (!why.empty())
        std::fprintf(stderr, "tncsim: control: %.*s: %s\n", static_cast<int>(line.size()), line.data(), why.c_str());
}

std::string Server::ctl_carrier(std::string_view, const std::string& arg, int64_t)
{
    if (arg != "up" && arg != "down")
        return "unknown control command";
    tnc_.set_carrier(arg == "up");
    return {};
}

std::string Server::ctl_incoming(std::string_view, const std::string& arg, int64_t now)
{
    if (tnc_.incoming(arg, now))
        return {};
    return tnc_.link() != LinkState::disconnected ? "the TNC already has a link" : "not a callsign";
}

std::string Server::ctl_remote(std::string_view, const std::string& text, int64_t)
{
    return tnc_.remote_text(text) ? std::string() : "no link";
}

std::string Server::ctl_raw(std::string_view, const std::string& bytes, int64_t)
{
    tnc_output(bytes);
    return {};
}

std::string Server::ctl_monitor(std::string_view, const std::string& text, int64_t)
{
    tnc_.monitor_frame(text);
    return {};
}

std::string Server::ctl_disconnect(std::string_view, const std::string&, int64_t now)
{
    return tnc_.remote_disconnect(now) ? std::string() : "no link";
}

std::string Server::ctl_flow(std::string_view word, const std::string&, int64_t)
{
    tnc_flow(word == "xoff" ? XOFF : XON);
    return {};
}

std::string Server::ctl_hangup(std::string_view, const std::string&, int64_t)
{
    if (client_)
        drop_client("by the control input");
    return {};
}

std::string Server::ctl_quit(std::string_view, const std::string&, int64_t)
{
    quit_ = true;
    return {};
}

int Server::run()
{
    sigset_t blocked;
    sigset_t unblocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigprocmask(SIG_BLOCK, &blocked, &unblocked);
    sigdelset(&unblocked, SIGINT);
    sigdelset(&unblocked, SIGTERM);

    while (!quit_ && !stop_signal) {
        if (!step(unblocked))
            return 1;
    }
    queue_drops_.ended();
    if (agw_)
        agw_->finish(MODEM_FINISH_MS);
    return 0;
}

// When the loop must next wake: the TNC's timers, the line's pacing, the modem's
// reconnect and questions. -1 for nothing timed.
int64_t Server::next_due() const
{
    int64_t due = -1;
    for (const int64_t t : {tnc_.next_event(), pump_due(), agw_ ? agw_->next_event() : int64_t{-1}})
        if (t >= 0 && (due < 0 || t < due))
            due = t;
    return due;
}

// One turn of the loop: what is due, one wait, and what it brought. False on an
// error that ends tncsim.
bool Server::step(const sigset_t& unblocked)
{
    int64_t now = monotonic_ms();
    // The modem first: what it decides (a window given up on a modem that does not
    // count) is what the TNC sends by, and the TNC may have nothing timed to wake for.
    if (agw_)
        agw_->advance(now);
    tnc_.advance(now);
    if (client_)
        pump(now);

    enum { LISTENER, CLIENT, CONTROL, MODEM, COUNT };
    pollfd fds[COUNT];
    fds[LISTENER] = pollfd{listener_.get(), POLLIN, 0};
    fds[CLIENT] = pollfd{client_ ? client_.get() : -1, static_cast<short>(POLLIN | (wire_.empty() ? 0 : POLLOUT)), 0};
    fds[CONTROL] = pollfd{control_ ? control_.get() : -1, POLLIN, 0};
    fds[MODEM] = pollfd{agw_ ? agw_->fd() : -1, agw_ ? agw_->poll_events() : short{0}, 0};

    const int64_t due = next_due();
    timespec timeout{};
    timespec* wait = nullptr;
    if (due >= 0) {
        const int64_t ms = std::max<int64_t>(0, due - now);
        timeout.tv_sec = static_cast<time_t>(ms / 1000);
        timeout.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
        wait = &timeout;
    }
    if (::ppoll(fds, COUNT, wait, &unblocked) < 0) {
        if (errno == EINTR)
            return true;
        std::fprintf(stderr, "tncsim: poll: %s\n", std::strerror(errno));
        return false;
    }
    now = monotonic_ms();
    const short client = fds[CLIENT].revents;
    if (client & POLLOUT)
        write_client();
    if (client_ && (client & (POLLIN | POLLHUP | POLLERR)))
        read_client(now);
    if (fds[CONTROL].revents != 0)
        read_control(now);
    if (agw_ && fds[MODEM].revents != 0)
        agw_->on_poll(fds[MODEM].revents, now);
    if (fds[LISTENER].revents & POLLIN)
        accept_client();
    return true;
}

}  // namespace

int run_server(const Options& options)
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    struct sigaction sa = {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    std::string error;
    Record record;
    if (!options.record_file.empty() && !record.open(options.record_file, error)) {
        std::fprintf(stderr, "tncsim: %s\n", error.c_str());
        return 1;
    }
    Fd control;
    bool control_is_stdin = false;
    if (!options.control.empty() && !open_control(options.control, control, control_is_stdin, error)) {
        std::fprintf(stderr, "tncsim: %s\n", error.c_str());
        return 1;
    }
    Fd listener;
    std::string shown;
    if (!listen_on(options.address, options.port, listener, shown, error)) {
        std::fprintf(stderr, "tncsim: %s\n", error.c_str());
        return 1;
    }
    const int port = bound_port(listener.get());
    const uint32_t seed = options.tnc.deterministic ? 1u : std::random_device{}();
    Server server(options, record, std::move(listener), std::move(control), control_is_stdin, seed);
    if (!server.start_modem(error)) {
        std::fprintf(stderr, "tncsim: %s\n", error.c_str());
        return 1;
    }
    if (!options.port_file.empty() && !write_port_file(options.port_file, port, error)) {
        std::fprintf(stderr, "tncsim: %s\n", error.c_str());
        return 1;
    }
    std::printf("tncsim: listening on %s\n", shown.c_str());
    std::fflush(stdout);
    return server.run();
}
