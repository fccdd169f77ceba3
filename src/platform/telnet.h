// A Telnet codec that needs nothing but the names of the control characters: the byte
// stream of RFC 854 with the option negotiation of RFC 855, the BINARY option of RFC
// 856, ECHO (RFC 857), SUPPRESS-GO-AHEAD (RFC 858) and the constants of the COM Port
// Control option of RFC 2217. Both ends of an RFC 2217 line use it (KORVELIN's network
// serial port and the TNC emulator that serves one), and so does a caller's line that
// speaks Telnet (CallerFilter).
//
// The decoder is fed whatever each read returned and keeps its state between reads,
// so a doubled 0xFF, an IAC command or a subnegotiation may be split at any byte.
// It never fails: malformed input comes out as an error event and decoding goes on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace telnet {

// Commands (RFC 854).
inline constexpr uint8_t IAC = 255;
inline constexpr uint8_t DONT = 254;
inline constexpr uint8_t DO = 253;
inline constexpr uint8_t WONT = 252;
inline constexpr uint8_t WILL = 251;
inline constexpr uint8_t SB = 250;
inline constexpr uint8_t GA = 249;
inline constexpr uint8_t EL = 248;
inline constexpr uint8_t EC = 247;
inline constexpr uint8_t AYT = 246;
inline constexpr uint8_t AO = 245;
inline constexpr uint8_t IP = 244;
inline constexpr uint8_t BRK = 243;
inline constexpr uint8_t DM = 242;
inline constexpr uint8_t NOP = 241;
inline constexpr uint8_t SE = 240;

// Options.
inline constexpr uint8_t OPT_BINARY = 0;             // RFC 856
inline constexpr uint8_t OPT_ECHO = 1;               // RFC 857
inline constexpr uint8_t OPT_SUPPRESS_GO_AHEAD = 3;  // RFC 858
inline constexpr uint8_t OPT_COM_PORT = 44;          // RFC 2217

// RFC 2217 subnegotiation commands, as the client sends them. The server answers
// each with the same code plus SERVER_OFFSET.
inline constexpr uint8_t CPO_SIGNATURE = 0;
inline constexpr uint8_t CPO_SET_BAUDRATE = 1;
inline constexpr uint8_t CPO_SET_DATASIZE = 2;
inline constexpr uint8_t CPO_SET_PARITY = 3;
inline constexpr uint8_t CPO_SET_STOPSIZE = 4;
inline constexpr uint8_t CPO_SET_CONTROL = 5;
inline constexpr uint8_t CPO_NOTIFY_LINESTATE = 6;
inline constexpr uint8_t CPO_NOTIFY_MODEMSTATE = 7;
inline constexpr uint8_t CPO_FLOWCONTROL_SUSPEND = 8;
inline constexpr uint8_t CPO_FLOWCONTROL_RESUME = 9;
inline constexpr uint8_t CPO_SET_LINESTATE_MASK = 10;
inline constexpr uint8_t CPO_SET_MODEMSTATE_MASK = 11;
inline constexpr uint8_t CPO_PURGE_DATA = 12;
inline constexpr uint8_t CPO_SERVER_OFFSET = 100;

// SET-PARITY values.
inline constexpr uint8_t PARITY_REQUEST = 0;
inline constexpr uint8_t PARITY_NONE = 1;
inline constexpr uint8_t PARITY_ODD = 2;
inline constexpr uint8_t PARITY_EVEN = 3;
inline constexpr uint8_t PARITY_MARK = 4;
inline constexpr uint8_t PARITY_SPACE = 5;

// SET-STOPSIZE values.
inline constexpr uint8_t STOPSIZE_REQUEST = 0;
inline constexpr uint8_t STOPSIZE_1 = 1;
inline constexpr uint8_t STOPSIZE_2 = 2;
inline constexpr uint8_t STOPSIZE_1_5 = 3;

