// SPDX-License-Identifier: GPL-3.0-or-later
// Times the per-block analysis (copy, conversion, input gain, soft high-pass, 512-point transform
// with magnitude estimate and fold) against the same chain built on FFTW, in the same run.
// Both results are compared first, so the figures belong to equal work.

#include "analysis/block_analyser.h"
#include "reference_chain.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace bench;

constexpr int Rounds = 21;
constexpr int BlocksPerRound = 4000;
constexpr double Goal = 3.0;
constexpr double Tolerance = 1e-9; // relative to the block's largest output

// Our analysis of one block, with input gain and soft high-pass; the folded spectrum is left in
// SpectrumA[0 … 255].re.
void ours(sa::BlockAnalyser& analyser, const Block& block)
{
    analyser.analyse(block.data(), {.gain = true, .highPass = true});
}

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
    const auto analyser = std::make_unique<sa::BlockAnalyser>();
    analyser->FFTorder = Order;
    analyser->FFTinit(analyser->FFTorder);
    Reference ref;

    // Same work: compare the folded spectra of every block.
    double worst = 0.0;
    for (const Block& b : blocks) {
        ours(*analyser, b);
        ref.run(b);
        double largest = 0.0, diff = 0.0;
        for (int k = 0; k < Bins; ++k) {
            largest = std::max(largest, std::fabs(ref.folded[k]));
            diff = std::max(diff, std::fabs(analyser->SpectrumA[k].re - ref.folded[k]));
        }
        worst = std::max(worst, largest > 0 ? diff / largest : diff);
    }
    std::printf("max relative difference ours vs fftw-based: %.3g\n", worst);
    if (!(worst <= Tolerance)) {
        std::printf("results differ beyond rounding (limit %.g)\n", Tolerance);
        return 1;
    }

    // Warm-up, then interleaved rounds, alternating which side goes first.
    auto oursStep = [&analyser](const Block& b, int k) {
        ours(*analyser, b);
        return analyser->SpectrumA.data()[k].re;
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
