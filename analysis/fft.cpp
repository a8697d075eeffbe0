#include "fft.h"

#include "fft_runs.h"
#include "state.h"

#include <cmath>
#include <string>

namespace sa {

void fftStages(std::int32_t order)
{
    if (FastPlan.order == 0 || order != FastPlan.order)
        throw ERangeError("FFT der Ordnung " + std::to_string(order)
                          + " passt nicht zum aufgebauten Plan (Ordnung "
                          + std::to_string(FastPlan.order) + ").");

    const Complex* src = SpectrumA.data();
    Complex* dst = SpectrumB.data();
    const ButterflyRun* runs = FastPlan.runs;

    // Stage 1: no rotation; SpectrumA -> SpectrumB.
    Stage = 1;
    for (std::int32_t r = FastPlan.stageBegin[1]; r < FastPlan.stageBegin[2]; ++r) {
        const ButterflyRun& run = runs[r];
        const Complex* a = src + run.lo;
        const Complex* b = src + run.hi;
        Complex* lo = dst + run.lo;
        Complex* hi = dst + run.hi;
        for (std::int32_t j = 0; j < run.len; ++j) {
            const double ar = a[j].re, ai = a[j].im, br = b[j].re, bi = b[j].im;
            lo[j].re = ar + br;
            lo[j].im = ai + bi;
            hi[j].re = ar - br;
            hi[j].im = ai - bi;
        }
    }

    // Later stages: rotate the flag-1 side by its twiddle, then the butterfly; in place in SpectrumB.
    for (Stage = 2; Stage <= order; ++Stage) {
        for (std::int32_t r = FastPlan.stageBegin[Stage]; r < FastPlan.stageBegin[Stage + 1]; ++r) {
            const ButterflyRun& run = runs[r];
            Complex* lo = dst + run.lo;
            Complex* hi = dst + run.hi;
            if (run.twiddle == 0) {
                for (std::int32_t j = 0; j < run.len; ++j) {
                    const double ar = lo[j].re, ai = lo[j].im, br = hi[j].re, bi = hi[j].im;
                    lo[j].re = ar + br;
                    lo[j].im = ai + bi;
                    hi[j].re = ar - br;
                    hi[j].im = ai - bi;
                }
            } else {
                const double sn = run.sn, cs = run.cs;
                for (std::int32_t j = 0; j < run.len; ++j) {
                    const double re = hi[j].re, im = hi[j].im;
                    const double br = re * cs + im * sn;
                    const double bi = im * cs - re * sn;
                    const double ar = lo[j].re, ai = lo[j].im;
                    lo[j].re = ar + br;
                    lo[j].im = ai + bi;
                    hi[j].re = ar - br;
                    hi[j].im = ai - bi;
                }
            }
        }
    }

    // Reorder into natural order (ReversalTable was checked to be a permutation of 0 … N-1).
    const std::int32_t N = FastPlan.points;
    const std::int32_t* rev = ReversalTable.data();
    Complex* a = SpectrumA.data();
    for (std::int32_t i = 0; i < N; ++i)
        a[rev[i]] = dst[i];
}

void finishMagnitudeFold()
{
    const std::int32_t N = FastPlan.points;
    const Complex* x = SpectrumA.data();
    Complex* m = SpectrumB.data();
    for (std::int32_t i = 0; i < N; ++i) {
        const double a = std::fabs(x[i].re);
        const double b = std::fabs(x[i].im);
        m[i].re = a < b ? 0.3 * a + b : 0.3 * b + a;
        m[i].im = b;
    }
    Complex* out = SpectrumA.data();
    for (std::int32_t k = 0; k < N / 2; ++k)
        out[k].re = m[k].re + m[N - 1 - k].re;
}

void truFFT(std::int32_t order)
{
    fftStages(order);
    finishMagnitudeFold();
}

} // namespace sa
