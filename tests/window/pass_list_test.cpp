// SPDX-License-Identifier: GPL-3.0-or-later
// The "Vorbeifahrten" list: a file's passes found while it is read, before anything plays; a row
// chosen puts its pass on the picture at once through the capture's per-block path, with its curve,
// and markers clicked on it measure it; the list saved as CSV, numbers with a point in any locale,
// and a failed write leaves nothing; a capture's passes found from its blocks, with the time of day.

#include "window_fixture.h"
#include "file_dialog.h"

#include "support/run_events.h"

#include "app/pass_by.h"
#include "app/pass_list.h"
#include "long_recording.h"
#include "measurement/doppler.h"
#include "recording/sound_file.h"
#include "sound_files.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <csignal>
#include <map>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

// The seconds a file of three minutes may take to be read and searched (about 3 s on one core).
constexpr int ReadMs = 120000;

class PassList : public WindowTest {
protected:
    static void SetUpTestSuite()
    {
        folder_ = new soundfiles::TempFolder;
        recording_ = new longrecording::Recording(longrecording::fiveInThreeMinutes());
        const longrecording::Written written = longrecording::write(*recording_, folder_->file("fuenf.wav"));
        ASSERT_TRUE(written.ok) << written.error;
    }
    static void TearDownTestSuite()
    {
        delete recording_;
        delete folder_;
    }

    static QString filePath() { return QString::fromStdString(folder_->file("fuenf.wav")); }
    static std::vector<double> trueTimes()
    {
        std::vector<double> times;
        for (const longrecording::TruePass& p : longrecording::truthOf(*recording_))
            times.push_back(p.passS);
        return times;
    }

    bool openFile()
    {
        window->TSpinEdit->setValue(static_cast<int>(recording_->temperature));
        window->OpenRecording(filePath());
        return runEventsUntil([&] { return !window->ReadingRecording(); }, ReadMs);
    }

    const std::vector<app::ListedPass>& listed() { return window->PassList().passes(); }

    // Each true pass has one row within MatchS of it, and there is no other row.
    void expectOneRowEach(const std::vector<app::ListedPass>& rows, const std::vector<double>& truth)
    {
        ASSERT_EQ(rows.size(), truth.size());
        for (std::size_t k = 0; k < truth.size(); ++k) {
            SCOPED_TRACE("pass at " + std::to_string(truth[k]) + " s");
            EXPECT_LT(std::abs(rows[k].time - truth[k]), longrecording::MatchS) << rows[k].time;
        }
    }

    // Clicks on the row's first cell.
    void clickRow(int row)
    {
        QTableWidget* table = window->PassList().table();
        const QRect cell = table->visualItemRect(table->item(row, 0));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    }

    static soundfiles::TempFolder* folder_;
    static longrecording::Recording* recording_;
};

soundfiles::TempFolder* PassList::folder_ = nullptr;
longrecording::Recording* PassList::recording_ = nullptr;

double parsed(const std::string& text)
{
    double v = std::nan("");
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

// The fields of a CSV line without quoted commas.
std::vector<std::string> fields(const std::string& line)
{
    std::vector<std::string> out(1);
    for (char ch : line)
        if (ch == ',')
            out.emplace_back();
        else
            out.back() += ch;
    return out;
}

} // namespace

