// SPDX-License-Identifier: GPL-3.0-or-later
#include "long_recording.h"
#include "sound_files.h"
#include "synthetic.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <complex>
#include <fstream>
#include <iterator>
#include <limits>
#include <numbers>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace longrecording;
using synthetic::PassBy;

// A span's source as the generator puts it: its closest approach heard at SpanHalfS.
PassBy spanned(double kmh, double d, std::vector<double> tones)
{
    // The source fields are set before heardPass() is asked for the time of hearing, because that
    // result depends on the distance.
    PassBy p;
    p.speedKmh = kmh;
    p.distance = d;
    p.duration = 2.0 * SpanHalfS;
    // With the pass put at 0, heardPass() gives just the time the sound takes over the closest
    // distance, and the next line takes that off SpanHalfS. At 5 m and about 340 m/s it is 15 ms,
    // so the source passes at 14.985 s and is heard passing at 15 s.
    p.passTime = 0.0;
    p.passTime = SpanHalfS - synthetic::heardPass(p);
    p.tones = std::move(tones);
    // Sized from p.tones, since the argument has been moved from by now. Levels and tones are
    // parallel: the same index means the same tone.
    p.levels.assign(p.tones.size(), 0.8);
    p.snrDb = 90.0;
    return p;
}

// The truth stays at its default, Measurable, until setTruth() works it out from the sound and the
// neighbours.
Pass passOf(Kind kind, PassBy p, double heardS)
{
    Pass pass;
    pass.kind = kind;
    pass.sound = std::move(p);
    pass.heardS = heardS;
    return pass;
}

// The frequency of the strongest component within ±2 % of `near` in the 0.5 s of x around t: a
// Hann-windowed DFT on a 0.25 Hz grid. `ratio` gets the peak's magnitude over the median of the grid.
double peakNear(const std::vector<double>& x, double rate, double t, double near, double* ratio)
{
    // Half the window in samples: 2000 at 8 kHz. Nothing here checks the ends of x, so t must lie
    // at least 0.25 s inside the recording; the caller's earliest time is 16 s, its latest 16 s
    // before the end.
    const auto half = static_cast<std::ptrdiff_t>(0.25 * rate);
    const auto centre = static_cast<std::ptrdiff_t>(t * rate);
    std::vector<double> magnitude;
    std::vector<double> grid;
    // The grid is relative to the expected tone: for 700 Hz it runs from 686 to 714 Hz, about 113
    // points. A tone shifted by more than 2 % lies outside it and cannot be returned.
    for (double f = 0.98 * near; f <= 1.02 * near; f += 0.25) {
        std::complex<double> sum = 0.0;
        for (std::ptrdiff_t i = -half; i < half; ++i) {
            // The window is 1 at the centre and falls to 0 at i = -half. The product with pi is a
            // double before it is divided, so i / half is not cut to an integer.
            const double w = 0.5 + 0.5 * std::cos(std::numbers::pi * i / half);
            // The phase counts from the start of the recording rather than from the window; this
            // only turns the sum, and its magnitude alone is used.
            sum += w * x[centre + i] * std::polar(1.0, -2.0 * std::numbers::pi * f * (centre + i) / rate);
        }
        grid.push_back(f);
        magnitude.push_back(std::abs(sum));
    }
    const auto top = std::max_element(magnitude.begin(), magnitude.end());
    // The median is taken from a copy, because nth_element reorders its range and the index of the
    // peak in `magnitude` must still point at its frequency in `grid`.
    std::vector<double> sorted = magnitude;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    *ratio = *top / sorted[sorted.size() / 2];
    return grid[top - magnitude.begin()];
}

// Whether tone k of the source sounds through the emission times tau0 … tau1.
bool sounds(const PassBy& p, std::size_t k, double tau0, double tau1)
{
    // Two tones take turns of `alternate` seconds, counted from emission time 0: with turns of 0.5
    // s, 1.1 s falls in turn 2, which is even, so tone 0 sounds. The whole stretch must lie in one
    // turn, and a tone beyond the second never sounds.
    if (p.alternate > 0.0) {
        const double turn = std::floor(tau0 / p.alternate);
        if (k > 1 || turn != std::floor(tau1 / p.alternate) || static_cast<long long>(turn) % 2 != static_cast<long long>(k))
            return false;
    }
    // No blasts means a sound without gaps.
    if (p.blasts.empty())
        return true;
    // One blast has to cover the whole stretch; two blasts with a gap inside it do not count.
    return std::any_of(p.blasts.begin(), p.blasts.end(), [&](const synthetic::Gate& b) { return b.from <= tau0 && tau1 <= b.to; });
}

