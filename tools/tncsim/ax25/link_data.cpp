// The link up: connected and timer recovery. I frames both ways, acknowledgements,
// REJ and SREJ recovery, busy both ways, polls, and the faults that reset or end
// the link.
#include "ax25/link.h"

namespace ax25 {

namespace {

// How far beyond a gap frames are kept for SREJ on a modulo-128 link. With the
// peer's window at most 63 (we say so with XID, and Direwolf keeps to it) a frame
// 64 or more beyond V(R) can only be one sent again from before it.
constexpr int SREJ_AHEAD = 64;

// What an I frame carries for the user: its information field, less the header of
// a segment (and the first segment's PID), so that segments come out as the one
// stream they were cut from.
std::string payload(const Frame& f)
{
    if (f.pid != PID_SEGMENT || f.info.empty())
        return f.info;
    const std::size_t header = (static_cast<uint8_t>(f.info[0]) & 0x80) != 0 ? 2 : 1;
    return f.info.size() > header ? f.info.substr(header) : std::string();
}

}  // namespace

bool Link::nr_valid(int nr) const
{
    return nr >= 0 && nr < modulus(modulo_) && mod(nr - va_) <= outstanding();
}

void Link::nr_error()
{
    reestablish('J', modulo_);
}

// A reset on a fault: the link is set up afresh with the same peer. What was sent
// and not acknowledged goes again, ahead of what waits; the TNC is told, since the
// peer may have had some of it already.
void Link::reestablish(char error, Modulo modulo)
{
    tell_error(error);
    if (ack_pending_ && up())
        enquiry_response(false);  // what we took, so that the peer does not send it again
    if (traffic_)
        tell(IndicationKind::reset);
    requeue_unacknowledged();
    reset_variables();
    set_version(modulo);
    layer3_initiated_ = false;
    establish();
    state_ = modulo_ == Modulo::mod128 ? State::awaiting_v22 : State::awaiting_connection;
}

void Link::requeue_unacknowledged()
{
    std::deque<std::string> again;
    for (int n = va_; n != vs_; n = mod(n + 1))
        again.push_back(std::move(sent_[static_cast<std::size_t>(n)]));
    queue_.insert(queue_.begin(), again.begin(), again.end());
    queue_bytes_ += sent_bytes_;
    sent_bytes_ = 0;
    va_ = vs_;
}

// In timer recovery RC counts the polls since the peer last acknowledged anything:
// a link that moves under heavy loss but never quite catches up is not given up.
void Link::take_ack(int nr)
{
    if (nr != va_ && state_ == State::timer_recovery)
        rc_ = 0;
    while (va_ != nr) {
        std::string& s = sent_[static_cast<std::size_t>(va_)];
        sent_bytes_ -= s.size();
        std::string().swap(s);
        va_ = mod(va_ + 1);
    }
}

// The standard's "check I frame acknowledged", for the connected state.
void Link::check_i_acked(int nr)
{
    if (peer_busy_) {
        take_ack(nr);
        if (!t1_.running()) {
            stop_t3();
            start_t1();
        }
    } else if (nr == vs_) {
        take_ack(nr);
        stop_t1();
        select_t1();
        start_idle_timer();
    } else if (nr != va_) {
        take_ack(nr);
        start_t1();
    }
}

// In timer recovery an acknowledgement of everything ends it at once, without
// waiting for the answer to the poll.
void Link::leave_recovery_if_done()
{
    if (state_ != State::timer_recovery || va_ != vs_)
        return;
    stop_t1();
    t1_sample_ = -1;
    rc_ = 0;
    select_t1();
    start_idle_timer();
    state_ = State::connected;
}

void Link::resend_from(int nr)
{
    for (int n = nr; n != vs_; n = mod(n + 1))
        send_i(n);
}

// New I frames, in the connected state only, while the peer takes them, the
// window is open and no XID of ours waits for its answer.
void Link::try_send()
{
    if (state_ != State::connected || peer_busy_ || xid_pending_)
        return;
    while (!queue_.empty() && outstanding() < k_) {
        std::string& unit = queue_.front();
        const std::size_t n = std::min(unit.size(), n1_);
        std::string& slot = sent_[static_cast<std::size_t>(vs_)];
        slot = unit.substr(0, n);
        sent_bytes_ += n;
        queue_bytes_ -= n;
        if (n == unit.size())
            queue_.pop_front();
        else
            unit.erase(0, n);
        send_i(vs_);
        vs_ = mod(vs_ + 1);
        traffic_ = true;
        if (!t1_.running()) {
            stop_t3();
            start_t1();
        }
    }
}

// A poll: RR (RNR while we are busy) as a command with P=1. Its answer is waited
// for with T1; T3 has no part while one is outstanding.
void Link::enquiry()
{
    send_s(own_busy_ ? FrameType::RNR : FrameType::RR, true, true, vr_);
    ack_pending_ = false;
    t2_.due = -1;
    stop_t3();
    start_t1();
}

// Where we are, as a response: F=1 answers a poll, and nothing else has F=1.
void Link::enquiry_response(bool final)
{
    send_s(own_busy_ ? FrameType::RNR : FrameType::RR, false, final, vr_);
    ack_pending_ = false;
    t2_.due = -1;
}

// The peer has sent all the frames its window allows since our last acknowledgement:
// it can send no more until it hears one, so its transmission is over and the
// acknowledgement need not wait for more.
bool Link::peer_window_full() const
{
    return peer_k_ > 0 && mod(vr_ - acked_nr_) >= peer_k_;
}

void Link::ack_timer()
{
    if (ack_pending_ && up())
        enquiry_response(false);
}

void Link::peer_busy_from(FrameType type)
{
    const bool busy = type == FrameType::RNR;
    peer_spoke_ = true;
    if (busy == peer_busy_)
        return;
    peer_busy_ = busy;
    Indication i;
    i.kind = IndicationKind::peer_busy;
    i.flag = busy;
    out_.indications.push_back(std::move(i));
}

void Link::deliver(const std::string& data)
{
    if (data.empty())
        return;
    Indication i;
    i.kind = IndicationKind::data;
    i.data = data;
    out_.indications.push_back(std::move(i));
}

// --- I frames ---

void Link::i_frame(const Rx& rx)
{
    const Frame& f = *rx.frame;
    peer_spoke_ = true;
    if (!nr_valid(f.nr)) {
        nr_error();
        return;
    }
    if (state_ == State::connected) {
        check_i_acked(f.nr);
    } else {
        take_ack(f.nr);
        leave_recovery_if_done();
    }
    if (own_busy_) {
        // Dropped: the peer sends it again once we say RR.
        if (rx.poll)
            enquiry_response(true);
        return;
    }
    if (f.ns == vr_)
        i_in_sequence(rx);
    else
        i_out_of_sequence(rx);
}

void Link::i_in_sequence(const Rx& rx)
{
    const Frame& f = *rx.frame;
    deliver(payload(f));
    traffic_ = true;
    reject_exception_ = false;
    srej_asked_.reset(f.ns);
    vr_ = mod(vr_ + 1);
    while (held_.test(static_cast<std::size_t>(vr_))) {
        std::string& kept = held_data_[static_cast<std::size_t>(vr_)];
        deliver(kept);
        std::string().swap(kept);
        held_.reset(static_cast<std::size_t>(vr_));
        srej_asked_.reset(static_cast<std::size_t>(vr_));
        vr_ = mod(vr_ + 1);
    }
    if (rx.poll) {
        enquiry_response(true);
    } else if (peer_window_full()) {
        enquiry_response(false);
    } else if (!ack_pending_) {
        ack_pending_ = true;
        t2_.due = std::max(now_ + settings_.resptime_ms, channel_busy_until_);
    }
}

// A frame after a gap. In SREJ mode it is kept and each missing frame asked for
// once, and a frame from before V(R), sent again, gets an RR that tells the peer
// where we are. In REJ mode it is dropped and one REJ asks for all from V(R) (the
// reject exception holds back a second REJ until the gap is filled; T1 at the peer
// recovers a lost one).
void Link::i_out_of_sequence(const Rx& rx)
{
    const Frame& f = *rx.frame;
    const int ahead = mod(f.ns - vr_);
    if (srej_mode_ && ahead < SREJ_AHEAD) {
        const auto ns = static_cast<std::size_t>(f.ns);
        if (!held_.test(ns)) {
            held_data_[ns] = payload(f);
            held_.set(ns);
        }
        bool answered = false;
        for (int m = vr_; m != f.ns; m = mod(m + 1)) {
            const auto slot = static_cast<std::size_t>(m);
            if (held_.test(slot) || srej_asked_.test(slot))
                continue;
            const bool final = rx.poll && m == vr_;
            send_s(FrameType::SREJ, false, final, m);
            srej_asked_.set(slot);
            answered = answered || final;
        }
        if (rx.poll && !answered)
            enquiry_response(true);
        return;
    }
    if (srej_mode_) {
        enquiry_response(rx.poll);
        return;
    }
    if (reject_exception_) {
        if (rx.poll)
            enquiry_response(true);
        return;
    }
    reject_exception_ = true;
    send_s(FrameType::REJ, false, rx.poll, vr_);
    ack_pending_ = false;
    t2_.due = -1;
}

// --- S frames ---

// RR, RNR and REJ in the connected state.
void Link::s_connected(const Rx& rx)
{
    const Frame& f = *rx.frame;
    peer_busy_from(f.type);
    if (!nr_valid(f.nr)) {
        nr_error();
        return;
    }
    if (rx.poll)
        enquiry_response(true);
    else if (rx.final)
        tell_error('A');  // an answer to no poll of ours: its F is ignored
    if (f.type != FrameType::REJ) {
        check_i_acked(f.nr);
        return;
    }
    take_ack(f.nr);
    stop_t1();
    stop_t3();
    select_t1();
    if (va_ != vs_) {
        resend_from(va_);
        start_t1();
    } else {
        start_idle_timer();
    }
}

// RR, RNR and REJ in timer recovery. Only a response with F=1 answers the poll;
// anything else acknowledges, and recovery ends as soon as all is acknowledged.
void Link::s_recovery(const Rx& rx)
{
    const Frame& f = *rx.frame;
    peer_busy_from(f.type);
    if (!nr_valid(f.nr)) {
        nr_error();
        return;
    }
    if (!rx.final) {
        if (rx.poll)
            enquiry_response(true);
        take_ack(f.nr);
        if (f.type == FrameType::REJ && va_ != vs_)
            resend_from(va_);
        leave_recovery_if_done();
        return;
    }
    stop_t1();
    if (rc_ > 1)
        t1_sample_ = -1;  // the answer may be to an earlier poll
    take_ack(f.nr);
    if (va_ == vs_) {
        rc_ = 0;
        select_t1();
        start_idle_timer();
        state_ = State::connected;
        return;
    }
    if (peer_busy_) {
        // It answered: it is there, only busy. Ask again later, counting no retry.
        rc_ = 0;
        select_t1();
        start_t1();
        return;
    }
    select_t1();
    resend_from(va_);
    start_t1();
}

// SREJ asks for one frame again (and a multi-SREJ for those its information field
// lists); with F=1 it also acknowledges those before it and answers our poll.
void Link::srej_frame(const Rx& rx)
{
    const Frame& f = *rx.frame;
    peer_busy_from(f.type);
    if (!nr_valid(f.nr)) {
        nr_error();
        return;
    }
    if (rx.final && state_ == State::connected)
        check_i_acked(f.nr);
    else if (rx.final)
        take_ack(f.nr);
    auto resend = [this](int n) {
        if (n >= 0 && n < modulus(modulo_) && mod(n - va_) < outstanding())
            send_i(n);
    };
    resend(f.nr);
    for (char c : f.info) {
        const auto b = static_cast<uint8_t>(c);
        resend(modulo_ == Modulo::mod128 ? b >> 1 : b >> 5);
    }
    if (state_ == State::timer_recovery && rx.final) {
        stop_t1();
        select_t1();
        start_t1();
    } else if (!t1_.running() && va_ != vs_) {
        start_t1();
    }
    leave_recovery_if_done();
}

// --- Timers on a link up ---

// T1 ran out with I frames outstanding (or a busy peer): the frame was the first
// try, so the poll is retry 1 and N2 polls in all follow it.
void Link::t1_connected(const Rx& /*rx*/)
{
    rc_ = 1;
    if (rc_ > settings_.retry) {
        give_up();
        return;
    }
    select_t1();
    enquiry();
    state_ = State::timer_recovery;
}

void Link::t1_recovery(const Rx& /*rx*/)
{
    if (rc_ >= settings_.retry) {
        give_up();
        return;
    }
    ++rc_;
    select_t1();
    enquiry();
}

// T3: the link has been idle; a poll is its first try.
void Link::t3_connected(const Rx& /*rx*/)
{
    rc_ = 0;
    enquiry();
    state_ = State::timer_recovery;
}

void Link::give_up()
{
    tell_error('I');
    tell_disconnected(Reason::retries);
    send_u(FrameType::DM, false, false);
    go_disconnected();
}

// --- U frames on a link up ---

void Link::reset_by_peer_v20(const Rx& rx)
{
    reset_by_peer(rx, Modulo::mod8);
}

void Link::reset_by_peer_v22(const Rx& rx)
{
    reset_by_peer(rx, Modulo::mod128);
}

// SABM or SABME on a link up. Most often our UA was lost and the peer tries again:
// it has sent nothing since, and threw away what we sent while it waited, so that
// goes again and nobody needs telling. Otherwise the peer has reset the link: what
// it had not acknowledged goes again and the TNC is told.
void Link::reset_by_peer(const Rx& rx, Modulo modulo)
{
    send_u(FrameType::UA, false, rx.frame->pf);
    tell_error('F');
    if (peer_spoke_ && traffic_)
        tell(IndicationKind::reset);
    requeue_unacknowledged();
    clear_exceptions();
    reset_variables();
    set_version(modulo);
    stop_t1();
    t1_sample_ = -1;
    rc_ = 0;
    xid_pending_ = false;
    xid_t_.due = -1;
    state_ = State::connected;
    start_t3();
}

void Link::disc_connected(const Rx& rx)
{
    discard_queue();
    send_u(FrameType::UA, false, rx.frame->pf);
    tell_disconnected(Reason::peer);
    go_disconnected();
}

// DM: the peer holds no link with us. Right after our XID it may only be a peer
// that does not know XID: the link is set up again as v2.0 without one, and if
// the peer really holds none that SABM gets DM too.
void Link::dm_connected(const Rx& rx)
{
    if (xid_pending_ && rx.final) {
        no_xid_ = true;
        reestablish('E', Modulo::mod8);
        return;
    }
    tell_error('E');
    tell_disconnected(Reason::dm);
    go_disconnected();
}

// UA on a link up answers nothing we sent. The standard resets the link, but a
// UA duplicated on the way (a SABM retried and both answered, two digipeaters)
// would then cost the data outstanding: it is only reported.
void Link::ua_connected(const Rx& /*rx*/)
{
    tell_error('C');
}

// FRMR: the peer (a v2.0 station) could not take a frame of ours. The link goes
// back to v2.0 and is set up again; an XID outstanding was what it refused.
void Link::frmr_connected(const Rx& rx)
{
    Indication i;
    i.kind = IndicationKind::frame_rejected;
    i.data = rx.frame->info;
    out_.indications.push_back(std::move(i));
    if (xid_pending_)
        no_xid_ = true;
    reestablish('K', Modulo::mod8);
}

// TEST is echoed, its information field and all.
void Link::test_frame(const Rx& rx)
{
    if (role(*rx.frame) == Role::command)
        send_u(FrameType::TEST, false, rx.frame->pf, rx.frame->info);
}

}  // namespace ax25
