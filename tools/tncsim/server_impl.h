// The TNC server inside: one RFC 2217 port with the emulated TNC behind it, the
// control input, the record, and the radio that carries the links (a KISS TNC, a
// software modem's AGW port, or the simulated stations). server.cpp has the loop and
// the setting up, rfc2217.cpp the network serial port, control.cpp the control input.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agw_client.h"
#include "drops.h"
#include "kiss_tnc.h"
#include "options.h"
#include "pacer.h"
#include "platform/posix/clock.h"
#include "platform/posix/fd.h"
#include "platform/telnet.h"
#include "record.h"
#include "tnc.h"

namespace tncsim_server {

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
// With --mailbox, stations that call at the same time are each answered on a link of
// their own, on TNCs beside the nodes that no client reaches: this many links in all.
constexpr std::size_t MAILBOX_LINKS = 16;

// A peer's address as ADDR:PORT, an IPv6 address in brackets.
std::string address_text(const sockaddr* sa, socklen_t len);

// What the emulator takes from a client, and does itself: BINARY and COM-PORT-OPTION.
inline bool serves_option(uint8_t option)
{
    return option == OPT_BINARY || option == OPT_COM_PORT;
}

class Port final : public TncPort {
public:
    // A TNC on `listener`, or with none, one that only the radio reaches (the mailbox's
    // other links), which records nothing. `number` is its number among the nodes, 0
    // when it is the only one.
    Port(const Options& options, Record& record, Fd listener, int number, uint32_t seed)
        : options_(options), record_(record), listener_(std::move(listener)),
          tag_(number > 0 ? std::to_string(number) + " " : std::string()), recorded_(static_cast<bool>(listener_)),
          tnc_(options.tnc, *this, seed)
    {
    }

    Tnc& tnc() { return tnc_; }
    const Tnc& tnc() const { return tnc_; }
    bool has_client() const { return static_cast<bool>(client_); }
    int listener_fd() const { return listener_ ? listener_.get() : -1; }
    int client_fd() const { return client_ ? client_.get() : -1; }
    short client_events() const { return static_cast<short>(POLLIN | (wire_.empty() ? 0 : POLLOUT)); }
    // One turn of the loop: what the TNC and the line have due, and what poll found.
    void turn(int64_t now);
    void polled(short listener, short client, int64_t now);
    int64_t next_due() const;
    void ended() { queue_drops_.ended(); }
    void drop_client(const char* why);

    void tnc_output(std::string_view bytes) override;
    void tnc_flow(uint8_t byte) override;
    void tnc_carrier(bool up) override;
    void tnc_dropped(std::size_t count) override;

private:
    struct Chunk {
        bool wire;          // Telnet already encoded, unpaced, e.g. a modem-state notification
        std::string bytes;  // otherwise data, paced and with 0xFF still single
    };

    void accept_client();
    void start_client(Fd fd, const std::string& peer);
    void line(std::string_view word, std::string_view rest = {})
    {
        if (recorded_)
            record_.line(tag_ + std::string(word), rest);
    }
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
        uint8_t Port::*field;
    };
    // SET-CONTROL values come in groups: a query, then the values that set the group.
    struct ControlGroup {
        uint8_t query;
        uint8_t low;
        uint8_t high;
        uint8_t Port::*field;
    };
    // The COM-PORT-OPTION requests answered, each with the size its value must have
    // (0 for any). A handler that returns false found the value malformed.
    struct ComPortRequest {
        uint8_t code;
        std::size_t size;
        bool (Port::*handle)(uint8_t code, std::string_view value);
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

    const Options& options_;
    Record& record_;
    Fd listener_;
    std::string tag_;  // before each of its record lines: its number, with several nodes
    bool recorded_;    // it has a port
    bool powered_ = false;

    Tnc tnc_;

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

// The whole server: the nodes, the control input (which plays the channel and the
// station at the other end for the first node), the record, and the one radio that
// carries every node's links.
class Server {
public:
    Server(const Options& options, Record& record, std::vector<Fd> listeners, Fd control, bool control_is_stdin,
           uint32_t seed);

    // Over a modem: connects to it before anything else. False with the reason.
    bool start_modem(std::string& error);

    int run();

private:
    bool step(const sigset_t& unblocked);
    int64_t next_due() const;
    Port& first() { return *nodes_.front(); }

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
    Fd control_;
    bool control_is_stdin_;
    std::string control_buffer_;
    bool control_overflow_ = false;
    bool quit_ = false;

    std::vector<std::unique_ptr<Port>> nodes_;  // those on a port first, in their order
    std::unique_ptr<AgwClient> agw_;            // with --agw: the modem that carries the links
    std::unique_ptr<KissTnc> kiss_;             // with --kiss: the KISS TNC that does
};

}  // namespace tncsim_server
