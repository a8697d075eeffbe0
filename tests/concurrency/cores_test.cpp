// SPDX-License-Identifier: GPL-3.0-or-later
// The cores the process may use: its affinity mask and its CPU quota, not the machine's processors.

#include "concurrency/cores.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>
#include <thread>

namespace {

// In a child process, so that the count found once is found under the mask set there, whatever
// ran before in this one.
TEST(UsableCores, OneWhereTheAffinityMaskHoldsOneCore)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) != 0)
            _exit(2);
        int first = 0;
        while (first < CPU_SETSIZE && !CPU_ISSET(first, &set))
            ++first;
        CPU_ZERO(&set);
        CPU_SET(first, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0)
            _exit(2);
        _exit(concurrency::usableCores() == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: more than one core counted under a mask of one (the machine has "
                                      << std::thread::hardware_concurrency() << "); 2: the mask could not be set";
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
