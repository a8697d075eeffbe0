// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Doppler curve of a source passing on a straight line at constant speed, and its
// least-squares fit (GSL's trust-region Levenberg–Marquardt).

#include <array>
#include <optional>
#include <span>
#include <vector>

namespace concurrency {
class Helper;
}

namespace passby {

struct Curve {
    double f0 = 0.0; // Hz, emitted
    double v = 0.0;  // m/s
    double d = 0.0;  // m, closest distance
    double t0 = 0.0; // s, emission time of the closest approach
};

// Frequency heard at t (s) for the curve, with sound speed c (m/s).
double heard(const Curve& curve, double c, double t);

// What a frame of `duration` s centred at `centre` s measures: the Hann-weighted mean of the curve
// over the frame (the frequency changes within a frame near the pass).
double frameMean(const Curve& curve, double c, double centre, double duration);

// Partial derivatives of heard() and of frameMean() by f0, v, d and t0, in that order.
void heardGradient(const Curve& curve, double c, double t, std::array<double, 4>& gradient);
void frameMeanGradient(const Curve& curve, double c, double centre, double duration, std::array<double, 4>& gradient);

struct Observation {
    double centre = 0.0;    // s
    double duration = 0.0;  // s
    double frequency = 0.0; // Hz
    double weight = 1.0;    // relative inverse variance of the frequency
    int line = 0;           // which of the source's tonal lines (each its own emitted frequency)
};

struct Fit {
    Curve curve;           // the path, with line 0's emitted frequency
    std::vector<double> f0s; // Hz, the emitted frequency of each line
    double sigmaV = 0.0; // m/s, standard uncertainty, covariance scaled by the residuals
    double rms = 0.0;    // Hz, residual
    std::vector<int> used; // indices of the observations kept (outliers dropped)
};

enum class FitFailure { TooFew, NoConvergence };

// Scales the observations' weights to a mean of one, so that a fit's residual stays in Hz.
void relativeWeights(std::span<Observation> observations);

// Fits the curve from each start and keeps the best (each residual weighted by its observation's
// weight); drops outliers beyond 4 robust sigmas of the weighted residuals and fits again. nullopt with `failure` set when nothing could be fitted.
// The starts are solved side by side on `helper`'s second core where one is given.
std::optional<Fit> fitCurve(std::span<const Observation> observations, std::span<const Curve> starts, double c,
                            FitFailure& failure, concurrency::Helper* helper = nullptr);

// The same for `lines` tonal lines of one source on one path: v, d and t0 shared, an emitted
// frequency each (observation.line, 0 … lines-1). `f0s` starts each line's frequency; a start's
// own f0 is not used. `rounds` bounds the fits with outliers dropped (1: one fit, none dropped).
// `heldDistance` (m, where not negative) holds the closest distance at that value: the others are
// fitted with it.
std::optional<Fit> fitLines(std::span<const Observation> observations, int lines, std::span<const Curve> starts,
                            std::span<const double> f0s, double c, FitFailure& failure,
                            concurrency::Helper* helper = nullptr, int rounds = 3, double heldDistance = -1.0);

// The speed (m/s) of `fit` with each group of its points left out in turn, to first order: one
// Gauss–Newton step from the fit without them (a jackknife without refitting). `group` gives each
// used point's group (fit.used order), 0 … groups-1; a group whose loss leaves the fit undetermined
// gives no speed (nullopt).
std::vector<std::optional<double>> speedsWithout(std::span<const Observation> observations, const Fit& fit, double c,
                                                 std::span<const int> group, int groups);

// The factor by which neighbouring residuals along a line, alike rather than independent (a
// reflection's beat, a gust, the level riding, rolling noise over a stretch), widen the fit's
// uncertainty: with their lag-one correlation rho, sqrt((1 + rho) / (1 - rho)), as for a first-order
// autoregressive series.
double correlated(std::span<const Observation> observations, const Fit& fit, double c);

// The jackknife's standard deviation of such speeds: sqrt((n-1)/n * sum (v - mean)^2) over the n that
// were given; 0 where fewer than `least` were.
double jackknifeSpread(const std::vector<std::optional<double>>& speeds, std::size_t least);

} // namespace passby
