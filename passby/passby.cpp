// SPDX-License-Identifier: GPL-3.0-or-later
#include "passby.h"

#include "concurrency/two_halves.h"
#include "fftw.h"
#include "methods.h"
#include "model.h"
#include "spectrum.h"

#include "analysis/air.h"
#include "analysis/readout_numbers.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <numeric>
#include <optional>

namespace passby {

namespace {

constexpr int MinFrames = 10;           // frames in a recording worth fitting
constexpr double MinSpan = 1.0;         // s, recording length worth fitting
constexpr std::size_t MinSamples = MinFrameSamples;
constexpr int MinSide = 3;              // points the fit needs on each side of the pass
constexpr double MinDistance = 0.05;    // m; less is no distance
constexpr double MaxMach = 0.97;        // v / c; at or above it the fit ran into the limit
constexpr double MaxRelative = 0.5;     // sigma_v / v above which the curve does not fix a speed
constexpr double KmhPerMs = 3.6;
constexpr double EstimateBias = 0.04;   // Hz, largest error of the peak estimate on a pure tone
constexpr int Pieces = 9;               // pieces per frame for the broadband spectra: the wide search
constexpr double FineShare = 0.04;      // … and the resolution of its refinement's spectra, a share of the frequency
constexpr double MaxSegmentBlock = 0.11; // s, the longest block the segments of lines are followed in
constexpr double SteadyBins = 0.5;      // bins a steady line moves from one frame to the next
constexpr std::size_t ThroughTries = 3; // lines followed through the pass tried before the whole spectrum's scaling
constexpr int Looks = 16;               // places a line is looked for before the whole-frame spectra are made
constexpr double LineSlack = 0.01;      // share a line may move from one frame to the next at the approach
constexpr double NarrowLineBias = 0.10; // share of the speed by which the broadband scaling may be off on a
                                        // source of a few clear lines (forced on the tonal rows of the
                                        // tests: from 10 % low to 5 % high), where its points scatter little
constexpr double BroadbandBias = 0.025; // share of the speed the broadband scaling may read short per share of
                                        // its frames' spectra unexplained by the reference
constexpr double HeldLine = 1.0;        // s, a line held this long is one of the source's, not noise's

// Why a temperature outside the air's is refused. Far outside it the speed of sound leaves what the
// broadband search is laid out for (below about -261 °C its lags are no numbers at all).
std::string temperatureRefused()
{
    return "Ungültige Temperatur (gemessen wird bei " + sa::fixedText(sa::MinAirTemperature, 0) + " bis "
           + sa::fixedText(sa::MaxAirTemperature, 0) + " °C)";
}

// Whether a clear line holds its frequency over three frames somewhere in the recording: looked for
// at a few places, in the spectra of just those frames. A noise spectrum has a bin 10 dB above its
// surroundings in most single frames, and resonances hold one near a frequency, but seldom within
// half a bin three times over.
bool lineHeard(std::span<const Frame> frames, double sampleRate)
{
    const double high = 0.45 * sampleRate;
    const int n = static_cast<int>(frames.size());
    for (int k = 1; k <= Looks; ++k) {
        const int at = std::min(k * n / (Looks + 1), n - 3);
        const Spectra three(frames.subspan(at, 3), sampleRate);
        const double slack = SteadyBins * three.binHz();
        // Any clear peak, not only the strongest: under the rolling noise near the pass a band of the
        // noise may stand higher than every line.
        for (const double first : three.clearPeaks(0, 50.0, high))
            if (three.clearPeak(1, first - slack, first + slack, first) && three.clearPeak(2, first - 2 * slack, first + 2 * slack, first))
                return true;
    }
    return false;
}

// ln of the factor by which a result's lines fall through the pass.
double fallOf(const Result& r)
{
    const double v = r.speed / KmhPerMs;
    return std::log((r.soundSpeed + v) / (r.soundSpeed - v));
}

Result refusal(const std::string& why, double c)
{
    Result r;
    r.reason = why;
    r.soundSpeed = c;
    return r;
}

// The speed's scatter between stretches of the points: the points in time order cut into a few
// stretches, each left out in turn and the rest fitted again (a jackknife). Where the model does not
// quite hold (rolling noise pulling a stretch of the line, a reflection's beat), the stretches
// disagree by more than the residuals tell.
double stretchScatter(const Outcome& o, const Fit& f, double c)
{
    constexpr int Stretches = 6;
    const int n = static_cast<int>(f.used.size());
    if (n < 4 * Stretches)
        return 0.0;
    // Each used point's stretch by its rank in time.
    std::vector<int> order(n);
    for (int k = 0; k < n; ++k)
        order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return o.observations[f.used[a]].centre < o.observations[f.used[b]].centre; });
    std::vector<int> stretch(n);
    for (int rank = 0; rank < n; ++rank)
        stretch[order[rank]] = rank * Stretches / n;
    return jackknifeSpread(speedsWithout(o.observations, f, c, stretch, Stretches), 3);
}

