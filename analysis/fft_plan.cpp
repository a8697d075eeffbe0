#include "fft_plan.h"

#include "fft_runs.h"
#include "state.h"

#include <cmath>
#include <numbers>
#include <string>

namespace sa {

CompiledPlan FastPlan;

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

void FFTinit(std::int32_t n)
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

void compilePlan(std::int32_t n)
{
    const std::int32_t N = checkedAdd(LastIndex, 1);
    if (N != ZWEIpower(n))
        throw ERangeError("FFT-Plan passt nicht zur Ordnung " + std::to_string(n) + ".");

    auto inconsistent = [](std::int32_t s, std::int32_t i) {
        throw ERangeError("FFT-Plan ist inkonsistent (Stufe " + std::to_string(s) + ", Element "
                          + std::to_string(i) + ").");
    };

    FastPlan.order = 0;
    std::int32_t count = 0;
    for (std::int32_t s = 1; s <= n; ++s) {
        FastPlan.stageBegin[s] = count;
        for (std::int32_t i = 0; i < N; ++i) {
            const std::int32_t p = ButterflyPlan[i][s][Partner];
            const std::int32_t flag = ButterflyPlan[i][s][SubtractFlag];
            if (p < 0 || p >= N || ButterflyPlan[p][s][Partner] != i
                || (flag != 0 && flag != 1) || ButterflyPlan[p][s][SubtractFlag] != 1 - flag)
                inconsistent(s, i);
            if (flag != 0)
                continue; // handled with its flag-0 partner
            // The first stage has no rotation pass; later stages rotate each element by its own
            // twiddle, and the pairing only ever rotates the flag-1 side.
            const std::int32_t t = s == 1 ? 0 : ButterflyPlan[p][s][Twiddle];
            if (s > 1 && ButterflyPlan[i][s][Twiddle] != 0)
                inconsistent(s, i);
            if (t < 0 || t >= N)
                inconsistent(s, p);
            ButterflyRun* last = count > FastPlan.stageBegin[s] ? &FastPlan.runs[count - 1] : nullptr;
            if (last && last->lo + last->len == i && last->hi + last->len == p && last->twiddle == t) {
                ++last->len;
                continue;
            }
            ButterflyRun& run = FastPlan.runs[count++];
            run.lo = i;
            run.hi = p;
            run.len = 1;
            run.twiddle = t;
            run.sn = TwiddleTable[t].sn;
            run.cs = TwiddleTable[t].cs;
        }
    }
    FastPlan.stageBegin[n + 1] = count;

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
