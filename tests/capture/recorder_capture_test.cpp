// SPDX-License-Identifier: GPL-3.0-or-later
// The recorder against the real test sound server, fed with synthetic sound at real-time pace.

#include "block_log.h"
#include "platform/application.h"
#include "sound_support.h"
#include "support/error_reports.h"

#include <QFileInfo>
#include <QMetaObject>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>

using namespace std::chrono_literals;
using soundtest::Feeder;
using soundtest::runEventsFor;
using soundtest::runEventsUntil;

namespace {

constexpr double kRate = 44100.0;


void switchOn(platform::TLiveRecorder& r, BlockLog& log)
{
    log.inSetActive = true;
    r.setActive(true);
    log.inSetActive = false;
}

void switchOff(platform::TLiveRecorder& r, BlockLog& log)
{
    log.inSetActive = true;
    r.setActive(false);
    log.inSetActive = false;
}

// Blocks that were recorded after `from` (stale sound in the server's FIFO comes first).
std::vector<const Block*> blocksAfter(const BlockLog& log, std::chrono::steady_clock::time_point from)
{
    std::vector<const Block*> out;
    for (const auto& b : log.blocks)
        if (b.at > from)
            out.push_back(&b);
    return out;
}

struct ToneCase {
    double frequency; // 0: silence
    int amplitude;
    std::uint16_t bufferLength;
};

// What the feeder plays arrives in OnData: full blocks of BlockBytes, handed out on the GUI
// thread by the event loop, with samples that carry the signal.
void expectSignalArrives(const ToneCase c)
{
    Feeder feeder(c.frequency > 0 ? QStringList{"tone", QString::number(c.frequency), QString::number(c.amplitude)}
                                  : QStringList{"silence"});
    ASSERT_TRUE(feeder.running());

    platform::TLiveRecorder recorder;
    recorder.setBufferLength(c.bufferLength);
    BlockLog log;
    log.attach(recorder);
    const auto start = std::chrono::steady_clock::now();
    switchOn(recorder, log);
    ASSERT_TRUE(recorder.Active());
    ASSERT_TRUE(runEventsUntil([&] { return blocksAfter(log, start + 400ms).size() >= 8; }, 10000))
        << "blocks so far: " << log.count();
    switchOff(recorder, log);
    recorder.WaitForClose();

    const std::uint32_t blockBytes = recorder.BlockBytes();
    const void* memory = log.blocks.front().buffer;
    for (std::size_t i = 0; i + 1 < log.blocks.size(); ++i) { // the last one may be the partial one
        const Block& b = log.blocks[i];
        EXPECT_EQ(b.size, blockBytes) << "block " << i;
        EXPECT_TRUE(b.freeItOnEntry) << "block " << i;
        EXPECT_EQ(b.sender, &recorder) << "block " << i;
        EXPECT_TRUE(b.onGuiThread) << "block " << i;
        EXPECT_FALSE(b.insideSetActive) << "block " << i;
        EXPECT_EQ(b.buffer, memory) << "one buffer, reused";
    }

    for (const Block* b : blocksAfter(log, start + 400ms)) {
        if (b->size != blockBytes)
            continue;
        if (c.frequency == 0) {
            EXPECT_LE(peakToPeak(b->bytes), 1) << "silence is the centre value";
            EXPECT_NEAR(b->bytes[b->size / 2], 128, 1);
            continue;
        }
        const auto f = crossingFrequency(b->bytes);
        ASSERT_TRUE(f.has_value()) << "no oscillation in a block";
        EXPECT_NEAR(*f, c.frequency, c.frequency * 0.01);
        EXPECT_NEAR(peakToPeak(b->bytes), 2 * c.amplitude, 4);
    }
}

struct RateCase {
    std::uint16_t bufferLength;
    std::uint16_t bufferCount;
    int handlerMs;
};

// One buffer: the next block starts only after the handler returned, so blocks come once per
// block duration plus handler time. Two buffers: recording goes on while the handler runs.
void expectBlockRate(const RateCase c)
{
    Feeder feeder({"tone", "1000", "100"});
    platform::TLiveRecorder recorder;
    recorder.setBufferLength(c.bufferLength);
    recorder.setBufferCount(c.bufferCount);
    BlockLog log;
    log.handlerTime = std::chrono::milliseconds(c.handlerMs);
    log.attach(recorder);
    const auto start = std::chrono::steady_clock::now();
    switchOn(recorder, log);
    runEventsUntil([&] { return std::chrono::steady_clock::now() - start > 3500ms; }, 10000);
    switchOff(recorder, log);
    recorder.WaitForClose();

    const auto measured = blocksAfter(log, start + 500ms);
    ASSERT_GE(measured.size(), 10u);
    std::vector<const Block*> full;
    for (const Block* b : measured)
        if (b->size == recorder.BlockBytes())
            full.push_back(b);
    ASSERT_GE(full.size(), 10u);
    double handler = 0;
    for (std::size_t i = 0; i + 1 < full.size(); ++i)
        handler += full[i]->handlerSeconds;
    handler /= static_cast<double>(full.size() - 1);
    const double interval = seconds(full.back()->at - full.front()->at) / static_cast<double>(full.size() - 1);
    const double block = recorder.BlockBytes() / kRate;
    const double expected = c.bufferCount == 1 ? block + handler : block;
    EXPECT_NEAR(interval, expected, expected * 0.2)
        << "block " << block * 1000 << " ms, handler " << handler * 1000 << " ms, interval " << interval * 1000
        << " ms over " << full.size() << " blocks";
    std::printf("BufferLength %u, %u buffer(s), handler %.1f ms: interval %.2f ms, expected %.2f ms\n",
                c.bufferLength, c.bufferCount, handler * 1000, interval * 1000, expected * 1000);
}

} // namespace

