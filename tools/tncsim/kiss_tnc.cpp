#include "kiss_tnc.h"

#include <poll.h>

#include <algorithm>
#include <cstdio>

#include "ax25/monitor.h"
#include "ax25/path.h"
#include "platform/posix/clock.h"

namespace {

// A KISS TNC's own TXDELAY until one is set: what T1's estimate of a transmission
// takes for the transmitter keying up (Direwolf's default).
constexpr int64_t USUAL_TXDELAY_MS = 300;
// On the air a frame is its bytes, the FCS and a flag, and bit stuffing adds up to a
// fifth (a zero after five ones); the next frame of a transmission is heard that long
// after one, and a little more for the decoder and the line.
constexpr std::size_t FRAMING_BYTES = 3;
constexpr int64_t NEXT_FRAME_MARGIN_MS = 200;
// The longest frame the TNC hands over at once (its PACLEN at most).
constexpr std::size_t LONGEST_TNC_FRAME = 256;

ax25::Address address_of(std::string_view text)
{
    ax25::Address a;
    ax25::parse_address(text, a);
    return a;
}

}  // namespace

KissTnc::KissTnc(KissLineSpec line, uint8_t channel, const TncSettings& settings, Tnc& tnc)
    : line_(std::move(line), *this), channel_(channel), tnc_(tnc), air_baud_(settings.air_baud),
      mycall_(address_of(settings.mycall)), radio_(settings.radio), link_(link_settings()), refuser_(refuser_settings())
{
}

ax25::LinkSettings KissTnc::link_settings() const
{
    ax25::LinkSettings s;
    s.mycall = mycall_;
    s.maxframe = radio_.maxframe;
    s.emaxframe = radio_.emaxframe;
    s.frack_ms = static_cast<int64_t>(radio_.frack) * 1000;
    s.retry = radio_.retry;
    s.check_ms = static_cast<int64_t>(radio_.check) * 10000;
    s.paclen = radio_.paclen;
    s.air_bytes_per_s = air_baud_ / 8;  // HDLC: eight bits a byte, no start or stop bit
    s.txdelay_ms = radio_.txdelay >= 0 ? radio_.txdelay * 10 : USUAL_TXDELAY_MS;
    return s;
}

ax25::LinkSettings KissTnc::refuser_settings() const
{
    ax25::LinkSettings s = link_settings();
    s.accept = false;
    return s;
}

bool KissTnc::start(int ms, int64_t now, std::string& error)
{
    return line_.start(ms, now, error);
}

// --- The line ---

void KissTnc::line_opened(int64_t)
{
    decoder_.reset();
    told_drops_ = false;
    sent_ = RadioSettings{};
    sent_.txdelay = sent_.persist = sent_.slottime = sent_.fulldup = -1;
    send_parameters();
}

void KissTnc::line_lost(int64_t)
{
    // Whatever the link was, it is gone with the line: no frame can say so.
    link_ = ax25::Link(link_settings());
    refuser_ = ax25::Link(refuser_settings());
    pending_.clear();
    closing_ = false;
    tnc_.air_lost();
}

void KissTnc::line_bytes(std::string_view bytes, int64_t now)
{
    std::vector<kiss::Frame> frames;
    std::vector<kiss::Dropped> dropped;
    decoder_.feed(bytes, frames, dropped);
    for (const kiss::Dropped& d : dropped)
        said_dropped(d);
    for (const kiss::Frame& f : frames)
        heard(f, now);
    flush();
}

// What the decoder drops (noise between frames, a bad escape, a frame too long) is
// said once for each opening of the line: a TNC that sends it sends much.
void KissTnc::said_dropped(const kiss::Dropped& d)
{
    if (told_drops_)
        return;
    told_drops_ = true;
    std::fprintf(stderr, "tncsim: dropped %zu bytes from the KISS TNC at %s: %s (any more such are dropped unsaid)\n",
                 d.bytes, line_.shown().c_str(), kiss::describe(d.reason));
}

