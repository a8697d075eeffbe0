// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/air.h"
#include "passby/model.h"
#include "passby/passby.h"
#include "passby/spectrum.h"
#include "sources.h"
#include "synthetic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numbers>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using synthetic::PassBy;
using synthetic::Resonance;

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

passby::Markers clicksFor(const Case& k) { return sources::clicksOn(k.p, k.clickHz, k.clickColumns); }

class PassBys : public testing::TestWithParam<Case> {};

TEST_P(PassBys, SpeedDistanceAndFrequencyWithinTolerance)
{
    const Case& k = GetParam();
    auto frames = synthetic::capture(k.p);
    // The last block of a live capture is cut short by "Stop": too short for a spectrum.
    frames.push_back(passby::Frame{frames.back().time + 0.06, std::vector<float>(100, 0.0f)});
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
    // Tonal lines and the scaling of noise spectra alike reach 1 km/h or 1.5 %.
    EXPECT_LE(error, std::max(1.0, 0.015 * k.p.speedKmh));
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
        off.push_back(std::abs(r.frequencyAt(pt.time, pt.line) / pt.frequency - 1.0));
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
};

// The tonal rows, then the sources' table's rows of broadband noise only (the many-seed bench runs
// those too).
std::vector<Case> cases()
{
    std::vector<Case> all(std::begin(Cases), std::end(Cases));
    for (const sources::Source& k : sources::noiseOnly())
        all.push_back({k.name, k.p, k.clickHz > 0.0, false, k.clickHz, k.clickColumns});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Synthetic, PassBys, testing::ValuesIn(cases()), nameOf);

} // namespace

namespace {

// The analytic derivatives the fit uses against central differences of the model, before, at and after
// the pass, for slow and fast sources near and far.
TEST(Model, GradientMatchesCentralDifferences)
{
    const double c = sa::speedOfSound(15.0);
    const passby::Curve curves[] = {{800.0, 4.2, 2.0, 3.0}, {1200.0, 13.9, 5.0, 1.0}, {300.0, 44.4, 20.0, -2.0},
                                    {2500.0, -25.0, -8.0, 0.5}};
    for (const auto& k : curves) {
        for (double dt : {-3.0, -0.4, -0.01, 0.0, 0.02, 0.3, 2.5}) {
            const double t = k.t0 + std::abs(k.d) / c + dt;
            std::array<double, 4> g{}, gm{};
            passby::heardGradient(k, c, t, g);
            passby::frameMeanGradient(k, c, t, 0.051, gm);
            for (int p = 0; p < 4; ++p) {
                const double h = 1e-6 * std::max(1.0, std::abs(p == 0 ? k.f0 : p == 1 ? k.v : p == 2 ? k.d : 1.0));
                auto moved = [&](double by) {
                    passby::Curve m = k;
                    (p == 0 ? m.f0 : p == 1 ? m.v : p == 2 ? m.d : m.t0) += by;
                    return m;
                };
                const double num = (passby::heard(moved(h), c, t) - passby::heard(moved(-h), c, t)) / (2 * h);
                const double numMean = (passby::frameMean(moved(h), c, t, 0.051) - passby::frameMean(moved(-h), c, t, 0.051))
                                       / (2 * h);
                SCOPED_TRACE(testing::Message() << "v " << k.v << " dt " << dt << " parameter " << p);
                EXPECT_NEAR(g[p], num, 1e-5 * (std::abs(num) + 1.0));
                EXPECT_NEAR(gm[p], numMean, 1e-5 * (std::abs(numMean) + 1.0));
            }
        }
    }
}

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
            const auto a = passby::estimateFrequency(passby::sharedContext(), x, fs, f - 50.0, f + 50.0);
            const auto q = passby::estimateFrequency(passby::sharedContext(), passby::frameFromBytes(0.0, bytes).samples, fs, f - 50.0, f + 50.0);
            ASSERT_TRUE(a && q);
            worst = std::max(worst, std::abs(*a - f));
            worstBytes = std::max(worstBytes, std::abs(*q - f));
        }
    }
    std::printf("largest error: %.4f Hz (float), %.4f Hz (8-bit); bin %.2f Hz\n", worst, worstBytes, bin);
    EXPECT_LT(worst, 0.05);
    EXPECT_LT(worstBytes, 0.05);
}

