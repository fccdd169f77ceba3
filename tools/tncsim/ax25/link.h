// One AX.25 connected-mode link between our callsign and a peer: the data-link
// state machine of AX.25 v2.2, on modulo-8 (v2.0) and modulo-128 (v2.2) links.
//
// It does no I/O and reads no clock. The caller hands it what was heard (a decoded
// frame), what the user asks (connect, disconnect, data, local busy) and the time,
// a monotonic count of milliseconds as the Tnc takes it; after each call it takes
// the frames to transmit, in order, and the indications for the TNC (take()).
// next_event() says when advance() next has something to do, so that the caller
// sleeps until then: with a link idle that is T3, and nothing fires before it.
//
// Frames of other stations are the caller's (the monitor's); receive() ignores
// anything that frame_for_station() (while disconnected) or frame_for_link()
// (otherwise) does not take, so the caller may hand it every frame it hears.
// Decode a frame of the link with modulo(): a frame does not say its own.
//
// tools/tncsim/ax25/README.md has what the link does where the standard leaves a
// choice.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "ax25/frame.h"

namespace ax25 {

enum class Version : uint8_t {
    v20,  // SABM only: modulo 8, REJ
    v22,  // SABME first (modulo 128, SREJ), SABM when the peer does not know it
};

struct LinkSettings {
    Address mycall{"NOCALL"};
    int maxframe = 4;           // k on a modulo-8 link, 1 to 7
    int emaxframe = 32;         // k on a modulo-128 link, 1 to 63
    int64_t frack_ms = 3000;    // T1's first value is FRACK x (2 x digipeaters + 1)
    int retry = 10;             // N2: retries after the first try, 0 to 15
    int64_t check_ms = 300000;  // T3, the idle probe; 0 for none
    int64_t resptime_ms = 0;    // T2: how long an acknowledgement may wait for more frames or data
    std::size_t paclen = 256;   // the longest information field sent, 1 to 2048
    Version version = Version::v22;
    bool xid = true;                  // after a v2.2 connect, ask the peer for its parameters (data waits up to T1)
    bool srej = true;                 // selective reject on modulo-128 links
    bool accept = true;               // answer a connect from another station with UA
    std::size_t queue_limit = 16384;  // bytes waiting to be sent or acknowledged
    // The channel, for a modem that queues what it is handed (a KISS TNC): frames
    // taken out are taken to leave one after the other at this many bytes a second,
    // a transmission that starts on an idle channel after txdelay_ms. T1 does not run
    // while frames of ours are still on their way out, as a TNC pauses it while it
    // transmits. 0: frames leave at once.
    int air_bytes_per_s = 0;
    int64_t txdelay_ms = 0;
};

enum class State : uint8_t {
    disconnected,
    awaiting_connection,  // SABM sent
    awaiting_release,     // DISC sent
    connected,
    timer_recovery,  // a poll outstanding
    awaiting_v22,    // SABME sent
};
inline constexpr std::size_t STATES = 6;
const char* state_name(State state);

enum class Reason : uint8_t {
    requested,  // we cleared the link, or gave the connect up
    peer,       // the peer sent DISC
    refused,    // the peer answered our connect with DM (busy, or it takes no connects)
    dm,         // DM on a link that was up
    retries,    // N2 retries went unanswered: "retry count exceeded"
};

enum class IndicationKind : uint8_t {
    connected,       // data: the peer's call; flag: the peer called us
    disconnected,    // reason
    data,            // data: bytes received, in order, each once
    peer_busy,       // flag: the peer sent RNR (true) or is ready again (false)
    frame_rejected,  // the peer sent FRMR (data: its information field); the link is reset
    reset,           // the link was set up afresh on a fault: unacknowledged data goes again
    error,           // error: a letter of the standard's list (A to T), for a log
};

struct Indication {
    IndicationKind kind = IndicationKind::data;
    Reason reason = Reason::requested;
    bool flag = false;
    char error = 0;
    std::string data;

    bool operator==(const Indication&) const = default;
};

struct LinkOutput {
    std::vector<Frame> frames;  // to transmit, in order
    std::vector<Indication> indications;
};

// How long `frame` holds a channel of `bytes_per_s`: its bytes, the flags, the FCS and
// bit stuffing. 0 with no rate.
int64_t air_time_ms(const Frame& frame, int bytes_per_s);

class Link {
public:
    explicit Link(const LinkSettings& settings);

    // New settings. MYCALL, the windows and the version take effect on the next
    // link; the rest at once.
    void configure(const LinkSettings& settings);
    const LinkSettings& settings() const { return settings_; }
    const Address& mycall() const { return mycall_; }  // the link's own, while one is held

