// SPDX-License-Identifier: GPL-3.0-or-later
// The search for the path by stacking: a passing source's path is the one that sharpens the stack of
// its frames most, whatever else sounds.
#include "passby/methods.h"
#include "passby/spectrum.h"
#include "passby/stack.h"
#include "synthetic.h"

#include "analysis/air.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

struct Case {
    std::string name;
    synthetic::PassBy p;
    double humHz = 0.0; // a steady tone beside the pass, as loud as the source
};

std::vector<passby::Frame> framesOf(const Case& k)
{
    std::vector<float> x = synthetic::signal(k.p);
    if (k.humHz > 0.0)
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = 0.5f * x[i] + 0.5f * static_cast<float>(std::sin(2.0 * M_PI * k.humHz * i / k.p.sampleRate));
    return passby::framesFromSignal(x, k.p.sampleRate, 2249);
}

class PathSearch : public testing::TestWithParam<Case> {};

TEST_P(PathSearch, BestFallingPathIsTheSourcesAndItsStackShowsTheTone)
{
    const Case& k = GetParam();
    const double c = sa::speedOfSound(k.p.temperature);
    const std::vector<passby::Frame> frames = framesOf(k);
    const std::vector<passby::JoinedFrame> joined = passby::searchFrames(frames, k.p.sampleRate);
    const passby::Context context;
    const passby::Spectra spectra(context, frames, joined, k.p.sampleRate);
    const passby::Stack stack(spectra, k.p.sampleRate, c);
    ASSERT_FALSE(stack.empty());
    const std::vector<passby::Stack::Found> found = stack.search(false, 3);
    ASSERT_FALSE(found.empty());
    passby::Stack::Found best = stack.refine(found.front());
    for (std::size_t i = 1; i < found.size(); ++i)
        if (const auto r = stack.refine(found[i]); r.gain > best.gain)
            best = r;
    // Within a bin of the stack in the fall through the pass, ln((c + v) / (c - v)).
    const double v = k.p.speedKmh / 3.6;
    const auto fall = [c](double speed) { return std::log((c + speed) / (c - speed)); };
    EXPECT_NEAR(fall(best.path.v), fall(v), passby::Stack::Step) << k.name << ": " << best.path.v * 3.6 << " km/h";
    EXPECT_NEAR(best.path.t0, k.p.passTime, 0.3) << k.name;
    // No rising path sharpens it as much.
    const std::vector<passby::Stack::Found> rising = stack.search(true, 1);
    ASSERT_FALSE(rising.empty());
    EXPECT_LT(stack.refine(rising.front()).gain, best.gain) << k.name;
    // Every tone is a line of its stack, within a bin of it.
    const std::vector<double> lines = passby::linesOf(stack, best.path);
    for (const double tone : k.p.tones) {
        bool shown = false;
        for (const double f : lines)
            shown = shown || std::abs(std::log(f / tone)) < 2.0 * passby::Stack::Step;
        EXPECT_TRUE(shown) << k.name << ": " << tone << " Hz, lines " << testing::PrintToString(lines);
    }
    // The lines' points near the path, fitted on one path, give the speed.
    const passby::Outcome fitted = passby::fitAlongPath(spectra, passby::Spectra(context, frames, k.p.sampleRate), best.path, lines, c, true);
    ASSERT_TRUE(fitted.fit) << k.name << ": " << fitted.reason;
    EXPECT_NEAR(fitted.fit->curve.v, v, std::max(1.0 / 3.6, 0.015 * v)) << k.name;
}

synthetic::PassBy tone(double kmh, double distance, std::vector<double> tones)
{
    synthetic::PassBy p;
    p.speedKmh = kmh;
    p.distance = distance;
    p.passTime = 5.0;
    p.duration = 10.0;
    p.tones = std::move(tones);
    p.levels.assign(p.tones.size(), 1.0);
    p.snrDb = 20.0;
    return p;
}

// A chord whose intervals are the factor by which the tones fall: the pairing shifted by one tone
// meets the same frequencies on both sides, only the fall through the pass tells them apart.
synthetic::PassBy chordAtTheFactor(double kmh)
{
    const double c = sa::speedOfSound(15.0), v = kmh / 3.6;
    const double factor = (c + v) / (c - v);
    return tone(kmh, 6.0, {600.0, 600.0 * factor, 600.0 * factor * factor});
}

