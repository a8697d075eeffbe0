// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A step-by-step transform straight from the plan tables (rotation pass with a whole-array copy,
// butterfly pass, reorder, copy, magnitude, fold), used as the reference the fast transform must
// match bit for bit. Reads the analyser's plan tables and works on its own arrays.

#include "analysis/block_analyser.h"

#include <vector>

namespace reference {

struct Result {
    std::vector<sa::Complex> transform; // X[k], natural order
    std::vector<double> folded;         // out[k], k = 0 … N/2-1
};

Result literalTruFFT(const sa::BlockAnalyser& plan, const std::vector<sa::Complex>& input, int order);

// Direct DFT in long double: X[k] = sum x[t] * exp(-2*pi*i*k*t/N).
std::vector<sa::Complex> directDFT(const std::vector<sa::Complex>& input);

} // namespace reference