// The strongest tone of each pass is heard at the frequency the synthetic pass-by gives for that
// moment, 1.5 to 4 s before and after its stated time wherever it sounds through the 0.5 s looked
// at and stands out of the noise: a pass put elsewhere, or rendered at another speed or distance, is heard at another frequency.
TEST(LongRecording, EachPassHeardAtItsFrequencyAroundItsTime)
{
    // The family's passes and stationary sounds, the passes put 35 s apart.
    Recording r = draw(7, 7.0, 2.0, 8000.0);
    // Only the place on the recording's clock moves; each sound keeps its own clock. Spans are 30
    // s long, so at 35 s apart they leave 5 s between them: the first covers 5 to 35 s, the second
    // 40 to 70 s.
    for (std::size_t i = 0; i < r.passes.size(); ++i)
        r.passes[i].heardS = 20.0 + 35.0 * i;
    // 20 s after the last pass leaves room for its 15 s half span and for the latest look, 4 s
    // after it.
    r.seconds = r.passes.back().heardS + 20.0;
    const std::vector<double> x = render(r);
    // Where the source is within four times its closest distance (12 dB below its loudest), and no
    // other pass is heard closer than CloseS.
    const auto alone = [&](const Pass& p) {
        // A pass is told from the others by its address, so p has to be a reference into r.passes;
        // a copy would find its own original at distance 0 and never be alone.
        return std::none_of(r.passes.begin(), r.passes.end(),
                            [&](const Pass& q) { return &q != &p && std::abs(q.heardS - p.heardS) < CloseS; });
    };
    int checked = 0;
    std::set<Kind> kinds;
    for (const Pass& p : r.passes) {
        // Among equally loud tones max_element picks the first, so the choice is the same on each
        // run.
        const std::size_t strongest = std::max_element(p.sound.levels.begin(), p.sound.levels.end()) - p.sound.levels.begin();
        const double f = p.sound.tones[strongest];
        // No look is closer than 1.5 s, since the pitch slides fastest around the closest approach
        // and would smear within the half second analysed.
        for (const double side : {-4.0, -2.5, -1.5, 1.5, 2.5, 4.0}) {
            const double spanT = SpanHalfS + side;
            // Blasts, turns and the source's position go by the time of emission, which is earlier
            // than the time of hearing by the sound's travel; hence the conversion before sounds()
            // and the distance below.
            const double tau = synthetic::emittedAt(p.sound, spanT);
            // Closest distance over present distance, 1 at the pass itself. At 60 km/h and 20 m
            // the source is 25 m along its line after 1.5 s, giving 20/32 = 0.62, which is kept;
            // at 5 m it is 5/25.5 = 0.2, which is skipped.
            const double near = p.sound.distance / std::hypot(p.sound.distance, p.sound.speedKmh / 3.6 * (tau - p.sound.passTime));
            // The tone must sound for 0.3 s on either side of the moment, a little more than the
            // 0.25 s half window of peakNear(), so that no blast edge or change of turn falls
            // inside the window.
            if (!sounds(p.sound, strongest, synthetic::emittedAt(p.sound, spanT - 0.3), synthetic::emittedAt(p.sound, spanT + 0.3))
                || near < 0.25 || !alone(p))
                continue;
            const double expected = synthetic::heardAt(p.sound, f, spanT);
            double ratio = 0.0;
            // The same moment on two clocks: for a pass heard at 55 s and a side of -2.5 s, the
            // recording is read at 52.5 s while the expected frequency was computed at 12.5 s of
            // the span.
            const double heard = peakNear(x, r.rate, p.heardS + side, expected, &ratio);
            EXPECT_NEAR(heard, expected, 1.0) << nameOf(p.kind) << " at " << p.heardS << " s, " << side << " s from it, "
                                              << p.sound.speedKmh << " km/h, " << p.sound.distance << " m";
            // Noise alone has a largest value somewhere on the grid too, so a frequency close to
            // the expected one counts only if its peak stands well above the median.
            EXPECT_GT(ratio, 3.0) << nameOf(p.kind) << " at " << p.heardS << " s, " << side << " s from it";
            ++checked;
            kinds.insert(p.kind);
        }
    }
    // Many moments are skipped above; without these floors the test could pass having looked at
    // next to nothing.
    EXPECT_GE(checked, 20);
    EXPECT_GE(kinds.size(), 4u);
}

