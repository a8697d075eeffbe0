// SPDX-License-Identifier: GPL-3.0-or-later
// The recorder playing a recording in place of the device: the same blocks and handler contract,
// consecutive blocks at real-time pace, pausing, the end, and a handler that fails.

#include "block_log.h"
#include "platform/application.h"
#include "support/error_reports.h"
#include "support/qt_test_main.h"
#include "support/run_events.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t kBlock = 2249; // 51 ms

// Bytes that say where they are: no two neighbouring stretches of a block's length are alike.
std::shared_ptr<const std::vector<std::uint8_t>> recording(std::size_t n)
{
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(n);
    for (std::size_t i = 0; i < n; ++i)
        (*bytes)[i] = static_cast<std::uint8_t>((i * 7 + i / 251) % 256);
    return bytes;
}

struct FilePlayback : ::testing::Test {
    platform::TLiveRecorder recorder;
    BlockLog log;
    std::vector<double> times;
    int ends = 0;
    std::size_t blocksAtEnd = 0;

    void SetUp() override
    {
        recorder.setBufferLength(51);
        log.attach(recorder);
        auto record = recorder.OnData;
        recorder.OnData = [this, record](QObject* s, const void* b, std::uint32_t n, bool& f) {
            times.push_back(recorder.BlockTime());
            record(s, b, n, f);
        };
        recorder.OnEnd = [this](QObject* sender) {
            EXPECT_EQ(sender, &recorder);
            EXPECT_FALSE(recorder.Active());
            ++ends;
            blocksAtEnd = log.count();
        };
    }

    // The bytes handed out so far, joined.
    std::vector<std::uint8_t> joined() const
    {
        std::vector<std::uint8_t> all;
        for (const Block& b : log.blocks)
            all.insert(all.end(), b.bytes.begin(), b.bytes.end());
        return all;
    }
};

} // namespace

TEST_F(FilePlayback, PlaysEveryByteInBlocksAtRealTimePaceThenEnds)
{
    const auto bytes = recording(kBlock * 5 + 1000);
    recorder.setFileSource(bytes);
    ASSERT_TRUE(recorder.HasFileSource());
    QElapsedTimer clock;
    clock.start();
    recorder.setActive(true);
    ASSERT_TRUE(recorder.Active());
    ASSERT_TRUE(runEventsUntil([&] { return ends > 0; }, 3000));
    const double elapsed = clock.elapsed() / 1000.0;

    // Five full blocks and the partial last one, consecutive, each with its time in the recording.
    ASSERT_EQ(log.count(), 6u);
    for (std::size_t k = 0; k < log.count(); ++k) {
        EXPECT_EQ(log.blocks[k].size, k < 5 ? kBlock : 1000u) << k;
        EXPECT_TRUE(log.blocks[k].onGuiThread);
        EXPECT_TRUE(log.blocks[k].freeItOnEntry);
        EXPECT_EQ(log.blocks[k].sender, &recorder);
        EXPECT_DOUBLE_EQ(times[k], static_cast<double>(k * kBlock) / 44100.0) << k;
    }
    EXPECT_EQ(joined(), *bytes);
    // The memory behind the partial block keeps the full size; its tail is the previous block's.
    EXPECT_TRUE(std::equal(log.blocks[5].memory.begin() + 1000, log.blocks[5].memory.end(),
                           bytes->begin() + 4 * kBlock + 1000));
    // Real-time pace: the recording lasts 0.278 s, and its end is not reached sooner.
    EXPECT_GE(elapsed, 0.27);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(blocksAtEnd, 6u) << "the end comes after the last block";
    EXPECT_FALSE(recorder.Active());
    EXPECT_DOUBLE_EQ(recorder.FilePosition(), 0.0) << "the next run starts over";

    // Switched on again it plays from the beginning.
    recorder.setActive(true);
    ASSERT_TRUE(runEventsUntil([&] { return log.count() >= 7; }, 1000));
    recorder.setActive(false);
    recorder.WaitForClose();
    EXPECT_DOUBLE_EQ(times[6], 0.0);
    EXPECT_TRUE(std::equal(log.blocks[6].bytes.begin(), log.blocks[6].bytes.end(), bytes->begin()));
}

TEST_F(FilePlayback, SlowHandlerLosesNothingAndStopGoesOnWhereItPaused)
{
    const auto bytes = recording(kBlock * 12);
    recorder.setFileSource(bytes);
    log.handlerTime = std::chrono::milliseconds(80); // longer than a block
    recorder.setActive(true);
    ASSERT_TRUE(runEventsUntil([&] { return log.count() >= 3; }, 2000));
    log.handlerTime = std::chrono::milliseconds(0);
    recorder.setActive(false); // a partial block may follow
    recorder.WaitForClose();
    EXPECT_FALSE(recorder.Active());
    const std::size_t first = log.count();
    const double paused = recorder.FilePosition();
    EXPECT_GT(paused, 0.0);
    EXPECT_EQ(joined().size(), static_cast<std::size_t>(std::lround(paused * 44100.0)));

    // Nothing arrives while off; "Run" goes on where it stopped.
    ASSERT_FALSE(runEventsUntil([&] { return log.count() > first; }, 150));
    recorder.setActive(true);
    ASSERT_TRUE(runEventsUntil([&] { return ends > 0; }, 3000));
    EXPECT_EQ(joined(), *bytes) << "consecutive blocks, nothing skipped, across the pause";
    double expected = 0.0;
    for (std::size_t k = 0; k < log.count(); ++k) {
        EXPECT_DOUBLE_EQ(times[k], expected) << k;
        expected += log.blocks[k].size / 44100.0;
    }

    // A new source starts from its beginning.
    recorder.setFileSource(bytes);
    EXPECT_DOUBLE_EQ(recorder.FilePosition(), 0.0);
    recorder.setDeviceSource();
    EXPECT_FALSE(recorder.HasFileSource());
}

TEST_F(FilePlayback, FailingHandlerStopsTheBlocksUntilSwitchedOnAgain)
{
    ErrorReportCapture reports;
    recorder.setFileSource(recording(kBlock * 8));
    log.throwOnBlock = 1;
    recorder.setActive(true);
    ASSERT_TRUE(runEventsUntil([&] { return !reports.messages.isEmpty(); }, 2000));
    ASSERT_FALSE(runEventsUntil([&] { return log.count() > 2; }, 200));
    EXPECT_EQ(log.count(), 2u);
    EXPECT_EQ(ends, 0);
    EXPECT_TRUE(reports.messages.front().contains("Testfehler"));

    recorder.setActive(false);
    recorder.WaitForClose();
    log.throwOnBlock = -1;
    recorder.setActive(true);
    ASSERT_TRUE(runEventsUntil([&] { return ends > 0; }, 3000));
    EXPECT_GT(log.count(), 3u);
}

TEST(FilePlaybackLifetime, DestroyedWhilePlayingHandsOutNothingMore)
{
    int blocks = 0;
    {
        platform::TLiveRecorder recorder;
        recorder.setBufferLength(51);
        recorder.OnData = [&](QObject*, const void*, std::uint32_t, bool&) { ++blocks; };
        recorder.setFileSource(recording(kBlock * 40));
        recorder.setActive(true);
        ASSERT_TRUE(runEventsUntil([&] { return blocks >= 1; }, 1000));
    }
    const int before = blocks;
    runEventsUntil([] { return false; }, 100);
    EXPECT_EQ(blocks, before);
}
