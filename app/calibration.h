#pragma once
// The arithmetic of the start-up calibration: from the slowest pipeline run to the capture block.

#include <cstdint>

namespace sa {

constexpr std::int32_t CalibrationRuns = 51;
constexpr std::int32_t SampleRate = 44100;      // samples per second
constexpr std::int32_t MinBlockSamples = 2048;  // the samples one block of 512 complex values spans

// Samples that last 110 % of the longest run (ms), at least MinBlockSamples.
std::int32_t calibratedBlockSamples(std::int32_t longestMs);
// Milliseconds per capture buffer for a block: the block's duration rounded, plus 5 ms.
std::uint16_t calibratedBufferLength(std::int32_t blockSamples);
// Counter difference in whole milliseconds, rounded to nearest with halves to even.
std::int32_t runTimeMs(std::int64_t startCount, std::int64_t stopCount, std::int64_t countsPerSecond);

} // namespace sa
