// SPDX-License-Identifier: GPL-3.0-or-later
#include "passby/finder.h"

#include "passby/methods.h"
#include "passby/stack.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

namespace passby {

namespace {

// The spreading (dB) between a path's nearer and farther points below which its loudness tells
// nothing: a source's own level rides by up to 4 dB, and a ground reflection's comb moves a line's
// level by a few dB more.
constexpr double LeastSpreadDb = 6.0;
// The least share of that spreading the lines' level must lose from the nearer points to the
// farther ones. Measured: the passes of the five in three minutes and of ten drawn minutes lose
// 0.85 to 1.1 of it; the paths that joined one pass's tail to an idling engine's harmonic or a
// steady tone gain instead (-20 to -0.3 dB over 9 to 16 dB of spreading).
constexpr double LeastFollowShare = 0.4;
// Points a side needs for its loudness: two in each of its nearer and farther thirds.
constexpr std::size_t LeastSidePoints = 6;
// The level (dB) of a time no frame holds: below any block's.
constexpr double NoLevelDb = -300.0;

double endOf(const Frame& f, double rate)
{
    return f.time + static_cast<double>(f.samples.size()) / rate;
}

// When the pass was heard closest: the model's where it fell in a gap.
double heardTime(const Result& r)
{
    return r.closestTime + r.distance / r.soundSpeed;
}

// Whether the result names a path: a measured pass, or one refused though both its sides were heard.
bool hasPath(const Result& r)
{
    return r.soundSpeed > 0.0 && r.speed > 0.0 && !r.ridge.empty();
}

// The power (dB, any reference) of frequency `hz` in the block that holds time `t`: a Hann-windowed
// Goertzel filter over the block's samples.
double levelAt(std::span<const Frame> frames, double rate, double t, double hz)
{
    const auto after = std::upper_bound(frames.begin(), frames.end(), t, [](double at, const Frame& f) { return at < f.time; });
    if (after == frames.begin())
        return NoLevelDb;
    const Frame& f = *std::prev(after);
    const std::size_t n = f.samples.size();
    const double w = 2.0 * std::numbers::pi * hz / rate, coeff = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    const double hann = 2.0 * std::numbers::pi / static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = f.samples[i] * (0.5 - 0.5 * std::cos(hann * static_cast<double>(i)));
        const double s = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return std::max(NoLevelDb, 10.0 * std::log10(power));
}


// The frame with the lines of `m`'s path taken out: in each, the sinusoid whose frequency runs from
// the curve's at the frame's start to its end (linearly), fitted to the samples by least squares and
// subtracted. What the path's source sent at other frequencies, and its noise, stay.
void removeLines(Frame& f, double rate, const PathLines& m)
{
    const std::size_t n = f.samples.size();
    if (n < 2 || m.tones.empty())
        return;
    const double t0 = f.time, t1 = f.time + static_cast<double>(n) / rate;
    for (std::size_t line = 0; line < m.tones.size(); ++line) {
        const double tone = m.tones[line];
        // Where the line was heard, and a search frame's half beyond (its points are the frames' centres).
        if (t1 < m.heard[line].first - 0.5 * SearchFrame || t0 > m.heard[line].second + 0.5 * SearchFrame)
            continue;
        const double fa = dopplerFrequency(t0, tone, m.v, m.d, m.t0, m.c), fb = dopplerFrequency(t1, tone, m.v, m.d, m.t0, m.c);
        if (!(fa > 0.0 && fb > 0.0 && fa < 0.5 * rate && fb < 0.5 * rate))
            continue;
        // A phasor turned on by a step that itself turns on by a constant: a linear sweep.
        const double w0 = 2.0 * std::numbers::pi * fa / rate, dw = 2.0 * std::numbers::pi * (fb - fa) / rate / static_cast<double>(n);
        std::vector<double> cs(n), sn(n);
        double c = 1.0, si = 0.0;
        double sc = std::cos(w0 + 0.5 * dw), ss = std::sin(w0 + 0.5 * dw); // the first step
        const double rc = std::cos(dw), rs = std::sin(dw);                  // its turn per sample
        double cc = 0.0, css = 0.0, sss = 0.0, xc = 0.0, xs = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            cs[i] = c;
            sn[i] = si;
            cc += c * c;
            css += c * si;
            sss += si * si;
            xc += f.samples[i] * c;
            xs += f.samples[i] * si;
            const double nc = c * sc - si * ss, ns = c * ss + si * sc;
            c = nc;
            si = ns;
            const double nsc = sc * rc - ss * rs, nss = sc * rs + ss * rc;
            sc = nsc;
            ss = nss;
        }
        const double det = cc * sss - css * css;
        if (!(std::abs(det) > 1e-12))
            continue;
        const double a = (xc * sss - xs * css) / det, b = (xs * cc - xc * css) / det;
        for (std::size_t i = 0; i < n; ++i)
            f.samples[i] -= static_cast<float>(a * cs[i] + b * sn[i]);
    }
}

// A pass in a gap whose points reach the fast part of its fall (from 2 d before the closest point to
// 2 d after it, nine tenths of the fall) on neither side, with one line: a step between a level
// before and one after, which any sound before and any after make. A chord's intervals, the same on
// both sides, tie them; one line alone does not.
bool stepOfOneLine(const Result& r)
{
    if (r.passHeard || r.tones.size() > 1 || !(r.speed > 0.0))
        return false;
    const double pass = heardTime(r), fast = 2.0 * r.distance / (r.speed / 3.6);
    return std::none_of(r.ridge.begin(), r.ridge.end(), [&](const RidgePoint& p) { return std::abs(p.time - pass) <= fast; });
}

// Whether a look's refusal says a path stood out whose fit failed (a sound that barely moves, points
// that follow no curve, a fit that found no speed or distance), which may have outweighed a short
// source elsewhere in the window. Where none stood out, the middle half alone found no pass that
// is to be measured: of 203 such looks over six drawn ten minutes and the five, one found a pass,
// an "either" (a chord at the factor), which a look centred on it refuses; leaving them out, an hour
// of a pass a minute takes a fifth less time, with the same 37 right answers and one answer fewer,
// a wide one.
bool outweighed(const Result& r)
{
    for (const char* why : {reason::TooSlow, reason::NotACurve, reason::NoConvergence, reason::NoDistance, reason::Supersonic})
        if (r.reason == why)
            return true;
    return false;
}

} // namespace

