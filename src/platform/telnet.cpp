/*
 * Turns a Telnet byte stream into events and builds the bytes that go the other way. The decoder
 * is a state machine that takes one byte at a time, and after_iac decides what the byte behind an
 * IAC begins. Negotiation keeps a state per option for either end and writes an answer only when
 * that state calls for one. CallerFilter joins the two: open() records the offers, then receive()
 * passes decoded negotiations to answer() and data through the CR rule. 0xFF is doubled in
 * append_data alone, which the other encoders call for their payload.
 */
#include "platform/telnet.h"

#include <algorithm>
#include <array>

#include "seam/ascii.h"

namespace telnet {

namespace {

// These four are followed by an option byte, so the decoder must wait for a third byte before it
// has an event.
bool is_negotiation(uint8_t byte)
{
    return byte == WILL || byte == WONT || byte == DO || byte == DONT;
}

}  // namespace

void Decoder::feed(const uint8_t* input, std::size_t length, std::vector<Event>& out)
{
    for (std::size_t i = 0; i < length; ++i) {
        const uint8_t byte = input[i];
        switch (state_) {
        case State::data:
            if (byte == IAC)
                state_ = State::iac;
            else
                push_data(byte, out);
            break;
        case State::iac: after_iac(byte, out); break;
        // The byte is taken as it is, even 255: after IAC DO, a 0xFF is option 255 and starts no
        // new command. FF FD 01 comes out as DO for option 1.
        case State::option: {
            Event e;
            e.kind = EventKind::negotiation;
            e.command = command_;
            e.option = byte;
            out.push_back(std::move(e));
            state_ = State::data;
            break;
        }
        case State::sb_option:
            option_ = byte;
            // A subnegotiation that broke off may have left the dropped flag set; without a fresh
            // start here the next one would be lost too.
            sb_.clear();
            sb_dropped_ = false;
            state_ = State::sb_data;
            break;
        case State::sb_data:
            if (byte == IAC)
                state_ = State::sb_iac;
            else
                keep_sb(byte, out);
            break;
        case State::sb_iac:
            if (byte == IAC) {
                keep_sb(IAC, out);
                state_ = State::sb_data;
            } else if (byte == SE) {
                // An overlong payload was already reported by keep_sb, so its SE only ends the
                // sequence.
                if (!sb_dropped_) {
                    Event e;
                    e.kind = EventKind::subnegotiation;
                    e.option = option_;
                    e.bytes = std::move(sb_);
                    out.push_back(std::move(e));
                }
                sb_.clear();
                state_ = State::data;
            } else {
                // IAC and a command inside a subnegotiation: the peer gave up on it
                // (or never meant one). Drop it and take the command as it stands.
                push_error(DecodeError::subnegotiation_broken, byte, out);
                sb_.clear();
                // after_iac also sets the next state: IAC NOP here gives the error and then a NOP
                // command, while IAC SB opens a new subnegotiation. A byte below SE gives two
                // errors, broken and then unknown.
                after_iac(byte, out);
            }
            break;
        }
    }
}

void Decoder::feed(std::string_view input, std::vector<Event>& out)
{
    feed(reinterpret_cast<const uint8_t*>(input.data()), input.size(), out);
}

void Decoder::reset()
{
    state_ = State::data;
    command_ = 0;
    option_ = 0;
    sb_.clear();
    sb_dropped_ = false;
}

// A byte of a subnegotiation's payload. One that goes past the limit is the peer's
// all the same, however long: what it holds is dropped up to its IAC SE, said once,
// and never read as data, which on a caller's line would go to the TNC and the air.
void Decoder::keep_sb(uint8_t byte, std::vector<Event>& out)
{
    if (sb_dropped_)
        return;
    // The limit counts bytes after undoubling. With 512, a payload of exactly 512 is kept and the
    // 513th byte drops it all.
    if (sb_.size() < max_sb_) {
        sb_.push_back(static_cast<char>(byte));
        return;
    }
    push_error(DecodeError::subnegotiation_long, byte, out);
    sb_.clear();
    sb_dropped_ = true;
}

void Decoder::push_data(uint8_t byte, std::vector<Event>& out)
{
    // Only the last event is extended, so data on either side of a command stays in order as
    // separate events.
    if (out.empty() || out.back().kind != EventKind::data)
        out.emplace_back();
    out.back().bytes.push_back(static_cast<char>(byte));
}

void Decoder::push_error(DecodeError error, uint8_t byte, std::vector<Event>& out)
{
    Event e;
    e.kind = EventKind::error;
    e.error = error;
    e.command = byte;
    // Set when a subnegotiation begins, so it names the option concerned only for the two
    // subnegotiation errors.
    e.option = option_;
    out.push_back(std::move(e));
}

// The byte after an IAC in the data stream.
void Decoder::after_iac(uint8_t byte, std::vector<Event>& out)
{
    // Set first, as most branches end the sequence here; WILL, WONT, DO, DONT and SB override it
    // below.
    state_ = State::data;
    if (byte == IAC) {
        push_data(IAC, out);
    } else if (is_negotiation(byte)) {
        command_ = byte;
        state_ = State::option;
    } else if (byte == SB) {
        state_ = State::sb_option;
    } else if (byte == SE) {
        push_error(DecodeError::stray_se, byte, out);
    } else if (byte > SE) {
        Event e;
        e.kind = EventKind::command;
        e.command = byte;
        out.push_back(std::move(e));
    } else {
        push_error(DecodeError::unknown_command, byte, out);
    }
}

// The policies are not consulted, and ours() or theirs() stays false until the other end agrees
// through answer().
void Negotiation::ask(uint8_t command, uint8_t option, std::string& out)
{
    (command == WILL ? us_ : them_)[option] = State::want_yes;
    append_negotiation(out, command, option);
}

// DO and DONT speak of our side, WILL and WONT of theirs. DO ECHO after our WILL ECHO finds
// want_yes, so it enables the option and writes nothing; the same DO from state no is checked
// against the policy and answered.
Negotiation::Change Negotiation::answer(uint8_t command, uint8_t option, std::string& out)
{
    const bool ours = command == DO || command == DONT;
    State& state = (ours ? us_ : them_)[option];
    const bool offered = command == DO || command == WILL;
    const uint8_t agree = ours ? WILL : DO;
    const uint8_t refuse = ours ? WONT : DONT;
    if (offered) {
        if (state == State::yes)
            return Change::none;
        if (state == State::no) {
            if (!(ours ? we_may_ : they_may_)(option)) {
                // The state stays no, so the same request sent again is refused again.
                append_negotiation(out, refuse, option);
                return Change::none;
            }
            append_negotiation(out, agree, option);
        }
        // An answer to our own request needs none in return.
        state = State::yes;
        return Change::enabled;
    }
    if (state == State::no)
        return Change::none;
    // In want_yes the peer is turning down our own request, which needs no reply; the result is
    // still disabled, though the option was never in force.
    if (state == State::yes)
        append_negotiation(out, refuse, option);
    state = State::no;
    return Change::disabled;
}

namespace {

bool caller_we_may(uint8_t option)
{
    return option == OPT_ECHO || option == OPT_SUPPRESS_GO_AHEAD;
}

// ECHO is left out, so a caller's WILL ECHO is answered with DONT ECHO.
bool caller_they_may(uint8_t option)
{
    return option == OPT_SUPPRESS_GO_AHEAD;
}

}  // namespace

CallerFilter::CallerFilter() : options_(caller_we_may, caller_they_may) {}

// Call it before receive(): the caller's DO ECHO is taken as an answer only once want_yes is
// recorded, and otherwise gets a WILL of its own.
void CallerFilter::open(std::string& to_caller)
{
    options_.ask(WILL, OPT_ECHO, to_caller);
    options_.ask(WILL, OPT_SUPPRESS_GO_AHEAD, to_caller);
    options_.ask(DO, OPT_SUPPRESS_GO_AHEAD, to_caller);
}

void CallerFilter::receive(std::string_view from_caller, std::string& data, std::string& to_caller)
{
    // feed() appends, so events left from the last call would be handled twice.
    events_.clear();
    decoder_.feed(from_caller, events_);
    for (const Event& e : events_) {
        if (e.kind == EventKind::negotiation) {
            options_.answer(e.command, e.option, to_caller);
            continue;
        }
        if (e.kind != EventKind::data)
            continue;  // commands, subnegotiations and garbage are nobody's data
        for (char c : e.bytes) {
            const auto byte = static_cast<uint8_t>(c);
            // The line end after a CR may come in a later read, or after a command.
            const bool line_end_rest = after_cr_ && (byte == NUL || byte == LF);
            // Updated only after the test above has used the old value. CR LF LF gives CR LF: the
            // first LF is swallowed and clears the flag, so the second is kept.
            after_cr_ = byte == CR;
            if (!line_end_rest)
                data.push_back(c);
        }
    }
}

void CallerFilter::send(std::string_view data, std::string& to_caller)
{
    append_data(to_caller, data);
}

void append_data(std::string& out, std::string_view data)
{
    for (char c : data) {
        out.push_back(c);
        if (static_cast<uint8_t>(c) == IAC)
            out.push_back(c);
    }
}

void append_command(std::string& out, uint8_t command)
{
    out.push_back(static_cast<char>(IAC));
    out.push_back(static_cast<char>(command));
}

void append_negotiation(std::string& out, uint8_t command, uint8_t option)
{
    append_command(out, command);
    out.push_back(static_cast<char>(option));
}

void append_subnegotiation(std::string& out, uint8_t option, std::string_view payload)
{
    append_command(out, SB);
    out.push_back(static_cast<char>(option));
    append_data(out, payload);
    append_command(out, SE);
}

std::size_t append_data_within(std::string& out, std::string_view data, std::size_t limit)
{
    // Halved for the worst case, all 0xFF: with limit 10 and 3 bytes in `out`, 3 are taken and
    // fill at most 6 of the 7 left. The comparison keeps the unsigned subtraction from wrapping
    // when `out` is already full.
    const std::size_t room = out.size() < limit ? (limit - out.size()) / 2 : 0;
    const std::size_t n = std::min(data.size(), room);
    append_data(out, data.substr(0, n));
    return n;
}

std::string encode_data(std::string_view data)
{
    std::string out;
    out.reserve(data.size());
    append_data(out, data);
    return out;
}

// Code 1 with be32(9600) gives FF FA 2C 01 00 00 25 80 FF F0.
void append_com_port(std::string& out, uint8_t code, std::string_view value)
{
    std::string payload;
    payload.reserve(value.size() + 1);
    payload.push_back(static_cast<char>(code));
    payload.append(value);
    append_subnegotiation(out, OPT_COM_PORT, payload);
}

void append_com_port(std::string& out, uint8_t code, uint8_t value)
{
    const char byte = static_cast<char>(value);
    // The view points at a local, which is enough because the payload is copied before the call
    // returns.
    append_com_port(out, code, std::string_view(&byte, 1));
}

std::string be32(uint32_t value)
{
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * (3 - i))) & 0xFF);
    return out;
}