    // Calls `peer` via `via` (up to 8 digipeaters). False unless disconnected, or
    // for a path too long or a peer that is ourselves.
    bool connect(const Address& peer, const std::vector<Address>& via, int64_t now);
    // Clears the link; while connecting or clearing, at once and without a frame.
    // False when there is no link.
    bool disconnect(int64_t now);
    // Queues data; each call goes in I frames of at most PACLEN bytes. Returns how
    // many bytes were taken: none unless connecting or connected, and no more than
    // room() (what waits to be sent or acknowledged stays within queue_limit).
    std::size_t send(std::string_view data, int64_t now);
    std::size_t room() const;
    // Our receiver is full (true), or takes frames again: RNR, then RR.
    void set_local_busy(bool busy, int64_t now);

    // A frame heard; anything not of this link is ignored.
    void receive(const Frame& frame, int64_t now);
    // A frame the decoder refused after its addresses (addresses_read(error)): on a
    // link that is up, a frame of the peer that makes no sense resets the link.
    void receive_invalid(const Frame& addresses, DecodeError error, int64_t now);
    // A frame of the peer was heard, and the channel may stay busy `busy_ms` more
    // (the rest of its transmission, the next frame of its window): an acknowledgement
    // waits until then as well as RESPTIME, so that it is not sent into the window.
    void channel_heard(int64_t now, int64_t busy_ms);
    // A frame of any station was heard, that held the channel `ms` up to now: T1 does
    // not count that time, as a TNC pauses T1 while it hears the channel busy (the
    // peer cannot answer meanwhile, as when it answers the links of our neighbours).
    void channel_busy(int64_t now, int64_t ms);
    // What was taken out leaves the channel only by `until`: on a channel that several
    // links share it waits behind theirs. A T1 running is put off as far, as for the
    // link's own frames (air_bytes_per_s).
    void channel_wait(int64_t until);
    // Runs the timers due by `now`.
    void advance(int64_t now);
    // When advance() next has something to do; -1 for nothing.
    int64_t next_event() const;

    // What to transmit and tell, since the last take().
    LinkOutput take();

    State state() const { return state_; }
    bool up() const { return state_ == State::connected || state_ == State::timer_recovery; }
    Modulo modulo() const { return modulo_; }
    const Address& peer() const { return peer_; }
    const std::vector<Address>& path() const { return path_; }  // as we send, H bits clear
    int vs() const { return vs_; }
    int vr() const { return vr_; }
    int va() const { return va_; }
    int window() const { return k_; }
    int peer_window() const { return peer_k_; }  // 0 unknown
    int retries() const { return rc_; }
    int64_t t1v() const { return t1v_; }
    int64_t t1_due() const { return t1_.due; }      // -1 when stopped
    int64_t air_free() const { return air_free_; }  // when what was taken out has left (air_bytes_per_s)
    int64_t t3_due() const { return t3_.due; }
    bool peer_busy() const { return peer_busy_; }
    bool srej_mode() const { return srej_mode_; }
    std::size_t unsent() const { return queue_bytes_; }         // queued, not yet in an I frame
    std::size_t unacknowledged() const { return sent_bytes_; }  // in I frames not yet acknowledged
    bool all_acknowledged() const { return queue_bytes_ == 0 && va_ == vs_; }
    std::size_t held() const { return held_.count(); }  // received beyond a gap, kept for SREJ

private:
    // The table's columns: the frames, then the two timers whose expiry depends on the state.
    enum class Event : uint8_t { t1 = FRAME_TYPES, t3, count };
    static constexpr std::size_t EVENTS = static_cast<std::size_t>(Event::count);
    struct Rx {
        const Frame* frame;  // null for a timer
        bool poll;           // a command with P=1
        bool final;          // a response with F=1
    };
    using Handler = void (Link::*)(const Rx&);
    static const std::array<std::array<Handler, EVENTS>, STATES> TABLE;

    struct Timer {
        int64_t due = -1;
        int64_t started = 0;
        bool running() const { return due >= 0; }
    };

    void dispatch(std::size_t event, const Rx& rx);
    void settle();
    void fire_due();

    // Frames out.
    Frame to_peer(FrameType type, bool command, bool pf) const;
    void transmit(Frame frame);
    void on_air(const Frame& frame);
    void send_u(FrameType type, bool command, bool pf, std::string info = {});
    void send_s(FrameType type, bool command, bool pf, int nr);
    void reply_u(const Rx& rx, FrameType type, bool final);
    void send_i(int ns);
    void tell(IndicationKind kind);
    void tell_error(char letter);
    void tell_disconnected(Reason reason);

    // Timers and T1's value.
    void start_t1();
    void stop_t1();
    void start_t3();
    void stop_t3();
    void start_idle_timer();
    void select_t1();
    void initial_t1();
    void stop_timers();