PathLines linesOf(const Result& r)
{
    PathLines l{r.tones, {}, r.speed / 3.6, r.distance, r.closestTime, r.soundSpeed};
    l.heard.assign(r.tones.size(), {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()});
    for (const RidgePoint& p : r.ridge)
        if (p.line >= 0 && p.line < static_cast<int>(l.heard.size())) {
            l.heard[p.line].first = std::min(l.heard[p.line].first, p.time);
            l.heard[p.line].second = std::max(l.heard[p.line].second, p.time);
        }
    return l;
}

namespace {

// A source found again by a later window, placed apart from where the first placed it (its closest
// approach in a gap between blasts, which each window places by the lines it holds; a fast pass at
// one window's edge): the same speed within 2.5 of their uncertainties and a tone in common, heard
// closest within a quarter window (the most two windows' placings of one pass lie apart).
constexpr double SameTone = 0.006; // ln Hz, two lines this near are one: the analysis's lines' least apart
bool sameSource(double time, const PathLines& lines, double uncertainty, const Result& r, double t)
{
    if (!(std::abs(time - t) < FinderWindow / 4.0))
        return false;
    const double apart = std::abs(lines.v * 3.6 - r.speed);
    if (!(apart <= 2.5 * std::hypot(uncertainty, r.speedUncertainty)))
        return false;
    for (const double a : lines.tones)
        for (const double b : r.tones)
            if (a > 0.0 && b > 0.0 && std::abs(std::log(a / b)) < SameTone)
                return true;
    return false;
}

} // namespace

