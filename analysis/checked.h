// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Bounds-checked arrays and overflow-checked integer arithmetic. Every array access and every
// signed sum, difference or product of the analysis code goes through these, so a fault raises
// ERangeError or EIntOverflow instead of touching memory it must not.

#include "errors.h"

#include <cstdint>
#include <string>

namespace sa {

[[noreturn]] void throwIndexError(long long index, int low, int high);
[[noreturn]] void throwOverflow(const char* operation, long long a, long long b);

// A fixed array indexed Low … High (inclusive), zero-initialised, checked on every access.
template <typename T, int Low, int High>
class CheckedArray {
    static_assert(High >= Low);

public:
    static constexpr int low = Low;
    static constexpr int high = High;
    static constexpr int count = High - Low + 1;

    T& operator[](int index)
    {
        if (index < Low || index > High)
            throwIndexError(index, Low, High);
        return items_[index - Low];
    }
    const T& operator[](int index) const
    {
        if (index < Low || index > High)
            throwIndexError(index, Low, High);
        return items_[index - Low];
    }

    // Raw storage for loops whose indices were proven in range beforehand.
    T* data() { return items_; }
    const T* data() const { return items_; }

private:
    T items_[count]{};
};

inline std::int32_t checkedAdd(std::int32_t a, std::int32_t b)
{
    std::int32_t r;
    if (__builtin_add_overflow(a, b, &r))
        throwOverflow("+", a, b);
    return r;
}

inline std::int32_t checkedSub(std::int32_t a, std::int32_t b)
{
    std::int32_t r;
    if (__builtin_sub_overflow(a, b, &r))
        throwOverflow("-", a, b);
    return r;
}

inline std::int32_t checkedMul(std::int32_t a, std::int32_t b)
{
    std::int32_t r;
    if (__builtin_mul_overflow(a, b, &r))
        throwOverflow("*", a, b);
    return r;
}

inline std::int64_t checkedSub64(std::int64_t a, std::int64_t b)
{
    std::int64_t r;
    if (__builtin_sub_overflow(a, b, &r))
        throwOverflow("-", a, b);
    return r;
}

} // namespace sa
