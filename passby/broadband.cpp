// SPDX-License-Identifier: GPL-3.0-or-later
#include "methods.h"
#include "fftw.h"

#include "analysis/capture_format.h"
#include "concurrency/two_halves.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <numeric>

namespace passby {

std::vector<Curve> startsFor(double fa, double fr, double tPass, double c)
{
    const double v = c * (fa - fr) / (fa + fr);
    const double f0 = 2.0 * fa * fr / (fa + fr);
    std::vector<Curve> starts;
    for (double d : {2.0, 6.0, 20.0})
        starts.push_back({f0, v, d, tPass - d / c});
    return starts;
}

namespace {

constexpr double Step = 0.002;          // ln-frequency grid step (0.2 %)
constexpr double LowHz = 150.0;         // grid from here …
constexpr double HighHz = 12000.0;      // … to here, or the usable band's top
constexpr int Blur = 1;                 // half-width in grid steps of the smoothing along ln f
constexpr int Trend = 200;              // half-width in grid steps (a factor 1.5 either way) of the level trend removed
constexpr double MaxSpeed = 70.0;       // m/s covered by the first, wide search
constexpr double MinCorrelation = 0.2;  // normalised correlation a frame needs to count
constexpr double MaxRho = 0.95;         // correlation above which a frame weighs no more
constexpr int Narrow = 16;              // grid steps searched either side of the fitted curve: wide against
                                        // the scatter of noisy frames, whose peaks a narrow search would clip
constexpr int Follow = 8;               // grid steps (median) within which the wide shifts follow the final curve
constexpr int Rounds = 1;               // refinements against the aligned reference: a second moved the
                                        // speed by under 0.1 km/h on many seeds and cost a fifth of the time
constexpr double Apart = 0.4;           // s, no-marker reference frames end this far before the loudness peak
constexpr double Span = 2.0;            // s, and start this far before it (after it, mirrored)
constexpr double AroundClick = 0.3;     // s, reference frames either side of a click
constexpr double MinDrop = 0.003;       // ln ratio, about 2 km/h: less is no pass

// out[k] = x[0] + … + x[k-1] for k = 0 … n, summed in four interleaved runs that are joined after,
// so that the additions do not wait on one another.
void prefixSums(const float* x, int n, double* out)
{
    const int part = n / 4;
    std::array<double, 4> run{};
    out[0] = 0.0;
    for (int k = 0; k < part; ++k)
        for (int q = 0; q < 4; ++q) {
            run[q] += x[q * part + k];
            out[q * part + k + 1] = run[q];
        }
    for (int k = 4 * part; k < n; ++k) {
        run[3] += x[k];
        out[k + 1] = run[3];
    }
    for (int q = 1; q < 4; ++q) {
        const double offset = out[q * part];
        const int end = q == 3 ? n : (q + 1) * part;
        for (int k = q * part + 1; k <= end; ++k)
            out[k] += offset;
    }
}

// Whitened log-frequency spectra: per frame the log power on a ln-f grid, its broad trend removed,
// zero mean and unit RMS. The fade at the grid's ends belongs to the references (see reference()).
class Grid {
public:
    // Points of the grid at `sampleRate`: from LowHz up to the broadband scaling's top.
    static int pointsAt(double sampleRate)
    {
        const double high = broadbandTop(sampleRate);
        return high > LowHz ? static_cast<int>(std::log(high / LowHz) / Step) + 1 : 0;
    }

