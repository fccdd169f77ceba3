#include "ax25/station.h"

#include <algorithm>

#include "ax25/path.h"

namespace ax25 {

namespace {

LinkSettings refusing(LinkSettings settings)
{
    settings.accept = false;
    return settings;
}

}  // namespace

Station::Station(std::size_t links, const LinkSettings& settings, const ChannelSettings& channel)
    : settings_(settings), channel_(channel), links_(links, Link(settings)), refuser_(refusing(settings)),
      queues_(links + 1), told_(links)
{
}

void Station::configure(std::size_t i, const LinkSettings& settings)
{
    links_.at(i).configure(settings);
}

bool Station::pair_taken(std::size_t i, const Address& mycall, const Address& peer) const
{
    for (std::size_t j = 0; j < links_.size(); ++j) {
        const Link& l = links_[j];
        if (j != i && l.state() != State::disconnected && same_station(l.mycall(), mycall) &&
            same_station(l.peer(), peer))
            return true;
    }
    return false;
}

std::size_t Station::route(const Frame& f) const
{
    for (std::size_t i = 0; i < links_.size(); ++i) {
        const Link& l = links_[i];
        if (l.state() != State::disconnected && frame_for_link(f, l.mycall(), l.peer()))
            return i;
    }
    for (std::size_t i = 0; i < links_.size(); ++i) {
        const Link& l = links_[i];
        if (l.state() == State::disconnected && frame_for_station(f, l.mycall()))
            return i;
    }
    // Addressed to a call that links hold, all of them busy.
    for (const Link& l : links_)
        if (frame_for_station(f, l.settings().mycall) || frame_for_station(f, l.mycall()))
            return REFUSER;
    return NONE;
}

Modulo Station::modulo(std::size_t to) const
{
    return to < links_.size() && links_[to].state() != State::disconnected ? links_[to].modulo() : Modulo::mod8;
}

void Station::receive(std::size_t to, const Frame& frame, int64_t now)
{
    if (to < links_.size()) {
        links_[to].receive(frame, now);
    } else if (to == REFUSER) {
        LinkSettings s = refusing(settings_);
        s.mycall = Address{frame.destination.call, frame.destination.ssid};
        refuser_.configure(s);
        refuser_.receive(frame, now);
    }
}

void Station::receive_invalid(std::size_t to, const Frame& addresses, DecodeError error, int64_t now)
{
    if (to < links_.size())
        links_[to].receive_invalid(addresses, error, now);
}

void Station::channel_heard(int64_t now, int64_t busy_ms)
{
    for (Link& l : links_)
        if (l.up())
            l.channel_heard(now, busy_ms);
}

void Station::channel_busy(int64_t now, int64_t ms)
{
    for (Link& l : links_)
        l.channel_busy(now, ms);
}

void Station::advance(int64_t now)
{
    for (Link& l : links_)
        l.advance(now);
    refuser_.advance(now);
}

int64_t Station::next_event() const
{
    int64_t next = -1;
    auto consider = [&next](int64_t t) {
        if (t >= 0 && (next < 0 || t < next))
            next = t;
    };
    for (const Link& l : links_)
        consider(l.next_event());
    consider(refuser_.next_event());
    const bool queued = std::any_of(queues_.begin(), queues_.end(), [](const auto& q) { return !q.empty(); });
    if (queued)
        consider(std::max<int64_t>(0, channel_free_ - channel_.lead_ms));
    return next;
}

// What a link has to transmit joins its queue; what it tells is kept for its TNC.
void Station::collect(std::size_t i, Link& link)
{
    LinkOutput out = link.take();
    std::deque<Frame>& q = queues_[i];
    for (Frame& f : out.frames) {
        if (q.size() >= channel_.queue_frames) {
            ++dropped_;  // a peer that floods us with polls: its answers are lost as on the air
            continue;
        }
        q.push_back(std::move(f));
    }
    if (i < told_.size())
        told_[i].insert(told_[i].end(), out.indications.begin(), out.indications.end());
    if (i < links_.size() && !out.frames.empty())
        reorder(q, links_[i].va());
}

// What waits of one link, in the order that moves its data soonest: between its U
// frames (set-up, clearing, XID: their order is the link's), acknowledgements and
// rejects first, then I frames oldest first, from V(A) on, so that a frame sent again
// to fill a gap does not wait behind new ones the peer could not yet deliver; of an I
// frame sent again while a copy still waits, the newer copy (its N(R) is fresher).
void Station::reorder(std::deque<Frame>& q, int va)
{
    auto key = [va](const Frame& f) {
        return is_supervisory(f.type) ? -1 : (f.ns - va + modulus(f.modulo)) % modulus(f.modulo);
    };
    auto start = q.begin();
    while (start != q.end()) {
        auto end = std::find_if(start, q.end(),
                                [](const Frame& f) { return f.type != FrameType::I && !is_supervisory(f.type); });
        std::stable_sort(start, end, [&](const Frame& a, const Frame& b) { return key(a) < key(b); });
        // Copies of the same I frame are side by side now, the newer last.
        for (auto it = start; it != end && std::next(it) != end;) {
            auto next = std::next(it);
            if (it->type == FrameType::I && next->type == FrameType::I && it->ns == next->ns) {
                it = q.erase(it);
                end = std::find_if(it, q.end(),
                                   [](const Frame& f) { return f.type != FrameType::I && !is_supervisory(f.type); });
            } else {
                it = next;
            }
        }
        start = end == q.end() ? end : std::next(end);
    }
}

// A frame from each queue in turn, while the channel has less than the lead before it.
void Station::schedule(int64_t now)
{
    const std::size_t n = queues_.size();
    for (;;) {
        if (channel_.air_bytes_per_s > 0 && channel_free_ - now > channel_.lead_ms)
            break;
        std::size_t pick = NONE;
        for (std::size_t k = 0; k < n && pick == NONE; ++k)
            if (!queues_[(next_ + k) % n].empty())
                pick = (next_ + k) % n;
        if (pick == NONE)
            break;
        Frame f = std::move(queues_[pick].front());
        queues_[pick].pop_front();
        if (channel_.air_bytes_per_s > 0) {
            const bool idle = channel_free_ <= now;
            const int64_t start = idle ? now + channel_.txdelay_ms : channel_free_;
            channel_free_ = start + air_time_ms(f, channel_.air_bytes_per_s);
            if (pick < links_.size())
                links_[pick].channel_wait(channel_free_);
        }
        out_.push_back(Sent{pick < links_.size() ? pick : REFUSER, std::move(f)});
        next_ = (pick + 1) % n;
    }
    project();
}

// The frames still waiting leave in turn after those handed out: each link's T1
// counts from when its last one will have left.
void Station::project()
{
    if (channel_.air_bytes_per_s <= 0)
        return;
    const std::size_t n = queues_.size();
    std::vector<std::size_t> at(n, 0);
    int64_t free = channel_free_;
    for (bool more = true; more;) {
        more = false;
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t i = (next_ + k) % n;
            if (at[i] >= queues_[i].size())
                continue;
            free += air_time_ms(queues_[i][at[i]++], channel_.air_bytes_per_s);
            if (i < links_.size())
                links_[i].channel_wait(free);
            more = true;
        }
    }
}

std::vector<Sent> Station::take(int64_t now)
{
    for (std::size_t i = 0; i < links_.size(); ++i)
        collect(i, links_[i]);
    collect(links_.size(), refuser_);
    schedule(now);
    std::vector<Sent> out = std::move(out_);
    out_.clear();
    return out;
}

std::vector<Indication> Station::indications(std::size_t i)
{
    std::vector<Indication> told = std::move(told_.at(i));
    told_[i].clear();
    return told;
}

void Station::reset()
{
    for (Link& l : links_)
        l = Link(l.settings());
    refuser_ = Link(refusing(settings_));
    for (auto& q : queues_)
        q.clear();
    for (auto& t : told_)
        t.clear();
    out_.clear();
    channel_free_ = 0;
}

}  // namespace ax25
