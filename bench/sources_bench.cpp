// SPDX-License-Identifier: GPL-3.0-or-later
// How honest the stated uncertainty is: each row of the real-sounding sources measured over many
// seeds (other noise, phases, gusts and level), with the share of seeds whose error lies within 2.5
// of its stated ± (goal: 95 % at least), the share within max(1 km/h, 1.5 %), the refusals, and the
// median time of one analysis, and the mean signed error as a share of the speed. `sources_bench
// [seeds] [all|noise] [ROW]`: with "all" also the rows not read well enough yet, with "noise" the
// synthetic table's rows of broadband noise only instead; with a row's name that row only.
// SOURCES_BENCH_EACH=1 shows every seed.

#include "passby/sources.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const int seeds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const std::string which = argc > 2 ? argv[2] : "";
    std::vector<sources::Source> rows = which == "noise" ? sources::noiseOnly() : sources::table();
    if (which == "all")
        for (auto& k : sources::notYet())
            rows.push_back(k);
    std::printf("%-34s %6s %5s %8s %8s %8s %8s %9s %8s\n", "row", "true", "seeds", "refused", "in2.5σ", "in1.5%", "medσ",
                "ms/fit", "mean%");
    const std::string only = argc > 3 ? argv[3] : "";
    for (const sources::Source& k : rows) {
        if (!only.empty() && k.name != only)
            continue;
        int refused = 0, honest = 0, precise = 0, measured = 0;
        std::vector<double> sigmas, times;
        double bias = 0.0;
        for (int s = 0; s < seeds; ++s) {
            const auto frames = sources::framesOf(k, 1000u + 37u * static_cast<unsigned>(s));
            const auto start = std::chrono::steady_clock::now();
            const passby::Result r = passby::analyse(frames, sources::optionsOf(k));
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            if (!r.ok) {
                if (std::getenv("SOURCES_BENCH_EACH"))
                    std::printf("  seed %2d  refused: %s\n", s, r.reason.c_str());
                ++refused;
                continue;
            }
            ++measured;
            const double error = std::abs(r.speed - k.p.speedKmh);
            if (std::getenv("SOURCES_BENCH_EACH"))
                std::printf("  seed %2d  %7.2f ± %5.2f  error %+6.2f  z %5.1f  lines %zu  heard %d  %s\n", s, r.speed,
                            r.speedUncertainty, r.speed - k.p.speedKmh, error / r.speedUncertainty, r.tones.size(),
                            r.passHeard, r.method == passby::Method::Tonal ? "tonal" : "broadband");
            honest += error <= 2.5 * r.speedUncertainty;
            precise += error <= std::max(1.0, 0.015 * k.p.speedKmh);
            sigmas.push_back(r.speedUncertainty);
            bias += (r.speed - k.p.speedKmh) / k.p.speedKmh;
        }
        std::sort(sigmas.begin(), sigmas.end());
        std::sort(times.begin(), times.end());
        const double share = measured ? 100.0 * honest / measured : 0.0;
        std::printf("%-34s %6.1f %5d %8d %7.0f%% %7.0f%% %8.2f %9.0f %+8.2f\n", k.name.c_str(), k.p.speedKmh, seeds, refused,
                    share, measured ? 100.0 * precise / measured : 0.0, sigmas.empty() ? 0.0 : sigmas[sigmas.size() / 2],
                    times[times.size() / 2], measured ? 100.0 * bias / measured : 0.0);
    }
    return 0;
}
