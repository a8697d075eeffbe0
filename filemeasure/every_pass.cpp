// SPDX-License-Identifier: GPL-3.0-or-later
#include "every_pass.h"

#include "blocks.h"

#include "analysis/text.h"

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace filemeasure {

namespace {

FilePasses unreadable(std::string message)
{
    return {Outcome::Unreadable, {}, std::move(message)};
}

bool anyMeasured(const std::vector<passby::FoundPass>& passes)
{
    return std::any_of(passes.begin(), passes.end(), [](const passby::FoundPass& p) { return p.result.ok; });
}

// One reading of a file from its start into a pass finder.
struct Searched {
    recording::Decoded read;               // ok, or why not
    std::vector<passby::FoundPass> passes; // in time order
    std::vector<double> levels;            // of each block (BlockLevels), for the loudest stretch
    double rate = 0.0;                     // Hz of the blocks
    std::size_t blockSize = 0;             // samples per block
};

// The file read at `rate` (0: its own) in blocks of a capture's length in time, each handed to a
// finder as soon as it is whole; the level of each block beside. The passes go to `found` as they
// are complete where it is given.
Searched searchAt(const recording::SoundFile& sound, double rate, const passby::Options& analysis,
                  const recording::Progress* progress, const std::function<void(const passby::FoundPass&)>* found)
{
    Searched s;
    std::optional<passby::PassFinder> finder;
    std::optional<BlockLevels> levels;
    passby::Frame block;
    std::size_t blocks = 0;
    const auto take = [&](std::vector<passby::FoundPass> more) {
        for (passby::FoundPass& pass : more) {
            if (found && *found)
                (*found)(pass);
            s.passes.push_back(std::move(pass));
        }
    };
    const recording::Take cut = [&](std::span<const float> x, const recording::Decoded& file) {
        if (!finder) {
            s.rate = file.rate;
            s.blockSize = blockSamplesAt(file.rate);
            passby::Options options = analysis;
            options.sampleRate = file.rate;
            finder.emplace(options);
            levels.emplace(s.blockSize, file.rate);
            block.samples.reserve(s.blockSize);
        }
        levels->add(x);
        while (!x.empty()) {
            const std::size_t n = std::min(x.size(), s.blockSize - block.samples.size());
            block.samples.insert(block.samples.end(), x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n));
            x = x.subspan(n);
            if (block.samples.size() < s.blockSize)
                continue;
            block.time = static_cast<double>(blocks * s.blockSize) / s.rate;
            ++blocks;
            take(finder->push(std::move(block)));
            block = {};
            block.samples.reserve(s.blockSize);
        }
    };
    s.read = sound.read({rate, 0, UINT64_MAX, &cut, progress});
    if (s.read.ok && finder) {
        take(finder->finish());
        s.levels = levels->finish();
    }
    std::stable_sort(s.passes.begin(), s.passes.end(),
                     [](const passby::FoundPass& a, const passby::FoundPass& b) { return a.time < b.time; });
    return s;
}

// Blocks [range.first, + range.count) of the file at `rate` read again after the whole was read;
// nothing to read for no blocks. Where the reading fails, its message in `error`: a file that held
// those blocks a moment ago and no longer does has changed.
std::optional<std::vector<passby::Frame>> readAgain(const recording::SoundFile& sound, double rate, std::size_t blockSize,
                                                    BlockRange range, std::string& error)
{
    if (range.count == 0)
        return std::vector<passby::Frame>{};
    std::optional<std::vector<passby::Frame>> frames = readBlocks(sound, rate, blockSize, range, &error);
    if (!frames || frames->size() >= range.count)
        return frames;
    error = recording::message(recording::ReadError::of(recording::ReadError::Kind::Changed), sound.path());
    return std::nullopt;
}

// When the pass of a result was heard closest: the model's where it fell in a gap.
double heardTime(const passby::Result& r)
{
    return r.closestTime + r.distance / r.soundSpeed;
}

// The reason a file holds no pass, from the analysis of its loudest stretch `window` of `blocks`
// of `seconds` each. Of a recording longer than the stretch, the rest was searched too.
std::string stretchReason(const passby::Result& result, BlockRange window, std::size_t blocks, double seconds,
                          const recording::Decoded& file)
{
    const auto withoutStop = [](const std::string& text) { return sa::trimmed(text.substr(0, text.find_last_not_of('.') + 1)); };
    std::string reason = sa::trimmed(result.reason);
    // Too short, as the file's header promised more than is there: the reason says so.
    if (const std::string cut = recording::cutShort(file); !cut.empty() && refusedAsShort(result))
        reason = withoutStop(reason) + " (" + cut + ")";
    else if (refusedAsShort(result) && static_cast<double>(window.count) * seconds > AnalysisLeastS)
        reason = NoWholePass;
    else if (blocks > window.count)
        reason = withoutStop(reason) + " (an ihrer lautesten Stelle; die ganze Aufnahme wurde durchsucht)";
    if (!reason.ends_with('.'))
        reason += '.';
    return reason;
}

FilePasses search(const std::string& path, const PassSearch& search)
{
    const recording::SoundFile sound(path);
    if (!sound.ok())
        return unreadable(sound.error());
    const recording::Decoded& file = sound.info();

    passby::Options options;
    options.context = search.context ? search.context : &passby::sharedContext();
    options.sampleRate = file.sourceRate;
    options.temperature = search.celsius;
    options.oneSignal = true; // the blocks are cut from the file's samples, one after another
    const std::jthread planning = planBeside(options, file.sourceRate);

    const double own = analysedAtOwnRate(file.sourceRate) ? 0.0 : recording::TargetRate;
    const recording::Progress* progress = search.progress ? &search.progress : nullptr;
    Searched first = searchAt(sound, own, options, progress, &search.found);
    if (!first.read.ok)
        return unreadable(first.read.error);
    if (search.read)
        search.read();
    std::vector<passby::FoundPass> passes = std::move(first.passes);

    // No pass found: the stretch around the loudest part, analysed once more, says why (or holds a
    // pass after all that no window of the finder held in its middle).
    const std::size_t blocks = first.levels.size();
    const BlockRange loudest = passWindow(first.levels, WindowBlocks);
    std::string reason;
    const bool noneFound = passes.empty(); // then `passes` holds the loudest stretch's analysis
    if (noneFound) {
        std::string error;
        const std::optional<std::vector<passby::Frame>> frames = readAgain(sound, first.rate, first.blockSize, loudest, error);
        if (!frames)
            return unreadable(error);
        passby::Options stretch = options;
        stretch.sampleRate = first.rate;
        passby::Result result = passby::analyse(*frames, stretch);
        if (result.ok || file.sourceRate < BroadbandRate) {
            const double at = result.ok ? heardTime(result)
                                        : static_cast<double>((2 * loudest.first + loudest.count) * first.blockSize) / (2.0 * first.rate);
            passes.push_back({at, std::move(result)});
        } else {
            reason = stretchReason(result, loudest, blocks, static_cast<double>(first.blockSize) / first.rate, file);
        }
    }

    // Of a file below BroadbandRate, each pass not measured at its own rate (or the loudest stretch)
    // is analysed again resampled to BroadbandRate, and taken where its source lies within the file's
    // own band.
    if (!anyMeasured(passes) && file.sourceRate < BroadbandRate) {
        const std::size_t size = blockSamplesAt(BroadbandRate);
        const double seconds = static_cast<double>(blocks * first.blockSize) / first.rate;
        const auto all = static_cast<std::size_t>(seconds * BroadbandRate / static_cast<double>(size));
        const auto count = std::min(all, static_cast<std::size_t>(passby::FinderWindow * BroadbandRate / static_cast<double>(size)));
        passby::Options resampled = options;
        resampled.sampleRate = BroadbandRate;
        for (passby::FoundPass& pass : passes) {
            const double centre = pass.time * BroadbandRate / static_cast<double>(size);
            const std::size_t from = std::min(all - count, static_cast<std::size_t>(std::max(0.0, centre - 0.5 * static_cast<double>(count))));
            std::string error;
            const std::optional<std::vector<passby::Frame>> frames = readAgain(sound, BroadbandRate, size, {from, count}, error);
            if (!frames)
                return unreadable(error);
            passby::Result again = passby::analyse(*frames, resampled);
            if (again.ok && again.sourceFrequency < OwnBand * file.sourceRate)
                pass = {heardTime(again), std::move(again)};
        }
        // The loudest stretch refused at both rates: its reason is the one at the file's own rate.
        if (noneFound && !passes.front().result.ok) {
            reason = stretchReason(passes.front().result, loudest, blocks, static_cast<double>(first.blockSize) / first.rate, file);
            passes.clear();
        }
    }
    // What was measured after the reading goes to `found` now.
    if (search.found && (noneFound || file.sourceRate < BroadbandRate))
        for (const passby::FoundPass& p : passes)
            if (p.result.ok)
                search.found(p);
    if (passes.empty())
        return {Outcome::NotMeasured, {}, std::move(reason)};
    std::stable_sort(passes.begin(), passes.end(), [](const passby::FoundPass& a, const passby::FoundPass& b) { return a.time < b.time; });
    return {anyMeasured(passes) ? Outcome::Measured : Outcome::NotMeasured, std::move(passes), {}};
}

} // namespace

// An allocation that fails is the memory's message; any other fault beyond the file's own a message
// of its own with its text; never an abort.
FilePasses findPasses(const std::string& path, const PassSearch& search)
{
    try {
        return filemeasure::search(path, search);
    } catch (const std::bad_alloc&) {
        return unreadable(recording::noMemory(path));
    } catch (const std::exception& e) {
        return unreadable(failedWith(path, e.what()));
    } catch (...) {
        return unreadable(failedWith(path, "unbekannter Fehler"));
    }
}

} // namespace filemeasure
