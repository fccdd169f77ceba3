// The emulated TNC: a TNC-2 style command interpreter, converse mode, one AX.25 link
// and the input buffer. The link goes to a simulated station, with the buffer
// draining at the radio's rate, or, with a TncAir attached, over a software modem's
// radio, with converse input packed into frames.
// It knows nothing of sockets: bytes from the terminal come in through receive(),
// everything it says goes out through the TncPort it is wired to, and time is
// handed in (milliseconds on any steady clock) so that tests can drive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "drops.h"
#include "mailbox.h"
#include "pacer.h"

// The settings of the link and of a KISS TNC's channel, as the TNC-2 commands name
// them. Only a KISS TNC uses them: a software modem's AGW port has its own, and the
// simulated stations need none. -1 for a channel setting is the TNC's own, never sent.
struct RadioSettings {
    int maxframe = 4;          // MAXFRAME: frames outstanding on a modulo-8 link, 1 to 7
    int emaxframe = 32;        // EMAXFRAME: on a modulo-128 link, 1 to 63
    int frack = 3;             // FRACK: seconds, T1's first value (times 2 x digipeaters + 1)
    int retry = 10;            // RETRY: retries after the first try, 0 to 15
    int check = 30;            // CHECK: T3, the idle link's probe, in 10 s; 0 for none
    std::size_t paclen = 128;  // PACLEN, the TNC's own: the longest frame sent
    int txdelay = -1;          // TXDELAY: 10 ms units, 0 to 255
    int persist = -1;          // PERSIST: 0 to 255
    int slottime = -1;         // SLOTTIME: 10 ms units, 0 to 255
    int fulldup = -1;          // FULLDUP: 0 off, 1 on

    bool operator==(const RadioSettings&) const = default;
};

struct TncSettings {
    std::string mycall = "NOCALL";
    bool deterministic = false;  // no random delays
    int64_t link_ms = 300;       // link set-up and clearing, and a station's answer
    int64_t retry_ms = 8000;     // until an unanswered connect gives up
    int air_baud = 1200;         // the radio rate at which converse input leaves
    std::size_t buffer_size = 256;
    bool xflow = true;             // XON/XOFF towards the terminal
    std::size_t paclen = 128;      // longest frame of converse input (PACLEN; 0 means 256)
    bool mailbox_answers = false;  // over a modem: stations that call get the mailbox
    RadioSettings radio;
};

// What the TNC's serial port is wired to.
class TncPort {
public:
    virtual ~TncPort() = default;
    virtual void tnc_output(std::string_view bytes) = 0;  // to the terminal, at line speed
    virtual void tnc_flow(uint8_t byte) = 0;              // XON or XOFF, ahead of the output
    virtual void tnc_carrier(bool up) = 0;                // DCD, in order with the output
    virtual void tnc_dropped(std::size_t count) = 0;      // input lost to a full buffer
};

// What a radio answers a TNC that asks for a link.
enum class AirConnect : uint8_t {
    asked,      // the link is being made
    no_modem,   // there is no modem to ask
    link_busy,  // another TNC on the radio holds a link between the same two calls
};

// The radio side when a software modem carries the links: what the TNC asks of it.
// What the modem answers comes back through the Tnc's air_* calls.
class TncAir {
public:
    virtual ~TncAir() = default;
    virtual void air_mycall(std::string_view call) = 0;  // the callsign that stations may call
    // Asks for a link from `mycall`.
    virtual AirConnect air_connect(std::string_view mycall, std::string_view call,
                                   const std::vector<std::string>& via) = 0;
    virtual bool air_can_send() const = 0;              // the modem takes another frame now
    virtual void air_send(std::string_view frame) = 0;  // one frame of data on the link
    virtual bool air_all_sent() const = 0;              // every frame handed over has been acknowledged
    virtual void air_disconnect() = 0;                  // clears the link, or gives up a connect
    virtual void air_settings(const RadioSettings&) {}  // the link's and the channel's, when set
};

enum class LinkState : uint8_t { disconnected, connecting, connected, disconnecting };

class Tnc {
public:
    Tnc(const TncSettings& settings, TncPort& port, uint32_t seed = 1);

    // The sign-on text, as at power-up.
    void sign_on();

    // One byte from the terminal, after any flow-control bytes were taken off.
    void receive(uint8_t byte, int64_t now);

    // Runs what is due by `now`: the radio draining the input buffer, link timers,
    // answers of the station.
    void advance(int64_t now);

    // When advance() next has something to do; -1 for nothing pending.
    int64_t next_event() const;

    // Injected events.
    void set_carrier(bool up);                          // DCD alone, no link change
    bool incoming(std::string_view call, int64_t now);  // a station connects to us
    bool remote_text(std::string_view text);            // a line from the station
    bool remote_disconnect(int64_t now);                // the station clears the link
    void monitor_frame(std::string_view text);          // heard on the channel

