#include "agw_client.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "agw_monitor.h"
#include "platform/posix/clock.h"
#include "program_name.h"
#include "record.h"

namespace {

constexpr int64_t CONNECT_MS = 5000;        // a reconnect that takes longer has failed
constexpr int64_t QUESTION_EVERY_MS = 250;  // while frames are unacknowledged
constexpr int64_t QUESTION_UNANSWERED_MS = 5000;
// Data frames are handed over while less than OUT_HIGH_WATER waits for the modem, so
// they always fit OUT_LIMIT; past it, what the modem is sent unasked for (answers to
// its connects, above all) is dropped: a modem that floods and never reads costs no
// more than this.
constexpr std::size_t OUT_HIGH_WATER = 64 * 1024;
constexpr std::size_t OUT_LIMIT = 2 * OUT_HIGH_WATER;

// Reads the bytes from last to first, so the first ends up lowest: 02 01 00 00 gives 0, 0, 1, then
// 1 * 256 + 2 = 258. The cast to uint8_t keeps a byte of 0x80 or more from being sign-extended
// over the higher bits.
uint32_t le32(std::string_view bytes)
{
    uint32_t v = 0;
    for (std::size_t i = bytes.size(); i-- > 0;)
        v = (v << 8) | static_cast<uint8_t>(bytes[i]);
    return v;
}

bool contains(std::string_view text, std::string_view word)
{
    return text.find(word) != std::string_view::npos;
}

}  // namespace

bool parse_host_port(std::string_view text, std::string& host, std::string& port)
{
    // The last colon is the separator, so "[::1]:8000" splits into "[::1]" and "8000". An
    // unbracketed "::1:8000" leaves "::1" as the host and is refused below, because its end would
    // be ambiguous.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return false;
    std::string_view h = text.substr(0, colon);
    const std::string_view p = text.substr(colon + 1);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']')
        h = h.substr(1, h.size() - 2);
    else if (contains(h, ":") || contains(h, "[") || contains(h, "]"))
        return false;
    int n = 0;
    // Comparing end with the end of the text refuses trailing characters, as in "80x"; a number
    // too large for int comes back in ec. host and port are written only after every check has
    // passed.
    const auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), n);
    if (h.empty() || ec != std::errc() || end != p.data() + p.size() || n < 1 || n > 65535)
        return false;
    host = std::string(h);
    port = std::string(p);
    return true;
}

AgwClient::AgwClient(std::string host, std::string port, const std::vector<Tnc*>& tncs)
    : host_(std::move(host)), port_(std::move(port)),
      shown_((contains(host_, ":") ? "[" + host_ + "]" : host_) + ":" + port_), redial_("the modem at " + shown_)
{
    for (Tnc* t : tncs)
        nodes_.push_back(std::make_unique<Node>(*this, *t));
    out_drops_ = Drops("the modem at " + shown_ + " does not take what it is sent: frames to it that do not fit " +
                           std::to_string(OUT_LIMIT / 1024) + " kB are dropped",
                       "frames to the modem at " + shown_ + " were dropped while it did not take them");
}

// Once the socket is writable: whether the connect went through.
bool AgwClient::connect_result(std::string& error)
{
    if (dial_result(sock_, error))
        return true;
    sock_.reset();
    state_ = State::down;
    return false;
}

bool AgwClient::start(int ms, int64_t now, std::string& error)
{
    std::string why;
    if (!resolve_dial(host_, port_, addresses_, why) || !dial_now(addresses_, ms, sock_, address_, why)) {
        error = "cannot reach the modem at " + shown_ + ": " + why;
        return false;
    }
    connected(now);
    return true;
}

void AgwClient::connected(int64_t now)
{
    state_ = State::up;
    redial_.opened(now);
    decoder_.reset();
    out_.clear();
    registered_.clear();
    register_calls();
    send('m', {}, {});  // the frames it hears, for MONITOR
    write_out(now);
}

void AgwClient::lost(const std::string& why, int64_t now)
{
    redial_.lost(why, now);
    sock_.reset();
    state_ = State::down;
    out_.clear();
    out_drops_.ended();
    registered_.clear();
    for (const auto& node : nodes_) {
        node->clear_link();
        node->tnc.air_lost();
    }
}

short AgwClient::poll_events() const
{
    if (state_ == State::connecting)
        return POLLOUT;
    return static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT));
}

