// SPDX-License-Identifier: GPL-3.0-or-later
// The main window capturing live through the test sound server: "Run", "Stop", closing, the
// drawn spectrum of a tone, the block rate, failures of the server, and a Doppler measurement.

#include "analysis/block_analyser.h"
#include "app/pass_by.h"
#include "app/tspec.h"
#include "display/renderer.h"
#include "measurement/doppler.h"
#include "measurement/markers.h"
#include "passby/synthetic.h"
#include "platform/application.h"
#include "sound_support.h"
#include "support/error_reports.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <utility>

using namespace sa;
using soundtest::Feeder;
using soundtest::runEventsFor;
using soundtest::runEventsUntil;

namespace {

constexpr int W = 513;
constexpr int H = 401;
constexpr double BinHz = 11025.0 / 512;

class WindowCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<TSpec>();
        Spec = window.get();
        window->show();
        // Count the blocks on their way to the window's handler.
        window->LiveRecorder1->OnData = [this](QObject* sender, const void* buffer, std::uint32_t size, bool& freeIt) {
            ++blocks;
            lastBlockSize = size;
            window->LiveRecorder1Data(sender, buffer, size, freeIt);
        };
    }

    void TearDown() override
    {
        if (serverKilled) { // the next test finds the server running again
            EXPECT_TRUE(soundtest::startServer());
        }
        Spec = nullptr;
        window.reset();
    }

    void clickRun() { QTest::mouseClick(window->RunButton, Qt::LeftButton); }
    void clickStop() { QTest::mouseClick(window->Button1, Qt::LeftButton); }

    bool waitForBlocks(int count, int timeoutMs = 5000)
    {
        const int target = blocks + count;
        return runEventsUntil([&] { return blocks >= target; }, timeoutMs);
    }

    int level(int x, int y) { return static_cast<int>(window->Image1->Canvas().Pixel(x, y) & 0xFF); }

    // The column of the brightest pixel of a row (the first one, should several tie).
    int brightestColumn(int row)
    {
        int best = 0;
        for (int x = 0; x < W; ++x)
            if (level(x, row) > level(best, row))
                best = x;
        return best;
    }

    // Time of the newest block behind the image (0 before any).
    double latestFrameTime() const
    {
        const std::vector<int> rows = window->Frames.rowsInTimeOrder();
        return rows.empty() ? 0.0 : *window->Frames.timeOfRow(rows.back());
    }

    // The image row whose block lies nearest time t (s); -1 for none.
    int rowNearest(double t) const
    {
        int best = -1;
        for (int row : window->Frames.rowsInTimeOrder())
            if (best < 0 || std::abs(*window->Frames.timeOfRow(row) - t) < std::abs(*window->Frames.timeOfRow(best) - t))
                best = row;
        return best;
    }

    // A pass at 60 km/h, 1000 Hz, 5 m, caught live: silence, then the pass heard about 4.3 s after
    // the returned time (s, of the first block of it), and capture stopped after 8.5 s of it.
    // Returns -1 where the blocks did not come.
    double catchPass()
    {
        Feeder feeder({"silence"});
        clickRun();
        if (!waitForBlocks(3))
            return -1.0;
        const double start = latestFrameTime();
        feeder.setSignal({"passby", "1000", "60", "20", "5", "4", "100"});
        const bool caught = runEventsUntil([&] { return latestFrameTime() >= start + 8.5; }, 15000);
        clickStop();
        runEventsFor(200);
        return caught ? start : -1.0;
    }

    // Sets a fixed brightness that puts the loudest bin of the last block near level 128, so no
    // bin saturates and the brightest column is unique.
    void fixBrightness()
    {
        window->AvrCheckBox->setChecked(false);
        double peak = 0;
        for (int i = 0; i < 256; ++i)
            peak = std::max(peak, window->Analyser->SpectrumA[i].re);
        ASSERT_GT(peak, 0);
        const int exponent = static_cast<int>(std::floor(std::log2(128.0 / peak)));
        window->TrackBar1->setPosition(20 - 10 - exponent);
    }

    ErrorReportCapture reports;
    QStringList& messages = reports.messages;
    std::unique_ptr<TSpec> window;
    int blocks = 0;
    std::uint32_t lastBlockSize = 0;
    bool serverKilled = false;
};

} // namespace

