// SPDX-License-Identifier: GPL-3.0-or-later
#include "measure.h"

#include "analysis/readout_numbers.h"
#include "concurrency/two_halves.h"
#include "passby/passby.h"
#include "recording/sound_file.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace cli {

namespace {

// The text without the white space at its ends.
std::string trimmed(std::string_view text)
{
    constexpr std::string_view space = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(space) - first + 1));
}

// One line on stderr, whatever the text holds.
Answer failed(int status, const std::string& program, std::string message)
{
    std::replace(message.begin(), message.end(), '\n', ' ');
    return {status, {}, program + ": " + trimmed(message) + "\n"};
}

// The rates the analysis runs at as they are (its spectra keep their resolution in Hz, as the
// blocks keep their length in time, at least the 256 samples a spectrum needs); a file above
// HighestOwnRate is resampled to the capture's rate. Below BroadbandRate the spectrum is too narrow
// for the broadband fit (a grid of 0.2 % steps from 150 Hz to 0.45 of the rate, of more than 1200
// steps), which also seeds the tonal one in most recordings: where the analysis at the file's own
// rate refuses, it is tried again on the file resampled to BroadbandRate, not higher. Above the
// file's own band resampled sound is empty, and the resampler's fixed edge passes for a spectrum
// that does not shift or for a line; the nearer the rate, the narrower that band (a pass at 5 kHz
// resampled to 44.1 kHz was refused, "Die Frequenz fällt nicht").
constexpr double BroadbandRate = 4000.0;
constexpr double HighestOwnRate = 96000.0;

bool analysedAtOwnRate(double rate) { return rate <= HighestOwnRate; }

// Blocks [range.first, + range.count) of a signal held in memory, analysed; times from its start.
passby::Result analyseBlocks(std::span<const float> samples, double rate, std::size_t blockSize, BlockRange range,
                             const passby::Options& options)
{
    const std::size_t at = range.first * blockSize;
    const std::vector<passby::Frame> frames = passby::framesFromSignal(
        samples.subspan(at, range.count * blockSize), rate, blockSize, static_cast<double>(at) / rate);
    return passby::analyse(frames, options);
}

} // namespace

std::size_t blockSamplesAt(double rate)
{
    return std::max(passby::MinFrameSamples, static_cast<std::size_t>(std::lround(BlockSamples * rate / recording::TargetRate)));
}

BlockLevels::BlockLevels(std::size_t blockSize, double rate)
    : blockSize_(blockSize), a_(static_cast<float>(std::exp(-2.0 * std::numbers::pi * HighPassHz / rate))),
      pending_(Lanes * blockSize)
{
}