TEST(RecorderSignal, Tone1000HzInBlocksOf51ms) { expectSignalArrives({1000.0, 100, 51}); }
TEST(RecorderSignal, Tone440HzInBlocksOf115ms) { expectSignalArrives({440.0, 40, 115}); }
TEST(RecorderSignal, SilenceInBlocksOf51ms) { expectSignalArrives({0.0, 0, 51}); }

TEST(RecorderBlockRate, Length51OneBuffer) { expectBlockRate({51, 1, 25}); }
TEST(RecorderBlockRate, Length115OneBuffer) { expectBlockRate({115, 1, 40}); }
TEST(RecorderBlockRate, Length51TwoBuffers) { expectBlockRate({51, 2, 25}); }

// Switching off returns at once; the partly filled block follows through the event loop, with
// the bytes recorded so far in front of what the previous block left in the same memory.
TEST(RecorderSwitchOff, DeliversThePartialBlockOnceAfterReturning)
{
    Feeder feeder({"tone", "700", "90"});
    platform::TLiveRecorder recorder;
    recorder.setBufferLength(115);
    BlockLog log;
    log.attach(recorder);
    switchOn(recorder, log);
    ASSERT_TRUE(runEventsUntil([&] { return log.count() >= 3; }, 10000));
    runEventsFor(35); // about a third into the next block
    const std::size_t before = log.count();
    const int streamsOpen = soundtest::recordingStreams();
    switchOff(recorder, log);
    EXPECT_FALSE(recorder.Active());
    EXPECT_EQ(log.count(), before) << "no block inside setActive(false)";
    EXPECT_EQ(soundtest::recordingStreams(), streamsOpen) << "device open until the last block is back";

    runEventsFor(600);
    ASSERT_EQ(log.count(), before + 1) << "exactly the partial block follows";
    const Block& last = log.blocks.back();
    const Block& previous = log.blocks[log.count() - 2];
    EXPECT_FALSE(last.insideSetActive);
    EXPECT_GT(last.size, 0u);
    EXPECT_LT(last.size, recorder.BlockBytes());
    EXPECT_EQ(last.buffer, previous.buffer);
    ASSERT_GE(last.memory.size(), recorder.BlockBytes());
    EXPECT_TRUE(std::equal(last.memory.begin() + last.size, last.memory.begin() + recorder.BlockBytes(),
                           previous.memory.begin() + last.size))
        << "the bytes past BufferSize are the previous block's";
    EXPECT_TRUE(runEventsUntil([] { return soundtest::recordingStreams() == 0; }, 3000)) << "device closed";

    recorder.WaitForClose(); // off and closed: returns at once without handing out anything
    runEventsFor(200);
    EXPECT_EQ(log.count(), before + 1);
}

