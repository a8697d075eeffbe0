// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The live capture's format, which sound files are brought to as well: 8-bit mono at CaptureRate,
// in blocks of CaptureBlockSamples, one row of the picture each; and the band of a sound that holds
// its own sound. Written here once for the window, the measurement of a file and the readers.

namespace sa {

inline constexpr int CaptureRate = 44100; // Hz: samples (bytes) per second of the live capture
// Samples of the shortest block the window captures (51 ms), and the length in time of the blocks
// a file is measured in.
inline constexpr int CaptureBlockSamples = 2249;
// Rows of the window's picture, one block each: the blocks a fit of the window's curve sees, and
// the most a measurement of a file analyses at first.
inline constexpr int PictureRows = 401;
// Share of a sound's rate up to which it holds a band of its own, short of the edge of the filters
// that kept it below half the rate (a converter's anti-alias filter, a resampler's).
inline constexpr double UsableBandTop = 0.45;

} // namespace sa
