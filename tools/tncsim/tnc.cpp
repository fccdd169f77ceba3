#include "tnc.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "seam/ascii.h"

namespace {

constexpr std::size_t MAX_DIGIPEATERS = 8;

constexpr std::size_t MAX_PACLEN = 256;

enum class Cmd : uint8_t { autolf, connect, converse, disconnect, display, echo, help, monitor, mycall, paclen, xflow };

// Each command may be cut down to any prefix of at least `shortest` letters; the
// first match wins, so "D" is DISCONNECT while "DISP" is DISPLAY, and "C" CONNECT
// while "CONV" is CONVERSE, as on a TNC-2.
struct CommandName {
    std::string_view name;
    std::size_t shortest;
    Cmd cmd;
};
constexpr std::array<CommandName, 12> COMMANDS = {{
    {"AUTOLF", 2, Cmd::autolf},
    {"CONVERSE", 4, Cmd::converse},
    {"CONNECT", 1, Cmd::connect},
    {"DISPLAY", 4, Cmd::display},
    {"DISCONNECT", 1, Cmd::disconnect},
    {"ECHO", 1, Cmd::echo},
    {"HELP", 1, Cmd::help},
    {"K", 1, Cmd::converse},
    {"MYCALL", 2, Cmd::mycall},
    {"MONITOR", 1, Cmd::monitor},
    {"PACLEN", 1, Cmd::paclen},
    {"XFLOW", 1, Cmd::xflow},
}};

bool find_command(std::string_view word, Cmd& cmd)
{
    for (const CommandName& c : COMMANDS) {
        if (word.size() >= c.shortest && word.size() <= c.name.size() && c.name.substr(0, word.size()) == word) {
            cmd = c.cmd;
            return true;
        }
    }
    return false;
}

std::string upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Words of a command's arguments, split at blanks and commas.
std::vector<std::string_view> words(std::string_view text)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (is_blank(text[i]) || text[i] == ','))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && !is_blank(text[i]) && text[i] != ',')
            ++i;
        if (i > start)
            out.push_back(text.substr(start, i - start));
    }
    return out;
}

std::string_view on_off(bool flag)
{
    return flag ? "ON" : "OFF";
}

std::string_view base_call(std::string_view call)
{
    if (call.size() > 2 && call.substr(call.size() - 2) == "-0")
        call.remove_suffix(2);
    return call;
}

}  // namespace

bool parse_callsign(std::string_view text, std::string& call)
{
    const std::size_t dash = text.find('-');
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
      paclen_(settings.paclen)
{
    air_.set_rate(settings_.air_baud / 10);
}

void Tnc::sign_on()
{
    begin_line();
    emit("TNCSIM emulated TNC-2 style TNC\r");
    prompt();
}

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
            line_too_long_ = true;
        }
        break;
    }
}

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

void Tnc::execute(std::string_view raw, int64_t now)
{
    const std::string_view line = trim(raw);
    if (line.empty()) {
        prompt();
        return;
    }
    std::size_t word_end = 0;
    while (word_end < line.size() && !is_blank(line[word_end]))
        ++word_end;
    const std::string word = upper(line.substr(0, word_end));
    const std::string_view arg = trim(line.substr(word_end));

    Cmd cmd{};
    if (!find_command(word, cmd)) {
        emit("?EH\r");
        prompt();
        return;
    }
    bool quiet = false;  // the command itself decides what follows it
    switch (cmd) {
    case Cmd::autolf: set_flag("AUTOLF", autolf_, arg); break;
    case Cmd::echo: set_flag("ECHO", echo_, arg); break;
    case Cmd::monitor: set_flag("MONITOR", monitor_, arg); break;
    case Cmd::xflow:
        if (set_flag("XFLOW", xflow_, arg) && !xflow_ && xoff_sent_) {
            xoff_sent_ = false;
            port_.tnc_flow(XON);
        }
        break;
    case Cmd::mycall: cmd_mycall(arg); break;
    case Cmd::paclen: cmd_paclen(arg); break;
    case Cmd::connect: cmd_connect(arg, now, quiet); break;
    case Cmd::disconnect: cmd_disconnect(now, quiet); break;
    case Cmd::converse:
        converse_ = true;
        quiet = true;
        break;
    case Cmd::display: cmd_display(); break;
    case Cmd::help: cmd_help(); break;
    }
    if (!quiet)
        prompt();
}

