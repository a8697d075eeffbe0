// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The speed of the pass-by in a sound file. The file is scanned for the level of each block of a
// capture's length (in time), at its own rate where the analysis works at it (recording/); the
// stretch around its loudest part is read into blocks and analysed without markers (passby/).
// Short files that cannot be sought to an exact sample are kept in memory from the scan, longer
// ones decoded again for each stretch.

#include "analysis/capture_format.h"
#include "passby/passby.h"
#include "recording/sound_file.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace filemeasure {

// Stretches tried one after the other, the loudest first, before the whole recording is analysed.
inline constexpr std::size_t StretchesTried = 3;
// Samples the whole recording may hold for that last try: the analysis works in about 20 bytes per
// sample, and a measurement is to stay within 300 MB (4.5 min at 44.1 kHz). A longer recording whose
// loudest stretches hold no pass is refused with the reason.
inline constexpr std::size_t MaxWholeSamples = 12'000'000;
// Blocks the whole recording may hold for it: the analysis's memory goes with its blocks, about
// 90 kB each at any rate (a 4.4-minute recording at 44.1 kHz, 5,200 blocks, took 467 MB whole; 50
// minutes at 1 kHz, 11,700 blocks of 256 samples, 850 MB): 2.3 minutes at any rate.
inline constexpr std::size_t MaxWholeBlocks = 2800;

// The memory a measurement may take, for a batch that keeps within MeasureBytes as a whole: what
// opening a file of `fileBytes` bytes may hold (a compressed file's index of its packets, in
// FFmpeg's reading of an MP4 about three times its bytes), and what its measurement holds beyond,
// from what its header says (`info` as recording::probeSoundFile gives it): the samples kept from the
// scan, the blocks analysed at once.
inline constexpr std::size_t MeasureBytes = 300u << 20;
std::size_t openingBytes(std::uintmax_t fileBytes);
std::size_t measuringBytes(const recording::Decoded& info, std::uintmax_t fileBytes);

// What became of a measurement.
enum class Outcome {
    Measured,    // `result` holds the pass-by
    NotMeasured, // the file was read and holds no pass-by that can be measured: `message` says why
    Unreadable,  // the file cannot be read, or memory ran out: `message` says why
};

struct Measurement {
    Outcome outcome = Outcome::Unreadable;
    passby::Result result; // with Outcome::Measured
    std::string message;   // otherwise: why, in German, one sentence
};

// Measures the file at `path` (bytes, as the file system takes them) for air at `celsius` °C, with
// the planner and the second core of `context`.
// Never throws: allocation failure is an Unreadable measurement with recording::noMemory(path),
// any other exception one with failedWith(path, its text).
Measurement measureFile(const std::string& path, double celsius,
                        const passby::Context& context = passby::sharedContext());
// The same, with `scanned` called once the file has been scanned for its levels and before any
// stretch of it is read again (the tests change the file there). A file that changed under the
// measurement is Unreadable with recording's message of a changed file.
Measurement measureFile(const std::string& path, double celsius, const std::function<void()>& scanned,
                        const passby::Context& context = passby::sharedContext());

// The message of a measurement of `path` that failed for `why`, not for the file's faults nor for
// want of memory.
std::string failedWith(const std::string& path, const std::string& why);

} // namespace filemeasure
