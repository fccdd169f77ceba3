// The air between software modems (air/mixer.h), a tick at a time with no clock:
// bursts go out at the air's pace whatever the writer does, transmitters are summed,
// a transmitting station hears nothing, and lost bursts are each listener's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "air/mixer.h"

namespace {

using air::Mixer;
using air::MixerSettings;

// 1 kHz of samples a second and ticks of 10 ms keep the numbers small: 10 samples a
// tick, a jitter buffer of 20 and at most 60 waiting.
MixerSettings small(int loss = 0, uint32_t seed = 1)
{
    MixerSettings s;
    s.rate = 1000;
    s.loss_percent = loss;
    s.seed = seed;
    return s;
}

std::string samples(const std::vector<int16_t>& values)
{
    std::string out;
    for (const int16_t v : values) {
        const auto u = static_cast<uint16_t>(v);
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    }
    return out;
}

std::vector<int16_t> values(const std::string& bytes)
{
    std::vector<int16_t> out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<int16_t>(
            static_cast<uint16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8))));
    return out;
}

// A burst of n samples counting up from `first`.
std::vector<int16_t> ramp(int n, int first = 1)
{
    std::vector<int16_t> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<int16_t>(first + i));
    return out;
}

// Ticks until station `listener` has heard `n` samples that are not silence, or
// `limit` ticks have gone: what it heard (silence left out) and how many ticks.
std::vector<int16_t> hear(Mixer& m, std::size_t listener, std::size_t n, int limit, int& ticks)
{
    std::vector<int16_t> got;
    std::vector<std::string> heard;
    for (ticks = 0; ticks < limit && got.size() < n; ++ticks) {
        m.tick(heard);
        EXPECT_EQ(heard.size(), m.stations());
        EXPECT_EQ(heard[listener].size(), m.tick_bytes());
        for (const int16_t v : values(heard[listener]))
            if (v != 0)
                got.push_back(v);
    }
    return got;
}

TEST(AirMixer, NobodyTransmittingIsSilenceForEveryone)
{
    Mixer m(small(), 3);
    std::vector<std::string> heard;
    m.tick(heard);
    ASSERT_EQ(heard.size(), 3u);
    for (const std::string& h : heard)
        EXPECT_EQ(h, std::string(m.tick_bytes(), '\0'));
}

// A window of frames written at once goes out a tick at a time, in order, and after a
// quiet spell the next burst starts at once at the same pace: nothing of it is sent
// ahead to make up for the quiet (which flooded the receiver's input and lost frames).
TEST(AirMixer, BurstsGoAtTheAirsPaceHoweverTheyAreWritten)
{
    Mixer m(small(), 2);
    ASSERT_EQ(m.tick_samples(), 10u);
    for (int burst = 0; burst < 3; ++burst) {
        const std::vector<int16_t> sent = ramp(60, 100 * burst + 1);
        ASSERT_EQ(m.room(0), 120u);
        m.transmit(0, samples(sent));
        EXPECT_EQ(m.room(0), 0u);  // the writer waits now
        EXPECT_TRUE(m.keyed(0));
        int ticks = 0;
        EXPECT_EQ(hear(m, 1, sent.size(), 100, ticks), sent);
        EXPECT_EQ(ticks, 6) << "burst " << burst;
        EXPECT_FALSE(m.keyed(0));
        std::vector<std::string> heard;
        for (int quiet = 0; quiet < 50 * burst; ++quiet)
            m.tick(heard);
    }
}

TEST(AirMixer, TheWriterIsHeldToTheBufferAndHalfASampleWaits)
{
    Mixer m(small(), 2);
    const std::string bytes = samples(ramp(25));
    m.transmit(0, bytes.substr(0, 31));  // 15 samples and a half
    EXPECT_EQ(m.room(0), 120u - 31u);
    m.transmit(0, bytes.substr(31));
    int ticks = 0;
    EXPECT_EQ(hear(m, 1, 25, 100, ticks), ramp(25));
    EXPECT_EQ(ticks, 3);
}

