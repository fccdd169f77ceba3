// The TNC's commands: the table of their names and what each does.
#include <algorithm>
#include <array>
#include <charconv>

#include "seam/ascii.h"
#include "tnc.h"
#include "tnc_text.h"

using namespace tnc_text;

namespace {

// The count is of the calls after VIA, so a CONNECT line has at most ten words: the station, VIA
// and eight digipeaters.
constexpr std::size_t MAX_DIGIPEATERS = 8;

// Also the modulus that turns the stored length into the typed one: 256 % 256 shows as 0, while
// 128 stays 128.
constexpr std::size_t MAX_PACLEN = 256;

// What a matched name leads to in Tnc::execute. Several names may share a value: K and CONVERSE
// do, and so do the eight names under radio, which differ only in their index.
enum class Cmd : uint8_t {
    autolf,
    connect,
    converse,
    disconnect,
    display,
    echo,
    help,
    monitor,
    mycall,
    paclen,
    xflow,
    radio,  // a number of the link or the channel (RADIO_SETTINGS)
    fulldup,
};

// Each command may be cut down to any prefix of at least `shortest` letters; the
// first match wins, so "D" is DISCONNECT while "DISP" is DISPLAY, and "C" CONNECT
// while "CONV" is CONVERSE, as on a TNC-2.
struct CommandName {
    std::string_view name;
    std::size_t shortest;
    Cmd cmd;
    // Each radio row must give it, since execute casts it to an unsigned index; the -1 of the
    // other rows is never used as one.
    int setting = -1;  // Cmd::radio: its index in RADIO_SETTINGS
};
// Order matters where names share a beginning: CONVERSE stands before CONNECT and asks for four
// letters, so "CON" falls through to CONNECT and "CONV" stops at CONVERSE. The number at the end
// of a radio row is a position in RADIO_SETTINGS, so a change of order there must be followed
// here.
constexpr std::array<CommandName, 21> COMMANDS = {{
    {"AUTOLF", 2, Cmd::autolf},     {"CONVERSE", 4, Cmd::converse},  {"CONNECT", 1, Cmd::connect},
    {"CHECK", 2, Cmd::radio, 0},    {"DISPLAY", 4, Cmd::display},    {"DISCONNECT", 1, Cmd::disconnect},
    {"ECHO", 1, Cmd::echo},         {"EMAXFRAME", 2, Cmd::radio, 1}, {"FRACK", 2, Cmd::radio, 2},
    {"FULLDUP", 2, Cmd::fulldup},   {"HELP", 1, Cmd::help},          {"K", 1, Cmd::converse},
    {"MYCALL", 2, Cmd::mycall},     {"MONITOR", 1, Cmd::monitor},    {"MAXFRAME", 2, Cmd::radio, 3},
    {"PACLEN", 1, Cmd::paclen},     {"PERSIST", 2, Cmd::radio, 4},   {"RETRY", 2, Cmd::radio, 5},
    {"SLOTTIME", 2, Cmd::radio, 6}, {"TXDELAY", 1, Cmd::radio, 7},   {"XFLOW", 1, Cmd::xflow},
}};

// The link's and the channel's numbers: the range each takes, and whether it may be
// left to the KISS TNC's own (not set, -1).
struct RadioSetting {
    std::string_view name;
    // A pointer to the member lets cmd_radio and radio_value serve all the numbers with the same
    // code.
    int RadioSettings::*field;
    // Both bounds are inclusive. No low bound is below 0, so the -1 that means "not set" cannot be
    // typed in.
    int low;
    int high;
    bool the_tncs_own;
};
// COMMANDS refers to these rows by position. DISPLAY sorts its lines itself and does not depend on
// this order.
constexpr std::array<RadioSetting, 8> RADIO_SETTINGS = {{
    {"CHECK", &RadioSettings::check, 0, 250, false},
    {"EMAXFRAME", &RadioSettings::emaxframe, 1, 63, false},
    {"FRACK", &RadioSettings::frack, 1, 15, false},
    {"MAXFRAME", &RadioSettings::maxframe, 1, 7, false},
    {"PERSIST", &RadioSettings::persist, 0, 255, true},
    {"RETRY", &RadioSettings::retry, 0, 15, false},
    {"SLOTTIME", &RadioSettings::slottime, 0, 255, true},
    {"TXDELAY", &RadioSettings::txdelay, 0, 255, true},
}};

// Expects `word` in upper case already, as the names are compared letter by letter. `found` is
// left alone when nothing matches.
bool find_command(std::string_view word, CommandName& found)
{
    for (const CommandName& c : COMMANDS) {
        // The word must be a prefix of the name and no longer than it: "MA" passes over MYCALL and
        // MONITOR and finds MAXFRAME, while "R" is too short for RETRY and finds nothing.
        if (word.size() >= c.shortest && word.size() <= c.name.size() && c.name.substr(0, word.size()) == word) {
            found = c;
            return true;
        }
    }
    return false;
}

std::string radio_value(const RadioSetting& s, const RadioSettings& r)
{
    // Any negative value counts as not set; 0 is a real setting and is shown as a number.
    const int v = r.*s.field;
    return v < 0 ? std::string("not set (the KISS TNC's own)") : std::to_string(v);
}

// Three states in one int: negative for not set, 0 for OFF, above 0 for ON.
std::string fulldup_value(int v)
{
    return v < 0 ? std::string("not set (the KISS TNC's own)") : std::string(on_off(v > 0));
}

// Takes the whole argument or nothing: "12x", "+5", an empty text and a number too large for an
// int are all refused. `value` may have been written even when the answer is false, so callers
// parse into a local and copy it only on success.
bool parse_number(std::string_view arg, int low, int high, int& value)
{
    const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), value);
    return ec == std::errc() && end == arg.data() + arg.size() && value >= low && value <= high;
}

}  // namespace

