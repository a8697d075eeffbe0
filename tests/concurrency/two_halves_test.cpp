// SPDX-License-Identifier: GPL-3.0-or-later
// Work shared between two cores: every item done once, by the caller or by the helper's thread,
// whoever calls and however the calls nest or meet; an exception in either half reaches the caller,
// and the helper serves the next call after it; a helper ends with its owner.

#include "concurrency/cores.h"
#include "concurrency/two_halves.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Counts per item how often the body saw it.
std::vector<int> shared(concurrency::Helper& helper, int count, int least)
{
    std::vector<std::atomic<int>> seen(static_cast<std::size_t>(count));
    concurrency::inTwoHalves(helper, count, least, [&](int from, int to) {
        for (int i = from; i < to; ++i)
            ++seen[static_cast<std::size_t>(i)];
    });
    return {seen.begin(), seen.end()};
}

TEST(InTwoHalves, EveryItemOnceHoweverTheCallsMeet)
{
    concurrency::Helper helper;
    for (const int count : {0, 1, 2, 31, 32, 33, 201})
        EXPECT_EQ(shared(helper, count, 2), std::vector<int>(static_cast<std::size_t>(count), 1)) << count << " items";

    // Nested: the inner calls find the helper busy with the outer half and work alone.
    std::vector<std::atomic<int>> seen(64 * 64);
    concurrency::inTwoHalves(helper, 64, 2, [&](int from, int to) {
        for (int i = from; i < to; ++i)
            concurrency::inTwoHalves(helper, 64, 2, [&](int f, int t) {
                for (int j = f; j < t; ++j)
                    ++seen[static_cast<std::size_t>(i * 64 + j)];
            });
    });
    for (const auto& s : seen)
        ASSERT_EQ(s, 1);

    // Callers on several threads at once: one gets the helper at a time, the others work alone.
    std::vector<std::vector<int>> results(4);
    {
        std::vector<std::jthread> callers;
        for (auto& r : results)
            callers.emplace_back([&r, &helper] {
                for (int k = 0; k < 50; ++k)
                    r = shared(helper, 101, 2);
            });
    }
    for (const auto& r : results)
        EXPECT_EQ(r, std::vector<int>(101, 1));
}

TEST(InTwoHalves, AnExceptionInEitherHalfReachesTheCaller)
{
    concurrency::Helper helper;
    for (const int failing : {0, 99}) { // the caller's half, the helper's half
        std::atomic<int> done = 0;
        EXPECT_THROW(concurrency::inTwoHalves(helper, 100, 2,
                                         [&](int from, int to) {
                                             for (int i = from; i < to; ++i) {
                                                 if (i == failing)
                                                     throw std::runtime_error("kaputt");
                                                 ++done;
                                             }
                                         }),
                     std::runtime_error);
        EXPECT_LT(done, 100);
        EXPECT_EQ(shared(helper, 100, 2), std::vector<int>(100, 1)) << "the next call after a failure";
    }
}

// Helpers made and ended one after another, used or not, each with work of its own beside one that
// lives on: every item still done once, and each helper's thread ends with it (a thread left behind
// would be reported by ThreadSanitizer and keep the test from ending).
TEST(InTwoHalves, EachHelperServesItsOwnerAndEndsWithIt)
{
    concurrency::Helper lasting;
    for (int round = 0; round < 20; ++round) {
        concurrency::Helper helper;
        if (round % 2 == 0)
            continue; // never used: no thread started, nothing to join
        EXPECT_EQ(shared(helper, 64, 2), std::vector<int>(64, 1)) << "round " << round;
        EXPECT_EQ(shared(lasting, 33, 2), std::vector<int>(33, 1)) << "round " << round;
    }
}

// A half handed to the thread runs once: there, or taken back by its caller before the thread began
// it, never both, whichever comes first (run back to back, some are taken back: the thread is
// woken for each).
TEST(Helper, AHalfRunsOnceThereOrTakenBack)
{
    constexpr int Halves = 2000;
    std::atomic<int> there = 0;
    int back = 0, handed = 0;
    {
        concurrency::Helper helper;
        const auto run = [](void* count) { ++*static_cast<std::atomic<int>*>(count); };
        for (int k = 0; k < Halves; ++k) {
            if (!helper.beside(run, &there))
                continue;
            ++handed;
            if (helper.takeBack()) {
                ++back;
            } else {
                helper.finish();
            }
        }
    } // the thread joined: nothing taken back runs later
    EXPECT_EQ(there + back, handed);
    if (concurrency::usableCores() >= 2) {
        EXPECT_EQ(handed, Halves);
    }
}

// Items taken one by one: every item once, also where an item holds its thread until all the
// others are done (two fixed halves would leave the items after it in its half waiting for it).
TEST(EachOnTwo, EveryItemOnceAndALongOneHoldsNoneBack)
{
    concurrency::Helper helper;
    for (const int count : {0, 1, 2, 3, 17, 201}) {
        std::vector<std::atomic<int>> seen(static_cast<std::size_t>(count));
        concurrency::eachOnTwo(helper, count, [&](int k) { ++seen[static_cast<std::size_t>(k)]; });
        EXPECT_EQ(std::vector<int>(seen.begin(), seen.end()), std::vector<int>(static_cast<std::size_t>(count), 1)) << count << " items";
    }
    if (concurrency::usableCores() < 2)
        GTEST_SKIP() << "one core: the caller takes every item itself";
    constexpr int Count = 16;
    std::atomic<int> done = 0;
    bool others = false;
    concurrency::eachOnTwo(helper, Count, [&](int k) {
        if (k == 0) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (done < Count - 1 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            others = done == Count - 1;
        }
        ++done;
    });
    EXPECT_TRUE(others) << "the other items waited for the first";
}

TEST(EachOnTwo, AnExceptionReachesTheCallerAndNoFurtherItemBegins)
{
    concurrency::Helper helper;
    std::atomic<int> begun = 0;
    EXPECT_THROW(concurrency::eachOnTwo(helper, 1000,
                                        [&](int k) {
                                            ++begun;
                                            if (k == 3)
                                                throw std::runtime_error("kaputt");
                                            std::this_thread::sleep_for(std::chrono::microseconds(200));
                                        }),
                 std::runtime_error);
    EXPECT_LT(begun, 1000);
    EXPECT_EQ(shared(helper, 100, 2), std::vector<int>(100, 1)) << "the next call after a failure";
}

} // namespace
