// SPDX-License-Identifier: GPL-3.0-or-later
#include "spectrum.h"

#include "fftw.h"

#include "concurrency/two_halves.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <bit>
#include <complex>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <numbers>

namespace passby {

namespace {

// naturalLogs() for any processor, and with AVX2 where it has it (the same operations on each value
// either way, eight values at a time instead of four).
[[gnu::always_inline]] inline void naturalLogsOf(float* x, int n)
{
    constexpr std::uint32_t One = 0x3f800000u, RootHalf = 0x3f3504f3u; // the bits of 1 and of sqrt(1/2)
    constexpr float Ln2High = 0.693145751953125f, Ln2Low = 1.428606765330187e-06f;
    for (int i = 0; i < n; ++i) {
        // Moved by 1 - sqrt(1/2) in the bits, the exponent field counts from sqrt(1/2) up.
        const std::uint32_t shifted = std::bit_cast<std::uint32_t>(x[i]) + (One - RootHalf);
        const auto e = static_cast<float>(static_cast<int>(shifted >> 23) - 127);
        const float m = std::bit_cast<float>((shifted & 0x007fffffu) + RootHalf);
        const float s = (m - 1.0f) / (m + 1.0f), s2 = s * s;
        const float series = s * (2.0f + s2 * (2.0f / 3.0f + s2 * (2.0f / 5.0f + s2 * (2.0f / 7.0f + s2 * (2.0f / 9.0f)))));
        x[i] = e * Ln2High + (series + e * Ln2Low);
    }
}

void naturalLogsSse(float* x, int n) { naturalLogsOf(x, n); }

__attribute__((target("avx2"))) void naturalLogsAvx2(float* x, int n) { naturalLogsOf(x, n); }

} // namespace

void naturalLogs(float* x, int n)
{
    (__builtin_cpu_supports("avx2") ? naturalLogsAvx2 : naturalLogsSse)(x, n);
}

namespace {

constexpr float Floor = 1e-20f; // power floor so that the log of silence stays finite

// One thread's transforms of one size, frame after frame: its own buffers, the shared plan.
class Transform {
public:
    Transform(fftw_plan plan, int size)
        : plan_(plan), size_(size), room_(size), in_(fftwArray<double>(size_)),
          out_(fftwArray<fftw_complex>(size_ / 2 + 1))
    {
    }

    // Log of the mean Hann-windowed, zero-padded power spectrum of `segments` pieces of `x` that
    // overlap by half, into `logPower` (size/2 + 1 values); bins above `top` are left at the floor.
    void logPower(std::span<const float> x, int segments, int top, float* logPower)
    {
        const std::size_t length = 2 * x.size() / (segments + 1);
        if (segments == 1) {
            // One piece: its power as it is, without the sum over pieces.
            power(x.subspan(0, length));
            logOfOne(top, logPower);
            return;
        }
        const int end = std::min(top, size_ / 2) + 1;
        sum_.assign(static_cast<std::size_t>(size_ / 2 + 1), 0.0);
        for (int k = 0; k < segments; ++k) {
            power(x.subspan(k * length / 2, length));
            for (int b = 0; b < end; ++b)
                sum_[b] += out_.get()[b][0] * out_.get()[b][0] + out_.get()[b][1] * out_.get()[b][1];
        }
        for (int b = 0; b < end; ++b)
            logPower[b] = std::log(std::max(static_cast<float>(sum_[b] / segments), Floor));
        std::fill(logPower + end, logPower + size_ / 2 + 1, std::log(Floor));
    }

    // The same, of one piece, of a frame joined from `blocks`: its parts windowed where they lie in
    // it, zeros between them, as the frame's own samples would be.
    void logPower(std::span<const Frame> blocks, const JoinedFrame& frame, int top, float* logPower)
    {
        const std::size_t n = frame.length;
        windowFor(n);
        double* in = in_.get();
        std::size_t done = 0;
        for (const JoinedFrame::Part& part : frame.parts) {
            std::fill(in + done, in + part.at, 0.0);
            const float* x = blocks[part.block].samples.data();
            for (std::size_t i = 0; i < part.count; ++i)
                in[part.at + i] = x[i] * window_[part.at + i];
            done = part.at + part.count;
        }
        std::fill(in + done, in + n, 0.0);
        padWithZeros(n);
        fftw_execute_dft_r2c(plan_, in, out_.get());
        logOfOne(top, logPower);
    }

