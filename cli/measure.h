// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "aurelix --measure FILE": the speed of the pass-by in a sound file, answered without a window.
// The file is scanned for the level of each block of a capture's length (in time), at its own rate
// where the analysis works at it (recording/); the stretch around its loudest part is read into
// blocks and analysed without markers (passby/), and the result printed as one line or one JSON
// object. Short files that cannot be sought to an exact sample are kept in memory from the scan,
// longer ones decoded again for each stretch.

#include "answer.h"
#include "measure_request.h"
#include "passby/passby.h"
#include "recording/sound_file.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cli {

// Exit status when the file holds no pass-by that can be measured (the reason on stderr).
inline constexpr int NotMeasured = 1;
// Exit status when the file cannot be read (as for a usage error).
inline constexpr int Unreadable = UsageError;

// Samples per block, as the live capture delivers them.
inline constexpr int BlockSamples = 2249;

// Blocks the window's picture holds: at most this many are analysed at first.
inline constexpr std::size_t WindowBlocks = 401;
// Finding the pass in a longer recording: blocks a knock or a click may fill without being taken for
// it, blocks its level is averaged over, the least blocks analysed, and the stretch analysed on each
// side of the pass in multiples of the time it is loud.
inline constexpr std::size_t KnockBlocks = 5;
inline constexpr std::size_t SmoothBlocks = 9;
inline constexpr std::size_t MinBlocks = 201;
inline constexpr std::size_t PassWidths = 2;
// Stretches tried one after the other, the loudest first, before the whole recording is analysed.
inline constexpr std::size_t StretchesTried = 3;
// Samples the whole recording may hold for that last try: the analysis works in about 20 bytes per
// sample, and a measurement is to stay within 300 MB (4.5 min at 44.1 kHz, 25 min at 8 kHz). A longer
// recording whose loudest stretches hold no pass is refused with the reason.
inline constexpr std::size_t MaxWholeSamples = 12'000'000;
// Hz; the level that finds the pass leaves out what lies below.
inline constexpr double HighPassHz = 100.0;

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

// passWindow on the levels of the blocks.
BlockRange passWindow(const std::vector<double>& levels, std::size_t maxBlocks, std::span<const BlockRange> refused = {});

// Blocks [range.first, range.first + range.count) of `blockSize` samples of a file at its own rate
// `rate`, read from it straight into frames (times in the file); nothing where the file cannot be
// read.
std::optional<std::vector<passby::Frame>> readBlocks(const std::string& path, double rate, std::size_t blockSize,
                                                     BlockRange range);

// The stretch of at most `maxBlocks` blocks of `blockSize` samples that a pass is looked for in: all
// of a recording that short; of a longer one, the stretch around its loudest part (the level above
// HighPassHz, knocks left out), as long as the loud part asks for, moved inside the recording where
// the pass is near its start or end. A stretch centred within one of the `refused` is not chosen;
// where every block lies in one, the whole recording.
BlockRange passWindow(std::span<const float> samples, std::size_t blockSize, std::size_t maxBlocks,
                      std::span<const BlockRange> refused = {});

// The level of every block (as BlockLevels gives it) of a long file that is read from exact samples
// (`file` as recording::probeSoundFile gives it), its two halves read side by side on two threads;
// nullopt where that does not pay (a short file, one core) or does not work (a file cut short), and
// for a file that may be silent: then the scan in one go says what it finds.
std::optional<std::vector<double>> levelsInHalves(const std::string& path, const recording::Decoded& file);

// Measures request.file and gives the answer: status 0 and one line (or one JSON object) on
// stdout; NotMeasured or Unreadable and one German line on stderr.
Answer measure(const MeasureRequest& request, const std::string& program = "aurelix");

// A number as the JSON object of a measurement writes it, as Qt's JSON writer does: a whole number
// up to 2^53 in full, any other the shortest digits that read back as the same double, written
// plainly or with an exponent, whichever is shorter.
std::string jsonNumber(double v);

} // namespace cli
