// SPDX-License-Identifier: GPL-3.0-or-later
// The cores the process may use: its affinity mask and its CPU quota, not the machine's processors.

#include "concurrency/cores.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <string_view>
#include <thread>

namespace {

// Each case runs in a process of its own (CTest runs one case per call), so that the count found
// once is found under the mask set here.
TEST(UsableCores, OneWhereTheAffinityMaskHoldsOneCore)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &set))
        ++first;
    ASSERT_LT(first, CPU_SETSIZE);
    CPU_ZERO(&set);
    CPU_SET(first, &set);
    ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(concurrency::usableCores(), 1u) << "the machine has " << std::thread::hardware_concurrency();
}

TEST(UsableCores, AtMostTheAffinityMasksCores)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_GE(concurrency::usableCores(), 1u);
    EXPECT_LE(concurrency::usableCores(), static_cast<unsigned>(CPU_COUNT(&set)));
}

TEST(UsableCores, QuotaRoundedUpAndNoLimitAsNone)
{
    struct Case {
        std::string_view text;
        unsigned cores;
    };
    for (const Case& c : {Case{"max 100000\n", 0}, Case{"100000 100000\n", 1}, Case{"150000 100000\n", 2},
                          Case{"50000 100000\n", 1}, Case{"800000 100000", 8}, Case{"-1 100000\n", 0},
                          Case{"200000\n", 2}, Case{"", 0}, Case{"abc 100000", 0}, Case{"100000 0", 0}})
        EXPECT_EQ(concurrency::detail::coresOfCpuMax(c.text), c.cores) << c.text;
}

} // namespace
