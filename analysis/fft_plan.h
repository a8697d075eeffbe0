// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The FFT plan's orders and helpers. BlockAnalyser::FFTinit fills TwiddleTable, ButterflyPlan and
// ReversalTable for N = 2^n points and sets LastIndex; the transform then does no index
// arithmetic of its own.

#include <cstdint>

namespace sa {

constexpr std::int32_t MinFFTOrder = 1;
constexpr std::int32_t MaxFFTOrder = 10; // the spreading step covers block sizes up to 256 only

// 2^n by n checked doublings; n <= 0 gives 1, n >= 31 raises EIntOverflow.
std::int32_t ZWEIpower(std::int32_t n);

// Number of one bits among bits 0 … 10 of a.
std::int32_t Quersumme(std::int32_t a);

} // namespace sa