// The whole frames' logs against the exact ones, over every power a spectrum can hold: the floor,
// the ends of the range of the mantissa's reduction, a sweep of exponents and mantissas, the largest
// float and infinity.
TEST(NaturalLogs, WithinFourMillionthsOfTheExactLogFromTheFloorToInfinity)
{
    std::vector<float> x = {1e-20f, 0.70710677f, 0.7071068f, 1.0f, std::nextafter(1.0f, 2.0f), 1.4142135f,
                            1.4142137f, 2.0f, std::numeric_limits<float>::max()};
    for (int e = -66; e <= 127; ++e)
        for (int k = 0; k < 64; ++k)
            x.push_back(std::ldexp(1.0f + k / 64.0f, e));
    std::vector<float> logs = x;
    logs.push_back(std::numeric_limits<float>::infinity());
    passby::naturalLogs(logs.data(), static_cast<int>(logs.size()));
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(logs[i], std::log(static_cast<double>(x[i])), 4e-6) << "at " << x[i];
    EXPECT_NEAR(logs.back(), std::log(static_cast<double>(std::numeric_limits<float>::max())), 4e-6) << "infinity";
}

// A peak's height over the median around it, and whether it is a clear one, against the median
// taken by ordering the bins, for every bin and width of the window (clipped at the spectrum's ends
// and at 512 bins): a tone with its harmonics over noise, at 8-bit steps (equal values abound).
TEST(Prominence, TheMedianAroundEveryBinAsOrderingTheBinsGivesIt)
{
    const double fs = passby::DefaultSampleRate;
    std::mt19937 gen(4);
    std::normal_distribution<double> noise(0.0, 3.0);
    std::vector<float> x(6 * 2249);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double phase = 2.0 * std::numbers::pi * 900.0 * static_cast<double>(i) / fs;
        x[i] = static_cast<float>(std::round(40.0 * std::sin(phase) + 20.0 * std::sin(2.0 * phase) + noise(gen)));
    }
    const passby::Context context;
    const passby::Spectra s(context, passby::framesFromSignal(x, fs, 2249), fs);
    int clear = 0;
    for (int frame = 0; frame < s.frames(); ++frame)
        for (const int halfWidth : {8, 93, 255, 400}) {
            const float* r = s.row(frame);
            for (int k = 1; k + 1 < s.bins(); ++k) {
                const int lo = std::max(0, k - halfWidth), hi = std::min(s.bins() - 1, k + halfWidth);
                std::vector<float> around(r + lo, r + lo + std::min(hi - lo + 1, 512));
                std::nth_element(around.begin(), around.begin() + static_cast<std::ptrdiff_t>(around.size() / 2), around.end());
                const double expected = r[k] - around[around.size() / 2];
                ASSERT_EQ(s.prominence(frame, k, halfWidth), expected) << "bin " << k << ", ±" << halfWidth;
                ASSERT_EQ(s.clear(frame, k, halfWidth), expected >= passby::ClearPeak) << "bin " << k << ", ±" << halfWidth;
                clear += expected >= passby::ClearPeak;
            }
        }
    EXPECT_GT(clear, 0) << "no clear peak to tell";
}

