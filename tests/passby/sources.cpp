// SPDX-License-Identifier: GPL-3.0-or-later
#include "sources.h"

#include "passby/methods.h"

#include <algorithm>
#include <cmath>

namespace sources {

namespace {

using synthetic::Gate;
using synthetic::PassBy;
using Heard = Source::Heard;

PassBy base(double kmh, double d, double celsius, unsigned seed)
{
    PassBy p;
    p.speedKmh = kmh;
    p.distance = d;
    p.temperature = celsius;
    p.seed = seed;
    return p;
}

double factorAt(const PassBy& p)
{
    const double c = 20.03 * std::sqrt(p.temperature + 273.15), v = p.speedKmh / 3.6;
    return (c + v) / (c - v);
}

// A chord of `count` tones from `low` Hz, each `interval` above the last, all equally loud.
PassBy chord(PassBy p, double low, int count, double interval)
{
    p.tones.clear();
    p.levels.clear();
    for (int k = 0; k < count; ++k) {
        p.tones.push_back(low * std::pow(interval, k));
        p.levels.push_back(0.6);
    }
    return p;
}

// The train's rolling noise, `db` above the tones at the closest approach and fading fast.
PassBy rolling(PassBy p, double db)
{
    p.bands = {{180, 3}, {420, 4}, {900, 3}, {1700, 4}, {3100, 3}};
    double tones = 0.0;
    for (std::size_t k = 0; k < p.tones.size(); ++k) {
        const double a = k < p.levels.size() ? p.levels[k] : 1.0 / (k + 1.0);
        tones += 0.5 * a * a;
    }
    p.bandsLevel = std::sqrt(tones) * std::pow(10.0, db / 20.0);
    p.bandsFalloff = 2.0;
    return p;
}

PassBy outdoors(PassBy p, double reflection, double wind, double ride)
{
    p.reflection = reflection;
    p.wind = wind;
    p.rideDb = ride;
    return p;
}

PassBy blasts(PassBy p, std::vector<Gate> g)
{
    p.blasts = std::move(g);
    return p;
}

PassBy rate(PassBy p, double hz)
{
    p.sampleRate = hz;
    return p;
}

// Each tone with its overtones up to the `count`-th harmonic, the n-th at 1/n of the tone's level: the
// sound of a vibrating diaphragm, rich in harmonics, such as a car's horn.
PassBy overtones(PassBy p, int count)
{
    const std::vector<double> tones = p.tones, levels = p.levels;
    p.tones.clear();
    p.levels.clear();
    for (std::size_t k = 0; k < tones.size(); ++k)
        for (int n = 1; n <= count; ++n) {
            p.tones.push_back(n * tones[k]);
            p.levels.push_back((k < levels.size() ? levels[k] : 1.0 / (k + 1.0)) / n);
        }
    return p;
}

PassBy timed(PassBy p, double duration, double pass)
{
    p.duration = duration;
    p.passTime = pass;
    return p;
}

} // namespace

namespace {

std::vector<Source> rows()
{
    // The train's horn: five tones a factor apart equal to the Doppler factor at its speed, in blasts
    // of 1.5 s with the pass in a gap, over rolling noise 10 dB above them at the pass.
    PassBy train = timed(base(100, 8, 10, 101), 14.0, 7.0);
    train = rolling(chord(train, 311, 5, factorAt(train)), 10);
    train = outdoors(blasts(train, {{3.0, 4.5}, {5.0, 6.2}, {6.8, 7.3}, {8.4, 9.6}, {10.5, 12.0}}), 0.4, 0.3, 3);
    PassBy trainGap = blasts(train, {{3.0, 4.5}, {5.0, 6.2}, {8.4, 9.6}, {10.5, 12.0}});
    trainGap.seed = 102;
    // The same with the chord's tones a major third apart, not at the factor: the gap hides only the pass.
    PassBy thirds = rolling(chord(trainGap, 311, 4, 1.26), 10);
    thirds.seed = 112;
    // The same on other noise, where the fit ran the closest distance to nothing, a step across the
    // gap: 98.14 ± 0.41 km/h, the distance left out of the ±.
    PassBy thirdsNoDistance = thirds;
    thirdsNoDistance.seed = 3738;
    // And where the fits of the pairings best supported fail and the one of two tones shifted by two
    // is left: 367 ± 2 km/h.
    PassBy thirdsShifted = thirds;
    thirdsShifted.seed = 3331;
    // The horn whose tones lie the factor apart, on noise where the pairing shifted by one tone tied
    // more lines than the right one: 198 ± 10 km/h.
    PassBy trainShifted = train;
    trainShifted.seed = 3997;

    // A chord of three heard throughout, with the vehicle's noise 15 dB above it at the pass.
    PassBy masked = rolling(chord(timed(base(80, 6, 15, 103), 10.0, 5.0), 392, 3, 1.26), 15);

    // A two-tone siren, a fourth apart, half a second each in turn.
    PassBy siren = timed(base(60, 5, 20, 104), 10.0, 5.0);
    siren.tones = {440.0, 440.0 * 4.0 / 3.0};
    siren.levels = {0.8, 0.8};
    siren.alternate = 0.5;
    siren = outdoors(siren, 0.5, 0.2, 4);

    // A car horn honked for two seconds around the pass: a pair of diaphragm horns at 420 and 500 Hz,
    // each with its overtones up to the fifth harmonic (2.1 and 2.5 kHz) at falling levels.
    PassBy honk = timed(base(50, 4, 15, 105), 8.0, 4.0);
    honk.tones = {420.0, 500.0};
    honk.levels = {0.8, 0.7};
    honk = overtones(honk, 5);
    honk = blasts(honk, {{3.0, 5.0}});
    honk = rolling(honk, 5);

    // The same on other noise: where a band of the rolling noise stands higher than every line in the
    // places looked at, the honk was taken for no line at all and the broadband scaling read 55.8 km/h;
    // and where the fundamental alone was followed through the pass (46.7 km/h), its overtones, which
    // tell 49.7, had been turned away.
    PassBy honkUnderABand = honk, honkFundamentalAlone = honk;
    honkUnderABand.seed = 1111;
    honkFundamentalAlone.seed = 1518;

    // The same horn honked only while it approached, the car itself unheard: nothing ties the sides.
    PassBy early = blasts(honk, {{1.0, 2.5}});
    early.bands.clear();
    early.seed = 106;

    // A steady tone outdoors: reflection, wind and a riding level.
    PassBy windy = outdoors(timed(base(45, 5, 0, 107), 10.0, 5.0), 0.6, 0.5, 6);
    windy.tones = {650.0};
    windy.snrDb = 20;
    // The same on other noise, where a beat makes the tone's line jump at 1.1 s: the tracker splits
    // it there and follows no line through the pass. The lines heard in segments read it; the
    // broadband scaling read 40.8 km/h with a ± of 0.36.
    PassBy windySplit = windy;
    windySplit.seed = 1666;

    // A phone at 8 and 16 kHz.
    PassBy phone8 = rate(chord(timed(base(70, 6, 15, 108), 10.0, 5.0), 520, 3, 1.19), 8000);
    phone8 = outdoors(phone8, 0.4, 0.3, 5);
    PassBy phone16 = rate(blasts(chord(timed(base(120, 10, 25, 109), 12.0, 6.0), 350, 4, 1.25), {{0.5, 3.0}, {4.0, 5.5}, {7.5, 9.0}, {10.0, 11.5}}), 16000);

    // Slow and fast.
    PassBy walking = outdoors(chord(timed(base(20, 3, 15, 110), 10.0, 5.0), 600, 2, 1.5), 0.4, 0.2, 3);
    // The same on other noise, where the line followed through the pass is not the strongest before
    // it, and the other one the tracker splits after the pass: the lines heard in segments read it;
    // the broadband scaling read 17.9 km/h with a ± of 0.23.
    PassBy walkingWeaker = walking;
    walkingWeaker.seed = 1703;
    PassBy express = rolling(chord(timed(base(250, 20, 15, 111), 10.0, 5.0), 280, 3, 1.2), 8);
    // The same on other noise, where the tracker joins the line of one tone before the pass to the
    // next tone's after it: a smooth fall by 1.26 instead of 1.51, 140 km/h on the line alone.
    PassBy expressJoined = express;
    expressJoined.seed = 1703;

    return {
        // Tones at the factor apart and the pass unheard: a pairing shifted by a tone meets one tone
        // fewer across the gap; where that is not told apart, the answer names both.
        {"HornBlastsAtTheFactorPassInAGap", trainGap, true, Heard::No, true, true},
        // Rolling noise 15 dB above the tones hides the fall: the pass is not heard, the speed holds.
        {"ChordMaskedAtThePass", masked, true, Heard::No},
        {"TwoToneSiren", siren},
        {"HornOnlyBeforeThePass", early, false, Heard::No},
        {"ToneInWindAndReflection", windy},
        {"ToneInWindLineSplitAtABeat", windySplit},
        {"Phone16kHzBlasts", phone16, true, Heard::No},
        // Rolling noise 8 dB above the tones at the pass: the fall shows in part.
        {"Express250", express, true, Heard::Either},
        {"Express250ToneJoinedToTheNext", expressJoined, true, Heard::Either},
        {"Phone8kHzChord", phone8},
        {"Walking20", walking},
        {"Walking20ThroughLineNotTheStrongest", walkingWeaker},
        // Rolling noise 10 dB above the chord masks the half-second blast through the pass (no tone
        // stands out of its bins there), and the tones lie the factor apart: a pairing shifted by one
        // tone fits as well, which the answer may say.
        {"HornBlastsPassInAShortBlast", train, true, Heard::Either, true, true},
        {"HornBlastsPassInAShortBlastShiftedByATone", trainShifted, true, Heard::Either, true, true},
        {"HornBlastsPassInAGap", thirds, true, Heard::No},
        {"HornBlastsPassInAGapDistanceRunToNothing", thirdsNoDistance, true, Heard::No},
        {"HornBlastsPassInAGapBestPairingsUnfitted", thirdsShifted, true, Heard::No, true, true},
        // Two seconds of honk under rolling noise 5 dB above it: every overtone of both tones is a line
        // of the same path.
        {"CarHornHonkedAtThePass", honk, true, Heard::Yes},
        {"CarHornUnderANoiseBand", honkUnderABand, true, Heard::Yes},
        {"CarHornFundamentalFollowedAlone", honkFundamentalAlone, true, Heard::Yes},

    };
}

std::vector<Source> chosen(bool ready)
{
    std::vector<Source> out;
    for (Source& k : rows())
        if (k.ready == ready)
            out.push_back(std::move(k));
    return out;
}

} // namespace

std::vector<Source> table() { return chosen(true); }

std::vector<Source> notYet() { return chosen(false); }

std::vector<double> candidatesOf(const std::string& reason)
{
    std::vector<double> speeds;
    const std::string ambiguous = passby::reason::Ambiguous;
    if (reason.compare(0, ambiguous.size(), ambiguous) != 0)
        return speeds;
    // "…: 100 oder 198 km/h"
    for (std::size_t at = ambiguous.size(); at < reason.size();) {
        if (reason[at] >= '0' && reason[at] <= '9') {
            std::size_t end = at;
            while (end < reason.size() && reason[end] >= '0' && reason[end] <= '9')
                ++end;
            speeds.push_back(std::stod(reason.substr(at, end - at)));
            at = end;
        } else {
            ++at;
        }
    }
    return speeds;
}

std::vector<Source> noiseOnly()
{
    auto only = [](double kmh, double d, double celsius, unsigned seed) {
        PassBy p = base(kmh, d, celsius, seed);
        p.bands = {{480, 8}, {1150, 12}, {2300, 10}, {3900, 14}, {6200, 10}};
        p.bandsLevel = 1.0;
        return p;
    };
    auto noisy = [](PassBy p, double snr, double swell) {
        p.snrDb = snr;
        p.swell = swell;
        return p;
    };
    Source clicked{"BroadbandClicks50", only(50, 5, 15, 15)};
    clicked.clickHz = 1150;
    return {
        {"Broadband30", only(30, 3, 15, 12)},
        {"Broadband80Cold", only(80, 8, -10, 13)},
        // At 10 dB, 15 m away, the spectra of the far frames are mostly background: over many seeds the
        // speed scatters by about 1.2 km/h, as its ± says, and 1.5 % (2.1 km/h) holds for about nine in ten.
        {"Broadband140Snr10", noisy(only(140, 15, 25, 14), 10, 1)},
        clicked,
        {"Broadband120Hot", only(120, 8, 30, 16)},
        {"Broadband45Snr20Swelling", noisy(only(45, 4, 5, 17), 20, 1)},
    };
}

passby::Markers clicksOn(const PassBy& p, double hz, int columns)
{
    constexpr double Column = 5512.5 / 512; // Hz per spectrogram column in the wide view
    const double tp = synthetic::heardPass(p);
    const double ta = tp - 1.5, tr = tp + 1.5;
    return {{synthetic::heardAt(p, hz, ta) + columns * Column, ta + 0.05},
            {synthetic::heardAt(p, hz, tr) - columns * Column, tr - 0.05}};
}

std::vector<passby::Frame> framesOf(const Source& k, unsigned seed)
{
    PassBy p = k.p;
    p.seed = seed;
    if (p.sampleRate == passby::DefaultSampleRate)
        return synthetic::capture(p);
    const std::vector<float> x = synthetic::signal(p);
    return passby::framesFromSignal(x, p.sampleRate, static_cast<std::size_t>(0.051 * p.sampleRate));
}

passby::Options optionsOf(const Source& k)
{
    passby::Options o;
    o.temperature = k.p.temperature;
    o.sampleRate = k.p.sampleRate;
    if (k.clickHz > 0.0)
        o.markers = clicksOn(k.p, k.clickHz, k.clickColumns);
    return o;
}

passby::Result measure(const Source& k, unsigned seed) { return passby::analyse(framesOf(k, seed), optionsOf(k)); }

double longestGapMiddle(const PassBy& p)
{
    if (p.blasts.empty())
        return 0.0;
    const double c = 20.03 * std::sqrt(p.temperature + 273.15), v = p.speedKmh / 3.6;
    // Heard time of an emission time.
    auto heard = [&](double tau) { return tau + std::hypot(p.distance, v * (tau - p.passTime)) / c; };
    double best = 0.0, middle = 0.0;
    for (std::size_t i = 0; i + 1 < p.blasts.size(); ++i) {
        const double from = heard(p.blasts[i].to), to = heard(p.blasts[i + 1].from);
        if (to - from > 1.0 && to - from > best) {
            best = to - from;
            middle = 0.5 * (from + to);
        }
    }
    return middle;
}

} // namespace sources