// SET-CONTROL values.
inline constexpr uint8_t CONTROL_FLOW_REQUEST = 0;
inline constexpr uint8_t CONTROL_FLOW_NONE = 1;
inline constexpr uint8_t CONTROL_FLOW_XONXOFF = 2;
inline constexpr uint8_t CONTROL_FLOW_HARDWARE = 3;
inline constexpr uint8_t CONTROL_BREAK_REQUEST = 4;
inline constexpr uint8_t CONTROL_BREAK_ON = 5;
inline constexpr uint8_t CONTROL_BREAK_OFF = 6;
inline constexpr uint8_t CONTROL_DTR_REQUEST = 7;
inline constexpr uint8_t CONTROL_DTR_ON = 8;
inline constexpr uint8_t CONTROL_DTR_OFF = 9;
inline constexpr uint8_t CONTROL_RTS_REQUEST = 10;
inline constexpr uint8_t CONTROL_RTS_ON = 11;
inline constexpr uint8_t CONTROL_RTS_OFF = 12;
inline constexpr uint8_t CONTROL_INFLOW_REQUEST = 13;
inline constexpr uint8_t CONTROL_INFLOW_NONE = 14;
inline constexpr uint8_t CONTROL_INFLOW_XONXOFF = 15;
inline constexpr uint8_t CONTROL_INFLOW_HARDWARE = 16;

// PURGE-DATA values.
inline constexpr uint8_t PURGE_RX = 1;  // the server's receive buffer (data from the device)
inline constexpr uint8_t PURGE_TX = 2;  // the server's transmit buffer (data to the device)
inline constexpr uint8_t PURGE_BOTH = 3;

// NOTIFY-MODEMSTATE bits (also the SET-MODEMSTATE-MASK bits).
inline constexpr uint8_t MODEM_CD = 0x80;
inline constexpr uint8_t MODEM_RI = 0x40;
inline constexpr uint8_t MODEM_DSR = 0x20;
inline constexpr uint8_t MODEM_CTS = 0x10;
inline constexpr uint8_t MODEM_DELTA_CD = 0x08;
inline constexpr uint8_t MODEM_TRAILING_RI = 0x04;
inline constexpr uint8_t MODEM_DELTA_DSR = 0x02;
inline constexpr uint8_t MODEM_DELTA_CTS = 0x01;

// Answers owed to a peer that asks and does not read them (an option request flood)
// are kept up to this much; past it a line takes the peer for gone rather than keep
// them without end.
inline constexpr std::size_t MAX_UNREAD_ANSWERS = 64 * 1024;

// Longest subnegotiation payload kept by default. RFC 2217 values are a few bytes;
// a signature text is the longest thing a real server sends.
inline constexpr std::size_t DEFAULT_MAX_SUBNEGOTIATION = 512;

enum class EventKind : uint8_t {
    data,            // bytes of the stream, 0xFF undoubled: `bytes`
    command,         // a two-byte command such as NOP, GA, BRK, AYT: `command`
    negotiation,     // WILL, WONT, DO or DONT (`command`) for `option`
    subnegotiation,  // IAC SB `option` `bytes` IAC SE, 0xFF undoubled in `bytes`
    error,           // malformed input, dropped: `error` says what
};

enum class DecodeError : uint8_t {
    none,
    unknown_command,        // IAC followed by a byte that is no command (`command` holds it)
    subnegotiation_long,    // an SB longer than the limit: dropped up to its IAC SE
    subnegotiation_broken,  // IAC followed by neither IAC nor SE inside an SB: SB dropped
    stray_se,               // IAC SE outside a subnegotiation
};

struct Event {
    EventKind kind = EventKind::data;
    uint8_t command = 0;
    uint8_t option = 0;
    DecodeError error = DecodeError::none;
    std::string bytes;
};

class Decoder {
public:
    explicit Decoder(std::size_t max_subnegotiation = DEFAULT_MAX_SUBNEGOTIATION) : max_sb_(max_subnegotiation) {}

    // Decodes the next piece of the stream and appends what it completes to `out`.
    // Consecutive data bytes come out as one data event (appended to a data event
    // already last in `out`). A sequence cut
    // off at the end of `input` is held until the next call completes it.
    void feed(std::string_view input, std::vector<Event>& out);
    void feed(const uint8_t* input, std::size_t length, std::vector<Event>& out);

    // Forgets any partial sequence (a new connection).
    void reset();

    // True while a command or subnegotiation has begun but not ended.
    bool in_sequence() const { return state_ != State::data; }

private:
    enum class State : uint8_t { data, iac, option, sb_option, sb_data, sb_iac };

    void keep_sb(uint8_t byte, std::vector<Event>& out);
    void push_data(uint8_t byte, std::vector<Event>& out);
    void push_error(DecodeError error, uint8_t byte, std::vector<Event>& out);
    void after_iac(uint8_t byte, std::vector<Event>& out);