// The refinement's spectra, whose resolution is a share of the frequency: white noise comes out flat
// although the number of tapers per bin changes across the band (the log's offset for that number is
// taken out), and a tone spreads over the same share of its frequency at 1 kHz as at 8 kHz.
TEST(ShareSpectra, WhiteNoiseFlatAndToneWidthAShareOfItsFrequency)
{
    const double fs = passby::DefaultSampleRate, share = 0.04;
    std::mt19937 gen(5);
    std::normal_distribution<double> white(0.0, 30.0);
    std::vector<float> noise(200 * 2249);
    for (float& x : noise)
        x = static_cast<float>(white(gen));
    const auto frames = passby::framesFromSignal(noise, fs, 2249);
    const passby::Context context;
    const passby::Spectra s(context, frames, fs, passby::Spectra::Share{share}, 0, 12000.0);
    // Mean log power over all frames in 250 Hz bands from 150 Hz to 11 kHz.
    std::vector<double> bands;
    for (double low = 150.0; low + 250.0 <= 11000.0; low += 250.0) {
        double sum = 0.0;
        int n = 0;
        for (int i = 0; i < s.frames(); ++i)
            for (int k = static_cast<int>(low / s.binHz()); k < static_cast<int>((low + 250.0) / s.binHz()); ++k, ++n)
                sum += s.row(i)[k];
        bands.push_back(sum / n);
    }
    const auto [lowest, highest] = std::minmax_element(bands.begin(), bands.end());
    std::printf("white noise: bands within %.3f (natural log)\n", *highest - *lowest);
    // Without the offset the bands of one taper would lie 0.55 below those of many.
    EXPECT_LT(*highest - *lowest, 0.15);

    for (double hz : {1000.0, 8000.0}) {
        std::vector<float> x(3 * 2249);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = static_cast<float>(100.0 * std::sin(2.0 * std::numbers::pi * hz * i / fs));
        const passby::Spectra t(context, passby::framesFromSignal(x, fs, 2249), fs, passby::Spectra::Share{share}, 0, 12000.0);
        const float* r = t.row(1);
        const int peak = static_cast<int>(std::max_element(r, r + t.bins()) - r);
        // Width at half the peak power.
        int lo = peak, hi = peak;
        while (lo > 0 && r[lo - 1] > r[peak] - std::log(2.0f))
            --lo;
        while (hi + 1 < t.bins() && r[hi + 1] > r[peak] - std::log(2.0f))
            ++hi;
        const double width = (hi - lo + 1) * t.binHz() / hz;
        std::printf("tone %.0f Hz: half-power width %.3f of its frequency\n", hz, width);
        // A resolution fixed in Hz would make it eight times narrower at 8 kHz than at 1 kHz.
        EXPECT_NEAR(width, 2.0 * share, share);
    }
}

} // namespace

namespace {

// A steady tone of `hz` Hz, or one that steps from `hz` to `after` Hz at 3 s, with white noise,
// as 8-bit blocks over 6 s.
std::vector<passby::Frame> steady(double hz, double after = 0.0, double level = 80.0)
{
    const double fs = passby::DefaultSampleRate;
    std::mt19937 gen(3);
    std::normal_distribution<double> noise(0.0, 3.0);
    std::vector<float> x(static_cast<std::size_t>(6 * fs));
    double phase = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        phase += 2.0 * std::numbers::pi * (after > 0.0 && i > 3 * fs ? after : hz) / fs;
        x[i] = static_cast<float>(std::round(level * std::sin(phase) + noise(gen)));
    }
    return passby::framesFromSignal(x, fs, 2249);
}

// An engine idling beside the microphone for 20 s: thirty harmonics of a firing rate near 30 Hz
// whose share wanders as a random walk of `wander` per square root of a second (an idling engine's
// speed holds to a per cent or so), with white noise. All of its lines move together, as a passing
// source's do.
std::vector<passby::Frame> idling(double wander, unsigned seed)
{
    const double fs = passby::DefaultSampleRate;
    std::mt19937 gen(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<float> x(static_cast<std::size_t>(20 * fs));
    double phase = 0.0, walk = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        walk += wander * normal(gen) / std::sqrt(fs);
        phase += 2.0 * std::numbers::pi * 30.0 * (1.0 + walk) / fs;
        double s = 0.0;
        for (int h = 1; h <= 30; ++h)
            s += std::sin(h * phase) / std::sqrt(h);
        x[i] = static_cast<float>(3000.0 * (s + 0.2 * normal(gen)));
    }
    return passby::framesFromSignal(x, fs, 2249);
}

struct Refusal {
    std::string name;
    std::vector<passby::Frame> frames;
    passby::Options options;
    std::string reason;
    std::string otherReason = {}; // a second reason that fits the case as well, if any
};