// Where the pass falls in a gap, nothing fixes the closest distance but the slight bend of the
// lines at the ends of the blasts, and the fit may well run it to nothing: a step across the gap,
// which reads the speed low (by 1 to 2 % on a horn at 100 km/h), and whose uncertainty, at a distance
// the curve no longer depends on, leaves the distance out. So the distance is held at each of a
// range of values and the rest fitted again: the speeds of all distances the points allow (the
// residual within one of its variances, counted with their likeness along a line, of the best)
// bound the speed. Gives the fit taken, the one nearest the middle of that range, with half the
// range's width; nullopt where none was fitted.
//
// The distances are fitted outwards from the free fit's, each from the fit next to it, since the
// path moves little between them. A side ends at the first distance the points do not allow whose
// residual is larger than the one before: the residual rises on from there, as it does around its
// least, and the far distances, where the curve is bent furthest from the points, are the slowest
// to fit.
struct Profiled {
    Fit fit;
    double halfRange = 0.0; // m/s
};
std::optional<Profiled> profileDistance(const Outcome& o, const Fit& f, double c, double rho)
{
    // 0.25 m to 128 m in steps of a factor sqrt(2).
    constexpr double Nearest = 0.25;
    constexpr int Distances = 19;
    const auto distance = [](int k) { return Nearest * std::exp2(0.5 * k); };
    const int lines = static_cast<int>(std::max<std::size_t>(f.f0s.size(), 1));
    std::vector<Observation> used;
    for (int i : f.used)
        used.push_back(o.observations[i]);
    const double n = static_cast<double>(used.size());
    const double parameters = 3.0 + lines;
    if (!(n > parameters + 1.0))
        return std::nullopt;
    double least = f.rms * f.rms * n;
    const auto allowed = [&](double cost) { return cost <= least + rho * rho * least / (n - parameters); };
    std::vector<Fit> fits;
    const auto fitAt = [&](int k, const Fit& from) -> const Fit* {
        const Curve start[] = {from.curve};
        FitFailure failure{};
        auto held = fitLines(used, lines, start, from.f0s, c, failure, 1, distance(k));
        if (!held)
            return nullptr;
        least = std::min(least, held->rms * held->rms * n);
        fits.push_back(*held);
        return &fits.back();
    };
    fits.reserve(Distances);
    const int first = std::clamp(static_cast<int>(std::lround(2.0 * std::log2(std::max(f.curve.d, 1e-9) / Nearest))), 0, Distances - 1);
    const Fit* middle = fitAt(first, f);
    const Fit centre = middle ? *middle : f;
    for (const int step : {1, -1}) {
        Fit before = centre;
        double rising = centre.rms * centre.rms * n;
        for (int k = first + step; k >= 0 && k < Distances; k += step) {
            const Fit* held = fitAt(k, before);
            if (!held)
                continue;
            const double cost = held->rms * held->rms * n;
            before = *held;
            if (!allowed(cost) && cost > rising)
                break;
            rising = cost;
        }
    }
    if (fits.empty())
        return std::nullopt;
    double low = f.curve.v, high = f.curve.v;
    for (const Fit& h : fits)
        if (allowed(h.rms * h.rms * n)) {
            low = std::min(low, h.curve.v);
            high = std::max(high, h.curve.v);
        }
    const double centreV = 0.5 * (low + high);
    Profiled p{f, 0.5 * (high - low)};
    for (const Fit& h : fits)
        if (allowed(h.rms * h.rms * n) && std::abs(h.curve.v - centreV) < std::abs(p.fit.curve.v - centreV))
            p.fit = h;
    p.fit.used = f.used;
    p.halfRange = std::max(std::abs(high - p.fit.curve.v), std::abs(p.fit.curve.v - low));
    return p;
}

