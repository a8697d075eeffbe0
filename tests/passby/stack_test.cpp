// SPDX-License-Identifier: GPL-3.0-or-later
// The search for the path by stacking: a passing source's path is the one that sharpens the stack of
// its frames most, whatever else sounds.
#include "passby/methods.h"
#include "passby/spectrum.h"
#include "passby/stack.h"
#include "synthetic.h"

#include "analysis/air.h"

#include <gtest/gtest.h>

#include <cmath>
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
    const std::vector<passby::Frame> joined = passby::searchFrames(frames, k.p.sampleRate);
    const passby::Context context;
    const passby::Spectra spectra(context, joined, k.p.sampleRate);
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

} // namespace
