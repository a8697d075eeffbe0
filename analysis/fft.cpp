// SPDX-License-Identifier: GPL-3.0-or-later
#include "block_analyser.h"

#include "complex_pair.h"

#include <cmath>
#include <cstring>
#include <string>

namespace sa {

namespace {

inline Pair swapped(Pair z)
{
    return __builtin_shufflevector(z, z, 1, 0);
}

// (re*cs + im*sn, im*cs - re*sn): the second lane adds -(re*sn), which is the same as subtracting.
inline Pair rotate(Pair z, const Rotation& r)
{
    Pair cs, sn;
    std::memcpy(&cs, r.cs, sizeof cs);
    std::memcpy(&sn, r.sn, sizeof sn);
    return z * cs + swapped(z) * sn;
}

// Rotations that are left out in the group holding element 0 in the usual table layout: at
// every stage the pairs (i, i + h) with i < h have twiddle 0.
constexpr std::int32_t leadingRotations(int w)
{
    std::int32_t mask = 0;
    int r = 0;
    for (int h = w / 2; h >= 1; h /= 2)
        for (int i = 0; i < w; ++i)
            if (!(i & h)) {
                if (i >= h)
                    mask |= 1 << r;
                ++r;
            }
    return mask;
}

// One run of groups of W elements through the step's log2(W) stages, src -> dst (may be equal).
// Mask: the rotations that apply, known when compiling; -1 takes them from the run.
// Single: a run of one group, for the late stages (no loop to set up).
// Scatter: element e goes to dst[rev[e]] instead of dst[e] (rev: the ReversalTable).
// The plan (run, rot, rev) is only read while the elements are written: restrict tells the
// compiler that no store to dst changes it, so its values stay in registers. The plan and the
// elements are parts of the same analyser object, which the compiler cannot tell apart by itself.
template <int W, std::int32_t Mask, bool Single, bool Scatter>
inline void groupRun(const Complex* src, Complex* dst, const GroupRun* __restrict run,
                     const Rotation* __restrict rot, const std::int32_t* __restrict rev)
{
    constexpr int M = W == 2 ? 1 : W == 4 ? 2 : 3;
    const std::int32_t* base = run->base;
    const std::int32_t mask = Mask == -1 ? run->rotate : Mask;
    const std::int32_t len = Single ? 1 : run->len;
    for (std::int32_t j = 0; j < len; ++j) {
        Pair z[W];
#pragma GCC unroll 8
        for (int i = 0; i < W; ++i)
            z[i] = loadPair(src + base[i] + j);
        int r = 0;
#pragma GCC unroll 3
        for (int k = 0; k < M; ++k) {
            const int h = W >> (k + 1);
#pragma GCC unroll 8
            for (int i = 0; i < W; ++i) {
                if (i & h)
                    continue;
                Pair b = z[i + h];
                if ((mask >> r) & 1)
                    b = rotate(b, rot[r]);
                ++r;
                const Pair a = z[i];
                z[i] = a + b;
                z[i + h] = a - b;
            }
        }
#pragma GCC unroll 8
        for (int i = 0; i < W; ++i)
            storePair(dst + (Scatter ? rev[base[i] + j] : base[i] + j), z[i]);
    }
}

template <int W, bool Scatter>
void step(const Complex* src, Complex* dst, const PlanStep s, const CompiledPlan* __restrict plan,
          const std::int32_t* __restrict rev)
{
    constexpr std::int32_t all = (1 << rotationsPerGroup(W)) - 1;
    constexpr std::int32_t leading = leadingRotations(W);
    const Rotation* const rotations = plan->rotations;
    const GroupRun* const end = plan->runs + s.end;
    for (const GroupRun* next = plan->runs + s.begin; next != end; ++next) {
        const GroupRun& run = *next;
        const Rotation* rot = rotations + run.rotation;
        if (run.rotate == all) {
            if (run.len == 1)
                groupRun<W, all, true, Scatter>(src, dst, &run, rot, rev);
            else
                groupRun<W, all, false, Scatter>(src, dst, &run, rot, rev);
        } else if (run.rotate == leading) {
            groupRun<W, leading, false, Scatter>(src, dst, &run, rot, rev);
        } else {
            groupRun<W, -1, false, Scatter>(src, dst, &run, rot, rev);
        }
    }
}

template <bool Scatter>
void step(const Complex* src, Complex* dst, const PlanStep& s, const CompiledPlan* plan, const std::int32_t* rev)
{
    switch (s.width) {
    case 2: step<2, Scatter>(src, dst, s, plan, rev); break;
    case 4: step<4, Scatter>(src, dst, s, plan, rev); break;
    default: step<8, Scatter>(src, dst, s, plan, rev); break;
    }
}

// a < b ? a : b and a < b ? b : a per lane, NaN included. Used together they share the comparison,
// so GCC selects with it (cmpltpd and a blend) rather than emitting minpd and maxpd; same results.
inline Pair lesser(Pair a, Pair b)
{
    return a < b ? a : b;
}

inline Pair greater(Pair a, Pair b)
{
    return a < b ? b : a;
}

inline double estimate(double re, double im)
{
    const double a = std::fabs(re), b = std::fabs(im);
    return a < b ? 0.3 * a + b : 0.3 * b + a;
}

} // namespace

// Runs the stages from SpectrumA into SpectrumB. With direct, the last step (when it reads
// SpectrumB) writes X to its natural place in SpectrumA instead; returns whether it did so.
bool BlockAnalyser::runStages(std::int32_t order, bool direct)
{
    if (FastPlan.order == 0 || order != FastPlan.order)
        throw ERangeError("FFT der Ordnung " + std::to_string(order)
                          + " passt nicht zum aufgebauten Plan (Ordnung "
                          + std::to_string(FastPlan.order) + ").");

    // The first step reads SpectrumA, everything after works in place in SpectrumB.
    const std::int32_t last = FastPlan.stepCount - 1;
    direct = direct && last > 0;
    const Complex* src = SpectrumA.data();
    Complex* dst = SpectrumB.data();
    const std::int32_t* rev = ReversalTable.data();
    for (std::int32_t q = 0; q <= last; ++q) {
        const PlanStep& s = FastPlan.steps[q];
        Stage = s.stage;
        if (direct && q == last)
            step<true>(src, SpectrumA.data(), s, &FastPlan, rev);
        else
            step<false>(src, dst, s, &FastPlan, rev);
        src = dst;
    }
    Stage = order + 1;
    return direct;
}

// Natural order from the bit-reversed one (ReversalTable was checked to be a permutation of
// 0 … N-1).
void BlockAnalyser::reorder()
{
    const std::int32_t N = FastPlan.points;
    const std::int32_t* rev = ReversalTable.data();
    const Complex* b = SpectrumB.data();
    Complex* a = SpectrumA.data();
    for (std::int32_t i = 0; i < N; ++i)
        a[rev[i]] = b[i];
}

void BlockAnalyser::fftStages(std::int32_t order)
{
    runStages(order, false);
    reorder();
}

// M(z) = max(|re|, |im|) + 0.3 * min(|re|, |im|) of bins k, k+1 and of their mirrors N-1-k,
// N-2-k, two to a vector; the fold adds each bin's estimate to its mirror's.
void BlockAnalyser::finishMagnitudeFold()
{
    const std::int32_t N = FastPlan.points;
    Complex* x = SpectrumA.data();
    Complex* m = SpectrumB.data();
    const Pair scale = {0.3, 0.3};
    std::int32_t k = 0;
    for (; k + 1 < N / 2; k += 2) {
        const std::int32_t j = N - 1 - k;
        const Pair z0 = loadPair(x + k), z1 = loadPair(x + k + 1), w0 = loadPair(x + j), w1 = loadPair(x + j - 1);
        const Pair a = absolutePair(__builtin_shufflevector(z0, z1, 0, 2));
        const Pair b = absolutePair(__builtin_shufflevector(z0, z1, 1, 3));
        const Pair c = absolutePair(__builtin_shufflevector(w0, w1, 0, 2));
        const Pair d = absolutePair(__builtin_shufflevector(w0, w1, 1, 3));
        const Pair mk = scale * lesser(a, b) + greater(a, b);
        const Pair mj = scale * lesser(c, d) + greater(c, d);
        storePair(m + k, __builtin_shufflevector(mk, b, 0, 2));
        storePair(m + k + 1, __builtin_shufflevector(mk, b, 1, 3));
        storePair(m + j, __builtin_shufflevector(mj, d, 0, 2));
        storePair(m + j - 1, __builtin_shufflevector(mj, d, 1, 3));
        const Pair out = mk + mj;
        x[k].re = out[0];
        x[k + 1].re = out[1];
    }
    if (k < N / 2) { // N = 2
        const std::int32_t j = N - 1 - k;
        const double mk = estimate(x[k].re, x[k].im), mj = estimate(x[j].re, x[j].im);
        m[k] = {mk, std::fabs(x[k].im)};
        m[j] = {mj, std::fabs(x[j].im)};
        x[k].re = mk + mj;
    }
}

// SpectrumB's bit-reversed copy of X is overwritten by the magnitudes anyway, so the last step
// may write X straight into SpectrumA.
void BlockAnalyser::truFFT(std::int32_t order)
{
    if (!runStages(order, true))
        reorder();
    finishMagnitudeFold();
}

std::span<const Complex> BlockAnalyser::spectrum() const
{
    return {SpectrumA.data(), static_cast<std::size_t>(checkedAdd(LastIndex, 1) / 2)};
}

void BlockAnalyser::analyse(const void* block, const Conditioning& conditioning)
{
    copyBlock(block, copy_);
    convertBlock(copy_);
    if (conditioning.gain)
        normal();
    if (conditioning.highPass)
        softHighPass();
    truFFT(FFTorder);
}

} // namespace sa