std::vector<Refusal> refusals()
{
    std::vector<Refusal> r;
    r.push_back({"Empty", {}, {}, "Die Aufnahme ist zu kurz"});
    auto few = steady(1000.0);
    few.resize(12); // 0.6 s
    r.push_back({"ShortRecording", few, {}, "Die Aufnahme ist zu kurz"});
    r.push_back({"SteadyTone", steady(1000.0), {}, "Die Frequenz fällt nicht"});
    passby::Options cold;
    cold.temperature = -300.0;
    r.push_back({"BelowAbsoluteZero", steady(1000.0), cold, "Ungültige Temperatur"});
    auto broken = steady(1000.0);
    broken[20].samples[7] = std::numeric_limits<float>::quiet_NaN();
    r.push_back({"NotANumber", broken, {}, "ungültige Abtastwerte"});
    // Clicks where no line is: silence with noise only.
    passby::Options blind;
    blind.markers = passby::Markers{{1200.0, 1.0}, {1000.0, 5.0}};
    r.push_back({"ClicksOnNoise", steady(1000.0, 0.0, 0.0), blind, "Zu wenige Punkte auf der Spur"});
    // Both clicks on the approach of a real pass-by (heard at 3 s): 1 s and 2 s.
    PassBy p = tone(60, 1000, 5, 15, 21);
    passby::Options early;
    early.markers = passby::Markers{{synthetic::heardAt(p, 1000, 1.0), 1.0}, {synthetic::heardAt(p, 1000, 2.0), 2.0}};
    r.push_back({"ClicksBeforeThePass", synthetic::capture(p), early, "Beide Marken liegen auf derselben Seite"});
    passby::Options swapped;
    swapped.markers = passby::Markers{{synthetic::heardAt(p, 1000, 5.0), 5.0}, {synthetic::heardAt(p, 1000, 1.0), 1.0}};
    r.push_back({"ClicksSwapped", synthetic::capture(p), swapped, "Beide Marken liegen auf derselben Seite"});
    // A tone that jumps at once, at a steady level: a pass at no distance, or none at all.
    r.push_back({"InstantStep", steady(1100.0, 900.0), {}, "Abstand", "keine Vorbeifahrt"});
    return r;
}

// The plans made so far (FFTW's wisdom) grow with every transform planned: what analyse() plans
// shows in passby::plansMade().

TEST(Prepare, AnalysisPlansNothingMoreAfterIt)
{
    // Rates and temperatures no other test here uses, so that nothing is planned for them yet. A tonal
    // pass-by, and a broadband one that runs the refinement on spectra of a share of the frequency.
    struct Run {
        double rate;
        double temperature;
        bool prepared;
        bool tonal;
    };
    for (const Run& run : {Run{37000.0, 3.0, true, true}, Run{37000.0, 3.0, true, false}, Run{39000.0, 4.0, false, true}}) {
        PassBy p = run.tonal ? tone(60, 733, 5, run.temperature, 21) : broadbandOnly(60, 5, run.temperature, 22);
        p.sampleRate = run.rate;
        const std::size_t block = static_cast<std::size_t>(std::lround(2249 * run.rate / 44100.0));
        const auto frames = passby::framesFromSignal(synthetic::signal(p), run.rate, block);
        passby::Options o;
        o.sampleRate = run.rate;
        o.temperature = run.temperature;
        if (run.prepared)
            passby::prepare(o, block);
        const std::string before = passby::plansMade();
        const passby::Result r = passby::analyse(frames, o);
        ASSERT_TRUE(r.ok) << r.reason;
        EXPECT_EQ(r.method, run.tonal ? passby::Method::Tonal : passby::Method::Broadband);
        if (run.prepared)
            EXPECT_EQ(passby::plansMade(), before) << run.rate << " Hz: the analysis planned a transform prepare() left out";
        else
            EXPECT_NE(passby::plansMade(), before) << "unprepared, the analysis plans: the check above would see it";
    }
}