    Grid(const Spectra& s, double sampleRate)
        : context_(&s.context()), frames_(s.frames()), lnLow_(std::log(LowHz))
    {
        points_ = pointsAt(sampleRate);
        if (points_ <= 2 * Trend)
            return;
        rows_.resize(static_cast<std::size_t>(frames_) * points_);
        // Per grid cell, fixed for all frames: the bins it covers (mean) or the pair it lies between
        // (interpolation where a cell is narrower than a bin), the smoothing's and the trend's
        // reciprocal widths, the weight and the fade.
        std::vector<int> firstBin(points_), lastBin(points_);
        std::vector<float> between(points_);
        std::vector<double> perTrend(points_);
        std::vector<float> scale(points_);
        taper_.resize(points_);
        for (int j = 0; j < points_; ++j) {
            scale[j] = static_cast<float>(weight(j));
            const double k = std::exp(lnLow_ + j * Step) / s.binHz();
            firstBin[j] = static_cast<int>(std::ceil(k * (1.0 - 0.5 * Step)));
            lastBin[j] = std::min(static_cast<int>(k * (1.0 + 0.5 * Step)), s.bins() - 1);
            if (lastBin[j] <= firstBin[j]) {
                firstBin[j] = std::min(static_cast<int>(k), s.bins() - 2);
                lastBin[j] = -1;
                between[j] = static_cast<float>(k - firstBin[j]);
            }
            perTrend[j] = 1.0 / (std::min(points_, j + Trend + 1) - std::max(0, j - Trend));
            const int edge = std::min(j, points_ - 1 - j);
            const double fade = std::sin(0.5 * std::numbers::pi * edge / (2.0 * Trend));
            taper_[j] = edge >= 2 * Trend ? 1.0f : static_cast<float>(fade * fade);
        }
        concurrency::inTwoHalves(context_->helper(), frames_, FramesForTwo, [&](int from, int to) {
            std::vector<float> raw(points_), smooth(points_);
            std::vector<double> sums(points_ + 1);
            for (int i = from; i < to; ++i)
                makeRow(s.row(i), rows_.data() + static_cast<std::size_t>(i) * points_, firstBin, lastBin, between,
                        perTrend, scale, raw, smooth, sums);
        });
    }

    // Weight 0 … 1 that fades the grid's ends in over 2 * Trend steps: the ends do not move with the
    // Doppler factor and would pull every shift towards zero.
    float taper(int j) const { return taper_[j]; }

    // sqrt of the number of transform bins per grid step, relative to the grid's start: a product of
    // two rows then weighs each part of the spectrum by its independent bins, as a sum over bins would.
    double weight(int j) const { return std::exp(0.5 * j * Step); }

    const Context& context() const { return *context_; } // that of the spectra it was made from
    int points() const { return points_; }
    int frames() const { return frames_; }
    const float* row(int i) const { return rows_.data() + static_cast<std::size_t>(i) * points_; }
    double frequency(double j) const { return std::exp(lnLow_ + j * Step); }

    // A reference for the correlation: normalised, then faded in at the grid's ends and brought back to
    // unit RMS. The fade lies in the reference's own coordinates and so moves with the shape a frame is
    // compared with: a fade on the frames, fixed in frequency, weighs the two sides of a feature
    // differently at every lag and biases the shifts.
    void reference(float* x) const
    {
        normalise(x);
        double sq = 0.0;
        for (int j = 0; j < points_; ++j) {
            x[j] *= taper_[j];
            sq += static_cast<double>(x[j]) * x[j];
        }
        const double rms = std::sqrt(sq / points_);
        for (int j = 0; j < points_; ++j)
            x[j] = rms > 1e-9 ? static_cast<float>(x[j] / rms) : 0.0f;
    }

    // The same reference as reference() from `sum` less `less` (when given), whose mean is `mean`, in
    // one pass and a scaling: zero mean and unit RMS before the fade do not change its shape.
    void reference(const std::vector<double>& sum, const std::vector<double>* less, double mean, float* x) const
    {
        double sq = 0.0;
        for (int j = 0; j < points_; ++j) {
            const double v = (less ? sum[j] - (*less)[j] : sum[j]) - mean;
            x[j] = static_cast<float>(v * taper_[j]);
            sq += static_cast<double>(x[j]) * x[j];
        }
        const double rms = std::sqrt(sq / points_);
        const float scale = rms > 1e-9 ? static_cast<float>(1.0 / rms) : 0.0f;
        for (int j = 0; j < points_; ++j)
            x[j] *= scale;
    }

