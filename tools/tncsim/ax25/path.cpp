/*
 * Judges from flags and addresses whether a frame has arrived, each check building on the one
 * before from next_digipeater up to frame_for_link, and builds paths to send by.
 */
#include "ax25/path.h"

namespace ax25 {

std::size_t next_digipeater(const Frame& frame)
{
    for (std::size_t i = 0; i < frame.digipeaters.size(); ++i)
        if (!frame.digipeaters[i].flag)
            return i;
    return frame.digipeaters.size();
}

bool all_repeated(const Frame& frame)
{
    return next_digipeater(frame) == frame.digipeaters.size();
}

std::vector<Address> outgoing_path(const std::vector<Address>& via)
{
    std::vector<Address> path;
    path.reserve(via.size());
    for (const Address& a : via)
        path.push_back(Address{a.call, a.ssid});
    return path;
}

std::vector<Address> reversed_path(const std::vector<Address>& heard)
{
    return outgoing_path(std::vector<Address>(heard.rbegin(), heard.rend()));
}

bool frame_for_station(const Frame& frame, const Address& mycall)
{
    // A frame with mycall as its source is turned away even when addressed to mycall, so a station
    // never takes its own call for a peer.
    return same_station(frame.destination, mycall) && !same_station(frame.source, mycall) && all_repeated(frame);
}

bool frame_for_link(const Frame& frame, const Address& mycall, const Address& peer)
{
    return frame_for_station(frame, mycall) && same_station(frame.source, peer);
}

}  // namespace ax25