// Planned ahead on one thread while another analyses (as a measurement does): the plans are made
// under one lock, whichever thread comes first, and the result is the one of an analysis with every
// plan made before it, to the last bit.
TEST(Prepare, BesideAnAnalysisLeavesItsResult)
{
    for (const bool tonal : {true, false}) {
        const double rate = tonal ? 41000.0 : 43000.0; // no other test plans for these
        PassBy p = tonal ? tone(60, 733, 5, 6.0, 23) : broadbandOnly(60, 5, 6.0, 24);
        p.sampleRate = rate;
        const std::size_t block = static_cast<std::size_t>(std::lround(2249 * rate / 44100.0));
        const auto frames = passby::framesFromSignal(synthetic::signal(p), rate, block);
        passby::Options o;
        o.sampleRate = rate;
        o.temperature = 6.0;
        const std::string before = passby::plansMade();
        passby::Result beside;
        {
            std::jthread planning([&] { passby::prepare(o, block); });
            beside = passby::analyse(frames, o);
        }
        ASSERT_NE(passby::plansMade(), before) << "nothing was planned beside the analysis";
        const passby::Result after = passby::analyse(frames, o);
        ASSERT_TRUE(beside.ok) << beside.reason;
        EXPECT_EQ(beside.method, after.method);
        EXPECT_EQ(beside.speed, after.speed);
        EXPECT_EQ(beside.speedUncertainty, after.speedUncertainty);
        EXPECT_EQ(beside.sourceFrequency, after.sourceFrequency);
        EXPECT_EQ(beside.distance, after.distance);
        EXPECT_EQ(beside.closestTime, after.closestTime);
    }
}

// Temperatures typed or given: within the air's -50 … 60 °C the pass (made at that temperature) is
// measured; outside it the analysis refuses with its reason, and prepare() plans nothing for it,
// instead of computing with a speed of sound no air has (below about -261 °C none at all).
TEST(Temperature, OutsideTheAirsRangeIsRefused)
{
    struct Row { double celsius; bool measured; };
    const Row rows[] = {{-273.15, false}, {-265.0, false}, {-100.0, false}, {-50.0, true},
                        {60.0, true},     {100.0, false},  {1000.0, false}};
    constexpr double Rate = 47000.0; // no other test plans for it
    const std::size_t block = static_cast<std::size_t>(std::lround(2249 * Rate / 44100.0));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.celsius);
        PassBy p = tone(60, 733, 5, row.measured ? row.celsius : 20.0, 25);
        p.sampleRate = Rate;
        passby::Options o;
        o.sampleRate = Rate;
        o.temperature = row.celsius;
        const std::string before = passby::plansMade();
        passby::prepare(o, block);
        if (!row.measured) {
            EXPECT_EQ(passby::plansMade(), before) << "planned for a temperature the analysis refuses";
        }
        const passby::Result r = passby::analyse(passby::framesFromSignal(synthetic::signal(p), Rate, block), o);
        if (row.measured) {
            ASSERT_TRUE(r.ok) << r.reason;
            EXPECT_NEAR(r.speed, p.speedKmh, 1.0);
            EXPECT_DOUBLE_EQ(r.soundSpeed, 20.03 * std::sqrt(row.celsius + 273.15));
        } else {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.reason, "Ungültige Temperatur (gemessen wird bei -50 bis 60 °C)");
        }
    }
}

TEST(Refusals, EachCaseGivesItsReasonWithoutThrowing)
{
    for (const Refusal& k : refusals()) {
        SCOPED_TRACE(k.name);
        passby::Result r;
        ASSERT_NO_THROW(r = passby::analyse(k.frames, k.options));
        std::printf("%-20s %s\n", k.name.c_str(), r.reason.c_str());
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.reason.find(k.reason) != std::string::npos
                    || (!k.otherReason.empty() && r.reason.find(k.otherReason) != std::string::npos))
            << r.reason;
        EXPECT_EQ(r.method, passby::Method::None);
        EXPECT_EQ(r.frequencyAt(1.0), 0.0);
    }
}

