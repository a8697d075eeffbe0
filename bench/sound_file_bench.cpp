// SPDX-License-Identifier: GPL-3.0-or-later
// Helper of measure_bench.sh.
//   sound_file_bench write FILE   writes a 60 s, 48 kHz, 16-bit stereo WAV of a pass-by (a 733 Hz
//                                 source with two harmonics at 60 km/h, 5 m away, closest at 30 s)
//   sound_file_bench parts FILE RUNS
//                                 times the parts of "aurelix --measure FILE" in this process, median
//                                 of RUNS: the scan (decoding, mixing, the level of each block,
//                                 at the file's rate), finding the stretch of the pass, reading
//                                 that stretch into blocks, and the pass-by analysis

#include "filemeasure/blocks.h"
#include "passby/passby.h"
#include "passby/synthetic.h"
#include "recording/sound_file.h"

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int write(const std::string& path)
{
    synthetic::PassBy p;
    p.speedKmh = 60.0;
    p.distance = 5.0;
    p.temperature = 20.0;
    p.passTime = 30.0;
    p.duration = 60.0;
    p.tones = {733.0, 1466.0, 2199.0};
    p.snrDb = 25.0;
    p.sampleRate = 48000.0;
    const std::vector<float> mono = synthetic::signal(p);
    std::vector<float> stereo(2 * mono.size());
    for (std::size_t i = 0; i < mono.size(); ++i) {
        stereo[2 * i] = 0.8f * mono[i];
        stereo[2 * i + 1] = 0.6f * mono[i];
    }
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        std::fprintf(stderr, "sound_file_bench: %s\n", sf_strerror(nullptr));
        return 1;
    }
    const auto frames = static_cast<sf_count_t>(mono.size());
    const bool ok = sf_writef_float(file, stereo.data(), frames) == frames;
    sf_close(file);
    return ok ? 0 : 1;
}

int parts(const std::string& path, int runs)
{
    std::vector<double> read, find, cut, analyse;
    passby::Result result;
    for (int r = 0; r < runs; ++r) {
        // As the program scans: the file opened once, the halves side by side where it can, else in
        // one go.
        auto start = Clock::now();
        const recording::SoundFile sound(path);
        const recording::Decoded& d = sound.info();
        if (!d.ok || !d.exactSeek) {
            std::fprintf(stderr, "sound_file_bench: %s\n", d.ok ? "the file cannot be read in parts" : d.error.c_str());
            return 1;
        }
        std::optional<std::vector<double>> level = filemeasure::levelsInHalves(sound);
        if (!level) {
            filemeasure::BlockLevels levels(filemeasure::blockSamplesAt(d.sourceRate), d.sourceRate);
            const recording::Take take = [&](std::span<const float> x, const recording::Decoded&) { levels.add(x); };
            sound.read({0.0, 0, UINT64_MAX, &take});
            level = levels.finish();
        }
        read.push_back(msSince(start));
        start = Clock::now();
        const std::size_t block = filemeasure::blockSamplesAt(d.sourceRate);
        const filemeasure::BlockRange window = filemeasure::passWindow(*level, filemeasure::WindowBlocks);
        find.push_back(msSince(start));
        start = Clock::now();
        const auto frames = filemeasure::readBlocks(sound, d.rate, block, window);
        cut.push_back(msSince(start));
        if (!frames) {
            std::fprintf(stderr, "sound_file_bench: the stretch cannot be read\n");
            return 1;
        }
        passby::Options o;
        o.sampleRate = d.rate;
        o.temperature = 20.0;
        start = Clock::now();
        result = passby::analyse(*frames, o);
        analyse.push_back(msSince(start));
    }
    const double total = median(read) + median(find) + median(cut) + median(analyse);
    auto share = [&](const std::vector<double>& v) { return 100 * median(v) / total; };
    std::printf("parts in one process, median of %d: scan (decoding, mixing, block levels) %.1f ms (%.0f %%), "
                "finding the pass %.1f ms (%.0f %%), reading its stretch into blocks %.1f ms (%.0f %%), "
                "pass-by analysis %.1f ms (%.0f %%); result %.1f km/h\n",
                runs, median(read), share(read), median(find), share(find), median(cut), share(cut),
                median(analyse), share(analyse), result.ok ? result.speed : 0.0);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc == 3)
        return write(argv[2]);
    if (mode == "parts" && argc == 4)
        return parts(argv[2], std::max(1, std::atoi(argv[3])));
    std::fprintf(stderr, "usage: sound_file_bench write FILE | parts FILE RUNS\n");
    return 2;
}
