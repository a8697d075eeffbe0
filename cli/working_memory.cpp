// SPDX-License-Identifier: GPL-3.0-or-later
#include "working_memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace cli {

namespace {

constexpr std::uintptr_t LargePage = 2u << 20;

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Volatile: a block nobody reads would be left out by the compiler.
void* volatile beforeLargePages = nullptr;

} // namespace

void useLargePagesForWork(std::size_t bytes)
{
    // glibc serves blocks up to 32 MiB from its heap at the most.
    constexpr std::size_t Most = 30u << 20;
    bytes = bytes < Most ? bytes : Most;
    // Blocks of up to `bytes` from the heap, and the heap not given back while the measurement lasts.
    // mallopt answers 0 where it is not glibc's allocator answering.
    if (mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes + LargePage)) != 1
        || mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * bytes)) != 1)
        return;
    // One heap for every thread of the measurement (they allocate seldom: a few buffers each), so
    // that theirs lie in the large pages too.
    mallopt(M_ARENA_MAX, 1);
    // One block of `bytes` makes the heap grow now. The allocator writes only just before it and just
    // after it, so that the pages in between are still untouched when the kernel is told; only then
    // does it make the first touch of each 2 MiB a single fault. Freed, the block is the heap's free
    // end, where the measurement's blocks come from.
    void* const before = sbrk(0);
    void* const block = std::malloc(bytes);
    void* const after = sbrk(0);
    if (block && before != reinterpret_cast<void*>(-1) && after != reinterpret_cast<void*>(-1)
        && address(after) > address(before) && address(block) + bytes <= address(after)
        && address(block) + bytes > address(before)) {
        const std::uintptr_t from = (address(block) + LargePage - 1) & ~(LargePage - 1);
        const std::uintptr_t to = (address(block) + bytes) & ~(LargePage - 1);
        if (to > from) {
            madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE); // a hint: its failure changes nothing
            // The heap's free end need not start on a large page: the stretch up to the first one
            // would be handed out first, in small pages. It is taken by a block kept for the
            // process's life, never touched but for its header (no memory spent), which the freed
            // block's start serves.
            std::free(block);
            constexpr std::size_t Header = 2 * sizeof(std::size_t);
            if (!beforeLargePages && from - address(block) > 2 * Header)
                beforeLargePages = std::malloc(from - address(block) - Header);
            return;
        }
    }
    std::free(block);
}

} // namespace cli