// Opened, the file is read and searched: its five passes are listed, each within 10 s of its true
// time, before anything plays (the picture is the start picture); the list stands beside the window,
// whose size is as designed; the cells read as the readouts write numbers.
TEST_F(PassList, FileGivesItsPassesBeforePlaying)
{
    window->show();
    const QRect designed = window->frameGeometry();
    ASSERT_TRUE(openFile());
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
    expectOneRowEach(listed(), trueTimes());
    EXPECT_TRUE(window->Frames.rowsInTimeOrder().empty()) << "nothing played";
    EXPECT_EQ(window->Raster.RasterRow, 50);

    app::PassListWindow& list = window->PassList();
    EXPECT_TRUE(list.isVisible());
    EXPECT_EQ(list.windowTitle(), QStringLiteral("Vorbeifahrten"));
    EXPECT_EQ(list.status(), QStringLiteral("5 Vorbeifahrten in „fuenf.wav“"));
    EXPECT_TRUE(list.frameGeometry().left() > window->frameGeometry().right()
                || list.frameGeometry().right() < window->frameGeometry().left());
    EXPECT_EQ(window->frameGeometry(), designed);

    QTableWidget* table = list.table();
    ASSERT_EQ(table->rowCount(), 5);
    const QStringList headers = {QStringLiteral("Zeit"), QStringLiteral("Geschwindigkeit"), QStringLiteral("Quelle"),
                                 QStringLiteral("Abstand")};
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(table->horizontalHeaderItem(c)->text(), headers[c]);
    const QRegularExpression time(QStringLiteral("^\\d+:\\d\\d\\.\\d$"));
    const QRegularExpression speed(QStringLiteral("^\\d+\\.\\d ± \\d+\\.\\d km/h$"));
    const QRegularExpression source(QStringLiteral("^\\d+ Hz$"));
    const QRegularExpression distance(QStringLiteral("^(\\d+\\.\\d m|nicht gehört)$"));
    for (int row = 0; row < 5; ++row) {
        SCOPED_TRACE(row);
        const app::ListedPass& p = listed()[static_cast<std::size_t>(row)];
        ASSERT_TRUE(p.result.ok) << p.result.reason;
        EXPECT_TRUE(time.match(table->item(row, 0)->text()).hasMatch()) << table->item(row, 0)->text().toStdString();
        EXPECT_TRUE(speed.match(table->item(row, 1)->text()).hasMatch()) << table->item(row, 1)->text().toStdString();
        EXPECT_TRUE(source.match(table->item(row, 2)->text()).hasMatch()) << table->item(row, 2)->text().toStdString();
        EXPECT_TRUE(distance.match(table->item(row, 3)->text()).hasMatch()) << table->item(row, 3)->text().toStdString();
        EXPECT_EQ(table->item(row, 1)->text(), app::passSpeedText(p.result));
    }
}

// The list is the source's: a file that cannot be read is reported and leaves the list as it was
// (its rows still chosen), and going back to the default input takes the file's rows with it.
TEST_F(PassList, ListStaysWithItsSource)
{
    ASSERT_TRUE(openFile());
    ASSERT_EQ(listed().size(), 5u);
    const QString status = window->PassList().status();
    const QString broken = QString::fromStdString(folder_->file("kaputt.wav"));
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("RIFF kein Ton");
    }
    window->OpenRecording(broken);
    ASSERT_TRUE(runEventsUntil([&] { return !window->ReadingRecording(); }, ReadMs));
    EXPECT_EQ(messages.size(), 1);
    ASSERT_EQ(listed().size(), 5u);
    EXPECT_EQ(window->PassList().status(), status);
    window->ChoosePass(1);
    EXPECT_FALSE(window->Frames.rowsInTimeOrder().empty());
    EXPECT_TRUE(window->FoundCurve);

    window->UseDefaultInput(window.get());
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(window->PassList().table()->rowCount(), 0);
    EXPECT_TRUE(window->Frames.rowsInTimeOrder().empty());
}