TEST_F(WindowCapture, FirstBlockOnBlankedImageAndToneAtItsColumn)
{
    Feeder feeder({"tone", "1000", "100"});
    auto& canvas = window->Image1->Canvas();
    canvas.Brush.Color = platform::clWhite;
    canvas.FillRect(0, 0, W, H);

    clickRun();
    EXPECT_FALSE(window->RunButton->isEnabled());
    EXPECT_TRUE((window->focusWidget() == window->Button1));
    ASSERT_TRUE(waitForBlocks(1)) << messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(window->Raster.RasterRow, 0);
    EXPECT_EQ(level(512, 200), 0); // blanked: white no more
    EXPECT_EQ(window->Image1->Canvas().Pixel(512, 0), platform::clBlack);

    // A steady 1000 Hz tone (bin 46) is brightest at its column in both views.
    fixBrightness();
    const int bin = static_cast<int>(std::lround(1000 / BinHz));
    for (bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "wide" : "narrow");
        window->BCheckBox->setChecked(wide);
        ASSERT_TRUE(waitForBlocks(6));
        const int expected = wide ? 2 * bin + 1 : bin + 1;
        for (int row = window->Raster.RasterRow - 4; row <= window->Raster.RasterRow; ++row)
            EXPECT_EQ(brightestColumn(row), expected) << "row " << row;
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
}

TEST_F(WindowCapture, BlocksArriveAtTheRateTheBlockSizeImplies)
{
    Feeder feeder({"tone", "1000", "100"});
    clickRun();
    ASSERT_TRUE(waitForBlocks(2));
    const int start = blocks;
    QElapsedTimer timer;
    timer.start();
    runEventsFor(3000);
    const double seconds = timer.elapsed() / 1000.0;
    const double measured = (blocks - start) / seconds;
    const double expected = 44100.0 / window->LiveRecorder1->BlockBytes();
    RecordProperty("blocks_per_second", QString::number(measured).toStdString());
    EXPECT_NEAR(measured, expected, 0.2 * expected) << "blocks per second";
}

TEST_F(WindowCapture, StopBringsAtMostOneMoreBlock)
{
    Feeder feeder({"tone", "1000", "100"});
    clickRun();
    ASSERT_TRUE(waitForBlocks(3));
    clickStop();
    const int atStop = blocks;
    runEventsFor(1000);
    EXPECT_LE(blocks - atStop, 1);
    EXPECT_FALSE(window->LiveRecorder1->Active());
    EXPECT_TRUE(window->RunButton->isEnabled());
    EXPECT_TRUE((window->focusWidget() == window->RunButton));

    // "Run" works again, and "Stop" while nothing is captured changes nothing.
    clickRun();
    ASSERT_TRUE(waitForBlocks(2));
    clickStop();
    runEventsFor(300);
    clickStop();
    EXPECT_TRUE(window->RunButton->isEnabled());
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
}

TEST_F(WindowCapture, ClosingDuringCaptureWaitsForTheDevice)
{
    Feeder feeder({"tone", "1000", "100"});
    clickRun();
    ASSERT_TRUE(waitForBlocks(2));
    ASSERT_EQ(soundtest::recordingStreams(), 1);
    const int before = blocks;
    QTest::mouseClick(window->Button2, Qt::LeftButton); // "Ende"
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->LiveRecorder1->Active());
    EXPECT_LE(blocks - before, 1);
    EXPECT_TRUE(runEventsUntil([] { return soundtest::recordingStreams() == 0; }, 2000));
}

