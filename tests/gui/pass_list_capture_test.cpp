// SPDX-License-Identifier: GPL-3.0-or-later
// The "Vorbeifahrten" list while capturing through the test sound server: three minutes with five
// passes, fed at real-time pace, give five rows, each within 10 s of its pass, with the time of day.

#include "app/pass_list.h"
#include "app/tspec.h"
#include "long_recording.h"
#include "sound_support.h"
#include "support/error_reports.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

TEST(PassListCapture, FiveInThreeMinutesGiveFiveRows)
{
    ErrorReportCapture reports;
    const longrecording::Recording recording = longrecording::fiveInThreeMinutes();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("fuenf.u8"));
    const longrecording::Written written = longrecording::write(recording, path.toStdString(), longrecording::Format::Feeder8);
    ASSERT_TRUE(written.ok) << written.error;

    auto window = std::make_unique<TSpec>();
    Spec = window.get();
    window->show();
    window->TSpinEdit->setValue(static_cast<int>(recording.temperature));
    double newest = 0.0; // s: the newest block's time on the capture's clock
    window->LiveRecorder1->OnData = [&](QObject* sender, const void* buffer, std::uint32_t size, bool& freeIt) {
        newest = window->LiveRecorder1->BlockTime();
        window->LiveRecorder1Data(sender, buffer, size, freeIt);
    };

    soundtest::Feeder feeder({"silence"});
    QTest::mouseClick(window->RunButton, Qt::LeftButton);
    ASSERT_TRUE(soundtest::runEventsUntil([&] { return newest > 0.5; }, 10000)) << "no blocks came";
    const QDateTime started = QDateTime::currentDateTime();
    const double start = newest; // the recording begins within a block of this (the feeder's ~20 ms aside)
    feeder.setSignal({"samples", path});
    ASSERT_TRUE(soundtest::runEventsUntil([&] { return newest >= start + recording.seconds + 2.0; },
                                          static_cast<int>((recording.seconds + 30.0) * 1000.0)));
    QTest::mouseClick(window->Button1, Qt::LeftButton);
    ASSERT_TRUE(soundtest::runEventsUntil([&] { return window->HasPassList() && window->PassList().passes().size() >= 5; }, 30000))
        << (window->HasPassList() ? window->PassList().passes().size() : 0) << " rows";
    soundtest::runEventsFor(500);

    const std::vector<app::ListedPass>& rows = window->PassList().passes();
    const std::vector<longrecording::TruePass> truth = longrecording::truthOf(recording);
    ASSERT_EQ(rows.size(), truth.size());
    for (std::size_t k = 0; k < truth.size(); ++k) {
        SCOPED_TRACE("pass at " + std::to_string(truth[k].passS) + " s");
        EXPECT_LT(std::abs(rows[k].time - start - truth[k].passS), longrecording::MatchS) << rows[k].time - start;
        ASSERT_TRUE(rows[k].timeOfDay);
        // The time of day, from the clock at the blocks: within a few seconds of when it was fed.
        EXPECT_LT(std::abs(static_cast<double>(started.msecsTo(*rows[k].timeOfDay)) / 1000.0 - truth[k].passS),
                  longrecording::MatchS);
    }
    Spec = nullptr;
    window.reset();
}

} // namespace