// WaitForClose hands out the pending partial block itself and returns once the device is closed,
// without running unrelated events; while the recorder is on it returns at once.
TEST(RecorderSwitchOff, WaitForCloseDeliversOwnBlocksOnly)
{
    Feeder feeder({"tone", "1000", "100"});
    platform::TLiveRecorder recorder;
    recorder.setBufferLength(115);
    BlockLog log;
    log.attach(recorder);
    switchOn(recorder, log);
    ASSERT_TRUE(runEventsUntil([&] { return log.count() >= 2; }, 10000));

    recorder.WaitForClose(); // while on: nothing to wait for
    EXPECT_TRUE(recorder.Active());
    ASSERT_TRUE(runEventsUntil([&] { return log.count() >= 3; }, 5000)) << "still recording";
    runEventsFor(35);

    QObject other;
    bool otherRan = false;
    QMetaObject::invokeMethod(&other, [&] { otherRan = true; }, Qt::QueuedConnection);
    const std::size_t before = log.count();
    switchOff(recorder, log);
    recorder.WaitForClose();
    EXPECT_EQ(log.count(), before + 1) << "the partial block came inside WaitForClose";
    EXPECT_LT(log.blocks.back().size, recorder.BlockBytes());
    EXPECT_FALSE(otherRan) << "an unrelated event ran inside WaitForClose";
    EXPECT_TRUE(runEventsUntil([] { return soundtest::recordingStreams() == 0; }, 3000)) << "device closed";

    runEventsFor(300);
    EXPECT_TRUE(otherRan);
    EXPECT_EQ(log.count(), before + 1) << "nothing after the close";
}

// Destroying the recorder, on or just switched off, closes the device without waiting for the
// event loop and hands nothing more to the (possibly dying) owner.
TEST(RecorderSwitchOff, DestroyingClosesWithoutFurtherBlocks)
{
    Feeder feeder({"tone", "1000", "100"});
    for (const bool switchOffFirst : {false, true}) {
        SCOPED_TRACE(switchOffFirst ? "switched off, then destroyed" : "destroyed while on");
        BlockLog log;
        auto recorder = std::make_unique<platform::TLiveRecorder>();
        recorder->setBufferLength(51);
        log.attach(*recorder);
        switchOn(*recorder, log);
        ASSERT_TRUE(runEventsUntil([&] { return log.count() >= 2; }, 10000));
        runEventsFor(20);
        if (switchOffFirst)
            switchOff(*recorder, log);
        const std::size_t before = log.count();
        log.inSetActive = true;
        recorder.reset();
        log.inSetActive = false;
        EXPECT_EQ(log.count(), before);
        runEventsFor(300);
        EXPECT_EQ(log.count(), before);
        EXPECT_TRUE(runEventsUntil([] { return soundtest::recordingStreams() == 0; }, 3000)) << "device closed";
    }
}

// A handler that throws: the error reaches the application's report and no further block comes
// until the recorder is switched off and on again.
TEST(RecorderHandlerError, ReachesTheReportAndStopsBlocksUntilRestart)
{
    ErrorReportCapture reports;
    Feeder feeder({"tone", "1000", "100"});
    platform::TLiveRecorder recorder;
    recorder.setBufferLength(51);
    BlockLog log;
    log.throwOnBlock = 1;
    log.attach(recorder);
    switchOn(recorder, log);
    ASSERT_TRUE(runEventsUntil([&] { return !reports.messages.isEmpty(); }, 10000));
    EXPECT_EQ(reports.messages, QStringList{"Testfehler im Datenhandler"});
    EXPECT_EQ(log.count(), 2u);
    runEventsFor(600); // room for ten blocks
    EXPECT_EQ(log.count(), 2u) << "blocks came after the handler threw";
    EXPECT_TRUE(recorder.Active());

    switchOff(recorder, log);
    recorder.WaitForClose();
    EXPECT_EQ(log.count(), 2u) << "nothing was being recorded, so no partial block";
    switchOn(recorder, log);
    EXPECT_TRUE(runEventsUntil([&] { return log.count() >= 5; }, 10000)) << "blocks again after off/on";
    EXPECT_EQ(reports.messages.size(), 1);
    switchOff(recorder, log);
    recorder.WaitForClose();
}

