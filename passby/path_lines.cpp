// SPDX-License-Identifier: GPL-3.0-or-later
// From the path the search found to the exact fit: the source's lines read off the stack of that path,
// the points of every line near its curve picked from the frames' spectra, and all lines fitted on
// one path, an emitted frequency each.
#include "methods.h"
#include "stack.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace passby {

namespace {

constexpr double LineSigmas = 10.0;  // robust sigmas of the stack a line stands above its background: the
                                     // narrow resonances of a broadband source's noise stack into peaks
                                     // of up to 11.5 of them on a wrong path, which read 30 % off; tones
                                     // under rolling noise 12 dB louder stand at 37 and more
constexpr double Background = 0.03;  // ln Hz, half the width of the stack's running median under its lines:
                                     // the frames' own whitening width, some ten times a line's
constexpr int MostLines = 12;        // lines fitted: a chord of five with two overtones each and a spare
constexpr double LineApart = 0.006;  // ln Hz, two lines of the stack at least this far apart: closer,
                                     // their points could not be told apart near the pass
constexpr double PickShare = 0.004;  // ln Hz, how far a point may lie from its line's expected frequency:
                                     // the searched path's swing is good to a tenth of a per cent, the
                                     // line's emitted frequency to a bin of the stack
constexpr double PickBins = 1.5;     // … and at least this many of the frame's spectral bins
constexpr double MainLobe = 2.0;     // bins either side of a Hann window's peak that its main lobe covers
constexpr double SweepBins = 1.0;    // bins of a search frame a line may move within one and still be read there
constexpr double SidelobeReach = 3.0;   // bins of a frame's own length (1 / duration) that a Hann window's
                                        // first sidelobes reach beside its peak
constexpr double SidelobeDrop = 4.6;    // natural-log power, 20 dB: a peak this far below a stronger one
                                        // within that reach may be its sidelobe (the first is 31 dB below)
constexpr std::size_t LeastRun = 3;   // frames in a row a line's points must fill
constexpr int LeastPerSide = 2;      // … of them on each side of the pass
constexpr int LeastPoints = 4;       // points a line needs to be fitted with the others
constexpr double Misfit = 3.0;       // times line 0's relative residual at which a line is not the path's
constexpr double WeakShare = 0.1;    // of line 0's weight, below which a line counts as weak beside it
constexpr double BandScatter = 0.3;  // of the reach: a tone's points scatter by a tenth of a bin or two (0.1 to
                                     // 0.3 of a frame's bin in fits that read right), points picked at
                                     // random within the reach by 0.58 of it
constexpr double ShiftSigmas = 4.0;  // robust sigmas a frame's correlation with the stack stands above its spread
                                     // at other lags for its shift to count: within the reach's five lags
                                     // a frame of noise alone reaches it once in several thousand
constexpr double MostShiftWeight = 1000.0; // a shift's weight (its sigmas squared) at most: 30 dB, as a peak's
constexpr double Nearly = 0.1;       // m, a start of the fit at nearly no distance
constexpr double Wider = 2.0;        // the fit's distance also started this factor nearer and farther

// Why a fit failed, in the user's words.
const char* reasonOf(FitFailure failure)
{
    return failure == FitFailure::TooFew ? reason::TooFew : reason::NoConvergence;
}

// Parabolic vertex of three values, within ±0.5.
double vertexOf(double a, double b, double c)
{
    const double den = a - 2.0 * b + c;
    return den < 0.0 ? std::clamp(0.5 * (a - c) / den, -0.5, 0.5) : 0.0;
}

// Points of a line count in runs of LeastRun frames or more, each next to the one before (a frame's
// step from the last, the search frames' hop or a block); shorter runs are peaks of the noise. Even a
// sound of one search frame's length is in three of them. The points in time order.
void keepRuns(std::vector<Observation>& points)
{
    const auto step = [](const Observation& p) { return std::min(p.duration, SearchHop); };
    std::vector<Observation> kept;
    for (std::size_t from = 0; from < points.size();) {
        std::size_t to = from + 1;
        while (to < points.size()
               && points[to].centre - points[to - 1].centre < 1.5 * std::max(step(points[to]), step(points[to - 1])))
            ++to;
        if (to - from >= LeastRun)
            kept.insert(kept.end(), points.begin() + static_cast<std::ptrdiff_t>(from), points.begin() + static_cast<std::ptrdiff_t>(to));
        from = to;
    }
    points = std::move(kept);
}

} // namespace

