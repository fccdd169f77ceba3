// Setting a link up and clearing it: the disconnected state, awaiting connection
// (SABM sent), awaiting v2.2 connection (SABME sent) and awaiting release (DISC
// sent); and XID, which a v2.2 caller sends once the link is up.
#include <algorithm>

#include "ax25/link.h"
#include "ax25/path.h"
#include "ax25/xid.h"

namespace ax25 {

// The parameters of a version: modulo 128, SREJ (if we use it) and EMAXFRAME for
// v2.2; modulo 8, REJ and MAXFRAME for v2.0. XID may change them afterwards.
void Link::set_version(Modulo modulo)
{
    modulo_ = modulo;
    const bool v22 = modulo == Modulo::mod128;
    k_ = v22 ? settings_.emaxframe : settings_.maxframe;
    peer_k_ = 0;
    xid_window_ = 0;
    srej_mode_ = v22 && settings_.srej;
    n1_ = settings_.paclen;
}

// The standard's "establish data link". RC counts retries: the SABM(E) sent here
// is the first try, and N2 more follow.
void Link::establish()
{
    clear_exceptions();
    rc_ = 0;
    send_u(modulo_ == Modulo::mod128 ? FrameType::SABME : FrameType::SABM, true, true);
    stop_t3();
    t2_.due = -1;
    xid_t_.due = -1;
    xid_pending_ = false;
    start_t1();
}

// Our own receiver's busy is the user's to end, so it outlives a reset.
void Link::clear_exceptions()
{
    peer_busy_ = false;
    reject_exception_ = false;
    ack_pending_ = false;
    t2_.due = -1;
    held_.reset();
    srej_asked_.reset();
    for (std::string& s : held_data_)
        std::string().swap(s);
}

void Link::reset_variables()
{
    vs_ = va_ = vr_ = acked_nr_ = 0;
    for (std::string& s : sent_)
        std::string().swap(s);
    sent_bytes_ = 0;
    traffic_ = false;
    peer_spoke_ = false;
}

void Link::discard_queue()
{
    queue_.clear();
    queue_bytes_ = 0;
    for (std::string& s : sent_)
        std::string().swap(s);
    sent_bytes_ = 0;
    va_ = vs_;
}

void Link::go_disconnected()
{
    stop_timers();
    discard_queue();
    clear_exceptions();
    reset_variables();
    xid_pending_ = false;
    rc_ = 0;
    state_ = State::disconnected;
    mycall_ = settings_.mycall;
}

void Link::ignore(const Rx& /*rx*/) {}

void Link::dm_if_polled(const Rx& rx)
{
    if (rx.poll)
        reply_u(rx, FrameType::DM, true);
}

void Link::answer_dm(const Rx& rx)
{
    reply_u(rx, FrameType::DM, rx.frame->pf);
}

void Link::answer_ua(const Rx& rx)
{
    reply_u(rx, FrameType::UA, rx.frame->pf);
}

void Link::accept_v20(const Rx& rx)
{
    accept(rx, Modulo::mod8);
}

void Link::accept_v22(const Rx& rx)
{
    accept(rx, Modulo::mod128);
}

// A station calls us: the link comes up at once, its answers going back over the
// path the call came by, reversed.
void Link::accept(const Rx& rx, Modulo modulo)
{
    if (!settings_.accept) {
        answer_dm(rx);
        return;
    }
    const Frame& f = *rx.frame;
    peer_ = Address{f.source.call, f.source.ssid};
    path_ = reversed_path(f.digipeaters);
    set_version(modulo);
    send_u(FrameType::UA, false, f.pf);
    clear_exceptions();
    reset_variables();
    rc_ = 0;
    no_xid_ = false;
    xid_pending_ = false;
    initial_t1();
    layer3_initiated_ = false;
    announced_ = true;
    Indication i;
    i.kind = IndicationKind::connected;
    i.flag = true;
    i.data = address_text(peer_);
    out_.indications.push_back(std::move(i));
    state_ = State::connected;
    start_t3();
}

// We sent SABME and the peer SABM: it is a v2.0 station, so the link will be one.
void Link::sabm_while_v22(const Rx& rx)
{
    answer_ua(rx);
    set_version(Modulo::mod8);
    state_ = State::awaiting_connection;
}

// UA to our SABM or SABME. Only an answer (F=1) counts; a v2.2 link then asks
// for the peer's parameters with XID.
void Link::connect_done(const Rx& rx)
{
    if (!rx.final) {
        tell_error('D');
        return;
    }
    const bool v22 = modulo_ == Modulo::mod128;
    stop_t1();
    if (rc_ != 0)
        t1_sample_ = -1;  // an answer to which SABM: no round trip to learn from
    rc_ = 0;
    select_t1();
    clear_exceptions();
    reset_variables();
    state_ = State::connected;
    start_t3();
    if (!announced_) {
        announced_ = true;
        Indication i;
        i.kind = IndicationKind::connected;
        i.data = address_text(peer_);
        out_.indications.push_back(std::move(i));
    }
    if (v22 && settings_.xid && !no_xid_)
        send_xid_command();
}

// DM to our SABM: the peer takes no connect (busy, or no such service).
void Link::connect_refused(const Rx& rx)
{
    if (!rx.final)
        return;
    tell_disconnected(announced_ ? Reason::dm : Reason::refused);
    go_disconnected();
}

// DM or FRMR to our SABME: the peer does not know v2.2. SABM at once.
void Link::v22_refused(const Rx& rx)
{
    if (rx.frame->type == FrameType::DM && !rx.final)
        return;
    set_version(Modulo::mod8);
    establish();
    state_ = State::awaiting_connection;
}

// T1 ran out on SABM or SABME. A third of the tries go as SABME, the rest as SABM
// (a station that ignores SABME answers SABM), without starting the count afresh.
void Link::retry_connect(const Rx& /*rx*/)
{
    if (retried_out())
        return;
    ++rc_;
    if (state_ == State::awaiting_v22 && rc_ >= std::max(1, settings_.retry / 3)) {
        set_version(Modulo::mod8);
        state_ = State::awaiting_connection;
    }
    send_u(modulo_ == Modulo::mod128 ? FrameType::SABME : FrameType::SABM, true, true);
    select_t1();
    start_t1();
}

// UA or DM to our DISC.
void Link::release_done(const Rx& rx)
{
    if (!rx.final)
        return;
    tell_disconnected(Reason::requested);
    go_disconnected();
}

// N2 retries done: the link is given up, "retry count exceeded".
bool Link::retried_out()
{
    if (rc_ < settings_.retry)
        return false;
    tell_disconnected(Reason::retries);
    go_disconnected();
    return true;
}

void Link::retry_release(const Rx& /*rx*/)
{
    if (retried_out())
        return;
    ++rc_;
    send_u(FrameType::DISC, true, true);
    select_t1();
    start_t1();
}

// --- XID ---

// Sent once, and new I frames wait for its answer: an answer may change the
// modulo, and a peer that refuses XID with DM or FRMR gets the link set up again,
// which would send twice what it had already taken.
void Link::send_xid_command()
{
    Xid x;
    x.classes = XID_BALANCED | XID_HALF_DUPLEX;
    x.functions = XID_ALWAYS | XID_REJ | (settings_.srej ? XID_SREJ : 0U) |
                  (modulo_ == Modulo::mod128 ? XID_MODULO_128 : XID_MODULO_8);
    x.n1_rx_bits = static_cast<uint32_t>(settings_.paclen * 8);
    xid_window_ = modulo_ == Modulo::mod128 ? settings_.emaxframe : settings_.maxframe;
    x.k_rx = static_cast<uint32_t>(xid_window_);
    x.t1_ms = static_cast<uint32_t>(std::min<int64_t>(settings_.frack_ms, 0xFFFF));
    x.n2 = static_cast<uint32_t>(settings_.retry);
    send_u(FrameType::XID, true, true, encode_xid(x));
    xid_pending_ = true;
    // As T1: from when the XID has left, behind whatever the TNC still has to send.
    xid_t_.due = std::max(now_, air_free_) + t1v_;
}

// No answer within T1: a peer that ignores XID (or a frame lost), and the link
// goes on with the version's defaults. A late answer is ignored.
void Link::xid_timer()
{
    xid_pending_ = false;
}

void Link::xid_frame(const Rx& rx)
{
    if (rx.poll) {
        adopt_xid(*rx.frame, true);
    } else if (rx.final && xid_pending_) {
        xid_pending_ = false;
        xid_t_.due = -1;
        adopt_xid(*rx.frame, false);
    } else if (rx.final && xid_window_ > 0) {
        // Too late for our sending, which went on without it; but the peer has taken
        // the window we asked for as its own, in the modulo the link has.
        Xid peer;
        const uint32_t modulo = modulo_ == Modulo::mod128 ? XID_MODULO_128 : XID_MODULO_8;
        if (parse_xid(rx.frame->info, peer) && (peer.functions.value_or(modulo) & modulo) != 0)
            peer_k_ = xid_window_;
        xid_window_ = 0;
    }
}

// The peer's parameters: what it takes limits what we send (window, I field); the
// reject mode is SREJ only if both have it. The modulo the link was set up with
// stays, except that an answer asking modulo 8 before any I frame went either way
// is followed. Answering a command, we say what is now agreed.
void Link::adopt_xid(const Frame& frame, bool answering)
{
    const Modulo asked = modulo_;
    Xid peer;
    if (!parse_xid(frame.info, peer) && !answering)
        return;
    const uint32_t defaults = modulo_ == Modulo::mod128 ? XID_SREJ | XID_MODULO_128 : XID_REJ | XID_MODULO_8;
    const uint32_t fn = peer.functions.value_or(defaults);
    if (!answering && modulo_ == Modulo::mod128 && (fn & XID_MODULO_128) == 0 && (fn & XID_MODULO_8) != 0 && !traffic_)
        set_version(Modulo::mod8);
    srej_mode_ = modulo_ == Modulo::mod128 && settings_.srej && (fn & (XID_SREJ | XID_MULTI_SREJ)) != 0;
    if (peer.n1_rx_bits)
        n1_ = std::clamp<std::size_t>(*peer.n1_rx_bits / 8, 1, settings_.paclen);
    const int k_max = modulo_ == Modulo::mod128 ? settings_.emaxframe : settings_.maxframe;
    if (peer.k_rx)
        k_ = std::clamp(static_cast<int>(std::min<uint32_t>(*peer.k_rx, 127)), 1, k_max);
    if (!answering) {
        // The peer has taken the window we asked for as its own (a change of modulo
        // made it meaningless).
        if (modulo_ == asked)
            peer_k_ = xid_window_;
        xid_window_ = 0;
        return;
    }
    peer_k_ = k_;  // what we answer, the peer keeps to
    Xid x;
    x.classes = XID_BALANCED | XID_HALF_DUPLEX;
    x.functions = XID_ALWAYS | (srej_mode_ ? XID_SREJ : XID_REJ) |
                  (modulo_ == Modulo::mod128 ? XID_MODULO_128 : XID_MODULO_8);
    x.n1_rx_bits = static_cast<uint32_t>(n1_ * 8);
    x.k_rx = static_cast<uint32_t>(k_);
    x.t1_ms = std::max(peer.t1_ms.value_or(0), static_cast<uint32_t>(std::min<int64_t>(settings_.frack_ms, 0xFFFF)));
    x.n2 = std::max(peer.n2.value_or(0), static_cast<uint32_t>(settings_.retry));
    send_u(FrameType::XID, false, true, encode_xid(x));
}

}  // namespace ax25
