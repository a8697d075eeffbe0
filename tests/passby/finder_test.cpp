// SPDX-License-Identifier: GPL-3.0-or-later
// Every pass of a long signal found by the sliding finder, fed block by block as a capture would.
#include "long_recording.h"
#include "passby/finder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <limits>
#include <random>
#include <vector>

namespace {

// Feeds `rec` to a finder block by block as floats on the recording's clock: blocks of the capture's
// length as a file is read (one signal), or, live, of 2249 … 4410 samples as a capture's callbacks
// deliver them, not taken for one signal.
std::vector<passby::FoundPass> passesOf(const longrecording::Recording& rec, bool live)
{
    passby::Options o;
    o.sampleRate = rec.rate;
    o.temperature = rec.temperature;
    o.oneSignal = !live;
    passby::PassFinder finder(o);
    longrecording::Renderer render(rec);
    std::mt19937 lengths(7);
    std::uniform_int_distribution<std::size_t> liveBlock(2249, 4410);
    std::vector<passby::FoundPass> passes;
    for (std::size_t at = 0;;) {
        const std::size_t block = live ? liveBlock(lengths) : 2249;
        const std::vector<double> x = render.next(block);
        if (x.size() < block)
            break;
        passby::Frame f;
        f.time = static_cast<double>(at) / rec.rate;
        f.samples.assign(x.begin(), x.end());
        at += block;
        const std::vector<passby::FoundPass> more = finder.push(std::move(f));
        for (std::size_t k = 1; k < more.size(); ++k)
            EXPECT_LE(more[k - 1].time, more[k].time) << "the passes of one push in time order";
        passes.insert(passes.end(), more.begin(), more.end());
    }
    for (auto& p : finder.finish())
        passes.push_back(std::move(p));
    return passes;
}

std::vector<longrecording::Found> linesOf(const std::vector<passby::FoundPass>& passes)
{
    std::vector<longrecording::Found> found;
    for (const auto& p : passes) {
        longrecording::Found f;
        f.passS = p.time;
        if (p.result.ok) {
            f.speedKmh = p.result.speed;
            f.uncertaintyKmh = p.result.speedUncertainty;
        } else {
            f.reason = p.result.reason;
        }
        found.push_back(f);
    }
    return found;
}

std::vector<longrecording::Found> findAll(const longrecording::Recording& rec, bool oneSignal)
{
    return linesOf(passesOf(rec, !oneSignal));
}

TEST(PassFinder, FiveInThreeMinutesEachFoundOnceAndRight)
{
    const longrecording::Recording rec = longrecording::fiveInThreeMinutes();
    const longrecording::Score s = longrecording::score(longrecording::truthOf(rec), findAll(rec, true));
    EXPECT_TRUE(s.clean()) << s.summary() << "\n" << s.table;
    EXPECT_EQ(s.foundOnce, 5) << s.table;
}

// The five as the test sound server's feeder plays them to a capture (8-bit bytes in blocks of the
// capture's length, not taken for one signal), begun at several moments after the capture began:
// wherever the windows fall, each pass once. The honk, short, lay across the border of two windows'
// middle halves with the feed 3.1 s late and was missed; the horn in blasts, placed by a window that
// ends soon after its pass in the gap before it, was reported twice, 3.25 s apart.
TEST(PassFinder, FiveFedLiveWhereverTheWindowsFall)
{
    const longrecording::Recording rec = longrecording::fiveInThreeMinutes();
    const std::string path = testing::TempDir() + "finder_five.u8";
    ASSERT_TRUE(longrecording::write(rec, path, longrecording::Format::Feeder8).ok);
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> fed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    for (const double late : {0.0, 3.1, 6.3}) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(late * rec.rate), 128);
        bytes.insert(bytes.end(), fed.begin(), fed.end());
        passby::Options o;
        o.sampleRate = rec.rate;
        o.temperature = rec.temperature;
        passby::PassFinder finder(o);
        std::vector<passby::FoundPass> passes;
        constexpr std::size_t Block = 2249;
        for (std::size_t at = 0; at + Block <= bytes.size(); at += Block) {
            auto more = finder.push(passby::frameFromBytes(static_cast<double>(at) / rec.rate,
                                                           std::span<const std::uint8_t>(bytes.data() + at, Block)));
            passes.insert(passes.end(), more.begin(), more.end());
        }
        for (auto& p : finder.finish())
            passes.push_back(std::move(p));
        for (auto& p : passes)
            p.time -= late;
        const longrecording::Score s = longrecording::score(longrecording::truthOf(rec), linesOf(passes));
        EXPECT_TRUE(s.clean()) << "begun " << late << " s late: " << s.summary() << "\n" << s.table;
    }
}

// The same passes from live-like blocks: of varying length, not one signal.
TEST(PassFinder, LiveBlocksGiveTheSamePasses)
{
    const longrecording::Recording rec = longrecording::fiveInThreeMinutes();
    const std::vector<passby::FoundPass> file = passesOf(rec, false), live = passesOf(rec, true);
    const longrecording::Score s = longrecording::score(longrecording::truthOf(rec), linesOf(live));
    EXPECT_TRUE(s.clean()) << s.summary() << "\n" << s.table;
    ASSERT_EQ(file.size(), live.size()) << s.table;
    for (std::size_t k = 0; k < file.size(); ++k) {
        EXPECT_NEAR(file[k].time, live[k].time, 0.5);
        ASSERT_TRUE(file[k].result.ok && live[k].result.ok);
        EXPECT_NEAR(file[k].result.speed, live[k].result.speed,
                    2.5 * std::hypot(file[k].result.speedUncertainty, live[k].result.speedUncertainty) + 0.1);
    }
}

