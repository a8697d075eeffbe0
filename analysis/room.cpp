// SPDX-License-Identifier: GPL-3.0-or-later
#include "room.h"

#include <sys/resource.h>

#include <cstdlib>
#include <initializer_list>
#include <new>

namespace sa {

void ensureRoom(std::size_t bytes)
{
    void* p = std::malloc(bytes > 0 ? bytes : 1);
    if (!p)
        throw std::bad_alloc();
    // The pair is kept as written: a compiler may drop an allocation whose memory is never used.
    asm volatile("" : : "r"(p) : "memory");
    std::free(p);
}

bool memoryLimited()
{
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit{};
        if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            return true;
    }
    return false;
}

} // namespace sa
