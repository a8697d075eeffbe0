// SPDX-License-Identifier: GPL-3.0-or-later
#include "measure_file.h"

#include "blocks.h"

#include "analysis/room.h"
#include "analysis/text.h"
#include "concurrency/cores.h"
#include "passby/methods.h"
#include "recording/sound_file.h"

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace filemeasure {

namespace {

Measurement unreadable(std::string message)
{
    return {Outcome::Unreadable, {}, std::move(message)};
}

// Blocks [range.first, + range.count) of a signal held in memory, analysed; times from its start.
passby::Result analyseBlocks(std::span<const float> samples, double rate, std::size_t blockSize, BlockRange range,
                             const passby::Options& options)
{
    const std::size_t at = range.first * blockSize;
    const std::vector<passby::Frame> frames = passby::framesFromSignal(
        samples.subspan(at, range.count * blockSize), rate, blockSize, static_cast<double>(at) / rate);
    return passby::analyse(frames, options);
}

Measurement changed(const std::string& path)
{
    return unreadable(recording::message(recording::ReadError::of(recording::ReadError::Kind::Changed), path));
}

Measurement measure(const std::string& path, double celsius, const std::function<void()>& scanned,
                    const passby::Context& context)
{
    // The file is scanned first for the level of each block, at its own rate where the analysis
    // works at it (the resampling of the whole file would cost more than its analysis), else
    // resampled as it is read, and without keeping it where a part can be read again from its exact
    // first sample: then only the stretch around the pass is read into blocks (resampled alike), and
    // a minute of sound never sits in memory.
    const recording::SoundFile sound(path);
    if (!sound.ok())
        return unreadable(sound.error());
    const recording::Decoded& file = sound.info();

    passby::Options options;
    options.context = &context;
    options.sampleRate = file.sourceRate;
    options.temperature = celsius;
    options.oneSignal = true; // the blocks are cut from the file's samples, one after another
    const std::jthread planning = planBeside(options, file.sourceRate);

    std::vector<double> level;
    std::size_t blockSize = blockSamplesAt(options.sampleRate);
    // The whole recording in memory, as a last resort or where it is kept anyway.
    std::vector<float> kept;
    bool inMemory = false;
    // The level of each block at `rate`, the file's own or resampled to it as it is read (a long
    // file at 192 kHz is never held), kept where it cannot be sought and is short enough to be
    // analysed whole.
    const auto scanAt = [&](double rate) -> recording::Decoded {
        std::optional<BlockLevels> levels;
        bool keep = false;
        kept.clear();
        inMemory = false;
        const recording::Take take = [&](std::span<const float> x, const recording::Decoded& f) {
            if (!levels) {
                levels.emplace(blockSamplesAt(f.rate), f.rate);
                keep = !f.exactSeek;
            }
            levels->add(x);
            if (keep)
                kept.insert(kept.end(), x.begin(), x.end());
            // Beyond what the whole analysis takes, its parts are decoded again instead.
            if (keep && kept.size() > MaxWholeSamples) {
                keep = false;
                kept = {};
            }
        };
        recording::Decoded scan = sound.read({rate == file.sourceRate ? 0.0 : rate, 0, UINT64_MAX, &take});
        if (scan.ok) {
            options.sampleRate = scan.rate;
            blockSize = blockSamplesAt(scan.rate);
            level = levels ? levels->finish() : std::vector<double>{};
            inMemory = keep;
        }
        return scan;
    };
    if (auto halves = levelsInHalves(sound, context.helper())) {
        level = std::move(*halves);
    } else if (const recording::Decoded scan = scanAt(analysedAtOwnRate(file.sourceRate) ? file.sourceRate : recording::TargetRate);
               !scan.ok) {
        return unreadable(scan.error);
    }
    if (scanned)
        scanned();
    recording::Decoded whole;
    const auto holdWhole = [&]() -> bool {
        if (inMemory)
            return true;
        whole = sound.read({options.sampleRate == file.sourceRate ? 0.0 : options.sampleRate});
        if (!whole.ok)
            return false;
        kept = std::move(whole.samples);
        inMemory = true;
        return true;
    };

    // Only the stretch around the pass, as much as the window's picture holds; times stay the file's.
    // Where the analysis refuses that stretch (the loudest part was something else), the next loudest
    // gets its turn, and at last the whole recording. Nothing where the file cannot be read again.
    // A stretch chosen from the scan that the sound held does not reach: the file is not what was
    // scanned.
    bool shorter = false;
    const auto analyseStretches = [&]() -> std::optional<passby::Result> {
        const std::size_t blocks = level.size();
        std::vector<BlockRange> refused;
        std::optional<passby::Result> loudest;
        for (;;) {
            const bool whole = refused.size() >= StretchesTried;
            if (whole && (blocks * blockSize > MaxWholeSamples || blocks > MaxWholeBlocks)) {
                loudest->reason = sa::trimmed(loudest->reason) + " (in den lautesten Stellen; die ganze Aufnahme ist zu lang, "
                                  "um sie auf einmal zu untersuchen)";
                return loudest;
            }
            const BlockRange window = whole ? BlockRange{0, blocks} : passWindow(level, WindowBlocks, refused);
            std::optional<passby::Result> got;
            if (!inMemory)
                if (const auto frames = readBlocks(sound, options.sampleRate, blockSize, window, nullptr, context.helper()))
                    got = passby::analyse(*frames, options);
            if (!got) {
                if (!holdWhole())
                    return std::nullopt;
                if ((window.first + window.count) * blockSize > kept.size()) {
                    shorter = true;
                    return std::nullopt;
                }
                got = analyseBlocks(kept, options.sampleRate, blockSize, window, options);
            }
            if (!got->ok && window.count >= MinBlocks && refusedAsShort(*got)) {
                // Of a long recording the reason of its loudest stretch, where that says more.
                if (window.count >= blocks && loudest && !refusedAsShort(*loudest))
                    return loudest;
                got->reason = AtTheEdge;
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
        return shorter ? changed(path) : unreadable(whole.error);
    passby::Result result = *got;
    if (!result.ok && file.sourceRate < BroadbandRate) {
        if (const recording::Decoded scan = scanAt(BroadbandRate); !scan.ok)
            return unreadable(scan.error);
        // Resampled up, the sound ends at the file's own band, where the resampler's edge begins:
        // a line or a spectral feature found there is that edge, not the source (a pass at 2.5 kHz
        // read 21 km/h from "1144 Hz").
        const auto again = analyseStretches();
        if (shorter)
            return changed(path);
        if (again && again->ok && again->sourceFrequency < OwnBand * file.sourceRate)
            result = *again;
    }
    if (!result.ok) {
        std::string reason = sa::trimmed(result.reason);
        // Too short, as the file's header promised more than is there: the reason says so.
        if (const std::string cut = recording::cutShort(file); !cut.empty() && refusedAsShort(result))
            reason = sa::trimmed(reason.substr(0, reason.find_last_not_of('.') + 1)) + " (" + cut + ")";
        if (!reason.ends_with('.'))
            reason += '.';
        return {Outcome::NotMeasured, {}, std::move(reason)};
    }
    return {Outcome::Measured, std::move(result), {}};
}

} // namespace

// An allocation that fails is the memory's message; any other fault beyond the file's own (a
// library's error that is not the file's) a message of its own with its text. Either goes out as
// any other refusal, never an abort; what the measurement held is freed by then.
Measurement measureFile(const std::string& path, double celsius, const passby::Context& context)
{
    return measureFile(path, celsius, {}, context);
}

Measurement measureFile(const std::string& path, double celsius, const std::function<void()>& scanned,
                        const passby::Context& context)
{
    try {
        return measure(path, celsius, scanned, context);
    } catch (const std::bad_alloc&) {
        return unreadable(recording::noMemory(path));
    } catch (const std::exception& e) {
        return unreadable(failedWith(path, e.what()));
    } catch (...) {
        return unreadable(failedWith(path, "unbekannter Fehler"));
    }
}

namespace {
// Measured with /usr/bin/time -v: the program before any file (its libraries, FFTW's plans), a
// block of the analysis at any rate, the index of a compressed file's packets against its bytes.
constexpr std::size_t ProgramBytes = 16u << 20;
constexpr std::size_t BlockBytes = 90u << 10;
constexpr std::size_t IndexPerByte = 3;
} // namespace

std::size_t openingBytes(std::uintmax_t fileBytes)
{
    return static_cast<std::size_t>(std::min<std::uintmax_t>(MeasureBytes, ProgramBytes + IndexPerByte * fileBytes));
}

std::size_t measuringBytes(const recording::Decoded& info, std::uintmax_t fileBytes)
{
    const std::size_t opening = openingBytes(fileBytes);
    if (!info.ok || info.sourceRate <= 0.0)
        return opening;
    // The rates analysed: the file's own or the capture's, and 4 kHz below that.
    const double rate = analysedAtOwnRate(info.sourceRate) ? info.sourceRate : recording::TargetRate;
    const double seconds = static_cast<double>(info.frames) / info.sourceRate;
    std::size_t blocks = 0;
    for (const double at : {rate, std::max(rate, BroadbandRate)})
        blocks = std::max(blocks, static_cast<std::size_t>(seconds * at / static_cast<double>(blockSamplesAt(at))) + 1);
    const std::size_t analysed = blocks <= MaxWholeBlocks ? blocks : WindowBlocks;
    // A file that cannot be sought is kept from the scan up to MaxWholeSamples (its vector grown
    // by half again at most).
    const std::size_t samples = static_cast<std::size_t>(std::min(seconds * std::max(rate, BroadbandRate), 1e12));
    const std::size_t kept = info.exactSeek ? 0 : std::min(samples, MaxWholeSamples) * sizeof(float) * 3 / 2;
    const std::size_t total = opening + analysed * BlockBytes + kept;
    return std::min(total, MeasureBytes);
}

std::size_t findingBytes(const recording::Decoded& info, std::uintmax_t fileBytes)
{
    const std::size_t opening = openingBytes(fileBytes);
    if (!info.ok || info.sourceRate <= 0.0)
        return opening;
    // The finder holds a window of blocks and analyses them, two finders side by side in a long
    // file's halves; a file without a pass has its loudest stretch read again and analysed after
    // that. At the rate analysed, and at BroadbandRate below it.
    const double rate = analysedAtOwnRate(info.sourceRate) ? info.sourceRate : recording::TargetRate;
    std::size_t perBlock = 0;
    for (const double at : {rate, std::max(rate, BroadbandRate)})
        perBlock = std::max(perBlock, BlockBytes + blockSamplesAt(at) * sizeof(float));
    constexpr std::size_t Finders = 2;
    return std::min(opening + Finders * WindowBlocks * perBlock, MeasureBytes);
}

std::string failedWith(const std::string& path, const std::string& why)
{
    return "Die Messung der Datei " + recording::shownName(path) + " ist fehlgeschlagen (" + why + ").";
}

} // namespace filemeasure