    std::size_t max_sb_;
    State state_ = State::data;
    uint8_t command_ = 0;
    uint8_t option_ = 0;
    std::string sb_;
    bool sb_dropped_ = false;  // the subnegotiation went past the limit: the rest is dropped
};

// The state of every option at both ends, negotiated as RFC 1143 says, without its
// queue (this end never changes its mind half-way): a request for a state already in
// force gets no answer, so that two ends can never loop, and a refusal is answered only
// for an option that was on.
class Negotiation {
public:
    // Which options this end agrees to: to do itself (asked with DO), and to let the
    // other end do (asked with WILL).
    using Policy = bool (*)(uint8_t option);
    Negotiation(Policy we_may, Policy they_may) : we_may_(we_may), they_may_(they_may)
    {
        us_.fill(State::no);
        them_.fill(State::no);
    }

    enum class Change : uint8_t { none, enabled, disabled };

    // Asks for an option: WILL (this end offers to do it) or DO (the other end should).
    void ask(uint8_t command, uint8_t option, std::string& out);
    // The other end's WILL, WONT, DO or DONT: the answer, if one is due, is appended to
    // `out`; the result says whether the option came into force or went out of it.
    Change answer(uint8_t command, uint8_t option, std::string& out);

    bool ours(uint8_t option) const { return us_[option] == State::yes; }      // we do it
    bool theirs(uint8_t option) const { return them_[option] == State::yes; }  // they do

private:
    enum class State : uint8_t { no, yes, want_yes };
    Policy we_may_;
    Policy they_may_;
    std::array<State, 256> us_{};
    std::array<State, 256> them_{};
};

// The door's end of a caller's Telnet connection, as a character-mode BBS runs one: it
// offers to echo and to suppress go-ahead both ways (WILL ECHO, WILL SGA, DO SGA), so
// that a Telnet client sends each key as it is typed and shows only what comes back,
// and refuses every other option. Commands and subnegotiations from the caller are
// taken out of the data; IAC IAC is one 0xFF; the NVT line end CR NUL, and CR LF, are
// one CR, as a terminal's Enter key gives it. Towards the caller 0xFF is doubled.
// Pure: it only turns bytes into bytes, whatever pieces the reads deliver.
class CallerFilter {
public:
    CallerFilter();

    // What goes to the caller first: the offers.
    void open(std::string& to_caller);
    // Bytes from the caller: what is data is appended to `data`, the answers the
    // caller's requests call for to `to_caller`.
    void receive(std::string_view from_caller, std::string& data, std::string& to_caller);
    // Data for the caller, 0xFF doubled.
    static void send(std::string_view data, std::string& to_caller);

    const Negotiation& options() const { return options_; }

private:
    Decoder decoder_;
    Negotiation options_;
    std::vector<Event> events_;
    bool after_cr_ = false;  // the last data byte was a CR: a NUL or LF after it goes
};

// Encoding: each appends to `out`.
void append_data(std::string& out, std::string_view data);  // 0xFF doubled
void append_command(std::string& out, uint8_t command);     // IAC command
void append_negotiation(std::string& out, uint8_t command, uint8_t option);
void append_subnegotiation(std::string& out, uint8_t option, std::string_view payload);  // 0xFF doubled in payload

std::string encode_data(std::string_view data);
// Appends as much of `data` as keeps `out` within `limit` bytes whatever its 0xFF
// (each data byte takes two at most once doubled), 0xFF doubled; the count taken.
std::size_t append_data_within(std::string& out, std::string_view data, std::size_t limit);

// RFC 2217: IAC SB COM-PORT-OPTION `code` `value` IAC SE, the value's 0xFF doubled.
void append_com_port(std::string& out, uint8_t code, std::string_view value);
void append_com_port(std::string& out, uint8_t code, uint8_t value);

// RFC 2217 carries the baud rate as four bytes in network order.
std::string be32(uint32_t value);
bool read_be32(std::string_view bytes, uint32_t& value);  // false unless exactly four bytes

// Readable names for logs: "WILL", "SE", "COM-PORT-OPTION", "SET-BAUDRATE", ...;
// an unknown value gives its number.
std::string command_name(uint8_t command);
std::string option_name(uint8_t option);
std::string com_port_name(uint8_t code);  // server replies (code + 100) too

}  // namespace telnet
