// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One complex value as a two-lane vector (re, im); on x86-64 the operations are plain SSE2. Lane
// operations are the scalar ones, so every result is rounded exactly as the scalar formulas are.

#include "state.h"

#include <cstdint>
#include <cstring>

namespace sa {

typedef double Pair __attribute__((vector_size(16)));
typedef std::int64_t PairMask __attribute__((vector_size(16)));

inline Pair loadPair(const Complex* p)
{
    Pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void storePair(Complex* p, Pair v)
{
    std::memcpy(p, &v, sizeof v);
}

// Clears the sign bits of both lanes.
inline Pair absolutePair(Pair z)
{
    const PairMask noSign = {0x7fffffffffffffff, 0x7fffffffffffffff};
    return (Pair)((PairMask)z & noSign);
}

} // namespace sa
