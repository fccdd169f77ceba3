// A serial port on a network serial server, through Telnet COM Port Control (RFC
// 2217): ser2net, terminal servers, the project's TNC emulator.
//
// What real servers taught: an answer to a SET-CONTROL may never come (ser2net on a
// pseudo-terminal does not answer DTR and RTS), so nothing here ever waits for one;
// the first modem-state notification can be missed and a modem-state poll may be
// ignored, but a SET-MODEMSTATE-MASK is answered with the modem state, so the mask
// goes out as soon as the server takes the option, and its answer is the starting
// carrier. Until the server has said, the carrier reads low and the watchdog waits.
//
// The socket takes bytes far faster than the server's serial port sends them, so the
// line keeps its own account of the remote transmitter: every data byte handed over
// keeps it busy one character time (ten bits) at the speed last set, and the line is
// drained only once that time is up for all of them. A flush then means what it
// means on a device, and a sender that puts one character at a time on its way
// (pacing by the far end's XON/XOFF) has at most one on the wire when the XOFF comes.
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/lines/lines.h"
#include "platform/lines/stream_fd.h"
#include "platform/posix/clock.h"
#include "platform/telnet.h"

namespace {

using namespace telnet;

// Escaped data and commands not yet written are kept to this: what is handed over
// beyond it waits in the driver's buffer, where a purge can still reach it.
constexpr std::size_t OUT_LIMIT = 1024;

// What the server is owed (answers to its requests) and does not read is kept up to
// this. A server that goes on asking without reading the answers is no serial port
// that could be worked: the line is given up rather than its answers kept without end.
constexpr std::size_t PENDING_LIMIT = MAX_UNREAD_ANSWERS;

// CD and its change.
constexpr uint8_t MODEMSTATE_MASK = MODEM_CD | MODEM_DELTA_CD;

// A character on the wire: start bit, eight data bits, stop bit.
constexpr long long BITS_PER_CHARACTER = 10;
constexpr long long DEFAULT_SPEED = 9600;  // until the line is set

long long character_ns(long long speed)
{
    return BITS_PER_CHARACTER * 1000000000LL / std::max(speed, 1LL);
}

bool we_accept(uint8_t option)
{
    return option == OPT_COM_PORT || option == OPT_BINARY;
}

bool they_may(uint8_t option)
{
    return option == OPT_BINARY;
}

class Rfc2217Line : public LineBackend {
public:
    explicit Rfc2217Line(int fd)
    {
        holds_output = true;
        stream_.attach(fd, true);
        options_.ask(WILL, OPT_COM_PORT, out_);
        options_.ask(WILL, OPT_BINARY, out_);
        options_.ask(DO, OPT_BINARY, out_);
        flush_out();
    }

    int read_fd() const override { return stream_.fd(); }
    int write_fd() const override { return stream_.fd(); }

    Io read(std::string& out, std::size_t max) override
    {
        raw_.clear();
        Io r = stream_.read(raw_, max, gone_reason, "the server closed the connection");
        if (!raw_.empty()) {
            events_.clear();
            decoder_.feed(raw_, events_);
            for (Event& e : events_)
                handle(e, out);
            if (!out_.empty())
                flush_out();
            if (out_.size() > PENDING_LIMIT) {
                gone_reason = "the server does not read what it is sent";
                return Io::gone;
            }
        }
        return r;
    }

    Io write(const uint8_t* data, std::size_t length, std::size_t& taken) override
    {
        taken = 0;
        if (out_.size() >= OUT_LIMIT && flush_out() == Io::gone)
            return Io::gone;
        const std::size_t n =
            append_data_within(out_, std::string_view(reinterpret_cast<const char*>(data), length), OUT_LIMIT);
        if (n == 0)
            return Io::again;
        taken = n;
        busy_until_ns_ = std::max(busy_until_ns_, monotonic_ns()) + static_cast<long long>(n) * character_ns_;
        return flush_out() == Io::gone ? Io::gone : Io::ok;
    }

    bool has_pending_output() const override { return !out_.empty(); }
    Io write_pending() override { return flush_out(); }

    bool drained() override { return out_.empty() && monotonic_ns() >= busy_until_ns_; }
    long long drain_check_us() override
    {
        long long left = busy_until_ns_ - monotonic_ns();
        return left > 0 ? (left + 999) / 1000 : 0;
    }
    bool paced() const override { return true; }

    Carrier carrier() override
    {
        // A server that refused the option says nothing of a carrier: it is there
        // while the connection is.
        if (refused_)
            return Carrier::high;
        return carrier_;
    }

    bool transmit_suspended() const override { return suspended_; }

    void set_line(uint8_t code) override
    {
        line_code_ = code;
        have_line_code_ = true;
        character_ns_ = character_ns(line_code_speed(code));
        if (options_.ours(OPT_COM_PORT))
            send_line_code();
    }

