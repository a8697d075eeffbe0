// SPDX-License-Identifier: GPL-3.0-or-later
#include "blocks.h"

#include "concurrency/cores.h"
#include "concurrency/two_halves.h"
#include "analysis/room.h"
#include "analysis/text.h"
#include "passby/methods.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <numbers>
#include <system_error>
#include <thread>

namespace filemeasure {

bool refusedAsShort(const passby::Result& r)
{
    return !r.ok && sa::trimmed(r.reason).starts_with(passby::reason::TooShort);
}

std::jthread planBeside(const passby::Options& options, double rate)
{
    if (!analysedAtOwnRate(rate) || concurrency::usableCores() < 2 || sa::memoryLimited())
        return {};
    try {
        return std::jthread([options, n = blockSamplesAt(rate)] {
            try {
                passby::prepare(options, n);
            } catch (...) {
                // whatever failed here the analysis meets again where it plans for itself, and
                // says so
            }
        });
    } catch (const std::system_error&) {
        return {}; // no thread to spare: the analysis plans them itself
    }
}

std::size_t blockSamplesAt(double rate)
{
    return std::max(passby::MinFrameSamples, static_cast<std::size_t>(std::lround(CaptureBlockSamples * rate / recording::TargetRate)));
}

BlockLevels::BlockLevels(std::size_t blockSize, double rate)
    : blockSize_(blockSize), a_(static_cast<float>(std::exp(-2.0 * std::numbers::pi * HighPassHz / rate))),
      pending_(Lanes * blockSize)
{
}

// The samples are held lane by lane: sample i of the k-th pending block at i * Lanes + k, so that
// the filter steps through the Lanes blocks side by side in contiguous floats (vector instructions).
void BlockLevels::add(std::span<const float> x)
{
    while (!x.empty()) {
        const std::size_t lane = filled_ / blockSize_, at = filled_ % blockSize_;
        const std::size_t n = std::min(x.size(), blockSize_ - at);
        float* to = pending_.data() + at * Lanes + lane;
        for (std::size_t i = 0; i < n; ++i)
            to[i * Lanes] = x[i];
        filled_ += n;
        x = x.subspan(n);
        if (filled_ == pending_.size())
            run(Lanes);
    }
}

std::vector<double> BlockLevels::finish()
{
    run(filled_ / blockSize_);
    return std::move(levels_);
}

// The filter starts afresh in each block (it settles within a few ms), so that Lanes blocks run
// side by side (the lanes past `lanes` hold what an earlier run left, and are dropped).
void BlockLevels::run(std::size_t lanes)
{
    if (lanes > 0 && blockSize_ > 1) {
        float y[Lanes] = {}, sum[Lanes] = {}, previous[Lanes];
        const float* x = pending_.data();
        std::copy_n(x, Lanes, previous);
        for (std::size_t i = 1; i < blockSize_; ++i) {
            const float* now = x + i * Lanes;
            for (std::size_t k = 0; k < Lanes; ++k) {
                y[k] = a_ * (y[k] + now[k] - previous[k]);
                sum[k] += y[k] * y[k];
                previous[k] = now[k];
            }
        }
        levels_.insert(levels_.end(), sum, sum + lanes);
    }
    filled_ = 0;
}

BlockRange passWindow(const std::vector<double>& level, std::size_t maxBlocks, std::span<const BlockRange> refused)
{
    const std::size_t blocks = level.size();
    if (blocks <= maxBlocks)
        return {0, blocks};
    // A knock or a click fills a block or two: the median of KnockBlocks leaves it out. A pass stays
    // loud for longer; the mean over SmoothBlocks evens out the noise of single blocks.
    std::vector<double> steady(blocks), smooth(blocks);
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t from = std::min(b >= KnockBlocks / 2 ? b - KnockBlocks / 2 : 0, blocks - KnockBlocks);
        double around[KnockBlocks];
        std::copy_n(level.begin() + static_cast<std::ptrdiff_t>(from), KnockBlocks, around);
        std::nth_element(around, around + KnockBlocks / 2, around + KnockBlocks);
        steady[b] = around[KnockBlocks / 2];
    }
    double running = 0.0;
    for (std::size_t b = 0; b < blocks + SmoothBlocks / 2; ++b) {
        if (b < blocks)
            running += steady[b];
        if (b >= SmoothBlocks)
            running -= steady[b - SmoothBlocks];
        if (b >= SmoothBlocks / 2) {
            const std::size_t centre = b - SmoothBlocks / 2;
            const std::size_t first = b >= SmoothBlocks - 1 ? b - SmoothBlocks + 1 : 0, last = std::min(b, blocks - 1);
            smooth[centre] = running / static_cast<double>(last - first + 1);
        }
    }
    const auto outside = [&](std::size_t b) {
        return std::none_of(refused.begin(), refused.end(),
                            [b](const BlockRange& r) { return b >= r.first && b < r.first + r.count; });
    };
    std::size_t loudest = blocks;
    for (std::size_t b = 0; b < blocks; ++b)
        if (outside(b) && (loudest == blocks || smooth[b] > smooth[loudest]))
            loudest = b;
    if (loudest == blocks)
        return {0, blocks};
    // The background: the level most of the recording stays above.
    std::vector<double> sorted = smooth;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(blocks / 4), sorted.end());
    const double background = sorted[blocks / 4];
    // How long the pass is loud, above half its height over the background: about 2 d / v, the time
    // the Doppler shift takes to swing. The stretch analysed holds PassWidths of it on each side,
    // so that the curve reaches its flat parts, and at least MinBlocks.
    const double half = 0.5 * (smooth[loudest] + background);
    std::size_t from = loudest, to = loudest;
    while (from > 0 && smooth[from - 1] >= half)
        --from;
    while (to + 1 < blocks && smooth[to + 1] >= half)
        ++to;
    const std::size_t side = std::max(MinBlocks / 2, PassWidths * (to - from + 1));
    const std::size_t count = std::min(maxBlocks, 2 * side + 1);
    // Centred on the pass, and moved inside the recording where it is near the start or the end.
    const std::size_t first = std::min(loudest >= count / 2 ? loudest - count / 2 : 0, blocks - count);
    return {first, count};
}