TEST_F(WindowCapture, KilledServerShowsErrorAndCaptureResumesAfterRestart)
{
    Feeder feeder({"tone", "1000", "100"});
    clickRun();
    ASSERT_TRUE(waitForBlocks(2));
    QString why;
    ASSERT_TRUE(soundtest::killServer(&why)) << why.toStdString();
    serverKilled = true;
    EXPECT_TRUE(runEventsUntil([&] { return !messages.isEmpty(); }, 10000));
    EXPECT_FALSE(window->LiveRecorder1->Active());

    // The window stays responsive.
    window->LimitCheckBox->setChecked(true);
    EXPECT_TRUE(window->LimitCheckBox->Checked());
    QTest::mouseClick(window->Image1, Qt::LeftButton, {}, QPoint(100, 5));
    EXPECT_EQ(window->MarkerLeft, 100);

    ASSERT_TRUE(soundtest::startServer(&why)) << why.toStdString();
    serverKilled = false;
    runEventsFor(4000); // Qt's sound layer connects to the server again 3 s after losing it
    clickStop();
    EXPECT_TRUE(window->RunButton->isEnabled());
    const int errors = messages.size();
    clickRun();
    EXPECT_TRUE(waitForBlocks(3, 10000)) << messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(messages.size(), errors) << messages.join(QLatin1Char('\n')).toStdString();
}

// The server away for 6 s, longer than Qt's sound layer waits for it: the loss is shown at once,
// and once the server is back, "Stop" and "Run" capture again without a further message.
TEST_F(WindowCapture, ServerBackAfterSixSecondsCapturesAgainOnRun)
{
    Feeder feeder({"tone", "1000", "100"});
    clickRun();
    ASSERT_TRUE(waitForBlocks(2));
    QString why;
    ASSERT_TRUE(soundtest::killServer(&why)) << why.toStdString();
    serverKilled = true;
    ASSERT_TRUE(runEventsUntil([&] { return !messages.isEmpty(); }, 5000)) << "the loss was not shown";
    EXPECT_TRUE(messages.front().startsWith(QStringLiteral("Die Aufnahme ist fehlgeschlagen: "))) << messages.front().toStdString();
    EXPECT_FALSE(window->LiveRecorder1->Active());
    runEventsFor(6000);
    ASSERT_TRUE(soundtest::startServer(&why)) << why.toStdString();
    serverKilled = false;
    runEventsFor(500);
    clickStop();
    EXPECT_TRUE(window->RunButton->isEnabled());
    const int errors = messages.size();
    clickRun();
    EXPECT_TRUE(waitForBlocks(5, 10000)) << messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(messages.size(), errors) << messages.join(QLatin1Char('\n')).toStdString();
    clickStop();
}

// A synthetic pass-by at 60 km/h: markers on the brightest columns of the approach and recede
// traces read 60 km/h within twice the resolution shown beside it.
TEST_F(WindowCapture, DopplerPassByReadsItsSpeed)
{
    Feeder feeder({"silence"});
    clickRun();
    ASSERT_TRUE(waitForBlocks(3));
    feeder.setSignal({"doppler", "1000", "60", "20", "3", "0.5", "100"});
    runEventsFor(7000);
    clickStop();
    runEventsFor(300);

    // Brightest column per drawn row; the two most frequent columns above bin 40 are the traces.
    std::map<int, int> votes;
    for (int row = 0; row <= window->Raster.RasterRow; ++row) {
        const int column = brightestColumn(row);
        if (column > 80 && level(column, row) > 0)
            ++votes[column];
    }
    ASSERT_GE(votes.size(), 2u);
    // The approach trace lies above 1000 Hz, the recede trace below.
    const int split = static_cast<int>(std::lround(1000 / (BinHz / 2)));
    std::optional<std::pair<int, int>> high, low; // column, votes
    for (auto [column, count] : votes) {
        auto& side = column > split ? high : low;
        if (!side || count > side->second)
            side = std::make_pair(column, count);
    }
    ASSERT_TRUE(high && low);
    QTest::mouseClick(window->Image1, Qt::LeftButton, {}, QPoint(high->first, 5));
    QTest::mouseClick(window->Image1, Qt::RightButton, {}, QPoint(low->first, 5));

    const QString text = window->Label1->Caption(); // " 62.3 km/h (±  6.6) "
    const QRegularExpression readout(QStringLiteral("^ *([0-9.]+) km/h \\(± *([0-9.]+)\\) $"));
    const QRegularExpressionMatch match = readout.match(text);
    ASSERT_TRUE(match.hasMatch()) << text.toStdString();
    const double v = match.captured(1).toDouble();
    const double r = match.captured(2).toDouble();
    RecordProperty("readout", text.toStdString());
    EXPECT_GT(r, 0);
    EXPECT_NEAR(v, 60.0, 2 * r) << text.toStdString() << " columns " << high->first << ", " << low->first;
}

