// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Input conditioning of one captured block: the byte copy here; the conversion into 512 complex
// samples in SpectrumA, the input gain control (normal) and the soft high-pass are steps of the
// BlockAnalyser.

#include "checked.h"

#include <cstdint>

namespace sa {

constexpr int BlockBytesRead = 2049;   // bytes 0 … 2048 of a block are copied
constexpr int ComplexValuesPerBlock = 512; // complex values the analysis makes of a block (4 bytes each)
constexpr int SampleOffset = 130;      // subtracted from every byte

using BlockCopy = CheckedArray<std::uint8_t, 0, 2049>;

// Copies bytes 0 … 2048 of the block into copy; a null block (calibration) gives all zeros.
void copyBlock(const void* block, BlockCopy& copy);

} // namespace sa