void AgwClient::on_poll(short revents, int64_t now)
{
    if (state_ == State::connecting) {
        std::string why;
        if (connect_result(why))
            connected(now);
        else
            redial_.later(now);
        return;
    }
    if (revents & POLLOUT)
        write_out(now);
    if (sock_ && (revents & (POLLIN | POLLHUP | POLLERR)))
        read_in(now);
}

void AgwClient::advance(int64_t now)
{
    if (state_ == State::down && redial_.due(now)) {
        std::string why;
        if (begin_dial_next(addresses_, address_, sock_, why)) {
            state_ = State::connecting;
            connect_deadline_ = now + CONNECT_MS;
        } else {
            redial_.later(now);
        }
    }
    if (state_ == State::connecting && now >= connect_deadline_) {
        sock_.reset();
        state_ = State::down;
        address_ = (address_ + 1) % addresses_.size();
        redial_.later(now);
    }
    if (state_ != State::up)
        return;
    redial_.check(now);
    for (const auto& node : nodes_) {
        if (node->gave_up(now)) {
            // A modem that does not count a link's frames: send without a window.
            counts_ = false;
            for (const auto& n : nodes_)
                n->uncounted();
        }
    }
    if (counts_)
        for (const auto& node : nodes_)
            node->ask(now);
    write_out(now);
}

int64_t AgwClient::next_event() const
{
    int64_t next = -1;
    auto consider = [&next](int64_t t) {
        if (t >= 0 && (next < 0 || t < next))
            next = t;
    };
    consider(redial_.next_event());
    if (state_ == State::connecting)
        consider(connect_deadline_);
    if (state_ == State::up)
        for (const auto& node : nodes_)
            consider(counts_ ? node->next_question() : -1);
    return next;
}

void AgwClient::send(char kind, std::string_view from, std::string_view to, std::string_view data, uint8_t pid)
{
    if (state_ != State::up)
        return;
    if (out_.size() + AGW_HEADER_SIZE + data.size() > OUT_LIMIT) {
        out_drops_.drop(1);
        return;
    }
    out_ += agw_encode(agw_frame(kind, from, to, data, pid));
}

void AgwClient::write_out(int64_t now)
{
    if (state_ != State::up)
        return;
    if (const int e = write_pending(sock_, out_))
        lost(std::strerror(e), now);
}

void AgwClient::read_in(int64_t now)
{
    char buf[8192];
    // One read per call. Anything beyond 8192 bytes stays in the socket and makes the next poll
    // return at once.
    const ssize_t n = ::recv(sock_.get(), buf, sizeof buf, 0);
    if (n == 0) {
        lost("it closed the connection", now);
        return;
    }
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            lost(std::strerror(errno), now);
        return;
    }
    std::vector<AgwFrame> frames;
    if (!decoder_.feed(std::string_view(buf, static_cast<std::size_t>(n)), frames)) {
        lost("what it sent is not AGW", now);
        return;
    }
    for (const AgwFrame& f : frames) {
        on_frame(f, now);
        if (state_ != State::up)
            return;
    }
}

// Whether a frame is about the link: the modem names the other station as "from" and
// ours as "to" in most answers, the other way round in some ('Y').
bool AgwClient::Node::on_link(const AgwFrame& f) const
{
    if (link_call_.empty())
        return false;
    return (same_station(f.call_from, link_call_) && same_station(f.call_to, link_mycall_)) ||
           (same_station(f.call_from, link_mycall_) && same_station(f.call_to, link_call_));
}

// The TNC whose link a frame is about, if any: no two hold the same pair of calls.
AgwClient::Node* AgwClient::link_of(const AgwFrame& f)
{
    for (const auto& node : nodes_)
        if (node->on_link(f))
            return node.get();
    return nullptr;
}

// A frame about no link held here: the modem hands its client the
// links for the calls the client registered, so the frame must be for one of ours,
// from a station whose call is a callsign. Anything else is dropped, and said once.
bool AgwClient::for_us(const AgwFrame& f)
{
    std::string call;
    bool* told = nullptr;
    std::string what;
    if (!registered(f.call_to)) {
        told = &told_unregistered_;
        what = "to " + quote_bytes(f.call_to) + ", a callsign not registered here";
    } else if (!parse_callsign(f.call_from, call)) {
        told = &told_no_callsign_;
        what = "from " + quote_bytes(f.call_from) + ", which is no callsign";
    } else {
        return true;
    }
    if (!*told)
        std::fprintf(stderr, "%s: dropped a '%c' frame from the modem at %s: %s (any more such are dropped unsaid)\n",
                     program_name(), f.kind, shown_.c_str(), what.c_str());
    *told = true;
    return false;
}