    // Zero mean, unit RMS; all zero when there is nothing to normalise.
    void normalise(float* x) const
    {
        // Four running sums each, so that the additions do not wait on one another.
        std::array<double, 4> part{};
        int j = 0;
        for (; j + 4 <= points_; j += 4)
            for (int q = 0; q < 4; ++q)
                part[q] += x[j + q];
        double sum = part[0] + part[1] + part[2] + part[3];
        for (; j < points_; ++j)
            sum += x[j];
        const float mean = static_cast<float>(sum / points_);
        part = {};
        for (j = 0; j + 4 <= points_; j += 4)
            for (int q = 0; q < 4; ++q) {
                x[j + q] -= mean;
                part[q] += static_cast<double>(x[j + q]) * x[j + q];
            }
        double sq = part[0] + part[1] + part[2] + part[3];
        for (; j < points_; ++j) {
            x[j] -= mean;
            sq += static_cast<double>(x[j]) * x[j];
        }
        const double rms = std::sqrt(sq / points_);
        const float scale = rms > 1e-9 ? static_cast<float>(1.0 / rms) : 0.0f;
        for (j = 0; j < points_; ++j)
            x[j] *= scale;
    }

private:
    // One frame's row x from its log spectrum r.
    void makeRow(const float* r, float* x, const std::vector<int>& firstBin, const std::vector<int>& lastBin,
                 const std::vector<float>& between, const std::vector<double>& perTrend, const std::vector<float>& scale,
                 std::vector<float>& raw, std::vector<float>& smooth, std::vector<double>& sums) const
    {
        for (int j = 0; j < points_; ++j) {
            // Mean over the bins the grid cell covers, or interpolated where a cell is narrower than a bin.
            const int lo = firstBin[j], hi = lastBin[j];
            if (hi < 0) {
                raw[j] = r[lo] + between[j] * (r[lo + 1] - r[lo]);
            } else {
                float sum = 0.0f;
                for (int q = lo; q <= hi; ++q)
                    sum += r[q];
                raw[j] = sum / static_cast<float>(hi - lo + 1);
            }
        }
        // Light smoothing along ln f against the scatter of a single block's periodogram; the ends
        // apart, the full width, written so that the compiler can vectorise it.
        static_assert(Blur == 1);
        smooth[0] = 0.5f * (raw[0] + raw[1]);
        for (int j = 1; j + 1 < points_; ++j)
            smooth[j] = (raw[j - 1] + raw[j] + raw[j + 1]) * (1.0f / 3.0f);
        smooth[points_ - 1] = 0.5f * (raw[points_ - 2] + raw[points_ - 1]);
        // The level trend, a running mean from prefix sums.
        prefixSums(smooth.data(), points_, sums.data());
        for (int j = 0; j < points_; ++j) {
            const int lo = std::max(0, j - Trend), hi = std::min(points_, j + Trend + 1);
            x[j] = static_cast<float>(smooth[j] - (sums[hi] - sums[lo]) * perTrend[j]) * scale[j];
        }
        normalise(x);
    }

