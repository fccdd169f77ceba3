#include "kiss_tnc.h"

#include <poll.h>

#include <algorithm>
#include <cstdio>

#include "ax25/monitor.h"
#include "ax25/path.h"
#include "platform/posix/clock.h"
#include "program_name.h"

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

int64_t txdelay_ms(const RadioSettings& radio)
{
    return radio.txdelay >= 0 ? radio.txdelay * 10 : USUAL_TXDELAY_MS;
}

ax25::LinkSettings link_settings_of(const ax25::Address& mycall, const RadioSettings& radio, int air_baud)
{
    ax25::LinkSettings s;
    s.mycall = mycall;
    s.maxframe = radio.maxframe;
    s.emaxframe = radio.emaxframe;
    s.frack_ms = static_cast<int64_t>(radio.frack) * 1000;
    s.retry = radio.retry;
    s.check_ms = static_cast<int64_t>(radio.check) * 10000;
    s.paclen = radio.paclen;
    s.air_bytes_per_s = air_baud / 8;  // HDLC: eight bits a byte, no start or stop bit
    s.txdelay_ms = txdelay_ms(radio);
    return s;
}

}  // namespace

KissTnc::KissTnc(KissLineSpec line, uint8_t channel, const TncSettings& settings, const std::vector<Tnc*>& tncs)
    : line_(std::move(line), *this), channel_(channel), air_baud_(settings.air_baud), set_(settings.radio),
      station_(tncs.size(), link_settings_of(address_of(settings.mycall), settings.radio, settings.air_baud),
               channel_settings(settings.radio))
{
    for (std::size_t i = 0; i < tncs.size(); ++i)
        nodes_.push_back(std::make_unique<Node>(*this, i, *tncs[i], settings));
}

ax25::ChannelSettings KissTnc::channel_settings(const RadioSettings& radio) const
{
    ax25::ChannelSettings c;
    c.air_bytes_per_s = air_baud_ / 8;
    c.txdelay_ms = txdelay_ms(radio);
    return c;
}

bool KissTnc::start(int ms, int64_t now, std::string& error)
{
    return line_.start(ms, now, error);
}

// --- One TNC's link ---

KissTnc::Node::Node(KissTnc& radio, std::size_t index, Tnc& t, const TncSettings& settings)
    : tnc(t), radio_(radio), index_(index), air_baud_(settings.air_baud), mycall_(address_of(settings.mycall)),
      settings_(settings.radio)
{
}

ax25::LinkSettings KissTnc::Node::link_settings() const
{
    return link_settings_of(mycall_, settings_, air_baud_);
}

void KissTnc::Node::indication(const ax25::Indication& i)
{
    switch (i.kind) {
    case ax25::IndicationKind::connected:
        closing_ = false;
        if (!tnc.air_connected(i.data, i.flag)) {
            closing_ = true;
            link().disconnect(monotonic_ms());
        }
        break;
    case ax25::IndicationKind::disconnected:
        closing_ = false;
        tnc.air_disconnected(i.reason == ax25::Reason::retries);
        break;
    case ax25::IndicationKind::data: tnc.air_data(i.data); break;
    case ax25::IndicationKind::peer_busy:
    case ax25::IndicationKind::frame_rejected:
    case ax25::IndicationKind::reset:
    case ax25::IndicationKind::error: break;  // the link deals with them
    }
}

bool KissTnc::Node::deliver()
{
    const std::vector<ax25::Indication> told = radio_.station_.indications(index_);
    for (const ax25::Indication& i : told)
        indication(i);
    return !told.empty();
}

void KissTnc::Node::lost()
{
    closing_ = false;
    tnc.air_lost();
}

void KissTnc::Node::air_mycall(std::string_view call)
{
    mycall_ = address_of(call);
    radio_.station_.configure(index_, link_settings());
}

AirConnect KissTnc::Node::air_connect(std::string_view mycall, std::string_view call,
                                      const std::vector<std::string>& via)
{
    if (!radio_.line_.up())
        return AirConnect::no_modem;
    if (!ax25::same_station(address_of(mycall), mycall_))
        air_mycall(mycall);
    const ax25::Address peer = address_of(call);
    if (radio_.station_.pair_taken(index_, mycall_, peer))
        return AirConnect::link_busy;
    std::vector<ax25::Address> path;
    path.reserve(via.size());
    for (const std::string& v : via)
        path.push_back(address_of(v));
    radio_.station_.indications(index_);  // whatever an earlier link still had to say is void
    closing_ = false;
    if (!link().connect(peer, path, monotonic_ms()))
        return AirConnect::no_modem;
    radio_.flush();
    return AirConnect::asked;
}