void AgwClient::on_frame(const AgwFrame& f, int64_t)
{
    Node* node = link_of(f);
    if ((f.kind == 'C' || f.kind == 'D' || f.kind == 'd') && node == nullptr && !for_us(f))
        return;
    std::string line;
    switch (f.kind) {
    case 'X':
        // An answer for a call given up since is no news; a registered call is a callsign.
        if (registered(f.call_from) && (f.data.empty() || f.data[0] != 1))
            std::fprintf(stderr, "%s: the modem at %s refused the callsign %s\n", program_name(), shown_.c_str(),
                         f.call_from.c_str());
        break;
    case 'C':
        if (node != nullptr)
            node->connected(f);
        else
            on_connected(f);
        break;
    case 'D':
        if (node != nullptr && node->up())
            node->tnc.air_data(f.data);
        break;
    case 'd':
        if (node != nullptr)
            node->disconnected(f);
        break;
    case 'Y':
        if (node != nullptr)
            node->outstanding(f);
        break;
    default:
        if (agw_monitor_line(f, line))
            for (const auto& n : nodes_)
                n->tnc.monitor_frame(line);
        break;
    }
}

// The answer to the connect asked for ("*** CONNECTED With Station ..."). On a link up
// it is the modem's news that the station set the link up afresh (its connect crossed
// our answer, or it lost track): the link goes on, as a TNC's does, and the modem has
// thrown away what it had not yet had acknowledged, so its count starts again.
void AgwClient::Node::connected(const AgwFrame& f)
{
    const bool again = link_up_;
    link_up_ = true;
    outstanding_ = 0;
    questions_.clear();
    sent_before_link_ = sent_;
    if (!again && !tnc.air_connected(f.call_from, false))
        air_disconnect();
}

// A station calling us ("*** CONNECTED To Station ..."), on no link held here: to the
// first TNC that holds the call it called and has no link. With none, and for a
// connect that the TNC gave up before the modem made it, it is turned away: one link
// a TNC, as on a TNC-2.
void AgwClient::on_connected(const AgwFrame& f)
{
    if (!contains(f.data, "CONNECTED With")) {
        for (const auto& node : nodes_)
            if (!node->holds() && same_station(node->mycall, f.call_to) && node->called(f))
                return;
    }
    send('d', f.call_to, f.call_from);
}

bool AgwClient::Node::called(const AgwFrame& f)
{
    if (!tnc.air_connected(f.call_from, true))
        return false;
    link_mycall_ = f.call_to;
    link_call_ = f.call_from;
    link_up_ = true;
    outstanding_ = 0;
    sent_before_link_ = sent_;
    modem_.register_calls();
    return true;
}

void AgwClient::Node::disconnected(const AgwFrame& f)
{
    const bool retried_out = contains(f.data, "RETRYOUT");
    clear_link();
    modem_.register_calls();
    tnc.air_disconnected(retried_out);
}

// The modem's count of the link's frames not yet acknowledged. One above what the
// link has been handed is no count (0xFFFFFFFF has been seen): the question is left
// unanswered, and once it has waited as long as any, the links go on without a window.
void AgwClient::Node::outstanding(const AgwFrame& f)
{
    if (questions_.empty() || f.data.size() < 4)
        return;
    const uint64_t sent_then = questions_.front().first;
    const uint32_t count = le32(std::string_view(f.data).substr(0, 4));
    if (count > sent_then - sent_before_link_)
        return;
    questions_.pop_front();
    outstanding_ = count + static_cast<uint32_t>(sent_ - sent_then);
}

void AgwClient::Node::ask(int64_t now)
{
    if (link_up_ && outstanding_ > 0 && questions_.empty() && now >= next_question_) {
        modem_.send('Y', link_mycall_, link_call_);
        questions_.emplace_back(sent_, now);
        next_question_ = now + QUESTION_EVERY_MS;
    }
}

int64_t AgwClient::Node::next_question() const
{
    if (!questions_.empty())
        return questions_.front().second + QUESTION_UNANSWERED_MS;
    return link_up_ && outstanding_ > 0 ? next_question_ : -1;
}

bool AgwClient::Node::gave_up(int64_t now)
{
    return !questions_.empty() && now - questions_.front().second >= QUESTION_UNANSWERED_MS;
}

void AgwClient::Node::uncounted()
{
    questions_.clear();
    outstanding_ = 0;
}

