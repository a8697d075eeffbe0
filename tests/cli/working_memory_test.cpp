// SPDX-License-Identifier: GPL-3.0-or-later
// A measurement's working memory: after the hint, the blocks it allocates lie in memory the kernel
// was asked to back with large pages (the flag "hg" of their mapping).

#include "cli/measure.h"
#include "cli/working_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The "VmFlags" line of the mapping that holds `p`, empty when there is none.
std::string mappingFlags(const void* p)
{
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> from >> dash >> to && dash == '-')
            inside = at >= from && at < to;
        else if (inside && line.rfind("VmFlags:", 0) == 0)
            return line;
    }
    return {};
}

TEST(WorkingMemory, AMeasurementsBlocksLieWhereLargePagesWereAskedFor)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator takes no hints";
#endif
    std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(thp, modes);
    if (modes.empty() || modes.find("[never]") != std::string::npos)
        GTEST_SKIP() << "this kernel gives no large pages";
    cli::useLargePagesForWork(cli::WorkingMemory);
    // Blocks of 2 MiB, as a stretch's spectra, every one in the hinted part, the first too: the heap's
    // stretch up to its first 2 MiB boundary is not handed out.
    std::vector<std::vector<float>> blocks;
    for (int i = 0; i < 6; ++i)
        blocks.emplace_back(1 << 19, 1.0f);
    for (std::size_t i = 0; i < blocks.size(); ++i)
        EXPECT_NE(mappingFlags(blocks[i].data()).find(" hg"), std::string::npos)
            << "block " << i << ": " << mappingFlags(blocks[i].data());
}

} // namespace