// Frames are taken while the link has less than a window of them waiting to go or to
// be acknowledged, so that the TNC's buffer fills (and XOFF holds the terminal back)
// while the radio is busy, and the window is full while there is data. With several
// links up the window is shared among them: each has its part on the air, then the
// far stations answer, as one link with the whole window would have it; a link with
// the whole window each would hold the channel for minutes, and the answers that the
// far stations could not send meanwhile (a simplex radio hears nothing while it
// transmits) hold their links back unevenly.
bool KissTnc::Node::air_can_send() const
{
    const ax25::Link& l = link();
    std::size_t up = 0;
    for (std::size_t i = 0; i < radio_.station_.size(); ++i)
        up += radio_.station_.link(i).up() ? 1 : 0;
    const std::size_t frames =
        std::max<std::size_t>(1, static_cast<std::size_t>(l.window()) / std::max<std::size_t>(1, up));
    return radio_.line_.up() && l.up() && !closing_ && l.room() >= LONGEST_TNC_FRAME &&
           l.unsent() + l.unacknowledged() < frames * settings_.paclen;
}

void KissTnc::Node::air_send(std::string_view frame)
{
    if (!link().up() || closing_)
        return;
    link().send(frame, monotonic_ms());
    radio_.flush();
}

bool KissTnc::Node::air_all_sent() const
{
    return link().all_acknowledged();
}

// A link up is cleared with DISC and ends with the answer; a connect is given up at
// once, its SABMs stopped, and the TNC (which gave it up) is told nothing more.
void KissTnc::Node::air_disconnect()
{
    const bool up = link().up();
    link().disconnect(monotonic_ms());
    radio_.flush();
    if (up) {
        closing_ = true;
    } else {
        radio_.station_.indications(index_);
    }
}

void KissTnc::Node::air_settings(const RadioSettings& radio)
{
    settings_ = radio;
    settings_.paclen = std::clamp<std::size_t>(settings_.paclen, 1, LONGEST_TNC_FRAME);
    radio_.station_.configure(index_, link_settings());
    radio_.send_parameters(radio);
}

// --- The line ---

void KissTnc::line_opened(int64_t)
{
    decoder_.reset();
    told_drops_ = false;
    sent_ = RadioSettings{};
    sent_.txdelay = sent_.persist = sent_.slottime = sent_.fulldup = -1;
    send_parameters(set_);
}

void KissTnc::line_lost(int64_t)
{
    // Whatever the links were, they are gone with the line: no frame can say so.
    station_.reset();
    longest_heard_ = 0;
    for (const auto& node : nodes_)
        node->lost();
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
    std::fprintf(stderr, "%s: dropped %zu bytes from the KISS TNC at %s: %s (any more such are dropped unsaid)\n",
                 program_name(), d.bytes, line_.shown().c_str(), kiss::describe(d.reason));
}

// The channel's parameters that a TNC has set and that are not yet sent: the channel
// is one, so the last TNC to set one sets it for all.
void KissTnc::send_parameters(const RadioSettings& radio)
{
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
        const int v = radio.*p.field;
        if (v < 0)
            continue;
        set_.*p.field = v;
        if (!line_.up() || v == sent_.*p.field)
            continue;
        line_.write(kiss::encode_parameter(channel_, p.command, static_cast<uint8_t>(v)));
        sent_.*p.field = v;
    }
    station_.set_channel(channel_settings(set_));
}

// A frame heard on our port: to every TNC's monitor, then to the link whose it is.
void KissTnc::heard(const kiss::Frame& k, int64_t now)
{
    if (k.port != channel_ || k.command != kiss::Command::data)
        return;
    ax25::Frame f;
    ax25::DecodeError e = ax25::decode(k.payload, ax25::Modulo::mod8, f);
    if (e != ax25::DecodeError::none && !ax25::addresses_read(e))
        return;
    const std::size_t to = station_.route(f);
    const bool of_link = to < station_.size() && station_.link(to).state() != ax25::State::disconnected;
    if (of_link && station_.modulo(to) == ax25::Modulo::mod128)
        e = ax25::decode(k.payload, ax25::Modulo::mod128, f);  // a frame does not say its modulo
    if (e != ax25::DecodeError::none) {
        station_.receive_invalid(to, f, e, now);
        return;
    }
    if (air_baud_ > 0)
        station_.channel_busy(now, air_ms(k.payload.size()));
    if (of_link)
        peer_sending(k.payload.size(), now);
    std::string line;
    if (ax25::monitor_line(f, ax25::MonitorOptions{}, line))
        for (const auto& node : nodes_)
            node->tnc.monitor_frame(line);
    station_.receive(to, f, now);
}

