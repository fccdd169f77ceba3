// The air between software modems on one machine, with no sound card: what each
// modem's transmitter sends (16-bit mono samples, little-endian) and what each
// modem's receiver hears, one tick of samples at a time. It does no I/O and reads no
// clock: tncsim-air-pipe (air_pipe.cpp) hands it the samples as the transmitters
// write them and calls tick() at real time.
//
// Every station hears every other that is transmitting, their samples summed (two
// at once garble each other, as on a channel); a station hears nothing while it
// transmits itself, as a simplex radio's receiver is muted then. A burst of a
// transmitter (from when its samples start until they run out) starts to play once a
// little of it waits (the jitter buffer), and from then on goes out a tick at a time,
// never faster, however much waits: a window of frames written at once reaches the
// others at the air's pace, and one that starts after a quiet spell starts then, with
// nothing to catch up. At most `buffer_ms` of a transmitter's samples wait; the
// writer is held back meanwhile (room()), as a sound card holds back the program that
// plays into it, so the modem ends its transmission when its last samples are heard.
// With `loss_percent`, that many bursts in a hundred are not heard by a listener
// (each listener apart, chosen from `seed`): it hears silence for as long as they last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace air {

struct MixerSettings {
    int rate = 48000;      // samples a second
    int tick_ms = 10;      // what each listener is sent at a time
    int jitter_ms = 20;    // a burst plays once this much of it waits, or after this long
    int buffer_ms = 60;    // the most of a transmitter's samples that waits
    int loss_percent = 0;  // bursts in a hundred that a listener does not hear
    uint32_t seed = 1;     // of the choice of those
};

class Mixer {
public:
    Mixer(const MixerSettings& settings, std::size_t stations);

    std::size_t stations() const { return sources_.size(); }
    std::size_t tick_samples() const { return tick_samples_; }
    std::size_t tick_bytes() const { return tick_samples_ * 2; }

    // Bytes of the station's transmitter that may be handed in now.
    std::size_t room(std::size_t station) const;
    // Samples the station's transmitter wrote, cut anywhere (half a sample waits for
    // its other half). More than room() is taken too: the caller keeps to it.
    void transmit(std::size_t station, std::string_view bytes);
    // Whether the station's transmitter has samples playing or waiting.
    bool keyed(std::size_t station) const;

    // One tick: what each station hears, tick_bytes() bytes each.
    void tick(std::vector<std::string>& heard);

    // The bursts that began since the last call whose audio some listener lost:
    // the transmitter, and for each station whether it lost it.
    struct LostBurst {
        std::size_t station = 0;
        std::vector<bool> lost;
    };
    std::vector<LostBurst> take_lost();

private:
    struct Source {
        std::string waiting;  // bytes written, not yet played
        bool playing = false;
        int waited_ticks = 0;      // since the first bytes of a burst not yet playing
        std::vector<bool> lost;    // for each listener, during the burst
        std::vector<int16_t> now;  // this tick's samples, while playing
    };

    void start_burst(std::size_t station);
    void play(Source& s);

    MixerSettings settings_;
    std::size_t tick_samples_;
    std::size_t jitter_bytes_;
    int jitter_ticks_;
    std::size_t buffer_bytes_;
    std::vector<Source> sources_;
    std::vector<LostBurst> lost_;
    std::mt19937 rng_;
};

}  // namespace air
