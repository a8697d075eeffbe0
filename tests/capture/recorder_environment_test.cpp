// SPDX-License-Identifier: GPL-3.0-or-later
// The recorder in bad sound environments, on each kind of test server (the same cases run against
// PulseAudio and PipeWire): no server at all, a server without any source, a source whose own
// format is not 8-bit. Each case sets the server up so before Qt's sound layer first connects
// (every case is a process of its own) and restores the normal server afterwards.

#include "block_log.h"
#include "platform/application.h"
#include "sound_support.h"
#include "support/error_reports.h"

#include <gtest/gtest.h>

#include <optional>

using soundtest::Feeder;
using soundtest::runEventsFor;
using soundtest::runEventsUntil;

namespace {

struct EnvironmentCase {
    const char* name;
    // How to start the server for the case, per kind; nullopt: no server of that kind runs.
    std::optional<QStringList> pulseaudio;
    std::optional<QStringList> pipewire;
    // The message of the failed switching on; empty: capture works.
    QString message;
    int frameBytes = 1; // of the source's format, for the feeder
};

const EnvironmentCase environmentCases[] = {
    // No server a client of Qt's sound layer could reach: for PipeWire, one without pipewire-pulse.
    {"NoServer", std::nullopt, QStringList{"--no-pulse-server"}, QStringLiteral("Kein Aufnahmegerät gefunden.")},
    // Neither server offers a sink's monitor as an input in Qt, so this is the same as no device.
    {"NoSource", QStringList{"--no-source"}, QStringList{"--no-source"}, QStringLiteral("Kein Aufnahmegerät gefunden.")},
    // Both servers convert to what the client asks for, and Qt offers 8-bit for every source: a
    // 16-bit stereo 48 kHz source records as 8-bit mono 44100 Hz, without a message. (The feeder's
    // bytes are no tone in that format; only the blocks are checked.)
    {"SourceOf16BitStereo48kHz", QStringList{"--source-format", "s16le 48000 2"},
     QStringList{"--source-format", "s16le 48000 2"}, QString(), 4},
};

class RecorderEnvironment : public ::testing::TestWithParam<EnvironmentCase> {
protected:
    void SetUp() override
    {
        const EnvironmentCase& c = GetParam();
        const auto& options = soundtest::serverKind() == QStringLiteral("pipewire") ? c.pipewire : c.pulseaudio;
        QString why;
        m_changed = true;
        const bool ready = options ? soundtest::startServer(&why, *options) : soundtest::stopServer(&why);
        ASSERT_TRUE(ready) << why.toStdString();
    }

    void TearDown() override
    {
        QString why;
        if (m_changed) {
            EXPECT_TRUE(soundtest::startServer(&why)) << why.toStdString();
        }
    }

private:
    bool m_changed = false;
};

} // namespace

TEST_P(RecorderEnvironment, SwitchingOnGivesTheMessageOrRecords)
{
    const EnvironmentCase& c = GetParam();
    ErrorReportCapture reports;
    Feeder feeder({"tone", "1000", "100"}, c.frameBytes);
    platform::TLiveRecorder recorder;
    recorder.setBufferLength(51);
    BlockLog log;
    log.attach(recorder);

    if (!c.message.isEmpty()) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(attempt);
            try {
                recorder.setActive(true);
                ADD_FAILURE() << "switched on";
            } catch (const platform::ERecorderSysError& e) {
                EXPECT_EQ(QString::fromUtf8(e.what()), c.message);
            }
            EXPECT_FALSE(recorder.Active());
            runEventsFor(300);
            EXPECT_EQ(log.count(), 0u);
        }
        recorder.WaitForClose();
        EXPECT_TRUE(reports.messages.isEmpty()) << reports.messages.join(" | ").toStdString();
        return;
    }

    recorder.setActive(true);
    ASSERT_TRUE(recorder.Active());
    EXPECT_TRUE(runEventsUntil([&] { return log.count() >= 4; }, 10000)) << "blocks: " << log.count();
    recorder.setActive(false);
    recorder.WaitForClose();
    for (std::size_t i = 0; i + 1 < log.blocks.size(); ++i)
        EXPECT_EQ(log.blocks[i].size, recorder.BlockBytes()) << "block " << i;
    EXPECT_TRUE(reports.messages.isEmpty()) << reports.messages.join(" | ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, RecorderEnvironment, ::testing::ValuesIn(environmentCases),
                         [](const ::testing::TestParamInfo<EnvironmentCase>& info) { return info.param.name; });
