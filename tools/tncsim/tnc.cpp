// The TNC's modes and its link as the terminal sees them: bytes in, converse mode and
// flow control, the link coming up and going down, and a radio's answers (air_*).
// The commands are in tnc_commands.cpp, the simulated stations in sim_station.cpp.
#include "tnc.h"

#include <algorithm>

#include "seam/ascii.h"
#include "tnc_text.h"

using namespace tnc_text;

namespace {

// Drops a trailing "-0", so N0BBS-0 and N0BBS name one station. N0BBS-10 ends in "10" and is left
// whole, and a bare "-0" is too short to be cut.
std::string_view base_call(std::string_view call)
{
    if (call.size() > 2 && call.substr(call.size() - 2) == "-0")
        call.remove_suffix(2);
    return call;
}

}  // namespace

// Accepts one to six letters or digits, then optionally a dash and an SSID of one or two digits.
// `call` is written, in upper case, only on success; a refused text leaves it as it was.
bool parse_callsign(std::string_view text, std::string& call)
{
    const std::size_t dash = text.find('-');
    // With no dash, `dash` is npos and the base is the whole text.
    const std::string_view base = text.substr(0, dash);
    if (base.empty() || base.size() > 6)
        return false;
    for (char c : base)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return false;
    if (dash != std::string_view::npos) {
        const std::string_view ssid = text.substr(dash + 1);
        if (ssid.empty() || ssid.size() > 2)
            return false;
        int value = 0;
        for (char c : ssid) {
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return false;
            value = value * 10 + (c - '0');
        }
        // "-15" passes; "-16" gives 1 * 10 + 6 = 16 and is refused.
        if (value > 15)
            return false;
    }
    call = upper(text);
    return true;
}

bool same_station(std::string_view a, std::string_view b)
{
    return upper(base_call(a)) == upper(base_call(b));
}

Tnc::Tnc(const TncSettings& settings, TncPort& port, uint32_t seed)
    : settings_(settings), port_(port), rng_(seed), mycall_(settings.mycall), xflow_(settings.xflow),
      paclen_(settings.paclen), radio_(settings.radio)
{
    // The radio's copy of the packet length must agree with paclen_, which send_from cuts frames
    // by.
    radio_.paclen = paclen_;
    // Ten bits are counted for each byte: 1200 baud gives a rate of 120.
    air_.set_rate(settings_.air_baud / 10);
}

void Tnc::sign_on()
{
    begin_line();
    emit("TNCSIM emulated TNC-2 style TNC\r");
    prompt();
}

// Text for the terminal goes through here, so that at_line_start_ stays true to what was last
// sent; begin_line depends on it. The early return for empty text also keeps out.back() valid.
void Tnc::emit(std::string_view text)
{
    if (text.empty())
        return;
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        out.push_back(c);
        if (c == '\r' && autolf_)
            out.push_back('\n');
    }
    at_line_start_ = out.back() == '\r' || out.back() == '\n';
    port_.tnc_output(out);
}

void Tnc::echo(uint8_t byte)
{
    if (echo_) {
        const char c = static_cast<char>(byte);
        emit(std::string_view(&c, 1));
    }
}

void Tnc::begin_line()
{
    if (!at_line_start_)
        emit("\r");
}

void Tnc::prompt()
{
    emit("cmd:");
}

// Control-C is looked at before the mode, so it works in both. It discards a half-typed command
// but leaves the link and the bytes in air_queue_ alone.
void Tnc::receive(uint8_t byte, int64_t now)
{
    if (byte == CTRL_C) {
        // The command character: back to command mode, and a fresh prompt there.
        converse_ = false;
        line_.clear();
        line_too_long_ = false;
        begin_line();
        prompt();
        return;
    }
    if (converse_)
        converse_byte(byte);
    else
        command_byte(byte, now);
}

void Tnc::converse_byte(uint8_t byte)
{
    // The echo comes before the check for room, so a byte dropped for a full buffer is still
    // echoed.
    echo(byte);
    if (air_queue_.size() >= settings_.buffer_size) {
        port_.tnc_dropped(1);
        return;
    }
    air_queue_.push_back(static_cast<char>(byte));
    check_flow();
    // Over a modem a frame goes as soon as it is complete, so that a burst that comes
    // in one read leaves room in the buffer as it goes.
    if (modem_ != nullptr)
        send_frames();
}

