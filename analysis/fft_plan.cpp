// SPDX-License-Identifier: GPL-3.0-or-later
#include "fft_plan.h"

#include "block_analyser.h"

#include <cmath>
#include <numbers>
#include <string>

namespace sa {

std::int32_t ZWEIpower(std::int32_t n)
{
    std::int32_t result = 1;
    for (std::int32_t k = 1; k <= n; ++k)
        result = checkedMul(result, 2);
    return result;
}

std::int32_t Quersumme(std::int32_t a)
{
    std::int32_t count = 0;
    for (int bit = 0; bit < 11; ++bit) {
        if (a % 2 != 0)
            count = checkedAdd(count, 1);
        a = a / 2;
    }
    return count;
}

namespace {

// Block size of the spreading step, from the fixed table on s - n (-8 … -1); 0 = write nothing.
std::int32_t spreadBlock(std::int32_t sMinusN)
{
    switch (sMinusN) {
    case -8: return 256;
    case -7: return 128;
    case -6: return 64;
    case -5: return 32;
    case -4: return 16;
    case -3: return 8;
    case -2: return 4;
    case -1: return 2;
    default: return 0;
    }
}

} // namespace

void BlockAnalyser::FFTinit(std::int32_t n)
{
    if (n < MinFFTOrder || n > MaxFFTOrder)
        throw ERangeError("FFT-Ordnung " + std::to_string(n) + " wird nicht unterstützt (erlaubt: "
                          + std::to_string(MinFFTOrder) + " … " + std::to_string(MaxFFTOrder) + ").");

    // 1. Size.
    const std::int32_t N = ZWEIpower(n);
    LastIndex = checkedSub(N, 1);

    // 2. Twiddles: theta = i*2*pi/N rounded to a double, sine and cosine taken in extended precision.
    for (std::int32_t i = 0; i <= checkedSub(N, 1); ++i) {
        const double theta = static_cast<double>(static_cast<long double>(i) * 2.0L
                                                 * std::numbers::pi_v<long double> / N);
        TwiddleTable[i].sn = static_cast<double>(std::sin(static_cast<long double>(theta)));
        TwiddleTable[i].cs = static_cast<double>(std::cos(static_cast<long double>(theta)));
    }

    // 3. Clear the stages in use.
    for (std::int32_t i = 0; i <= checkedSub(N, 1); ++i)
        for (std::int32_t s = 1; s <= n; ++s)
            for (int e = 0; e <= 2; ++e)
                ButterflyPlan[i][s][e] = 0;

    // 4. Pairs.
    for (std::int32_t s = 1; s <= n; ++s) {
        const std::int32_t span = ZWEIpower(checkedSub(n, s));
        for (std::int32_t i = 0; i <= checkedSub(N, 1); ++i) {
            if ((i / span) % 2 == 0) {
                ButterflyPlan[i][s][Partner] = checkedAdd(i, span);
                ButterflyPlan[i][s][SubtractFlag] = 0;
            } else {
                ButterflyPlan[i][s][Partner] = checkedSub(i, span);
                ButterflyPlan[i][s][SubtractFlag] = 1;
            }
        }
    }

    // 5. Bit reversal of every index over n bits.
    for (std::int32_t i = 0; i <= checkedSub(N, 1); ++i) {
        std::int32_t t = i;
        std::int32_t acc = 0;
        for (std::int32_t k = 1; k <= n; ++k) {
            if (t % 2 != 0)
                acc = checkedAdd(acc, 1);
            t = t / 2;
            acc = checkedMul(acc, 2);
        }
        ReversalTable[i] = acc / 2;
    }

    // 6. Twiddle indices, elements in ascending order: (b) reads what (e) wrote for earlier elements.
    for (std::int32_t i = 0; i <= checkedSub(N, 1); ++i) {
        std::int32_t target =
            checkedAdd(checkedMul(Quersumme(i) % 2, N / 2), checkedMul(ReversalTable[i], i)) % N;
        std::int32_t sum = 0;
        for (std::int32_t s = 1; s <= checkedSub(n, 1); ++s)
            sum = checkedAdd(ButterflyPlan[i][s][Twiddle], sum) % N;
        while (sum > target)
            target = checkedAdd(target, N);
        target = checkedSub(target, sum);
        ButterflyPlan[i][n][Twiddle] = target;

        // Spread element i's last-stage index over block i of every earlier stage.
        for (std::int32_t s = 2; s <= checkedSub(n, 1); ++s) {
            const std::int32_t block = spreadBlock(checkedSub(s, n));
            if (block == 0)
                continue;
            const std::int32_t first = checkedMul(i, block);
            const std::int32_t end = checkedMul(checkedAdd(i, 1), block);
            for (std::int32_t m = first; m < end && m <= checkedSub(N, 1); ++m)
                ButterflyPlan[m][s][Twiddle] = target;
        }
    }

    compilePlan(n);
}

namespace {

// Stages per step for order n: steps of three where they fit, a lone first stage (no rotation,
// additions only) or a step of two taking up the rest.
int planSteps(std::int32_t n, std::int32_t (&sizes)[MaxStages])
{
    int count = 0;
    std::int32_t left = n;
    if (left % 3 == 1)
        sizes[count++] = 1, --left;
    if (left % 3 == 2)
        sizes[count++] = 2, left -= 2;
    for (; left > 0; left -= 3)
        sizes[count++] = 3;
    return count;
}

} // namespace

// Lays out stages s … s+m-1 as groups of 2^m elements appended to FastPlan from run `count` and
// rotation `rotationCount` on. Returns false, leaving the counts as they were, when the tables do
// not split these stages into closed groups of that size. The pairing itself is checked already.
bool BlockAnalyser::compileStep(std::int32_t s, int m, std::int32_t& count, std::int32_t& rotationCount)
{
    const std::int32_t N = checkedAdd(LastIndex, 1);
    const int w = 1 << m;
    const int perGroup = rotationsPerGroup(w);
    bool covered[MaxElements] = {};
    std::int32_t runs = count, rotations = rotationCount;
    std::int32_t lastTwiddles[MaxGroupRotations] = {};

    for (std::int32_t x = 0; x < N; ++x) {
        if (covered[x])
            continue;
        // The group's first element has subtract flag 0 in every stage of the step.
        std::int32_t root = x;
        for (int k = 0; k < m; ++k)
            if (ButterflyPlan[root][s + k][SubtractFlag] != 0)
                root = ButterflyPlan[root][s + k][Partner];
        std::int32_t g[MaxGroupWidth];
        g[0] = root;
        for (int b = 0; b < m; ++b) {
            const int h = 1 << b;
            for (int i = 0; i < h; ++i)
                g[i + h] = ButterflyPlan[g[i]][s + m - 1 - b][Partner];
        }
        for (int i = 0; i < w; ++i) {
            if (covered[g[i]])
                return false;
            covered[g[i]] = true;
        }
        if (!covered[x])
            return false;
        std::int32_t twiddles[MaxGroupRotations];
        int r = 0;
        for (int k = 0; k < m; ++k) {
            const int h = w >> (k + 1);
            for (int i = 0; i < w; ++i) {
                if (i & h)
                    continue;
                if (ButterflyPlan[g[i]][s + k][Partner] != g[i + h]
                    || ButterflyPlan[g[i]][s + k][SubtractFlag] != 0)
                    return false;
                // The first stage has no rotation pass.
                twiddles[r++] = s + k == 1 ? 0 : ButterflyPlan[g[i + h]][s + k][Twiddle];
            }
        }

        // Continue the previous run when every element moves on by one and the twiddles agree.
        if (runs > count) {
            GroupRun& last = FastPlan.runs[runs - 1];
            bool follows = true;
            for (int i = 0; i < w; ++i)
                follows = follows && last.base[i] + last.len == g[i];
            for (int q = 0; q < perGroup; ++q)
                follows = follows && lastTwiddles[q] == twiddles[q];
            if (follows) {
                ++last.len;
                continue;
            }
        }
        GroupRun& run = FastPlan.runs[runs++];
        for (int i = 0; i < MaxGroupWidth; ++i)
            run.base[i] = i < w ? g[i] : 0;
        run.len = 1;
        run.rotate = 0;
        run.rotation = rotations;
        for (int q = 0; q < perGroup; ++q) {
            const std::int32_t t = twiddles[q];
            lastTwiddles[q] = t;
            if (t != 0)
                run.rotate |= 1 << q;
            Rotation& rot = FastPlan.rotations[rotations++];
            rot.cs[0] = rot.cs[1] = TwiddleTable[t].cs;
            rot.sn[0] = TwiddleTable[t].sn;
            rot.sn[1] = -TwiddleTable[t].sn;
        }
    }

    PlanStep& step = FastPlan.steps[FastPlan.stepCount++];
    step.stage = s;
    step.width = w;
    step.begin = count;
    step.end = runs;
    count = runs;
    rotationCount = rotations;
    return true;
}

void BlockAnalyser::compilePlan(std::int32_t n)
{
    const std::int32_t N = checkedAdd(LastIndex, 1);
    if (N != ZWEIpower(n))
        throw ERangeError("FFT-Plan passt nicht zur Ordnung " + std::to_string(n) + ".");

    auto inconsistent = [](std::int32_t s, std::int32_t i) {
        throw ERangeError("FFT-Plan ist inkonsistent (Stufe " + std::to_string(s) + ", Element "
                          + std::to_string(i) + ").");
    };

    FastPlan.order = 0;
    FastPlan.stepCount = 0;

    // Every element has exactly one partner per stage, with the opposite subtract flag; only the
    // flag-1 side is rotated (from stage 2 on), by a twiddle inside the table.
    for (std::int32_t s = 1; s <= n; ++s) {
        for (std::int32_t i = 0; i < N; ++i) {
            const std::int32_t p = ButterflyPlan[i][s][Partner];
            const std::int32_t flag = ButterflyPlan[i][s][SubtractFlag];
            if (p < 0 || p >= N || ButterflyPlan[p][s][Partner] != i
                || (flag != 0 && flag != 1) || ButterflyPlan[p][s][SubtractFlag] != 1 - flag)
                inconsistent(s, i);
            if (flag != 0 || s == 1)
                continue;
            if (ButterflyPlan[i][s][Twiddle] != 0)
                inconsistent(s, i);
            const std::int32_t t = ButterflyPlan[p][s][Twiddle];
            if (t < 0 || t >= N)
                inconsistent(s, p);
        }
    }

    // Group the stages; where the tables do not allow a group size, a smaller one is taken, down
    // to single butterflies, which always fit.
    std::int32_t sizes[MaxStages];
    const int stepSizes = planSteps(n, sizes);
    std::int32_t count = 0, rotationCount = 0;
    std::int32_t s = 1;
    for (int q = 0; q < stepSizes; ++q) {
        for (int want = sizes[q]; want > 0;) {
            int m = want;
            while (m > 0 && !compileStep(s, m, count, rotationCount))
                --m;
            if (m == 0)
                inconsistent(s, 0);
            s += m;
            want -= m;
        }
    }

    // The reorder scatters through ReversalTable: it must be a permutation of 0 … N-1.
    bool seen[MaxElements] = {};
    for (std::int32_t i = 0; i < N; ++i) {
        const std::int32_t r = ReversalTable[i];
        if (r < 0 || r >= N || seen[r])
            throw ERangeError("FFT-Umordnungstabelle ist keine Permutation (Element "
                              + std::to_string(i) + ").");
        seen[r] = true;
    }

    FastPlan.points = N;
    FastPlan.order = n;
}

} // namespace sa