// Two overlapping passes over every stationary sound, at 8 kHz.
Recording shortRecording()
{
    Recording r = draw(11, 0.7, 3.0, 8000.0);
    // These lists replace what was drawn, so the sounds and their edges are known here. The chirps
    // below are added to the drawn ones instead, so that list need not be in time order.
    r.idling = {{2.0, 30.0, 33.0, 10, 0.01, 0.05, 1.0}};
    r.steady = {{5.0, 38.0, 700.0, 2, 0.03}, {0.0, r.seconds, 50.0, 4, 0.01}};
    for (double t = 1.0; t < 35.0; t += 0.61)
        r.chirps.push_back({t, 0.15, 2500.0, 3500.0, 0.05});
    r.wind = {{3.0, 33.0, 0.03}};
    return r;
}

// Rendered in odd chunks, every sample is the one of the whole at once: the passes' spans, the
// stationary sounds and the wind's filters all run across the chunks' edges.
TEST(LongRecording, ChunksMakeTheWholeSampleForSample)
{
    const Recording r = shortRecording();
    ASSERT_GE(r.passes.size(), 2u);
    const std::vector<double> whole = render(r);
    Renderer renderer(r);
    std::vector<double> chunked;
    while (renderer.position() < renderer.total()) {
        // 997 samples are about an eighth of a second at 8 kHz. The number is prime, so the edges
        // fall at ever different places relative to sounds that start on round times.
        const std::vector<double> x = renderer.next(997);
        // An ASSERT, because an empty chunk would leave position() where it is and the loop would
        // not end.
        ASSERT_FALSE(x.empty());
        chunked.insert(chunked.end(), x.begin(), x.end());
    }
    EXPECT_TRUE(renderer.next(10).empty());
    ASSERT_EQ(chunked.size(), whole.size());
    ASSERT_EQ(whole.size(), static_cast<std::size_t>(std::llround(r.seconds * r.rate)));
    // Exact equality without a tolerance: phases, filters and noise must carry on over a chunk's
    // edge with the same arithmetic, so computing something afresh from the chunk's start may
    // already fail here.
    EXPECT_TRUE(chunked == whole);
}

