// SPDX-License-Identifier: GPL-3.0-or-later
// Times one full pass-by analysis of a whole spectrogram image (401 captured 8-bit blocks of 2249
// bytes) against plain FFTW transforms of the same blocks, in the same run; median of several runs.
// Two sources: a tone with harmonics (the tonal path, without clicks and with two clicks on its
// line as in the window) and coloured noise alone (the broadband path).
//
//   passby_bench [tonal|clicked|broadband]     one case only (for a profiler)

#include "analysis/air.h"
#include "passby/passby.h"

#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>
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
    const double c = sa::speedOfSound(15.0);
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

// Noise through five resonances (the spectral structure the broadband path follows) passing at
// 60 km/h, 6 m away, at 10 s, with a little background noise, captured as bytes like makeFrames().
std::vector<passby::Frame> makeNoiseFrames()
{
    const double c = sa::speedOfSound(15.0), v = 60.0 / 3.6, d = 6.0, t0 = 10.0;
    std::mt19937 gen(11);
    std::normal_distribution<double> white(0.0, 1.0);
    std::uniform_int_distribution<int> pause(0, static_cast<int>(0.005 * Rate));
    // Emission time relative to t0 of the sound heard at t (the root of c (t - tau) = r(tau) before t).
    auto emitted = [&](double t) {
        const double s = t - t0;
        return (c * c * s - std::sqrt(c * c * v * v * s * s + (c * c - v * v) * d * d)) / (c * c - v * v);
    };
    // The source's noise on its own clock, at four times the sample rate, from emission time -11 s on.
    constexpr int Over = 4;
    const double start = -11.0;
    const auto n = static_cast<std::size_t>(Over * Rate * 22.0);
    std::vector<double> in(n), source(n, 0.0);
    for (double& x : in)
        x = white(gen);
    for (const auto& [hz, q] : {std::pair{480.0, 8.0}, {1150.0, 12.0}, {2300.0, 10.0}, {3900.0, 14.0}, {6200.0, 10.0}}) {
        const double w = 2.0 * std::numbers::pi * hz / (Over * Rate);
        const double radius = std::exp(-w / (2.0 * q));
        const double a1 = 2.0 * radius * std::cos(w), a2 = -radius * radius;
        std::vector<double> band(n);
        double y1 = 0.0, y2 = 0.0, sq = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            band[i] = in[i] + a1 * y1 + a2 * y2;
            y2 = y1;
            y1 = band[i];
            sq += band[i] * band[i];
        }
        // Each band at the same RMS, so that every one shows.
        const double rms = std::sqrt(sq / n);
        for (std::size_t i = 0; i < n; ++i)
            source[i] += band[i] / rms;
    }
    std::vector<passby::Frame> frames;
    std::vector<std::uint8_t> bytes(BlockBytes);
    long at = 0;
    for (int b = 0; b < Blocks; ++b) {
        for (long i = at; i < at + BlockBytes; ++i) {
            const double u = emitted(i / Rate);
            const double x = (u - start) * Over * Rate;
            const auto j = static_cast<std::size_t>(x);
            const double w = x - j;
            const double spread = d / std::hypot(d, v * u);
            const double value = 12.0 * spread * ((1.0 - w) * source[j] + w * source[j + 1]) + 1.5 * white(gen);
            bytes[i - at] = static_cast<std::uint8_t>(std::clamp(std::lround(128.0 + value), 0L, 255L));
        }
        frames.push_back(passby::frameFromBytes(at / Rate, bytes));
        at += BlockBytes + pause(gen);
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

void report(const char* what, const passby::Result& r, double ms, double plain, double own)
{
    std::printf("%-10s pass-by analysis of %d blocks of %d bytes: %.2f ms (median of %d), ratio %.2f to plain FFTW "
                "of the blocks, %.2f to that of every frame it reads\n",
                what, Blocks, BlockBytes, ms, Runs, ms / plain, ms / own);
    std::printf("           result: %s, %.2f ± %.2f km/h (true 60), %s %s\n", r.ok ? "speed" : "refused", r.speed,
                r.speedUncertainty, r.method == passby::Method::Tonal ? "tonal" : "broadband", r.reason.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    const std::string only = argc > 1 ? argv[1] : "";
    if (!only.empty() && only != "tonal" && only != "clicked" && only != "broadband") {
        std::fprintf(stderr, "usage: passby_bench [tonal|clicked|broadband]\n");
        return 2;
    }
    const auto frames = makeFrames();
    const auto noise = makeNoiseFrames();
    passby::Result tonal, clicked, broadband;
    const auto wanted = [&](const char* what) { return only.empty() || only == what; };
    const double tonalMs = wanted("tonal") ? medianMs([&] { tonal = passby::analyse(frames); }) : 0.0;
    // Clicks on the fundamental 3 s before and after the pass, as a user puts the markers.
    const double c = sa::speedOfSound(15.0);
    passby::Options options;
    options.markers = passby::Markers{{passby::dopplerFrequency(7.0, 900.0, 60.0 / 3.6, 6.0, 10.0, c), 7.0},
                                      {passby::dopplerFrequency(13.0, 900.0, 60.0 / 3.6, 6.0, 10.0, c), 13.0}};
    const double clickedMs = wanted("clicked") ? medianMs([&] { clicked = passby::analyse(frames, options); }) : 0.0;
    const double broadbandMs = wanted("broadband") ? medianMs([&] { broadband = passby::analyse(noise); }) : 0.0;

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
    // And of every frame the analysis reads: the blocks, and frames of six blocks every two (a
    // third of a second every tenth), each transformed once, plainly.
    constexpr int Join = 6, Hop = 2;
    std::vector<double> longIn(Join * BlockBytes);
    std::vector<fftw_complex> longOut(Join * BlockBytes / 2 + 1);
    fftw_plan longPlan = fftw_plan_dft_r2c_1d(Join * BlockBytes, longIn.data(), longOut.data(), FFTW_ESTIMATE);
    plan = fftw_plan_dft_r2c_1d(BlockBytes, in.data(), out.data(), FFTW_ESTIMATE);
    const double own = medianMs([&] {
        for (const auto& f : frames) {
            std::copy(f.samples.begin(), f.samples.end(), in.begin());
            fftw_execute(plan);
            sink += out[100][0];
        }
        for (int b = 0; b + Join <= Blocks; b += Hop) {
            for (int k = 0; k < Join; ++k)
                std::copy(frames[b + k].samples.begin(), frames[b + k].samples.end(), longIn.begin() + k * BlockBytes);
            fftw_execute(longPlan);
            sink += longOut[100][0];
        }
    });
    fftw_destroy_plan(plan);
    fftw_destroy_plan(longPlan);

    std::printf("plain FFTW transforms of the same blocks: %.2f ms; of every frame the analysis reads (the blocks "
                "and frames of %d blocks every %d): %.2f ms\n", plain, Join, Hop, own);
    if (wanted("tonal"))
        report("tonal", tonal, tonalMs, plain, own);
    if (wanted("clicked"))
        report("clicked", clicked, clickedMs, plain, own);
    if (wanted("broadband"))
        report("broadband", broadband, broadbandMs, plain, own);
    return sink == 12345.0; // keeps the transforms from being optimised away
}
