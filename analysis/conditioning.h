// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Input conditioning of one captured block: the byte copy, the conversion into 512 complex
// samples in SpectrumA, the input gain control (normal) and the soft high-pass.

#include "checked.h"

#include <cstdint>

namespace sa {

constexpr int BlockBytesRead = 2049;   // bytes 0 … 2048 of a block are copied
constexpr int ComplexValuesPerBlock = 512; // complex values the analysis makes of a block (4 bytes each)
constexpr int SampleOffset = 130;      // subtracted from every byte

using BlockCopy = CheckedArray<std::uint8_t, 0, 2049>;

// Copies bytes 0 … 2048 of the block into copy; a null block (calibration) gives all zeros.
void copyBlock(const void* block, BlockCopy& copy);

// SpectrumA[n].im := copy[4n] - 130 and SpectrumA[n].re := copy[4n+1] - 130 for n = 0 … 511.
void convertBlock(const BlockCopy& copy);

// Scales SpectrumA[0 … 511] so that the largest |re| + |im| becomes 100 (all-zero stays).
void normal();

// First difference y[i] = x[i] - x[i+1] for i = 0 … 510, in place; y[511] := y[510].
void softHighPass();

} // namespace sa