// The cells' texts, a table of cases: minutes and seconds in the file, the time of day live, the
// speed's ± rounded up as the curve's readout rounds it, a distance not heard.
TEST(PassListCells, ReadAsTheReadoutsWriteNumbers)
{
    passby::Result r;
    r.ok = true;
    r.speed = 61.25;
    r.speedUncertainty = 0.31;
    r.sourceFrequency = 733.4;
    r.distance = 4.06;
    r.passHeard = true;
    struct Row {
        const char* name;
        double time;
        bool heard;
        const char* timeText;
        const char* distanceText;
    };
    const Row rows[] = {
        {"early", 6.04, true, "0:06.0", "4.1 m"},
        {"a minute on", 83.46, true, "1:23.5", "4.1 m"},
        {"tenths round into the next minute", 119.96, false, "2:00.0", "nicht gehört"},
        {"an hour on", 3601.0, true, "60:01.0", "4.1 m"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        app::ListedPass p{row.time, r, 15.0, std::nullopt, 0};
        p.result.passHeard = row.heard;
        EXPECT_EQ(app::passTimeText(p), QString::fromUtf8(row.timeText));
        EXPECT_EQ(app::passSpeedText(p.result), QStringLiteral("61.3 ± 0.4 km/h"));
        EXPECT_EQ(app::passSourceText(p.result), QStringLiteral("733 Hz"));
        EXPECT_EQ(app::passDistanceText(p.result), QString::fromUtf8(row.distanceText));
    }
    app::ListedPass live{12.0, r, 15.0, QDateTime(QDate(2027, 1, 3), QTime(14, 3, 27, 600)), 1};
    EXPECT_EQ(app::passTimeText(live), QStringLiteral("14:03:27"));
    passby::Result refused;
    refused.reason = "zu kurz";
    EXPECT_EQ(app::passSpeedText(refused), QStringLiteral("nicht messbar"));
    EXPECT_EQ(app::passDistanceText(refused), QString());
}

// A row clicked puts the finder's window around its pass on the picture before the click returns
// (no playing at real-time pace): the rows hold the file's own blocks as playing cuts them, from
// before to after the pass, and the pass's curve lies over them where its ridge was heard. Markers
// clicked on the curve measure the pass as the list does.
TEST_F(PassList, ChosenRowPutsItsPassOnThePicture)
{
    window->show();
    ASSERT_TRUE(openFile());
    ASSERT_EQ(listed().size(), 5u);
    const recording::Decoded decoded = recording::readSoundFile(filePath().toStdString());
    ASSERT_TRUE(decoded.ok) << decoded.error;
    const std::vector<std::uint8_t> bytes = recording::toCaptureBytes(decoded.samples);
    const std::size_t block = window->LiveRecorder1->BlockBytes();

    for (const int row : {2, 0, 4}) {
        SCOPED_TRACE("row " + std::to_string(row));
        const app::ListedPass pass = listed()[static_cast<std::size_t>(row)];
        clickRow(row);
        const std::vector<int> rows = window->Frames.rowsInTimeOrder();
        const std::vector<passby::Frame> frames = window->Frames.frames();
        ASSERT_FALSE(frames.empty());
        EXPECT_FALSE(window->LiveRecorder1->Active());
        // The rows from the top, one block each, around the pass.
        EXPECT_EQ(rows.front(), 0);
        EXPECT_EQ(rows.size(), std::min<std::size_t>(app::ImageRows, static_cast<std::size_t>(std::ceil(passby::FinderWindow * 44100.0 / static_cast<double>(block)))));
        EXPECT_EQ(window->Raster.RasterRow, rows.back());
        const double first = frames.front().time, last = frames.back().time;
        EXPECT_LE(first, std::max(0.0, pass.time - 8.0));
        EXPECT_GE(last, std::min(pass.time + 8.0, 179.0));
        // The file's blocks, as playing hands them over.
        for (const passby::Frame& f : frames) {
            const auto at = static_cast<std::size_t>(std::lround(f.time * 44100.0));
            ASSERT_EQ(at % block, 0u) << f.time;
        }
        const std::vector<std::uint8_t> shown = window->Frames.bytesInTimeOrder();
        const auto from = static_cast<std::size_t>(std::lround(first * 44100.0));
        ASSERT_LE(from + shown.size(), bytes.size());
        EXPECT_TRUE(std::equal(shown.begin(), shown.end(), bytes.begin() + static_cast<std::ptrdiff_t>(from)));

        // The curve, over the rows where it was heard, at the columns of its frequencies.
        ASSERT_TRUE(window->FoundCurve);
        const QList<QPolygon>& overlay = window->Image1->Overlay();
        ASSERT_FALSE(overlay.isEmpty());
        const double hzPerColumn = measurement::hzPerColumn(window->BCheckBox->Checked(), window->Analyser->LastIndex + 1);
        int points = 0;
        for (const QPolygon& line : overlay)
            for (const QPoint& p : line) {
                const double t = *window->Frames.centreOfRow(p.y(), 44100.0);
                EXPECT_TRUE(pass.result.heardAround(t));
                bool onALine = false;
                for (int tone = 0; tone < static_cast<int>(std::max<std::size_t>(pass.result.tones.size(), 1)); ++tone)
                    onALine = onALine || std::abs(pass.result.frequencyAt(t, tone) / hzPerColumn - p.x()) <= 0.5;
                EXPECT_TRUE(onALine) << p.x() << "," << p.y();
                ++points;
            }
        EXPECT_GT(points, 20);
        EXPECT_TRUE(window->CurveLabel->Caption().isEmpty()) << "the readouts stay the markers'";
    }

    // The keys move to the row before and choose it.
    QTest::keyClick(window->PassList().table(), Qt::Key_Up);
    ASSERT_TRUE(window->FoundCurve);
    EXPECT_EQ(window->FoundCurve->closestTime, listed()[3].result.closestTime);
    const std::vector<passby::Frame> shown = window->Frames.frames();
    EXPECT_LE(shown.front().time, listed()[3].time - 8.0);
    EXPECT_GE(shown.back().time, listed()[3].time + 8.0);
    clickRow(4);

    // Markers on the first tone's curve of the pass shown (the last chosen), 2 s on either side.
    const app::ListedPass pass = listed()[4];
    const double hzPerColumn = measurement::hzPerColumn(window->BCheckBox->Checked(), window->Analyser->LastIndex + 1);
    const auto click = [&](Qt::MouseButton button, double t) {
        int best = -1;
        for (int row : window->Frames.rowsInTimeOrder())
            if (best < 0 || std::abs(*window->Frames.centreOfRow(row, 44100.0) - t) < std::abs(*window->Frames.centreOfRow(best, 44100.0) - t))
                best = row;
        const double at = *window->Frames.centreOfRow(best, 44100.0);
        QTest::mouseClick(window->Image1, button, {}, QPoint(static_cast<int>(std::lround(pass.result.frequencyAt(at) / hzPerColumn)), best));
    };
    click(Qt::LeftButton, pass.time - 2.0);
    click(Qt::RightButton, pass.time + 2.0);
    ASSERT_TRUE(window->Curve) << window->CurveLabel->toolTip().toStdString();
    EXPECT_FALSE(window->FoundCurve) << "the markers' curve takes its place";
    EXPECT_NEAR(window->Curve->speed, pass.result.speed,
                2.5 * std::hypot(window->Curve->speedUncertainty, pass.result.speedUncertainty) + 0.5);
}

// Saved, the list reads back with the same passes: the command line's JSON keys as columns, each
// number as short as it stays exact and with a point (also under a German locale: see the CMake
// list); a write that fails is reported and leaves neither the file nor a temporary one, and an
// older file keeps its bytes.
TEST_F(PassList, SavedListReadsBackWithTheSamePasses)
{
    messages.clear();
    EXPECT_FALSE(window->SavePassList(QString::fromStdString(folder_->file("leer.csv"))));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.front().startsWith(QStringLiteral("Es gibt keine Vorbeifahrten zum Speichern")));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(folder_->file("leer.csv"))));
    messages.clear();

    ASSERT_TRUE(openFile());
    ASSERT_EQ(listed().size(), 5u);
    const QString path = QString::fromStdString(folder_->file("vorbeifahrten.csv"));
    ASSERT_TRUE(window->SavePassList(path));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(lines.size(), 7); // the header, five passes, the end of the last line
    EXPECT_TRUE(lines.back().isEmpty());
    const std::vector<std::string> header = fields(lines[0].toStdString());
    const std::vector<std::string> expected = {"file", "pass_s", "time", "speed_kmh", "uncertainty_kmh", "source_hz",
                                               "distance_m", "closest_s", "method", "speed_of_sound_ms",
                                               "temperature_c", "error"};
    ASSERT_EQ(header, expected);
    std::map<std::string, std::size_t> column;
    for (std::size_t c = 0; c < header.size(); ++c)
        column[header[c]] = c;
    for (std::size_t k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        const app::ListedPass& p = listed()[k];
        const std::vector<std::string> f = fields(lines[static_cast<int>(k) + 1].toStdString());
        ASSERT_EQ(f.size(), header.size());
        EXPECT_EQ(f[column["file"]], filePath().toStdString());
        EXPECT_EQ(parsed(f[column["pass_s"]]), p.time);
        EXPECT_EQ(f[column["time"]], "");
        EXPECT_EQ(parsed(f[column["speed_kmh"]]), p.result.speed);
        EXPECT_EQ(parsed(f[column["uncertainty_kmh"]]), p.result.speedUncertainty);
        EXPECT_EQ(parsed(f[column["source_hz"]]), p.result.sourceFrequency);
        if (p.result.passHeard) {
            EXPECT_EQ(parsed(f[column["distance_m"]]), p.result.distance);
            EXPECT_EQ(parsed(f[column["closest_s"]]), p.result.closestHeard());
        } else {
            EXPECT_EQ(f[column["distance_m"]], "");
        }
        EXPECT_TRUE(f[column["method"]] == "tonal" || f[column["method"]] == "broadband");
        EXPECT_EQ(parsed(f[column["speed_of_sound_ms"]]), p.result.soundSpeed);
        EXPECT_EQ(parsed(f[column["temperature_c"]]), recording_->temperature);
        EXPECT_EQ(f[column["error"]], "");
        for (const std::string& number : {f[column["speed_kmh"]], f[column["pass_s"]]})
            EXPECT_EQ(number.find_first_not_of("0123456789.e-"), std::string::npos) << number;
    }

    // The list's button and Ctrl+Shift+E in the main window ask for the name and save the same.
    const QByteArray saved = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const QString viaButton = QString::fromStdString(folder_->file("knopf.csv"));
    answerFileDialog(viaButton);
    QTest::mouseClick(window->PassList().saveButton(), Qt::LeftButton);
    const QString viaKeys = QString::fromStdString(folder_->file("tasten.csv"));
    answerFileDialog(viaKeys);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    for (const QString& other : {viaButton, viaKeys}) {
        QFile f(other);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << other.toStdString();
        EXPECT_EQ(f.readAll(), saved);
    }

    // No room to write: a message naming the file; nothing left behind; an older file as it was.
    const QDir dir(QString::fromStdString(folder_->path()));
    const auto entries = [&] { return dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); };
    const QString older = QString::fromStdString(folder_->file("alt.csv"));
    {
        QFile f(older);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("alt");
    }
    const QStringList before = entries();
    for (const QString& target : {QString::fromStdString(folder_->file("neu.csv")), older}) {
        SCOPED_TRACE(target.toStdString());
        messages.clear();
        rlimit saved{};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit none = saved;
        none.rlim_cur = 0;
        ::setrlimit(RLIMIT_FSIZE, &none);
        const bool written = window->SavePassList(target);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        EXPECT_FALSE(written);
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages.front().startsWith(QStringLiteral("Die Liste der Vorbeifahrten konnte nicht gespeichert werden: „")
                                                + target + QStringLiteral("“ (")))
            << messages.front().toStdString();
        EXPECT_EQ(entries(), before);
        QFile f(older);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("alt"));
    }
}