// A capture that loses sound now and then (a busy machine's server drops a few milliseconds at one
// block boundary in five) kept as sound: its blocks follow each other without the losses, so the
// search frames joined from them jump in phase where sound was lost, and split a tone into two
// lines a bin of theirs apart. Played back and clicked as in the window, it reads what the capture
// itself reads.
TEST(KeptSound, OfACaptureThatLostSoundReadsAsTheCapture)
{
    for (unsigned seed = 1; seed <= 24; ++seed) {
        PassBy p = tone(60, 1000, 5, 20, seed);
        p.passTime = 4.0;
        p.duration = 8.5;
        p.snrDb = 120.0; // a clean tone: what its 8-bit bytes add are its harmonics
        const std::vector<float> x = synthetic::signal(p);
        std::mt19937 gen(seed);
        std::bernoulli_distribution loses(0.2);
        std::uniform_int_distribution<int> lost(80, 550); // samples: 2 to 12 ms
        std::vector<passby::Frame> captured;
        std::vector<float> kept;
        for (std::size_t at = 0; at + 2249 <= x.size(); at += 2249 + (loses(gen) ? lost(gen) : 0)) {
            passby::Frame f{static_cast<double>(at) / passby::DefaultSampleRate, {}};
            for (std::size_t i = at; i < at + 2249; ++i)
                f.samples.push_back(static_cast<float>(std::lround(100.0 * x[i])));
            kept.insert(kept.end(), f.samples.begin(), f.samples.end());
            captured.push_back(std::move(f));
        }
        const std::vector<passby::Frame> played = passby::framesFromSignal(kept, passby::DefaultSampleRate, 2249);
        const auto clicksOn = [&](const std::vector<passby::Frame>& frames) {
            // On the blocks about 2 s before and after the pass, at the picture's columns of 43 Hz.
            const auto column = [](double hz) { return std::round(hz / 43.066) * 43.066; };
            const auto at = [&](double t) { return frames[static_cast<std::size_t>(t / (2249 / passby::DefaultSampleRate))].time + 0.0255; };
            passby::Options o;
            o.temperature = 20;
            o.markers = passby::Markers{{column(synthetic::heardAt(p, 1000, 2.3)), at(2.3)}, {column(synthetic::heardAt(p, 1000, 6.3)), at(6.3)}};
            return o;
        };
        const passby::Result live = passby::analyse(captured, clicksOn(captured));
        const passby::Result again = passby::analyse(played, clicksOn(played));
        std::printf("seed %u: captured %.2f ± %.2f, kept %.2f ± %.2f km/h\n", seed, live.speed, live.speedUncertainty, again.speed, again.speedUncertainty);
        ASSERT_TRUE(live.ok) << live.reason;
        ASSERT_TRUE(again.ok) << again.reason;
        EXPECT_NEAR(live.speed, 60.0, 1.0) << "seed " << seed;
        EXPECT_NEAR(again.speed, 60.0, 1.0) << "seed " << seed;
    }
}

// An idling engine is no pass, though its wander fits a curve: falls of about a per cent, what a
// source at 6 or 7 km/h would make, are refused as slower than any pass looked for, or for a reason
// of their own.
TEST(Refusals, IdlingEngineIsNoPass)
{
    for (const unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        passby::Options read; // as a sound file is read: one signal
        read.oneSignal = true;
        const passby::Result r = passby::analyse(idling(0.0033, seed), read);
        std::printf("idling engine %u: %s\n", seed, r.reason.c_str());
        EXPECT_FALSE(r.ok) << "seed " << seed << ": " << r.speed << " km/h";
    }
}

// A chord whose tones are too weak in any one frame to be picked, under the vehicle's own noise
// 13 dB louder, read as a file: the path found by the stack ties them all, and each frame's shift
// against it reads the speed. Where the noise masks the pass itself (fast, or near), the shifts of
// the two sides alone may leave it unmeasured, but never wrong.
TEST(WeakLines, ChordUnderTheVehiclesNoiseReadByTheWholeSpectrum)
{
    struct Row {
        double kmh, base, d, celsius;
        unsigned seed;
        bool measured; // else measured right or refused
    };
    const Row rows[] = {{64, 600, 15, 30, 1, true}, {77, 840, 3.5, 30, 3, true}, {180, 410, 18, 35, 2, false}, {40, 520, 8, 0, 4, false}};
    for (const Row& row : rows) {
        PassBy p;
        p.speedKmh = row.kmh;
        p.distance = row.d;
        p.temperature = row.celsius;
        p.duration = 14.0;
        p.passTime = 7.0;
        p.tones = {row.base, row.base * 1.26, row.base * 1.498, row.base * 1.888};
        p.levels = {1.0, 1.0, 1.0, 1.0};
        p.bands = {{700, 1.5}, {1000, 3.0}, {2200, 2.0}};
        p.bandsLevel = std::pow(10.0, 13.0 / 20.0) * 2.0; // the four tones' power, 13 dB below the noise
        p.seed = row.seed;
        passby::Options read;
        read.oneSignal = true;
        read.temperature = row.celsius;
        const std::vector<float> x = synthetic::signal(p);
        const passby::Result r = passby::analyse(passby::framesFromSignal(x, p.sampleRate, 2249), read);
        std::printf("chord %.0f km/h under noise: %.2f ± %.2f %s\n", row.kmh, r.speed, r.speedUncertainty, r.reason.c_str());
        if (row.measured) {
            EXPECT_TRUE(r.ok) << row.kmh << " km/h: " << r.reason;
        }
        if (!r.ok) {
            EXPECT_FALSE(r.reason.empty());
            continue;
        }
        const double error = std::abs(r.speed - row.kmh);
        EXPECT_LE(error, std::max(1.0, 0.015 * row.kmh)) << row.kmh << " km/h";
        EXPECT_LE(error, 2.5 * r.speedUncertainty) << row.kmh << " km/h";
    }
}

} // namespace

