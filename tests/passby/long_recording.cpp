// SPDX-License-Identifier: GPL-3.0-or-later
#include "long_recording.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <numbers>
#include <random>
#include <utility>

namespace longrecording {

namespace {

using synthetic::Gate;
using synthetic::PassBy;

constexpr double Pi = std::numbers::pi;
// Stationary sounds start and stop over this much (s, raised cosine): an engine or a loudspeaker
// switched on makes no click that a finder could take for something passing.
constexpr double StationaryFadeS = 0.5;
// The synthetic pass's own background lies this far (dB) below it: the recording has its own.
constexpr double OwnBackgroundDb = 90.0;
// Within this (s of emission time) of the closest approach a tone counts for neither side.
constexpr double NearPassS = 0.3;
// Heard this long (s) on each side: measurable; less than NothingS on one side: must be refused.
constexpr double BothSidesS = 0.8;
constexpr double NothingS = 0.05;
// A chord's interval within this (relative) of the Doppler factor or its square, with the pass in a
// gap: a pairing shifted by a tone fits the two sides as well.
constexpr double FactorNear = 0.02;

// The speed of sound (m/s) of a pass, as the synthetic pass-by takes it: the distance over the time
// the sound of the closest approach travels.
double soundSpeed(const PassBy& p) { return p.distance / (synthetic::heardPass(p) - p.passTime); }

// The ratio of the pitch heard from far ahead of the source, f c / (c − v), to the pitch heard
// from far behind it, f c / (c + v). At 72 km/h (20 m/s) and c = 340 m/s it is 360 / 320 = 1.125.
// The speed must stay below c.
double dopplerFactor(const PassBy& p)
{
    const double c = soundSpeed(p), v = p.speedKmh / 3.6;
    return (c + v) / (c - v);
}

// The highest emitted frequency whose approaching sound stays below 0.4 of the rate.
double topEmitted(const PassBy& p)
{
    const double c = soundSpeed(p), v = p.speedKmh / 3.6;
    // Solves f c / (c − v) = 0.4 × rate for f. At 44100 Hz, 20 m/s and c = 340 m/s: 17640 × 320 /
    // 340, about 16602 Hz. Faster sources get a lower limit, since their approach shifts tones
    // further up.
    return 0.4 * p.sampleRate * (c - v) / c;
}

double uniform(std::mt19937_64& g, double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(g); }
// Uniform in the logarithm, so each octave of the range is equally likely; `lo` must be above
// zero. For 15 … 250 the median is sqrt(15 × 250), about 61.
double logUniform(std::mt19937_64& g, double lo, double hi) { return std::exp(uniform(g, std::log(lo), std::log(hi))); }
// Both ends can be drawn, unlike the upper end of `uniform`.
int integer(std::mt19937_64& g, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); }
// Decibels to an amplitude ratio, not a power ratio: −40 dB gives 0.01, +6 dB about 2.
double fromDb(double db) { return std::pow(10.0, db / 20.0); }

// A musical interval of 2 … 7 semitones.
double interval(std::mt19937_64& g) { return std::pow(2.0, integer(g, 2, 7) / 12.0); }

// Tones from `low`, each `step(k)` above the last, those the rate holds, at levels 0.5 … 1.
template <typename Step>
void chord(PassBy& p, std::mt19937_64& g, double low, int count, Step step)
{
    double f = low;
    // The limit is tested before a tone is added, so the chord may come out shorter than `count`,
    // and empty if `low` itself is too high. Tones and levels grow together, one level to each
    // tone.
    for (int k = 0; k < count && f < topEmitted(p); ++k) {
        p.tones.push_back(f);
        p.levels.push_back(uniform(g, 0.5, 1.0));
        f *= step(k);
    }
}

// Each tone's overtones up to the `count`-th harmonic at 1/n of its level, those the rate holds.
void overtones(PassBy& p, int count)
{
    // Copies, because the loops below append to the very vectors they take the fundamentals from;
    // only the tones present at the start get overtones.
    const std::vector<double> tones = p.tones, levels = p.levels;
    for (int n = 2; n <= count; ++n)
        for (std::size_t k = 0; k < tones.size(); ++k)
            if (n * tones[k] < topEmitted(p)) {
                p.tones.push_back(n * tones[k]);
                p.levels.push_back(levels[k] / n);
            }
}

// Blasts of 0.5 … 3 s with gaps of 0.4 … 3 s over the span's emission times.
std::vector<Gate> blastTrain(std::mt19937_64& g)
{
    std::vector<Gate> on;
    // Times here are emission times counted from the start of the span. The first blast may begin
    // before 0 and the last may run past the end. Gaps of at least 0.4 s keep the blasts apart,
    // which `sounding` relies on when it adds up their lengths.
    for (double t = uniform(g, -0.5, 1.0); t < 2.0 * SpanHalfS;) {
        const double length = uniform(g, 0.5, 3.0);
        on.push_back({t, t + length});
        t += length + uniform(g, 0.4, 3.0);
    }
    return on;
}

// The blasts with nothing sounding between `from` and `to`.
std::vector<Gate> without(const std::vector<Gate>& on, double from, double to)
{
    std::vector<Gate> out;
    // A blast reaching over both limits is split in two, one lying inside them vanishes. With from
    // = 3 and to = 5, a blast 2 … 6 becomes 2 … 3 and 5 … 6.
    for (const Gate& b : on) {
        if (b.from < from)
            out.push_back({b.from, std::min(b.to, from)});
        if (b.to > to)
            out.push_back({std::max(b.from, to), b.to});
    }
    return out;
}

// Rolling noise of the vehicle: 3 … 5 resonances, `db` above the tones at the closest approach.
void rolling(PassBy& p, std::mt19937_64& g, double db)
{
    const int count = integer(g, 3, 5);
    // The centre frequency is kept to 0.4 of the rate at most, which only matters below 8750 Hz,
    // where that is less than 3500 Hz.
    for (int k = 0; k < count; ++k)
        p.bands.push_back({logUniform(g, 150.0, std::min(3500.0, 0.4 * p.sampleRate)), uniform(g, 2.0, 6.0)});
    // The mean square of a sum of sines of different frequencies is the sum of a²/2. Levels 1.0
    // and 0.5 give 0.625, an RMS of 0.79; with db = 6 the bands get about 1.58. The tones' levels
    // must therefore be set before this is called.
    double power = 0.0;
    for (double a : p.levels)
        power += 0.5 * a * a;
    p.bandsLevel = std::sqrt(power) * fromDb(db);
    p.bandsFalloff = integer(g, 1, 2);
}

// A source at `kmh`, `d` m away, over a span whose closest approach is heard at SpanHalfS.
PassBy span(double kmh, double d, double temperature, double rate, unsigned seed)
{
    PassBy p;
    p.speedKmh = kmh;
    p.distance = d;
    p.temperature = temperature;
    p.sampleRate = rate;
    p.duration = 2.0 * SpanHalfS;
    // With passTime at zero, heardPass gives only the time the sound takes to travel the distance.
    // Taking that from SpanHalfS puts the emission early enough for the closest approach to be
    // heard in the middle of the span. Distance and temperature must be set before this step.
    p.passTime = 0.0;
    p.passTime = SpanHalfS - synthetic::heardPass(p);
    p.snrDb = OwnBackgroundDb;
    p.seed = seed;
    return p;
}

// Draws one pass in three stages: the motion through `span`, then what sounds (first switch), then
// when it sounds (second switch). Rolling noise and the remaining settings follow for whatever
// kind it is. The truth is not set here; `setTruth` does that once all passes are known.
Pass drawPass(std::mt19937_64& g, Kind kind, double temperature, double rate, double heardS)
{
    Pass pass;
    pass.kind = kind;
    pass.heardS = heardS;
    pass.level = logUniform(g, 0.05, 0.4);
    PassBy& p = pass.sound;
    // `span` replaces the whole sound, so it has to come before anything else is written to `p`.
    p = span(logUniform(g, 15.0, 250.0), logUniform(g, 2.0, 35.0), temperature, rate,
             static_cast<unsigned>(g() & 0x7fffffff));
    // The emission time of the closest approach. Blasts are placed around it in emission time, not
    // in the later time at which they are heard.
    const double t0 = p.passTime;
    // The division by 1.6 leaves room for a second tone: the widest interval, 7 semitones, is a
    // ratio of 1.498, and the siren's widest is 1.414. The 260 keeps the upper end of the draw
    // above the lower one at low sample rates.
    const double base = logUniform(g, 250.0, std::max(260.0, std::min(2500.0, topEmitted(p) / 1.6)));
    switch (kind) {
    case Kind::Tone:
        p.tones = {base};
        p.levels = {1.0};
        // A count of 1 skips the loop and leaves a pure tone.
        for (int n = 2, count = integer(g, 1, 4); n <= count && n * base < topEmitted(p); ++n) {
            p.tones.push_back(n * base);
            p.levels.push_back(uniform(g, 0.1, 0.5));
        }
        break;
    case Kind::Chord:
    case Kind::Blasts:
    case Kind::BlastsGap:
    case Kind::ApproachOnly:
        // The interval is drawn anew for each step, so the chord's tones are unevenly spaced.
        chord(p, g, base, integer(g, 2, 5), [&](int) { return interval(g); });
        break;
    case Kind::ChordAtFactor:
        // Each tone lies one Doppler factor above the last, so a receding tone falls on the
        // approaching pitch of the tone below it. A finder that pairs tones across the pass can be
        // off by a whole tone and still find a match.
        chord(p, g, base, integer(g, 2, 5), [&](int) { return dopplerFactor(p); });
        break;
    case Kind::Siren:
        p.tones = {base, base * std::pow(2.0, integer(g, 4, 6) / 12.0)};
        p.levels = {0.8, 0.8};
        p.alternate = uniform(g, 0.35, 1.5);
        break;
    case Kind::Honk:
        // A pair of diaphragm horns about a third apart, rich in overtones.
        chord(p, g, base, 2, [&](int) { return uniform(g, 1.15, 1.3); });
        // Runs after `chord`, since it multiplies the tones already there.
        overtones(p, integer(g, 2, 5));
        break;
    }
    // Kinds that fall to the default keep an empty list of blasts, which `sounding` takes as
    // sounding all the time.
    switch (kind) {
    case Kind::Blasts: {
        constexpr double Around = 0.6; // s of the blast through the pass either side of it
        // The train is cleared from 1.0 s before to 1.0 s after the closest approach, then a blast
        // of ±0.6 s is put in. That leaves at least 0.4 s of silence on either side of it, so it
        // does not run into its neighbours.
        p.blasts = without(blastTrain(g), t0 - Around - 0.4, t0 + Around + 0.4);
        p.blasts.push_back({t0 - Around, t0 + Around});
        break;
    }
    case Kind::BlastsGap: {
        // At least 0.5 s of silence either side, more than NearPassS, so `ownTruth` finds nothing
        // sounding at the closest approach and goes on to look at the intervals.
        const double half = uniform(g, 0.5, 1.5);
        p.blasts = without(blastTrain(g), t0 - half, t0 + half);
        break;
    }
    case Kind::ApproachOnly:
        // The upper limit lies far beyond the span, so nothing sounds from 1 s before the closest
        // approach onwards.
        p.blasts = without(blastTrain(g), t0 - 1.0, 1e9);
        break;
    case Kind::Honk:
        p.blasts = {{t0 - uniform(g, 0.3, 1.5), t0 + uniform(g, 0.3, 1.5)}};
        break;
    default:
        break;
    }
    // The blast through the pass was appended last although it belongs in the middle; this puts
    // the list back in order of time.
    std::sort(p.blasts.begin(), p.blasts.end(), [](const Gate& a, const Gate& b) { return a.from < b.from; });
    // About half of the passes get rolling noise, between 10 dB below and 10 dB above the tones.
    if (std::uniform_real_distribution<double>()(g) < 0.5)
        rolling(p, g, uniform(g, -10.0, 10.0));
    p.reflection = uniform(g, 0.0, 0.8);
    p.mirrorHeight = uniform(g, 0.5, 1.5);
    p.rideDb = uniform(g, 0.0, 4.0);
    return pass;
}

// Seconds of emission time between lo and hi in which the tones sound.
double sounding(const PassBy& p, double lo, double hi)
{
    // The limits can cross, for instance when the fade ends after t0 − NearPassS; without this
    // test a source without blasts would return a negative time.
    if (hi <= lo)
        return 0.0;
    if (p.blasts.empty())
        return hi - lo;
    double s = 0.0;
    // Adds the overlap of each blast with lo … hi. The outer maximum turns blasts wholly outside
    // into exactly 0, which the comparison with 0.0 in `ownTruth` depends on.
    for (const Gate& b : p.blasts)
        s += std::max(0.0, std::min(b.to, hi) - std::max(b.from, lo));
    return s;
}

// Judges a pass on its own, by how long its tones are heard on the shorter side of the closest
// approach. Neighbouring passes are left to `setTruth`, and stationary sounds do not count at all.
Truth ownTruth(const Pass& pass)
{
    const PassBy& p = pass.sound;
    // What is heard of the span at full level: its fades left out.
    const double lo = synthetic::emittedAt(p, FadeS), hi = synthetic::emittedAt(p, p.duration - FadeS);
    const double t0 = p.passTime;
    // The shorter side decides, because a speed needs the pitch both before and after the pass.
    // For a horn from t0 − 0.5 to t0 + 1.5 the sides are 0.2 and 1.2 s, so this is 0.2, below
    // BothSidesS. The full sides, 0.5 and 1.5 s, are both above NothingS, and the result is
    // Either.
    const double both = std::min(sounding(p, lo, t0 - NearPassS), sounding(p, t0 + NearPassS, hi));
    if (both < BothSidesS)
        return std::min(sounding(p, lo, t0), sounding(p, t0, hi)) < NothingS ? Truth::Refuse : Truth::Either;
    if (!p.blasts.empty() && sounding(p, t0 - NearPassS, t0 + NearPassS) == 0.0) {
        // Only reached when the pass itself is silent, so the glide of a tone from high to low
        // cannot settle which tones belong together.
        const double k = dopplerFactor(p);
        for (std::size_t i = 0; i + 1 < p.tones.size(); ++i) {
            // Compares logarithms, where a ratio becomes a difference. At k = 1.125 the logarithm
            // is 0.1178; two semitones give 0.1155, closer than FactorNear, so such a chord is
            // Either. Only neighbouring tones in the list are compared.
            const double r = std::log(p.tones[i + 1] / p.tones[i]);
            if (std::abs(r - std::log(k)) < FactorNear || std::abs(r - 2.0 * std::log(k)) < FactorNear)
                return Truth::Either;
        }
    }
    return Truth::Measurable;
}

// Stationary sounds over `seconds`: stretches placed at random, about one per `every` s.
template <typename Make>
void stretches(std::mt19937_64& g, double seconds, double every, double shortest, double longest, Make make)
{
    // The number is random with mean seconds / every, so it may be zero: three minutes at one per
    // 180 s give one on average. Stretches are placed independently and may overlap.
    std::poisson_distribution<int> count(seconds / every);
    for (int n = count(g); n > 0; --n) {
        // Cut to the recording's length, so that the range for the start below does not turn
        // negative.
        const double length = std::min(seconds, uniform(g, shortest, longest));
        const double from = uniform(g, 0.0, seconds - length);
        make(from, from + length);
    }
}

// Adds the sounds that do not move, drawing from the same generator as the passes. The order of
// these blocks is part of what a seed means: another order, or one more draw, changes the sounds
// that come after it.
void drawStationary(Recording& r, std::mt19937_64& g)
{
    const double top = 0.45 * r.rate;
    stretches(g, r.seconds, 180.0, 20.0, 120.0, [&](double from, double to) {
        Idling e;
        e.from = from;
        e.to = to;
        e.fundamental = uniform(g, 25.0, 50.0);
        // Harmonics above `top` are left out, but at least one stays.
        e.harmonics = std::max(1, std::min(integer(g, 6, 16), static_cast<int>(top / e.fundamental)));
        e.jitter = uniform(g, 0.003, 0.02);
        e.level = fromDb(uniform(g, -40.0, -26.0));
        e.phase = uniform(g, 0.0, 2.0 * Pi);
        r.idling.push_back(e);
    });
    stretches(g, r.seconds, 300.0, 30.0, 200.0, [&](double from, double to) {
        Steady s;
        s.from = from;
        s.to = to;
        // Up to three harmonics are drawn below, so a limit of top / 3 keeps the highest of them
        // within `top`.
        s.frequency = logUniform(g, 200.0, std::min(3000.0, top / 3.0));
        s.harmonics = integer(g, 1, 3);
        s.level = fromDb(uniform(g, -40.0, -24.0));
        r.steady.push_back(s);
    });
    // In about 70 % of recordings a hum runs from start to end. It is a Steady like the others,
    // only with fixed limits and frequency.
    if (std::uniform_real_distribution<double>()(g) < 0.7) {
        Steady hum;
        hum.from = 0.0;
        hum.to = r.seconds;
        hum.frequency = 50.0;
        hum.harmonics = integer(g, 3, 8);
        hum.level = fromDb(uniform(g, -50.0, -35.0));
        r.steady.push_back(hum);
    }
    stretches(g, r.seconds, 120.0, 5.0, 30.0, [&](double from, double to) {
        // Both limits shrink with the rate and low stays below high: at 8000 Hz, `top` is 3600 and
        // the chirps lie between 2000 and 3600 Hz.
        const double low = std::min(2000.0, top * 0.6), high = std::min(6000.0, top);
        // One level for the whole stretch, varied a little for each chirp, as if the chirps came
        // from one place.
        const double level = fromDb(uniform(g, -40.0, -18.0));
        for (double t = from; t < to; t += uniform(g, 0.2, 1.5)) {
            Chirp c;
            c.at = t;
            c.length = uniform(g, 0.05, 0.3);
            c.fromHz = uniform(g, low, high);
            c.toHz = uniform(g, low, high);
            c.level = level * uniform(g, 0.5, 1.0);
            r.chirps.push_back(c);
        }
    });
    std::sort(r.chirps.begin(), r.chirps.end(), [](const Chirp& a, const Chirp& b) { return a.at < b.at; });
    stretches(g, r.seconds, 240.0, 20.0, 120.0, [&](double from, double to) {
        r.wind.push_back({from, to, fromDb(uniform(g, -50.0, -34.0))});
    });
}

// Raised-cosine fade: 0 before `from`, 1 after `from + length`.
double fadeIn(double t, double from, double length)
{
    if (t <= from)
        return 0.0;
    if (t >= from + length)
        return 1.0;
    // Rises with the slope zero at both ends: 0.5 halfway through, about 0.15 after a quarter. One
    // minus this is the matching fade-out.
    return 0.5 - 0.5 * std::cos(Pi * (t - from) / length);
}

double stretchGain(double t, double from, double to)
{
    // The smaller of the fade-in and the fade-out. A stretch shorter than both fades together does
    // not reach 1: one of 0.5 s peaks at 0.5 in its middle.
    return std::min(fadeIn(t, from, StationaryFadeS), 1.0 - fadeIn(t, to - StationaryFadeS, StationaryFadeS));
}

// Counter-based random numbers: the same value for the same sample whatever the chunks.
std::uint64_t mix(std::uint64_t x)
{
    // The SplitMix64 step. It maps 64-bit values one to one, so different inputs give different
    // outputs, and neighbouring sample numbers come out unrelated.
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// A standard normal value for sample `i` of stream `stream`.
double gaussian(unsigned seed, std::uint64_t stream, std::uint64_t i)
{
    // The stream number is shifted clear of a 32-bit seed, so that seed and stream do not cancel
    // each other. The sample number goes in after a first mixing, which keeps sample i of one
    // stream from matching a shifted sample of another.
    const std::uint64_t key = mix(mix(seed ^ (stream << 40)) ^ i);
    // Box–Muller needs two independent uniform values, hence the altered key for u2. The + 1 keeps
    // u1 above zero, where the logarithm would be infinite; the smallest u1, 2^−53, limits the
    // result to about ±8.6.
    const double u1 = ((mix(key) >> 11) + 1) * 0x1.0p-53; // (0, 1]
    const double u2 = (mix(key ^ 0x5851f42d4c957f2dull) >> 11) * 0x1.0p-53;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * Pi * u2);
}

// Times before the recording become sample 0. The same rounding is used for starts and ends, so
// two stretches that meet at one time share no sample and leave none out.
std::size_t sampleOf(double t, double rate) { return static_cast<std::size_t>(std::max(0LL, std::llround(t * rate))); }

// The first sample of a pass's span (may lie before the recording).
long long spanStart(const Pass& p, double rate) { return std::llround((p.heardS - SpanHalfS) * rate); }
// The same length for all passes at one rate, so `next` can work out the end of a span from its
// start alone.
long long spanLength(double rate) { return std::llround(2.0 * SpanHalfS * rate); }

// Locale-independent fixed-point text.
std::string fixed(double v, int decimals)
{
    char text[64];
    // to_chars writes no terminating zero, so the string is built up to the returned end.
    const auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, decimals).ptr;
    return std::string(text, end);
}

} // namespace

