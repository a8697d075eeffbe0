// SPDX-License-Identifier: GPL-3.0-or-later
#include "passby.h"

#include "concurrency/two_halves.h"
#include "fftw.h"
#include "methods.h"
#include "model.h"
#include "spectrum.h"
#include "stack.h"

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
constexpr int MinSide = 3;              // frames apart from each other with points the fit needs on each
                                        // side of the pass: as three in a row make a line, three fix a
                                        // side's level
constexpr double MinDistance = 0.05;    // m; less is no distance
constexpr double MaxMach = 0.97;        // v / c; at or above it the fit ran into the limit
constexpr double MaxRelative = 0.5;     // sigma_v / v above which the curve does not fix a speed
constexpr double KmhPerMs = 3.6;
constexpr double EstimateBias = 0.04;   // Hz, largest error of the peak estimate on a pure tone
constexpr double ModelShare = 0.001;    // share of the speed by which the ground's reflection, left out of the
                                        // model, may pull a tonal fit (honks heard mostly around the pass read
                                        // up to 0.25 % off where their scatter said 0.08 %)
constexpr int Pieces = 9;               // pieces per frame for the broadband spectra: the wide search
constexpr double FineShare = 0.04;      // … and the resolution of its refinement's spectra, a share of the frequency
constexpr double BroadbandBias = 0.025; // share of the speed the broadband scaling may read short per share of
                                        // its frames' spectra unexplained by the reference