// A method's fit as a result, or the refusal its checks call for.
Result finish(const Outcome& o, Method method, double c, const std::optional<Markers>& markers)
{
    if (!o.fit)
        return refusal(o.reason, c);
    Fit f = *o.fit;
    Curve k = f.curve;
    if (!(k.v < MaxMach * c))
        return refusal(reason::Supersonic, c);
    const double heardPass = k.t0 + k.d / c;
    int early = 0, late = 0, nearEarly = 0, nearLate = 0;
    // The pass is heard where points lie within the fast part of the fall on both sides: from where
    // the source is d before the closest point to d after it (half the fall), or within two frames.
    double frame = 0.0;
    for (int i : f.used)
        frame = std::max(frame, o.observations[i].duration);
    const double fast = std::max(k.d / std::max(k.v, 1e-9), 2.0 * frame);
    for (int i : f.used) {
        const double t = o.observations[i].centre;
        (t < heardPass ? early : late)++;
        if (std::abs(t - heardPass) <= fast)
            (t < heardPass ? nearEarly : nearLate)++;
    }
    if (early < MinSide || late < MinSide)
        return refusal(reason::NoTurnover, c);
    if (markers && (heardPass <= markers->approach.time || heardPass >= markers->recede.time))
        return refusal(reason::SameSide, c);
    const bool passHeard = nearEarly > 0 && nearLate > 0;
    if (passHeard && !(k.d > MinDistance))
        return refusal(reason::NoDistance, c);
    // The pass unheard: the speed over all the distances the points allow.
    double unknownDistance = 0.0;
    // How much neighbouring points' errors move together, which widens the fit's own spread.
    double rho = method == Method::Tonal ? correlated(o.observations, f, c) : 1.0;
    if (!passHeard && method == Method::Tonal)
        if (const auto p = profileDistance(o, f, c, rho)) {
            f = p->fit;
            k = f.curve;
            unknownDistance = p->halfRange;
            rho = correlated(o.observations, f, c);
        }
    // The peak estimate's own bias does not average out over the ridge: it adds, as a bound on fa and fr.
    // The broadband scaling reads the shifts short, the more so the more of the frames' spectra is
    // background rather than the source (over many seeds: 0.1 to 0.3 % low on clean passes, 0.3 to
    // 0.7 % at 10 dB, 1.4 % at 5 dB); the stretches' scatter does not show it, since every stretch
    // shares it. It adds as a bound that grows with the share unexplained.
    const double bias = method == Method::Tonal ? c * EstimateBias / (std::sqrt(2.0) * k.f0)
                                                : BroadbandBias * unexplained(o) * k.v;
    const double spread = std::max(f.sigmaV * rho, stretchScatter(o, f, c));
    const double sigmaV = std::hypot(std::hypot(spread, bias), unknownDistance);
    if (!std::isfinite(sigmaV) || sigmaV > MaxRelative * k.v)
        return refusal(reason::Uncertain, c);
    Result r;
    r.ok = true;
    r.method = method;
    r.speed = k.v * KmhPerMs;
    r.speedUncertainty = sigmaV * KmhPerMs;
    r.sourceFrequency = k.f0;
    r.distance = k.d;
    r.closestTime = k.t0;
    r.soundSpeed = c;
    r.passHeard = passHeard;
    r.tones = f.f0s.empty() ? std::vector<double>{k.f0} : f.f0s;
    for (int i : f.used)
        r.ridge.push_back({o.observations[i].centre, o.observations[i].frequency, o.observations[i].line});
    std::stable_sort(r.ridge.begin(), r.ridge.end(), [](const RidgePoint& a, const RidgePoint& b) { return a.time < b.time; });
    return r;
}

// Whether no sample is infinite or NaN: a float is either where its exponent bits are all set.
// Read as bits and or-ed together without a branch, so that the whole stretch goes through the
// vector unit.
bool allFinite(std::span<const float> x)
{
    constexpr std::uint32_t Exponent = 0x7f800000u;
    std::uint32_t bad = 0;
    for (const float v : x)
        bad |= static_cast<std::uint32_t>((std::bit_cast<std::uint32_t>(v) & Exponent) == Exponent);
    return bad == 0;
}