    // The transform of `x`, zero-padded, without a window.
    const fftw_complex* plain(std::span<const float> x)
    {
        double* in = in_.get();
        const std::size_t n = std::min(x.size(), static_cast<std::size_t>(size_));
        std::copy(x.begin(), x.begin() + n, in);
        padWithZeros(n);
        room_.check();
        fftw_execute_dft_r2c(plan_, in, out_.get());
        return out_.get();
    }

private:
    // The log power of the one piece just transformed.
    void logOfOne(int top, float* logPower)
    {
        const int end = std::min(top, size_ / 2) + 1;
        const fftw_complex* out = out_.get();
        for (int b = 0; b < end; ++b)
            logPower[b] = std::max(static_cast<float>(out[b][0] * out[b][0] + out[b][1] * out[b][1]), Floor);
        // The vectorised log here only: whole frames are the bulk of an analysis of clicks. The
        // pieces' spectra (logPower() of several) keep std::log, against whose values the broadband
        // scaling's search for structure was set (at a rate of 1200 Hz one step of the float in
        // those logs moved a pass from a speed to a refusal). The bins above `top` go through the
        // same log at the floor, so that they read as bins that fell to it.
        std::fill(logPower + end, logPower + size_ / 2 + 1, Floor);
        naturalLogs(logPower, size_ / 2 + 1);
    }

    // The Hann window of n samples, made again only where the length changes.
    void windowFor(std::size_t n)
    {
        if (window_.size() != n) {
            window_.resize(n);
            const double step = 2.0 * std::numbers::pi / static_cast<double>(n);
            for (std::size_t i = 0; i < n; ++i)
                window_[i] = 0.5 - 0.5 * std::cos(step * (static_cast<double>(i) + 0.5));
        }
    }

    void power(std::span<const float> x)
    {
        const std::size_t n = x.size();
        windowFor(n);
        double* in = in_.get();
        for (std::size_t i = 0; i < n; ++i)
            in[i] = x[i] * window_[i];
        padWithZeros(n);
        room_.check();
        fftw_execute_dft_r2c(plan_, in, out_.get());
    }

    // Zeros from n on. The transform leaves its input as it is (out of place, real to complex), so
    // that the zeros written for one frame stay for the next of the same length.
    void padWithZeros(std::size_t n)
    {
        if (n < zeroFrom_)
            std::fill(in_.get() + n, in_.get() + zeroFrom_, 0.0);
        zeroFrom_ = n;
    }

    fftw_plan plan_;
    int size_;
    RunRoom room_;
    FftwArray<double> in_;
    FftwArray<fftw_complex> out_;
    std::vector<double> sum_; // the pieces' power summed, bins 0 … size/2 (of several pieces only)
    std::vector<double> window_; // Hann, for the last length used
    std::size_t zeroFrom_ = static_cast<std::size_t>(size_); // in_ holds zeros from here on
};

// The tapers of the share spectrum of one transform size: a few tapers per bin (together they weigh
// the frame's samples almost evenly), then the mean of their estimates over the rest of the share, so
// that both together span k (1 ± share) bins, at least one.
struct Tapers {
    static constexpr int Most = 8;

    Tapers(int size, int top, double share) : size(size), n(size / 2 - 1), top(top), count(top + 1), half(top + 1), offset(top + 1)
    {
        for (int k = 0; k <= top; ++k) {
            const double spread = share * k;
            count[k] = std::clamp(static_cast<int>(std::lround(spread)), 1, Most);
            half[k] = std::max(0.0, spread - count[k]);
            // The mean of the log of a mean of nu exponential variables is digamma(nu) - ln nu, about
            // -1/(2 nu) - 1/(12 nu^2); nu counts the independent estimates in the mean.
            const double nu = count[k] * (1.0 + 2.0 * half[k] / (count[k] + 1.0));
            offset[k] = static_cast<float>(-1.0 / (2.0 * nu) - 1.0 / (12.0 * nu * nu));
        }
        last = std::min(size / 2, top + static_cast<int>(std::ceil(half[top])) + 1);
        reach = last + Most;
        // The first bin that uses taper m (the count rises with k), and 1 / count per bin.
        perTaper.resize(last + 1);
        for (int m = 1; m <= Most; ++m) {
            firstWith[m] = last + 1;
            for (int k = last; k >= 0 && count[std::min(k, top)] >= m; --k)
                firstWith[m] = k;
        }
        for (int k = 0; k <= last; ++k)
            perTaper[k] = 1.0f / static_cast<float>(count[std::min(k, top)]);
        for (int m = 0; m <= Most; ++m) {
            cosine[m] = static_cast<float>(std::cos(4.0 * std::numbers::pi * m / size));
            sine[m] = static_cast<float>(std::sin(4.0 * std::numbers::pi * m / size));
        }
    }