// A physical pass-by at 60 km/h, 5 m away, fed live: markers clicked on the approach and recede
// lines two seconds either side of the pass give the speed from the whole curve within
// max(1 km/h, 1.5 %), and its curve lies over the image without changing its pixels.
TEST_F(WindowCapture, PassByCurveReadsItsSpeed)
{
    const double start = catchPass();
    ASSERT_GE(start, 0.0) << "the pass did not come through the sound server";

    // The rows nearest 2 s before and after the pass (heard at about start + 4.3 s).
    const int approachRow = rowNearest(start + 2.3), recedeRow = rowNearest(start + 6.3);
    const int approachColumn = brightestColumn(approachRow), recedeColumn = brightestColumn(recedeRow);
    ASSERT_GT(approachColumn, recedeColumn);
    const QImage before = window->Image1->Picture().copy();
    QTest::mouseClick(window->Image1, Qt::LeftButton, {}, QPoint(approachColumn, approachRow));
    QTest::mouseClick(window->Image1, Qt::RightButton, {}, QPoint(recedeColumn, recedeRow));

    const QString text = window->CurveLabel->Caption(); // "Kurve: 60.0 km/h (± 0.1)"
    RecordProperty("curve", text.toStdString());
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^Kurve: ([0-9.]+) km/h \\(± ([0-9.]+)\\)$")).match(text);
    ASSERT_TRUE(match.hasMatch()) << text.toStdString();
    EXPECT_NEAR(match.captured(1).toDouble(), 60.0, 1.0) << text.toStdString();
    EXPECT_TRUE(window->CurveLabel->toolTip().startsWith(QStringLiteral("Quelle "))) << window->CurveLabel->toolTip().toStdString();
    ASSERT_FALSE(window->Image1->Overlay().isEmpty());
    // The image's own pixels are the marker lines and texts away from the click: the curve is
    // not drawn into them.
    const QImage after = window->Image1->Picture();
    for (const QPolygon& line : window->Image1->Overlay()) {
        for (const QPoint& p : line) {
            if (std::abs(p.x() - approachColumn) > 1 && std::abs(p.x() - recedeColumn) > 1 && p.y() > 20) {
                ASSERT_EQ(after.pixel(p), before.pixel(p)) << p.x() << "," << p.y();
            }
        }
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();

    // "breit" clears the curve with the markers.
    window->BCheckBox->setChecked(false);
    EXPECT_TRUE(window->Image1->Overlay().isEmpty());
    EXPECT_TRUE(window->CurveLabel->Caption().isEmpty());
}

// A pass-by caught live, kept as sound (FLAC) and opened as a file: played from the brightness the
// capture started at, it draws the same picture pixel for pixel (the blocks' boundaries are the
// capture's), the markers at the same places read the same, and the curve gives the same speed
// within the tolerance of a reading (max(1 km/h, 1.5 %)). Not within its ±: a block's time counts
// the sound that arrived while no buffer was free, which the kept sound does not hold, so its
// blocks follow one another a little closer than they were heard, the more unevenly the more the
// machine is loaded (60.0 live, 60.4 ± 0.2 played back, once in a loaded run).
TEST_F(WindowCapture, PassByCaughtLiveKeptAsSound)
{
    const int startPosition = window->TrackBar1->Position();
    const double start = catchPass();
    ASSERT_GE(start, 0.0) << "the pass did not come through the sound server";
    ASSERT_FALSE(window->LiveRecorder1->Active());
    const QImage caught = window->Image1->Picture().copy();
    const int lastRow = window->Raster.RasterRow;

    const int approachRow = rowNearest(start + 2.3), recedeRow = rowNearest(start + 6.3);
    const QPoint approach(brightestColumn(approachRow), approachRow), recede(brightestColumn(recedeRow), recedeRow);
    const auto measure = [&] {
        QTest::mouseClick(window->Image1, Qt::LeftButton, {}, approach);
        QTest::mouseClick(window->Image1, Qt::RightButton, {}, recede);
    };
    const auto curve = [&]() -> std::optional<std::pair<double, double>> {
        const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^Kurve: ([0-9.]+) km/h \\(± ([0-9.]+)\\)$"))
                                                  .match(window->CurveLabel->Caption());
        if (!match.hasMatch())
            return std::nullopt;
        return std::pair{match.captured(1).toDouble(), match.captured(2).toDouble()};
    };
    measure();
    const QString readout = window->Label1->Caption();
    const auto live = curve();
    ASSERT_TRUE(live) << window->CurveLabel->Caption().toStdString();

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("live.flac"));
    ASSERT_TRUE(window->SaveSound(path));

    window->TrackBar1->setPosition(startPosition);
    window->OpenRecording(path);
    ASSERT_TRUE(runEventsUntil([&] { return !window->ReadingRecording(); }, 10000));
    ASSERT_TRUE(window->LiveRecorder1->HasFileSource());
    clickRun();
    ASSERT_TRUE(runEventsUntil([&] { return window->RunButton->isEnabled(); }, 20000));
    EXPECT_EQ(window->Raster.RasterRow, lastRow);
    ASSERT_TRUE(window->Image1->Picture() == caught) << "the kept sound draws another picture";

    measure();
    EXPECT_EQ(window->Label1->Caption(), readout);
    const auto played = curve();
    ASSERT_TRUE(played) << window->CurveLabel->Caption().toStdString();
    RecordProperty("curves", QStringLiteral("%1 ± %2 / %3 ± %4").arg(live->first).arg(live->second).arg(played->first).arg(played->second).toStdString());
    // The kept sound lacks what was lost between the blocks, a few per cent of the time, and its
    // blocks are joined over those losses: it still reads the live curve within a reading's tolerance.
    EXPECT_NEAR(played->first, live->first, std::max(1.0, 0.015 * live->first));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
}

