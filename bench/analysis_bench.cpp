// SPDX-License-Identifier: GPL-3.0-or-later
// Times the per-block analysis (copy, conversion, input gain, soft high-pass, 512-point transform
// with magnitude estimate and fold) against the same chain built on FFTW, in the same run.
// Both results are compared first, so the figures belong to equal work.

#include "analysis/conditioning.h"
#include "analysis/fft.h"
#include "analysis/fft_plan.h"
#include "analysis/state.h"

#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr int Order = 9;
constexpr int Points = 512;
constexpr int Bins = Points / 2;
constexpr int BlockBytes = sa::BlockBytesRead; // what the analysis reads of a block
constexpr int BlockCount = 8;
constexpr int Rounds = 21;
constexpr int BlocksPerRound = 4000;
constexpr double Goal = 3.0;
constexpr double Tolerance = 1e-9; // relative to the block's largest output

using Block = std::vector<std::uint8_t>;

// 8-bit unsigned samples around 128: one or two tones plus noise, clipped to 0 … 255.
std::vector<Block> makeBlocks()
{
    struct Tone { double cyclesPerByte; double amplitude; double second; double noise; };
    const Tone tones[BlockCount] = {
        {0.0110, 90.0, 0.0, 4.0},  {0.0473, 40.0, 0.1310, 6.0}, {0.2210, 100.0, 0.0, 2.0},
        {0.0031, 20.0, 0.3300, 10.0}, {0.1000, 127.0, 0.0, 0.0}, {0.4100, 60.0, 0.0730, 8.0},
        {0.0000, 0.0, 0.0, 3.0},   {0.1770, 70.0, 0.0190, 20.0},
    };
    std::mt19937 gen(20240611);
    std::vector<Block> blocks;
    for (const Tone& t : tones) {
        std::normal_distribution<double> noise(0.0, t.noise > 0 ? t.noise : 1e-12);
        Block b(BlockBytes);
        for (int i = 0; i < BlockBytes; ++i) {
            double v = 128.0 + t.amplitude * std::sin(2 * std::numbers::pi * t.cyclesPerByte * i)
                       + 0.4 * t.amplitude * std::sin(2 * std::numbers::pi * t.second * i + 0.7) + noise(gen);
            b[i] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
        }
        blocks.push_back(std::move(b));
    }
    return blocks;
}

// Our analysis of one block; the folded spectrum is left in sa::SpectrumA[0 … 255].re.
sa::BlockCopy copyBuffer;

void ours(const Block& block)
{
    sa::copyBlock(block.data(), copyBuffer);
    sa::convertBlock(copyBuffer);
    sa::normal();
    sa::softHighPass();
    sa::truFFT(Order);
}

// The same chain written plainly around FFTW's complex forward transform.
struct Reference {
    fftw_complex* in;
    fftw_complex* out;
    fftw_plan plan;
    double folded[Bins];

    Reference()
    {
        in = fftw_alloc_complex(Points);
        out = fftw_alloc_complex(Points);
        plan = fftw_plan_dft_1d(Points, in, out, FFTW_FORWARD, FFTW_MEASURE);
    }
    ~Reference()
    {
        fftw_destroy_plan(plan);
        fftw_free(in);
        fftw_free(out);
    }

    static double magnitude(const fftw_complex z)
    {
        const double a = std::fabs(z[0]), b = std::fabs(z[1]);
        return a < b ? 0.3 * a + b : 0.3 * b + a;
    }

    void run(const Block& block)
    {
        const std::uint8_t* b = block.data();
        double peak = 0.0;
        for (int n = 0; n < Points; ++n) {
            in[n][0] = b[4 * n + 1] - 130;
            in[n][1] = b[4 * n] - 130;
            peak = std::max(peak, std::fabs(in[n][0]) + std::fabs(in[n][1]));
        }
        const double factor = peak == 0.0 ? 1.0 : 100.0 / peak;
        for (int n = 0; n < Points; ++n) {
            in[n][0] *= factor;
            in[n][1] *= factor;
        }
        for (int n = 0; n < Points - 1; ++n) {
            in[n][0] -= in[n + 1][0];
            in[n][1] -= in[n + 1][1];
        }
        in[Points - 1][0] = in[Points - 2][0];
        in[Points - 1][1] = in[Points - 2][1];
        fftw_execute(plan);
        for (int k = 0; k < Bins; ++k)
            folded[k] = magnitude(out[k]) + magnitude(out[Points - 1 - k]);
    }
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

volatile double sink;

// analyse(block, k) runs one block and returns output bin k, so no work can be dropped.
template <typename F>
double nsPerBlock(const std::vector<Block>& blocks, F&& analyse)
{
    double acc = 0.0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < BlocksPerRound; ++i)
        acc += analyse(blocks[i % BlockCount], (i * 37) % Bins);
    const auto stop = std::chrono::steady_clock::now();
    sink = acc;
    return std::chrono::duration<double, std::nano>(stop - start).count() / BlocksPerRound;
}

} // namespace

int main()
{
    const std::vector<Block> blocks = makeBlocks();
    sa::FFTinit(Order);
    Reference ref;

    // Same work: compare the folded spectra of every block.
    double worst = 0.0;
    for (const Block& b : blocks) {
        ours(b);
        ref.run(b);
        double largest = 0.0, diff = 0.0;
        for (int k = 0; k < Bins; ++k) {
            largest = std::max(largest, std::fabs(ref.folded[k]));
            diff = std::max(diff, std::fabs(sa::SpectrumA[k].re - ref.folded[k]));
        }
        worst = std::max(worst, largest > 0 ? diff / largest : diff);
    }
    std::printf("max relative difference ours vs fftw-based: %.3g\n", worst);
    if (!(worst <= Tolerance)) {
        std::printf("results differ beyond rounding (limit %.g)\n", Tolerance);
        return 1;
    }

    // Warm-up, then interleaved rounds, alternating which side goes first.
    auto oursStep = [](const Block& b, int k) {
        ours(b);
        return sa::SpectrumA.data()[k].re;
    };
    auto refStep = [&ref](const Block& b, int k) {
        ref.run(b);
        return ref.folded[k];
    };
    nsPerBlock(blocks, oursStep);
    nsPerBlock(blocks, refStep);

    std::vector<double> tOurs, tRef, ratios;
    for (int r = 0; r < Rounds; ++r) {
        double a, b;
        if (r % 2 == 0) {
            a = nsPerBlock(blocks, oursStep);
            b = nsPerBlock(blocks, refStep);
        } else {
            b = nsPerBlock(blocks, refStep);
            a = nsPerBlock(blocks, oursStep);
        }
        tOurs.push_back(a);
        tRef.push_back(b);
        ratios.push_back(a / b);
    }
    const double mo = median(tOurs), mr = median(tRef), ratio = mo / mr;
    std::printf("rounds: %d x %d blocks, median\n", Rounds, BlocksPerRound);
    std::printf("ours: %.1f ns/block\n", mo);
    std::printf("fftw-based: %.1f ns/block\n", mr);
    std::printf("per-round ratio range: %.2f … %.2f\n", *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    std::printf("ratio ours/fftw-based: %.2f (goal <= %.1f)\n", ratio, Goal);
    return 0;
}