// Shows a switch, or sets it and says what it was. True when it was set.
bool Tnc::set_flag(std::string_view name, bool& flag, std::string_view arg)
{
    if (arg.empty()) {
        emit(std::string(name) + " " + std::string(on_off(flag)) + "\r");
        return false;
    }
    const std::string value = upper(arg);
    bool on = false;
    if (value == "ON" || value == "YES")
        on = true;
    else if (value == "OFF" || value == "NO")
        on = false;
    else {
        emit("?bad parameter\r");
        return false;
    }
    emit(std::string(name) + " was " + std::string(on_off(flag)) + "\r");
    flag = on;
    return true;
}

void Tnc::cmd_mycall(std::string_view arg)
{
    if (arg.empty()) {
        emit("MYCALL " + mycall_ + "\r");
        return;
    }
    std::string call;
    if (words(arg).size() != 1 || !parse_callsign(arg, call)) {
        emit("?bad parameter\r");
        return;
    }
    emit("MYCALL was " + mycall_ + "\r");
    mycall_ = call;
    if (modem_ != nullptr)
        modem_->air_mycall(mycall_);
}

// PACLEN 1 to 255 bytes a frame, or 0 for 256.
void Tnc::cmd_paclen(std::string_view arg)
{
    if (arg.empty()) {
        emit("PACLEN " + std::to_string(paclen_ % MAX_PACLEN) + "\r");
        return;
    }
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), n);
    if (ec != std::errc() || end != arg.data() + arg.size() || n >= MAX_PACLEN) {
        emit("?bad parameter\r");
        return;
    }
    emit("PACLEN was " + std::to_string(paclen_ % MAX_PACLEN) + "\r");
    paclen_ = n == 0 ? MAX_PACLEN : n;
}

void Tnc::cmd_connect(std::string_view arg, int64_t now, bool& quiet)
{
    if (arg.empty()) {
        switch (link_) {
        case LinkState::disconnected: emit("Link state is: DISCONNECTED\r"); break;
        case LinkState::connecting: emit("Link state is: CONNECT in progress\r"); break;
        case LinkState::connected: emit("Link state is: CONNECTED to " + remote_ + "\r"); break;
        case LinkState::disconnecting: emit("Link state is: DISCONNECT in progress\r"); break;
        }
        return;
    }
    if (link_ == LinkState::connected) {
        emit("?already connected to " + remote_ + "\r");
        return;
    }
    if (link_ != LinkState::disconnected) {
        emit("?link busy\r");
        return;
    }
    // Blanks and commas alone are no callsign: nothing to connect to.
    const std::vector<std::string_view> parts = words(arg);
    std::string call;
    bool ok = !parts.empty() && parse_callsign(parts[0], call);
    if (ok && parts.size() > 1) {
        const std::string via = upper(parts[1]);
        ok = (via == "VIA" || via == "V") && parts.size() > 2 && parts.size() - 2 <= MAX_DIGIPEATERS;
        std::string digi;
        for (std::size_t i = 2; ok && i < parts.size(); ++i)
            ok = parse_callsign(parts[i], digi);
    }
    if (!ok) {
        emit("?bad parameter\r");
        return;
    }
    if (modem_ != nullptr) {
        std::vector<std::string> via;
        for (std::size_t i = 2; i < parts.size(); ++i)
            via.push_back(upper(parts[i]));
        if (!modem_->air_connect(mycall_, call, via)) {
            emit("?no modem\r");
            return;
        }
        ++link_id_;
        link_ = LinkState::connecting;
        remote_ = call;
        quiet = true;
        return;
    }
    ++link_id_;
    link_ = LinkState::connecting;
    remote_ = call;
    mailbox_link_ = same_station(call, MAILBOX_CALL);
    if (mailbox_link_)
        schedule(now + link_delay(), TimerKind::connect_done);
    else
        schedule(now + settings_.retry_ms, TimerKind::connect_failed);
    quiet = true;
}