PathLoudness loudness(std::span<const Frame> frames, double rate, const Result& r)
{
    PathLoudness out;
    if (!hasPath(r))
        return out;
    const double v = r.speed / 3.6, d = std::max(r.distance, 0.0), pass = heardTime(r);
    struct Point {
        double spread; // dB: 20 log10 of the distance at the point
        double level;  // dB
    };
    std::vector<Point> sides[2];
    for (const RidgePoint& p : r.ridge) {
        // The distance at the time the point's sound left, near enough for a bound: the source's
        // distance at the heard time less the pass's.
        const double x = v * (p.time - pass);
        const double distance = std::hypot(d, x);
        sides[p.time < pass ? 0 : 1].push_back({20.0 * std::log10(std::max(distance, 1e-3)), levelAt(frames, rate, p.time, p.frequency)});
    }
    for (int side = 0; side < 2; ++side) {
        std::vector<Point>& s = sides[side];
        if (s.size() < LeastSidePoints)
            continue;
        std::sort(s.begin(), s.end(), [](const Point& a, const Point& b) { return a.spread < b.spread; });
        const std::size_t third = s.size() / 3;
        const auto median = [](std::vector<double> x) {
            std::nth_element(x.begin(), x.begin() + static_cast<long>(x.size() / 2), x.end());
            return x[x.size() / 2];
        };
        std::vector<double> nearSpread, farSpread, nearLevel, farLevel;
        for (std::size_t i = 0; i < third; ++i) {
            nearSpread.push_back(s[i].spread);
            nearLevel.push_back(s[i].level);
            farSpread.push_back(s[s.size() - 1 - i].spread);
            farLevel.push_back(s[s.size() - 1 - i].level);
        }
        out.geometric[side] = median(farSpread) - median(nearSpread);
        out.observed[side] = median(nearLevel) - median(farLevel);
    }
    return out;
}

bool PathLoudness::followsPath() const
{
    for (int side = 0; side < 2; ++side)
        if (geometric[side] >= LeastSpreadDb && observed[side] < LeastFollowShare * geometric[side])
            return false;
    return true;
}

PassFinder::PassFinder(const Options& options)
    : options_(options)
{
    options_.markers.reset();
}