// The channel's parameters that are set and not yet sent.
void KissTnc::send_parameters()
{
    if (!line_.up())
        return;
    struct Parameter {
        int RadioSettings::*field;
        kiss::Command command;
    };
    static constexpr Parameter PARAMETERS[] = {
        {&RadioSettings::txdelay, kiss::Command::txdelay},
        {&RadioSettings::persist, kiss::Command::persist},
        {&RadioSettings::slottime, kiss::Command::slot_time},
        {&RadioSettings::fulldup, kiss::Command::full_duplex},
    };
    for (const Parameter& p : PARAMETERS) {
        const int v = radio_.*p.field;
        if (v < 0 || v == sent_.*p.field)
            continue;
        line_.write(kiss::encode_parameter(channel_, p.command, static_cast<uint8_t>(v)));
        sent_.*p.field = v;
    }
}

// A frame heard on our port: to the monitor, then to the link whose it is.
void KissTnc::heard(const kiss::Frame& k, int64_t now)
{
    if (k.port != channel_ || k.command != kiss::Command::data)
        return;
    ax25::Frame f;
    ax25::DecodeError e = ax25::decode(k.payload, ax25::Modulo::mod8, f);
    const bool linked = link_.state() != ax25::State::disconnected;
    const bool of_link = (e == ax25::DecodeError::none || ax25::addresses_read(e)) && linked &&
                         ax25::frame_for_link(f, link_.mycall(), link_.peer());
    if (of_link && link_.modulo() == ax25::Modulo::mod128)
        e = ax25::decode(k.payload, ax25::Modulo::mod128, f);  // a frame does not say its modulo
    if (!linked)
        longest_heard_ = 0;  // a new link: its peer's frames are yet to be heard
    if (e != ax25::DecodeError::none) {
        if (of_link && ax25::addresses_read(e))
            link_.receive_invalid(f, e, now);
        return;
    }
    if (of_link)
        peer_sending(k.payload.size(), now);
    std::string line;
    if (ax25::monitor_line(f, ax25::MonitorOptions{}, line))
        tnc_.monitor_frame(line);
    if (!linked || of_link)
        link_.receive(f, now);
    else
        refuser_.receive(f, now);
}

// A frame of the peer has been heard. Its window may go on in the same transmission,
// and a simplex radio hears nothing while it transmits, so an acknowledgement sent now
// could cost the rest of the window. Over KISS the carrier cannot be seen; the link
// waits as long as the peer's longest frame yet takes on the air: if no other frame
// has come by then, the transmission is over. (A TNC that senses the carrier holds an
// early one back anyway, but it then acknowledges less than has come.)
void KissTnc::peer_sending(std::size_t bytes, int64_t now)
{
    longest_heard_ = std::max(longest_heard_, bytes);
    if (air_baud_ <= 0)
        return;
    const int64_t bits = static_cast<int64_t>(longest_heard_ + FRAMING_BYTES) * 8 * 6 / 5;
    link_.channel_heard(now, (bits * 1000 + air_baud_ - 1) / air_baud_ + NEXT_FRAME_MARGIN_MS);
}

// The frames the links have to send go to the TNC; what the link tells waits for
// deliver(), out of the Tnc's own calls into this.
void KissTnc::flush()
{
    for (ax25::Link* l : {&link_, &refuser_}) {
        ax25::LinkOutput out = l->take();
        for (const ax25::Frame& f : out.frames)
            line_.write(kiss::encode_data(channel_, ax25::encode(f)));
        if (l == &link_)
            pending_.insert(pending_.end(), out.indications.begin(), out.indications.end());
    }
}

void KissTnc::deliver()
{
    // An answer to an indication (a link the TNC has no use for, cleared) may tell
    // more; each round is what the last one said.
    for (int round = 0; round < 4 && !pending_.empty(); ++round) {
        const std::vector<ax25::Indication> told = std::move(pending_);
        pending_.clear();
        for (const ax25::Indication& i : told)
            indication(i);
        flush();
    }
}