// These names go into the truth CSV and are read back by `kindNamed`, so renaming one makes files
// written before unreadable.
std::string_view nameOf(Kind k)
{
    switch (k) {
    case Kind::Tone: return "tone";
    case Kind::Chord: return "chord";
    case Kind::ChordAtFactor: return "chord_at_factor";
    case Kind::Siren: return "siren";
    case Kind::Blasts: return "blasts";
    case Kind::BlastsGap: return "blasts_gap";
    case Kind::Honk: return "honk";
    case Kind::ApproachOnly: return "approach_only";
    }
    return "?";
}

std::optional<Kind> kindNamed(std::string_view name)
{
    // Looks through Kinds and compares with `nameOf`, so the names stand in one place only. A kind
    // must be in Kinds to be read back. The match is exact, capitals included.
    for (Kind k : Kinds)
        if (nameOf(k) == name)
            return k;
    return std::nullopt;
}

std::string_view nameOf(Truth t)
{
    switch (t) {
    case Truth::Measurable: return "measurable";
    case Truth::Refuse: return "refuse";
    case Truth::Either: return "either";
    }
    return "?";
}

std::optional<Truth> truthNamed(std::string_view name)
{
    // The values are listed by hand: a new Truth has to be added here as well as in `nameOf`.
    for (Truth t : {Truth::Measurable, Truth::Refuse, Truth::Either})
        if (nameOf(t) == name)
            return t;
    return std::nullopt;
}