// A frame of a link's peer has been heard. Its window may go on in the same
// transmission, and the other links' peers may follow it, and a simplex radio hears
// nothing while it transmits, so an acknowledgement sent now could cost the rest.
// Over KISS the carrier cannot be seen; the links wait as long as the peers' longest
// frame yet takes on the air: if no other frame has come by then, the transmission is
// over. (A TNC that senses the carrier holds an early one back anyway, but it then
// acknowledges less than has come.)
void KissTnc::peer_sending(std::size_t bytes, int64_t now)
{
    longest_heard_ = std::max(longest_heard_, bytes);
    if (air_baud_ > 0)
        station_.channel_heard(now, air_ms(longest_heard_) + NEXT_FRAME_MARGIN_MS);
}

// How long a frame of `bytes` takes on the air, at most.
int64_t KissTnc::air_ms(std::size_t bytes) const
{
    const int64_t bits = static_cast<int64_t>(bytes + FRAMING_BYTES) * 8 * 6 / 5;
    return (bits * 1000 + air_baud_ - 1) / air_baud_;
}

// The frames whose turn it is go to the TNC, each shown to the monitors of the TNCs
// beside the one that sends it, as their radios would hear it; what the links tell
// waits for deliver(), out of the Tnc's own calls into this.
void KissTnc::flush()
{
    const int64_t now = monotonic_ms();
    bool linked = false;
    for (std::size_t i = 0; i < station_.size(); ++i)
        linked = linked || station_.link(i).state() != ax25::State::disconnected;
    if (!linked)
        longest_heard_ = 0;  // new links: their peers' frames are yet to be heard
    for (const ax25::Sent& s : station_.take(now)) {
        line_.write(kiss::encode_data(channel_, ax25::encode(s.frame)));
        std::string line;
        if (nodes_.size() < 2 || !ax25::monitor_line(s.frame, ax25::MonitorOptions{}, line))
            continue;
        for (std::size_t i = 0; i < nodes_.size(); ++i)
            if (i != s.from)
                nodes_[i]->tnc.monitor_frame(line);
    }
}

void KissTnc::deliver()
{
    // An answer to an indication (a link the TNC has no use for, cleared) may tell
    // more; each round is what the last one said.
    for (int round = 0; round < 4; ++round) {
        bool told = false;
        for (const auto& node : nodes_)
            told = node->deliver() || told;
        if (!told)
            break;
        flush();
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
    station_.advance(now);
    flush();
    deliver();
}

int64_t KissTnc::next_event() const
{
    int64_t next = -1;
    for (const int64_t t : {line_.next_event(), station_.next_event()})
        if (t >= 0 && (next < 0 || t < next))
            next = t;
    return next;
}

void KissTnc::finish(int ms)
{
    const int64_t end = monotonic_ms() + ms;
    auto linked = [this] {
        for (std::size_t i = 0; i < station_.size(); ++i)
            if (station_.link(i).state() != ax25::State::disconnected)
                return true;
        return false;
    };
    if (line_.up()) {
        for (std::size_t i = 0; i < station_.size(); ++i)
            if (station_.link(i).up())
                station_.link(i).disconnect(monotonic_ms());
        flush();
    }
    while (line_.up() && linked()) {
        const int64_t left = end - monotonic_ms();
        if (left <= 0)
            break;
        pollfd p{line_.fd(), line_.poll_events(), 0};
        const int64_t due = station_.next_event();
        const int64_t wait = due >= 0 ? std::clamp<int64_t>(due - monotonic_ms(), 0, left) : left;
        if (::poll(&p, 1, static_cast<int>(wait)) > 0)
            line_.on_poll(p.revents, monotonic_ms());
        advance(monotonic_ms());
    }
    line_.finish(static_cast<int>(std::max<int64_t>(0, end - monotonic_ms())));
}