    int size;             // of the transform
    int n;                // samples of a taper
    int top;              // last bin kept
    int last;             // last bin summed: the mean over the share reaches beyond `top`
    int reach;            // last bin a taper reads
    std::vector<int> count;     // tapers per bin
    std::vector<double> half;   // half-width in bins of the mean beyond the tapers
    std::vector<float> offset;  // the bias of the log of the mean, per bin
    std::vector<float> perTaper; // 1 / count
    std::array<int, Most + 1> firstWith{};
    std::array<float, Most + 1> cosine{}, sine{};
};

// One thread's share spectra, frame after frame: its transform and buffers, the shared tapers.
class TaperedSpectrum {
public:
    TaperedSpectrum(const Tapers& tapers, fftw_plan plan)
        : t_(tapers), transform_(plan, tapers.size), re_(tapers.reach + Below + 1), im_(re_.size()), magnitude_(re_.size()),
          power_(tapers.last + 1), cumulative_(tapers.last + 2)
    {
    }

    // The log power of bins 0 … top of the middle samples of `s` into `r`.
    void logPower(std::span<const float> s, float* r)
    {
        const int n = t_.n, last = t_.last;
        const std::size_t skip = s.size() > static_cast<std::size_t>(n) ? (s.size() - n) / 2 : 0;
        transformed(transform_.plain(s.subspan(skip)));
        taperedPower();
        // cumulative[k]: the power of bins 0 … k-1, each a unit wide; a mean over [a, b) is the difference
        // of its linear interpolation.
        cumulative_[0] = 0.0;
        for (int k = 0; k <= last; ++k)
            cumulative_[k + 1] = cumulative_[k] + power_[k];
        auto at = [&](double x) {
            x = std::clamp(x, 0.0, static_cast<double>(last + 1));
            const int k = std::min(static_cast<int>(x), last);
            return cumulative_[k] + (x - k) * (cumulative_[k + 1] - cumulative_[k]);
        };
        const double scale = 0.25 / (n + 1);
        for (int k = 0; k <= t_.top; ++k) {
            const double half = t_.half[k];
            const double mean = half > 0.0 ? (at(k + half + 0.5) - at(k - half + 0.5)) / (2.0 * half) : power_[k];
            r[k] = std::log(std::max(static_cast<float>(scale * mean), Floor)) - t_.offset[k];
        }
    }

private:
    static constexpr int Below = Tapers::Most; // bins -Most … reach, at index k + Below

    // The transform's bins -Most … reach; those below zero are the conjugates of those above.
    void transformed(const fftw_complex* out)
    {
        const int size = t_.size;
        for (int k = 0; k <= t_.reach; ++k) {
            const int b = k <= size / 2 ? k : size - k;
            const float value = static_cast<float>(k <= size / 2 ? out[b][1] : -out[b][1]);
            re_[Below + k] = static_cast<float>(out[b][0]);
            im_[Below + k] = value;
            magnitude_[Below + k] = re_[Below + k] * re_[Below + k] + value * value;
        }
        for (int k = 1; k <= Below; ++k) {
            re_[Below - k] = re_[Below + k];
            im_[Below - k] = -im_[Below + k];
            magnitude_[Below - k] = magnitude_[Below + k];
        }
    }

    // Taper m at bin k: (e^{i phi} X[k-m] - e^{-i phi} X[k+m]) / 2i with phi = 2 pi m / size; its power
    // is (|X[k-m]|^2 + |X[k+m]|^2 - 2 Re(e^{2 i phi} X[k-m] conj(X[k+m]))) / 4. Taper by taper over the
    // bins that use it, so that the inner loop runs over contiguous bins; single precision: four bins
    // per vector instruction, and the sums stay short.
    void taperedPower()
    {
        const int last = t_.last;
        std::fill(power_.begin(), power_.end(), 0.0f);
        for (int m = 1; m <= Tapers::Most; ++m) {
            const float c = t_.cosine[m], sn = t_.sine[m];
            const float* rl = re_.data() + Below - m;
            const float* il = im_.data() + Below - m;
            const float* rh = re_.data() + Below + m;
            const float* ih = im_.data() + Below + m;
            const float* ml = magnitude_.data() + Below - m;
            const float* mh = magnitude_.data() + Below + m;
            float* pw = power_.data();
            for (int k = t_.firstWith[m]; k <= last; ++k) {
                const float zr = rl[k] * rh[k] + il[k] * ih[k];
                const float zi = il[k] * rh[k] - rl[k] * ih[k];
                pw[k] += ml[k] + mh[k] - 2.0f * (c * zr - sn * zi);
            }
        }
        for (int k = 0; k <= last; ++k)
            power_[k] *= t_.perTaper[k];
    }