std::vector<double> linesOf(const Stack& stack, const Path& path)
{
    int offset = 0;
    const std::vector<float> S = stack.stacked(path, offset);
    const int n = static_cast<int>(S.size());
    // A line stands above the stack around it: the background is the running median over ±Background,
    // which follows what the path sharpens broadly (the bands of the vehicle's noise move with it and
    // stack into humps), and the spread is that of the stack about it over the bins frames reach.
    const int half = std::max(1, static_cast<int>(std::lround(Background / stack.step())));
    std::vector<float> contrast(n, 0.0f), deviations;
    runningMedians(S.data(), n, half, 1, contrast.data());
    deviations.reserve(n);
    for (int e = 0; e < n; ++e) {
        contrast[e] = S[e] == 0.0f ? 0.0f : S[e] - contrast[e];
        if (S[e] != 0.0f)
            deviations.push_back(std::abs(contrast[e]));
    }
    if (deviations.size() < 16)
        return {};
    const auto mid = deviations.begin() + static_cast<std::ptrdiff_t>(deviations.size() / 2);
    std::nth_element(deviations.begin(), mid, deviations.end());
    const double threshold = LineSigmas * 1.4826 * std::max(static_cast<double>(*mid), 1e-9);
    const int apart = std::max(1, static_cast<int>(std::lround(LineApart / stack.step())));
    std::vector<std::pair<float, double>> peaks; // height, emitted bin
    for (int e = 1; e + 1 < n; ++e) {
        if (!(contrast[e] > threshold))
            continue;
        bool top = true;
        for (int k = std::max(0, e - apart); k <= std::min(n - 1, e + apart) && top; ++k)
            top = k == e || S[k] < S[e] || (S[k] == S[e] && k > e);
        if (top)
            peaks.emplace_back(contrast[e], e - offset + vertexOf(S[e - 1], S[e], S[e + 1]));
    }
    std::sort(peaks.begin(), peaks.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<double> f0s;
    for (const auto& [height, bin] : peaks) {
        if (static_cast<int>(f0s.size()) >= MostLines)
            break;
        f0s.push_back(stack.frequencyOf(bin));
    }
    return f0s;
}

Outcome fitAlongPath(const Spectra& spectra, const Spectra& blocks, const Path& path, std::vector<double> f0s, double c,
                     bool joinedWhole, bool firstFirst)
{
    Outcome o;
    o.reason = reason::TooFew;
    const Curve unit{1.0, path.v, path.d, path.t0};
    // Lines the blocks cannot tell apart, within their window's main lobe of a stronger one (given
    // first), are one: near the pass their points come from the blocks, where the two would share
    // one peak and split it by which expected it nearer (a tone whose blocks were joined over lost
    // sound splits in the search frames into two lines a bin of them apart).
    for (std::size_t l = 1; l < f0s.size();) {
        const bool unresolved = std::any_of(f0s.begin(), f0s.begin() + static_cast<std::ptrdiff_t>(l), [&](double g) {
            return std::abs(f0s[l] - g) < MainLobe * blocks.binHz();
        });
        if (unresolved)
            f0s.erase(f0s.begin() + static_cast<std::ptrdiff_t>(l));
        else
            ++l;
    }
    // How far the factor moves over a search frame centred at t: where a line moves more than a bin
    // of the search frames within one, their peak is not where the frame's mean lies (a chirp's
    // spectrum peaks where it dwells), and the short blocks read it instead.
    const auto sweep = [&](double t, double duration) {
        return std::abs(heard(unit, c, t - 0.5 * duration) - heard(unit, c, t + 0.5 * duration));
    };
    // Every line's clear peak nearest its expected frequency in each frame, in the search frames where
    // the line moves little within one, in the blocks elsewhere. A peak reached by two lines is the
    // one's that expected it nearer; a peak within the reach of the window's sidelobes of a much
    // stronger one is that one's sidelobe. A point's weight is its power over the noise around it per
    // square of the spectrum's bin (an estimate's variance grows with both).
    std::vector<std::vector<Observation>> byLine(f0s.size());
    const double longFrame = spectra.frames() > 0 ? spectra.duration(0) : 0.0;
    struct Pick {
        std::size_t line;
        double frequency;
        double off; // ln of its frequency over the line's expected one
    };
    std::vector<Pick> picks;
    const auto read = [&](const Spectra& s, int i, bool fast) {
        picks.clear();
        const double factor = frameMean(unit, c, s.centre(i), s.duration(i));
        const double moving = sweep(s.centre(i), longFrame);
        for (std::size_t l = 0; l < f0s.size(); ++l) {
            if ((!joinedWhole || f0s[l] * moving > SweepBins * spectra.binHz()) != fast)
                continue;
            const double expected = f0s[l] * factor;
            const double reach = std::max(PickShare * expected, PickBins * s.binHz());
            if (const auto f = s.clearPeak(i, expected - reach, expected + reach, expected))
                picks.push_back({l, *f, std::abs(std::log(*f / expected))});
        }
        const float* row = s.row(i);
        const int lobes = static_cast<int>(std::ceil(SidelobeReach / (s.duration(i) * s.binHz())));
        for (const Pick& p : picks) {
            const bool taken = std::any_of(picks.begin(), picks.end(), [&](const Pick& q) {
                return &q != &p && q.frequency == p.frequency && (q.off < p.off || (q.off == p.off && q.line < p.line));
            });
            const int k = static_cast<int>(std::lround(p.frequency / s.binHz()));
            float strongest = row[k];
            for (int j = std::max(0, k - lobes); j <= std::min(s.bins() - 1, k + lobes); ++j)
                strongest = std::max(strongest, row[j]);
            if (!taken && strongest - row[k] < SidelobeDrop)
                byLine[p.line].push_back({s.centre(i), s.duration(i), p.frequency, s.peakWeight(i, p.frequency) / (s.binHz() * s.binHz()), 0});
        }
    };
    for (int i = 0; i < spectra.frames(); ++i)
        read(spectra, i, false);
    for (int i = 0; i < blocks.frames(); ++i)
        read(blocks, i, true);
    for (auto& points : byLine)
        std::stable_sort(points.begin(), points.end(), [](const Observation& a, const Observation& b) { return a.centre < b.centre; });
    // A line lasts.
    for (auto& points : byLine)
        keepRuns(points);
    // Lines with points enough, the most points first (the first given first where `firstFirst`):
    // line 0 names the source's frequency.
    std::vector<std::size_t> order(f0s.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin() + (firstFirst && !order.empty() ? 1 : 0), order.end(),
                     [&](std::size_t a, std::size_t b) { return byLine[a].size() > byLine[b].size(); });
    std::vector<double> kept;
    const double pass = path.t0 + path.d / c;
    for (const std::size_t l : order) {
        if (static_cast<int>(byLine[l].size()) < LeastPoints)
            continue;
        // A line of the source is heard on both sides of the pass; one heard on a side alone is
        // something else's, or ties nothing.
        const auto before = std::count_if(byLine[l].begin(), byLine[l].end(), [&](const Observation& p) { return p.centre < pass; });
        const auto after = static_cast<std::ptrdiff_t>(byLine[l].size()) - before;
        if (std::min(before, after) < LeastPerSide)
            continue;
        const int line = static_cast<int>(kept.size());
        kept.push_back(f0s[l]);
        for (Observation p : byLine[l]) {
            p.line = line;
            o.observations.push_back(p);
        }
    }
    if (kept.empty())
        return o;
    relativeWeights(o.observations);
    std::vector<Curve> starts;
    for (const double scale : {1.0, 1.0 / Wider, Wider})
        starts.push_back({kept[0], path.v, path.d * scale, path.t0});
    // And from nearly no distance: a step with no fall at all is its limit.
    starts.push_back({kept[0], path.v, Nearly, path.t0});
    FitFailure failure{};
    o.fit = fitLines(o.observations, static_cast<int>(kept.size()), starts, kept, c, failure, &spectra.context().helper());
    if (!o.fit) {
        o.reason = reasonOf(failure);
        return o;
    }
    // A line that the path does not carry (a tone's sideband from something that beats it, which
    // keeps its distance in Hz instead of falling by the factor) misses its curve by far more than
    // line 0, and a band of noise scatters over its reach: left out, and the rest fitted again.
    const int lines = static_cast<int>(kept.size());
    std::vector<double> square(lines, 0.0), weight(lines, 0.0), reach(lines, 0.0);
    for (const int i : o.fit->used) {
        const Observation& p = o.observations[i];
        const Curve k{o.fit->f0s[p.line], o.fit->curve.v, o.fit->curve.d, o.fit->curve.t0};
        const double expected = frameMean(k, c, p.centre, p.duration);
        const double off = (p.frequency - expected) / p.frequency;
        square[p.line] += p.weight * off * off;
        weight[p.line] += p.weight;
        reach[p.line] += p.weight * std::max(PickShare, PickBins / (p.duration * expected));
    }
    std::vector<double> rms(lines, 0.0);
    for (int l = 0; l < lines; ++l) {
        rms[l] = weight[l] > 0.0 ? std::sqrt(square[l] / weight[l]) : 0.0;
        reach[l] = weight[l] > 0.0 ? reach[l] / weight[l] : 0.0;
    }
    // Against line 0's (the most points, or the clicked one): a line that misses by several
    // times more goes where it is also weak beside line 0: it adds little and may be
    // something else's.
    // And a line whose points scatter over much of the reach they were picked in is no tone's but a
    // band's of the noise (a resonance of the vehicle wider than the reach): the peak nearest the
    // expected frequency within it follows the path it was picked on, right or wrong.
    const auto carriedByPath = [&](int l) {
        return rms[l] <= BandScatter * reach[l]
               && (l == 0 || rms[l] <= Misfit * rms[0] || weight[l] >= WeakShare * weight[0]);
    };
    std::vector<int> renumber(lines, -1);
    std::vector<double> carried;
    for (int l = 0; l < lines; ++l)
        if (carriedByPath(l)) {
            renumber[l] = static_cast<int>(carried.size());
            carried.push_back(kept[l]);
        }
    if (carried.empty()) {
        o.fit.reset();
        o.reason = reason::TooFew;
    } else if (static_cast<int>(carried.size()) < lines) {
        std::vector<Observation> rest;
        for (Observation p : o.observations)
            if (renumber[p.line] >= 0) {
                p.line = renumber[p.line];
                rest.push_back(p);
            }
        o.observations = std::move(rest);
        relativeWeights(o.observations);
        starts.front() = o.fit->curve;
        o.fit = fitLines(o.observations, static_cast<int>(carried.size()), starts, carried, c, failure,
                         &spectra.context().helper());
        if (!o.fit)
            o.reason = reasonOf(failure);
    }
    return o;
}

Outcome fitByShifts(const Stack& stack, const Path& path, double f0, double c, concurrency::Helper* helper)
{
    const auto measured = [&](const Path& along) {
        Outcome o;
        o.reason = reason::TooFew;
        for (const Stack::Shift& s : stack.frameShifts(along, PickShare / stack.step()))
            if (s.sigmas >= ShiftSigmas)
                o.observations.push_back({s.centre, s.duration, f0 * std::exp(s.shift * stack.step()),
                                          std::min(s.sigmas * s.sigmas, MostShiftWeight), 0});
        // The shifts of a source last, as a line's points do; noise stands out of its spread in a
        // frame here and there.
        keepRuns(o.observations);
        if (static_cast<int>(o.observations.size()) < LeastPoints)
            return o;
        relativeWeights(o.observations);
        std::vector<Curve> starts;
        for (const double scale : {1.0, 1.0 / Wider, Wider})
            starts.push_back({f0, along.v, along.d * scale, along.t0});
        starts.push_back({f0, along.v, Nearly, along.t0});
        FitFailure failure{};
        const double f0s[] = {f0};
        o.fit = fitLines(o.observations, 1, starts, f0s, c, failure, helper);
        if (!o.fit)
            o.reason = reasonOf(failure);
        return o;
    };
    // Measured again against the stack of the fitted path, where that is sharper (where the pass was
    // not heard, the fit's distance and pass time are the points' least guess, not the stack's).
    Outcome o = measured(path);
    if (o.fit) {
        const Path fitted{o.fit->curve.v, o.fit->curve.d, o.fit->curve.t0};
        if (stack.gain(fitted) > stack.gain(path)) {
            Outcome again = measured(fitted);
            if (again.fit)
                o = std::move(again);
        }
    }
    return o;
}

} // namespace passby