// Runs one command line: the first word, in upper case, picks the command, and the rest goes to it
// with its case kept. A prompt follows unless the command sets `quiet`.
void Tnc::execute(std::string_view raw, int64_t now)
{
    const std::string_view line = trim(raw);
    if (line.empty()) {
        prompt();
        return;
    }
    std::size_t word_end = 0;
    // Only a blank ends the command word, not a comma, so "C,N0BBS" is looked up as one word and
    // answered with ?EH.
    while (word_end < line.size() && !is_blank(line[word_end]))
        ++word_end;
    const std::string word = upper(line.substr(0, word_end));
    const std::string_view arg = trim(line.substr(word_end));

    CommandName found{};
    if (!find_command(word, found)) {
        emit("?EH\r");
        prompt();
        return;
    }
    bool quiet = false;  // the command itself decides what follows it
    switch (found.cmd) {
    case Cmd::autolf: set_flag("AUTOLF", autolf_, arg); break;
    case Cmd::echo: set_flag("ECHO", echo_, arg); break;
    case Cmd::monitor: set_flag("MONITOR", monitor_, arg); break;
    case Cmd::xflow:
        // set_flag has to run first, since it changes the xflow_ tested next. If flow control goes
        // off while the terminal is held by an XOFF, an XON must release it here, or the terminal
        // would go on waiting.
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
        // Converse mode has no command prompt.
        quiet = true;
        break;
    case Cmd::display: cmd_display(); break;
    case Cmd::radio: cmd_radio(static_cast<std::size_t>(found.setting), arg); break;
    case Cmd::fulldup: cmd_fulldup(arg); break;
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
    // YES and NO are taken as well as ON and OFF, in any case.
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
    // The old value is reported before the flag changes. For AUTOLF this also means that the reply
    // itself still goes out under the old setting.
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
    // The word count refuses an argument such as "N0CALL N1CALL" before it is parsed; mycall_
    // changes only after both checks pass.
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
    // 256 itself is refused, as that length is typed as 0. A minus sign fails too, because the
    // number is parsed as unsigned.
    if (ec != std::errc() || end != arg.data() + arg.size() || n >= MAX_PACLEN) {
        emit("?bad parameter\r");
        return;
    }
    emit("PACLEN was " + std::to_string(paclen_ % MAX_PACLEN) + "\r");
    // Stored as the real length, so 0 never stands for 256 in paclen_; only the display turns it
    // back.
    paclen_ = n == 0 ? MAX_PACLEN : n;
    radio_changed();
}

// A number of the link or the channel: shown, or set and the radio told.
void Tnc::cmd_radio(std::size_t index, std::string_view arg)
{
    // For example "FR 5" matches the FRACK row of COMMANDS, whose index 2 leads here to the range
    // 1 to 15; 5 fits and goes into radio_.frack.
    const RadioSetting& s = RADIO_SETTINGS[index];
    if (arg.empty()) {
        emit(std::string(s.name) + " " + radio_value(s, radio_) + "\r");
        return;
    }
    int n = 0;
    if (!parse_number(arg, s.low, s.high, n)) {
        emit("?bad parameter\r");
        return;
    }
    emit(std::string(s.name) + " was " + radio_value(s, radio_) + "\r");
    radio_.*s.field = n;
    radio_changed();
}

void Tnc::cmd_fulldup(std::string_view arg)
{
    if (arg.empty()) {
        emit("FULLDUP " + fulldup_value(radio_.fulldup) + "\r");
        return;
    }
    const std::string value = upper(arg);
    // Stricter than set_flag: YES and NO are not taken here.
    if (value != "ON" && value != "OFF") {
        emit("?bad parameter\r");
        return;
    }
    emit("FULLDUP was " + fulldup_value(radio_.fulldup) + "\r");
    // Once set, the value is 0 or 1; no argument brings back "not set".
    radio_.fulldup = value == "ON" ? 1 : 0;
    radio_changed();
}

void Tnc::radio_changed()
{
    // paclen_ is the master and radio_.paclen its copy, renewed before the whole set is handed
    // over. The copy is made without a modem too, so that radio() agrees with PACLEN.
    radio_.paclen = paclen_;
    if (modem_ != nullptr)
        modem_->air_settings(radio_);
}

// Without an argument it only reports the link state, which DISPLAY relies on. `quiet` is set once
// an attempt has started; reports and refusals leave it alone and so get their prompt.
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
    // What remains here is a link being made or being cleared.
    if (link_ != LinkState::disconnected) {
        emit("?link busy\r");
        return;
    }
    // Blanks and commas alone are no callsign: nothing to connect to.
    const std::vector<std::string_view> parts = words(arg);
    std::string call;
    // The test for no words comes first: "C ," has an argument but no words, and parts[0] would
    // not exist.
    bool ok = !parts.empty() && parse_callsign(parts[0], call);
    if (ok && parts.size() > 1) {
        const std::string via = upper(parts[1]);
        // "C N0BBS VIA N1AA,N2BB" gives four parts, so two digipeaters. VIA with nothing after it
        // is refused. With at least two parts here, the subtraction cannot wrap below zero.
        ok = (via == "VIA" || via == "V") && parts.size() > 2 && parts.size() - 2 <= MAX_DIGIPEATERS;
        // Parsed only to check each digipeater; the result is dropped, and the modem's list is
        // built from the words below.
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
        // Starts past the station and VIA; with a station alone the list stays empty.
        for (std::size_t i = 2; i < parts.size(); ++i)
            via.push_back(upper(parts[i]));
        // The modem is asked before any link state changes, so after a refusal the TNC is still
        // disconnected and CONNECT can be tried again.
        switch (modem_->air_connect(mycall_, call, via)) {
        case AirConnect::asked: break;
        case AirConnect::no_modem: emit("?no modem\r"); return;
        case AirConnect::link_busy: emit("?link busy\r"); return;
        }
        // Timers carry a link id, so each attempt takes a new number to set it apart from earlier
        // ones.
        ++link_id_;
        link_ = LinkState::connecting;
        remote_ = call;
        quiet = true;
        return;
    }
    // A simulated station gets the call only: a VIA path has been checked but is not passed on.
    sim_connect(call, now);
    quiet = true;
}