    const Tapers& t_;
    Transform transform_;
    std::vector<float> re_, im_, magnitude_, power_;
    std::vector<double> cumulative_;
};

// The sum of the squares of x in double, in eight sums side by side (each of every eighth value,
// added in their order at the end), which the vector unit keeps apart: one running sum waits for
// each addition.
double squares(std::span<const float> x)
{
    constexpr std::size_t Lanes = 8;
    double lane[Lanes] = {};
    std::size_t k = 0;
    for (; k + Lanes <= x.size(); k += Lanes)
        for (std::size_t l = 0; l < Lanes; ++l)
            lane[l] += static_cast<double>(x[k + l]) * x[k + l];
    for (std::size_t l = 0; k + l < x.size(); ++l)
        lane[l] += static_cast<double>(x[k + l]) * x[k + l];
    double sum = 0.0;
    for (const double s : lane)
        sum += s;
    return sum;
}

// The value of rank n / 2 of x[0 … n), n ≤ 512, as std::nth_element gives it, x left as it is: the
// values counted in Buckets parts of their range (the part of a value rises with it), and only
// those in the part that holds that rank ordered. A few passes over them instead of a selection.
float medianOfFew(const float* x, int n)
{
    constexpr int Buckets = 64;
    float lo = x[0], hi = x[0];
    for (int j = 1; j < n; ++j) {
        lo = std::min(lo, x[j]);
        hi = std::max(hi, x[j]);
    }
    // In double: a range of a few of the float's steps (down to the smallest) still gives a finite scale.
    const double scale = hi > lo ? (Buckets - 1) / static_cast<double>(hi - lo) : 0.0;
    const auto part = [&](float v) { return std::min(static_cast<int>(static_cast<double>(v - lo) * scale), Buckets - 1); };
    std::array<int, Buckets> count{};
    for (int j = 0; j < n; ++j)
        ++count[part(x[j])];
    int rank = n / 2, bucket = 0;
    while (rank >= count[bucket])
        rank -= count[bucket++];
    float in[512];
    int m = 0;
    for (int j = 0; j < n; ++j)
        if (part(x[j]) == bucket)
            in[m++] = x[j];
    std::nth_element(in, in + rank, in + m);
    return in[rank];
}

// Offset of the vertex of the parabola through (-1, a), (0, b), (1, c), in bins, within ±0.5.
double vertex(double a, double b, double c)
{
    const double den = a - 2.0 * b + c;
    if (den >= 0.0)
        return 0.0;
    return std::clamp(0.5 * (a - c) / den, -0.5, 0.5);
}

} // namespace

int paddedSize(int n)
{
    const int want = std::max(2 * n, 16);
    for (int m = want;; ++m) {
        int r = m;
        for (int p : {2, 3, 5})
            while (r % p == 0)
                r /= p;
        if (r == 1)
            return m;
    }
}

int Spectra::transformSize(std::size_t longest, int segments)
{
    segments = std::max(segments, 1);
    longest = std::max<std::size_t>(longest, 1);
    return paddedSize(static_cast<int>(2 * longest / (segments + 1)));
}

// Sine tapers of n samples are shifted pairs of bins of one plain transform of size 2 (n + 1): n as
// long as the frames allow with that a size FFTW handles fast.
int Spectra::shareTransformSize(std::size_t longest)
{
    int n = static_cast<int>(std::max<std::size_t>(longest, 1));
    while (n > 1 && paddedSize(n + 1) != 2 * (n + 1))
        --n;
    return 2 * (n + 1);
}

void Spectra::prepare(Planner& planner, std::size_t longest, int segments)
{
    planner.real(transformSize(longest, segments), Direction::Forward);
}

void Spectra::prepare(Planner& planner, Share, std::size_t longest)
{
    planner.real(shareTransformSize(longest), Direction::Forward);
}

void Spectra::describe(int i, const Frame& frame, double sampleRate)
{
    const auto& s = frame.samples;
    durations_[i] = static_cast<double>(s.size()) / sampleRate;
    centres_[i] = frame.time + 0.5 * durations_[i];
    levels_[i] = s.empty() ? 0.0 : squares(s) / static_cast<double>(s.size());
}

Frame joinedSamples(std::span<const Frame> blocks, const JoinedFrame& frame)
{
    Frame f{frame.time, std::vector<float>(frame.length, 0.0f)};
    for (const JoinedFrame::Part& part : frame.parts)
        std::copy_n(blocks[part.block].samples.begin(), part.count, f.samples.begin() + static_cast<std::ptrdiff_t>(part.at));
    return f;
}

void Spectra::allocate(std::size_t longest, int segments, double sampleRate)
{
    size_ = transformSize(longest, segments);
    bins_ = size_ / 2 + 1;
    binHz_ = sampleRate / size_;
    logPower_ = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(count_) * bins_);
    centres_.resize(count_);
    durations_.resize(count_);
    levels_.resize(count_);
}

