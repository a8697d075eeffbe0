// SPDX-License-Identifier: GPL-3.0-or-later
// The recorder when the sound server fails under it: the error reaches the application's report
// from the event loop, the recorder is off, and capture works again once the server is back.

#include "block_log.h"
#include "platform/application.h"
#include "sound_support.h"
#include "support/error_reports.h"

#include <QMetaObject>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using soundtest::Feeder;
using soundtest::runEventsFor;
using soundtest::runEventsUntil;

namespace {


// Whatever a test does to the server, the next test finds it running again.
class ServerRestoredAfterwards : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (!m_broken)
            return;
        QString why;
        EXPECT_TRUE(soundtest::startServer(&why)) << why.toStdString();
    }
    void broke() { m_broken = true; }

private:
    bool m_broken = false;
};

bool eventLoopResponds()
{
    QObject target;
    bool ran = false;
    QMetaObject::invokeMethod(&target, [&] { ran = true; }, Qt::QueuedConnection);
    return runEventsUntil([&] { return ran; }, 1000);
}

// Full blocks handed out after `from` carry the feeder's tone. A freshly restarted server now and
// then drops or repeats a few samples inside a block (a jump of the tone's phase, up to a period:
// up to 20 Hz in a block's crossing count); the wrong rate or another source is off by far more
// (88 Hz for 48 kHz read as 44.1 kHz), and the blocks' median holds the tone to a few hertz.
void expectToneBlocks(const BlockLog& log, std::chrono::steady_clock::time_point from, std::uint32_t blockBytes)
{
    std::vector<double> found;
    for (std::size_t i = 0; i < log.blocks.size(); ++i) {
        const Block& b = log.blocks[i];
        if (b.size != blockBytes || b.at <= from)
            continue;
        const auto f = crossingFrequency(b.bytes);
        ASSERT_TRUE(f.has_value()) << "block " << i;
        EXPECT_NEAR(*f, 1000.0, 25.0) << "block " << i;
        found.push_back(*f);
    }
    ASSERT_GE(found.size(), 3u);
    std::nth_element(found.begin(), found.begin() + found.size() / 2, found.end());
    EXPECT_NEAR(found[found.size() / 2], 1000.0, 3.0) << "median of " << found.size() << " blocks";
}

// Kills the process during capture, restarts the server, and switches on again.
void expectKillReportedAndCaptureResumed(const QString& process)
{
    ErrorReportCapture reports;
    Feeder feeder({"tone", "1000", "100"});
    platform::TLiveRecorder recorder;
    recorder.setBufferLength(51);
    BlockLog log;
    log.attach(recorder);
    recorder.setActive(true);
    ASSERT_TRUE(runEventsUntil([&] { return log.count() >= 3; }, 10000));

    QString why;
    ASSERT_TRUE(soundtest::killServer(&why, process)) << why.toStdString();
    ASSERT_TRUE(runEventsUntil([&] { return !reports.messages.isEmpty(); }, 10000)) << "no error report";
    ASSERT_EQ(reports.messages.size(), 1) << reports.messages.join(" | ").toStdString();
    EXPECT_TRUE(reports.messages.front().startsWith("Die Aufnahme ist fehlgeschlagen: "))
        << reports.messages.front().toStdString();
    EXPECT_FALSE(recorder.Active());
    EXPECT_TRUE(eventLoopResponds());
    const std::size_t blocksAtFailure = log.count();

    // No server: switching on fails with a message and leaves the recorder off.
    try {
        recorder.setActive(true);
        ADD_FAILURE() << "switched on without a server";
    } catch (const platform::ERecorderSysError& e) {
        EXPECT_FALSE(QString::fromUtf8(e.what()).isEmpty());
    }
    EXPECT_FALSE(recorder.Active());
    runEventsFor(300);
    EXPECT_EQ(log.count(), blocksAtFailure) << "blocks without a server";
    EXPECT_EQ(reports.messages.size(), 1);

    ASSERT_TRUE(soundtest::startServer(&why)) << why.toStdString();
    // Qt's sound layer connects again by itself a few seconds after losing the server.
    QStringList refusals;
    const bool on = runEventsUntil(
        [&] {
            try {
                recorder.setActive(true);
                return true;
            } catch (const platform::ERecorderSysError& e) {
                refusals << QString::fromUtf8(e.what());
                soundtest::runEventsFor(200);
                return false;
            }
        },
        15000);
    ASSERT_TRUE(on) << "still refused: " << refusals.join(" | ").toStdString();
    // The feeder finds the new server's FIFO within 50 ms; until then PipeWire's source plays
    // silence (PulseAudio's waits), so the tone is checked from 300 ms on.
    const auto settled = std::chrono::steady_clock::now() + 300ms;
    std::printf("%s killed, reported: %s\nrefused %lld time(s) after the restart: %s\n", qPrintable(process),
                qPrintable(reports.messages.front()), static_cast<long long>(refusals.size()),
                qPrintable(refusals.value(0)));
    ASSERT_TRUE(runEventsUntil(
        [&] {
            return log.count() >= blocksAtFailure + 5 && std::chrono::steady_clock::now() > settled + 400ms;
        },
        10000))
        << "no blocks after restart";
    expectToneBlocks(log, settled, recorder.BlockBytes());
    recorder.setActive(false);
    recorder.WaitForClose();
    EXPECT_EQ(reports.messages.size(), 1);
}

} // namespace

