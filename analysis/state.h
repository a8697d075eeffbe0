// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The types of the analyser's state: complex values, twiddle entries, the plan tables' layout and
// the sizes of its arrays. The arrays are sized statically for 2048 elements and 11 stages, as
// much as the tables can describe; the plan is built for orders up to MaxFFTOrder = 10 (1024
// points), in the program 9 (512 points). The state itself is a BlockAnalyser (block_analyser.h).

#include "checked.h"

#include <cstdint>

namespace sa {

struct Complex {
    double re;
    double im;
};

// A twiddle table entry: the sine first, then the cosine.
struct SinCos {
    double sn;
    double cs;
};

// One ButterflyPlan entry's three integers, by position.
enum PlanField : int { Partner = 0, SubtractFlag = 1, Twiddle = 2 };

constexpr int MaxElements = 2048; // elements 0 … 2047
constexpr int MaxStages = 11;     // stages 1 … 11

using PlanEntry = CheckedArray<std::int32_t, 0, 2>;
using PlanStages = CheckedArray<PlanEntry, 1, MaxStages>;
using ComplexArray = CheckedArray<Complex, 0, MaxElements - 1>;
using TwiddleArray = CheckedArray<SinCos, 0, MaxElements - 1>;
using ReversalArray = CheckedArray<std::int32_t, 0, MaxElements - 1>;
using ButterflyArray = CheckedArray<PlanStages, 0, MaxElements - 1>;

} // namespace sa
