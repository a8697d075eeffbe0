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

// Emission time for reception time t over a path whose closest point is `d` m away: Newton's method
// on g(tau) = tau + r(tau)/c - t.
double retarded(const PassBy& p, double t, double d)
{
    const double c = soundSpeed(p), v = p.speedKmh / 3.6;
    double tau = t - d / c;
    for (int i = 0; i < 50; ++i) {
        const double x = v * (tau - p.passTime);
        const double r = std::hypot(d, x);
        const double g = tau + r / c - t;
        const double dg = 1.0 + v * x / (r * c);
        const double next = tau - g / dg;
        if (std::abs(next - tau) < 1e-13)
            return next;
        tau = next;
    }
    return tau;
}

double retarded(const PassBy& p, double t) { return retarded(p, t, p.distance); }

double range(const PassBy& p, double tau, double d) { return std::hypot(d, p.speedKmh / 3.6 * (tau - p.passTime)); }
double range(const PassBy& p, double tau) { return range(p, tau, p.distance); }

// How much tone k sounds at emission time tau: 0 … 1, with 10 ms ramps at the blasts' edges.
double gate(const PassBy& p, std::size_t k, double tau)
{
    constexpr double Ramp = 0.01;
    double g = 1.0;
    if (!p.blasts.empty()) {
        g = 0.0;
        for (const Gate& b : p.blasts)
            g = std::max(g, std::clamp(std::min(tau - b.from, b.to - tau) / Ramp, 0.0, 1.0));
    }
    if (p.alternate > 0.0 && k < 2) {
        const double phase = std::fmod(std::abs(tau) / p.alternate, 2.0);
        const double inTurn = k == 0 ? phase : phase - 1.0; // 0 … 1 while tone k sounds
        const double edge = std::clamp(std::min(inTurn, 1.0 - inTurn) * p.alternate / Ramp, 0.0, 1.0);
        g *= inTurn >= 0.0 && inTurn <= 1.0 ? edge : 0.0;
    }
    return g * g * (3.0 - 2.0 * g); // smooth at both ends of a ramp
}

double level(const PassBy& p, std::size_t k) { return k < p.levels.size() ? p.levels[k] : 1.0 / (k + 1.0); }

// Noise at `rate` through a one-pole low-pass at `corner` Hz, unit RMS.
std::vector<double> lowNoise(double rate, double corner, std::size_t n, std::mt19937& gen)
{
    std::normal_distribution<double> white(0.0, 1.0);
    const double a = std::exp(-2.0 * std::numbers::pi * corner / rate);
    std::vector<double> y(n);
    double last = 0.0, sq = 0.0;
    for (double& v : y) {
        last = a * last + (1.0 - a) * white(gen);
        v = last;
        sq += v * v;
    }
    const double rms = std::sqrt(sq / std::max<std::size_t>(n, 1));
    for (double& v : y)
        v /= rms > 0.0 ? rms : 1.0;
    return y;
}

// Noise through parallel two-pole resonators at `rate`, unit RMS. The white input is drawn twice
// from the same state of `gen`, once for each resonator's RMS and once to add their outputs, so that
// a long span at four times the sample rate holds only the sum.
std::vector<double> bandNoise(const PassBy& p, double rate, std::size_t n, std::mt19937& gen)
{
    struct Resonator {
        double a1 = 0.0, a2 = 0.0, y1 = 0.0, y2 = 0.0, sq = 0.0, rms = 1.0;
        double step(double x)
        {
            const double y = x + a1 * y1 + a2 * y2;
            y2 = y1;
            y1 = y;
            return y;
        }
    };
    std::vector<Resonator> bands;
    for (const Resonance& b : p.bands) {
        const double w = 2.0 * std::numbers::pi * b.frequency / rate;
        const double radius = std::exp(-w / (2.0 * b.q));
        bands.push_back({2.0 * radius * std::cos(w), -radius * radius});
    }
    const std::mt19937 start = gen;
    std::normal_distribution<double> white(0.0, 1.0);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = white(gen);
        for (Resonator& r : bands) {
            const double y = r.step(x);
            r.sq += y * y;
        }
    }
    for (Resonator& r : bands) {
        r.rms = std::sqrt(r.sq / n);
        r.y1 = r.y2 = 0.0;
    }
    std::mt19937 again = start;
    std::normal_distribution<double> same(0.0, 1.0);
    std::vector<double> out(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = same(again);
        for (Resonator& r : bands)
            out[i] += r.step(x) / r.rms;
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

double emittedAt(const PassBy& p, double t) { return retarded(p, t); }

std::vector<Gate> blastsEvery(double from, double to, double length, double period)
{
    std::vector<Gate> g;
    for (double t = from; t < to; t += period)
        g.push_back({t, std::min(t + length, to)});
    return g;
}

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
        power += 0.5 * level(p, k) * level(p, k);
    // Gusts: low-passed noise whose envelope swells and dies down over seconds.
    std::vector<double> wind, gusts;
    if (p.wind > 0.0) {
        wind = lowNoise(fs, 120.0, n, gen);
        gusts = lowNoise(fs, 0.4, n, gen);
    }
    const double mirror = std::hypot(p.distance, 2.0 * p.mirrorHeight);
    const double ridePhase = p.rideDb > 0.0 ? phase(gen) : 0.0;
    const double sigma = std::sqrt(power / std::pow(10.0, p.snrDb / 10.0));
    std::normal_distribution<double> background(0.0, 1.0);
    const double tPass = heardPass(p), swellWidth = std::max(0.3, 4.0 * p.distance / (p.speedKmh / 3.6));

    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = i / fs;
        const double tau = retarded(p, t);
        double s = 0.0;
        for (std::size_t k = 0; k < p.tones.size(); ++k)
            if (const double g = gate(p, k, tau); g > 0.0)
                s += g * level(p, k) * std::sin(2.0 * std::numbers::pi * p.tones[k] * tau + phases[k]);
        double bandsAt = 0.0;
        if (!noise.empty()) {
            // Cubic (Catmull-Rom) interpolation of the source noise at the emission time.
            const double at = (tau - tauStart) * rate;
            const auto j = std::clamp<std::size_t>(static_cast<std::size_t>(at), 1, noise.size() - 3);
            const double u = at - j;
            const double a = noise[j - 1], b = noise[j], c = noise[j + 1], d = noise[j + 2];
            bandsAt = p.bandsLevel
                      * (b + 0.5 * u * (c - a + u * (2.0 * a - 5.0 * b + 4.0 * c - d + u * (3.0 * (b - c) + d - a))));
        }
        const double near = p.distance / range(p, tau);
        double heard = s * near + bandsAt * std::pow(near, p.bandsFalloff);
        if (p.reflection > 0.0) {
            // The ground's copy: the same tones from the mirror source, later and weaker.
            const double tm = retarded(p, t, mirror);
            double sm = 0.0;
            for (std::size_t k = 0; k < p.tones.size(); ++k)
                if (const double g = gate(p, k, tm); g > 0.0)
                    sm += g * level(p, k) * std::sin(2.0 * std::numbers::pi * p.tones[k] * tm + phases[k]);
            heard += p.reflection * sm * p.distance / range(p, tm, mirror);
        }
        if (!wind.empty())
            heard += p.wind * wind[i] * std::exp(1.2 * gusts[i] - 0.72); // mean square about one
        const double swell = 1.0 + p.swell * std::exp(-std::pow((t - tPass) / swellWidth, 2));
        heard += sigma * swell * background(gen);
        x[i] = heard * std::pow(10.0, p.rideDb / 20.0 * std::sin(2.0 * std::numbers::pi * t / 2.7 + ridePhase));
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
