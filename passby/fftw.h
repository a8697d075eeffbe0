// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// FFTW for the pass-by analysis: arrays in FFTW's own alignment, and the plans of the real
// transforms, made once per size and kept. A plan made on such arrays runs on any others of them,
// so that threads share one plan and each transforms in arrays of its own.

#include "analysis/room.h"

#include <fftw3.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <utility>
#include <vector>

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

// Room for the runs of a plan of `size` points: FFTW's buffered plans allocate on every run, and
// abort where that fails. Under a limit of memory (asked once, when this is made) check() before
// each run finds room for it and for a run beside it on the second core; otherwise it does nothing.
class RunRoom {
public:
    explicit RunRoom(int size);
    void check() const
    {
        if (bytes_ > 0)
            sa::ensureRoom(bytes_);
    }

private:
    std::size_t bytes_ = 0;
};

// FFTW's planner is one for the process and for one thread at a time (running plans is not): every
// call that plans, forgets a plan or reads the wisdom, of any Planner, holds this one lock, so that
// plans can be made ahead on one thread while another analyses.
std::mutex& fftwLock();

enum class Direction { Forward, Backward }; // real to complex, complex to real

// A plan made once at the program's build for a size the analyses use at a common rate: FFTW's
// wisdom of that one plan. FFTW_ESTIMATE chooses a plan by estimated costs alone, so that the plan
// made there is the one made here, to the bit of every transform; the wisdom spares FFTW's search
// for it, up to 3 ms a size here (1 to 3 ms for the sizes of a file at 48 kHz).
// Wisdom of another FFTW (another set of solvers) is refused by FFTW, and a plan its solvers cannot
// make on this processor is made as without the wisdom.
struct BuiltInPlan {
    int size;
    Direction direction;
    const char* wisdom;
};

// The built-in plans of the program, where it links them in (filemeasure/: the program does);
// where it does not, the planner plans every size itself.
std::span<const BuiltInPlan> builtInPlans() __attribute__((weak));
// With FFTW's lock held: the built-in plan of `size` and `direction` given to FFTW, where there is
// one; whether FFTW took it. Planner::real() does so before it plans a size.
bool takeBuiltInPlan(int size, Direction direction);

// The plans of the real transforms an owner's analyses use, each made with FFTW_ESTIMATE on the
// first call for its size and direction and kept until the planner ends (planning costs as much as
// a hundred runs). Made once by its owner and handed to what makes transforms; safe on several
// threads at once. A plan already made is handed out under a lock of the planner's own, so that an
// analysis waits for FFTW's lock only where it needs a plan not made yet.
class Planner {
public:
    Planner() { fftwLock(); } // the lock made first, so that it outlives every planner
    ~Planner(); // destroys its plans: none of them may run then
    Planner(const Planner&) = delete;
    Planner& operator=(const Planner&) = delete;

    // The plan of a real transform of `size` points (size / 2 + 1 complex values).
    fftw_plan real(int size, Direction direction);
    // The sizes and directions of the plans made so far.
    std::vector<std::pair<int, Direction>> made();

private:
    fftw_plan find(int size, Direction direction);

    std::mutex lookup_;
    std::map<std::pair<int, Direction>, fftw_plan> plans_;
};

} // namespace passby
