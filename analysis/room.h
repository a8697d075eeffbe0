// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Room in memory for libraries that cannot fail where an allocation fails: FFTW's planner aborts
// the process then, GSL's covariance and libsndfile's FLAC decoding go on with the null pointer
// their own allocation gave. Such a call is made only after the memory it takes could be had a
// moment before, so that a limit of memory (ulimit -v) is std::bad_alloc, and with it the memory's
// message, not a crash. Standard library only.

#include <cstddef>

namespace sa {

// Throws std::bad_alloc unless `bytes` can be allocated now: they are allocated and freed at once.
void ensureRoom(std::size_t bytes);

// Whether the process's memory has a limit of its own (ulimit -v or -d). Under it, what
// ensureRoom() found free may be taken by another thread before the call it was for: such calls
// are then made where no other thread allocates at the same time.
bool memoryLimited();

} // namespace sa
