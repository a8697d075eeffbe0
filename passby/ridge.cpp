// SPDX-License-Identifier: GPL-3.0-or-later
#include "methods.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace passby {

namespace {

constexpr int MaxMisses = 8;          // frames without a clear peak before a track is given up
constexpr double StepDown = 0.04;     // fraction the line may fall from one frame to the next
constexpr double StepUp = 0.004;      // fraction it may rise (estimation noise)
constexpr double ClickSlackHz = 25.0; // a click is off by a column or two of the spectrogram
constexpr double ClickSlack = 0.02;   // … and by a small fraction
constexpr double Guide = 0.01;        // fraction around the fitted curve searched when re-picking
constexpr int GuideRounds = 2;
constexpr double Smooth = 0.5;        // bins: residual a single line stays well within

int nearestFrame(const Spectra& s, double t)
{
    int best = 0;
    for (int i = 1; i < s.frames(); ++i)
        if (std::abs(s.centre(i) - t) < std::abs(s.centre(best) - t))
            best = i;
    return best;
}

// Follows the line from frame `start` at `f` Hz in direction `dir` (+1 later, -1 earlier).
void follow(const Spectra& s, int start, double f, int dir, std::map<int, double>& points)
{
    const double slack = 2.0 * s.binHz();
    double expected = f;
    int misses = 0;
    for (int i = start + dir; i >= 0 && i < s.frames() && misses <= MaxMisses; i += dir) {
        const double low = dir > 0 ? expected * (1.0 - StepDown) - slack : expected * (1.0 - StepUp) - slack;
        const double high = dir > 0 ? expected * (1.0 + StepUp) + slack : expected * (1.0 + StepDown) + slack;
        if (auto p = s.clearPeak(i, low, high, expected)) {
            points[i] = *p;
            expected = *p;
            misses = 0;
        } else {
            ++misses;
        }
    }
}

// The clear peak at a click, looked for in the click's frame and its neighbours.
std::optional<std::pair<int, double>> atClick(const Spectra& s, const Click& click)
{
    const int centre = nearestFrame(s, click.time);
    const double w = ClickSlackHz + ClickSlack * click.frequency;
    for (int off : {0, -1, 1, -2, 2}) {
        const int i = centre + off;
        if (i < 0 || i >= s.frames())
            continue;
        if (auto p = s.clearPeak(i, click.frequency - w, click.frequency + w, click.frequency, true))
            return std::make_pair(i, *p);
    }
    return std::nullopt;
}

// `weighted`: each point weighed by its peak's clarity.
std::vector<Observation> observationsOf(const Spectra& s, const std::map<int, double>& points, bool weighted = false)
{
    std::vector<Observation> obs;
    for (const auto& [i, f] : points)
        obs.push_back({s.centre(i), s.duration(i), f, weighted ? s.peakWeight(i, f) : 1.0});
    if (weighted)
        relativeWeights(obs);
    return obs;
}

} // namespace

std::vector<Curve> startsFor(double fa, double fr, double tPass, double c)
{
    const double v = c * (fa - fr) / (fa + fr);
    const double f0 = 2.0 * fa * fr / (fa + fr);
    std::vector<Curve> starts;
    for (double d : {2.0, 6.0, 20.0})
        starts.push_back({f0, v, d, tPass - d / c});
    return starts;
}

Outcome tonal(const Spectra& s, double c, const Markers& seeds)
{
    Outcome out;
    const auto a = atClick(s, seeds.approach);
    const auto r = atClick(s, seeds.recede);
    if (!a || !r) {
        out.reason = reason::TooFew;
        return out;
    }
    if (a->second <= r->second * (1.0 + StepUp)) {
        out.reason = reason::SameSide;
        return out;
    }
    // Two tracks in time order: from the approach click on and from the recede click back.
    std::map<int, double> early{{a->first, a->second}}, late{{r->first, r->second}};
    follow(s, a->first, a->second, -1, early);
    follow(s, a->first, a->second, +1, early);
    follow(s, r->first, r->second, -1, late);
    follow(s, r->first, r->second, +1, late);
    std::map<int, double> points;
    const double tolerance = 2.0 * s.binHz();
    for (const auto& [i, f] : early)
        points[i] = f;
    for (const auto& [i, f] : late) {
        auto it = points.find(i);
        if (it == points.end())
            points[i] = f;
        else if (std::abs(it->second - f) > tolerance)
            points.erase(it); // the tracks disagree: not a clear point of one line
    }
    // The pass lies where the line crosses the middle of the two clicks' frequencies.
    const double middle = 0.5 * (a->second + r->second);
    double tPass = 0.5 * (s.centre(a->first) + s.centre(r->first));
    for (auto it = points.begin(); it != points.end(); ++it) {
        auto next = std::next(it);
        if (next != points.end() && it->second >= middle && next->second < middle) {
            tPass = 0.5 * (s.centre(it->first) + s.centre(next->first));
            break;
        }
    }
    out.observations = observationsOf(s, points);
    const auto starts = startsFor(a->second, r->second, tPass, c);
    FitFailure failure{};
    out.fit = fitCurve(out.observations, starts, c, failure);
    // Re-pick every frame's peak nearest the fitted curve, which leads through the fast part of the pass,
    // each weighed by its clarity: under rolling noise near the pass the points scatter several times
    // as much as away from it.
    for (int round = 0; round < GuideRounds && out.fit; ++round) {
        std::map<int, double> guided;
        for (int i = 0; i < s.frames(); ++i) {
            const double e = frameMean(out.fit->curve, c, s.centre(i), s.duration(i));
            const double w = Guide * e + 2.0 * s.binHz();
            if (auto p = s.clearPeak(i, e - w, e + w, e))
                guided[i] = *p;
        }
        auto obs = observationsOf(s, guided, true);
        const Curve from[] = {out.fit->curve};
        FitFailure f2{};
        auto refit = fitCurve(obs, from, c, f2);
        if (!refit)
            break;
        out.observations = std::move(obs);
        out.fit = refit;
    }
    if (!out.fit)
        out.reason = failure == FitFailure::TooFew ? reason::TooFew : reason::NoConvergence;
    else if (out.fit->rms > Smooth * s.binHz()) {
        out.fit.reset(); // points of several lines, or of none
        out.reason = reason::NotACurve;
    }
    return out;
}

std::optional<double> strongestLine(const Spectra& s, double t, double low, double high)
{
    const int i = nearestFrame(s, t);
    return s.clearPeak(i, low, high, 0.0, true);
}

} // namespace passby