// Sounds that do not move, alone for three minutes: an idling engine, a loudspeaker's tone with its
// harmonics, mains hum, birdsong, wind. No line: none of them is a pass.
TEST(PassFinder, StationarySoundsAreNoPass)
{
    longrecording::Recording rec;
    rec.seconds = 180.0;
    rec.temperature = 10.0;
    rec.noise = 0.002;
    rec.idling.push_back({0.0, 100.0, 28.0, 14, 0.015, 0.03, 0.3});
    rec.idling.push_back({70.0, 180.0, 41.0, 10, 0.008, 0.02, 1.9});
    rec.steady.push_back({20.0, 150.0, 880.0, 3, 0.02});
    rec.steady.push_back({0.0, 180.0, 50.0, 6, 0.01});
    for (double t = 30.0; t < 90.0; t += 0.55)
        rec.chirps.push_back({t, 0.1 + 0.05 * std::sin(t), 2500.0 + 10.0 * t, 4200.0 - 8.0 * t, 0.05});
    rec.wind.push_back({60.0, 160.0, 0.02});
    const std::vector<passby::FoundPass> passes = passesOf(rec, false);
    for (const auto& p : passes)
        ADD_FAILURE() << "a line at " << p.time << " s: " << (p.result.ok ? std::to_string(p.result.speed) + " km/h" : p.result.reason);
}

// Drawn recordings of ten minutes, a pass a minute of every kind with stationary sounds between:
// nothing invented, nothing found twice, no answer beyond its ±, and of the passes measurable by the
// trial's rule at least the share the analysis reads (11 of 14 on these seeds, 24 of 31 on the
// first six: the rest the analysis refuses in a window around the pass as well, the finder
// loses none).
TEST(PassFinder, DrawnRecordingsHonestAndOnce)
{
    constexpr double RightShare = 0.7;
    int measurable = 0, right = 0;
    for (const unsigned seed : {2u, 3u}) {
        const longrecording::Recording rec = longrecording::draw(seed, 10.0, 1.0);
        const std::vector<longrecording::TruePass> truth = longrecording::truthOf(rec);
        const std::vector<longrecording::Found> found = findAll(rec, true);
        const longrecording::Score s = longrecording::score(truth, found);
        EXPECT_EQ(s.invented, 0) << "seed " << seed << "\n" << s.table;
        EXPECT_EQ(s.foundTwice, 0) << "seed " << seed << "\n" << s.table;
        EXPECT_EQ(s.dishonest, 0) << "seed " << seed << "\n" << s.table;
        EXPECT_EQ(s.answeredMustRefuse, 0) << "seed " << seed << "\n" << s.table;
        for (const longrecording::TruePass& t : truth) {
            if (t.truth != longrecording::Truth::Measurable)
                continue;
            ++measurable;
            const longrecording::Found* nearest = nullptr;
            for (const longrecording::Found& f : found)
                if (std::abs(f.passS - t.passS) <= longrecording::MatchS
                    && (!nearest || std::abs(f.passS - t.passS) < std::abs(nearest->passS - t.passS)))
                    nearest = &f;
            right += nearest && longrecording::verdict(t, *nearest) == longrecording::Verdict::Right;
        }
    }
    EXPECT_GE(right, RightShare * measurable) << right << " of " << measurable << " measurable passes right";
}

// Two passes in one window, seconds apart: a signal of one window's length with the tone and the
// chord of the five, each heard on both sides beside the other. The second is found once the
// first is reported.
TEST(PassFinder, SecondPassInOneWindow)
{
    for (const double apart : {6.5, 9.0}) {
        longrecording::Recording rec = longrecording::fiveInThreeMinutes();
        rec.passes.resize(2);
        rec.passes[0].heardS = 6.0;
        rec.passes[1].heardS = 6.0 + apart;
        rec.seconds = passby::FinderWindow;
        longrecording::setTruth(rec);
        const longrecording::Score s = longrecording::score(longrecording::truthOf(rec), findAll(rec, true));
        EXPECT_TRUE(s.clean()) << apart << " s apart: " << s.summary() << "\n" << s.table;
        EXPECT_EQ(s.foundOnce, 2) << apart << " s apart\n" << s.table;
    }
}

// Frames the analysis cannot take are left out, and the finder goes on: a rate that is no rate
// (every frame's end would lie at infinity, and the windows after it without end), times that are
// no number or infinite or go back. What is left is too short for a line.
TEST(PassFinder, BadFramesAreLeftOut)
{
    const auto tone = [](double time) {
        passby::Frame f;
        f.time = time;
        f.samples.resize(2205);
        for (std::size_t i = 0; i < f.samples.size(); ++i)
            f.samples[i] = static_cast<float>(std::sin(0.1 * static_cast<double>(i)));
        return f;
    };
    struct Case {
        const char* what;
        double rate;
        std::vector<double> times;
    };
    const Case cases[] = {
        {"rate zero", 0.0, {0.0, 0.05, 30.0}},
        {"rate not a number", std::nan(""), {0.0, 0.05, 30.0}},
        {"time not a number", 44100.0, {std::nan(""), std::nan(""), 1.0}},
        {"time infinite", 44100.0, {0.0, std::numeric_limits<double>::infinity(), 1.0}},
        {"time going back", 44100.0, {10.0, 5.0, 0.0, 10.0}},
    };
    for (const Case& c : cases) {
        passby::Options o;
        o.sampleRate = c.rate;
        passby::PassFinder finder(o);
        std::vector<passby::FoundPass> found;
        for (const double t : c.times)
            for (auto& p : finder.push(tone(t)))
                found.push_back(std::move(p));
        for (auto& p : finder.finish())
            found.push_back(std::move(p));
        EXPECT_TRUE(found.empty()) << c.what;
    }
}

} // namespace
