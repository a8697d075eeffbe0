#include "passby/passby.h"
#include "passby/spectrum.h"
#include "synthetic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace {

using synthetic::PassBy;
using synthetic::Resonance;

constexpr double Column = 5512.5 / 512; // Hz per spectrogram column in the wide view

struct Case {
    std::string name;
    PassBy p;
    bool clicks = false;       // seed from two clicks, else none
    bool tonal = true;         // a tone to compare f0 against
    double clickHz = 0.0;      // emitted frequency of the line clicked
    int clickColumns = 1;      // click error in columns (signed)
};

void PrintTo(const Case& k, std::ostream* os) { *os << k.name; }

std::string nameOf(const testing::TestParamInfo<Case>& info) { return info.param.name; }

// Two clicks as a user makes them: on the line 1.5 s before and after the pass, a column or two off
// in frequency and a row off in time.
passby::Markers clicksFor(const Case& k)
{
    const double tp = synthetic::heardPass(k.p);
    const double ta = tp - 1.5, tr = tp + 1.5;
    return {{synthetic::heardAt(k.p, k.clickHz, ta) + k.clickColumns * Column, ta + 0.05},
            {synthetic::heardAt(k.p, k.clickHz, tr) - k.clickColumns * Column, tr - 0.05}};
}

class PassBys : public testing::TestWithParam<Case> {};

TEST_P(PassBys, SpeedDistanceAndFrequencyWithinTolerance)
{
    const Case& k = GetParam();
    const auto frames = synthetic::capture(k.p);
    passby::Options o;
    o.temperature = k.p.temperature;
    if (k.clicks)
        o.markers = clicksFor(k);
    const passby::Result r = passby::analyse(frames, o);
    std::printf("%-28s true %6.1f km/h  found %7.2f ± %5.2f km/h  d %5.1f/%5.1f m  f0 %7.1f  %s  %s\n",
                k.name.c_str(), k.p.speedKmh, r.speed, r.speedUncertainty, r.distance, k.p.distance,
                r.sourceFrequency, r.method == passby::Method::Tonal ? "tonal" : "broadband", r.reason.c_str());
    ASSERT_TRUE(r.ok) << r.reason;
    const double error = std::abs(r.speed - k.p.speedKmh);
    // Tonal lines reach 1 km/h or 1.5 %; the scaling of noise spectra, which scatter from block to
    // block, reaches 2 km/h or 3 %.
    EXPECT_LE(error, k.tonal ? std::max(1.0, 0.015 * k.p.speedKmh) : std::max(2.0, 0.03 * k.p.speedKmh));
    EXPECT_LE(error, 2.5 * r.speedUncertainty);
    EXPECT_NEAR(r.distance, k.p.distance, 0.25 * k.p.distance);
    EXPECT_DOUBLE_EQ(r.soundSpeed, 20.03 * std::sqrt(k.p.temperature + 273.15));
    if (k.tonal) {
        EXPECT_EQ(r.method, passby::Method::Tonal);
        // f0 of whichever tone the ridge followed.
        const auto nearest = *std::min_element(k.p.tones.begin(), k.p.tones.end(), [&](double a, double b) {
            return std::abs(a - r.sourceFrequency) < std::abs(b - r.sourceFrequency);
        });
        EXPECT_NEAR(r.sourceFrequency, nearest, 0.005 * nearest);
    }
    // The curve runs through its points: half of them within 1 % of it.
    ASSERT_GE(r.ridge.size(), 8u);
    std::vector<double> off;
    for (const auto& pt : r.ridge)
        off.push_back(std::abs(r.frequencyAt(pt.time) / pt.frequency - 1.0));
    std::nth_element(off.begin(), off.begin() + off.size() / 2, off.end());
    EXPECT_LT(off[off.size() / 2], 0.01);
}

PassBy tone(double kmh, double hz, double d, double celsius, unsigned seed)
{
    PassBy p;
    p.speedKmh = kmh;
    p.tones = {hz};
    p.distance = d;
    p.temperature = celsius;
    p.seed = seed;
    return p;
}