// The WAV file holds each sample at 16 bits, the feeder's file each at 8 bits around 128.
TEST(LongRecording, WrittenFilesHoldTheSamples)
{
    const soundfiles::TempFolder folder;
    Recording r = shortRecording();
    r.rate = 44100.0;
    // The source holds a sample rate of its own, which has to follow the recording's.
    for (Pass& p : r.passes)
        p.sound.sampleRate = r.rate;
    // Longer than three chunks of ChunkS: writing takes 10 + 10 + 10 + 1 s, so the file includes
    // chunk edges and a short last chunk.
    r.seconds = 31.0;
    r.passes.resize(1);
    const std::vector<double> x = render(r);

    const Written wav = write(r, folder.file("long.wav"));
    ASSERT_TRUE(wav.ok) << wav.error;
    // Zeroed, as libsndfile expects of the format field when a file is opened for reading.
    SF_INFO info{};
    SNDFILE* file = sf_open(folder.file("long.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    // Ten samples to spare, so that a file longer than the recording shows in the count instead of
    // being cut to the right length.
    std::vector<short> read(x.size() + 10);
    const sf_count_t frames = sf_read_short(file, read.data(), static_cast<sf_count_t>(read.size()));
    sf_close(file);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_EQ(frames, static_cast<sf_count_t>(x.size()));
    // Differences are counted rather than expected one by one; a wrong scale would otherwise
    // report over a million failures. Scaling by 32767 keeps both signs alike: 0.5 becomes 16384,
    // -1 becomes -32767, and -32768 does not occur.
    std::size_t differ = 0;
    for (std::size_t i = 0; i < x.size(); ++i)
        differ += read[i] != std::lround(32767.0 * std::clamp(x[i], -1.0, 1.0));
    EXPECT_EQ(differ, 0u);

    const Written bytes = write(r, folder.file("long.u8"), Format::Feeder8);
    ASSERT_TRUE(bytes.ok) << bytes.error;
    std::ifstream in(folder.file("long.u8"), std::ios::binary);
    // The extra parentheses round the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<unsigned char> u8((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(u8.size(), x.size());
    differ = 0;
    // Silence is 128, 0.5 becomes 128 + 64 = 192, and full scale runs from 1 to 255; the byte 0
    // does not occur.
    for (std::size_t i = 0; i < x.size(); ++i)
        differ += u8[i] != 128 + std::lround(127.0 * std::clamp(x[i], -1.0, 1.0));
    EXPECT_EQ(differ, 0u);

    // Bare bytes cannot state their rate, so this format is refused at any rate but the feeder's,
    // and the message has to name the rate that is wanted.
    r.rate = 16000.0;
    const Written refused = write(r, folder.file("other.u8"), Format::Feeder8);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("44100"), std::string::npos);
    EXPECT_FALSE(write(r, folder.file("no/such/folder.wav")).ok);
}

// `expected` runs parallel to `passes`, one truth per pass in the same order.
struct TruthCase {
    const char* name;
    std::vector<Pass> passes;
    std::vector<Truth> expected;
};

std::vector<TruthCase> truthCases()
{
    const PassBy tone = spanned(60.0, 5.0, {600.0});
    // Gates are given relative to the closest approach and shifted onto the span's clock: -1.5 to
    // 1.5 s around a pass at 14.985 s becomes 13.485 to 16.485 s.
    auto gated = [&](std::vector<synthetic::Gate> around) {
        PassBy p = tone;
        for (auto& g : around)
            p.blasts.push_back({p.passTime + g.from, p.passTime + g.to});
        return p;
    };
    PassBy atFactor = spanned(100.0, 8.0, {});
    // The speed of sound is derived from the synthetic pass itself, distance over travel time, so
    // the factor below is exactly the one that will be rendered.
    const double c = atFactor.distance / (synthetic::heardPass(atFactor) - atFactor.passTime), v = 100.0 / 3.6;
    // At 340 m/s and 27.8 m/s the factor is 1.18, so the tones are 311, 366 and 431 Hz.
    // Approaching, the 311 Hz tone is heard at 339 Hz; receding, the 366 Hz tone is heard at 339
    // Hz as well. Paired with each other they look like one tone that never shifted.
    atFactor.tones = {311.0, 311.0 * (c + v) / (c - v), 311.0 * std::pow((c + v) / (c - v), 2)};
    atFactor.levels = {0.7, 0.7, 0.7};
    // Copied before the blasts are added, since the loop below adds them to both sources.
    PassBy thirds = atFactor;
    thirds.tones = {311.0, 311.0 * 1.26, 311.0 * 1.26 * 1.26};
    const std::vector<synthetic::Gate> gap = {{-6.0, -1.0}, {1.0, 6.0}};
    for (PassBy* p : {&atFactor, &thirds})
        for (const auto& g : gap)
            p->blasts.push_back({p->passTime + g.from, p->passTime + g.to});
    // By the rule of 0.8 s on each side beyond the first 0.3 s: a honk of 1.5 s each way leaves
    // 1.2 s, enough; one of 0.5 s leaves 0.2 s, too little. Passes 4 s apart are within CloseS and
    // become Either, those 8 s apart do not. Closeness softens only Measurable: an approach-only
    // horn stays Refuse beside another pass.
    return {
        {"ToneThroughout", {passOf(Kind::Tone, tone, 40.0)}, {Truth::Measurable}},
        {"HonkOfThreeSecondsAroundThePass", {passOf(Kind::Honk, gated({{-1.5, 1.5}}), 40.0)}, {Truth::Measurable}},
        {"HonkOfASecondAroundThePass", {passOf(Kind::Honk, gated({{-0.5, 0.5}}), 40.0)}, {Truth::Either}},
        {"HornOnlyWhileApproaching", {passOf(Kind::ApproachOnly, gated({{-5.0, -3.0}, {-2.5, -1.0}}), 40.0)}, {Truth::Refuse}},
        {"GapAtThePassTonesAtTheFactor", {passOf(Kind::BlastsGap, atFactor, 40.0)}, {Truth::Either}},
        {"GapAtThePassTonesAThirdApart", {passOf(Kind::BlastsGap, thirds, 40.0)}, {Truth::Measurable}},
        {"TwoPassesFourSecondsApart",
         {passOf(Kind::Tone, tone, 40.0), passOf(Kind::Tone, tone, 44.0)},
         {Truth::Either, Truth::Either}},
        {"TwoPassesEightSecondsApart",
         {passOf(Kind::Tone, tone, 40.0), passOf(Kind::Tone, tone, 48.0)},
         {Truth::Measurable, Truth::Measurable}},
        {"ApproachOnlyCloseToAToneStaysRefused",
         {passOf(Kind::Tone, tone, 40.0), passOf(Kind::ApproachOnly, gated({{-5.0, -1.0}}), 42.0)},
         {Truth::Either, Truth::Refuse}},
    };
}

// setTruth() must keep the number and order of the passes, since results are compared by index.
// Comparing names rather than enum values makes a failure print words.
TEST(LongRecording, TruthBySoundAndNeighbours)
{
    for (const TruthCase& k : truthCases()) {
        Recording r;
        r.seconds = 90.0;
        r.passes = k.passes;
        setTruth(r);
        ASSERT_EQ(r.passes.size(), k.expected.size()) << k.name;
        for (std::size_t i = 0; i < k.expected.size(); ++i)
            EXPECT_EQ(nameOf(r.passes[i].truth), nameOf(k.expected[i])) << k.name << ", pass " << i;
    }
}

// An hour drawn (not rendered): the family's ranges, every kind, passes in order with whole spans,
// tones the rate holds, some passes close together; the same seed draws the same hour.
TEST(LongRecording, DrawnFamily)
{
    // The set holds views, so it relies on the text behind nameOf() staying in place.
    std::set<std::string_view> kinds;
    int close = 0, either = 0, refuse = 0;
    for (const unsigned seed : {1u, 2u, 3u}) {
        const Recording r = draw(seed, 60.0, 1.0, 8000.0);
        EXPECT_EQ(r.passes.size(), 60u);
        EXPECT_GE(r.temperature, -20.0);
        EXPECT_LE(r.temperature, 40.0);
        EXPECT_FALSE(r.idling.empty());
        EXPECT_FALSE(r.chirps.empty());
        for (std::size_t i = 0; i < r.passes.size(); ++i) {
            const Pass& p = r.passes[i];
            kinds.insert(nameOf(p.kind));
            EXPECT_GE(p.sound.speedKmh, 15.0);
            EXPECT_LE(p.sound.speedKmh, 250.0);
            EXPECT_GE(p.sound.distance, 2.0);
            EXPECT_LE(p.sound.distance, 35.0);
            EXPECT_GE(p.heardS, SpanHalfS);
            EXPECT_LE(p.heardS, r.seconds - SpanHalfS);
            // The closest approach must be heard at the middle of the span, for heardS and the
            // span's clock to mean the same moment.
            EXPECT_NEAR(synthetic::heardPass(p.sound), SpanHalfS, 1e-9);
            EXPECT_FALSE(p.sound.tones.empty());
            // A passing source is heard highest while it approaches from afar, so the start of the
            // span is the worst case. At 8 kHz the limit is 3200 Hz, below the 4000 Hz the rate
            // can hold.
            for (double f : p.sound.tones)
                EXPECT_LT(synthetic::heardAt(p.sound, f, 0.0), 0.4 * r.rate) << nameOf(p.kind);
            if (i > 0) {
                EXPECT_GE(p.heardS, r.passes[i - 1].heardS);
                // Passes are in time order, so if one has another within CloseS, a direct
                // neighbour is that close too.
                close += p.heardS - r.passes[i - 1].heardS < CloseS;
            }
            either += p.truth == Truth::Either;
            refuse += p.truth == Truth::Refuse;
            if (p.kind == Kind::ApproachOnly) {
                EXPECT_EQ(p.truth, Truth::Refuse);
            }
        }
    }
    EXPECT_EQ(kinds.size(), std::size(Kinds));
    EXPECT_GT(close, 0);
    EXPECT_GT(either, 0);
    EXPECT_GT(refuse, 0);
    // Equal text means the same passes in time, kind, speed, distance, truth and temperature, to
    // the digits written.
    EXPECT_EQ(truthCsv(draw(4, 10.0, 2.0)), truthCsv(draw(4, 10.0, 2.0)));
    EXPECT_NE(truthCsv(draw(4, 10.0, 2.0)), truthCsv(draw(5, 10.0, 2.0)));
}

// Gaps of at least two half spans mean that no two passes sound at once, so none can lose its
// Measurable to a neighbour.
TEST(LongRecording, FiveInThreeMinutesWellApartAndMeasurable)
{
    const Recording r = fiveInThreeMinutes();
    EXPECT_EQ(r.seconds, 180.0);
    EXPECT_EQ(r.rate, 44100.0);
    ASSERT_EQ(r.passes.size(), 5u);
    std::set<std::string_view> kinds;
    std::set<double> speeds;
    for (std::size_t i = 0; i < r.passes.size(); ++i) {
        const Pass& p = r.passes[i];
        EXPECT_EQ(p.truth, Truth::Measurable) << nameOf(p.kind);
        if (i > 0) {
            EXPECT_GE(p.heardS - r.passes[i - 1].heardS, 2.0 * SpanHalfS);
        }
        kinds.insert(nameOf(p.kind));
        speeds.insert(p.sound.speedKmh);
    }
    EXPECT_EQ(kinds.size(), 5u);
    EXPECT_EQ(speeds.size(), 5u);
}

// The truth's CSV under a German locale: numbers with a point, read back as written.
TEST(LongRecording, TruthCsvReadsBack)
{
    // Copied into a string, because the next setlocale() call may overwrite the text the pointer
    // refers to.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    const Recording r = draw(9, 10.0, 2.0);
    const std::string csv = truthCsv(r);
    // Restored before the first check that can leave the test, so that later tests do not run
    // under the German locale.
    std::setlocale(LC_ALL, before.c_str());
    EXPECT_TRUE(german) << "the locale de_DE.UTF-8 is not generated (scripts/install-deps.sh --test)";
    EXPECT_EQ(csv.substr(0, csv.find('\n')), "pass_s,kind,speed_kmh,distance_m,truth,temperature_c");
    std::string error;
    const auto read = readTruth(csv, &error);
    ASSERT_TRUE(read) << error;
    const std::vector<TruePass> truth = truthOf(r);
    ASSERT_EQ(read->size(), truth.size());
    for (std::size_t i = 0; i < truth.size(); ++i) {
        // Half a unit of the third decimal, the most that rounding to three places can take away:
        // 12.3456 written as 12.346 is off by 0.0004. The temperature is held to two places.
        EXPECT_NEAR((*read)[i].passS, truth[i].passS, 5e-4);
        EXPECT_NEAR((*read)[i].speedKmh, truth[i].speedKmh, 5e-4);
        EXPECT_NEAR((*read)[i].distance, truth[i].distance, 5e-4);
        EXPECT_EQ((*read)[i].kind, truth[i].kind);
        EXPECT_EQ((*read)[i].truth, truth[i].truth);
        EXPECT_NEAR((*read)[i].temperature, r.temperature, 5e-3);
    }
    // A decimal comma splits 12.5 into two fields, giving seven where the header names six.
    EXPECT_FALSE(readTruth("pass_s,kind,speed_kmh,distance_m,truth,temperature_c\n12,5,tone,50,5,measurable,15\n"));
    // Neither a header nor a known kind; the error has to say which line is at fault.
    EXPECT_FALSE(readTruth("12.5,horn,50,5,measurable,15\n", &error));
    EXPECT_NE(error.find("line 1"), std::string::npos);
}

// For a line that must be rejected (`ok` false) the values after it are not looked at.
struct LineCase {
    const char* name;
    const char* line;
    bool ok;
    double passS;  // NaN: none
    double speed;  // NaN: refused
    double uncertainty;
    const char* reason;
};

TEST(LongRecording, FoundLinesAsTheProgramWritesThem)
{
    constexpr double None = std::numeric_limits<double>::quiet_NaN();
    const LineCase cases[] = {
        {"Measured",
         R"({"closest_s":20.1,"distance_m":5,"file":"a.wav","method":"tonal","pass_s":20.05,"source_hz":733,)"
         R"("speed_kmh":50.2,"speed_of_sound_ms":340.3,"temperature_c":15,"uncertainty_kmh":0.3})",
         true, 20.05, 50.2, 0.3, ""},
        {"MeasuredTimedByTheClosestApproach", R"({"closest_s":31.5,"speed_kmh":80,"uncertainty_kmh":1e-1})", true, 31.5, 80.0, 0.1, ""},
        {"MeasuredPassNotHeard", R"({"closest_s":null,"distance_m":null,"speed_kmh":80,"uncertainty_kmh":0.4})", true, None, 80.0, 0.4, ""},
        {"Refused", R"({"error":"Nicht messbar: die Kurve ist zu kurz","file":"a.wav","pass_s":70})", true, 70.0, None, 0.0,
         "Nicht messbar: die Kurve ist zu kurz"},
        {"RefusedWithAReasonEscaped", R"( { "pass_s" : 12.5 , "reason" : "\"gr\u00fcn\" \ud83d\ude97" } )", true, 12.5, None, 0.0,
         "\"grün\" 🚗"},
        {"NoJson", "Geschwindigkeit: 50.0 km/h (± 0.3)", false, None, None, 0.0, ""},
        {"SpeedWithoutUncertainty", R"({"pass_s":3,"speed_kmh":50})", false, None, None, 0.0, ""},
        {"NeitherSpeedNorReason", R"({"pass_s":3,"file":"a.wav"})", false, None, None, 0.0, ""},
        {"TextAfterTheObject", R"({"pass_s":3,"error":"x"} {})", false, None, None, 0.0, ""},
        {"TrailingComma", R"({"pass_s":3,"error":"x",})", false, None, None, 0.0, ""},
        {"NumberOfCommaDecimals", R"({"pass_s":3,5,"error":"x"})", false, None, None, 0.0, ""},
    };
    for (const LineCase& k : cases) {
        std::string error;
        const auto f = parseFound(k.line, &error);
        ASSERT_EQ(f.has_value(), k.ok) << k.name << ": " << error;
        if (!f) {
            EXPECT_FALSE(error.empty()) << k.name;
            continue;
        }
        // NaN is unequal even to itself, so an absent time needs a test of its own.
        if (std::isnan(k.passS)) {
            EXPECT_TRUE(std::isnan(f->passS)) << k.name;
        } else {
            EXPECT_DOUBLE_EQ(f->passS, k.passS) << k.name;
        }
        EXPECT_EQ(f->speedKmh.has_value(), !std::isnan(k.speed)) << k.name;
        if (f->speedKmh) {
            EXPECT_DOUBLE_EQ(*f->speedKmh, k.speed) << k.name;
            EXPECT_DOUBLE_EQ(f->uncertaintyKmh, k.uncertainty) << k.name;
        }
        EXPECT_EQ(f->reason, k.reason) << k.name;
    }
}