// A first DISCONNECT on a live link starts an orderly clearing; a link in between states is
// dropped at once. Only "?not connected" leaves `quiet` unset and so gets the prompt from execute.
void Tnc::cmd_disconnect(int64_t now, bool& quiet)
{
    switch (link_) {
    case LinkState::disconnected: emit("?not connected\r"); return;
    case LinkState::connected:
        // Over a modem what is still in the buffer goes first (send_frames).
        link_ = LinkState::disconnecting;
        if (modem_ == nullptr)
            sim_disconnect(now);
        break;
    case LinkState::connecting:
    case LinkState::disconnecting:
        // A second DISCONNECT, or one during a connect, gives up at once.
        if (modem_ != nullptr && !disconnect_sent_)
            modem_->air_disconnect();
        // Ends the link on this side without waiting for an answer. Where the modem has already
        // been asked to clear it, disconnect_sent_ keeps the request from going out twice.
        link_down("*** DISCONNECTED\r");
        break;
    }
    quiet = true;
}

void Tnc::cmd_display()
{
    // In alphabetical order, as a TNC-2 shows them.
    std::vector<std::pair<std::string_view, std::string>> lines = {
        {"AUTOLF", std::string(on_off(autolf_))},
        {"ECHO", std::string(on_off(echo_))},
        {"FULLDUP", fulldup_value(radio_.fulldup)},
        {"MONITOR", std::string(on_off(monitor_))},
        {"MYCALL", mycall_},
        {"PACLEN", std::to_string(paclen_ % MAX_PACLEN)},
        {"XFLOW", std::string(on_off(xflow_))},
    };
    for (const RadioSetting& s : RADIO_SETTINGS)
        lines.emplace_back(s.name, radio_value(s, radio_));
    // Pairs compare by name first, and the names are all different, so the values never affect the
    // order.
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const auto& [name, value] : lines)
        text += std::string(name) + " " + value + "\r";
    emit(text);
    bool quiet = false;
    // The empty argument makes this a report of the link state, so the time of 0 is not used and
    // the local `quiet` stays false; execute adds the prompt.
    cmd_connect({}, 0, quiet);
}

// The short forms in brackets repeat the `shortest` lengths and the K row of COMMANDS, and the
// ranges those of RADIO_SETTINGS: a change there needs one here. Lines end in CR alone, since emit
// adds the line feed while AUTOLF is on.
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
         "  MAXFRAME (MA) n, EMAXFRAME (EM) n   frames outstanding, 1-7 / 1-63\r"
         "  FRACK (FR) s, RETRY (RE) n, CHECK (CH) n   T1 seconds, retries, T3 in 10 s\r"
         "  TXDELAY (T), PERSIST (PE), SLOTTIME (SL) n, FULLDUP (FU) ON|OFF   the KISS TNC's\r"
         "  AUTOLF (AU) ON|OFF            a line feed after each carriage return\r"
         "  XFLOW (X) ON|OFF              XON/XOFF flow control\r"
         "  DISPLAY (DISP)                show all settings\r"
         "  HELP (H)\r"
         "Try: C N0BBS\r");
}