// A horn of three tones sounded in blasts, the pass in a gap between them, played live through the
// server: the markers on the lowest tone in the second and the third blast give the speed from the
// curve within max(1 km/h, 1.5 %) and 2.5 times its ±, and the hint says the pass was not heard.
TEST_F(WindowCapture, HornInBlastsReadsItsSpeedWithoutThePass)
{
    synthetic::PassBy horn;
    horn.speedKmh = 100.0;
    horn.distance = 8.0;
    horn.temperature = 20.0; // the window's temperature at start
    horn.passTime = 4.0;
    horn.duration = 8.0;
    const double tone = 392.0;
    horn.tones = {tone, tone * 1.26, tone * 1.26 * 1.26};
    horn.levels = {0.6, 0.6, 0.6};
    horn.blasts = {{0.3, 1.6}, {2.0, 3.2}, {4.8, 6.0}, {6.4, 7.6}};
    horn.sampleRate = 44100.0;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string path = folder.filePath(QStringLiteral("horn.u8")).toStdString();
    {
        std::vector<char> bytes;
        for (float x : synthetic::signal(horn))
            bytes.push_back(static_cast<char>(static_cast<unsigned char>(std::lround(128.0 + 100.0 * x))));
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good());
    }

    Feeder feeder({"silence"});
    clickRun();
    ASSERT_TRUE(waitForBlocks(3));
    const double start = latestFrameTime();
    feeder.setSignal({QStringLiteral("samples"), QString::fromStdString(path)});
    ASSERT_TRUE(runEventsUntil([&] { return latestFrameTime() >= start + horn.duration + 0.5; }, 20000));
    clickStop();
    runEventsFor(200);

    // Where the sound began in the frames' time: the first row after the silence that shows
    // anything, the onset of the first blast.
    std::optional<double> onset;
    for (int row : window->Frames.rowsInTimeOrder()) {
        const double t = *window->Frames.timeOfRow(row);
        if (t > start && level(brightestColumn(row), row) > 0) {
            onset = t;
            break;
        }
    }
    ASSERT_TRUE(onset);
    const double c = 20.03 * std::sqrt(horn.temperature + 273.15), v = horn.speedKmh / 3.6;
    const auto heard = [&](double tau) { return tau + std::hypot(horn.distance, v * (tau - horn.passTime)) / c; };
    const double offset = *onset - heard(horn.blasts.front().from);
    const double hzPerColumn = measurement::hzPerColumn(window->BCheckBox->Checked(), window->Analyser->LastIndex + 1);
    const auto click = [&](Qt::MouseButton button, double tau) {
        const double t = heard(tau);
        const int column = static_cast<int>(std::lround(synthetic::heardAt(horn, tone, t) / hzPerColumn));
        QTest::mouseClick(window->Image1, button, {}, QPoint(column, rowNearest(offset + t)));
    };
    click(Qt::LeftButton, 2.6);  // the middle of the second blast
    click(Qt::RightButton, 5.4); // and of the third

    const QString caption = window->CurveLabel->Caption();
    RecordProperty("curve", caption.toStdString());
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^Kurve: ([0-9.]+) km/h \\(± ([0-9.]+)\\)$")).match(caption);
    ASSERT_TRUE(m.hasMatch()) << caption.toStdString() << " / " << window->CurveLabel->toolTip().toStdString();
    const double kmh = m.captured(1).toDouble(), u = m.captured(2).toDouble();
    EXPECT_LE(std::abs(kmh - horn.speedKmh), std::max(1.0, 0.015 * horn.speedKmh)) << caption.toStdString();
    EXPECT_LE(std::abs(kmh - horn.speedKmh), 2.5 * u + 0.05) << caption.toStdString();
    EXPECT_TRUE(window->CurveLabel->toolTip().endsWith(QStringLiteral("Vorbeifahrt nicht gehört")))
        << window->CurveLabel->toolTip().toStdString();
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
}

// Without a sound server "Run" raises the error box, leaves "Run" disabled with the focus on
// "Stop", and "Stop" enables "Run" again.
TEST(WindowCaptureNoServer, RunReportsErrorAndStopRecovers)
{
    soundtest::useNoServer();
    ErrorReportCapture reports;
    const QStringList& messages = reports.messages;
    {
        TSpec window;
        Spec = &window;
        window.show();
        QTest::mouseClick(window.RunButton, Qt::LeftButton);
        ASSERT_EQ(messages.size(), 1);
        EXPECT_FALSE(messages[0].isEmpty());
        EXPECT_FALSE(window.RunButton->isEnabled());
        EXPECT_TRUE((window.focusWidget() == window.Button1));
        EXPECT_FALSE(window.LiveRecorder1->Active());
        QTest::mouseClick(window.Button1, Qt::LeftButton);
        EXPECT_TRUE(window.RunButton->isEnabled());
        EXPECT_EQ(messages.size(), 1);
        Spec = nullptr;
    }
}
