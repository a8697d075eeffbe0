// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Arrays in FFTW's own alignment. A plan made on such arrays runs on any others of them, so that
// threads share one plan and each transforms in arrays of its own. And the lock of FFTW's planner.

#include <fftw3.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <new>

namespace passby {

struct FftwFree {
    void operator()(void* p) const { fftw_free(p); }
};

template <class T>
using FftwArray = std::unique_ptr<T[], FftwFree>;

// `n` values, not initialised.
template <class T>
FftwArray<T> fftwArray(std::size_t n)
{
    void* p = fftw_malloc(sizeof(T) * (n > 0 ? n : 1));
    if (!p)
        throw std::bad_alloc();
    return FftwArray<T>(static_cast<T*>(p));
}

// FFTW's planner is for one thread at a time (running plans is not): every plan is made and kept
// under this lock, so that plans can be made ahead on one thread while another analyses.
inline std::mutex& plannerLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace passby