bool read_be32(std::string_view bytes, uint32_t& value)
{
    // On a wrong length `value` is left as it was.
    if (bytes.size() != 4)
        return false;
    value = 0;
    for (char c : bytes)
        value = (value << 8) | static_cast<uint8_t>(c);
    return true;
}

std::string command_name(uint8_t command)
{
    // clang-format off
    static constexpr std::array<const char*, 16> names = {
        "SE", "NOP", "DM", "BRK", "IP", "AO", "AYT", "EC",
        "EL", "GA", "SB", "WILL", "WONT", "DO", "DONT", "IAC",
    };
    // clang-format on
    if (command >= SE)
        return names[static_cast<std::size_t>(command - SE)];
    return std::to_string(command);
}

std::string option_name(uint8_t option)
{
    switch (option) {
    case OPT_BINARY: return "BINARY";
    case OPT_ECHO: return "ECHO";
    case OPT_SUPPRESS_GO_AHEAD: return "SUPPRESS-GO-AHEAD";
    case OPT_COM_PORT: return "COM-PORT-OPTION";
    default: return std::to_string(option);
    }
}

std::string com_port_name(uint8_t code)
{
    // clang-format off
    static constexpr std::array<const char*, 13> names = {
        "SIGNATURE", "SET-BAUDRATE", "SET-DATASIZE", "SET-PARITY", "SET-STOPSIZE",
        "SET-CONTROL", "NOTIFY-LINESTATE", "NOTIFY-MODEMSTATE", "FLOWCONTROL-SUSPEND",
        "FLOWCONTROL-RESUME", "SET-LINESTATE-MASK", "SET-MODEMSTATE-MASK", "PURGE-DATA",
    };
    // clang-format on
    if (code < names.size())
        return names[code];
    // 101 gives SET-BAUDRATE-REPLY; codes 13 to 99 and those above 112 fall through to their
    // number.
    if (code >= CPO_SERVER_OFFSET && code - CPO_SERVER_OFFSET < static_cast<int>(names.size()))
        return std::string(names[static_cast<std::size_t>(code - CPO_SERVER_OFFSET)]) + "-REPLY";
    return std::to_string(code);
}

}  // namespace telnet