std::optional<std::vector<passby::Frame>> readBlocks(const std::string& path, double rate, std::size_t blockSize,
                                                     BlockRange range)
{
    return readBlocks(recording::SoundFile(path), rate, blockSize, range);
}

namespace {

// Blocks `range` of the file at `rate` into `frames`, from its read in one go: false where that
// read failed, with its message in `error` where given.
bool readInto(const recording::SoundFile& file, double rate, std::size_t blockSize, BlockRange range,
              std::vector<passby::Frame>& frames, std::string* error = nullptr)
{
    frames.reserve(range.count);
    const recording::Decoded part = file.readPartAt(
        rate, range.first * blockSize, range.count * blockSize, [&](std::span<const float> x, const recording::Decoded&) {
            while (!x.empty()) {
                if (frames.empty() || frames.back().samples.size() == blockSize) {
                    const double time = static_cast<double>((range.first + frames.size()) * blockSize) / rate;
                    frames.push_back({time, {}});
                    frames.back().samples.reserve(blockSize);
                }
                std::vector<float>& block = frames.back().samples;
                const std::size_t n = std::min(x.size(), blockSize - block.size());
                block.insert(block.end(), x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n));
                x = x.subspan(n);
            }
        });
    if (!part.ok) {
        if (error)
            *error = part.error;
        return false;
    }
    if (!frames.empty() && frames.back().samples.size() < blockSize)
        frames.pop_back();
    return true;
}

} // namespace