std::optional<std::string> checkInput(std::span<const Frame> frames, const Options& o)
{
    if (!std::isfinite(o.sampleRate) || o.sampleRate <= 0.0)
        return "Ungültige Abtastrate";
    if (static_cast<int>(frames.size()) < MinFrames)
        return reason::TooShort;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (!std::isfinite(frames[i].time) || (i > 0 && frames[i].time <= frames[i - 1].time))
            return "Die Zeiten der Blöcke steigen nicht an";
        if (!allFinite(frames[i].samples))
            return "Die Aufnahme enthält ungültige Abtastwerte";
    }
    const double span = frames.back().time + frames.back().samples.size() / o.sampleRate - frames.front().time;
    if (span < MinSpan)
        return reason::TooShort;
    if (o.markers) {
        for (const Click& k : {o.markers->approach, o.markers->recede})
            if (!std::isfinite(k.frequency) || !std::isfinite(k.time) || k.frequency <= 0.0
                || k.frequency >= 0.5 * o.sampleRate)
                return "Eine Marke liegt außerhalb des Spektrums";
        if (o.markers->approach.time >= o.markers->recede.time
            || o.markers->approach.frequency <= o.markers->recede.frequency)
            return reason::SameSide;
    }
    return std::nullopt;
}

} // namespace

Frame frameFromBytes(double time, std::span<const std::uint8_t> bytes)
{
    Frame f{time, std::vector<float>(bytes.size())};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        f.samples[i] = static_cast<float>(static_cast<int>(bytes[i]) - 128);
    return f;
}

std::vector<Frame> framesFromSignal(std::span<const float> samples, double sampleRate, std::size_t blockSize,
                                    double startTime)
{
    std::vector<Frame> frames;
    if (blockSize == 0 || !(sampleRate > 0.0))
        return frames;
    for (std::size_t at = 0; at + blockSize <= samples.size(); at += blockSize)
        frames.push_back({startTime + static_cast<double>(at) / sampleRate,
                          std::vector<float>(samples.begin() + at, samples.begin() + at + blockSize)});
    return frames;
}

double dopplerFrequency(double t, double f0, double v, double d, double t0, double c)
{
    return heard(Curve{f0, v, d, t0}, c, t);
}

double Result::frequencyAt(double t, int line) const
{
    if (!ok)
        return 0.0;
    const double f0 = line > 0 && line < static_cast<int>(tones.size()) ? tones[line] : sourceFrequency;
    return heard(Curve{f0, speed / KmhPerMs, distance, closestTime}, soundSpeed, t);
}

bool Result::heardAround(double t) const
{
    constexpr double Near = 0.1; // s, about two blocks: a point's own frame and its neighbours
    constexpr double Bridge = 0.5; // s, a gap between two points that the curve still spans
    const auto after = std::lower_bound(ridge.begin(), ridge.end(), t,
                                        [](const RidgePoint& p, double at) { return p.time < at; });
    const bool hasAfter = after != ridge.end(), hasBefore = after != ridge.begin();
    const double next = hasAfter ? after->time : 0.0, previous = hasBefore ? std::prev(after)->time : 0.0;
    if ((hasAfter && next - t <= Near) || (hasBefore && t - previous <= Near))
        return true;
    return hasAfter && hasBefore && next - previous <= Bridge;
}

double Result::closestHeard() const
{
    if (!ok || !passHeard)
        return std::numeric_limits<double>::quiet_NaN();
    return closestTime + distance / soundSpeed;
}

void prepare(const Options& options, std::size_t frameLength)
{
    if (!sa::airTemperature(options.temperature) || !std::isfinite(options.sampleRate)
        || options.sampleRate <= 0.0 || frameLength < MinSamples)
        return;
    // In the order the analysis uses them: whole frames first (the look for a line at a few places,
    // then a tonal line's spectra), the broadband scaling's after.
    Spectra::prepare(frameLength);                 // whole frames: tonal lines
    Spectra::prepare(frameLength, Pieces);         // the broadband scaling's wide search
    prepareBroadband(options.sampleRate, sa::speedOfSound(options.temperature));
    Spectra::prepare(Spectra::Share{FineShare}, frameLength); // the broadband refinement
}

std::string plansMade()
{
    const std::lock_guard lock(plannerLock());
    char* text = fftw_export_wisdom_to_string();
    if (!text)
        return {};
    std::string made(text);
    fftw_free(text);
    return made;
}