// Less than the jitter buffer plays after its wait; a writer that falls behind in a
// burst leaves silence where its samples would have been.
TEST(AirMixer, AShortBurstPlaysAfterTheJitterWait)
{
    Mixer m(small(), 2);
    m.transmit(0, samples(ramp(5)));
    std::vector<std::string> heard;
    m.tick(heard);
    EXPECT_EQ(values(heard[1]), std::vector<int16_t>(10, 0));
    m.tick(heard);
    std::vector<int16_t> expected = ramp(5);
    expected.resize(10, 0);
    EXPECT_EQ(values(heard[1]), expected);
    EXPECT_FALSE(m.keyed(0));
}

struct HearCase {
    const char* name;
    std::vector<std::vector<int16_t>> sent;   // each station's burst, empty for none
    std::vector<std::vector<int16_t>> heard;  // each station's first tick of it
};

class AirMixerHearing : public ::testing::TestWithParam<HearCase> {};

TEST_P(AirMixerHearing, EachHearsTheSumOfTheOthers)
{
    const HearCase& c = GetParam();
    Mixer m(small(), c.sent.size());
    for (std::size_t i = 0; i < c.sent.size(); ++i)
        if (!c.sent[i].empty())
            m.transmit(i, samples(c.sent[i]));
    std::vector<std::string> heard;
    m.tick(heard);
    for (std::size_t i = 0; i < c.heard.size(); ++i)
        EXPECT_EQ(values(heard[i]), c.heard[i]) << "station " << i;
}

const std::vector<int16_t> BURST_100 = std::vector<int16_t>(20, 100);
const std::vector<int16_t> BURST_30000 = std::vector<int16_t>(20, 30000);
const std::vector<int16_t> QUIET(10, 0);

INSTANTIATE_TEST_SUITE_P(Cases, AirMixerHearing,
                         ::testing::Values(HearCase{"OneTransmitsTheOthersHearIt",
                                                    {BURST_100, {}, {}},
                                                    {QUIET, std::vector<int16_t>(10, 100),
                                                     std::vector<int16_t>(10, 100)}},
                                           // Two at once add up at the third, clipped to what 16 bits hold; each of the
                                           // two transmits, so its receiver is muted and it hears neither.
                                           HearCase{"TwoAtOnceAddUpAtTheThird",
                                                    {BURST_30000, BURST_30000, {}},
                                                    {QUIET, QUIET, std::vector<int16_t>(10, 32767)}},
                                           HearCase{"TwoAtOnceAddUp",
                                                    {BURST_100, std::vector<int16_t>(20, -300), {}},
                                                    {QUIET, QUIET, std::vector<int16_t>(10, -200)}}),
                         [](const ::testing::TestParamInfo<HearCase>& p) { return std::string(p.param.name); });

// With loss, each listener loses bursts of its own, the same ones for the same seed.
TEST(AirMixer, LostBurstsAreEachListenersAndFollowTheSeed)
{
    auto run = [](uint32_t seed) {
        Mixer m(small(50, seed), 3);
        std::vector<std::string> pattern(2);
        std::vector<std::string> heard;
        for (int burst = 0; burst < 40; ++burst) {
            m.transmit(0, samples(ramp(20)));
            bool got[3] = {false, false, false};
            for (int t = 0; t < 4; ++t) {
                m.tick(heard);
                for (std::size_t l = 1; l < 3; ++l)
                    got[l] = got[l] || heard[l] != std::string(heard[l].size(), '\0');
            }
            // What was lost is told, once.
            const std::vector<Mixer::LostBurst> lost = m.take_lost();
            EXPECT_LE(lost.size(), 1u);
            for (std::size_t l = 1; l < 3; ++l) {
                EXPECT_EQ(!got[l], !lost.empty() && lost[0].station == 0 && lost[0].lost[l]) << "burst " << burst;
                pattern[l - 1].push_back(got[l] ? 'h' : '-');
            }
        }
        return pattern;
    };
    const std::vector<std::string> a = run(7);
    EXPECT_EQ(run(7), a);
    EXPECT_NE(run(8), a);
    EXPECT_NE(a[0], a[1]);
    for (const std::string& p : a) {
        EXPECT_NE(p.find('h'), std::string::npos) << p;
        EXPECT_NE(p.find('-'), std::string::npos) << p;
    }
}

}  // namespace
