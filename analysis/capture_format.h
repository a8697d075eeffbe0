// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The live capture's format, which sound files are brought to as well: 8-bit mono at CaptureRate.

namespace sa {

inline constexpr int CaptureRate = 44100; // Hz: samples (bytes) per second of the live capture

} // namespace sa
