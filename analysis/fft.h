// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The per-block transform. truFFT(order) takes N complex samples from SpectrumA and leaves the
// folded magnitude spectrum, out[k] = M(X[k]) + M(X[N-1-k]) for k = 0 … N/2-1, in SpectrumA[k].re,
// where X is the forward DFT and M(z) = max(|Re z|, |Im z|) + 0.3 * min(|Re z|, |Im z|).

#include <cstdint>

namespace sa {

// Runs the full transform for the order the plan was built for; any other order raises ERangeError.
void truFFT(std::int32_t order);

// The two halves of truFFT, for tests: fftStages leaves X[k] in SpectrumA[k] (natural order) and
// X in bit-reversed order in SpectrumB; finishMagnitudeFold does the magnitude estimate and fold.
void fftStages(std::int32_t order);
void finishMagnitudeFold();

} // namespace sa