// Works out every pass afresh, so it can be called again after passes were added, moved or
// changed, with no trace of the earlier result.
void setTruth(Recording& r)
{
    for (Pass& p : r.passes)
        p.truth = ownTruth(p);
    // Measurable passes heard closer than CloseS to another: either.
    std::vector<bool> close(r.passes.size(), false);
    // All close pairs are marked before any truth is changed. Exactly CloseS apart does not count
    // as close, and `score` uses the same strict comparison.
    for (std::size_t i = 0; i < r.passes.size(); ++i)
        for (std::size_t j = i + 1; j < r.passes.size(); ++j)
            if (std::abs(r.passes[i].heardS - r.passes[j].heardS) < CloseS)
                close[i] = close[j] = true;
    // Only Measurable is lowered. A pass that must be refused stays so, whatever is near it.
    for (std::size_t i = 0; i < r.passes.size(); ++i)
        if (close[i] && r.passes[i].truth == Truth::Measurable)
            r.passes[i].truth = Truth::Either;
}

Recording draw(unsigned seed, double minutes, double perMinute, double rate)
{
    // One generator feeds everything below in turn, so a draw added, removed or moved changes all
    // that is drawn after it for the same seed.
    std::mt19937_64 g(seed);
    Recording r;
    r.rate = rate;
    // At least one second longer than a span, so that `first` lies below `last` and there is room
    // to place a pass.
    r.seconds = std::max(2.0 * SpanHalfS + 1.0, 60.0 * minutes);
    r.temperature = uniform(g, -20.0, 40.0);
    r.noise = fromDb(uniform(g, -62.0, -45.0));
    r.seed = static_cast<unsigned>(g() & 0x7fffffff);
    // Rounded, but at least 1: half a minute at 0.5 a minute is 0.25, rounds to 0 and still gives
    // one pass.
    const int count = std::max(1, static_cast<int>(std::lround(minutes * perMinute)));
    // Whole spans inside the recording; some passes put 3 … 15 s after one drawn before, so that their
    // spans overlap, some closer than CloseS.
    const double first = SpanHalfS, last = r.seconds - SpanHalfS;
    for (int n = 0; n < count; ++n) {
        double at = uniform(g, first, last);
        if (!r.passes.empty() && std::uniform_real_distribution<double>()(g) < 0.15) {
            const Pass& before = r.passes[integer(g, 0, static_cast<int>(r.passes.size()) - 1)];
            const double after = before.heardS + uniform(g, 3.0, 15.0);
            // If the new time would put the end of the span beyond the recording, the time drawn
            // at first is kept.
            if (after < last)
                at = after;
        }
        // Moved to the nearest sample, so the time in the truth is that of a sample.
        at = std::round(at * rate) / rate;
        r.passes.push_back(drawPass(g, Kinds[integer(g, 0, static_cast<int>(std::size(Kinds)) - 1)], r.temperature, rate, at));
    }
    // Passes were drawn in no order of time; the truth list and the CSV made from it follow the
    // order set here.
    std::sort(r.passes.begin(), r.passes.end(), [](const Pass& a, const Pass& b) { return a.heardS < b.heardS; });
    drawStationary(r, g);
    setTruth(r);
    return r;
}