void Spectra::describe(int i, std::span<const Frame> blocks, const JoinedFrame& frame, double sampleRate)
{
    durations_[i] = static_cast<double>(frame.length) / sampleRate;
    centres_[i] = frame.time + 0.5 * durations_[i];
    double sum = 0.0;
    for (const JoinedFrame::Part& part : frame.parts)
        sum += squares(std::span(blocks[part.block].samples).first(part.count));
    levels_[i] = frame.length == 0 ? 0.0 : sum / static_cast<double>(frame.length);
}

Spectra::Spectra(const Context& context, std::span<const Frame> blocks, std::span<const JoinedFrame> frames,
                 double sampleRate, std::size_t longest)
    : context_(&context)
{
    count_ = static_cast<int>(frames.size());
    for (const JoinedFrame& f : frames)
        longest = std::max(longest, f.length);
    allocate(longest, 1, sampleRate);
    const fftw_plan plan = context.planner().real(size_, Direction::Forward); // before the two halves share it
    concurrency::inTwoHalves(context.helper(), count_, FramesForTwo, [&](int from, int to) {
        Transform transform(plan, size_);
        for (int i = from; i < to; ++i) {
            describe(i, blocks, frames[i], sampleRate);
            float* r = logPower_.get() + static_cast<std::size_t>(i) * bins_;
            if (frames[i].length == 0)
                std::fill(r, r + bins_, std::log(Floor));
            else
                transform.logPower(blocks, frames[i], bins_ - 1, r);
        }
    });
}

Spectra::Spectra(const Context& context, std::span<const Frame> frames, double sampleRate, int segments,
                 std::size_t longest, double topHz)
    : context_(&context)
{
    segments = std::max(segments, 1);
    count_ = static_cast<int>(frames.size());
    for (const Frame& f : frames)
        longest = std::max(longest, f.samples.size());
    allocate(longest, segments, sampleRate);
    const fftw_plan plan = context.planner().real(size_, Direction::Forward); // before the two halves share it
    const int top = topHz > 0.0 ? std::min(bins_ - 1, static_cast<int>(topHz / binHz_) + 2) : bins_ - 1;
    concurrency::inTwoHalves(context.helper(), count_, FramesForTwo, [&](int from, int to) {
        Transform transform(plan, size_);
        for (int i = from; i < to; ++i) {
            const auto& s = frames[i].samples;
            describe(i, frames[i], sampleRate);
            float* r = logPower_.get() + static_cast<std::size_t>(i) * bins_;
            if (s.empty())
                std::fill(r, r + bins_, std::log(Floor));
            else
                transform.logPower(s, segments, top, r);
        }
    });
}

