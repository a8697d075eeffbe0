// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The analyser state: the FFT plan tables and the working arrays of the transform, module-level
// variables that the conditioning, the transform, the renderer and the markers read. Sized
// statically for 2048 elements and 11 stages, as much as the tables can describe; the plan is built
// for orders up to MaxFFTOrder = 10 (1024 points), in the program 9 (512 points). Everything is
// zero when the program loads. The display, marker and timing state lives with the code that owns it.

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

// FFT plan tables, written once by FFTinit.
extern CheckedArray<SinCos, 0, MaxElements - 1> TwiddleTable;
extern CheckedArray<std::int32_t, 0, MaxElements - 1> ReversalTable;
extern CheckedArray<PlanStages, 0, MaxElements - 1> ButterflyPlan;
extern std::int32_t LastIndex; // N - 1

// Working arrays of the transform, rewritten for every block.
extern ComplexArray SpectrumA;
extern ComplexArray SpectrumB;
extern std::int32_t Stage;

// The order the plan is built for (9 in the program, so N = 512).
extern std::int32_t FFTorder;

} // namespace sa