// A fixed recording with no random draws for its contents: five kinds of pass, each with a
// stationary sound near or over some of them, and times and speeds that can be read off the code.
Recording fiveInThreeMinutes()
{
    Recording r;
    r.rate = 44100.0;
    r.seconds = 180.0;
    r.temperature = 15.0;
    r.noise = fromDb(-55.0);
    r.seed = 5;
    // Returns a reference into r.passes, which the next call may move when the vector grows. Each
    // sound must therefore be filled in completely before `pass` is called again, as is done
    // below.
    auto pass = [&](Kind kind, double kmh, double d, double at, double level, unsigned seed) -> PassBy& {
        Pass p;
        p.kind = kind;
        p.heardS = at;
        p.level = level;
        p.sound = span(kmh, d, r.temperature, r.rate, seed);
        r.passes.push_back(p);
        return r.passes.back().sound;
    };
    PassBy& tone = pass(Kind::Tone, 50.0, 5.0, 20.0, 0.5, 11);
    tone.tones = {733.0, 1466.0, 2199.0};
    tone.levels = {1.0, 0.4, 0.2};
    tone.reflection = 0.3;
    PassBy& chord = pass(Kind::Chord, 80.0, 8.0, 55.0, 0.5, 12);
    chord.tones = {392.0, 494.0, 587.0};
    chord.levels = {0.8, 0.7, 0.6};
    chord.reflection = 0.4;
    PassBy& siren = pass(Kind::Siren, 60.0, 6.0, 90.0, 0.5, 13);
    siren.tones = {440.0, 440.0 * 4.0 / 3.0};
    siren.levels = {0.8, 0.8};
    siren.alternate = 0.6;
    PassBy& honk = pass(Kind::Honk, 40.0, 4.0, 125.0, 0.5, 14);
    // Fundamentals at 420 and 500 Hz with their second and third harmonics, at a half and a third
    // of the fundamentals' levels, as `overtones` would make them.
    honk.tones = {420.0, 500.0, 840.0, 1000.0, 1260.0, 1500.0};
    honk.levels = {0.8, 0.7, 0.4, 0.35, 0.27, 0.23};
    // 1.5 s each side, less the 0.3 s of NearPassS, is 1.2 s, above the 0.8 s of BothSidesS.
    honk.blasts = {{honk.passTime - 1.5, honk.passTime + 1.5}};
    PassBy& blasts = pass(Kind::Blasts, 110.0, 10.0, 160.0, 0.5, 15);
    blasts.tones = {311.0, 370.0, 466.0};
    blasts.levels = {0.7, 0.7, 0.7};
    const double t0 = blasts.passTime;
    blasts.blasts = {{t0 - 7.0, t0 - 5.0}, {t0 - 4.0, t0 - 2.2}, {t0 - 1.2, t0 + 1.2}, {t0 + 2.0, t0 + 4.0}, {t0 + 5.0, t0 + 7.0}};
    // The engine runs through the pass at 55 s, the 1200 Hz tone through the horn at 125 s and the
    // wind through the blasts at 160 s. The chirps fall between the first two passes.
    r.idling.push_back({35.0, 75.0, 32.0, 12, 0.01, fromDb(-30.0), 0.7});
    r.steady.push_back({100.0, 140.0, 1200.0, 2, fromDb(-32.0)});
    r.steady.push_back({0.0, 180.0, 50.0, 5, fromDb(-42.0)});
    // Eighteen chirps, 0.7 s apart; their starting pitch climbs from 3200 to 3676 Hz, and each
    // glides up to 4600 Hz.
    for (double t = 36.0; t < 48.0; t += 0.7)
        r.chirps.push_back({t, 0.12, 3200.0 + 40.0 * (t - 36.0), 4600.0, fromDb(-26.0)});
    r.wind.push_back({140.0, 175.0, fromDb(-36.0)});
    setTruth(r);
    return r;
}

// What `next` carries from one chunk to the following one. Most sounds are computed from the
// sample number alone; only the wind's filters remember, and `live` merely saves computing a span
// again.
struct Renderer::State {
    Recording r;
    std::size_t total = 0, at = 0;
    std::map<std::size_t, std::vector<float>> live; // pass index to its span's samples, level and fades applied
    struct WindState {
        double rumble = 0.0, gust = 0.0;
    };
    // One entry for each stretch of wind, at the same index as in r.wind.
    std::vector<WindState> wind;
};