    const Context* context_;
    int frames_;
    int points_ = 0;
    double lnLow_;
    std::vector<float> rows_;
    std::vector<float> taper_;
};

// A frame's measured shift against a reference: lag in grid steps (frame higher = positive) and the
// normalised correlation at it.
struct Shift {
    double lag = 0.0;
    double rho = -1.0;
};

// Correlation peak of values c[0 … n-1] over lags first … first+n-1, refined by a parabola; only
// interior maxima count.
Shift peakOf(const std::vector<double>& c, int first)
{
    const int n = static_cast<int>(c.size());
    const int m = static_cast<int>(std::max_element(c.begin(), c.end()) - c.begin());
    if (m == 0 || m == n - 1)
        return {};
    const double den = c[m - 1] - 2.0 * c[m] + c[m + 1];
    const double off = den < 0.0 ? std::clamp(0.5 * (c[m - 1] - c[m + 1]) / den, -0.5, 0.5) : 0.0;
    return {first + m + off, c[m]};
}

// The size of the transforms of the cross-correlation of grid rows of p points over lags ±maxLag:
// long enough that no lag wraps round, and a size FFTW handles fast.
int correlationSize(int p, int maxLag)
{
    return paddedSize((p + maxLag + 2) / 2);
}

// Grid points the Doppler shifts of sources up to MaxSpeed span, at the speed of sound c.
int maxLagAt(double c)
{
    return static_cast<int>(std::ceil(std::log((c + MaxSpeed) / (c - MaxSpeed)) / Step));
}

// Every frame against one reference over lags ±maxLag, by FFT.
std::vector<Shift> wideShifts(const Grid& g, const std::vector<float>& ref, int maxLag)
{
    const int p = g.points();
    const int m = correlationSize(p, maxLag);
    Planner& planner = g.context().planner();
    const fftw_plan forward = planner.real(m, Direction::Forward), backward = planner.real(m, Direction::Backward);
    auto reference = fftwArray<fftw_complex>(m / 2 + 1);
    const RunRoom room(m);
    {
        auto in = fftwArray<double>(m);
        std::fill(in.get(), in.get() + m, 0.0);
        std::copy(ref.begin(), ref.end(), in.get());
        room.check();
        fftw_execute_dft_r2c(forward, in.get(), reference.get());
    }
    std::vector<Shift> shifts(g.frames());
    const double scale = 1.0 / static_cast<double>(m);
    concurrency::inTwoHalves(g.context().helper(), g.frames(), FramesForTwo, [&](int from, int to) {
        auto in = fftwArray<double>(m);
        auto transform = fftwArray<fftw_complex>(m / 2 + 1);
        std::vector<double> c(2 * maxLag + 1);
        for (int i = from; i < to; ++i) {
            const float* x = g.row(i);
            std::copy(x, x + p, in.get());
            std::fill(in.get() + p, in.get() + m, 0.0);
            room.check();
            fftw_execute_dft_r2c(forward, in.get(), transform.get());
            for (int k = 0; k <= m / 2; ++k) {
                // times the conjugate of the reference's
                const double re = transform[k][0] * reference[k][0] + transform[k][1] * reference[k][1];
                const double im = transform[k][1] * reference[k][0] - transform[k][0] * reference[k][1];
                transform[k][0] = re;
                transform[k][1] = im;
            }
            room.check();
            fftw_execute_dft_c2r(backward, transform.get(), in.get());
            for (int l = -maxLag; l <= maxLag; ++l)
                c[l + maxLag] = in[(l + m) % m] * scale / p; // the reference is zero at its ends: no overlap correction
            shifts[i] = peakOf(c, -maxLag);
        }
    });
    return shifts;
}

// Normalised correlation of frame row x with the reference at one lag, directly.
double correlation(const float* x, const std::vector<float>& ref, int p, int lag)
{
    const int j0 = std::max(0, lag), j1 = std::min(p, p + lag);
    // Eight running sums, so that the compiler can keep them in one vector register.
    std::array<float, 8> part{};
    int j = j0;
    for (; j + 8 <= j1; j += 8)
        for (int q = 0; q < 8; ++q)
            part[q] += x[j + q] * ref[j + q - lag];
    double sum = 0.0;
    for (; j < j1; ++j)
        sum += x[j] * ref[j - lag];
    for (float v : part)
        sum += v;
    return sum / p; // the reference is zero at its ends: no overlap correction
}

// One frame against the reference over lags centre ± Narrow: every second lag first (the correlation
// is smooth over several steps), then the neighbours of the best for the parabola. Only interior
// maxima count.
Shift narrowShift(const Grid& g, int i, const std::vector<float>& ref, double centre)
{
    const int p = g.points();
    const int first = static_cast<int>(std::lround(centre)) - Narrow;
    const float* x = g.row(i);
    int best = 0;
    double top = -2.0;
    for (int l = 0; l <= 2 * Narrow; l += 2) {
        const double c = correlation(x, ref, p, first + l);
        if (c > top) {
            top = c;
            best = l;
        }
    }
    if (best == 0 || best == 2 * Narrow)
        return {};
    std::vector<double> c = {correlation(x, ref, p, first + best - 1), top, correlation(x, ref, p, first + best + 1)};
    // The best of the three in the middle; the parabola through it and its neighbours.
    int shift = 0;
    if (c[0] > c[1])
        shift = -1;
    else if (c[2] > c[1])
        shift = 1;
    if (shift != 0) {
        const int m = best + shift;
        c = {correlation(x, ref, p, first + m - 1), c[1 + shift], correlation(x, ref, p, first + m + 1)};
        best = m;
    }
    return peakOf(c, first + best - 1);
}

// Frame i moved down by `lag` grid steps (linear interpolation), zero where it has no data; the sum
// of the values.
double align(const Grid& g, int i, double lag, std::vector<double>& out)
{
    const int p = g.points();
    const float* x = g.row(i);
    const int whole = static_cast<int>(std::floor(lag));
    const double w = lag - whole;
    double total = 0.0;
    for (int j = 0; j < p; ++j) {
        const int j0 = j + whole;
        out[j] = j0 >= 0 && j0 + 1 < p ? (1.0 - w) * x[j0] + w * x[j0 + 1] : 0.0;
        total += out[j];
    }
    return total;
}

// Relative inverse variance of a shift measured at normalised correlation rho: a frame is rho times
// the reference plus noise of power 1 - rho^2, and the shift's variance goes as noise over signal.
double weightOf(double rho)
{
    const double r = std::min(rho, MaxRho);
    return r * r / (1.0 - r * r);
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// The frames on either side of the pass that make the reference, and a first pass time: around the
// clicks, or at a distance either side of the loudness peak.
struct Sides {
    std::vector<int> before, after;
    double pass = 0.0;
};

Sides sidesOf(const Spectra& s, const std::optional<Markers>& markers)
{
    Sides sides;
    if (markers) {
        for (int i = 0; i < s.frames(); ++i) {
            if (std::abs(s.centre(i) - markers->approach.time) <= AroundClick)
                sides.before.push_back(i);
            if (std::abs(s.centre(i) - markers->recede.time) <= AroundClick)
                sides.after.push_back(i);
        }
        sides.pass = 0.5 * (markers->approach.time + markers->recede.time);
        return sides;
    }
    // The loudness peak, over five frames against single loud blocks.
    int loudest = 0;
    double top = -1.0;
    for (int i = 0; i < s.frames(); ++i) {
        double sum = 0.0;
        for (int k = std::max(0, i - 2); k <= std::min(s.frames() - 1, i + 2); ++k)
            sum += s.level(k);
        if (sum > top) {
            top = sum;
            loudest = i;
        }
    }
    sides.pass = s.centre(loudest);
    for (int i = 0; i < s.frames(); ++i) {
        const double dt = s.centre(i) - sides.pass;
        if (dt <= -Apart && dt >= -Span)
            sides.before.push_back(i);
        if (dt >= Apart && dt <= Span)
            sides.after.push_back(i);
    }
    return sides;
}

// The frames whose shifts correlate, as points of the curve.
std::vector<Observation> observationsOf(const Spectra& s, const std::vector<Shift>& shifts, double refHz)
{
    std::vector<Observation> observations;
    for (int i = 0; i < s.frames(); ++i)
        if (shifts[i].rho >= MinCorrelation)
            observations.push_back({s.centre(i), s.duration(i), refHz * std::exp(shifts[i].lag * Step), weightOf(shifts[i].rho)});
    return observations;
}

// Where the shift first falls through the middle between the two sides after the approach click, or
// `otherwise`.
double fallAfter(const std::vector<Observation>& o, double click, double middleHz, double otherwise)
{
    for (std::size_t k = 0; k + 1 < o.size(); ++k)
        if (o[k].centre >= click && o[k].frequency >= middleHz && o[k + 1].frequency < middleHz)
            return 0.5 * (o[k].centre + o[k + 1].centre);
    return otherwise;
}

// One round of the refinement: every frame's shift searched narrowly around the fitted curve, against
// a reference made anew from the approach frames that fitted, moved back by their fitted shifts.
std::vector<Shift> refinedShifts(const Spectra& s, const Grid& fine, double c, double refHz, const Outcome& out,
                                 const std::vector<Shift>& shifts)
{
    const int p = fine.points();
    std::vector<double> predicted(s.frames());
    for (int i = 0; i < s.frames(); ++i)
        predicted[i] = std::log(frameMean(out.fit->curve, c, s.centre(i), s.duration(i)) / refHz) / Step;
    // From the approach side only: a mean over both sides, aligned by a curve that is still off,
    // would hold two copies and pull every shift towards the middle.
    const double heardPass = out.fit->curve.t0 + out.fit->curve.d / c;
    std::vector<char> take(s.frames(), 0);
    {
        std::size_t k = 0;
        std::vector<char> usedObs(out.observations.size(), 0);
        for (int u : out.fit->used)
            usedObs[u] = 1;
        for (int i = 0; i < s.frames(); ++i)
            if (shifts[i].rho >= MinCorrelation) {
                take[i] = usedObs[k] && s.centre(i) < heardPass;
                ++k;
            }
    }
    std::vector<double> sum(p, 0.0), mine(p);
    double total = 0.0;
    for (int i = 0; i < s.frames(); ++i)
        if (take[i]) {
            total += align(fine, i, predicted[i], mine);
            for (int j = 0; j < p; ++j)
                sum[j] += mine[j];
        }
    // The reference of the frames not in it, made once.
    std::vector<float> common(p), ref(p);
    fine.reference(sum, nullptr, total / p, common.data());
    std::vector<Shift> refined(s.frames());
    for (int i = 0; i < s.frames(); ++i) {
        // Leave the frame itself out of its reference, or its own noise pulls it to where it was put.
        if (take[i]) {
            const double own = align(fine, i, predicted[i], mine);
            fine.reference(sum, &mine, (total - own) / p, ref.data());
        }
        refined[i] = narrowShift(fine, i, take[i] ? ref : common, predicted[i]);
    }
    return refined;
}

// Whether the wide shifts, measured without the curve, follow it closely. The refinement searches only
// ±Narrow steps around the curve and so cannot contradict it: a curve they do not follow is the
// search's own.
bool followed(const Spectra& s, const std::vector<Shift>& wide, const Curve& curve, double c, double refHz)
{
    std::vector<double> off;
    for (int i = 0; i < s.frames(); ++i)
        if (wide[i].rho >= MinCorrelation)
            off.push_back(wide[i].lag - std::log(frameMean(curve, c, s.centre(i), s.duration(i)) / refHz) / Step);
    const double centre = median(off);
    for (double& x : off)
        x = std::abs(x - centre);
    return median(off) <= Follow;
}

} // namespace

double unexplained(const Outcome& o)
{
    if (!o.fit || o.fit->used.empty())
        return 0.0;
    // A point's weight is rho^2 / (1 - rho^2) (weightOf): its share unexplained is 1 / (1 + weight).
    double sum = 0.0;
    for (int i : o.fit->used)
        sum += 1.0 / (1.0 + o.observations[i].weight);
    return sum / static_cast<double>(o.fit->used.size());
}

double broadbandTop(double sampleRate)
{
    return std::min(HighHz, sa::UsableBandTop * sampleRate);
}

void prepareBroadband(Planner& planner, double sampleRate, double c)
{
    const int m = correlationSize(Grid::pointsAt(sampleRate), maxLagAt(c));
    planner.real(m, Direction::Forward);
    planner.real(m, Direction::Backward);
}

Broadband broadband(const Spectra& coarse, double sampleRate, double c, const std::optional<Markers>& markers,
                    const std::function<Spectra()>& finer)
{
    Broadband b;
    Outcome& out = b.outcome;
    const Spectra& s = coarse;
    const Grid g(coarse, sampleRate);
    const int p = g.points();
    if (p <= 6 * Trend) {
        out.reason = reason::NoStructure;
        return b;
    }
    const Sides sides = sidesOf(s, markers);
    const std::vector<int>& before = sides.before;
    const std::vector<int>& after = sides.after;
    if (before.empty() || after.empty() || (!markers && (before.size() < 3 || after.size() < 3))) {
        out.reason = reason::TooShort;
        return b;
    }
    std::vector<float> ref(p, 0.0f);
    for (int i : before)
        for (int j = 0; j < p; ++j)
            ref[j] += g.row(i)[j];
    g.reference(ref.data());
    // The drawn line: the reference's clearest feature, or the approach click.
    const double refHz = markers ? markers->approach.frequency
                                 : g.frequency(static_cast<double>(std::max_element(ref.begin(), ref.end()) - ref.begin()));

    const std::vector<Shift> wide = wideShifts(g, ref, maxLagAt(c));
    auto collect = [&](const std::vector<int>& set) {
        std::vector<double> v;
        for (int i : set)
            if (wide[i].rho >= MinCorrelation)
                v.push_back(wide[i].lag * Step);
        return v;
    };
    const auto early = collect(before), late = collect(after);
    if (early.empty() || late.empty()) {
        out.reason = reason::NoStructure;
        return b;
    }
    const double sa = median(early), sr = median(late);
    if (sa - sr < MinDrop) {
        out.reason = markers ? reason::SameSide : reason::NoTurnover;
        return b;
    }
    out.observations = observationsOf(s, wide, refHz);
    const double tPass = markers ? fallAfter(out.observations, markers->approach.time, refHz * std::exp(0.5 * (sa + sr)), sides.pass)
                                 : sides.pass;
    const auto starts = startsFor(refHz * std::exp(sa), refHz * std::exp(sr), tPass, c);
    FitFailure failure{};
    out.fit = fitCurve(out.observations, starts, c, failure, &s.context().helper());
    // The refinement on the spectra `finer` makes, when given, whose resolution is a fixed share of the
    // frequency: a transform of fixed resolution in Hz smooths a feature by a smaller share of its width
    // after the drop than before it, and so shrinks the measured shifts (by about 0.6 % of the speed with
    // nine pieces, 0.2 % with four); on the ln f grid a fixed share is one width at every frequency,
    // which the Doppler factor moves without changing. The coarse spectra scatter less, which the wide
    // search needs.
    std::optional<Grid> detailed;
    if (out.fit && finer)
        detailed.emplace(finer(), sampleRate);
    const Grid& fine = detailed && detailed->points() == p ? *detailed : g;
    std::vector<Shift> shifts = wide;
    for (int round = 0; round < Rounds && out.fit; ++round) {
        // The fit and its points change together: a refit that fails keeps the last round's.
        std::vector<Shift> refined = refinedShifts(s, fine, c, refHz, out, shifts);
        std::vector<Observation> points = observationsOf(s, refined, refHz);
        const Curve from[] = {out.fit->curve};
        FitFailure f2{};
        auto refit = fitCurve(points, from, c, f2, &s.context().helper());
        if (!refit)
            break;
        shifts = std::move(refined);
        out.observations = std::move(points);
        out.fit = refit;
    }
    if (!out.fit) {
        out.reason = failure == FitFailure::TooFew ? reason::TooFew : reason::NoConvergence;
        return b;
    }
    if (!followed(s, wide, out.fit->curve, c, refHz)) {
        out.fit.reset();
        out.reason = reason::NotACurve;
    }
    return b;
}

} // namespace passby