// Captured blocks handed to the window's handler as the capture hands them over: the passes are
// found by themselves, each within 10 s of its true time, with the time of day; a pass found while
// the picture holds it is drawn there; the last one is found once the capture stops.
TEST_F(PassList, CapturedBlocksGivePassesWithTheirTimeOfDay)
{
    const std::vector<double> samples = longrecording::render(*recording_);
    std::vector<float> floats(samples.begin(), samples.end());
    const std::vector<std::uint8_t> bytes = recording::toCaptureBytes(floats);
    const std::size_t block = window->LiveRecorder1->BlockBytes();
    std::vector<std::uint8_t> memory(std::max<std::size_t>(block, platform::TLiveRecorder::MinBufferMemory), 128);
    const QDateTime started = QDateTime::currentDateTime();
    window->TSpinEdit->setValue(static_cast<int>(recording_->temperature));
    std::size_t fed = 0;
    const auto feedUntil = [&](double seconds) {
        while (fed + block <= bytes.size() && static_cast<double>(fed) / 44100.0 < seconds) {
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(fed), block, memory.begin());
            window->TakeBlock(memory.data(), static_cast<std::uint32_t>(block), static_cast<double>(fed) / 44100.0);
            fed += block;
        }
    };
    window->Raster.ClearRequest = true;

    // Up to 110 s: the passes at 20, 55 and 90 s; the last of them lies on the picture.
    feedUntil(110.0);
    ASSERT_TRUE(runEventsUntil([&] { return window->HasPassList() && listed().size() >= 3; }, 60000));
    runEventsUntil([] { return false; }, 200); // nothing more comes
    ASSERT_EQ(listed().size(), 3u);
    ASSERT_TRUE(window->FoundCurve);
    EXPECT_EQ(window->FoundCurve->closestTime, listed()[2].result.closestTime);
    EXPECT_FALSE(window->Image1->Overlay().isEmpty());
    EXPECT_TRUE(window->PassList().isVisible());

    // The rest, then "Stop": the passes at 125 and 160 s.
    feedUntil(1e9);
    window->Button1Click(window->Button1);
    ASSERT_TRUE(runEventsUntil([&] { return listed().size() >= 5; }, 60000));
    runEventsUntil([] { return false; }, 200); // nothing more comes
    expectOneRowEach(listed(), trueTimes());
    const QRegularExpression clock(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"));
    for (std::size_t k = 0; k < listed().size(); ++k) {
        SCOPED_TRACE(k);
        const app::ListedPass& p = listed()[k];
        ASSERT_TRUE(p.timeOfDay);
        EXPECT_GE(*p.timeOfDay, started.addSecs(-200));
        EXPECT_LE(*p.timeOfDay, QDateTime::currentDateTime());
        EXPECT_TRUE(clock.match(window->PassList().table()->item(static_cast<int>(k), 0)->text()).hasMatch());
    }
    EXPECT_EQ(window->PassList().status(), QStringLiteral("Standardeingang: 5 Vorbeifahrten"));
}