void Tnc::cmd_disconnect(int64_t now, bool& quiet)
{
    switch (link_) {
    case LinkState::disconnected: emit("?not connected\r"); return;
    case LinkState::connected:
        // Over a modem what is still in the buffer goes first (send_frames).
        link_ = LinkState::disconnecting;
        if (modem_ == nullptr)
            schedule(now + link_delay(), TimerKind::disconnect_done);
        break;
    case LinkState::connecting:
    case LinkState::disconnecting:
        // A second DISCONNECT, or one during a connect, gives up at once.
        if (modem_ != nullptr && !disconnect_sent_)
            modem_->air_disconnect();
        link_down("*** DISCONNECTED\r");
        break;
    }
    quiet = true;
}

void Tnc::cmd_display()
{
    std::string text;
    text += "AUTOLF " + std::string(on_off(autolf_)) + "\r";
    text += "ECHO " + std::string(on_off(echo_)) + "\r";
    text += "MONITOR " + std::string(on_off(monitor_)) + "\r";
    text += "MYCALL " + mycall_ + "\r";
    text += "PACLEN " + std::to_string(paclen_ % MAX_PACLEN) + "\r";
    text += "XFLOW " + std::string(on_off(xflow_)) + "\r";
    emit(text);
    bool quiet = false;
    cmd_connect({}, 0, quiet);
}

void Tnc::cmd_help()
{
    emit("Commands (may be abbreviated):\r"
         "  MYCALL (MY) [call]            show or set the callsign\r"
         "  CONNECT (C) call [VIA digi,...]\r"
         "  DISCONNECT (D)\r"
         "  CONVERSE (K)                  converse mode; Ctrl-C returns here\r"
         "  ECHO (E) ON|OFF               echo what you type\r"
         "  MONITOR (M) ON|OFF            show frames heard on the channel\r"
         "  PACLEN (P) n                  longest frame sent, 1 to 255, 0 for 256\r"
         "  AUTOLF (AU) ON|OFF            a line feed after each carriage return\r"
         "  XFLOW (X) ON|OFF              XON/XOFF flow control\r"
         "  DISPLAY (DISP)                show all settings\r"
         "  HELP (H)\r"
         "Try: C N0BBS\r");
}

int64_t Tnc::link_delay()
{
    if (settings_.deterministic || settings_.link_ms <= 0)
        return settings_.link_ms;
    std::uniform_int_distribution<int64_t> extra(0, settings_.link_ms);
    return settings_.link_ms + extra(rng_);
}

void Tnc::schedule(int64_t due, TimerKind kind, std::string text)
{
    timers_.push_back(Timer{due, timer_seq_++, link_id_, kind, std::move(text)});
}

void Tnc::set_carrier(bool up)
{
    if (carrier_ != up) {
        carrier_ = up;
        port_.tnc_carrier(up);
    }
}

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
    ++link_id_;  // whatever the old link had pending is void
    link_ = LinkState::disconnected;
    remote_.clear();
    mailbox_link_ = false;
    disconnect_sent_ = false;
    station_out_.clear();
    station_bye_ = false;
    air_queue_.clear();
    air_.rest();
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

bool Tnc::incoming(std::string_view call, int64_t)
{
    std::string parsed;
    if (link_ != LinkState::disconnected || !parse_callsign(call, parsed))
        return false;
    ++link_id_;
    link_up(parsed, false);
    return true;
}

bool Tnc::remote_text(std::string_view text)
{
    if (link_ != LinkState::connected && link_ != LinkState::disconnecting)
        return false;
    emit(std::string(text) + "\r");
    return true;
}

bool Tnc::remote_disconnect(int64_t)
{
    if (link_ == LinkState::disconnected)
        return false;
    link_down("*** DISCONNECTED\r");
    return true;
}

void Tnc::monitor_frame(std::string_view text)
{
    if (!monitor_ || link_ == LinkState::connected)
        return;
    begin_line();
    emit(std::string(text) + "\r");
}

// A byte the station has received: true when it completes a line, now in `line`.
// Lines end in CR, LF or CR LF; a line that grows too long is cut there.
bool Tnc::station_byte(uint8_t byte, std::string& line)
{
    const bool cr_lf = byte == '\n' && station_cr_;
    station_cr_ = byte == '\r';
    if (cr_lf)
        return false;
    if (byte != '\r' && byte != '\n') {
        station_line_.push_back(static_cast<char>(byte));
        if (station_line_.size() < MAX_STATION_LINE)
            return false;
    }
    line = std::move(station_line_);
    station_line_.clear();
    return true;
}