// Keeps its own copy of the recording, so the caller may change or drop the original while
// rendering goes on.
Renderer::Renderer(const Recording& r) : s_(std::make_unique<State>())
{
    s_->r = r;
    s_->total = sampleOf(r.seconds, r.rate);
    s_->wind.resize(r.wind.size());
}

// Defined here, where State is complete, because destroying the pointer needs the full type.
Renderer::~Renderer() = default;

std::size_t Renderer::total() const { return s_->total; }
std::size_t Renderer::position() const { return s_->at; }

// Returns the next `count` samples, fewer at the end of the recording and none after it. Each kind
// of sound is added to the same buffer, limited to the part of it that lies in this chunk.
// Rendering only goes forward, and the samples are the same whatever sizes are asked for.
std::vector<double> Renderer::next(std::size_t count)
{
    State& s = *s_;
    const Recording& r = s.r;
    const double fs = r.rate;
    // Sample numbers are those of the whole recording; a position in the buffer is i − from.
    const std::size_t from = s.at, to = std::min(s.total, s.at + count);
    std::vector<double> x(to - from, 0.0);
    s.at = to;
    if (x.empty())
        return x;
    for (std::size_t i = from; i < to; ++i)
        x[i - from] = r.noise * gaussian(r.seed, 0, i);

    for (const Idling& e : r.idling) {
        // The k-th harmonic at 1/sqrt(k) of the first, the whole series at RMS e.level.
        std::vector<double> amplitude(e.harmonics);
        double power = 0.0;
        for (int k = 1; k <= e.harmonics; ++k)
            power += 0.5 / k;
        for (int k = 1; k <= e.harmonics; ++k)
            amplitude[k - 1] = e.level / std::sqrt(power * k);
        // Sample range of the stretch within this chunk. If they do not meet, a is not below b and
        // the loop does nothing. The other sounds below do the same.
        const std::size_t a = std::max(from, sampleOf(e.from, fs)), b = std::min(to, sampleOf(e.to, fs));
        // The fundamental wanders as f (1 + j (sin(w1 t + p) + 0.6 sin(w2 t + 2p)) / 1.6); its phase is the
        // integral, so that any sample's value is known without the ones before it.
        const double w1 = 2.0 * Pi * 0.23, w2 = 2.0 * Pi * 0.071, j = e.jitter / 1.6;
        for (std::size_t i = a; i < b; ++i) {
            const double t = i / fs;
            // The integral of a sine is a negative cosine over its angular frequency; the cosines
            // of the constant phases are subtracted so that theta is 0 at t = 0.
            const double theta = 2.0 * Pi * e.fundamental
                                 * (t - j / w1 * (std::cos(w1 * t + e.phase) - std::cos(e.phase))
                                    - 0.6 * j / w2 * (std::cos(w2 * t + 2.0 * e.phase) - std::cos(2.0 * e.phase)));
            // Harmonics by the recurrence sin((k+1) θ) = 2 cos θ sin(k θ) − sin((k−1) θ).
            const double c2 = 2.0 * std::cos(theta);
            // Starts the recurrence with sin 0 and sin θ. One sine and one cosine then serve all
            // harmonics of the sample, which matters in a loop run for every sample.
            double before = 0.0, now = std::sin(theta), sum = 0.0;
            for (int k = 1; k <= e.harmonics; ++k) {
                sum += now * amplitude[k - 1];
                const double after = c2 * now - before;
                before = now;
                now = after;
            }
            x[i - from] += e.level * stretchGain(t, e.from, e.to) * sum;
        }
    }
    for (const Steady& st : r.steady) {
        const std::size_t a = std::max(from, sampleOf(st.from, fs)), b = std::min(to, sampleOf(st.to, fs));
        for (std::size_t i = a; i < b; ++i) {
            const double t = i / fs;
            double sum = 0.0;
            // The phase comes from the absolute time, so the tone continues smoothly across
            // chunks. The level is the amplitude of the first harmonic; the k-th has 1/k of it.
            for (int k = 1; k <= st.harmonics; ++k)
                sum += std::sin(2.0 * Pi * k * st.frequency * t) / k;
            x[i - from] += st.level * stretchGain(t, st.from, st.to) * sum;
        }
    }
    for (const Chirp& c : r.chirps) {
        const std::size_t a = std::max(from, sampleOf(c.at, fs)), b = std::min(to, sampleOf(c.at + c.length, fs));
        for (std::size_t i = a; i < b; ++i) {
            const double tau = i / fs - c.at;
            // The integral of a pitch moving evenly from fromHz to toHz. For 3200 to 4600 Hz in
            // 0.12 s the pitch is 3900 Hz at 0.06 s. Multiplying the momentary pitch by time
            // instead would make it move twice as far.
            const double phase = 2.0 * Pi * (c.fromHz * tau + 0.5 * (c.toHz - c.fromHz) * tau * tau / c.length);
            // Squared below: zero at both ends and 1 in the middle, so a chirp starts and stops
            // without a click.
            const double envelope = std::sin(Pi * tau / c.length);
            x[i - from] += c.level * envelope * envelope * std::sin(phase);
        }
    }
    for (std::size_t w = 0; w < r.wind.size(); ++w) {
        const Wind& wd = r.wind[w];
        State::WindState& ws = s.wind[w];
        const std::size_t a = std::max(from, sampleOf(wd.from, fs)), b = std::min(to, sampleOf(wd.to, fs));
        // Rumble: white noise through a one-pole low-pass at 100 Hz; the gusts' envelope: the same at
        // 0.4 Hz, each scaled to unit RMS by the filter's known gain. exp(0.8 g − 0.64) has mean square 1.
        const double ar = std::exp(-2.0 * Pi * 100.0 / fs), ag = std::exp(-2.0 * Pi * 0.4 / fs);
        // A one-pole low-pass with coefficient a turns white noise of variance 1 into variance (1
        // − a) / (1 + a), and these factors undo that. At 44100 Hz the rumble's coefficient is
        // about 0.986 and its factor about 11.9.
        const double sr = std::sqrt((1.0 + ar) / (1.0 - ar)), sg = std::sqrt((1.0 + ag) / (1.0 - ag));
        for (std::size_t i = a; i < b; ++i) {
            // Each value needs the one before, so every sample of the stretch must be run through
            // once and in order. Streams 1 + 2w and 2 + 2w keep the stretches apart from each
            // other and from the background noise on stream 0.
            ws.rumble = ar * ws.rumble + (1.0 - ar) * gaussian(r.seed, 1 + 2 * w, i);
            ws.gust = ag * ws.gust + (1.0 - ag) * gaussian(r.seed, 2 + 2 * w, i);
            x[i - from] += wd.level * stretchGain(i / fs, wd.from, wd.to) * sr * ws.rumble * std::exp(0.8 * sg * ws.gust - 0.64);
        }
    }

    const long long length = spanLength(fs);
    for (std::size_t k = 0; k < r.passes.size(); ++k) {
        const Pass& p = r.passes[k];
        const long long start = spanStart(p, fs), end = start + length;
        // Compared as signed numbers, because a span may start before the recording; as an
        // unsigned number a negative start would be huge and the pass would be skipped.
        if (end <= static_cast<long long>(from) || start >= static_cast<long long>(to))
            continue;
        // A span is synthesised whole when the first chunk touches it and kept until its end,
        // since one span may stretch over several chunks.
        auto found = s.live.find(k);
        if (found == s.live.end()) {
            // A copy, so that the shift of less than a sample made below does not alter the
            // recording.
            PassBy q = p.sound;
            q.duration = length / fs;
            // The span starts on a sample; the closest approach is heard at heardS exactly.
            q.passTime += p.heardS - (start / fs + SpanHalfS);
            std::vector<float> y = synthetic::signal(q);
            for (std::size_t i = 0; i < y.size(); ++i) {
                const double t = i / fs;
                // Level and fades are applied once, on storing, so that mixing is a plain
                // addition. The fades take the span in and out without a step.
                y[i] = static_cast<float>(y[i] * p.level
                                          * std::min(fadeIn(t, 0.0, FadeS), 1.0 - fadeIn(t, q.duration - FadeS, FadeS)));
            }
            found = s.live.emplace(k, std::move(y)).first;
        }
        const std::vector<float>& y = found->second;
        const long long a = std::max<long long>(start, from), b = std::min<long long>(end, to);
        // Starts at the later of span and chunk. The test on j covers a signal that comes back
        // with fewer samples than the span has.
        for (long long i = a; i < b; ++i)
            if (const auto j = static_cast<std::size_t>(i - start); j < y.size())
                x[i - from] += y[j];
    }
    // Spans heard to their end let go.
    for (auto it = s.live.begin(); it != s.live.end();)
        it = spanStart(r.passes[it->first], fs) + length <= static_cast<long long>(to) ? s.live.erase(it) : std::next(it);
    // By now the spans that ended within this chunk have been dropped from `live`, after being
    // mixed, so memory holds only those that reach into the next chunk.
    return x;
}

