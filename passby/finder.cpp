// SPDX-License-Identifier: GPL-3.0-or-later
#include "passby/finder.h"

#include "passby/methods.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace passby {

namespace {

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
        return -300.0;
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
    return 10.0 * std::log10(power + 1e-30);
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
        if (s.size() < 6)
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
        if (geometric[side] >= 6.0 && observed[side] < 0.4 * geometric[side])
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
    if (!started_) {
        started_ = true;
        signalStart_ = frame.time;
        nextWindowEnd_ = signalStart_ + FinderWindow;
    }
    const double end = endOf(frame, options_.sampleRate);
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
    std::erase_if(reported_, [&](const Masked& m) { return m.to < start - SamePass; });
    const auto past = std::find_if(frames_.begin(), frames_.end(), [&](const Frame& f) { return endOf(f, rate) > end + 1e-9; });
    const std::span<const Frame> window(frames_.data(), static_cast<std::size_t>(past - frames_.begin()));

    std::vector<FoundPass> found;
    if (window.empty())
        return found;
    // A pass counts in the window where it lies in the middle half, with a quarter window of sound
    // around it; at the signal's ends the window reaches as far as the signal.
    const bool firstWindow = start <= signalStart_ + 1e-9;
    const double from = firstWindow ? signalStart_ : start + FinderWindow / 4.0 - SamePass;
    const double to = last ? end : end - FinderWindow / 4.0 + SamePass;

    // Masked for this window: the passes reported, and the paths found not to be passes.
    std::vector<Masked> masks = reported_;
    // Whether a look saw its middle half alone: a short sound (a honk of two seconds) is a small
    // share of a whole window, where what does not move can outweigh it.
    bool middleSeen = false;
    for (int look = 0; look < Looks; ++look) {
        std::vector<Frame> kept;
        kept.reserve(window.size());
        const auto take = [&](double a, double b) {
            kept.clear();
            for (const Frame& f : window) {
                const double fa = f.time, fb = endOf(f, rate);
                if (fa >= a - 1e-9 && fb <= b + 1e-9
                    && std::none_of(masks.begin(), masks.end(), [&](const Masked& m) { return fb > m.from && fa < m.to; }))
                    kept.push_back(f);
            }
        };
        take(start, end);
        Result r = analyse(kept, options_);
        if (!hasPath(r) && !middleSeen) {
            middleSeen = true;
            take(firstWindow ? start : start + FinderWindow / 4.0, last ? end : end - FinderWindow / 4.0);
            r = analyse(kept, options_);
        }
        if (!hasPath(r))
            break;
        const double t = heardTime(r);
        if (!std::isfinite(t))
            break;
        // The same pass again, from what the mask left of its lines (its pass in the gap the mask
        // made, or as near as two windows place one pass): nothing else stands out.
        if (std::any_of(masks.begin(), masks.end(),
                        [&](const Masked& m) { return std::abs(m.time - t) < SamePass || (t > m.from && t < m.to); }))
            break;
        const PathLoudness l = loudness(kept, rate, r);
        const double half = std::max(MaskS, 2.0 * r.distance / (r.speed / 3.6));
        masks.push_back({t - half, t + half, t});
        if (!l.followsPath() || t < from || t >= to)
            continue;
        reported_.push_back(masks.back());
        found.push_back({t, std::move(r)});
    }
    std::sort(found.begin(), found.end(), [](const FoundPass& a, const FoundPass& b) { return a.time < b.time; });
    return found;
}

} // namespace passby