    void purge_input() override { com_port(CPO_PURGE_DATA, PURGE_RX); }
    void purge_output() override
    {
        // The server's port drops what it has not sent.
        com_port(CPO_PURGE_DATA, PURGE_TX);
        busy_until_ns_ = 0;
    }

    void hardware_flow(bool on) override
    {
        hardware_flow_ = on;
        have_flow_ = true;
        com_port(CPO_SET_CONTROL, on ? CONTROL_FLOW_HARDWARE : CONTROL_FLOW_NONE);
    }

private:
    // A subnegotiation of the COM port option; dropped until the server has taken it.
    void com_port(uint8_t code, uint8_t value)
    {
        if (!options_.ours(OPT_COM_PORT))
            return;
        append_com_port(out_, code, value);
        flush_out();
    }

    void send_line_code()
    {
        append_com_port(out_, CPO_SET_BAUDRATE, be32(static_cast<uint32_t>(line_code_speed(line_code_))));
        append_com_port(out_, CPO_SET_DATASIZE, static_cast<uint8_t>(5 + (line_code_ & 3)));
        static constexpr uint8_t PARITIES[4] = {PARITY_NONE, PARITY_ODD, PARITY_NONE, PARITY_EVEN};
        append_com_port(out_, CPO_SET_PARITY, PARITIES[(line_code_ >> 3) & 3]);
        append_com_port(out_, CPO_SET_STOPSIZE, (line_code_ & 0x04) != 0 ? STOPSIZE_2 : STOPSIZE_1);
        flush_out();
    }

    // The server has taken the option: ask for carrier reports at once, raise DTR and
    // RTS as at a device's open, and send what was set before.
    void com_port_ready()
    {
        append_com_port(out_, CPO_SET_MODEMSTATE_MASK, MODEMSTATE_MASK);
        append_com_port(out_, CPO_SET_LINESTATE_MASK, static_cast<uint8_t>(0));
        append_com_port(out_, CPO_SET_CONTROL, CONTROL_DTR_ON);
        append_com_port(out_, CPO_SET_CONTROL, CONTROL_RTS_ON);
        if (have_line_code_)
            send_line_code();
        if (have_flow_)
            append_com_port(out_, CPO_SET_CONTROL, hardware_flow_ ? CONTROL_FLOW_HARDWARE : CONTROL_FLOW_NONE);
        flush_out();
    }

    void handle(const Event& e, std::string& data)
    {
        switch (e.kind) {
        case EventKind::data: data += e.bytes; break;
        case EventKind::negotiation: negotiate(e.command, e.option); break;
        case EventKind::subnegotiation:
            if (e.option == OPT_COM_PORT && !e.bytes.empty())
                server_says(static_cast<uint8_t>(e.bytes[0]), e.bytes.substr(1));
            break;
        case EventKind::command:
        case EventKind::error: break;  // nothing a serial line needs
        }
    }

    void negotiate(uint8_t command, uint8_t option)
    {
        const Negotiation::Change change = options_.answer(command, option, out_);
        if (option != OPT_COM_PORT || (command != DO && command != DONT))
            return;
        if (change == Negotiation::Change::enabled) {
            refused_ = false;
            com_port_ready();
        } else if (change == Negotiation::Change::disabled) {
            refused_ = true;
        }
    }

    void server_says(uint8_t code, const std::string& value)
    {
        switch (code) {
        case CPO_NOTIFY_MODEMSTATE + CPO_SERVER_OFFSET:
            if (!value.empty())
                carrier_ = (static_cast<uint8_t>(value[0]) & MODEM_CD) != 0 ? Carrier::high : Carrier::low;
            break;
        case CPO_FLOWCONTROL_SUSPEND + CPO_SERVER_OFFSET: suspended_ = true; break;
        case CPO_FLOWCONTROL_RESUME + CPO_SERVER_OFFSET: suspended_ = false; break;
        default: break;  // answers to our settings are not waited for
        }
    }

    Io flush_out()
    {
        while (!out_.empty()) {
            std::size_t taken = 0;
            Io r = stream_.write(reinterpret_cast<const uint8_t*>(out_.data()), out_.size(), taken, gone_reason);
            out_.erase(0, taken);
            if (r == Io::gone)
                return r;
            if (taken == 0)
                break;
        }
        return Io::ok;
    }

    StreamFd stream_;
    Decoder decoder_;
    std::vector<Event> events_;
    std::string raw_;
    std::string out_;  // escaped data and commands in the order they are to go
    Negotiation options_{we_accept, they_may};
    Carrier carrier_ = Carrier::unknown;
    bool refused_ = false;
    bool suspended_ = false;
    uint8_t line_code_ = 0;
    bool have_line_code_ = false;
    bool hardware_flow_ = false;
    bool have_flow_ = false;
    long long character_ns_ = character_ns(DEFAULT_SPEED);
    long long busy_until_ns_ = 0;  // when the remote transmitter has sent all it was given
};

}  // namespace

std::unique_ptr<LineBackend> rfc2217_line_on_socket(int fd)
{
    return std::make_unique<Rfc2217Line>(fd);
}