void BlockLevels::add(std::span<const float> x)
{
    while (!x.empty()) {
        const std::size_t n = std::min(x.size(), pending_.size() - filled_);
        std::copy_n(x.begin(), n, pending_.begin() + static_cast<std::ptrdiff_t>(filled_));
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
// side by side (the lanes past `lanes` repeat the first block, and are dropped).
void BlockLevels::run(std::size_t lanes)
{
    if (lanes > 0 && blockSize_ > 1) {
        const float* block[Lanes];
        float y[Lanes] = {}, sum[Lanes] = {}, previous[Lanes];
        for (std::size_t k = 0; k < Lanes; ++k) {
            block[k] = pending_.data() + (k < lanes ? k : 0) * blockSize_;
            previous[k] = block[k][0];
        }
        for (std::size_t i = 1; i < blockSize_; ++i)
            for (std::size_t k = 0; k < Lanes; ++k) {
                const float x = block[k][i];
                y[k] = a_ * (y[k] + x - previous[k]);
                sum[k] += y[k] * y[k];
                previous[k] = x;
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
    std::vector<passby::Frame> frames;
    frames.reserve(range.count);
    const recording::Decoded part = recording::readSoundFilePart(
        path, range.first * blockSize, range.count * blockSize, [&](std::span<const float> x, const recording::Decoded&) {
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
    if (!part.ok)
        return std::nullopt;
    if (!frames.empty() && frames.back().samples.size() < blockSize)
        frames.pop_back();
    return frames;
}

BlockRange passWindow(std::span<const float> samples, std::size_t blockSize, std::size_t maxBlocks,
                      std::span<const BlockRange> refused)
{
    if (blockSize < 2)
        return {0, 0};
    const double rate = static_cast<double>(blockSize) * recording::TargetRate / BlockSamples;
    BlockLevels levels(blockSize, rate);
    levels.add(samples);
    return passWindow(levels.finish(), maxBlocks, refused);
}

// The halves meet at a block's start: the level filter starts afresh in each block, so that
// nothing is lost there.
std::optional<std::vector<double>> levelsInHalves(const std::string& path, const recording::Decoded& file)
{
    if (!file.exactSeek || !analysedAtOwnRate(file.sourceRate) || std::thread::hardware_concurrency() < 2)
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
    concurrency::inTwoHalves(2, 2, [&](int first, int last) {
        for (int k = first; k < last; ++k)
            read[k] = recording::readSoundFilePart(path, from[k], count[k], [&levels, k](std::span<const float> x, const recording::Decoded&) {
                levels[k].add(x);
            });
    });
    std::vector<double> level = levels[0].finish();
    if (!read[0].ok || !read[1].ok || level.size() != early || std::max(read[0].peak, read[1].peak) <= recording::SilencePeak)
        return std::nullopt;
    const std::vector<double> rest = levels[1].finish();
    level.insert(level.end(), rest.begin(), rest.end());
    return level;
}

namespace {

Answer measureFile(const MeasureRequest& request, const std::string& program)
{
    // The file is scanned first for the level of each block, at its own rate where the analysis
    // works at it (the resampling of the whole file would cost more than its analysis), and without
    // keeping it where a part can be read again from its exact first sample: then only the stretch
    // around the pass is read into blocks, and a minute of sound never sits in memory.
    const std::string& path = request.file;
    const recording::Decoded file = recording::probeSoundFile(path);
    if (!file.ok)
        return failed(Unreadable, program, file.error);

    passby::Options options;
    options.sampleRate = file.sourceRate;
    options.temperature = request.temperature;
    // The analysis's transforms are planned beside the reading (they take milliseconds, and depend
    // only on the rate and the block length), on a second core where there is one; the analysis
    // does not wait for the planning, it waits only for a plan it needs that is being made.
    std::jthread planning;
    if (analysedAtOwnRate(file.sourceRate) && std::thread::hardware_concurrency() > 1) {
        try {
            planning = std::jthread([options, n = blockSamplesAt(file.sourceRate)] {
                try {
                    passby::prepare(options, n);
                } catch (...) {
                    // out of memory: the analysis plans what it needs itself, or says so
                }
            });
        } catch (const std::system_error&) {
            // no thread to spare: the analysis plans them itself
        }
    }

    std::vector<double> level;
    bool keep = false;
    std::vector<float> kept;
    if (auto halves = levelsInHalves(path, file)) {
        level = std::move(*halves);
    } else {
        std::optional<BlockLevels> levels;
        const recording::Decoded scan =
            recording::scanSoundFile(path, [&](std::span<const float> x, const recording::Decoded& f) {
                if (!levels) {
                    levels.emplace(blockSamplesAt(f.rate), f.rate);
                    keep = !f.exactSeek && analysedAtOwnRate(f.rate);
                }
                levels->add(x);
                if (keep)
                    kept.insert(kept.end(), x.begin(), x.end());
                // Beyond what the whole analysis takes, its parts are decoded again instead.
                if (keep && kept.size() > MaxWholeSamples) {
                    keep = false;
                    kept = {};
                }
            });
        if (!scan.ok)
            return failed(Unreadable, program, scan.error);
        options.sampleRate = scan.rate;
        level = levels->finish();
    }
    std::size_t blockSize = blockSamplesAt(options.sampleRate);
    // The whole recording in memory, as a last resort or where it is kept anyway.
    recording::Decoded whole;
    bool inMemory = keep;
    const auto hold = [&](recording::Decoded read) -> bool {
        whole = std::move(read);
        if (!whole.ok)
            return false;
        kept = std::move(whole.samples);
        options.sampleRate = whole.rate;
        blockSize = blockSamplesAt(whole.rate);
        inMemory = true;
        return true;
    };
    const auto holdWhole = [&]() -> bool {
        return inMemory || hold(analysedAtOwnRate(file.sourceRate) ? recording::readSoundFileAtOwnRate(path)
                                                                   : recording::readSoundFile(path));
    };
    // The whole file resampled to `rate` and held, its blocks measured again.
    const auto resampleWhole = [&](double rate) -> bool {
        kept.clear();
        if (!hold(recording::readSoundFileAt(path, rate)))
            return false;
        BlockLevels again(blockSize, options.sampleRate);
        again.add(kept);
        level = again.finish();
        return true;
    };
    if (!analysedAtOwnRate(file.sourceRate) && !resampleWhole(recording::TargetRate))
        return failed(Unreadable, program, whole.error);

    // Only the stretch around the pass, as much as the window's picture holds; times stay the file's.
    // Where the analysis refuses that stretch (the loudest part was something else), the next loudest
    // gets its turn, and at last the whole recording. Nothing where the file cannot be read again.
    const auto analyseStretches = [&]() -> std::optional<passby::Result> {
        const std::size_t blocks = level.size();
        std::vector<BlockRange> refused;
        std::optional<passby::Result> loudest;
        for (;;) {
            const bool whole = refused.size() >= StretchesTried;
            if (whole && blocks * blockSize > MaxWholeSamples) {
                loudest->reason = trimmed(loudest->reason) + " (in den lautesten Stellen; die ganze Aufnahme ist zu lang, "
                                  "um sie auf einmal zu untersuchen)";
                return loudest;
            }
            const BlockRange window = whole ? BlockRange{0, blocks} : passWindow(level, WindowBlocks, refused);
            std::optional<passby::Result> got;
            if (!inMemory)
                if (const auto frames = readBlocks(path, options.sampleRate, blockSize, window))
                    got = passby::analyse(*frames, options);
            if (!got) {
                if (!holdWhole())
                    return std::nullopt;
                got = analyseBlocks(kept, options.sampleRate, blockSize, window, options);
            }
            if (got->ok || window.count >= blocks)
                return got;
            if (!loudest)
                loudest = got;
            refused.push_back(window);
        }
    };
    std::optional<passby::Result> got = analyseStretches();
    if (!got)
        return failed(Unreadable, program, whole.error);
    passby::Result result = *got;
    if (!result.ok && file.sourceRate < BroadbandRate) {
        if (!resampleWhole(BroadbandRate))
            return failed(Unreadable, program, whole.error);
        if (const auto again = analyseStretches(); again && again->ok)
            result = *again;
    }
    if (!result.ok) {
        std::string reason = trimmed(result.reason);
        if (!reason.ends_with('.'))
            reason += '.';
        return failed(NotMeasured, program, "Nicht messbar: " + reason);
    }

    // Heard closest; unknown, like the distance, where the pass fell in a gap of the source's sound.
    const double heard = result.closestHeard();
    if (request.json) {
        // Keys in alphabetical order, numbers as Qt's JSON writer gives them.
        std::string object = "{";
        const auto add = [&object](std::string_view key, std::string_view value) {
            if (object.size() > 1)
                object += ',';
            object.append("\"").append(key).append("\":").append(value);
        };
        add("closest_s", result.passHeard ? jsonNumber(heard) : "null");
        add("distance_m", result.passHeard ? jsonNumber(result.distance) : "null");
        add("method", result.method == passby::Method::Tonal ? "\"tonal\"" : "\"broadband\"");
        add("source_hz", jsonNumber(result.sourceFrequency));
        add("speed_kmh", jsonNumber(result.speed));
        add("speed_of_sound_ms", jsonNumber(result.soundSpeed));
        add("temperature_c", jsonNumber(request.temperature));
        add("uncertainty_kmh", jsonNumber(result.speedUncertainty));
        object += "}\n";
        return {0, std::move(object), {}};
    }
    return {0,
            "Geschwindigkeit: " + sa::fixedText(result.speed, 1) + " km/h (± " +
                sa::fixedText(sa::shownUncertainty(result.speedUncertainty), 1) + "), Quelle " +
                sa::fixedText(result.sourceFrequency, 1) + " Hz, " +
                (result.passHeard ? "Abstand " + sa::fixedText(result.distance, 1) + " m, Vorbeifahrt bei " +
                                        sa::fixedText(heard, 2) + " s\n"
                                  : std::string("Vorbeifahrt nicht gehört\n")),
            {}};
}

} // namespace

// Whatever fails beyond the file's own faults fails for want of memory: an allocation, a vector's
// length, a thread that cannot be started. Its message goes out as any other refusal, never an abort;
// what the measurement held is freed by then.
Answer measure(const MeasureRequest& request, const std::string& program)
{
    try {
        return measureFile(request, program);
    } catch (...) {
        return failed(Unreadable, program, "Für die Datei " + recording::shownName(request.file) + " reicht der Speicher nicht.");
    }
}

std::string jsonNumber(double v)
{
    char text[64];
    // Whole numbers up to 2^53 are kept as integers, and written so.
    constexpr double ExactWhole = 9007199254740992.0;
    if (v == std::trunc(v) && std::fabs(v) <= ExactWhole) {
        const auto end = std::to_chars(text, text + sizeof text, static_cast<long long>(v)).ptr;
        return std::string(text, end);
    }
    // Otherwise the shortest digits, in the shorter of the two forms (the plain one on a tie).
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    const std::string_view general(text, static_cast<std::size_t>(end - text));
    if (general.find('e') != std::string_view::npos || std::fabs(v) < ExactWhole)
        return std::string(general);
    // A whole number beyond 2^53 written plainly: its shortest digits, then zeros to its length
    // (the form above gives all its exact digits instead). Such a number has no fraction, so its
    // shortest digits never reach past the point.
    char more[64];
    const auto last = std::to_chars(more, more + sizeof more, v, std::chars_format::scientific).ptr;
    const std::string_view scientific(more, static_cast<std::size_t>(last - more)); // "-d.ddde+X"
    const std::size_t e = scientific.find('e');
    std::string written;
    for (const char c : scientific.substr(0, e))
        if (c != '.')
            written += c;
    int exponent = 0;
    std::from_chars(scientific.data() + e + 2, scientific.data() + scientific.size(), exponent);
    const std::size_t length = static_cast<std::size_t>(exponent) + 1 + (v < 0 ? 1 : 0);
    return written.append(length > written.size() ? length - written.size() : 0, '0');
}

} // namespace cli