    // Set-up and clearing (link_setup.cpp).
    void set_version(Modulo modulo);
    void establish();
    void clear_exceptions();
    void reset_variables();
    void discard_queue();
    void go_disconnected();
    void ignore(const Rx& rx);
    void dm_if_polled(const Rx& rx);
    void answer_dm(const Rx& rx);
    void answer_ua(const Rx& rx);
    void accept_v20(const Rx& rx);
    void accept_v22(const Rx& rx);
    void accept(const Rx& rx, Modulo modulo);
    void sabm_while_v22(const Rx& rx);
    void connect_done(const Rx& rx);
    void connect_refused(const Rx& rx);
    void v22_refused(const Rx& rx);
    void retry_connect(const Rx& rx);
    void release_done(const Rx& rx);
    void retry_release(const Rx& rx);
    bool retried_out();
    void xid_frame(const Rx& rx);
    void send_xid_command();
    void xid_timer();
    void adopt_xid(const Frame& frame, bool answering);

    // The link up (link_data.cpp).
    void i_frame(const Rx& rx);
    void i_in_sequence(const Rx& rx);
    void i_out_of_sequence(const Rx& rx);
    void deliver(const std::string& data);
    void s_connected(const Rx& rx);
    void s_recovery(const Rx& rx);
    void srej_frame(const Rx& rx);
    void peer_busy_from(FrameType type);
    bool nr_valid(int nr) const;
    void nr_error();
    void check_i_acked(int nr);
    void take_ack(int nr);
    void leave_recovery_if_done();
    void resend_from(int nr);
    void try_send();
    void enquiry();
    void enquiry_response(bool final);
    void ack_timer();
    bool peer_window_full() const;
    void reset_by_peer_v20(const Rx& rx);
    void reset_by_peer_v22(const Rx& rx);
    void reset_by_peer(const Rx& rx, Modulo modulo);
    void reestablish(char error, Modulo modulo);
    void give_up();
    void requeue_unacknowledged();
    void disc_connected(const Rx& rx);
    void dm_connected(const Rx& rx);
    void ua_connected(const Rx& rx);
    void frmr_connected(const Rx& rx);
    void test_frame(const Rx& rx);
    void t1_connected(const Rx& rx);
    void t1_recovery(const Rx& rx);
    void t3_connected(const Rx& rx);

    int mod(int v) const { return ((v % modulus(modulo_)) + modulus(modulo_)) % modulus(modulo_); }
    int outstanding() const { return mod(vs_ - va_); }
    int hops() const { return static_cast<int>(path_.size()); }

    LinkSettings settings_;
    Address mycall_;
    int64_t now_ = 0;
    State state_ = State::disconnected;
    Modulo modulo_ = Modulo::mod8;
    Address peer_;
    std::vector<Address> path_;

    int vs_ = 0;
    int vr_ = 0;
    int va_ = 0;
    int rc_ = 0;
    bool peer_busy_ = false;
    bool own_busy_ = false;
    bool reject_exception_ = false;
    bool ack_pending_ = false;
    bool layer3_initiated_ = false;
    bool announced_ = false;   // the TNC was told the link is up
    bool traffic_ = false;     // an I frame went either way since the link came up
    bool peer_spoke_ = false;  // the peer sent an I or S frame since the link came up
    bool srej_mode_ = false;   // we answer a gap with SREJ, not REJ
    bool xid_pending_ = false;
    bool no_xid_ = false;   // the peer answered XID with DM or FRMR: none more on this link
    int k_ = 4;             // frames we may have outstanding
    int peer_k_ = 0;        // frames the peer may have outstanding, as XID agreed; 0 unknown
    int acked_nr_ = 0;      // the N(R) we last sent
    int xid_window_ = 0;    // the window our XID command asked the peer to keep to, until answered
    std::size_t n1_ = 256;  // the longest information field we send

    int64_t srt_ = 1500;
    int64_t t1v_ = 3000;
    int64_t t1_sample_ = -1;          // how long T1 ran when it was last stopped, for the round trip
    int64_t air_free_ = 0;            // when the frames taken out so far have left, at the air rate
    int64_t channel_busy_until_ = 0;  // the peer may still be transmitting until then
    Timer t1_;
    Timer t3_;
    Timer t2_;     // the acknowledgement delay
    Timer xid_t_;  // an XID command's answer

    std::deque<std::string> queue_;  // each send() call, cut into I frames as they go
    std::size_t queue_bytes_ = 0;
    std::array<std::string, 128> sent_;  // the information field of each I frame not yet acknowledged
    std::size_t sent_bytes_ = 0;
    std::array<std::string, 128> held_data_;  // received beyond a gap (SREJ), by N(S)
    std::bitset<128> held_;
    std::bitset<128> srej_asked_;  // the N(S)s asked for with SREJ and not yet received

    LinkOutput out_;
};

}  // namespace ax25
