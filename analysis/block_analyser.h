// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The block analyser: the FFT plan tables and the working arrays of the transform, made once and
// used for every captured block. A block goes in as bytes (analyse, or its steps one by one) and
// comes out as the folded magnitude spectrum in SpectrumA[0 … N/2-1].re, N = LastIndex + 1.
//
// Everything is zero when the analyser is made (about 1.2 MB: make it on the heap); FFTinit
// builds the plan. The tables, LastIndex and FFTorder do not change after that.

#include "checked.h"
#include "conditioning.h"
#include "fft_runs.h"
#include "state.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace sa {

// What is done to the samples of a block before the transform.
struct Conditioning {
    bool gain = false;     // "Eingangs-AVR": normal()
    bool highPass = false; // "weich": softHighPass()
};

class BlockAnalyser {
public:
    static constexpr std::size_t CacheLine = 64;

    // Builds the plan for order n (MinFFTOrder … MaxFFTOrder): fills TwiddleTable, ButterflyPlan
    // and ReversalTable for N = 2^n points, sets LastIndex and compiles the plan for the
    // transform. Any other order raises ERangeError and leaves the plan that was there untouched.
    void FFTinit(std::int32_t n);

    // Reads the tables for order n and fills FastPlan; raises ERangeError when the tables break
    // the pairing rules the transform relies on.
    void compilePlan(std::int32_t n);

    // One block with the plan built for FFTorder: copies bytes 0 … 2048 (a null block, as while
    // calibrating, gives all zeros), converts them into SpectrumA, conditions and transforms.
    void analyse(const void* block, const Conditioning& conditioning);

    // SpectrumA[n].im := copy[4n] - 130 and SpectrumA[n].re := copy[4n+1] - 130 for n = 0 … 511.
    void convertBlock(const BlockCopy& copy);
    // Scales SpectrumA[0 … 511] so that the largest |re| + |im| becomes 100 (all-zero stays).
    void normal();
    // First difference y[i] = x[i] - x[i+1] for i = 0 … 510, in place; y[511] := y[510].
    void softHighPass();

    // The per-block transform. truFFT(order) takes N complex samples from SpectrumA and leaves the
    // folded magnitude spectrum, out[k] = M(X[k]) + M(X[N-1-k]) for k = 0 … N/2-1, in
    // SpectrumA[k].re, where X is the forward DFT and M(z) = max(|Re z|, |Im z|) + 0.3 * min(|Re z|,
    // |Im z|). Any order other than the plan's raises ERangeError.
    void truFFT(std::int32_t order);
    // The two halves of truFFT, for tests: fftStages leaves X[k] in SpectrumA[k] (natural order)
    // and X in bit-reversed order in SpectrumB; finishMagnitudeFold does the magnitude estimate
    // and fold.
    void fftStages(std::int32_t order);
    void finishMagnitudeFold();

    // The folded magnitude spectrum that truFFT left: SpectrumA[0 … N/2-1].
    std::span<const Complex> spectrum() const;

    // The arrays begin on cache lines: the transform reads and writes them two doubles at a time,
    // and a pair that straddles two lines costs.

    // FFT plan tables, written once by FFTinit.
    alignas(CacheLine) TwiddleArray TwiddleTable;
    alignas(CacheLine) ReversalArray ReversalTable;
    alignas(CacheLine) ButterflyArray ButterflyPlan;
    std::int32_t LastIndex = 0; // N - 1

    // Working arrays of the transform, rewritten for every block.
    alignas(CacheLine) ComplexArray SpectrumA;
    alignas(CacheLine) ComplexArray SpectrumB;
    std::int32_t Stage = 0;

    // The order the plan is built for (9 in the program, so N = 512).
    std::int32_t FFTorder = 0;

    // The plan tables compiled for the transform.
    alignas(CacheLine) CompiledPlan FastPlan;

private:
    bool runStages(std::int32_t order, bool direct);
    void reorder();
    bool compileStep(std::int32_t s, int m, std::int32_t& count, std::int32_t& rotationCount);

    BlockCopy copy_; // the block's bytes 0 … 2048
};

} // namespace sa
