// SPDX-License-Identifier: GPL-3.0-or-later
#include "state.h"

namespace sa {

CheckedArray<SinCos, 0, MaxElements - 1> TwiddleTable;
CheckedArray<std::int32_t, 0, MaxElements - 1> ReversalTable;
// Indexed by element, then by stage from 1, then by PlanField: ButterflyPlan[e][s][Partner] is
// element e's partner in stage s.
CheckedArray<PlanStages, 0, MaxElements - 1> ButterflyPlan;
std::int32_t LastIndex = 0;

ComplexArray SpectrumA;
ComplexArray SpectrumB;
std::int32_t Stage = 0;

std::int32_t FFTorder = 0;

} // namespace sa
