#pragma once
// The plan tables compiled into contiguous runs of butterflies. FFTinit derives it from the
// tables and checks them once, so the per-block transform runs without per-element checks.
// Each run pairs elements lo … lo+len-1 (subtract flag 0) with hi … hi+len-1 (flag 1, their
// partners) and rotates the hi side by one twiddle.

#include "state.h"

#include <cstdint>

namespace sa {

struct ButterflyRun {
    std::int32_t lo;
    std::int32_t hi;
    std::int32_t len;
    std::int32_t twiddle; // index into TwiddleTable; 0 = no rotation
    double sn;            // TwiddleTable[twiddle]
    double cs;
};

struct CompiledPlan {
    std::int32_t order = 0; // 0 = no plan built
    std::int32_t points = 0;
    // Runs of stage s are runs[stageBegin[s]] … runs[stageBegin[s + 1] - 1].
    std::int32_t stageBegin[MaxStages + 2] = {};
    ButterflyRun runs[MaxStages * MaxElements / 2] = {};
};

extern CompiledPlan FastPlan;

// Reads the tables for order n and fills FastPlan; raises ERangeError when the tables break the
// pairing rules the transform relies on.
void compilePlan(std::int32_t n);

} // namespace sa
