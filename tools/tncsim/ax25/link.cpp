// The link's entry points, its timers and frames out, and the table that says what
// each frame and timer does in each state. The handlers are in link_setup.cpp (the
// states of setting up and clearing a link, and XID) and link_data.cpp (the link up).
#include "ax25/link.h"

#include <algorithm>

#include "ax25/path.h"

namespace ax25 {

namespace {

constexpr int64_t SRT_FLOOR_MS = 1000;    // a round trip is taken as no shorter
constexpr int64_t SRT_PER_HOP_MS = 2000;  // and two seconds more for each digipeater
constexpr int64_t T1_MAX_PER_HOP_MS = 30000;
constexpr int64_t T1_RETRY_STEP_MS = 250;  // what T1 grows by with each retry

}  // namespace

int64_t air_time_ms(const Frame& frame, int bytes_per_s)
{
    if (bytes_per_s <= 0)
        return 0;
    // Flags, the FCS and bit stuffing: some bytes more than the frame's own.
    constexpr int64_t FRAMING = 4;
    const bool two_byte_control = frame.modulo == Modulo::mod128 &&
                                  (frame.type == FrameType::I || is_supervisory(frame.type));
    const std::size_t size = (2 + frame.digipeaters.size()) * ADDRESS_SIZE + (two_byte_control ? 2 : 1) +
                             (has_pid(frame.type) ? 1 : 0) + frame.info.size();
    return ((static_cast<int64_t>(size) + FRAMING) * 1000 + bytes_per_s - 1) / bytes_per_s;
}

const char* state_name(State state)
{
    switch (state) {
    case State::disconnected: return "disconnected";
    case State::awaiting_connection: return "awaiting connection";
    case State::awaiting_release: return "awaiting release";
    case State::connected: return "connected";
    case State::timer_recovery: return "timer recovery";
    case State::awaiting_v22: return "awaiting v2.2 connection";
    }
    return "?";
}

// clang-format off
// One row a state, one column an event: the frame types in FrameType's order, then
// the expiry of T1 and of T3 (T2 and the XID timer do one thing in every state they
// run in). What the standard's figures draw, with the corrections in the README.
const std::array<std::array<Link::Handler, Link::EVENTS>, STATES> Link::TABLE = {{
    // I                   RR                  RNR                 REJ                 SREJ
    // SABM                SABME               DISC                DM                  UA
    // FRMR                UI                  XID                 TEST                T1                  T3
    {{  // disconnected
        &Link::dm_if_polled, &Link::dm_if_polled, &Link::dm_if_polled, &Link::dm_if_polled, &Link::dm_if_polled,
        &Link::accept_v20,   &Link::accept_v22,   &Link::answer_dm,    &Link::ignore,       &Link::ignore,
        &Link::ignore,       &Link::ignore,       &Link::ignore,       &Link::ignore,       &Link::ignore,   &Link::ignore}},
    {{  // awaiting connection (SABM sent)
        &Link::ignore,       &Link::ignore,       &Link::ignore,       &Link::ignore,       &Link::ignore,
        &Link::answer_ua,    &Link::answer_dm,    &Link::answer_dm,    &Link::connect_refused, &Link::connect_done,
        &Link::ignore,       &Link::ignore,       &Link::ignore,       &Link::ignore,       &Link::retry_connect, &Link::ignore}},
    {{  // awaiting release (DISC sent)
        &Link::dm_if_polled, &Link::dm_if_polled, &Link::dm_if_polled, &Link::dm_if_polled, &Link::dm_if_polled,
        &Link::answer_dm,    &Link::answer_dm,    &Link::answer_ua,    &Link::release_done, &Link::release_done,
        &Link::ignore,       &Link::ignore,       &Link::ignore,       &Link::ignore,       &Link::retry_release, &Link::ignore}},
    {{  // connected
        &Link::i_frame,      &Link::s_connected,  &Link::s_connected,  &Link::s_connected,  &Link::srej_frame,
        &Link::reset_by_peer_v20, &Link::reset_by_peer_v22, &Link::disc_connected, &Link::dm_connected, &Link::ua_connected,
        &Link::frmr_connected, &Link::ignore,     &Link::xid_frame,    &Link::test_frame,   &Link::t1_connected, &Link::t3_connected}},
    {{  // timer recovery
        &Link::i_frame,      &Link::s_recovery,   &Link::s_recovery,   &Link::s_recovery,   &Link::srej_frame,
        &Link::reset_by_peer_v20, &Link::reset_by_peer_v22, &Link::disc_connected, &Link::dm_connected, &Link::ua_connected,
        &Link::frmr_connected, &Link::ignore,     &Link::xid_frame,    &Link::test_frame,   &Link::t1_recovery, &Link::ignore}},
    {{  // awaiting v2.2 connection (SABME sent)
        &Link::ignore,       &Link::ignore,       &Link::ignore,       &Link::ignore,       &Link::ignore,
        &Link::sabm_while_v22, &Link::answer_ua,  &Link::answer_dm,    &Link::v22_refused,  &Link::connect_done,
        &Link::v22_refused,  &Link::ignore,       &Link::ignore,       &Link::ignore,       &Link::retry_connect, &Link::ignore}},
}};
// clang-format on

Link::Link(const LinkSettings& settings)
{
    configure(settings);
}

void Link::configure(const LinkSettings& settings)
{
    settings_ = settings;
    settings_.maxframe = std::clamp(settings_.maxframe, 1, 7);
    settings_.emaxframe = std::clamp(settings_.emaxframe, 1, 63);
    settings_.retry = std::clamp(settings_.retry, 0, 15);
    settings_.frack_ms = std::max<int64_t>(settings_.frack_ms, 1);
    settings_.paclen = std::clamp<std::size_t>(settings_.paclen, 1, MAX_INFO);
    settings_.mycall = Address{settings_.mycall.call, settings_.mycall.ssid};
    n1_ = std::min(n1_, settings_.paclen);
    if (state_ == State::disconnected) {
        mycall_ = settings_.mycall;
        n1_ = settings_.paclen;
    }
}

bool Link::connect(const Address& peer, const std::vector<Address>& via, int64_t now)
{
    now_ = now;
    if (state_ != State::disconnected || via.size() > MAX_DIGIPEATERS || same_station(peer, mycall_))
        return false;
    peer_ = Address{peer.call, peer.ssid};
    path_ = outgoing_path(via);
    no_xid_ = false;
    initial_t1();
    layer3_initiated_ = true;
    announced_ = false;
    set_version(settings_.version == Version::v22 ? Modulo::mod128 : Modulo::mod8);
    establish();
    state_ = modulo_ == Modulo::mod128 ? State::awaiting_v22 : State::awaiting_connection;
    settle();
    return true;
}

bool Link::disconnect(int64_t now)
{
    now_ = now;
    switch (state_) {
    case State::disconnected: return false;
    case State::awaiting_connection:
    case State::awaiting_v22:
    case State::awaiting_release:
        // Given up: no more SABMs (or DISCs). A peer that took one and answers
        // later is told DM by the disconnected link when it polls.
        tell_disconnected(Reason::requested);
        go_disconnected();
        return true;
    case State::connected:
    case State::timer_recovery:
        discard_queue();
        rc_ = 0;
        send_u(FrameType::DISC, true, true);
        stop_t3();
        t2_.due = -1;
        xid_t_.due = -1;
        start_t1();
        state_ = State::awaiting_release;
        return true;
    }
    return false;
}

std::size_t Link::room() const
{
    const std::size_t used = queue_bytes_ + sent_bytes_;
    return used >= settings_.queue_limit ? 0 : settings_.queue_limit - used;
}

std::size_t Link::send(std::string_view data, int64_t now)
{
    now_ = now;
    if (data.empty() || !(up() || state_ == State::awaiting_connection || state_ == State::awaiting_v22))
        return 0;
    const std::size_t n = std::min(data.size(), room());
    if (n == 0)
        return 0;
    queue_.emplace_back(data.substr(0, n));
    queue_bytes_ += n;
    settle();
    return n;
}

void Link::set_local_busy(bool busy, int64_t now)
{
    now_ = now;
    if (busy == own_busy_)
        return;
    own_busy_ = busy;
    if (up()) {
        if (busy) {
            send_s(FrameType::RNR, false, false, vr_);
            ack_pending_ = false;
        } else {
            // Asked as a poll, so that the peer's answer says it heard: a plain RR
            // lost would leave it waiting for T3.
            if (state_ == State::connected)
                rc_ = 0;
            enquiry();
            state_ = State::timer_recovery;
        }
    }
    settle();
}

void Link::receive(const Frame& frame, int64_t now)
{
    now_ = now;
    const bool ours = state_ == State::disconnected ? frame_for_station(frame, mycall_)
                                                    : frame_for_link(frame, mycall_, peer_);
    if (!ours)
        return;
    const FrameType t = frame.type;
    const Role r = role(frame);
    const bool command = always_command(t) || (!always_response(t) && r == Role::command);
    const bool response = always_response(t) || (!always_command(t) && r == Role::response);
    dispatch(static_cast<std::size_t>(t), Rx{&frame, command && frame.pf, response && frame.pf});
    settle();
}

void Link::receive_invalid(const Frame& addresses, DecodeError error, int64_t now)
{
    now_ = now;
    if (!up() || !addresses_read(error) || !frame_for_link(addresses, mycall_, peer_))
        return;
    // The standard's errors L (no such control field), M (an information field
    // where none goes), N (a frame of the wrong length) and O (too long).
    char letter = 'N';
    switch (error) {
    case DecodeError::unknown_control: letter = 'L'; break;
    case DecodeError::info_not_allowed: letter = 'M'; break;
    case DecodeError::info_too_long: letter = 'O'; break;
    default: break;
    }
    reestablish(letter, modulo_);
    settle();
}

void Link::channel_heard(int64_t now, int64_t busy_ms)
{
    now_ = now;
    channel_busy_until_ = std::max(channel_busy_until_, now + busy_ms);
    if (t2_.running())
        t2_.due = std::max(t2_.due, channel_busy_until_);
}

void Link::channel_busy(int64_t now, int64_t ms)
{
    now_ = now;
    if (t1_.running())
        t1_.due += std::clamp<int64_t>(now - t1_.started, 0, ms);
}

void Link::advance(int64_t now)
{
    now_ = now;
    settle();
}

int64_t Link::next_event() const
{
    int64_t next = -1;
    for (const Timer* t : {&t1_, &t3_, &t2_, &xid_t_})
        if (t->running() && (next < 0 || t->due < next))
            next = t->due;
    return next;
}

LinkOutput Link::take()
{
    LinkOutput out = std::move(out_);
    out_ = LinkOutput{};
    return out;
}

void Link::dispatch(std::size_t event, const Rx& rx)
{
    (this->*TABLE[static_cast<std::size_t>(state_)][event])(rx);
}

// After every input: new I frames where the window allows, then whatever timers
// are due (T2 at 0 sends the acknowledgement now, after any I frame that could
// have carried it).
void Link::settle()
{
    try_send();
    fire_due();
}

void Link::fire_due()
{
    // Each expiry restarts at most its own timer a T1 value ahead, so this ends;
    // the bound is for a clock that jumps far ahead.
    for (int guard = 0; guard < 64; ++guard) {
        Timer* next = nullptr;
        for (Timer* t : {&t1_, &t3_, &t2_, &xid_t_})
            if (t->running() && t->due <= now_ && (next == nullptr || t->due < next->due))
                next = t;
        if (next == nullptr)
            return;
        next->due = -1;
        if (next == &t1_) {
            t1_sample_ = -1;  // it ran out: no round trip to learn from
            dispatch(static_cast<std::size_t>(Event::t1), Rx{nullptr, false, false});
        } else if (next == &t3_) {
            dispatch(static_cast<std::size_t>(Event::t3), Rx{nullptr, false, false});
        } else if (next == &t2_) {
            ack_timer();
        } else {
            xid_timer();
        }
        try_send();
    }
}

// --- Frames out ---

Frame Link::to_peer(FrameType type, bool command, bool pf) const
{
    Frame f;
    f.destination = peer_;
    f.source = mycall_;
    f.digipeaters = path_;
    f.type = type;
    f.modulo = modulo_;
    f.pf = pf;
    set_role(f, command ? Role::command : Role::response);
    return f;
}

void Link::transmit(Frame frame)
{
    on_air(frame);
    out_.frames.push_back(std::move(frame));
}

// Where the modem queues what it is handed, the frame leaves once those before it
// have: the channel is busy with ours until air_free_. T1 does not count that time
// (the answer cannot come before the frame has gone), so a T1 running is put off
// by the frame's time on the air.
void Link::on_air(const Frame& frame)
{
    if (settings_.air_bytes_per_s <= 0)
        return;
    const int64_t airtime = air_time_ms(frame, settings_.air_bytes_per_s);
    const bool idle = air_free_ <= now_;  // a new transmission: the transmitter keys up first
    const int64_t start = idle ? now_ : air_free_;
    const int64_t busy = airtime + (idle ? settings_.txdelay_ms : 0);
    air_free_ = start + busy;
    if (t1_.running() && start < t1_.due) {
        t1_.due += busy;
        t1_.started += busy;
    }
}

void Link::channel_wait(int64_t until)
{
    if (until <= air_free_)
        return;
    const int64_t later = until - air_free_;
    if (t1_.running() && air_free_ < t1_.due) {
        t1_.due += later;
        t1_.started += later;
    }
    air_free_ = until;
}

void Link::send_u(FrameType type, bool command, bool pf, std::string info)
{
    Frame f = to_peer(type, command, pf);
    f.info = std::move(info);
    transmit(std::move(f));
}

void Link::send_s(FrameType type, bool command, bool pf, int nr)
{
    Frame f = to_peer(type, command, pf);
    f.nr = static_cast<uint8_t>(nr);
    if (type != FrameType::SREJ)
        acked_nr_ = nr;  // an SREJ asks for N(R), it acknowledges nothing by it
    transmit(std::move(f));
}

// An answer to a frame heard: while disconnected to whoever sent it, over the path
// it came by; otherwise to the peer, over the link's path.
void Link::reply_u(const Rx& rx, FrameType type, bool final)
{
    if (state_ != State::disconnected) {
        send_u(type, false, final);
        return;
    }
    Frame f;
    f.destination = Address{rx.frame->source.call, rx.frame->source.ssid};
    f.source = mycall_;
    f.digipeaters = reversed_path(rx.frame->digipeaters);
    f.type = type;
    f.pf = final;
    set_role(f, Role::response);
    transmit(std::move(f));
}

void Link::send_i(int ns)
{
    Frame f = to_peer(FrameType::I, true, false);
    f.ns = static_cast<uint8_t>(ns);
    f.nr = static_cast<uint8_t>(vr_);
    acked_nr_ = vr_;
    f.pid = PID_TEXT;
    f.info = sent_[static_cast<std::size_t>(ns)];
    transmit(std::move(f));
    ack_pending_ = false;  // the frame carries the acknowledgement
    t2_.due = -1;
}

void Link::tell(IndicationKind kind)
{
    Indication i;
    i.kind = kind;
    out_.indications.push_back(std::move(i));
}

void Link::tell_error(char letter)
{
    Indication i;
    i.kind = IndicationKind::error;
    i.error = letter;
    out_.indications.push_back(std::move(i));
}

void Link::tell_disconnected(Reason reason)
{
    Indication i;
    i.kind = IndicationKind::disconnected;
    i.reason = reason;
    out_.indications.push_back(std::move(i));
}

// --- Timers ---

// T1 counts from when the last frame taken out has left (at once, with no air rate).
void Link::start_t1()
{
    t1_.started = std::max(now_, air_free_);
    t1_.due = t1_.started + t1v_;
    t1_sample_ = -1;
}

void Link::stop_t1()
{
    if (t1_.running())
        t1_sample_ = std::max<int64_t>(0, now_ - t1_.started);
    t1_.due = -1;
}

void Link::start_t3()
{
    t3_.due = settings_.check_ms > 0 ? now_ + settings_.check_ms : -1;
}

void Link::stop_t3()
{
    t3_.due = -1;
}

// A link with nothing outstanding waits on T3; but while the peer is busy and data
// waits, T1 keeps polling it, so that a lost RR does not hold the data until T3.
void Link::start_idle_timer()
{
    if (peer_busy_ && queue_bytes_ > 0) {
        stop_t3();
        if (!t1_.running())
            start_t1();
    } else {
        start_t3();
    }
}

void Link::stop_timers()
{
    t1_.due = t3_.due = t2_.due = xid_t_.due = -1;
}

// T1's first value, scaled by the digipeaters: each hop is another transmission
// each way before the answer is heard.
void Link::initial_t1()
{
    t1v_ = settings_.frack_ms * (2 * hops() + 1);
    srt_ = t1v_ / 2;
    t1_sample_ = -1;
}

// The standard's "select T1 value": after an answer to a frame sent once, SRT
// follows the round trip (7/8 old, 1/8 new) and T1 is twice SRT. After a retry T1
// grows by a quarter of a second a retry rather than doubling: a poll is answered at
// once or not at all, so waiting longer for the next only costs time when a channel
// loses frames, and a dead peer is given up within a minute or two. A busy channel
// shows in SRT, which counts from when our frames have left. T1 stays between twice
// SRT's floor and 30 s a hop.
void Link::select_t1()
{
    const int64_t floor = SRT_FLOOR_MS + SRT_PER_HOP_MS * hops();
    if (rc_ == 0) {
        if (t1_sample_ >= 0)
            srt_ = (7 * srt_ + t1_sample_) / 8;
        t1_sample_ = -1;
        srt_ = std::max(srt_, floor);
        t1v_ = 2 * srt_;
    } else {
        t1v_ = 2 * srt_ + rc_ * T1_RETRY_STEP_MS;
    }
    t1v_ = std::clamp<int64_t>(t1v_, 2 * floor, T1_MAX_PER_HOP_MS * (hops() + 1));
}

}  // namespace ax25