Spectra::Spectra(const Context& context, std::span<const Frame> frames, double sampleRate, Share share,
                 std::size_t longest, double topHz)
    : context_(&context)
{
    count_ = static_cast<int>(frames.size());
    for (const Frame& f : frames)
        longest = std::max(longest, f.samples.size());
    size_ = shareTransformSize(longest);
    binHz_ = sampleRate / size_;
    // Only the bins up to a little above `topHz` are kept.
    const int top = topHz > 0.0 ? std::min(size_ / 2, static_cast<int>(topHz / binHz_) + 2) : size_ / 2;
    bins_ = top + 1;
    logPower_ = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(count_) * bins_);
    centres_.resize(count_);
    durations_.resize(count_);
    levels_.resize(count_);
    const fftw_plan plan = context.planner().real(size_, Direction::Forward); // before the two halves share it
    const Tapers tapers(size_, top, share.share);
    concurrency::inTwoHalves(context.helper(), count_, FramesForTwo, [&](int from, int to) {
        TaperedSpectrum spectrum(tapers, plan);
        for (int i = from; i < to; ++i) {
            describe(i, frames[i], sampleRate);
            float* r = logPower_.get() + static_cast<std::size_t>(i) * bins_;
            if (frames[i].samples.empty())
                std::fill(r, r + bins_, std::log(Floor));
            else
                spectrum.logPower(frames[i].samples, r);
        }
    });
}

double Spectra::peakFrequency(int frame, int k) const
{
    const float* r = row(frame);
    return (k + vertex(r[k - 1], r[k], r[k + 1])) * binHz_;
}

double Spectra::prominence(int frame, int k, int halfWidth) const
{
    const float* r = row(frame);
    const int lo = std::max(0, k - halfWidth), hi = std::min(bins_ - 1, k + halfWidth);
    const int n = std::min(hi - lo + 1, 512);
    return r[k] - medianOfFew(r + lo, n);
}

double Spectra::peakWeight(int frame, double frequency) const
{
    constexpr double Most = 6.907755; // ln of 30 dB
    const int k = std::clamp(static_cast<int>(std::lround(frequency / binHz_)), 1, bins_ - 2);
    const int halfWidth = std::clamp(static_cast<int>(150.0 / binHz_), 8, 255);
    return 1.0 / (std::exp(-prominence(frame, k, halfWidth)) + std::exp(-Most));
}

bool Spectra::clear(int frame, int k, int halfWidth) const
{
    // prominence() ≥ ClearPeak: the median m of the bins around k has r[k] - m ≥ ClearPeak, and that
    // difference falls as m rises, so that it holds where more than half the bins around k are low
    // enough for it. Counted, without ordering them.
    const float* r = row(frame);
    const int lo = std::max(0, k - halfWidth), hi = std::min(bins_ - 1, k + halfWidth);
    const int n = std::min(hi - lo + 1, 512);
    const float top = r[k];
    int low = 0;
    for (int j = lo; j < lo + n; ++j)
        low += static_cast<double>(top - r[j]) >= ClearPeak;
    return low > n / 2;
}

std::optional<double> Spectra::clearPeak(int frame, double low, double high, double expected, bool strongest) const
{
    const float* r = row(frame);
    const int k0 = std::max(1, static_cast<int>(std::ceil(low / binHz_)));
    const int k1 = std::min(bins_ - 2, static_cast<int>(std::floor(high / binHz_)));
    // Median over about ±150 Hz: wide against a peak's own lobe, narrow against the spectrum's slope.
    const int halfWidth = std::clamp(static_cast<int>(150.0 / binHz_), 8, 255);
    std::optional<double> best;
    double bestScore = 0.0;
    for (int k = k0; k <= k1; ++k) {
        if (!(r[k] > r[k - 1] && r[k] >= r[k + 1]) || !clear(frame, k, halfWidth))
            continue;
        const double f = peakFrequency(frame, k);
        const double score = strongest ? prominence(frame, k, halfWidth) : -std::abs(f - expected);
        if (!best || score > bestScore) {
            best = f;
            bestScore = score;
        }
    }
    return best;
}

std::optional<double> estimateFrequency(const Context& context, std::span<const float> samples, double sampleRate,
                                        double low, double high)
{
    if (samples.size() < 4)
        return std::nullopt;
    const Frame f{0.0, std::vector<float>(samples.begin(), samples.end())};
    const Spectra s(context, std::span<const Frame>(&f, 1), sampleRate);
    const float* r = s.row(0);
    const int k0 = std::max(1, static_cast<int>(std::ceil(low / s.binHz())));
    const int k1 = std::min(s.bins() - 2, static_cast<int>(std::floor(high / s.binHz())));
    int best = -1;
    for (int k = k0; k <= k1; ++k)
        if (r[k] > r[k - 1] && r[k] >= r[k + 1] && (best < 0 || r[k] > r[best]))
            best = k;
    if (best < 0)
        return std::nullopt;
    return s.peakFrequency(0, best);
}

} // namespace passby