Result analyse(std::span<const Frame> given, const Options& options)
{
    if (!sa::airTemperature(options.temperature))
        return refusal(temperatureRefused(), 0.0);
    const double c = sa::speedOfSound(options.temperature);
    // Blocks too short for a spectrum (the last, partly recorded one of a capture) are left out.
    std::vector<Frame> usable;
    const bool allUsable = std::all_of(given.begin(), given.end(),
                                       [](const Frame& f) { return f.samples.size() >= MinSamples; });
    if (!allUsable)
        std::copy_if(given.begin(), given.end(), std::back_inserter(usable),
                     [](const Frame& f) { return f.samples.size() >= MinSamples; });
    const std::span<const Frame> frames = allUsable ? given : std::span<const Frame>(usable);
    if (auto bad = checkInput(frames, options))
        return refusal(*bad, c);

    // The whole-frame spectra serve a tonal line only: made when one is tried.
    std::optional<Spectra> whole;
    auto spectra = [&]() -> const Spectra& {
        if (!whole)
            whole.emplace(frames, options.sampleRate);
        return *whole;
    };
    // Clicks on a line that fits need no broadband spectra at all.
    // The lines of a source heard in segments (blasts, a siren's turns, a pass in a gap): tried where
    // one line followed from the clicks does not show the pass.
    // The segments need blocks short against a blast: about a tenth of a second, up to the 256
    // samples a spectrum needs at 2.5 kHz (102 ms); sound sampled below 2.33 kHz has none.
    const bool shortBlocks = std::all_of(frames.begin(), frames.end(),
                                         [&](const Frame& f) { return f.samples.size() <= MaxSegmentBlock * options.sampleRate; });
    std::optional<std::vector<Segment>> tracked;
    auto segments = [&]() -> const std::vector<Segment>& {
        if (!tracked)
            tracked = shortBlocks ? segmentsOf(spectra(), options.sampleRate) : std::vector<Segment>{};
        return *tracked;
    };
    auto viaLines = [&] {
        return shortBlocks ? finish(lines(spectra(), segments(), c, options.markers), Method::Tonal, c, options.markers)
                           : refusal(reason::NoTurnover, c);
    };
    std::optional<Result> viaTone;
    if (options.markers) {
        // The line from the clicks and the segments of every line need only the spectra: found side
        // by side, the segments on the second core.
        const Spectra& s = spectra();
        std::optional<Outcome> clicked;
        concurrency::inTwoHalves(2, 2, [&](int first, int end) {
            for (int k = first; k < end; ++k)
                if (k == 0)
                    clicked = tonal(s, c, *options.markers);
                else
                    segments();
        });
        viaTone = finish(widen(s, segments(), c, std::move(*clicked)), Method::Tonal, c, options.markers);
        if (viaTone->ok && viaTone->passHeard)
            return *viaTone;
        const Result several = viaLines();
        if (several.ok)
            return several;
        if (viaTone->ok)
            return *viaTone;
    }
    // Without clicks, a line followed through the pass is tried first: where it fits, the broadband
    // scaling's search is not needed. A few frames across the recording tell whether there is a line
    // at all, so that a source without one costs no whole-frame spectra.
    std::optional<bool> heardLine;
    auto anyLineHeard = [&] {
        if (!heardLine)
            heardLine = lineHeard(frames, options.sampleRate);
        return *heardLine;
    };
    if (!options.markers && shortBlocks && anyLineHeard()) {
        const std::vector<Markers> seeds = throughLines(spectra(), segments(), 0.45 * options.sampleRate);
        for (std::size_t k = 0; k < std::min(seeds.size(), ThroughTries); ++k) {
            Result through = finish(widen(spectra(), segments(), c, tonal(spectra(), c, seeds[k])), Method::Tonal, c,
                                    options.markers);
            if (through.ok && through.passHeard && patternAgrees(segments(), fallOf(through)))
                return through;
        }
    }
    std::size_t longest = 0;
    for (const Frame& f : frames)
        longest = std::max(longest, f.samples.size());
    const double top = broadbandTop(options.sampleRate);
    const Spectra coarse(frames, options.sampleRate, Pieces, longest, top);
    // Without clicks the tonal line is tried as soon as the rough broadband fit can seed it; where it
    // fits, the broadband refinement is skipped: against a fitting line it gives the wider uncertainty.
    auto tryTone = [&](const Broadband& rough) {
        if (viaTone)
            return !viaTone->ok;
        // Tonal seeds: the clicks, or the strongest clear line before the pass with the drop the
        // broadband scaling found. The line is looked for in that frame's spectrum and the next one's
        // first, so that a source without one costs no whole-frame spectra: a noise spectrum has a
        // bin 10 dB above its surroundings in most single frames, but seldom at one frequency in two.
        std::optional<Markers> seeds = options.markers;
        if (!seeds && rough.outcome.fit) {
            const double high = 0.45 * options.sampleRate;
            int at = 0;
            for (int i = 1; i < coarse.frames(); ++i)
                if (std::abs(coarse.centre(i) - rough.approachTime) < std::abs(coarse.centre(at) - rough.approachTime))
                    at = i;
            at = std::min(at, static_cast<int>(frames.size()) - 2);
            const Spectra two(frames.subspan(at, 2), options.sampleRate, 1, longest);
            const auto first = two.clearPeak(0, 50.0, high, 0.0, true);
            const double slack = LineSlack * (first ? *first : 0.0) + 2.0 * two.binHz();
            if (first && two.clearPeak(1, *first - slack, *first + slack, *first))
                if (auto line = strongestLine(spectra(), rough.approachTime, 50.0, high))
                    seeds = Markers{{*line, rough.approachTime}, {*line * std::exp(-rough.drop), rough.recedeTime}};
        }
        if (seeds)
            viaTone = finish(widen(spectra(), segments(), c, tonal(spectra(), c, *seeds)), Method::Tonal, c,
                             options.markers);
        return !(viaTone && viaTone->ok);
    };
    const Broadband wide = broadband(coarse, options.sampleRate, c, options.markers, tryTone,
                                     [&] { return Spectra(frames, options.sampleRate, Spectra::Share{FineShare}, longest, top); });
    const Result viaBroadband = finish(wide.outcome, Method::Broadband, c, options.markers);
    if (!viaTone)
        viaTone = refusal(viaBroadband.reason, c);

    Result found = viaBroadband;
    // A line followed through the pass fixes the speed; the broadband scaling is the fallback.
    if (viaTone->ok && (!viaBroadband.ok || viaTone->passHeard || viaTone->speedUncertainty <= viaBroadband.speedUncertainty))
        found = *viaTone;
    if (found.ok && found.method == Method::Tonal && found.passHeard)
        return found;
    // Without clicks, one line followed across a gap does not tie the sides: the same tone before and
    // after is what the lines' pattern must show.
    if (found.ok && found.method == Method::Tonal && !found.passHeard)
        found = viaBroadband;
    // No line was followed through the pass: the lines heard in segments, tied by their common factor,
    // where a few pairs of frames across the recording show a line at all (a source without one then
    // costs no whole-frame spectra).
    auto anyLine = [&] {
        if (whole)
            return true;
        // Looked for in the broadband spectra at hand (several pieces per frame: coarse bins, little
        // scatter): a line holds its frequency over three frames; the peaks of noise seldom do.
        const double high = std::min(0.45 * options.sampleRate, std::min(top, 8000.0));
        const double slack = 1.5 * coarse.binHz();
        for (int i = 1; i + 1 < coarse.frames(); i += 2)
            for (const double f : coarse.clearPeaks(i, 100.0, high))
                if (coarse.clearPeakAmong(i - 1, f - slack, f + slack, f) && coarse.clearPeakAmong(i + 1, f - slack, f + slack, f))
                    return true;
        return false;
    };
    const Result several = anyLine() ? viaLines() : Result{};
    // Lines heard through the pass fix the speed, as one line followed through it does above. The
    // broadband scaling of a source with clear lines can be off by several of its ± (a tenth low on a
    // lone tone beside its ground reflection), which the scatter of its points does not show.
    if (several.ok && (!found.ok || !found.passHeard || several.passHeard || several.speedUncertainty < found.speedUncertainty))
        return several;
    // The broadband scaling's answer. Its points scatter little on a source of a few clear lines, but
    // there it reads their shifts short or long (a lone tone beside its ground reflection a tenth
    // low): its ± takes in that bias.
    auto lineHeld = [&] {
        if (!shortBlocks || !anyLineHeard())
            return false;
        const std::vector<Segment>& g = segments();
        return std::any_of(g.begin(), g.end(), [](const Segment& k) { return k.end - k.begin >= HeldLine; });
    };
    if (found.ok && lineHeld()) {
        const double bias = NarrowLineBias * found.speed;
        found.speedUncertainty = std::hypot(found.speedUncertainty, bias);
        if (found.speedUncertainty > MaxRelative * found.speed)
            return refusal(reason::Uncertain, c);
    }
    if (found.ok)
        return found;
    // All refused: the tonal reason where clicks named a line, else the ambiguity of the lines or the
    // broadband reason.
    if (options.markers)
        return *viaTone;
    return several.reason.starts_with(reason::Ambiguous) ? several : viaBroadband;
}

} // namespace passby