Found answer(double at, double kmh, double u) { return {at, kmh, u, {}}; }
Found refusal(double at, const char* why = "Nicht messbar") { return {at, std::nullopt, 0.0, why}; }

TEST(LongRecording, VerdictsByTheTrialsRule)
{
    struct Case {
        const char* name;
        TruePass truth;
        Found found;
        Verdict expected;
    };
    const TruePass measurable{50.0, Kind::Tone, 100.0, 5.0, Truth::Measurable};
    const TruePass slow{50.0, Kind::Tone, 20.0, 5.0, Truth::Measurable};
    const TruePass refuse{50.0, Kind::ApproachOnly, 100.0, 5.0, Truth::Refuse};
    const TruePass either{50.0, Kind::Honk, 100.0, 5.0, Truth::Either};
    const Case cases[] = {
        {"WithinOnePointFivePercent", measurable, answer(50, 101.4, 0.6), Verdict::Right},
        {"SlowWithinOneKmh", slow, answer(50, 20.95, 0.4), Verdict::Right},
        {"SlowBeyondOneKmh", slow, answer(50, 21.1, 0.5), Verdict::Wide},
        {"CloseButItsPlusMinusTooNarrow", measurable, answer(50, 101.2, 0.3), Verdict::Dishonest},
        {"WideWithinItsPlusMinus", measurable, answer(50, 102.0, 1.0), Verdict::Wide},
        {"FarBeyondItsPlusMinus", measurable, answer(50, 120.0, 1.0), Verdict::Dishonest},
        {"RefusedThoughMeasurable", measurable, refusal(50), Verdict::RefusedMeasurable},
        {"RefusedWhereNothingTies", refuse, refusal(50), Verdict::Right},
        {"AnsweredHonestlyWhereNothingTies", refuse, answer(50, 80.0, 10.0), Verdict::AnsweredMustRefuse},
        {"AnsweredRightWhereNothingTies", refuse, answer(50, 100.5, 0.5), Verdict::Right},
        {"EitherRefused", either, refusal(50), Verdict::Right},
        {"EitherAnsweredWide", either, answer(50, 110.0, 5.0), Verdict::Wide},
        {"EitherAnsweredDishonestly", either, answer(50, 110.0, 1.0), Verdict::Dishonest},
    };
    for (const Case& k : cases)
        EXPECT_EQ(nameOf(verdict(k.truth, k.found)), nameOf(k.expected)) << k.name;
}

