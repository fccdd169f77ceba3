// Digipeater paths, and which frames are a link's.
//
// A station sends through its digipeaters with every H bit clear; each digipeater
// that repeats the frame sets its own H bit. A frame is for the station it is
// addressed to only once every digipeater has repeated it (a frame heard on its
// way to a digipeater is not yet delivered). The station answers over the path the
// frame came by, reversed: a connect via D1,D2 is answered via D2,D1.
#pragma once

#include <cstddef>
#include <vector>

#include "ax25/frame.h"

namespace ax25 {

// Every digipeater has repeated the frame (true with none).
bool all_repeated(const Frame& frame);

// The first digipeater that has not repeated the frame, or digipeaters.size().
std::size_t next_digipeater(const Frame& frame);

// The path to answer a frame by: its digipeaters in reverse order, H bits clear.
std::vector<Address> reversed_path(const std::vector<Address>& heard);

// The path as a station sends through it: the same digipeaters, H bits clear.
std::vector<Address> outgoing_path(const std::vector<Address>& via);

// The frame has reached `mycall` (call and SSID the same, every digipeater used).
bool frame_for_station(const Frame& frame, const Address& mycall);

// The frame is one of the link between `mycall` and `peer`: from the peer, to us,
// every digipeater used. The digipeaters it came by may differ from the link's
// (a frame heard both directly and through a digipeater is the same frame twice).
bool frame_for_link(const Frame& frame, const Address& mycall, const Address& peer);

}  // namespace ax25