// Why a temperature outside the air's is refused. Far outside it the speed of sound leaves what the
// broadband search is laid out for (below about -261 °C its lags are no numbers at all).
std::string temperatureRefused()
{
    return "Ungültige Temperatur (gemessen wird bei " + sa::fixedText(sa::MinAirTemperature, 0) + " bis "
           + sa::fixedText(sa::MaxAirTemperature, 0) + " °C)";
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

// The speed's scatter between the lines: each left out in turn and the rest fitted again. A line
// picked up from something else (a codec's edge, a band of the noise) disagrees with the others.
double lineScatter(const Outcome& o, const Fit& f, double c)
{
    constexpr int LeastLines = 3;
    const int lines = static_cast<int>(f.f0s.size());
    if (lines < LeastLines)
        return 0.0;
    std::vector<int> group;
    for (int i : f.used)
        group.push_back(o.observations[i].line);
    return jackknifeSpread(speedsWithout(o.observations, f, c, group, lines), LeastLines);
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
        auto held = fitLines(used, lines, start, from.f0s, c, failure, nullptr, 1, distance(k));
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
    if (k.v < LowestSpeed)
        return refusal(reason::TooSlow, c);
    const double heardPass = k.t0 + k.d / c;
    int nearEarly = 0, nearLate = 0;
    // The last point heard before the pass and the first after it.
    double lastBefore = -1e9, firstAfter = 1e9;
    // The pass is heard where points lie within the fast part of the fall on both sides: from where
    // the source is 2 d before the closest point to 2 d after it (nine tenths of the fall), or within
    // two of the shortest frames.
    double shortest = std::numeric_limits<double>::infinity();
    for (int i : f.used)
        shortest = std::min(shortest, o.observations[i].duration);
    const double fast = std::max(2.0 * k.d / std::max(k.v, 1e-9), 2.0 * shortest);
    for (int i : f.used) {
        const double t = o.observations[i].centre;
        if (t < heardPass)
            lastBefore = std::max(lastBefore, t);
        else
            firstAfter = std::min(firstAfter, t);
        if (std::abs(t - heardPass) <= fast)
            (t < heardPass ? nearEarly : nearLate)++;
    }
    // Frames, not points, count a side (a frame holds a point of every line heard in it), and frames
    // that overlap one counted already add nothing of their own: three search frames a hop
    // apart hold one sound of a tenth of a second as well as a line.
    const auto independent = [&](bool before) {
        std::vector<std::pair<double, double>> spans; // start, end
        for (int i : f.used) {
            const Observation& p = o.observations[i];
            if ((p.centre < heardPass) == before)
                spans.emplace_back(p.centre - 0.5 * p.duration, p.centre + 0.5 * p.duration);
        }
        std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
        int count = 0;
        double end = -std::numeric_limits<double>::infinity();
        for (const auto& [from, to] : spans)
            if (from >= end - 1e-9) {
                ++count;
                end = to;
            }
        return count;
    };
    if (independent(true) < MinSide || independent(false) < MinSide)
        return refusal(reason::NoTurnover, c);
    if (markers && (heardPass <= markers->approach.time || heardPass >= markers->recede.time))
        return refusal(reason::SameSide, c);
    const bool passHeard = nearEarly > 0 && nearLate > 0;
    // Points close on both sides of the pass with no fall between them: a step, a pass at no
    // distance, not one unheard.
    const bool stepped = !passHeard && firstAfter - lastBefore <= 2.0 * fast;
    if ((passHeard || stepped) && !(k.d > MinDistance))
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
    // A tonal fit's model leaves out what the ground adds, a later copy over a longer path, whose
    // own fall mixes into the peaks near the pass: a share of the speed that no scatter shows.
    const double bias = method == Method::Tonal ? std::hypot(c * EstimateBias / (std::sqrt(2.0) * k.f0), ModelShare * k.v)
                                                : BroadbandBias * unexplained(o) * k.v;
    const double spread = std::max({f.sigmaV * rho, stretchScatter(o, f, c), lineScatter(o, f, c)});
    const double sigmaV = std::hypot(std::hypot(spread, bias), unknownDistance);
    const bool uncertain = !std::isfinite(sigmaV) || sigmaV > MaxRelative * k.v;
    Result r;
    r.ok = !uncertain;
    if (uncertain)
        r.reason = reason::Uncertain;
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
    // In the order the analysis uses them: the search frames and the blocks first, the broadband
    // scaling's after.
    Planner& planner = (options.context ? *options.context : sharedContext()).planner();
    Spectra::prepare(planner, searchLength(frameLength, options.sampleRate));
    Spectra::prepare(planner, frameLength);
    Spectra::prepare(planner, frameLength, Pieces);
    prepareBroadband(planner, options.sampleRate, sa::speedOfSound(options.temperature));
    Spectra::prepare(planner, Spectra::Share{FineShare}, frameLength);
}

std::string plansMade()
{
    const std::lock_guard lock(fftwLock());
    char* text = fftw_export_wisdom_to_string();
    if (!text)
        return {};
    std::string made(text);
    fftw_free(text);
    return made;
}

namespace {

constexpr int Candidates = 3;         // local bests of the wide search at each of its resolutions, refined
constexpr double Significance = 1.0;  // how much more the best falling path must sharpen the stack than
                                      // the best rising one, which no passing source makes: more at all
                                      // (a chord's tones meet under rising paths too, 0.8 of the falling
                                      // one's gain in a horn in blasts; noise and what does not move
                                      // sharpen both alike)
constexpr double Sharpening = 0.3;    // the gain of the best path over the frames' own sum of squares: what
                                      // frames in common add must be at least this share of what each holds
                                      // alone. Noise alone (hiss, road noise, wind, hum: 16 recordings of 8
                                      // to 30 s) reaches 0.22, the vehicles' noise without a line 0.26 (72
                                      // analyses of six kinds); birdsong's chirps reach 0.52 but sharpen
                                      // rising paths as much. Chords in blasts under rolling noise 15 dB
                                      // louder lie from 0.19 up; from 0.15 to 0.3, paths beside a clicked
                                      // chord's tone read 5 % off. (An idling engine's drifting harmonics
                                      // reach 10 and more: their fit is slower than any pass.)
constexpr double NearestClickPath = 1.0; // m, the least distance a path seeded by the clicks starts at
constexpr double Rival = 0.8;         // share of the best gain at which a second path's fit is a rival
constexpr double ClickedLine = 0.006;  // ln Hz, a line of the stack this near the clicked one is it
constexpr double ClickSlack = 1.6;    // the clicks' factor read as a speed may be this factor off
                                      // (clicks near the pass see less than the whole fall)

// The speed (m/s) the two clicked frequencies give, taken as the two ends of the fall.
double clickedSpeed(const Markers& m, double c)
{
    const double ratio = m.approach.frequency / m.recede.frequency;
    return c * (ratio - 1.0) / (ratio + 1.0);
}

// The search restricted by clicks: a speed near what their frequencies give, the pass between them.
std::optional<Stack::Bounds> boundsOf(const std::optional<Markers>& m, double c)
{
    if (!m)
        return std::nullopt;
    const double v = clickedSpeed(*m, c);
    return Stack::Bounds{v / ClickSlack, v * ClickSlack, m->approach.time, m->recede.time};
}

std::string ambiguity(double v1, double v2)
{
    return std::string(reason::Ambiguous) + ": " + std::to_string(std::lround(v1)) + " oder "
           + std::to_string(std::lround(v2)) + " km/h";
}

// The source's tonal lines on the path that sharpens the stack of the search frames most: nullopt
// where no path sharpens it beyond what noise does.
std::optional<Result> viaPath(std::span<const Frame> frames, const Options& options, double c)
{
    const double rate = options.sampleRate;
    const std::vector<JoinedFrame> joined = searchFrames(frames, rate);
    if (static_cast<int>(joined.size()) < MinFrames)
        return std::nullopt;
    std::size_t block = 0;
    for (const Frame& f : frames)
        block = std::max(block, f.samples.size());
    // Whether the search frames are one signal: the frames are, and each begins where the one before
    // ended, to half a sample.
    bool whole = options.oneSignal;
    for (std::size_t i = 1; i < frames.size() && whole; ++i)
        whole = std::abs((frames[i].time - frames[i - 1].time) * rate - static_cast<double>(frames[i - 1].samples.size())) < 0.5;
    // Spectra: of the search frames and of the blocks, and the stack of the search frames.
    const Context& context = options.context ? *options.context : sharedContext();
    const Spectra spectra(context, frames, joined, rate, searchLength(block, rate));
    const Spectra blocks(context, frames, rate);
    const Stack stack(spectra, rate, c);
    // Search for the best falling paths, and the best rising one, which no source makes: against it
    // the falling one is judged. Each direction's speeds in two halves side by side, then every local
    // best refined to fractional bins, on both cores too, each taking the next.
    std::vector<Stack::Found> falling, rising;
    const auto searched = [&](const std::optional<Stack::Bounds>& bounds) {
        falling = stack.search(false, Candidates, bounds);
        rising = stack.search(true, 1, bounds);
        std::vector<Stack::Found*> all;
        for (auto* found : {&falling, &rising})
            for (Stack::Found& f : *found)
                all.push_back(&f);
        concurrency::eachOnTwo(context.helper(), static_cast<int>(all.size()), [&](int k) { *all[k] = stack.refine(*all[k]); });
        for (auto* found : {&falling, &rising})
            std::stable_sort(found->begin(), found->end(), [](const auto& a, const auto& b) { return a.gain > b.gain; });
        // Local bests of several resolutions often refine to one path (to the refinement's own
        // resolution), whose fit is the same: kept once.
        falling.erase(std::unique(falling.begin(), falling.end(),
                                  [&](const auto& a, const auto& b) { return stack.samePath(a.path, b.path); }),
                      falling.end());
    };
    const auto significant = [&](const Stack::Found& best, double null) {
        return best.gain > Significance * null && best.gain >= Sharpening * stack.own();
    };
    searched(boundsOf(options.markers, c));
    if (options.markers && (falling.empty() || !significant(falling.front(), 0.0)))
        searched(std::nullopt); // nothing near the clicks: the pass looked for anywhere, to say where it is
    const double null = rising.empty() ? 0.0 : std::max(0.0, rising.front().gain);
    // Fit and uncertainty: every line the stack shows, with the clicked one, on one path.
    const auto fitted = [&](const Stack::Found& f) {
        std::vector<double> f0s = linesOf(stack, f.path);
        if (options.markers) {
            // The clicked line first: the stack's line at it, or the clicked frequency itself.
            const Curve unit{1.0, f.path.v, f.path.d, f.path.t0};
            const double clicked = options.markers->approach.frequency / heard(unit, c, options.markers->approach.time);
            const auto at = std::find_if(f0s.begin(), f0s.end(), [&](double x) { return std::abs(std::log(x / clicked)) < ClickedLine; });
            const double line = at != f0s.end() ? *at : clicked;
            if (at != f0s.end())
                f0s.erase(at);
            f0s.insert(f0s.begin(), line);
        }
        Outcome o = fitAlongPath(spectra, blocks, f.path, f0s, c, whole, options.markers.has_value());
        // The points picked again near the fitted curves and fitted once more: the search's path is
        // good to its steps, the fit's to its points.
        if (o.fit) {
            const Path fittedPath{o.fit->curve.v, o.fit->curve.d, o.fit->curve.t0};
            Outcome again = fitAlongPath(spectra, blocks, fittedPath, o.fit->f0s, c, whole, true);
            if (again.fit)
                o = std::move(again);
        }
        return finish(o, Method::Tonal, c, options.markers);
    };
    // How sharp a path makes the stack once its fit has placed it: the search's grid and its climb may
    // stop short of the path the lines' points give.
    const auto sharpness = [&](const Result& r, const Stack::Found& from) {
        if (!r.ok)
            return from.gain;
        const Path p{r.speed / KmhPerMs, r.distance, r.closestTime};
        return std::max(from.gain, stack.refine({p, stack.gain(p), from.timeStep}).gain);
    };
    if (falling.empty() || !significant(falling.front(), null)) {
        // Clicks on a line the stack does not show (a kept sound whose blocks were joined over lost
        // sound has phase jumps in its search frames, which split and cancel the line there): the
        // path their two frequencies and times give seeds the fit in the blocks.
        if (!options.markers)
            return std::nullopt;
        const Markers& m = *options.markers;
        const double v = clickedSpeed(m, c);
        const double heardPass = 0.5 * (m.approach.time + m.recede.time);
        const double d = std::max(NearestClickPath, 0.25 * v * (m.recede.time - m.approach.time));
        const Result seeded = fitted(Stack::Found{Path{v, d, heardPass - d / c}, 0.0, 0.0});
        return seeded.ok ? std::optional<Result>(seeded) : std::nullopt;
    }
    const Result best = fitted(falling.front());
    if (!best.ok)
        return best;
    // A second path nearly as sharp (a chord's pairing shifted by one tone) whose fit holds through
    // the pass and reads another speed: both are named.
    std::optional<double> bestSharpness;
    for (std::size_t k = 1; k < falling.size() && falling[k].gain >= Rival * falling.front().gain; ++k) {
        const Result other = fitted(falling[k]);
        if (!(other.ok && other.passHeard
              && std::abs(other.speed - best.speed) > 2.5 * std::hypot(other.speedUncertainty, best.speedUncertainty)))
            continue;
        if (!bestSharpness)
            bestSharpness = sharpness(best, falling.front());
        if (sharpness(other, falling[k]) >= Rival * *bestSharpness) {
            Result refused = best;
            refused.ok = false;
            refused.reason = ambiguity(best.speed, other.speed);
            return refused;
        }
    }
    return best;
}

} // namespace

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

    // The tonal lines on the path found by the stack; where they give no speed, the scaling of the
    // whole spectrum, which reads a source without a line.
    const std::optional<Result> tonal = viaPath(frames, options, c);
    if (tonal && tonal->ok)
        return *tonal;
    std::size_t longest = 0;
    for (const Frame& f : frames)
        longest = std::max(longest, f.samples.size());
    const double rate = options.sampleRate;
    const double top = broadbandTop(rate);
    const Context& context = options.context ? *options.context : sharedContext();
    const Spectra coarse(context, frames, rate, Pieces, longest, top);
    const Broadband wide = broadband(coarse, rate, c, options.markers,
                                     [&] { return Spectra(context, frames, rate, Spectra::Share{FineShare}, longest, top); });
    const Result viaBroadband = finish(wide.outcome, Method::Broadband, c, options.markers);
    if (viaBroadband.ok)
        return viaBroadband;
    // Both refused: the tonal reason where there was a path, or clicks named a line.
    if (tonal)
        return *tonal;
    return options.markers ? refusal(reason::TooFew, c) : viaBroadband;
}

} // namespace passby
