// SPDX-License-Identifier: GPL-3.0-or-later
// Several analyses at once, as a batch of files runs them: each on a thread of its own, all
// started together, each giving the result it gives alone, to the last bit; in the shared context,
// in one handed to all, and each in a context of its own made and ended beside the others. Built with
// -DAURELIX_TSAN=ON (scripts/tsan.sh), ThreadSanitizer watches the same run for data races.
#include "passby/passby.h"
#include "sources.h"
#include "synthetic.h"

#include <gtest/gtest.h>

#include <barrier>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Job {
    std::string name;
    std::vector<passby::Frame> frames;
    passby::Options options;
};

void expectSame(const passby::Result& alone, const passby::Result& together, const std::string& name)
{
    EXPECT_EQ(together.ok, alone.ok) << name;
    EXPECT_EQ(together.reason, alone.reason) << name;
    EXPECT_EQ(together.method, alone.method) << name;
    EXPECT_EQ(together.speed, alone.speed) << name;
    EXPECT_EQ(together.speedUncertainty, alone.speedUncertainty) << name;
    EXPECT_EQ(together.sourceFrequency, alone.sourceFrequency) << name;
    EXPECT_EQ(together.distance, alone.distance) << name;
    EXPECT_EQ(together.closestTime, alone.closestTime) << name;
    EXPECT_EQ(together.ridge.size(), alone.ridge.size()) << name;
}

// Sources of every kind the table holds (tonal, chords, sirens, broadband, refusals), at two rates
// none of the other tests here plans for, so that the threads also meet in the planner.
std::vector<Job> jobs()
{
    std::vector<Job> made;
    const std::vector<sources::Source> table = sources::table();
    const std::size_t step = std::max<std::size_t>(1, table.size() / 6);
    for (std::size_t k = 0; k < table.size() && made.size() < 6; k += step) {
        Job job{table[k].name, sources::framesOf(table[k], 3), sources::optionsOf(table[k])};
        made.push_back(std::move(job));
    }
    for (const double rate : {31000.0, 33000.0}) {
        synthetic::PassBy p;
        p.speedKmh = 60.0;
        p.tones = {733.0};
        p.sampleRate = rate;
        p.seed = 11;
        const std::size_t block = static_cast<std::size_t>(2249 * rate / 44100.0 + 0.5);
        Job job{"Tone at " + std::to_string(static_cast<int>(rate)) + " Hz", passby::framesFromSignal(synthetic::signal(p), rate, block), {}};
        job.options.sampleRate = rate;
        job.options.temperature = p.temperature;
        made.push_back(std::move(job));
    }
    return made;
}

TEST(ConcurrentAnalyses, EachGivesItsResultAloneWhileOthersRun)
{
    const std::vector<Job> work = jobs();
    ASSERT_GE(work.size(), 4u);
    // First side by side, every thread with its own job and then the next one's, so that the same
    // rate is analysed on two threads at once; then each alone.
    constexpr std::size_t Rounds = 2;
    const std::size_t threads = work.size();
    std::vector<std::vector<passby::Result>> together(threads, std::vector<passby::Result>(Rounds));
    {
        std::barrier start(static_cast<std::ptrdiff_t>(threads));
        std::vector<std::jthread> running;
        for (std::size_t t = 0; t < threads; ++t)
            running.emplace_back([&, t] {
                start.arrive_and_wait();
                for (std::size_t r = 0; r < Rounds; ++r) {
                    const Job& job = work[(t + r) % threads];
                    together[t][r] = passby::analyse(job.frames, job.options);
                }
            });
    }
    for (std::size_t t = 0; t < threads; ++t)
        for (std::size_t r = 0; r < Rounds; ++r) {
            const Job& job = work[(t + r) % threads];
            expectSame(passby::analyse(job.frames, job.options), together[t][r], job.name);
        }
}

// Threads in contexts of their own, made and ended while the others analyse (a planner's plans are
// destroyed beside another's planning), and threads sharing one context handed to them: each
// result as the shared context gives it alone.
TEST(ConcurrentAnalyses, OwnedContextsGiveTheResultsOfTheSharedOne)
{
    const std::vector<Job> work = jobs();
    ASSERT_GE(work.size(), 4u);
    std::vector<passby::Result> alone;
    for (const Job& job : work)
        alone.push_back(passby::analyse(job.frames, job.options));
    const std::size_t threads = work.size();
    std::vector<passby::Result> own(threads), handed(threads);
    {
        const passby::Context common;
        std::barrier start(static_cast<std::ptrdiff_t>(threads));
        std::vector<std::jthread> running;
        for (std::size_t t = 0; t < threads; ++t)
            running.emplace_back([&, t] {
                start.arrive_and_wait();
                passby::Options options = work[t].options;
                {
                    const passby::Context context;
                    options.context = &context;
                    own[t] = passby::analyse(work[t].frames, options);
                }
                options.context = &common;
                handed[t] = passby::analyse(work[t].frames, options);
            });
    }
    for (std::size_t t = 0; t < threads; ++t) {
        expectSame(alone[t], own[t], work[t].name + " (own context)");
        expectSame(alone[t], handed[t], work[t].name + " (context handed to all)");
    }
}

} // namespace
