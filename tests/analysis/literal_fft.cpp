// SPDX-License-Identifier: GPL-3.0-or-later
#include "literal_fft.h"

#include <cmath>
#include <numbers>

namespace reference {

using sa::Complex;

// Expects a plan built for `order` and 2^order input points, at most 2048. Each stage reads A and
// writes B, so no element sees a value already changed in the same stage.
Result literalTruFFT(const sa::BlockAnalyser& plan, const std::vector<Complex>& input, int order)
{
    const auto& ButterflyPlan = plan.ButterflyPlan;
    const int N = static_cast<int>(input.size());
    std::vector<Complex> A(2048, Complex{0, 0}), B(2048, Complex{0, 0});
    for (int i = 0; i < N; ++i)
        A[i] = input[i];

    for (int stage = 1; stage <= order; ++stage) {
        if (stage > 1) {
            // The last stage's output becomes the input; the loop then overwrites only the
            // elements with a rotation.
            A = B;
            for (int i = 0; i < N; ++i) {
                const int t = ButterflyPlan[i][stage][sa::Twiddle];
                if (t == 0)
                    continue;
                const double sn = plan.TwiddleTable[t].sn, cs = plan.TwiddleTable[t].cs;
                const double re = B[i].re, im = B[i].im;
                // Multiplies by cs - i*sn, a clockwise turn: with sn = 1 and cs = 0, (1, 0)
                // becomes (0, -1).
                A[i].re = re * cs + im * sn;
                A[i].im = im * cs - re * sn;
            }
        }
        for (int i = 0; i < N; ++i) {
            const int p = ButterflyPlan[i][stage][sa::Partner];
            if (ButterflyPlan[i][stage][sa::SubtractFlag] == 0) {
                B[i].re = A[i].re + A[p].re;
                B[i].im = A[i].im + A[p].im;
            } else {
                // The element with the flag takes partner minus itself, so a pair yields the sum
                // in one place and the difference in the other.
                B[i].re = A[p].re - A[i].re;
                B[i].im = A[p].im - A[i].im;
            }
        }
    }
    // The stages leave bit-reversed order; at order 3, B[1] goes to A[4].
    for (int i = 0; i < N; ++i)
        A[plan.ReversalTable[i]] = B[i];
    Result result;
    // Saved before the magnitude step, which loses the phase.
    result.transform.assign(A.begin(), A.begin() + N);
    B = A;
    for (int i = 0; i < N; ++i) {
        const double a = std::fabs(B[i].re), b = std::fabs(B[i].im);
        // The larger part plus 0.3 times the smaller, an estimate without a square root: (3, -10)
        // gives 10.9 where the exact length is about 10.44.
        B[i].re = a < b ? 0.3 * a + b : 0.3 * b + a;
        B[i].im = b;
    }
    for (int k = 0; k < N / 2; ++k)
        result.folded.push_back(B[k].re + B[N - 1 - k].re);
    return result;
}

std::vector<Complex> directDFT(const std::vector<Complex>& input)
{
    const int N = static_cast<int>(input.size());
    std::vector<Complex> out(N);
    for (int k = 0; k < N; ++k) {
        long double re = 0, im = 0;
        for (int t = 0; t < N; ++t) {
            // k * t is formed in 64 bits and reduced modulo N, which keeps the angle within one
            // turn. The sums stay in long double and are rounded once, at the end.
            const long double angle = -2.0L * std::numbers::pi_v<long double>
                                      * static_cast<long double>((static_cast<long long>(k) * t) % N) / N;
            const long double c = std::cos(angle), s = std::sin(angle);
            re += input[t].re * c - input[t].im * s;
            im += input[t].re * s + input[t].im * c;
        }
        out[k] = Complex{static_cast<double>(re), static_cast<double>(im)};
    }
    return out;
}

} // namespace reference