// The whole recording as one chunk. All spans are then in memory together, so long recordings are
// better taken piece by piece, as `write` does.
std::vector<double> render(const Recording& r)
{
    Renderer renderer(r);
    return renderer.next(renderer.total());
}

Written write(const Recording& r, const std::string& path, Format format)
{
    Written w;
    const int rate = static_cast<int>(std::lround(r.rate));
    // Tested before a file is opened, so a refused rate leaves an existing file untouched. These
    // bytes carry no header, so the file could not tell a player its rate.
    if (format == Format::Feeder8 && rate != 44100) {
        w.error = "the feeder plays 44100 Hz only, not " + std::to_string(rate) + " Hz";
        return w;
    }
    // Exactly one of the two is open after this, and `wav` being set tells the rest of the
    // function which.
    SNDFILE* wav = nullptr;
    std::FILE* bytes = nullptr;
    if (format == Format::Wav16) {
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        wav = sf_open(path.c_str(), SFM_WRITE, &info);
        if (!wav) {
            // There is no handle to ask after a failed open; libsndfile gives the reason for a
            // null one.
            w.error = "cannot write " + path + ": " + sf_strerror(nullptr);
            return w;
        }
    } else {
        bytes = std::fopen(path.c_str(), "wb");
        if (!bytes) {
            w.error = "cannot write " + path;
            return w;
        }
    }
    Renderer renderer(r);
    // Must come to at least one sample, or `next` would not advance and the loop below would not
    // end.
    const auto chunk = static_cast<std::size_t>(ChunkS * r.rate);
    std::vector<short> pcm;
    std::vector<unsigned char> u8;
    bool ok = true;
    while (ok && renderer.position() < renderer.total()) {
        const std::vector<double> x = renderer.next(chunk);
        // Counts every sample beyond full scale, ±1 itself not included, and so must be called
        // once for each sample.
        const auto clip = [&](double v) {
            if (std::abs(v) > 1.0)
                ++w.clipped;
            return std::clamp(v, -1.0, 1.0);
        };
        if (wav) {
            pcm.resize(x.size());
            // Full scale is ±32767 on both sides, so that −32768 is not used and the wave stays
            // symmetrical.
            for (std::size_t i = 0; i < x.size(); ++i)
                pcm[i] = static_cast<short>(std::lround(32767.0 * clip(x[i])));
            ok = sf_write_short(wav, pcm.data(), static_cast<sf_count_t>(pcm.size())) == static_cast<sf_count_t>(pcm.size());
        } else {
            u8.resize(x.size());
            // Unsigned bytes with silence at 128: −1 becomes 1 and +1 becomes 255.
            for (std::size_t i = 0; i < x.size(); ++i)
                u8[i] = static_cast<unsigned char>(128 + std::lround(127.0 * clip(x[i])));
            ok = std::fwrite(u8.data(), 1, u8.size(), bytes) == u8.size();
        }
    }
    if (wav) {
        // The reason is read before the file is closed, since the handle is gone afterwards.
        if (!ok)
            w.error = "cannot write " + path + ": " + sf_strerror(wav);
        // The close stands first in the condition so that it also runs after a failed write.
        ok = sf_close(wav) == 0 && ok;
    } else {
        // Buffered bytes may only reach the disk now, so a failure here counts as a failed write.
        ok = std::fclose(bytes) == 0 && ok;
    }
    if (!ok && w.error.empty())
        w.error = "cannot write " + path;
    w.ok = ok;
    return w;
}

std::vector<TruePass> truthOf(const Recording& r)
{
    std::vector<TruePass> t;
    for (const Pass& p : r.passes)
        t.push_back({p.heardS, p.kind, p.sound.speedKmh, p.sound.distance, p.truth, p.sound.temperature});
    return t;
}

std::string truthCsv(const Recording& r)
{
    // `readTruth` knows the heading by its first column and expects these six columns in this
    // order. No name holds a comma, so nothing is quoted. Times are rounded to a millisecond on
    // the way.
    std::string csv = "pass_s,kind,speed_kmh,distance_m,truth,temperature_c\n";
    for (const TruePass& t : truthOf(r))
        csv += fixed(t.passS, 3) + "," + std::string(nameOf(t.kind)) + "," + fixed(t.speedKmh, 3) + "," + fixed(t.distance, 3)
               + "," + std::string(nameOf(t.truth)) + "," + fixed(t.temperature, 2) + "\n";
    return csv;
}