bool AgwClient::registered(std::string_view call) const
{
    return std::any_of(registered_.begin(), registered_.end(),
                       [call](const std::string& r) { return same_station(r, call); });
}

void AgwClient::Node::clear_link()
{
    link_mycall_.clear();
    link_call_.clear();
    link_up_ = false;
    closing_ = false;
    outstanding_ = 0;
    questions_.clear();
}

// The modem takes links for every TNC's callsign, and for the call of a link still up
// after its TNC's callsign changed; each call once, however many TNCs hold it.
void AgwClient::register_calls()
{
    std::vector<std::string> wanted;
    auto want = [&wanted](const std::string& call) {
        if (!call.empty() &&
            std::none_of(wanted.begin(), wanted.end(), [&](const std::string& w) { return same_station(w, call); }))
            wanted.push_back(call);
    };
    for (const auto& node : nodes_) {
        want(node->mycall);
        want(node->link_mycall_);
    }
    for (const std::string& call : registered_)
        if (std::find(wanted.begin(), wanted.end(), call) == wanted.end())
            send('x', call, {});
    for (const std::string& call : wanted)
        if (std::find(registered_.begin(), registered_.end(), call) == registered_.end())
            send('X', call, {});
    registered_ = wanted;
}

bool AgwClient::linked() const
{
    return std::any_of(nodes_.begin(), nodes_.end(), [](const auto& n) { return n->holds(); });
}

// On the air a link is known by its two calls: another TNC that holds a link (or is
// making one) between the same two has it.
bool AgwClient::pair_taken(const Node& asking, std::string_view mycall, std::string_view call) const
{
    for (const auto& node : nodes_)
        if (node.get() != &asking && node->holds() && same_station(node->link_mycall_, mycall) &&
            same_station(node->link_call_, call))
            return true;
    return false;
}

void AgwClient::finish(int ms)
{
    const int64_t end = monotonic_ms() + ms;
    if (state_ == State::up)
        for (const auto& node : nodes_)
            if (node->holds())
                node->air_disconnect();
    while (state_ == State::up && linked()) {
        const int64_t left = end - monotonic_ms();
        if (left <= 0)
            break;
        pollfd p{sock_.get(), poll_events(), 0};
        if (::poll(&p, 1, static_cast<int>(left)) > 0)
            on_poll(p.revents, monotonic_ms());
    }
    write_out(monotonic_ms());
    out_drops_.ended();
}

void AgwClient::Node::air_mycall(std::string_view call)
{
    mycall = std::string(call);
    modem_.register_calls();
}

AirConnect AgwClient::Node::air_connect(std::string_view my, std::string_view call, const std::vector<std::string>& via)
{
    if (modem_.state_ != State::up)
        return AirConnect::no_modem;
    if (modem_.pair_taken(*this, my, call))
        return AirConnect::link_busy;
    clear_link();
    link_mycall_ = std::string(my);
    link_call_ = std::string(call);
    modem_.register_calls();
    if (via.empty())
        modem_.send('C', link_mycall_, link_call_);
    else
        modem_.send('v', link_mycall_, link_call_, agw_via_data(via));
    return AirConnect::asked;
}

bool AgwClient::Node::air_can_send() const
{
    return modem_.state_ == State::up && link_up_ && !closing_ && modem_.out_.size() < OUT_HIGH_WATER &&
           (!modem_.counts_ || outstanding_ < MAXFRAME);
}

void AgwClient::Node::air_send(std::string_view frame)
{
    // Never data for a link that the modem has not connected: it has nowhere to go.
    if (!link_up_ || closing_)
        return;
    for (std::size_t at = 0; at < frame.size(); at += MAX_FRAME_DATA) {
        modem_.send('D', link_mycall_, link_call_, frame.substr(at, MAX_FRAME_DATA), AGW_PID_TEXT);
        ++sent_;
        ++outstanding_;
    }
    next_question_ = 0;  // ask at once how they fare
}

bool AgwClient::Node::air_all_sent() const
{
    return !modem_.counts_ || (outstanding_ == 0 && questions_.empty());
}

// A link that is up ends when the modem says so; a connect still being made is
// forgotten at once (should the modem make it after all, it is turned away).
void AgwClient::Node::air_disconnect()
{
    if (link_call_.empty() || closing_)
        return;
    modem_.send('d', link_mycall_, link_call_);
    if (link_up_) {
        closing_ = true;
    } else {
        clear_link();
        modem_.register_calls();
    }
}
