/*
 * Queues each transmitter's bytes and, on every tick, turns them into one block of sound per
 * listener. Bytes enter through transmit() and leave in tick(), which first advances all the
 * sources and only then sums them, since a listener needs the current samples of the others.
 * Losses drawn when a burst starts hold until it ends and collect for take_lost().
 */
#include "air/mixer.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace air {

namespace {

int16_t sample_at(std::string_view bytes, std::size_t i)
{
    // Going through uint8_t keeps a signed char from extending its sign: bytes 80 00 (hex) must
    // give 128, not -128.
    const auto lo = static_cast<uint8_t>(bytes[2 * i]);
    const auto hi = static_cast<uint8_t>(bytes[2 * i + 1]);
    return static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
}

void put_sample(std::string& out, std::size_t i, int32_t v)
{
    // Loud sums flatten instead of wrapping: 30000 + 10000 gives 32767, where a bare cast would
    // give -25536.
    v = std::clamp<int32_t>(v, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max());
    const auto u = static_cast<uint16_t>(static_cast<int16_t>(v));
    out[2 * i] = static_cast<char>(u & 0xFF);
    out[2 * i + 1] = static_cast<char>(u >> 8);
}

}  // namespace

// With the default settings a tick is 480 samples, the jitter buffer 1920 bytes or 2 ticks, and
// the buffer 5760 bytes. The buffer holds at least one tick.
Mixer::Mixer(const MixerSettings& settings, std::size_t stations)
    : settings_(settings),
      tick_samples_(static_cast<std::size_t>(std::max(1, settings.rate * settings.tick_ms / 1000))),
      jitter_bytes_(static_cast<std::size_t>(settings.rate * settings.jitter_ms / 1000) * 2),
      jitter_ticks_(std::max(1, settings.jitter_ms / std::max(1, settings.tick_ms))),
      buffer_bytes_(
          std::max(static_cast<std::size_t>(settings.rate * settings.buffer_ms / 1000) * 2, tick_samples_ * 2)),
      sources_(stations), rng_(settings.seed)
{
    for (Source& s : sources_)
        s.lost.assign(stations, false);
}

std::size_t Mixer::room(std::size_t station) const
{
    const Source& s = sources_.at(station);
    // transmit() may have overfilled the queue, and the unsigned subtraction would then wrap.
    return s.waiting.size() >= buffer_bytes_ ? 0 : buffer_bytes_ - s.waiting.size();
}

void Mixer::transmit(std::size_t station, std::string_view bytes)
{
    sources_.at(station).waiting.append(bytes);
}

bool Mixer::keyed(std::size_t station) const
{
    const Source& s = sources_.at(station);
    return s.playing || s.waiting.size() >= 2;
}

void Mixer::start_burst(std::size_t station)
{
    Source& s = sources_[station];
    s.playing = true;
    s.waited_ticks = 0;
    bool any = false;
    for (std::size_t l = 0; l < sources_.size(); ++l) {
        // No draw is made for the station itself or at zero loss, so both leave the random
        // sequence untouched.
        s.lost[l] = l != station && settings_.loss_percent > 0 &&
                    std::uniform_int_distribution<int>(0, 99)(rng_) < settings_.loss_percent;
        any = any || s.lost[l];
    }
    if (any)
        lost_.push_back(LostBurst{station, s.lost});
}

std::vector<Mixer::LostBurst> Mixer::take_lost()
{
    return std::exchange(lost_, {});
}

// A tick of the burst, padded with silence where the writer fell behind; the burst
// ends when nothing of it waits any more.
void Mixer::play(Source& s)
{
    const std::size_t whole = s.waiting.size() / 2;
    const std::size_t n = std::min(whole, tick_samples_);
    s.now.assign(tick_samples_, 0);
    for (std::size_t i = 0; i < n; ++i)
        s.now[i] = sample_at(s.waiting, i);
    // An odd last byte stays queued as the first half of the next sample.
    s.waiting.erase(0, n * 2);
    if (s.waiting.size() < 2)
        s.playing = false;
}

void Mixer::tick(std::vector<std::string>& heard)
{
    const std::size_t count = sources_.size();
    std::vector<bool> on_air(count, false);
    for (std::size_t i = 0; i < count; ++i) {
        Source& s = sources_[i];
        if (!s.playing && s.waiting.size() >= 2) {
            ++s.waited_ticks;
            if (s.waiting.size() >= jitter_bytes_ || s.waited_ticks >= jitter_ticks_)
                start_burst(i);
        }
        if (s.playing) {
            play(s);
            // Noted here because play() clears `playing` on a burst's last tick, which must still
            // be heard and still mute its sender.
            on_air[i] = true;
        }
    }
    heard.resize(count);
    for (std::size_t l = 0; l < count; ++l) {
        std::string& out = heard[l];
        out.assign(tick_bytes(), '\0');
        if (on_air[l])
            continue;  // transmitting: the receiver is muted
        for (std::size_t i = 0; i < tick_samples_; ++i) {
            int32_t sum = 0;
            for (std::size_t src = 0; src < count; ++src)
                if (on_air[src] && src != l && !sources_[src].lost[l])
                    sum += sources_[src].now[i];
            put_sample(out, i, sum);
        }
    }
}

}  // namespace air
