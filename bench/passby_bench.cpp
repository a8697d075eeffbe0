// SPDX-License-Identifier: GPL-3.0-or-later
// Times one full pass-by analysis of a whole spectrogram image (401 captured 8-bit blocks of 2249
// bytes) against plain FFTW transforms of the same blocks, in the same run; median of several runs.

#include "passby/passby.h"

#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr int Blocks = 401;
constexpr int BlockBytes = 2249;
constexpr int Runs = 9;
constexpr double Rate = passby::DefaultSampleRate;

// A 900 Hz source with two harmonics passing at 60 km/h, 6 m away, at 10 s, plus noise,
// captured as bytes with pauses of 0 … 5 ms between blocks.
std::vector<passby::Frame> makeFrames()
{
    const double c = passby::speedOfSound(15.0);
    std::mt19937 gen(7);
    std::normal_distribution<double> noise(0.0, 4.0);
    std::uniform_int_distribution<int> pause(0, static_cast<int>(0.005 * Rate));
    std::vector<passby::Frame> frames;
    std::vector<std::uint8_t> bytes(BlockBytes);
    double phase = 0.0;
    long at = 0, next = 0;
    for (int b = 0; b < Blocks; ++b) {
        next = at + BlockBytes + pause(gen);
        for (long i = at; i < next; ++i) {
            const double t = i / Rate;
            phase += 2.0 * std::numbers::pi * passby::dopplerFrequency(t, 900.0, 60.0 / 3.6, 6.0, 10.0, c) / Rate;
            if (i < at + BlockBytes) {
                const double spread = 6.0 / std::hypot(6.0, 60.0 / 3.6 * (t - 10.0)); // 1/r, near enough
                const double v = spread * (60.0 * std::sin(phase) + 30.0 * std::sin(2.0 * phase) + 15.0 * std::sin(3.0 * phase));
                bytes[i - at] = static_cast<std::uint8_t>(std::clamp(std::lround(128.0 + v + noise(gen)), 0L, 255L));
            }
        }
        frames.push_back(passby::frameFromBytes(at / Rate, bytes));
        at = next;
    }
    return frames;
}

template <typename F>
double medianMs(F&& run)
{
    std::vector<double> ms;
    for (int r = 0; r < Runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        run();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::nth_element(ms.begin(), ms.begin() + Runs / 2, ms.end());
    return ms[Runs / 2];
}

} // namespace

int main()
{
    const auto frames = makeFrames();
    passby::Result result;
    const double fit = medianMs([&] { result = passby::analyse(frames); });

    std::vector<double> in(BlockBytes);
    std::vector<fftw_complex> out(BlockBytes / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(BlockBytes, in.data(), out.data(), FFTW_ESTIMATE);
    double sink = 0.0;
    const double plain = medianMs([&] {
        for (const auto& f : frames) {
            std::copy(f.samples.begin(), f.samples.end(), in.begin());
            fftw_execute(plan);
            sink += out[100][0];
        }
    });
    fftw_destroy_plan(plan);

    std::printf("pass-by analysis of %d blocks of %d bytes: %.2f ms (median of %d)\n", Blocks, BlockBytes, fit, Runs);
    std::printf("plain FFTW transforms of the same blocks:   %.2f ms\n", plain);
    std::printf("ratio: %.1f\n", fit / plain);
    std::printf("result: %s, %.2f ± %.2f km/h (true 60), %s %s\n", result.ok ? "speed" : "refused", result.speed,
                result.speedUncertainty, result.method == passby::Method::Tonal ? "tonal" : "broadband",
                result.reason.c_str());
    return sink == 12345.0; // keeps the transforms from being optimised away
}