namespace {

std::optional<double> number(std::string_view text)
{
    double v = 0.0;
    // The whole text must be a number: an empty text, a space or a leading plus fails, and so does
    // a value too large for a double. Infinity and NaN would be read and are turned away by the
    // last test.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Parts are views into `line` and last no longer than its text. Empty parts are kept: "a,,b" gives
// three, an empty line gives one.
std::vector<std::string_view> split(std::string_view line, char by)
{
    std::vector<std::string_view> parts;
    for (std::size_t at = 0;;) {
        const std::size_t next = line.find(by, at);
        parts.push_back(line.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
        if (next == std::string_view::npos)
            return parts;
        at = next + 1;
    }
}

// Returns false so that a parser can report and give up in one statement. `error` may be null when
// the caller does not want the text.
bool fail(std::string* error, std::string text)
{
    if (error)
        *error = std::move(text);
    return false;
}

// The values of a flat JSON object: strings, numbers (as their text), true, false and null.
struct JsonValue {
    enum class Type { String, Number, Literal } type = Type::Literal;
    std::string text;
};

// Reads one object with a cursor, at_, that each helper moves past what it has accepted. There is
// no way back to the start, so an instance serves for one call of `parse`, and the text must
// outlive it.
class FlatJson {
public:
    explicit FlatJson(std::string_view s) : s_(s) {}

    bool parse(std::map<std::string, JsonValue>& out, std::string* error)
    {
        space();
        if (!eat('{'))
            return fail(error, "not a JSON object");
        space();
        if (eat('}'))
            return rest(error);
        for (;;) {
            std::string key;
            space();
            if (!string(key))
                return fail(error, "a key is no string");
            space();
            if (!eat(':'))
                return fail(error, "no ':' after \"" + key + "\"");
            space();
            JsonValue v;
            if (!value(v))
                return fail(error, "the value of \"" + key + "\" is no string, number or literal");
            // A key given twice keeps its last value. After a failure `out` still holds the pairs
            // read before it.
            out[key] = std::move(v);
            space();
            if (eat('}'))
                return rest(error);
            if (!eat(','))
                return fail(error, "no ',' or '}' after \"" + key + "\"");
        }
    }

private:
    bool rest(std::string* error)
    {
        space();
        return at_ == s_.size() || fail(error, "text after the object");
    }
    void space()
    {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\r' || s_[at_] == '\n'))
            ++at_;
    }
    bool eat(char c)
    {
        if (at_ < s_.size() && s_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    static void utf8(std::string& out, unsigned cp)
    {
        // One to four bytes by size, the first telling how many follow. U+00E9 becomes C3 A9.
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    bool hex4(unsigned& v)
    {
        if (at_ + 4 > s_.size())
            return false;
        const auto [end, ec] = std::from_chars(s_.data() + at_, s_.data() + at_ + 4, v, 16);
        // from_chars stops at the first character that is no hex digit, so the end must be checked
        // to insist on all four.
        if (ec != std::errc() || end != s_.data() + at_ + 4)
            return false;
        at_ += 4;
        return true;
    }
    bool string(std::string& out)
    {
        if (!eat('"'))
            return false;
        while (at_ < s_.size()) {
            const char c = s_[at_++];
            if (c == '"')
                return true;
            // Bytes other than a quote or a backslash are copied as they are, so UTF-8 text passes
            // through unchanged.
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= s_.size())
                return false;
            switch (const char e = s_[at_++]) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned cp = 0;
                if (!hex4(cp))
                    return false;
                // Code points above U+FFFF come as two escapes, a high half and a low half; a high
                // half without its low half is an error.
                if (cp >= 0xD800 && cp < 0xDC00) {
                    unsigned low = 0;
                    if (!eat('\\') || !eat('u') || !hex4(low) || low < 0xDC00 || low >= 0xE000)
                        return false;
                    // Each half carries ten bits. D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                    // 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                utf8(out, cp);
                break;
            }
            default:
                (void)e;
                return false;
            }
        }
        return false;
    }
    bool value(JsonValue& v)
    {
        if (at_ < s_.size() && s_[at_] == '"') {
            v.type = JsonValue::Type::String;
            return string(v.text);
        }
        const std::size_t begin = at_;
        // Takes every character that a number or literal can contain and judges the whole
        // afterwards. An opening brace or bracket is not among them, so a nested value leaves an
        // empty text, which `number` refuses.
        while (at_ < s_.size() && std::string_view("+-.0123456789eEtruefalsn").find(s_[at_]) != std::string_view::npos)
            ++at_;
        v.text = std::string(s_.substr(begin, at_ - begin));
        if (v.text == "true" || v.text == "false" || v.text == "null") {
            v.type = JsonValue::Type::Literal;
            return true;
        }
        v.type = JsonValue::Type::Number;
        return number(v.text).has_value();
    }

    std::string_view s_;
    std::size_t at_ = 0;
};

} // namespace

// Reads what `truthCsv` writes. One bad line rejects the whole text, so a truth with passes left
// out cannot reach `score`.
std::optional<std::vector<TruePass>> readTruth(std::string_view csv, std::string* error)
{
    std::vector<TruePass> truth;
    int lineNumber = 0;
    for (std::string_view line : split(csv, '\n')) {
        // Counted for blank lines and the heading too, so that the number in a message is that of
        // the line in the text.
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.starts_with("pass_s,"))
            continue;
        const auto where = [&](const std::string& why) { return "line " + std::to_string(lineNumber) + ": " + why; };
        const std::vector<std::string_view> f = split(line, ',');
        if (f.size() != 6) {
            fail(error, where("not 6 fields"));
            return std::nullopt;
        }
        const auto passS = number(f[0]), speed = number(f[2]), distance = number(f[3]), temperature = number(f[5]);
        const auto kind = kindNamed(f[1]);
        const auto t = truthNamed(f[4]);
        if (!passS || !speed || !distance || !kind || !t || !temperature) {
            fail(error, where("a field is no number, kind or truth"));
            return std::nullopt;
        }
        truth.push_back({*passS, *kind, *speed, *distance, *t, *temperature});
    }
    return truth;
}

std::optional<Found> parseFound(std::string_view jsonLine, std::string* error)
{
    std::map<std::string, JsonValue> o;
    if (!FlatJson(jsonLine).parse(o, error))
        return std::nullopt;
    const auto numberOf = [&](const std::string& key) -> std::optional<double> {
        const auto it = o.find(key);
        // A key with another type, such as null, is treated as if it were not there.
        if (it == o.end() || it->second.type != JsonValue::Type::Number)
            return std::nullopt;
        return number(it->second.text);
    };
    const auto textOf = [&](const std::string& key) -> std::optional<std::string> {
        const auto it = o.find(key);
        if (it == o.end() || it->second.type != JsonValue::Type::String)
            return std::nullopt;
        return it->second.text;
    };
    Found f;
    // pass_s is taken first, then closest_s. With neither, the time is NaN, which matches no pass,
    // so `score` counts the line as invented.
    f.passS = numberOf("pass_s").value_or(numberOf("closest_s").value_or(std::numeric_limits<double>::quiet_NaN()));
    f.speedKmh = numberOf("speed_kmh");
    // With a speed the line is an answer, and its uncertainty is required because `verdict` judges
    // by it. Without one it must be a refusal that gives its reason.
    if (f.speedKmh) {
        const auto u = numberOf("uncertainty_kmh");
        if (!u) {
            fail(error, "speed_kmh without uncertainty_kmh");
            return std::nullopt;
        }
        f.uncertaintyKmh = *u;
        return f;
    }
    const auto reason = textOf("error") ? textOf("error") : textOf("reason");
    if (!reason) {
        fail(error, "neither speed_kmh nor an error or reason");
        return std::nullopt;
    }
    f.reason = *reason;
    return f;
}

std::string_view nameOf(Verdict v)
{
    switch (v) {
    case Verdict::Right: return "right";
    case Verdict::Wide: return "wide";
    case Verdict::Dishonest: return "dishonest";
    case Verdict::RefusedMeasurable: return "refused though measurable";
    case Verdict::AnsweredMustRefuse: return "answered where it must refuse";
    }
    return "?";
}

// Judges one line against the pass it was matched to. The order of the tests matters, because the
// first that applies decides.
Verdict verdict(const TruePass& truth, const Found& found)
{
    // A refusal is wrong only where the pass is Measurable; for Either and Refuse it is right.
    if (!found.speedKmh)
        return truth.truth == Truth::Measurable ? Verdict::RefusedMeasurable : Verdict::Right;
    const double error = std::abs(*found.speedKmh - truth.speedKmh);
    // Tested before closeness, so a good speed with too small an uncertainty still fails: 50.5 ±
    // 0.1 for a true 50 is off by 0.5, more than 0.25.
    if (error > 2.5 * found.uncertaintyKmh)
        return Verdict::Dishonest;
    // 1 km/h or 1.5 %, whichever is more: 1 at 50 km/h, 1.5 at 100. An answer this close is right
    // even where a refusal was expected. For a true 50, 52 ± 1 is honest but too far off, and
    // comes out as Wide or AnsweredMustRefuse.
    if (error <= std::max(1.0, 0.015 * truth.speedKmh))
        return Verdict::Right;
    return truth.truth == Truth::Refuse ? Verdict::AnsweredMustRefuse : Verdict::Wide;
}

bool Score::clean() const
{
    // Merged passes and passes not found where a refusal is right are no faults and are left out
    // here.
    return foundTwice == 0 && missed == 0 && invented == 0 && wide == 0 && dishonest == 0 && refusedMeasurable == 0
           && answeredMustRefuse == 0;
}

std::string Score::summary() const
{
    const auto n = [](int v) { return std::to_string(v); };
    return "passes " + n(passes) + ": found once " + n(foundOnce) + ", found twice " + n(foundTwice) + ", missed " + n(missed)
           + ", merged with a close pass " + n(merged) + ", not found where a refusal is right " + n(missedRefuse)
           + "; invented " + n(invented) + "; lines: right " + n(right) + ", wide " + n(wide) + ", dishonest "
           + n(dishonest) + ", refused though measurable " + n(refusedMeasurable) + ", answered where it must refuse "
           + n(answeredMustRefuse) + (clean() ? "; clean" : "; faults") + "\n";
}

namespace {

// Code points of UTF-8 text.
std::size_t width(std::string_view s)
{
    std::size_t n = 0;
    // Continuation bytes have the form 10xxxxxx and are not counted, so "±", two bytes long,
    // counts as one.
    for (const char c : s)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

std::string padded(std::string s, std::size_t w, bool right)
{
    // Cut to w code points, then filled.
    std::size_t points = 0, at = 0;
    // Stops at the first byte of code point w + 1, so a cut does not split a character. With w =
    // 3, "a±bc" stops at c and keeps the four bytes of "a±b".
    for (; at < s.size(); ++at)
        if ((static_cast<unsigned char>(s[at]) & 0xC0) != 0x80 && points++ == w)
            break;
    if (at < s.size())
        s.resize(at);
    const std::string fill(w > width(s) ? w - width(s) : 0, ' ');
    return right ? fill + s : s + fill;
}

std::string trueColumns(const TruePass* t)
{
    // 54 blanks, the width of the columns below with their gaps. These widths and those of the
    // table's heading in `score` must change together. The kinds' column fits the longest name,
    // chord_at_factor.
    if (!t)
        return std::string(9 + 2 + 15 + 2 + 7 + 2 + 5 + 2 + 10, ' ');
    return padded(fixed(t->passS, 2), 9, true) + "  " + padded(std::string(nameOf(t->kind)), 15, false) + "  "
           + padded(fixed(t->speedKmh, 1), 7, true) + "  " + padded(fixed(t->distance, 1), 5, true) + "  "
           + padded(std::string(nameOf(t->truth)), 10, false);
}

std::string foundColumns(const Found& f)
{
    const std::string time = std::isnan(f.passS) ? "-" : fixed(f.passS, 2);
    // The answer is cut at 40 characters, of which "refused: " takes 9, so long reasons lose their
    // end.
    const std::string answer = f.speedKmh ? fixed(*f.speedKmh, 1) + " ± " + fixed(f.uncertaintyKmh, 1) : "refused: " + f.reason;
    return padded(time, 9, true) + "  " + padded(answer, 40, false);
}

} // namespace

// Matches the lines to the passes, counts the outcome of each pass and each line, and builds the
// table from the same rows. A line belongs to one pass at most, but a pass may have several lines.
Score score(const std::vector<TruePass>& truth, const std::vector<Found>& found, double match)
{
    Score s;
    s.passes = static_cast<int>(truth.size());
    std::vector<std::vector<std::size_t>> lines(truth.size());
    std::vector<std::size_t> invented;
    for (std::size_t j = 0; j < found.size(); ++j) {
        std::size_t best = truth.size();
        // Starts at the largest distance allowed and shrinks to the nearest pass found. As
        // equality passes, a line exactly `match` away counts, and of two equally near passes the
        // later in the list wins: with passes at 10 and 14 s, a line at 12 goes to 14.
        double gap = match;
        for (std::size_t i = 0; i < truth.size(); ++i)
            if (const double d = std::abs(found[j].passS - truth[i].passS); d <= gap) {
                gap = d;
                best = i;
            }
        if (best < truth.size())
            lines[best].push_back(j);
        else
            invented.push_back(j);
    }
    s.invented = static_cast<int>(invented.size());

    // Rows in time order: each true pass with its lines, the invented lines at their times.
    struct Row {
        double time;
        const TruePass* t;
        const Found* f;
        std::string note;
    };
    std::vector<Row> rows;
    for (std::size_t i = 0; i < truth.size(); ++i) {
        const TruePass& t = truth[i];
        if (lines[i].empty()) {
            std::string note;
            if (t.truth == Truth::Refuse) {
                ++s.missedRefuse;
                note = "not found (a refusal is right)";
            } else {
                bool partner = false;
                // A pass without a line is taken as merged only if another one within CloseS did
                // get a line; if neither was found, both are missed.
                for (std::size_t k = 0; k < truth.size(); ++k)
                    partner = partner || (k != i && std::abs(truth[k].passS - t.passS) < CloseS && !lines[k].empty());
                if (partner) {
                    ++s.merged;
                    note = "merged with a close pass";
                } else {
                    ++s.missed;
                    note = "MISSED";
                }
            }
            rows.push_back({t.passS, &t, nullptr, note});
            continue;
        }
        if (lines[i].size() == 1)
            ++s.foundOnce;
        else
            ++s.foundTwice;
        for (std::size_t n = 0; n < lines[i].size(); ++n) {
            // Each line gets a verdict of its own, so the verdict counts add up to the matched
            // lines, not to the passes.
            const Found& f = found[lines[i][n]];
            const Verdict v = verdict(t, f);
            switch (v) {
            case Verdict::Right: ++s.right; break;
            case Verdict::Wide: ++s.wide; break;
            case Verdict::Dishonest: ++s.dishonest; break;
            case Verdict::RefusedMeasurable: ++s.refusedMeasurable; break;
            case Verdict::AnsweredMustRefuse: ++s.answeredMustRefuse; break;
            }
            std::string note(nameOf(v));
            // Capitals make anything but a right line stand out in the table.
            if (v != Verdict::Right)
                for (char& c : note)
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (n > 0)
                note += ", FOUND TWICE";
            // Further lines of the same pass leave the true columns blank. They all carry the time
            // of the pass, not their own, so they stay together when sorted.
            rows.push_back({t.passS, n == 0 ? &t : nullptr, &f, note});
        }
    }
    // A NaN compares false with everything, which would break the ordering that the sort needs; as
    // infinity such lines go to the end.
    for (std::size_t j : invented)
        rows.push_back({std::isnan(found[j].passS) ? std::numeric_limits<double>::infinity() : found[j].passS, nullptr,
                        &found[j], "INVENTED"});
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.time < b.time; });

    s.table = padded("true pass", 9 + 2 + 15 + 2 + 7 + 2 + 5 + 2 + 10, false) + "  | found\n" + padded("time s", 9, true) + "  "
              + padded("kind", 15, false) + "  " + padded("km/h", 7, true) + "  " + padded("d m", 5, true) + "  "
              + padded("truth", 10, false) + "  | " + padded("time s", 9, true) + "  " + padded("answer", 40, false)
              + "  verdict\n";
    for (const Row& row : rows) {
        std::string line = trueColumns(row.t) + "  | ";
        line += row.f ? foundColumns(*row.f) + "  " + row.note : row.note;
        // The columns are filled with blanks up to their width; those at the end of a line are
        // removed.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        s.table += line + "\n";
    }
    return s;
}

} // namespace longrecording
