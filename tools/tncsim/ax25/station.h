// The links of one radio: several TNCs on one channel, each with a Link of its own,
// as a KISS TNC under our own link layer carries them.
//
// It gives each frame heard to the link it is for, by its addresses: the link that
// holds the pair of stations it is between (our call with SSID and the other's),
// else the lowest-numbered link with no link up whose MYCALL the frame is addressed
// to, else, when every link holding that call is busy, a link that takes no
// connects and answers as a busy station does (DM). On the air a link is known by
// its pair of addresses, so no two links may hold the same pair (pair_taken()).
//
// What the links transmit goes through one queue: a frame from each link in turn,
// handed out no further ahead of the channel than `lead_ms`, so that no link's
// window holds back another's acknowledgements and none is starved. Each link is
// told when its frames will have left (Link::channel_wait), so that a busy
// neighbour does not make its T1 run out.
//
// No I/O and no clock, as Link: the time is handed in, and after each call on the
// station or on one of its links take() gives the frames to transmit now, in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

#include "ax25/link.h"

namespace ax25 {

struct ChannelSettings {
    int air_bytes_per_s = 0;  // the channel's rate; 0: frames are handed out at once
    int64_t txdelay_ms = 0;   // a transmission on an idle channel starts that much later
    // What is handed out ahead of the channel, at most. A modem that finds its queue
    // empty ends its transmission, and the far station may take the channel before it
    // keys up again: several frames' worth keeps a transmission whole however the
    // estimate of the channel strays, and still lets each link's turn come soon.
    int64_t lead_ms = 8000;
    std::size_t queue_frames = 128;  // frames that wait for a link, at most; more are dropped
};

// A frame to transmit, and the link it is from (Station::REFUSER for the busy answer).
struct Sent {
    std::size_t from;
    Frame frame;
};

class Station {
public:
    static constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t REFUSER = NONE - 1;

    Station(std::size_t links, const LinkSettings& settings, const ChannelSettings& channel);

    std::size_t size() const { return links_.size(); }
    Link& link(std::size_t i) { return links_.at(i); }
    const Link& link(std::size_t i) const { return links_.at(i); }
    void configure(std::size_t i, const LinkSettings& settings);
    void set_channel(const ChannelSettings& channel) { channel_ = channel; }

    // Another link than `i` holds (or is making or clearing) a link between `mycall`
    // and `peer`.
    bool pair_taken(std::size_t i, const Address& mycall, const Address& peer) const;

    // Which link a frame heard is for, by its addresses alone: a link, REFUSER, or NONE
    // (it is no station's here, only the monitor's).
    std::size_t route(const Frame& addresses) const;
    // The modulo to decode a frame for `to` by.
    Modulo modulo(std::size_t to) const;
    void receive(std::size_t to, const Frame& frame, int64_t now);
    void receive_invalid(std::size_t to, const Frame& addresses, DecodeError error, int64_t now);
    // A frame of one of the links' peers was heard: every link's acknowledgement waits
    // until the channel may be free.
    void channel_heard(int64_t now, int64_t busy_ms);
    // A frame of any station was heard, that held the channel `ms`: no link's T1
    // counts that time.
    void channel_busy(int64_t now, int64_t ms);

    void advance(int64_t now);
    int64_t next_event() const;

    // The frames that go out now, in order; what else the links have waits its turn.
    std::vector<Sent> take(int64_t now);
    // What link `i` has told since the last call.
    std::vector<Indication> indications(std::size_t i);
    std::size_t waiting(std::size_t i) const { return queues_.at(i).size(); }  // frames in the queue
    std::size_t dropped() const { return dropped_; }  // frames the queue had no room for, in all

    // The radio is gone: every link ends without a frame, and nothing waits.
    void reset();

private:
    void collect(std::size_t i, Link& link);
    static void reorder(std::deque<Frame>& q, int va);
    void schedule(int64_t now);
    void project();

    LinkSettings settings_;
    ChannelSettings channel_;
    std::vector<Link> links_;
    Link refuser_;                           // configured for the call of each frame it answers
    std::vector<std::deque<Frame>> queues_;  // one a link, then the refuser's
    std::vector<std::vector<Indication>> told_;
    std::vector<Sent> out_;
    std::size_t next_ = 0;      // the queue whose turn it is
    int64_t channel_free_ = 0;  // when what was handed out will have left
    std::size_t dropped_ = 0;
};

}  // namespace ax25
