// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// FFTW for the pass-by analysis: arrays in FFTW's own alignment, and the plans of the real
// transforms, made once per size and kept. A plan made on such arrays runs on any others of them,
// so that threads share one plan and each transforms in arrays of its own.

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

// FFTW's planner is for one thread at a time (running plans is not): every plan is made under this
// lock, so that plans can be made ahead on one thread while another analyses. A plan already made
// is handed out without it: an analysis waits for the planner only where it needs a plan not made yet.
std::mutex& plannerLock();

enum class Direction { Forward, Backward }; // real to complex, complex to real

// The plan of a real transform of `size` points (size / 2 + 1 complex values), made with
// FFTW_ESTIMATE on the first call for this size and direction and kept for the process's life:
// planning costs as much as a hundred runs.
fftw_plan realPlan(int size, Direction direction);

} // namespace passby