void Tnc::command_byte(uint8_t byte, int64_t now)
{
    switch (byte) {
    case '\r': {
        echo(byte);
        // The line is taken out and the state reset before execute runs, since a command may
        // itself change them, as link_down does.
        const std::string line = std::move(line_);
        const bool too_long = line_too_long_;
        line_.clear();
        line_too_long_ = false;
        if (too_long) {
            emit("?too long\r");
            prompt();
        } else {
            execute(line, now);
        }
        break;
    }
    case '\n':
        // Terminals that end lines with CR LF: the LF means nothing here.
        break;
    case BS:
    case DEL:
        // On an empty line nothing is echoed, or the backspace would rub out the prompt.
        if (!line_.empty()) {
            line_.pop_back();
            if (echo_)
                emit("\b \b");
        }
        break;
    default:
        if (line_.size() < MAX_COMMAND) {
            line_.push_back(static_cast<char>(byte));
            echo(byte);
        } else {
            // Bytes past the limit are neither kept nor echoed. The flag makes the next CR refuse
            // the whole line instead of running a truncated command.
            line_too_long_ = true;
        }
        break;
    }
}

// Called after the buffer grows or shrinks. The gap between the two marks keeps XOFF and XON from
// alternating on every byte: with a buffer of 1000, XOFF goes out at 750 and XON only once it is
// down to 250. xoff_sent_ makes each go out once per crossing.
void Tnc::check_flow()
{
    if (!xflow_)
        return;
    const std::size_t high = settings_.buffer_size - settings_.buffer_size / 4;
    const std::size_t low = settings_.buffer_size / 4;
    if (!xoff_sent_ && air_queue_.size() >= high) {
        xoff_sent_ = true;
        port_.tnc_flow(XOFF);
    } else if (xoff_sent_ && air_queue_.size() <= low) {
        xoff_sent_ = false;
        port_.tnc_flow(XON);
    }
}

void Tnc::set_carrier(bool up)
{
    if (carrier_ != up) {
        carrier_ = up;
        port_.tnc_carrier(up);
    }
}

// The caller settles link_id_ beforehand: a new link gets a new number, while a simulated connect
// keeps the one its timers carry. Clearing station_due_ keeps this link's answers from waiting
// behind those of the last.
void Tnc::link_up(std::string_view call, bool mailbox)
{
    link_ = LinkState::connected;
    remote_ = std::string(call);
    mailbox_link_ = mailbox;
    station_line_.clear();
    station_cr_ = false;
    station_due_ = 0;
    set_carrier(true);
    begin_line();
    emit("*** CONNECTED to " + remote_ + "\r");
    converse_ = true;
}

void Tnc::link_down(std::string_view message)
{
    // Timers stay in timers_ until due, and fire then skips those with an older number.
    ++link_id_;  // whatever the old link had pending is void
    link_ = LinkState::disconnected;
    remote_.clear();
    mailbox_link_ = false;
    disconnect_sent_ = false;
    station_out_.clear();
    station_bye_ = false;
    mailbox_drops_.ended();
    air_queue_.clear();
    air_.rest();
    // The emptied buffer must release a terminal that was stopped. check_flow would not do it if
    // xflow_ had been turned off since the XOFF.
    if (xoff_sent_) {
        xoff_sent_ = false;
        port_.tnc_flow(XON);
    }
    set_carrier(false);
    begin_line();
    emit(message);
    converse_ = false;
    line_.clear();
    line_too_long_ = false;
    prompt();
}

// Frames are shown while a link is being set up or cleared, but not while connected, where they
// would mix with the other station's text.
void Tnc::monitor_frame(std::string_view text)
{
    if (!monitor_ || link_ == LinkState::connected)
        return;
    begin_line();
    emit(std::string(text) + "\r");
}

void Tnc::advance(int64_t now)
{
    if (modem_ != nullptr)
        send_frames();
    else
        sim_advance(now);
}

// Returns -1 when nothing is due. Input waiting for a modem adds no time of its own, as the modem
// and not the air rate decides when it goes.
int64_t Tnc::next_event() const
{
    int64_t next = -1;
    for (const Timer& t : timers_)
        if (next < 0 || t.due < next)
            next = t.due;
    if (modem_ == nullptr && !air_queue_.empty()) {
        const int64_t air = air_.due(1);
        if (next < 0 || air < next)
            next = air;
    }
    return next;
}