std::optional<std::vector<passby::Frame>> readBlocks(const recording::SoundFile& file, double rate, std::size_t blockSize,
                                                     BlockRange range, std::string* error, concurrency::Helper& helper)
{
    // A stretch of a file read from exact samples at its own rate in two halves side by side: each
    // half's samples are those of the reading in one go (as the scan's halves are), and the blocks'
    // memory is taken on both cores. Where either half is not read whole (the file ended or changed
    // since the scan), the stretch in one go says what there is.
    const recording::Decoded& info = file.info();
    if (info.ok && info.exactSeek && rate == info.sourceRate && range.count >= 2 * MinHalfBlocks) {
        const std::size_t early = range.count / 2;
        const BlockRange halves[2] = {{range.first, early}, {range.first + early, range.count - early}};
        std::vector<passby::Frame> read[2];
        bool whole[2] = {false, false};
        concurrency::inTwoHalves(helper, 2, 2, [&](int first, int last) {
            for (int k = first; k < last; ++k)
                whole[k] = readInto(file, rate, blockSize, halves[k], read[k]) && read[k].size() == halves[k].count;
        });
        if (whole[0] && whole[1]) {
            std::vector<passby::Frame> frames = std::move(read[0]);
            frames.reserve(range.count);
            std::move(read[1].begin(), read[1].end(), std::back_inserter(frames));
            return frames;
        }
    }
    std::vector<passby::Frame> frames;
    if (!readInto(file, rate, blockSize, range, frames, error))
        return std::nullopt;
    return frames;
}

BlockRange passWindow(std::span<const float> samples, std::size_t blockSize, std::size_t maxBlocks,
                      std::span<const BlockRange> refused)
{
    if (blockSize < 2)
        return {0, 0};
    const double rate = static_cast<double>(blockSize) * recording::TargetRate / CaptureBlockSamples;
    BlockLevels levels(blockSize, rate);
    levels.add(samples);
    return passWindow(levels.finish(), maxBlocks, refused);
}

// The halves meet at a block's start: the level filter starts afresh in each block, so that
// nothing is lost there.
std::optional<std::vector<double>> levelsInHalves(const std::string& path, const recording::Decoded& file,
                                                  concurrency::Helper& helper)
{
    if (!file.ok || !file.exactSeek)
        return std::nullopt;
    return levelsInHalves(recording::SoundFile(path), helper);
}

std::optional<std::vector<double>> levelsInHalves(const recording::SoundFile& sound, concurrency::Helper& helper)
{
    const recording::Decoded& file = sound.info();
    if (!file.ok || !file.exactSeek || !analysedAtOwnRate(file.sourceRate) || concurrency::usableCores() < 2)
        return std::nullopt;
    const std::size_t blockSize = blockSamplesAt(file.sourceRate);
    const std::size_t blocks = file.frames / blockSize;
    if (blocks < 2 * MinBlocks)
        return std::nullopt;
    const std::size_t early = blocks / 2;
    const std::uint64_t from[2] = {0, early * blockSize};
    const std::uint64_t count[2] = {early * blockSize, std::numeric_limits<std::uint64_t>::max()};
    std::array<BlockLevels, 2> levels{BlockLevels(blockSize, file.sourceRate), BlockLevels(blockSize, file.sourceRate)};
    std::array<recording::Decoded, 2> read;
    concurrency::inTwoHalves(helper, 2, 2, [&](int first, int last) {
        for (int k = first; k < last; ++k)
        {
            const recording::Take take = [&levels, k](std::span<const float> x, const recording::Decoded&) { levels[k].add(x); };
            read[k] = sound.read({0.0, from[k], count[k], &take});
        }
    });
    std::vector<double> level = levels[0].finish();
    if (!read[0].ok || !read[1].ok || level.size() != early || std::max(read[0].peak, read[1].peak) <= recording::SilencePeak)
        return std::nullopt;
    const std::vector<double> rest = levels[1].finish();
    level.insert(level.end(), rest.begin(), rest.end());
    return level;
}

} // namespace filemeasure