std::vector<FoundPass> PassFinder::push(Frame frame)
{
    // A frame the analysis could not take is left out: at a rate that is no rate, at a time that
    // is none or not after the frame before.
    if (!(options_.sampleRate > 0.0 && std::isfinite(options_.sampleRate)) || !std::isfinite(frame.time)
        || (!frames_.empty() && !(frame.time > frames_.back().time)))
        return {};
    if (!started_) {
        started_ = true;
        signalStart_ = frame.time;
        nextWindowEnd_ = signalStart_ + FinderWindow;
    }
    const double end = endOf(frame, options_.sampleRate);
    // The lines of the passes reported are no longer the signal's to find.
    for (const Masked& m : reported_)
        removeLines(frame, options_.sampleRate, m.lines);
    frames_.push_back(std::move(frame));
    std::vector<FoundPass> found;
    while (end >= nextWindowEnd_) {
        std::vector<FoundPass> more = analyseWindow(false);
        found.insert(found.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
        nextWindowEnd_ += FinderHop;
    }
    return found;
}

std::vector<FoundPass> PassFinder::finish()
{
    if (frames_.empty())
        return {};
    nextWindowEnd_ = endOf(frames_.back(), options_.sampleRate);
    std::vector<FoundPass> found = analyseWindow(true);
    frames_.clear();
    started_ = false;
    reported_.clear();
    return found;
}

std::vector<FoundPass> PassFinder::analyseWindow(bool last)
{
    const double rate = options_.sampleRate;
    const double end = nextWindowEnd_, start = end - FinderWindow;
    // The frames that lie wholly within the window.
    const auto first = std::find_if(frames_.begin(), frames_.end(), [&](const Frame& f) { return f.time >= start - 1e-9; });
    frames_.erase(frames_.begin(), first);
    // A pass's lines are taken out of the frames that come for as long as a window may reach them.
    std::erase_if(reported_, [&](const Masked& m) { return m.time < start - FinderWindow; });
    const auto past = std::find_if(frames_.begin(), frames_.end(), [&](const Frame& f) { return endOf(f, rate) > end + 1e-9; });
    const std::span<const Frame> window(frames_.data(), static_cast<std::size_t>(past - frames_.begin()));

    std::vector<FoundPass> found;
    if (window.empty())
        return found;
    // A pass counts in the window where it lies in the middle half, with a quarter window of sound
    // around it; at the signal's ends the window reaches as far as the signal.
    const bool firstWindow = start <= signalStart_ + 1e-9;
    const double from = firstWindow ? signalStart_ : start + FinderWindow / 4.0 - ClaimSlack;
    const double to = last ? end : end - FinderWindow / 4.0 + ClaimSlack;
    const double middleFrom = firstWindow ? start : start + FinderWindow / 4.0;
    const double middleTo = last ? end : end - FinderWindow / 4.0;

    // What this window's looks see: its frames outside the stretches masked, those of the passes
    // reported and of the paths found here, with the lines of both taken out.
    std::vector<Masked> masks = reported_;
    const auto masked = [&](const Frame& f, const Masked& m) { return endOf(f, rate) > m.from && f.time < m.to; };
    std::vector<Frame> work;
    work.reserve(window.size());
    for (const Frame& f : window)
        if (std::none_of(masks.begin(), masks.end(), [&](const Masked& m) { return masked(f, m); }))
            work.push_back(f);
    // Whether a look saw its middle half alone: a short sound (a honk of two seconds) is a small
    // share of a whole window, where what does not move can outweigh it.
    bool middleSeen = false;
    for (int look = 0; look < Looks; ++look) {
        std::span<const Frame> kept(work);
        Result r = analyse(kept, options_);
        const auto between = [&](double a, double b) {
            const auto i = std::find_if(work.begin(), work.end(), [&](const Frame& f) { return f.time >= a - 1e-9; });
            const auto j = std::find_if(i, work.end(), [&](const Frame& f) { return endOf(f, rate) > b + 1e-9; });
            return std::span<const Frame>(work.data() + (i - work.begin()), static_cast<std::size_t>(j - i));
        };
        // The middle half first, then as long a stretch an eighth of the window either way: a short
        // sound across the border of two windows' middle halves is cut in both, and lies whole in one
        // of these.
        bool middle = false;
        double lookFrom = middleFrom, lookTo = middleTo;
        if (!hasPath(r) && !middleSeen && outweighed(r)) {
            middleSeen = middle = true;
            for (const double shift : {0.0, -FinderWindow / 8.0, FinderWindow / 8.0}) {
                lookFrom = std::max(start, middleFrom + shift);
                lookTo = std::min(end, middleTo + shift);
                kept = between(lookFrom, lookTo);
                r = analyse(kept, options_);
                if (hasPath(r))
                    break;
            }
        }
        if (!hasPath(r))
            break;
        double t = heardTime(r);
        if (!std::isfinite(t))
            break;
        // A pass the middle half found beyond its own middle half has less than a quarter of it on
        // one side: it is measured again in as long a stretch centred on it (which the window holds,
        // the middle half lying a quarter window from its ends). Refused there, it is no pass.
        bool placed = true; // whether the look holds a quarter of its length on both sides of the pass
        if (middle && std::abs(t - 0.5 * (lookFrom + lookTo)) > 0.25 * (lookTo - lookFrom)) {
            const double half = 0.5 * (lookTo - lookFrom);
            const std::span<const Frame> centred = between(t - half, t + half);
            Result again = analyse(centred, options_);
            const double heard = heardTime(again);
            if (hasPath(again) && std::abs(heard - t) < SamePass) {
                r = std::move(again);
                kept = centred;
                t = heard;
            } else {
                placed = false;
            }
        }
        // The same pass again, from what the mask left of its lines (its pass in the gap the mask
        // made, or as near as two windows place one pass): nothing else stands out.
        // And the same source placed seconds away (its pass in a gap, or at the edge of one window):
        // the same speed and a tone in common.
        if (std::any_of(masks.begin(), masks.end(), [&](const Masked& m) {
                return std::abs(m.time - t) < SamePass || (t > m.from && t < m.to) || sameSource(m.time, m.lines, m.uncertainty, r, t);
            }))
            break;
        const PathLoudness l = loudness(kept, rate, r);
        const double half = std::max(MaskS, 2.0 * r.distance / (r.speed / 3.6));
        const Masked m{t - half, t + half, t, linesOf(r), r.speedUncertainty};
        masks.push_back(m);
        std::erase_if(work, [&](const Frame& f) { return masked(f, m); });
        for (Frame& f : work)
            removeLines(f, rate, m.lines);
        if (!placed || !l.followsPath() || stepOfOneLine(r) || t < from || t >= to)
            continue;
        reported_.push_back(m);
        for (Frame& f : frames_)
            removeLines(f, rate, m.lines);
        found.push_back({t, std::move(r)});
    }
    std::sort(found.begin(), found.end(), [](const FoundPass& a, const FoundPass& b) { return a.time < b.time; });
    return found;
}

} // namespace passby