void KissTnc::indication(const ax25::Indication& i)
{
    switch (i.kind) {
    case ax25::IndicationKind::connected:
        closing_ = false;
        if (!tnc_.air_connected(i.data, i.flag)) {
            closing_ = true;
            link_.disconnect(monotonic_ms());
        }
        break;
    case ax25::IndicationKind::disconnected:
        closing_ = false;
        tnc_.air_disconnected(i.reason == ax25::Reason::retries);
        break;
    case ax25::IndicationKind::data: tnc_.air_data(i.data); break;
    case ax25::IndicationKind::peer_busy:
    case ax25::IndicationKind::frame_rejected:
    case ax25::IndicationKind::reset:
    case ax25::IndicationKind::error: break;  // the link deals with them
    }
}

// --- The server's loop ---

void KissTnc::on_poll(short revents, int64_t now)
{
    if (revents != 0)
        line_.on_poll(revents, now);
    deliver();
}

void KissTnc::advance(int64_t now)
{
    line_.advance(now);
    link_.advance(now);
    refuser_.advance(now);
    flush();
    deliver();
}

int64_t KissTnc::next_event() const
{
    if (!pending_.empty())
        return 0;
    int64_t next = -1;
    for (const int64_t t : {line_.next_event(), link_.next_event(), refuser_.next_event()})
        if (t >= 0 && (next < 0 || t < next))
            next = t;
    return next;
}

void KissTnc::finish(int ms)
{
    const int64_t end = monotonic_ms() + ms;
    if (line_.up() && link_.up()) {
        link_.disconnect(monotonic_ms());
        flush();
    }
    while (line_.up() && link_.state() != ax25::State::disconnected) {
        const int64_t left = end - monotonic_ms();
        if (left <= 0)
            break;
        pollfd p{line_.fd(), line_.poll_events(), 0};
        const int64_t due = link_.next_event();
        const int64_t wait = due >= 0 ? std::clamp<int64_t>(due - monotonic_ms(), 0, left) : left;
        if (::poll(&p, 1, static_cast<int>(wait)) > 0)
            line_.on_poll(p.revents, monotonic_ms());
        advance(monotonic_ms());
    }
    line_.finish(static_cast<int>(std::max<int64_t>(0, end - monotonic_ms())));
}

// --- TncAir ---

void KissTnc::air_mycall(std::string_view call)
{
    mycall_ = address_of(call);
    link_.configure(link_settings());
    refuser_.configure(refuser_settings());
}

bool KissTnc::air_connect(std::string_view mycall, std::string_view call, const std::vector<std::string>& via)
{
    if (!line_.up())
        return false;
    if (!ax25::same_station(address_of(mycall), mycall_))
        air_mycall(mycall);
    std::vector<ax25::Address> path;
    path.reserve(via.size());
    for (const std::string& v : via)
        path.push_back(address_of(v));
    pending_.clear();  // whatever an earlier link still had to say is void
    closing_ = false;
    longest_heard_ = 0;
    if (!link_.connect(address_of(call), path, monotonic_ms()))
        return false;
    flush();
    return true;
}

// Frames are taken while the link has less than a window of them waiting to go, so
// that the TNC's buffer fills (and XOFF holds the terminal back) while the radio is
// busy, and the window is always full while there is data.
bool KissTnc::air_can_send() const
{
    return line_.up() && link_.up() && !closing_ && link_.room() >= LONGEST_TNC_FRAME &&
           link_.unsent() < static_cast<std::size_t>(link_.window()) * radio_.paclen;
}

void KissTnc::air_send(std::string_view frame)
{
    if (!link_.up() || closing_)
        return;
    link_.send(frame, monotonic_ms());
    flush();
}

bool KissTnc::air_all_sent() const
{
    return link_.all_acknowledged();
}

// A link up is cleared with DISC and ends with the answer; a connect is given up at
// once, its SABMs stopped, and the TNC (which gave it up) is told nothing more.
void KissTnc::air_disconnect()
{
    const bool up = link_.up();
    link_.disconnect(monotonic_ms());
    flush();
    if (up)
        closing_ = true;
    else
        pending_.clear();
}

void KissTnc::air_settings(const RadioSettings& radio)
{
    radio_ = radio;
    radio_.paclen = std::clamp<std::size_t>(radio_.paclen, 1, LONGEST_TNC_FRAME);
    link_.configure(link_settings());
    refuser_.configure(refuser_settings());
    send_parameters();
}
