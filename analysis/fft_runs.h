// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The plan tables compiled for the per-block transform. FFTinit has compilePlan read and check
// ButterflyPlan, TwiddleTable and ReversalTable once (BlockAnalyser::compilePlan), so the transform runs without per-element
// checks or index arithmetic of its own.
//
// The stages are done in steps of 1, 2 or 3 consecutive stages. A step of m stages works on
// groups of w = 2^m elements g[0] … g[w-1] that the tables pair only among themselves: stage k
// of the step (k = 0 … m-1) pairs g[i] (subtract flag 0) with g[i + h], h = w >> (k + 1), for
// every i without bit h, after rotating g[i + h] by its twiddle. A run repeats one group on the
// elements g[i] + j, j = 0 … len-1, when their twiddles agree.

#include "state.h"

#include <cstdint>

namespace sa {

// One twiddle prepared for the two-lane rotation: z * (cs, cs) + (z.im, z.re) * (sn, -sn) gives
// (re*cs + im*sn, im*cs - re*sn), rounded exactly like the scalar formula.
struct alignas(16) Rotation {
    double cs[2];
    double sn[2];
};

constexpr int MaxGroupWidth = 8;

struct GroupRun {
    std::int32_t base[MaxGroupWidth]; // g[0] … g[w-1]
    std::int32_t len;
    std::int32_t rotate;   // bit r: rotation r of the group applies (twiddle not 0, stage not 1)
    std::int32_t rotation; // index of the group's first rotation in CompiledPlan::rotations
};

struct PlanStep {
    std::int32_t stage; // first stage of the step
    std::int32_t width; // 2, 4 or 8 elements per group
    std::int32_t begin; // runs[begin] … runs[end - 1]
    std::int32_t end;
};

// Rotations of a group: stage by stage, then by ascending i; m * w / 2 of them.
constexpr int rotationsPerGroup(int width)
{
    return width == 2 ? 1 : width == 4 ? 4 : 12;
}
constexpr int MaxGroupRotations = rotationsPerGroup(MaxGroupWidth);

struct CompiledPlan {
    std::int32_t order = 0; // 0 = no plan built
    std::int32_t points = 0;
    std::int32_t stepCount = 0;
    PlanStep steps[MaxStages] = {};
    // At most one group per element pair and stage in total.
    GroupRun runs[MaxStages * MaxElements / 2] = {};
    Rotation rotations[MaxStages * MaxElements / 2] = {};
};

} // namespace sa