// A byte that has gone over the air: the station puts it into its next line.
void Tnc::to_station(uint8_t byte, int64_t now)
{
    std::string line;
    if (link_ != LinkState::connected || !mailbox_link_ || !station_byte(byte, line))
        return;
    MailboxAnswer answer = mailbox_.answer(line);
    station_says(now, std::move(answer.text), answer.bye);
}

// The station answers after its delay, but never ahead of what it answered before:
// lines typed ahead are answered in their order, whatever delay each one draws.
void Tnc::station_says(int64_t now, std::string text, bool bye)
{
    station_due_ = std::max(now + link_delay(), station_due_);
    schedule(station_due_, TimerKind::station_text, std::move(text));
    if (bye)
        schedule(station_due_, TimerKind::station_bye);
}

void Tnc::advance(int64_t now)
{
    if (modem_ != nullptr) {
        send_frames();
    } else if (!air_queue_.empty()) {
        const std::size_t n = std::min(air_.allowed(now), air_queue_.size());
        if (n > 0) {
            air_.take(n);
            const std::string sent = air_queue_.substr(0, n);
            air_queue_.erase(0, n);
            check_flow();
            for (char c : sent)
                to_station(static_cast<uint8_t>(c), now);
        }
        if (air_queue_.empty())
            air_.rest();
    }
    for (;;) {
        auto next = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
            return a.due != b.due ? a.due < b.due : a.seq < b.seq;
        });
        if (next == timers_.end() || next->due > now)
            break;
        const Timer timer = std::move(*next);
        timers_.erase(next);
        fire(timer, now);
    }
}

void Tnc::fire(const Timer& timer, int64_t now)
{
    if (timer.link_id != link_id_)
        return;
    switch (timer.kind) {
    case TimerKind::connect_done:
        link_up(remote_, true);
        station_says(now, mailbox_.greeting(mycall_));
        break;
    case TimerKind::connect_failed: link_down("*** retry count exceeded\r*** DISCONNECTED\r"); break;
    case TimerKind::station_text: emit(timer.text); break;
    case TimerKind::station_bye:
    case TimerKind::disconnect_done: link_down("*** DISCONNECTED\r"); break;
    }
}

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
    if (modem_ != nullptr)
        modem_->air_mycall(mycall_);
}

// Hands the modem the frames that are complete, as many as it takes: the mailbox's
// answers first, whole, then converse input. A link being cleared sends what is
// left, and once the modem has had every frame acknowledged, the disconnect.
void Tnc::send_frames()
{
    if (link_ != LinkState::connected && link_ != LinkState::disconnecting)
        return;
    send_from(station_out_, true);
    if (station_out_.empty())
        send_from(air_queue_, link_ == LinkState::disconnecting);
    if (station_bye_ && station_out_.empty() && link_ == LinkState::connected)
        link_ = LinkState::disconnecting;
    if (link_ == LinkState::disconnecting && !disconnect_sent_ && station_out_.empty() && air_queue_.empty() &&
        modem_->air_all_sent()) {
        disconnect_sent_ = true;
        modem_->air_disconnect();
    }
}

void Tnc::send_from(std::string& queue, bool flush)
{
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
        const MailboxAnswer answer = mailbox_.answer(line);
        station_out_ += answer.text;
        station_bye_ = station_bye_ || answer.bye;
    }
}

void Tnc::air_disconnected(bool retried_out)
{
    if (link_ == LinkState::disconnected)
        return;
    link_down(retried_out ? "*** retry count exceeded\r*** DISCONNECTED\r" : "*** DISCONNECTED\r");
}

void Tnc::air_lost()
{
    if (link_ != LinkState::disconnected)
        link_down("*** DISCONNECTED\r");
}

void Tnc::line_closed()
{
    if (modem_ == nullptr || link_ == LinkState::disconnected)
        return;
    bool quiet = true;
    cmd_disconnect(0, quiet);  // what is in the buffer still goes; a connect is given up
}