PassBy harmonics(PassBy p, int count)
{
    const double f = p.tones.front();
    for (int k = 2; k <= count; ++k)
        p.tones.push_back(k * f);
    return p;
}

PassBy noisy(PassBy p, double snr, double swell)
{
    p.snrDb = snr;
    p.swell = swell;
    return p;
}

PassBy withBands(PassBy p, double level)
{
    p.bands = {{480, 8}, {1150, 12}, {2300, 10}, {3900, 14}, {6200, 10}};
    p.bandsLevel = level;
    return p;
}

PassBy broadbandOnly(double kmh, double d, double celsius, unsigned seed)
{
    PassBy p = withBands(tone(kmh, 0, d, celsius, seed), 1.0);
    p.tones.clear();
    return p;
}

const Case Cases[] = {
    {"Slow15Tone800", tone(15, 800, 2, 15, 1)},
    {"Town50Tone1200Cold", tone(50, 1200, 5, -20, 2)},
    {"Road90Tone500Hot", tone(90, 500, 8, 40, 3)},
    {"Fast160Tone2500", tone(160, 2500, 20, 20, 4)},
    {"Horn70Tone250Harmonics", harmonics(tone(70, 250, 6, 10, 5), 5)},
    {"Train120Harmonics", harmonics(tone(120, 400, 15, 5, 6), 3)},
    {"Tone30Snr10Swelling", noisy(tone(30, 1000, 3, 15, 7), 10, 2)},
    {"Tone60WithSourceNoise", withBands(tone(60, 700, 4, 25, 8), 0.5)},
    {"Clicks40Tone1500", tone(40, 1500, 3, 0, 9), true, true, 1500, 2},
    {"Clicks100Harmonics", harmonics(tone(100, 300, 10, 30, 10), 4), true, true, 600, -1},
    {"Clicks25Snr10", noisy(tone(25, 900, 2.5, 15, 11), 10, 1), true, true, 900, 1},
    {"Broadband30", broadbandOnly(30, 3, 15, 12), false, false},
    {"Broadband80Cold", broadbandOnly(80, 8, -10, 13), false, false},
    {"Broadband140Snr10", noisy(broadbandOnly(140, 15, 25, 14), 10, 1), false, false},
    {"BroadbandClicks50", broadbandOnly(50, 5, 15, 15), true, false, 1150, 1},
};

INSTANTIATE_TEST_SUITE_P(Synthetic, PassBys, testing::ValuesIn(Cases), nameOf);

} // namespace

namespace {

// Pure tones across one bin of the padded transform, at 8-bit and float precision: the estimate's
// largest error. Frequencies step by a tenth of a bin from 250 Hz to 2.5 kHz.
TEST(FrequencyEstimate, PureTonesAcrossABinWithinAFewHundredthsOfAHertz)
{
    const int n = 2249;
    const double fs = passby::DefaultSampleRate;
    const double bin = fs / 4500; // the transform size for 2249 samples
    double worst = 0.0, worstBytes = 0.0;
    for (double base : {250.0, 777.0, 1500.0, 2500.0}) {
        for (int step = 0; step <= 10; ++step) {
            const double f = base + step * bin / 10.0;
            std::vector<float> x(n);
            std::vector<std::uint8_t> bytes(n);
            for (int i = 0; i < n; ++i) {
                const double v = 100.0 * std::sin(2.0 * std::numbers::pi * f * i / fs + 0.3 * step);
                x[i] = static_cast<float>(v);
                bytes[i] = static_cast<std::uint8_t>(std::lround(128.0 + v));
            }
            const auto a = passby::estimateFrequency(x, fs, f - 50.0, f + 50.0);
            const auto q = passby::estimateFrequency(passby::frameFromBytes(0.0, bytes).samples, fs, f - 50.0, f + 50.0);
            ASSERT_TRUE(a && q);
            worst = std::max(worst, std::abs(*a - f));
            worstBytes = std::max(worstBytes, std::abs(*q - f));
        }
    }
    std::printf("largest error: %.4f Hz (float), %.4f Hz (8-bit); bin %.2f Hz\n", worst, worstBytes, bin);
    EXPECT_LT(worst, 0.05);
    EXPECT_LT(worstBytes, 0.05);
}

} // namespace
