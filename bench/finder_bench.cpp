// SPDX-License-Identifier: GPL-3.0-or-later
// Times the pass finder over a long drawn recording fed block by block, against one pass of plain
// FFTW transforms over the same signal (4096 points, the pieces following each other), in the same
// run, and prints both against real time, the finder's time against the transforms', and the
// score of its lines against the truth.
//
//   finder_bench [--minutes M] [--per-minute P] [--seed S] [--five] [--live] [--table]
//       default: 60 minutes, a pass a minute, seed 1, blocks of 2205 samples as a file is read;
//       --five: the fixed three minutes with five passes; --live: blocks of 2249 … 4410 samples,
//       not one signal, as a capture's; --table: the true and found passes side by side.

#include "long_recording.h"
#include "passby/finder.h"

#include <fftw3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

} // namespace

int main(int argc, char** argv)
{
    double minutes = 60.0, perMinute = 1.0;
    unsigned seed = 1;
    bool five = false, live = false, table = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--minutes" && hasValue)
            minutes = std::atof(argv[++i]);
        else if (a == "--per-minute" && hasValue)
            perMinute = std::atof(argv[++i]);
        else if (a == "--seed" && hasValue)
            seed = static_cast<unsigned>(std::atol(argv[++i]));
        else if (a == "--five")
            five = true;
        else if (a == "--live")
            live = true;
        else if (a == "--table")
            table = true;
        else {
            std::fputs("usage: finder_bench [--minutes M] [--per-minute P] [--seed S] [--five] [--live] [--table]\n", stderr);
            return 2;
        }
    }
    const longrecording::Recording rec = five ? longrecording::fiveInThreeMinutes() : longrecording::draw(seed, minutes, perMinute);

    // The reference: one 4096-point real transform after another over the signal.
    constexpr int FftSize = 4096;
    double* in = fftw_alloc_real(FftSize);
    fftw_complex* out = fftw_alloc_complex(FftSize / 2 + 1);
    const fftw_plan plan = fftw_plan_dft_r2c_1d(FftSize, in, out, FFTW_MEASURE);

    passby::Options o;
    o.sampleRate = rec.rate;
    o.temperature = rec.temperature;
    o.oneSignal = !live;
    passby::PassFinder finder(o);
    longrecording::Renderer render(rec);
    std::mt19937 lengths(seed);
    std::uniform_int_distribution<std::size_t> liveBlock(2249, 4410);
    std::vector<passby::FoundPass> passes;
    Clock::duration finderTime{}, fftTime{};
    std::size_t at = 0;
    std::vector<double> pending; // samples not yet transformed by the reference
    for (;;) {
        const std::size_t block = live ? liveBlock(lengths) : 2205;
        const std::vector<double> x = render.next(block);
        if (x.size() < block)
            break;
        pending.insert(pending.end(), x.begin(), x.end());
        const auto t0 = Clock::now();
        std::size_t used = 0;
        for (; used + FftSize <= pending.size(); used += FftSize) {
            std::copy(pending.begin() + static_cast<long>(used), pending.begin() + static_cast<long>(used + FftSize), in);
            fftw_execute(plan);
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(used));
        const auto t1 = Clock::now();
        passby::Frame f;
        f.time = static_cast<double>(at) / rec.rate;
        f.samples.assign(x.begin(), x.end());
        at += block;
        for (auto& p : finder.push(std::move(f)))
            passes.push_back(std::move(p));
        const auto t2 = Clock::now();
        fftTime += t1 - t0;
        finderTime += t2 - t1;
    }
    const auto t0 = Clock::now();
    for (auto& p : finder.finish())
        passes.push_back(std::move(p));
    finderTime += Clock::now() - t0;
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);

    std::vector<longrecording::Found> found;
    for (const auto& p : passes) {
        longrecording::Found f;
        f.passS = p.time;
        if (p.result.ok) {
            f.speedKmh = p.result.speed;
            f.uncertaintyKmh = p.result.speedUncertainty;
        } else {
            f.reason = p.result.reason;
        }
        found.push_back(f);
    }
    const longrecording::Score s = longrecording::score(longrecording::truthOf(rec), found);
    const double audio = static_cast<double>(at) / rec.rate;
    if (table)
        std::fputs(s.table.c_str(), stdout);
    std::fputs(s.summary().c_str(), stdout);
    std::printf("signal %.1f s (%s, seed %u, %s blocks)\n", audio, five ? "five in three minutes" : "drawn", seed,
                live ? "live" : "file");
    std::printf("finder    %.3f s: %.1f x real time\n", seconds(finderTime), audio / seconds(finderTime));
    std::printf("FFT pass  %.3f s: %.1f x real time\n", seconds(fftTime), audio / seconds(fftTime));
    std::printf("finder / FFT pass: %.1f\n", seconds(finderTime) / seconds(fftTime));
    std::printf("finder's time for an hour: %.1f s (goal of 100 x real time: 36 s for the whole program)\n",
                seconds(finderTime) * 3600.0 / audio);
    return 0;
}