using RecorderServerFailure = ServerRestoredAfterwards;

// For PipeWire both of its processes on the way: the core, and pipewire-pulse, which the program
// talks to. Either way the same message and the same recovery as with PulseAudio.
TEST_F(RecorderServerFailure, KilledServerIsReportedAndCaptureResumesAfterRestart)
{
    broke();
    for (const QString& process : soundtest::serverProcesses()) {
        SCOPED_TRACE(process.toStdString());
        expectKillReportedAndCaptureResumed(process);
        if (HasFatalFailure())
            return;
    }
}

TEST_F(RecorderServerFailure, RemovedDeviceIsReportedInsteadOfRecordingAnotherSource)
{
    ErrorReportCapture reports;
    Feeder feeder({"tone", "1000", "100"});
    platform::TLiveRecorder recorder;
    recorder.setBufferLength(51);
    BlockLog log;
    log.attach(recorder);
    recorder.setActive(true);
    ASSERT_TRUE(runEventsUntil([&] { return log.count() >= 3; }, 10000));

    // The server moves the stream to the null sink's monitor when its source goes away.
    QString out;
    broke();
    ASSERT_TRUE(soundtest::runCommand("pactl", {"unload-module", "module-pipe-source"}, &out)) << out.toStdString();
    ASSERT_TRUE(runEventsUntil([&] { return !reports.messages.isEmpty(); }, 10000)) << "no error report";
    EXPECT_EQ(reports.messages.size(), 1);
    EXPECT_TRUE(reports.messages.front().startsWith("Die Aufnahme ist fehlgeschlagen: "))
        << reports.messages.front().toStdString();
    EXPECT_FALSE(recorder.Active());
    EXPECT_TRUE(eventLoopResponds());
    std::printf("reported: %s\n", qPrintable(reports.messages.front()));
    const std::size_t blocksAtFailure = log.count();
    runEventsFor(300);
    EXPECT_EQ(log.count(), blocksAtFailure);
    EXPECT_TRUE(runEventsUntil([] { return soundtest::recordingStreams() == 0; }, 3000)) << "stream left open";
}

// The server killed during capture and back only after 6 s, longer than Qt's sound layer waits
// for it: the loss is reported at once, and once the server is back the next switching on records
// the feeder's tone again, and so does the one after a second loss.
TEST_F(RecorderServerFailure, ServerBackAfterSixSecondsRecordsAgainOnSwitchingOn)
{
    broke();
    ErrorReportCapture reports;
    Feeder feeder({"tone", "1000", "100"});
    platform::TLiveRecorder recorder;
    recorder.setBufferLength(51);
    BlockLog log;
    log.attach(recorder);
    recorder.setActive(true);
    ASSERT_TRUE(runEventsUntil([&] { return log.count() >= 3; }, 10000));
    for (int loss = 1; loss <= 2; ++loss) {
        SCOPED_TRACE(loss);
        QString why;
        ASSERT_TRUE(soundtest::killServer(&why)) << why.toStdString();
        ASSERT_TRUE(runEventsUntil([&] { return reports.messages.size() == loss; }, 5000)) << "the loss was not reported";
        EXPECT_TRUE(reports.messages.back().startsWith("Die Aufnahme ist fehlgeschlagen: ")) << reports.messages.back().toStdString();
        EXPECT_FALSE(recorder.Active());
        runEventsFor(6000);
        ASSERT_TRUE(soundtest::startServer(&why)) << why.toStdString();
        runEventsFor(500);
        const std::size_t before = log.count();
        recorder.setActive(true);
        const auto settled = std::chrono::steady_clock::now() + 300ms;
        ASSERT_TRUE(runEventsUntil([&] { return log.count() >= before + 5 && std::chrono::steady_clock::now() > settled + 400ms; }, 10000))
            << "no blocks after the server came back";
        expectToneBlocks(log, settled, recorder.BlockBytes());
    }
    recorder.setActive(false);
    recorder.WaitForClose();
    EXPECT_EQ(reports.messages.size(), 2) << reports.messages.join(" | ").toStdString();
}