TEST(LongRecording, ScoreOfAFinder)
{
    const std::vector<TruePass> truth = {
        {20.0, Kind::Tone, 50.0, 5.0, Truth::Measurable},
        {60.0, Kind::Chord, 100.0, 8.0, Truth::Measurable},
        {100.0, Kind::ApproachOnly, 70.0, 6.0, Truth::Refuse},
        {140.0, Kind::Siren, 60.0, 4.0, Truth::Either},
        {144.0, Kind::Tone, 90.0, 9.0, Truth::Either},
        {200.0, Kind::Honk, 40.0, 3.0, Truth::Measurable},
        {240.0, Kind::Blasts, 120.0, 12.0, Truth::Measurable},
        {280.0, Kind::ApproachOnly, 80.0, 12.0, Truth::Refuse},
    };
    const std::vector<Found> found = {
        answer(20.4, 50.3, 0.3),                                 // right
        answer(59.0, 103.0, 0.5),                                // dishonest
        refusal(61.5),                                           // the same pass again
        refusal(141.0, "zwei Quellen"),                          // the close pair as one line
        answer(239.0, 120.5, 0.4),                               // right; the honk at 200 s missed
        refusal(250.5),                                          // 10.5 s from the blasts: invented
        refusal(std::numeric_limits<double>::quiet_NaN(), "x"),  // no time: invented
        answer(281.0, 60.0, 10.0),                               // answered where it must refuse
    };
    // Each pass falls in one class: 4 once, 1 twice, 1 missed, 1 merged, 1 left out rightly, 8 in
    // all. Verdicts count per matched line: 3 right, 1 dishonest, 1 refused, 1 answered, which
    // with the 2 invented make the 8 lines. The line at 141 s goes to the pass at 140 s, 1 s away,
    // and leaves the one at 144 s merged.
    const Score s = score(truth, found);
    EXPECT_EQ(s.passes, 8);
    EXPECT_EQ(s.foundOnce, 4);
    EXPECT_EQ(s.foundTwice, 1);
    EXPECT_EQ(s.missed, 1);
    EXPECT_EQ(s.merged, 1);
    EXPECT_EQ(s.missedRefuse, 1);
    EXPECT_EQ(s.invented, 2);
    EXPECT_EQ(s.right, 3);
    EXPECT_EQ(s.dishonest, 1);
    EXPECT_EQ(s.refusedMeasurable, 1);
    EXPECT_EQ(s.answeredMustRefuse, 1);
    EXPECT_EQ(s.wide, 0);
    EXPECT_FALSE(s.clean());
    // A header of two lines, a row per true pass, one more for the second line of a pass and one per
    // invented line; the invented line without a time last.
    std::vector<std::string> rows;
    // Only text ended by a line break becomes a row, so the table's last row needs one as well.
    for (std::size_t at = 0, next; (next = s.table.find('\n', at)) != std::string::npos; at = next + 1)
        rows.push_back(s.table.substr(at, next - at));
    // An ASSERT, as the checks below index up to rows[12].
    ASSERT_EQ(rows.size(), 2u + 8u + 1u + 2u);
    EXPECT_NE(rows[2].find("20.00"), std::string::npos);
    EXPECT_NE(rows[2].find("50.3 ± 0.3"), std::string::npos);
    EXPECT_NE(rows[2].find("right"), std::string::npos);
    // Row 3 holds the first line for the pass at 60 s and row 4 the second, so later passes sit
    // one row further down than their index suggests.
    EXPECT_NE(rows[4].find("FOUND TWICE"), std::string::npos);
    EXPECT_NE(rows[5].find("not found (a refusal is right)"), std::string::npos);
    EXPECT_NE(rows[7].find("merged with a close pass"), std::string::npos);
    EXPECT_NE(rows[8].find("MISSED"), std::string::npos);
    // An invented line takes its place by time, here 250.5 s between the passes at 240 and 280 s.
    EXPECT_NE(rows[10].find("INVENTED"), std::string::npos);
    EXPECT_NE(rows[11].find("ANSWERED WHERE IT MUST REFUSE"), std::string::npos);
    EXPECT_NE(rows[12].find("INVENTED"), std::string::npos);

    // Every pass once, every answer right: clean.
    const Score perfect = score(truth, {answer(20.2, 50.2, 0.3), answer(60.1, 99.4, 0.5), refusal(100.2), refusal(142.0),
                                        answer(200.3, 40.3, 0.5), answer(240.1, 121.0, 1.0)});
    // The refusal at 142 s is equally far from the passes at 140 and 144 s; whichever gets it, the
    // other is merged, and both accept a refusal. Neither the merged pass nor the unreported one
    // at 280 s spoils a clean score.
    EXPECT_TRUE(perfect.clean()) << perfect.table << perfect.summary();
    EXPECT_EQ(perfect.merged, 1);
    EXPECT_EQ(perfect.missedRefuse, 1);
}

} // namespace