namespace {

// 16-bit PCM mono WAV: samples and rate, or nothing when the file is not of that kind.
std::optional<std::pair<std::vector<float>, double>> readWav(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8
                                          | static_cast<unsigned char>(b[at + 2]) << 16
                                          | static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24);
    };
    auto u16 = [&](std::size_t at) {
        return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
    };
    if (b.size() < 12 || std::string(b.data(), 4) != "RIFF" || std::string(b.data() + 8, 4) != "WAVE")
        return std::nullopt;
    double rate = 0.0;
    bool pcm16mono = false;
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::string id(b.data() + at, 4);
        const std::size_t size = u32(at + 4), body = at + 8;
        if (body + size > b.size())
            break;
        if (id == "fmt " && size >= 16) {
            pcm16mono = u16(body) == 1 && u16(body + 2) == 1 && u16(body + 14) == 16;
            rate = u32(body + 4);
        } else if (id == "data" && pcm16mono) {
            std::vector<float> x(size / 2);
            for (std::size_t i = 0; i < x.size(); ++i)
                x[i] = static_cast<std::int16_t>(u16(body + 2 * i));
            return std::make_pair(std::move(x), rate);
        }
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

struct Recording {
    const char* file;
    double kmh;
    double celsius;
};

// The real pass-bys: each analysed without clicks in 50 ms blocks; the error and the stated
// uncertainty are printed. A speed, where one is given, must lie within 2.5 of its uncertainties of
// the truth; a refusal must say why.
TEST(Recordings, SpeedIsWithinItsUncertaintyOrRefusedWithAReason)
{
    const std::string folder = AURELIX_RECORDINGS;
    if (!std::ifstream(folder + "/README.md"))
        GTEST_SKIP() << "no recordings at " << folder;
    const Recording recordings[] = {
        {"28_mph.wav", 45.1, 15.0},
        {"33_mph.wav", 53.1, 15.0},
        {"known_20_mph_15degreesC_2.5meters.wav", 32.2, 15.0},
    };
    for (const Recording& k : recordings) {
        SCOPED_TRACE(k.file);
        const auto wav = readWav(folder + "/" + k.file);
        ASSERT_TRUE(wav);
        const auto& [samples, rate] = *wav;
        passby::Options o;
        o.sampleRate = rate;
        o.temperature = k.celsius;
        const auto frames = passby::framesFromSignal(samples, rate, static_cast<std::size_t>(0.05 * rate));
        const passby::Result r = passby::analyse(frames, o);
        if (r.ok) {
            std::printf("%-40s true %5.1f km/h  found %6.1f ± %4.1f km/h  error %+6.1f km/h  d %.1f m  %s\n", k.file,
                        k.kmh, r.speed, r.speedUncertainty, r.speed - k.kmh, r.distance,
                        r.method == passby::Method::Tonal ? "tonal" : "broadband");
            EXPECT_LE(std::abs(r.speed - k.kmh), 2.5 * r.speedUncertainty);
        } else {
            std::printf("%-40s true %5.1f km/h  refused: %s\n", k.file, k.kmh, r.reason.c_str());
            EXPECT_FALSE(r.reason.empty());
        }
    }
}

} // namespace
