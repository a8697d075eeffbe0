// SPDX-License-Identifier: GPL-3.0-or-later
#include "synthetic.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <utility>

namespace synthetic {

namespace {

constexpr int BlockBytes = 2249;
constexpr int Oversample = 4;    // source noise rate relative to the sample rate
constexpr double Headroom = 100; // byte counts of the loudest sample

double soundSpeed(const PassBy& p) { return 20.03 * std::sqrt(p.temperature + 273.15); }

// Emission time for reception time t: Newton's method on g(tau) = tau + r(tau)/c - t.
double retarded(const PassBy& p, double t)
{
    const double c = soundSpeed(p), v = p.speedKmh / 3.6;
    double tau = t - p.distance / c;
    for (int i = 0; i < 50; ++i) {
        const double x = v * (tau - p.passTime);
        const double r = std::hypot(p.distance, x);
        const double g = tau + r / c - t;
        const double dg = 1.0 + v * x / (r * c);
        const double next = tau - g / dg;
        if (std::abs(next - tau) < 1e-13)
            return next;
        tau = next;
    }
    return tau;
}

double range(const PassBy& p, double tau) { return std::hypot(p.distance, p.speedKmh / 3.6 * (tau - p.passTime)); }

// Noise through parallel two-pole resonators at `rate`, unit RMS.
std::vector<double> bandNoise(const PassBy& p, double rate, std::size_t n, std::mt19937& gen)
{
    std::normal_distribution<double> white(0.0, 1.0);
    std::vector<double> in(n), out(n, 0.0);
    for (auto& x : in)
        x = white(gen);
    for (const Resonance& b : p.bands) {
        const double w = 2.0 * std::numbers::pi * b.frequency / rate;
        const double radius = std::exp(-w / (2.0 * b.q));
        const double a1 = 2.0 * radius * std::cos(w), a2 = -radius * radius;
        double y1 = 0.0, y2 = 0.0;
        std::vector<double> y(n);
        double sq = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            y[i] = in[i] + a1 * y1 + a2 * y2;
            y2 = y1;
            y1 = y[i];
            sq += y[i] * y[i];
        }
        const double rms = std::sqrt(sq / n);
        for (std::size_t i = 0; i < n; ++i)
            out[i] += y[i] / rms;
    }
    double sq = 0.0;
    for (double x : out)
        sq += x * x;
    const double rms = std::sqrt(sq / n);
    for (double& x : out)
        x /= rms > 0 ? rms : 1.0;
    return out;
}

} // namespace

double heardAt(const PassBy& p, double f, double t)
{
    const double c = soundSpeed(p), v = p.speedKmh / 3.6;
    const double tau = retarded(p, t);
    const double x = v * (tau - p.passTime);
    const double cosTheta = -x / range(p, tau); // positive while approaching
    return f * c / (c - v * cosTheta);
}

double heardPass(const PassBy& p) { return p.passTime + p.distance / soundSpeed(p); }

namespace {

// The sound at the microphone, without gaps, and its loudest sample's magnitude.
struct Sound {
    std::vector<double> x;
    double peak = 1.0;
};

Sound sound(const PassBy& p, std::mt19937& gen)
{
    const double fs = p.sampleRate;
    const auto n = static_cast<std::size_t>(p.duration * fs);
    // The source's noise, generated on its own clock over every emission time needed.
    const double tauStart = retarded(p, 0.0) - 0.01, tauEnd = retarded(p, p.duration) + 0.01;
    const double rate = Oversample * fs;
    std::vector<double> noise;
    if (!p.bands.empty())
        noise = bandNoise(p, rate, static_cast<std::size_t>((tauEnd - tauStart) * rate) + 4, gen);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * std::numbers::pi);
    std::vector<double> phases(p.tones.size());
    for (double& ph : phases)
        ph = phase(gen);
    // Power of the source at the closest approach, for the background's level.
    double power = p.bands.empty() ? 0.0 : p.bandsLevel * p.bandsLevel;
    for (std::size_t k = 0; k < p.tones.size(); ++k)
        power += 0.5 / ((k + 1.0) * (k + 1.0));
    const double sigma = std::sqrt(power / std::pow(10.0, p.snrDb / 10.0));
    std::normal_distribution<double> background(0.0, 1.0);
    const double tPass = heardPass(p), swellWidth = std::max(0.3, 4.0 * p.distance / (p.speedKmh / 3.6));

    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = i / fs;
        const double tau = retarded(p, t);
        double s = 0.0;
        for (std::size_t k = 0; k < p.tones.size(); ++k)
            s += std::sin(2.0 * std::numbers::pi * p.tones[k] * tau + phases[k]) / (k + 1.0);
        if (!noise.empty()) {
            // Cubic (Catmull-Rom) interpolation of the source noise at the emission time.
            const double at = (tau - tauStart) * rate;
            const auto j = std::clamp<std::size_t>(static_cast<std::size_t>(at), 1, noise.size() - 3);
            const double u = at - j;
            const double a = noise[j - 1], b = noise[j], c = noise[j + 1], d = noise[j + 2];
            s += p.bandsLevel
                 * (b + 0.5 * u * (c - a + u * (2.0 * a - 5.0 * b + 4.0 * c - d + u * (3.0 * (b - c) + d - a))));
        }
        const double swell = 1.0 + p.swell * std::exp(-std::pow((t - tPass) / swellWidth, 2));
        x[i] = s * p.distance / range(p, tau) + sigma * swell * background(gen);
    }
    const double peak = std::max(1e-12, std::abs(*std::max_element(x.begin(), x.end(), [](double a, double b) {
        return std::abs(a) < std::abs(b);
    })));
    return {std::move(x), peak};
}

} // namespace

std::vector<float> signal(const PassBy& p)
{
    std::mt19937 gen(p.seed);
    const Sound s = sound(p, gen);
    std::vector<float> x(s.x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(s.x[i] / s.peak);
    return x;
}

std::vector<passby::Frame> capture(const PassBy& p)
{
    std::mt19937 gen(p.seed);
    const Sound s = sound(p, gen);
    const std::vector<double>& x = s.x;
    const double peak = s.peak;
    const double fs = p.sampleRate;
    const std::size_t n = x.size();
    // Captured blocks: 8-bit unsigned bytes with pauses between blocks.
    std::uniform_int_distribution<int> pause(0, static_cast<int>(0.005 * fs));
    std::vector<passby::Frame> frames;
    std::vector<std::uint8_t> bytes(BlockBytes);
    for (std::size_t at = 0; at + BlockBytes <= n; at += BlockBytes + pause(gen)) {
        for (int i = 0; i < BlockBytes; ++i)
            bytes[i] = static_cast<std::uint8_t>(std::clamp(std::lround(128.0 + Headroom * x[at + i] / peak), 0L, 255L));
        frames.push_back(passby::frameFromBytes(at / fs, bytes));
    }
    return frames;
}

} // namespace synthetic
