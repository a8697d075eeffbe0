// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A sound file in blocks of a capture's length (in time): the level of each block, the stretch of
// blocks a pass is looked for in, and the blocks of a stretch read from the file into frames.

#include "analysis/capture_format.h"
#include "passby/passby.h"
#include "recording/sound_file.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace filemeasure {

// Samples per block, as the live capture delivers them at its rate.
inline constexpr int CaptureBlockSamples = sa::CaptureBlockSamples;

// Blocks the window's picture holds: at most this many are analysed at first.
inline constexpr std::size_t WindowBlocks = sa::PictureRows;
// Finding the pass in a longer recording: blocks a knock or a click may fill without being taken for
// it, blocks its level is averaged over, the least blocks analysed, and the stretch analysed on each
// side of the pass in multiples of the time it is loud.
inline constexpr std::size_t KnockBlocks = 5;
inline constexpr std::size_t SmoothBlocks = 9;
inline constexpr std::size_t MinBlocks = 201;
inline constexpr std::size_t PassWidths = 2;
// Blocks each half of a stretch read side by side holds at least: handing a half to the second core
// and opening the file there again take about 40 µs, the reading of some 16 blocks at 48 kHz (the
// bench's file, 16-bit stereo WAV).
inline constexpr std::size_t MinHalfBlocks = 32;
// Hz; the level that finds the pass leaves out what lies below.
inline constexpr double HighPassHz = 100.0;

// The highest rate the analysis runs at as it is (its spectra keep their resolution in Hz, as the
// blocks keep their length in time); a file above it is resampled to the capture's rate.
inline constexpr double HighestOwnRate = 96000.0;
inline constexpr bool analysedAtOwnRate(double rate) { return rate <= HighestOwnRate; }

// Below BroadbandRate the spectrum is too narrow for the broadband fit (a grid of 0.2 % steps from
// 150 Hz to sa::UsableBandTop of the rate, of more than 1200 steps), which also seeds the tonal one in most
// recordings: where the analysis at the file's own rate refuses, it is tried again on the file
// resampled to BroadbandRate, not higher. Above the file's own band resampled sound is empty, and
// the resampler's fixed edge passes for a spectrum that does not shift or for a line; the nearer
// the rate, the narrower that band (a pass at 5 kHz resampled to 44.1 kHz was refused, "Die
// Frequenz fällt nicht").
inline constexpr double BroadbandRate = 4000.0;
// Share of a file's rate up to which it holds sound of its own, short of the resampler's edge.
inline constexpr double OwnBand = sa::UsableBandTop;

// The analysis's "too short" of a stretch of at least MinBlocks blocks is not the recording's length:
// the loudest moment it finds lies at the stretch's edge, with too little before or after it.
bool refusedAsShort(const passby::Result& r);
// The least the analysis fits at all (passby.cpp: 10 blocks over 1 s); a stretch longer than this
// that it refuses as too short is not too short: what it found has too little sound on one side.
inline constexpr double AnalysisLeastS = 1.0;
inline constexpr const char* NoWholePass = "Keine ganze Vorbeifahrt in der Aufnahme: keine Frequenz fällt darin wie bei einer "
                                           "Vorbeifahrt, mit ihrem Ton davor und danach";
inline constexpr const char* AtTheEdge = "Keine ganze Vorbeifahrt in der Aufnahme: ihre lauteste Stelle liegt am Rand des "
                                         "untersuchten Abschnitts, davor oder danach fehlt der Ton der Vorbeifahrt";

// The analysis's transforms for blocks of the file at `rate`, planned beside the reading (they take
// milliseconds, and depend only on the rate and the block length) on a second core where there is
// one; the analysis does not wait for the planning, it waits only for a plan it needs that is
// being made. Under a limit of memory nothing is planned here and the analysis plans them itself:
// FFTW's planner aborts where an allocation fails, so it plans only where the reading is not
// taking memory at the same time. No thread where there is none to spare or the rate is not
// analysed as it is.
std::jthread planBeside(const passby::Options& options, double rate);

// Samples per block at `rate` Hz: a capture block's length in time, and at least the samples the
// analysis needs for a spectrum (at rates below 5020 Hz the blocks are longer).
std::size_t blockSamplesAt(double rate);

// Consecutive blocks [first, first + count) of a recording.
struct BlockRange {
    std::size_t first = 0;
    std::size_t count = 0;
};

// The level of each block of a signal given chunk by chunk: its mean square after a high-pass at
// HighPassHz (one pole), which leaves out the rumble and wind that can outweigh a pass in a plain
// level and keeps everything above flat.
class BlockLevels {
public:
    BlockLevels(std::size_t blockSize, double rate);
    void add(std::span<const float> samples);
    // The levels of all whole blocks; the rest is dropped.
    std::vector<double> finish();

private:
    static constexpr std::size_t Lanes = 8;
    void run(std::size_t lanes);

    std::size_t blockSize_;
    float a_;
    std::vector<float> pending_;
    std::size_t filled_ = 0;
    std::vector<double> levels_;
};

// The stretch of at most `maxBlocks` blocks that a pass is looked for in, from the levels of the
// blocks: all of a recording that short; of a longer one, the stretch around its loudest part
// (knocks left out), as long as the loud part asks for, moved inside the recording where the pass
// is near its start or end. A stretch centred within one of the `refused` is not chosen; where
// every block lies in one, the whole recording.
BlockRange passWindow(const std::vector<double>& levels, std::size_t maxBlocks, std::span<const BlockRange> refused = {});

// The same for a signal held in memory, in blocks of `blockSize` samples (the level above
// HighPassHz).
BlockRange passWindow(std::span<const float> samples, std::size_t blockSize, std::size_t maxBlocks,
                      std::span<const BlockRange> refused = {});

// Blocks [range.first, range.first + range.count) of `blockSize` samples of a file at `rate` (its
// own, or resampled to it), read from it straight into frames (times in the file); nothing where the
// file cannot be read (then the reading's message in `error`, where given). A long stretch of a file
// read from exact samples at its own rate is read in two halves side by side, the second on
// `helper`'s thread (where that is busy, one after the other).
std::optional<std::vector<passby::Frame>> readBlocks(const recording::SoundFile& file, double rate, std::size_t blockSize,
                                                     BlockRange range, std::string* error = nullptr,
                                                     concurrency::Helper& helper = passby::sharedContext().helper());
// The same of the file at `path`, opened for it.
std::optional<std::vector<passby::Frame>> readBlocks(const std::string& path, double rate, std::size_t blockSize,
                                                     BlockRange range);

// The level of every block (as BlockLevels gives it) of a long file that is read from exact samples,
// its two halves read side by side on two threads; nullopt where that does not pay (a short file,
// one core) or does not work (a file cut short), and for a file that may be silent: then the scan in
// one go says what it finds. The second half is read on `helper`'s thread; where that is busy, the
// two halves one after the other.
std::optional<std::vector<double>> levelsInHalves(const recording::SoundFile& file,
                                                  concurrency::Helper& helper = passby::sharedContext().helper());
// The same of the file at `path`, opened for it (`file` as recording::probeSoundFile gives it).
std::optional<std::vector<double>> levelsInHalves(const std::string& path, const recording::Decoded& file,
                                                  concurrency::Helper& helper = passby::sharedContext().helper());

} // namespace filemeasure
