// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the benches share: test blocks of 8-bit sound, and the per-block analysis (conversion,
// input gain, soft high-pass, 512-point transform with magnitude estimate and fold) written plainly
// around FFTW, the reference the program's figures are measured against.

#include "analysis/conditioning.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace bench {

constexpr int Order = 9;
constexpr int Points = 512;
constexpr int Bins = Points / 2;
constexpr int BlockBytes = sa::BlockBytesRead; // what the analysis reads of a block
constexpr int BlockCount = 8;

using Block = std::vector<std::uint8_t>;

// 8-bit unsigned samples around 128: one or two tones plus noise, clipped to 0 … 255.
inline std::vector<Block> makeBlocks()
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

} // namespace bench