INSTANTIATE_TEST_SUITE_P(Stack, PathSearch,
                         testing::Values(Case{"Tone60", tone(60.0, 5.0, {700.0}), 0.0},
                                         Case{"Tone60BesideAHum", tone(60.0, 5.0, {700.0}), 1000.0},
                                         Case{"Slow15", tone(15.0, 3.0, {800.0}), 0.0},
                                         Case{"Fast200Far", tone(200.0, 30.0, {400.0}), 0.0},
                                         Case{"ChordAtTheFactor80", chordAtTheFactor(80.0), 0.0}),
                         [](const testing::TestParamInfo<Case>& i) { return i.param.name; });

// Two refined paths are one where they lie within the refinement's least steps of each other (an
// eighth of a bin of the swing, 10 ms of the pass time, 5 % of the distance), else two; a rising path
// is never a falling one.
TEST(SamePath, WithinTheRefinementsLeastStepsOnlyAndOfOneDirection)
{
    const double c = sa::speedOfSound(15.0);
    const std::vector<passby::Frame> frames = framesOf(Case{"Tone60", tone(60.0, 5.0, {700.0}), 0.0});
    const passby::Context context;
    const passby::Spectra spectra(context, frames, passby::searchFrames(frames, passby::DefaultSampleRate), passby::DefaultSampleRate);
    const passby::Stack stack(spectra, passby::DefaultSampleRate, c);
    const passby::Path path{60.0 / 3.6, 5.0, 5.0};
    // The speed whose swing lies `bins` of the stack's bins from the path's.
    const auto swung = [&](double bins) {
        const double swing = std::log((c + path.v) / (c - path.v)) + bins * passby::Stack::Step;
        return c * std::tanh(0.5 * swing);
    };
    struct Row {
        const char* name;
        passby::Path other;
        bool same;
    };
    const Row rows[] = {
        {"itself", path, true},
        {"a tenth of a bin faster", {swung(0.1), path.d, path.t0}, true},
        {"a fifth of a bin faster", {swung(0.2), path.d, path.t0}, false},
        {"8 ms later", {path.v, path.d, path.t0 + 0.008}, true},
        {"12 ms earlier", {path.v, path.d, path.t0 - 0.012}, false},
        {"4 % nearer", {path.v, path.d * 0.96, path.t0}, true},
        {"6 % farther", {path.v, path.d * 1.06, path.t0}, false},
        {"rising", {-path.v, path.d, path.t0}, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(stack.samePath(path, r.other), r.same) << r.name;
        EXPECT_EQ(stack.samePath(r.other, path), r.same) << r.name << ", the other way round";
    }
}

// The running medians of rows side by side are each row's own, to the bit: rows of few values
// repeated (so that a window holds equal values, which leave and come in), of a window wider than
// the row, narrower, and wider than the sorted windows hold; one row, fewer rows than the lanes,
// as many and more; a median at every value and at every fourth.
TEST(RunningMediansOfRows, AreThoseOfEachRow)
{
    std::mt19937 random(7);
    struct Shape {
        int rows, n, half, every;
    };
    const Shape shapes[] = {{1, 2408, 15, 4}, {7, 100, 15, 4}, {8, 31, 15, 1}, {9, 5, 15, 4},
                            {17, 300, 3, 1},  {8, 64, 0, 4},   {3, 200, 20, 4}, {12, 1, 15, 4}};
    for (const Shape& k : shapes) {
        std::uniform_int_distribution<int> level(0, 6);
        std::vector<float> rows(static_cast<std::size_t>(k.rows) * k.n);
        for (float& v : rows)
            v = static_cast<float>(level(random)) - 2.5f;
        const int count = (k.n - 1) / k.every + 1;
        std::vector<float> together(static_cast<std::size_t>(k.rows) * count, -99.0f), alone(count);
        passby::runningMediansOfRows(rows.data(), k.rows, k.n, k.half, k.every, together.data());
        for (int r = 0; r < k.rows; ++r) {
            passby::runningMedians(rows.data() + static_cast<std::size_t>(r) * k.n, k.n, k.half, k.every, alone.data());
            for (int m = 0; m < count; ++m)
                ASSERT_EQ(together[static_cast<std::size_t>(r) * count + m], alone[m])
                    << k.rows << " rows of " << k.n << ", half " << k.half << ", every " << k.every << ": row " << r << ", median " << m;
        }
    }
}

// The search frames are described by the parts of the blocks they join, and their spectra read the
// blocks: each frame holds the blocks from its first one at their times (a pause between two
// captured blocks as silence), cut to one length, and its spectrum is that of those samples to the
// bit.
struct Joining {
    std::string name;
    double rate;
    std::size_t block; // samples
    int longestPause;  // samples between two blocks, drawn from 0 up to this
};

void PrintTo(const Joining& k, std::ostream* os) { *os << k.name; }

class SearchFrames : public testing::TestWithParam<Joining> {};

TEST_P(SearchFrames, HoldTheBlocksAtTheirTimesAndTheirSpectraAreThoseOfTheirSamples)
{
    const Joining& k = GetParam();
    std::mt19937 gen(9);
    std::normal_distribution<double> noise(0.0, 20.0);
    std::uniform_int_distribution<int> pause(0, k.longestPause);
    std::vector<passby::Frame> blocks;
    long at = 0;
    for (int b = 0; b < 60; ++b) {
        passby::Frame f{at / k.rate, std::vector<float>(k.block)};
        for (std::size_t i = 0; i < k.block; ++i)
            f.samples[i] = static_cast<float>(std::round(50.0 * std::sin(0.05 * static_cast<double>(at + static_cast<long>(i))) + noise(gen)));
        blocks.push_back(std::move(f));
        at += static_cast<long>(k.block) + pause(gen);
    }
    const std::vector<passby::JoinedFrame> joined = passby::searchFrames(blocks, k.rate);
    ASSERT_GE(joined.size(), 10u);
    const std::size_t length = passby::searchLength(k.block, k.rate);
    std::vector<passby::Frame> samples;
    for (const passby::JoinedFrame& f : joined) {
        samples.push_back(passby::joinedSamples(blocks, f));
        const std::vector<float>& x = samples.back().samples;
        ASSERT_EQ(x.size(), length) << k.name;
        // Sample by sample: a block's own where one was captured at that time, silence elsewhere.
        std::vector<float> expected(length, 0.0f);
        for (const passby::Frame& b : blocks) {
            const long offset = std::lround((b.time - f.time) * k.rate);
            for (std::size_t i = 0; i < b.samples.size(); ++i)
                if (offset + static_cast<long>(i) >= 0 && offset + static_cast<long>(i) < static_cast<long>(length))
                    expected[static_cast<std::size_t>(offset) + i] = b.samples[i];
        }
        ASSERT_EQ(x, expected) << k.name << ": frame at " << f.time << " s";
    }
    const passby::Context context;
    const passby::Spectra read(context, blocks, joined, k.rate), copied(context, samples, k.rate);
    ASSERT_EQ(read.frames(), copied.frames());
    ASSERT_EQ(read.bins(), copied.bins());
    for (int i = 0; i < read.frames(); ++i) {
        EXPECT_EQ(read.centre(i), copied.centre(i)) << k.name;
        EXPECT_EQ(read.duration(i), copied.duration(i)) << k.name;
        ASSERT_TRUE(std::equal(read.row(i), read.row(i) + read.bins(), copied.row(i))) << k.name << ": frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Stack, SearchFrames,
                         testing::Values(Joining{"OneSignal", passby::DefaultSampleRate, 2249, 0},
                                         Joining{"CapturedWithPauses", passby::DefaultSampleRate, 2249, 220},
                                         Joining{"PausesLongerThanABlockInAll", passby::DefaultSampleRate, 2249, 700},
                                         Joining{"FileAt48kHz", 48000.0, 2448, 0}),
                         [](const testing::TestParamInfo<Joining>& i) { return i.param.name; });

} // namespace