// Length of the next frame, SENDPAC included, or 0 to wait for more. With paclen 5, "abcdefg"
// gives 5, "ab" SENDPAC "cd" gives 3, and "abc" gives 0, or 3 with `flush`. Only the first paclen
// bytes are searched, so a frame is never longer than that.
std::size_t frame_length(std::string_view queue, std::size_t paclen, bool flush)
{
    const std::size_t end = queue.substr(0, paclen).find(Tnc::SENDPAC);
    if (end != std::string_view::npos)
        return end + 1;
    if (queue.size() >= paclen || flush)
        return std::min(queue.size(), paclen);
    return 0;
}

void Tnc::attach_air(TncAir* air)
{
    modem_ = air;
    if (modem_ == nullptr)
        return;
    modem_->air_mycall(mycall_);
    modem_->air_settings(radio_);
}

// Hands the modem the frames that are complete, as many as it takes: the mailbox's
// answers first, whole, then converse input. A link being cleared sends what is
// left, and once the modem has had every frame acknowledged, the disconnect.
void Tnc::send_frames()
{
    if (link_ != LinkState::connected && link_ != LinkState::disconnecting)
        return;
    send_from(station_out_, true);
    // Input waits until the answers are gone, so that it cannot land in the middle of one. It is
    // flushed only while the link is being cleared; otherwise a short piece waits for SENDPAC or a
    // full frame.
    if (station_out_.empty())
        send_from(air_queue_, link_ == LinkState::disconnecting);
    // The mailbox's goodbye has to be handed over before the link starts to clear.
    if (station_bye_ && station_out_.empty() && link_ == LinkState::connected)
        link_ = LinkState::disconnecting;
    // This is reached on every turn, so disconnect_sent_ keeps the request to one per link. The
    // link stays in disconnecting until the modem reports it down.
    if (link_ == LinkState::disconnecting && !disconnect_sent_ && station_out_.empty() && air_queue_.empty() &&
        modem_->air_all_sent()) {
        disconnect_sent_ = true;
        modem_->air_disconnect();
    }
}

void Tnc::send_from(std::string& queue, bool flush)
{
    // Only converse input counts towards flow control; the mailbox's answers do not come from the
    // terminal.
    const bool input = &queue == &air_queue_;
    while (!queue.empty() && modem_->air_can_send()) {
        const std::size_t n = frame_length(queue, paclen_, flush);
        if (n == 0)
            break;
        modem_->air_send(std::string_view(queue).substr(0, n));
        queue.erase(0, n);
        if (input)
            check_flow();
    }
}

// An incoming link needs an idle TNC, and an outgoing one a connect still in progress, so the
// answer to a connect already given up is refused. The false for `mailbox` keeps the simulated
// mailbox out; here its answers go through station_out_ instead.
bool Tnc::air_connected(std::string_view call, bool incoming)
{
    if (incoming ? link_ != LinkState::disconnected : link_ != LinkState::connecting)
        return false;
    if (incoming)
        ++link_id_;
    link_up(call, false);
    if (incoming && settings_.mailbox_answers)
        station_out_ = mailbox_.greeting(call);
    return true;
}

// The terminal sees the received bytes even when the mailbox answers them.
void Tnc::air_data(std::string_view bytes)
{
    if (link_ != LinkState::connected && link_ != LinkState::disconnecting)
        return;
    emit(bytes);
    if (!settings_.mailbox_answers)
        return;
    std::string line;
    for (char c : bytes) {
        if (!station_byte(static_cast<uint8_t>(c), line))
            continue;
        // Checked before a line is answered, so the backlog can pass the limit by one answer at
        // most; further lines are counted as dropped.
        if (station_out_.size() >= MAILBOX_BACKLOG) {
            mailbox_drops_.drop(1);
            continue;
        }
        const MailboxAnswer answer = mailbox_.answer(line);
        station_out_ += answer.text;
        // Once set, it stays set through later lines, until link_down.
        station_bye_ = station_bye_ || answer.bye;
    }
}

void Tnc::air_disconnected(bool retried_out)
{
    // A link already down prints nothing, so a repeated report does not give a second message and
    // prompt.
    if (link_ == LinkState::disconnected)
        return;
    link_down(retried_out ? "*** retry count exceeded\r*** DISCONNECTED\r" : "*** DISCONNECTED\r");
}

void Tnc::air_lost()
{
    if (link_ != LinkState::disconnected)
        link_down("*** DISCONNECTED\r");
}

// Only a modem's link is cleared here; a simulated one stays up.
void Tnc::line_closed()
{
    if (modem_ == nullptr || link_ == LinkState::disconnected)
        return;
    bool quiet = true;
    cmd_disconnect(0, quiet);  // what is in the buffer still goes; a connect is given up
}
