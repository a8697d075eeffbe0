// SPDX-License-Identifier: GPL-3.0-or-later
#include "conditioning.h"

#include "block_analyser.h"
#include "complex_pair.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace sa {

void copyBlock(const void* block, BlockCopy& copy)
{
    if (block == nullptr)
        std::memset(copy.data(), 0, BlockBytesRead);
    else
        std::memcpy(copy.data(), block, BlockBytesRead);
}

// The loops below index with constants only; their largest indices are checked here once.
static_assert(4 * ComplexValuesPerBlock <= BlockCopy::high + 1, "four samples of 4 bytes read from the copy");
static_assert(ComplexValuesPerBlock - 1 <= ComplexArray::high, "samples lie inside SpectrumA");
static_assert(ComplexValuesPerBlock % 4 == 0);
static_assert(std::endian::native == std::endian::little, "the conversion widens bytes by interleaving");

typedef std::uint8_t Bytes __attribute__((vector_size(16)));
typedef std::uint16_t Halves __attribute__((vector_size(16)));
typedef std::int32_t Words __attribute__((vector_size(16)));
typedef double Quad __attribute__((vector_size(32)));

void BlockAnalyser::convertBlock(const BlockCopy& copy)
{
    const std::uint8_t* in = copy.data();
    Complex* out = SpectrumA.data();
    // Four samples per 16 bytes: interleaving with zeros twice widens the bytes to 32 bits (lanes
    // are little-endian); bytes 4n+1 and 4n, converted and minus the offset, are (re, im) of sample
    // n. Small integers: every step is exact. On x86-64 this is punpck, pshufd and cvtdq2pd.
    const Bytes zero = {};
    const Halves none = {};
    const Pair offset = {SampleOffset, SampleOffset};
    for (int n = 0; n < ComplexValuesPerBlock; n += 4) {
        Bytes bytes;
        std::memcpy(&bytes, in + 4 * n, sizeof bytes);
        const Halves low = (Halves)__builtin_shufflevector(bytes, zero, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const Halves high = (Halves)__builtin_shufflevector(bytes, zero, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
        const Words words[4] = {
            (Words)__builtin_shufflevector(low, none, 0, 8, 1, 9, 2, 10, 3, 11),
            (Words)__builtin_shufflevector(low, none, 4, 12, 5, 13, 6, 14, 7, 15),
            (Words)__builtin_shufflevector(high, none, 0, 8, 1, 9, 2, 10, 3, 11),
            (Words)__builtin_shufflevector(high, none, 4, 12, 5, 13, 6, 14, 7, 15),
        };
        for (int q = 0; q < 4; ++q) {
            // Converted as four lanes, of which two are used: GCC converts a two-lane vector lane by lane.
            const Quad v = __builtin_convertvector(__builtin_shufflevector(words[q], words[q], 1, 0, 2, 3), Quad);
            storePair(out + n + q, __builtin_shufflevector(v, v, 0, 1) - offset);
        }
    }
}

void BlockAnalyser::normal()
{
    // Largest |re| + |im|, two samples per step. The maximum of a set does not depend on the
    // order it is taken in, and like the one-by-one comparison it passes over NaN.
    Complex* x = SpectrumA.data();
    Pair peak2 = {0.0, 0.0};
#pragma GCC unroll 4
    for (int i = 0; i < ComplexValuesPerBlock; i += 2) {
        const Pair z0 = loadPair(x + i), z1 = loadPair(x + i + 1);
        const Pair re = absolutePair(__builtin_shufflevector(z0, z1, 0, 2));
        const Pair im = absolutePair(__builtin_shufflevector(z0, z1, 1, 3));
        const Pair s = re + im;
        peak2 = s > peak2 ? s : peak2;
    }
    const double peak = peak2[1] > peak2[0] ? peak2[1] : peak2[0];
    const double factor = peak == 0.0 ? 1.0 : 100.0 / peak;
    const Pair f = {factor, factor};
#pragma GCC unroll 4
    for (int i = 0; i < ComplexValuesPerBlock; ++i)
        storePair(x + i, loadPair(x + i) * f);
}

void BlockAnalyser::softHighPass()
{
    Complex* x = SpectrumA.data();
    Pair next = loadPair(x);
#pragma GCC unroll 4
    for (int i = 0; i <= ComplexValuesPerBlock - 2; ++i) {
        const Pair current = next;
        next = loadPair(x + i + 1);
        storePair(x + i, current - next);
    }
    x[ComplexValuesPerBlock - 1] = x[ComplexValuesPerBlock - 2];
}

} // namespace sa