    // Over a modem: the links go through `air` (which must outlive the TNC), and its
    // answers come in here.
    void attach_air(TncAir* air);
    // A link is up: the one asked for, or an `incoming` one. False when the TNC has
    // no use for it (it holds another link, or gave the connect up): clear it.
    bool air_connected(std::string_view call, bool incoming);
    void air_data(std::string_view bytes);    // from the station at the other end
    void air_disconnected(bool retried_out);  // the link has ended
    void air_lost();                          // the modem has gone away
    // The terminal has gone: over a modem a link up is cleared, since nobody is
    // left to use it (a simulated link stays, as a TNC stays powered).
    void line_closed();

    bool xflow() const { return xflow_; }
    bool carrier() const { return carrier_; }
    bool converse() const { return converse_; }
    LinkState link() const { return link_; }
    const std::string& mycall() const { return mycall_; }
    const RadioSettings& radio() const { return radio_; }
    std::size_t buffered() const { return air_queue_.size(); }

    // Longest command line; more is dropped and the line refused.
    static constexpr std::size_t MAX_COMMAND = 128;
    // Longest line the station takes; a longer one is cut there.
    static constexpr std::size_t MAX_STATION_LINE = 256;
    // The byte that ends a frame of converse input (SENDPAC): carriage return.
    static constexpr char SENDPAC = '\r';

private:
    enum class TimerKind : uint8_t { connect_done, connect_failed, station_text, station_bye, disconnect_done };
    struct Timer {
        int64_t due;
        uint64_t seq;
        uint32_t link_id;
        TimerKind kind;
        std::string text;
    };

    void emit(std::string_view text);  // a CR goes out as CR LF while AUTOLF is on
    void echo(uint8_t byte);
    void begin_line();  // a line end unless at the start of a line
    void prompt();
    void command_byte(uint8_t byte, int64_t now);
    void converse_byte(uint8_t byte);
    void execute(std::string_view line, int64_t now);
    void check_flow();

    void schedule(int64_t due, TimerKind kind, std::string text = {});
    int64_t link_delay();
    void link_up(std::string_view call, bool mailbox);
    void link_down(std::string_view message);
    void to_station(uint8_t byte, int64_t now);
    void station_says(int64_t now, std::string text, bool bye = false);
    bool station_byte(uint8_t byte, std::string& line);
    void send_frames();
    void send_from(std::string& queue, bool flush);
    void fire(const Timer& timer, int64_t now);
    // The simulated stations (sim_station.cpp).
    void sim_connect(const std::string& call, int64_t now);
    void sim_disconnect(int64_t now);
    void sim_advance(int64_t now);

    // Commands.
    bool set_flag(std::string_view name, bool& flag, std::string_view arg);
    void cmd_mycall(std::string_view arg);
    void cmd_connect(std::string_view arg, int64_t now, bool& quiet);
    void cmd_disconnect(int64_t now, bool& quiet);
    void cmd_paclen(std::string_view arg);
    void cmd_radio(std::size_t index, std::string_view arg);
    void cmd_fulldup(std::string_view arg);
    void radio_changed();
    void cmd_display();
    void cmd_help();

    TncSettings settings_;
    TncPort& port_;
    std::mt19937 rng_;

    std::string mycall_;
    bool echo_ = true;
    bool autolf_ = true;
    bool monitor_ = true;
    bool xflow_;
    bool converse_ = false;
    bool carrier_ = false;
    bool at_line_start_ = true;

    std::string line_;
    bool line_too_long_ = false;

    LinkState link_ = LinkState::disconnected;
    std::string remote_;
    bool mailbox_link_ = false;
    uint32_t link_id_ = 0;
    Mailbox mailbox_;
    int64_t station_due_ = 0;  // when the station's last answer goes: the next goes no earlier

    std::string air_queue_;     // converse input not yet sent over the air
    std::string station_line_;  // what the station has received of its next line
    bool station_cr_ = false;   // the last byte it received ended a line with CR
    Pacer air_;
    bool xoff_sent_ = false;

    std::vector<Timer> timers_;
    uint64_t timer_seq_ = 0;

    std::size_t paclen_;
    RadioSettings radio_;
    TncAir* modem_ = nullptr;       // over a modem: where the links go
    bool disconnect_sent_ = false;  // the modem has been asked to clear the link
    std::string station_out_;       // the mailbox's answers, to go over the air
    // A station on the air may ask faster than the answers go: what waits is bounded,
    // and requests past it are ignored, as a busy mailbox would.
    static constexpr std::size_t MAILBOX_BACKLOG = 16 * 1024;
    Drops mailbox_drops_{"a station asks the mailbox more than its answers can carry: requests while " +
                             std::to_string(MAILBOX_BACKLOG / 1024) + " kB of answers wait are ignored",
                         "requests to the mailbox were ignored while its answers waited"};
    bool station_bye_ = false;  // and the link to be cleared after them
};

// How much of `queue` makes the next frame of converse input: up to and including
// the first SENDPAC, or `paclen` bytes; with `flush`, whatever there is. 0: no frame yet.
std::size_t frame_length(std::string_view queue, std::size_t paclen, bool flush);

// An AX.25 callsign: one to six letters and digits with at least one digit or
// letter, and an optional SSID -0 to -15. Gives it upper-cased, or false.
bool parse_callsign(std::string_view text, std::string& call);

// "N0BBS" and "N0BBS-0" are the same station.
bool same_station(std::string_view a, std::string_view b);