// Mixers show the recording stream by the program's name, icon and role, which the application
// object hands to the sound server.
TEST(RecorderIdentity, TheStreamCarriesTheProgramsNameIconAndRole)
{
    Feeder feeder({"tone", "1000", "100"});
    platform::TLiveRecorder recorder;
    recorder.setBufferLength(51);
    BlockLog log;
    log.attach(recorder);
    switchOn(recorder, log);
    ASSERT_TRUE(runEventsUntil([&] { return log.count() >= 1; }, 10000));
    EXPECT_TRUE(soundtest::identifiedStreamOpen(QFileInfo(QCoreApplication::applicationFilePath()).fileName()));
    switchOff(recorder, log);
    recorder.WaitForClose();
}

// The feeder's pass-by arrives as it is meant: first the raised, then the lowered frequency.
TEST(FeederThroughServer, DopplerPassByShiftsFrequency)
{
    Feeder feeder({"silence"});
    platform::TLiveRecorder recorder;
    recorder.setBufferLength(115);
    BlockLog log;
    log.attach(recorder);
    switchOn(recorder, log);
    runEventsFor(300);
    const auto passStart = std::chrono::steady_clock::now();
    feeder.setSignal({"doppler", "1000", "60", "20", "3", "0.5", "100"});
    runEventsFor(7000);
    switchOff(recorder, log);
    recorder.WaitForClose();

    const double c = 331.3 * std::sqrt(1.0 + 20.0 / 273.15);
    const double v = 60.0 / 3.6;
    const double approaching = 1000.0 * c / (c - v);
    const double receding = 1000.0 * c / (c + v);
    // Under load the feeder can fall behind the server's clock for a moment; PipeWire then fills
    // the gap with silence where PulseAudio waits, which puts a wrong frequency into that one
    // block. Four blocks in five must show the right one.
    int near = 0, far = 0, quiet = 0, nearRight = 0, farRight = 0;
    for (const Block& b : log.blocks) {
        const double t = seconds(b.at - passStart);
        if (b.size != recorder.BlockBytes())
            continue;
        if (t > 0.5 && t < 2.4) {
            const auto f = crossingFrequency(b.bytes);
            ASSERT_TRUE(f.has_value());
            if (std::abs(*f - approaching) <= 3.0)
                ++nearRight;
            else
                std::printf("approach block at %.2f s: %.1f Hz, expected %.1f Hz\n", t, *f, approaching);
            ++near;
        } else if (t > 3.6 && t < 5.8) {
            const auto f = crossingFrequency(b.bytes);
            ASSERT_TRUE(f.has_value());
            if (std::abs(*f - receding) <= 3.0)
                ++farRight;
            else
                std::printf("recede block at %.2f s: %.1f Hz, expected %.1f Hz\n", t, *f, receding);
            ++far;
        } else if (t > 6.4) {
            EXPECT_LE(peakToPeak(b.bytes), 1) << "silence after the pass-by, at " << t << " s";
            ++quiet;
        }
    }
    EXPECT_GE(near, 10);
    EXPECT_GE(far, 10);
    EXPECT_GE(5 * nearRight, 4 * near) << nearRight << " of " << near << " approach blocks right";
    EXPECT_GE(5 * farRight, 4 * far) << farRight << " of " << far << " recede blocks right";
    EXPECT_GE(quiet, 1);
}
