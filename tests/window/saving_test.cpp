// SPDX-License-Identifier: GPL-3.0-or-later
// A pass-by recorded in a file, played in the window and measured along its curve, then kept: the
// picture as shown with a strip of the readouts (Ctrl+S), the pass-by as CSV (Ctrl+E), the sound
// behind the picture as FLAC or WAV (Ctrl+Shift+S); files that cannot be written are reported and
// nothing else changes. A temperature typed into the field fits
// the curve again at it, or is refused with the reason.

#include "window_fixture.h"
#include "file_dialog.h"
#include "played_pass.h"

#include "support/program_run.h"
#include "support/run_events.h"

#include "app/pass_by.h"
#include "measurement/doppler.h"
#include "passby/synthetic.h"
#include "recording/sound_file.h"
#include "sound_files.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <optional>

#include <csignal>
#include <functional>

#include <sys/resource.h>
#include <unistd.h>

namespace {

QString cell(const QStringList& lines, const QString& key)
{
    for (const QString& line : lines)
        if (line.startsWith(QStringLiteral("# ") + key + QLatin1Char(',')))
            return line.section(QLatin1Char(','), 1);
    return {};
}

class Saving : public WindowTest {
protected:
    soundfiles::TempFolder folder;
    synthetic::PassBy truth;

    // The keys reach the window's commands once it is the active window.
    void SetUp() override
    {
        WindowTest::SetUp();
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    void keys(Qt::Key key)
    {
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QTest::keyClick(window.get(), key, Qt::ControlModifier);
    }

    // A 1000 Hz source at 60 km/h passing 5 m away, recorded at 48 kHz, played to its end and
    // measured with a click on its line 2 s before and after the pass.
    void measurePassBy()
    {
        playPassBy();
        clickOnPass();
    }

    void playPassBy()
    {
        truth.speedKmh = 60.0;
        truth.distance = 5.0;
        truth.temperature = 20.0; // the window's temperature at start
        truth.passTime = 2.8;
        truth.duration = 5.6;
        truth.tones = {1000.0};
        truth.sampleRate = 48000.0;
        playPass(*window, truth, folder.file("vorbeifahrt.wav"), 15000);
    }

    void clickOnPass()
    {
        const double hzPerColumn = measurement::hzPerColumn(window->BCheckBox->Checked(), window->Analyser->LastIndex + 1);
        const auto click = [&](Qt::MouseButton button, double t) {
            const int best = rowNearest(*window, t);
            const int column = static_cast<int>(std::lround(synthetic::heardAt(truth, 1000.0, t) / hzPerColumn));
            QTest::mouseClick(window->Image1, button, {}, QPoint(column, best));
        };
        click(Qt::LeftButton, synthetic::heardPass(truth) - 2.0);
        click(Qt::RightButton, synthetic::heardPass(truth) + 2.0);
    }
};

} // namespace

TEST_F(Saving, PassByFromAFileKeptAsPictureAndCsv)
{
    measurePassBy();
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^Kurve: ([0-9.]+) km/h \\(± ([0-9.]+)\\)$")).match(window->CurveLabel->Caption());
    ASSERT_TRUE(match.hasMatch()) << window->CurveLabel->Caption().toStdString();
    EXPECT_NEAR(match.captured(1).toDouble(), truth.speedKmh, 1.0);
    ASSERT_TRUE(window->Curve);

    // The picture: the image as shown, the curve included, above a strip with the readouts.
    const QString picturePath = QString::fromStdString(folder.file("bild.png"));
    ASSERT_TRUE(window->SavePicture(picturePath));
    const QImage saved(picturePath);
    const QImage shown = window->Image1->Shown();
    ASSERT_EQ(saved.width(), shown.width());
    ASSERT_GT(saved.height(), shown.height() + 30);
    EXPECT_EQ(saved.copy(0, 0, shown.width(), shown.height()).convertToFormat(QImage::Format_RGB32),
              shown.convertToFormat(QImage::Format_RGB32));
    int curvePixels = 0, textPixels = 0;
    for (int y = 0; y < saved.height(); ++y)
        for (int x = 0; x < saved.width(); ++x) {
            const QRgb p = saved.pixel(x, y);
            if (y < shown.height() && p == qRgb(0, 255, 255) && window->Image1->Picture().pixel(x, y) != p)
                ++curvePixels;
            if (y >= shown.height() && qGray(p) < 128)
                ++textPixels;
        }
    EXPECT_GT(curvePixels, 100) << "the fitted curve is in the picture";
    EXPECT_GT(textPixels, 200) << "the strip holds the readouts";
    // "Quelle" has one meaning in the strip: the source's frequency on the curve's line; the
    // recording is the "Datei".
    const QStringList strip = window->PictureLines();
    ASSERT_EQ(strip.size(), 3);
    EXPECT_TRUE(strip[1].contains(QStringLiteral(", Quelle "))) << strip[1].toStdString();
    EXPECT_TRUE(strip[2].contains(QStringLiteral("   Datei: vorbeifahrt.wav   "))) << strip[2].toStdString();
    EXPECT_EQ(strip.filter(QStringLiteral("Quelle")).size(), 1) << strip.join(QLatin1Char('\n')).toStdString();

    // The pass-by as CSV: the fit's results, then time, measured and fitted frequency per point.
    const QString csvPath = QString::fromStdString(folder.file("fahrt.csv"));
    ASSERT_TRUE(window->ExportPassBy(csvPath));
    QFile csv(csvPath);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(csv.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(cell(lines, QStringLiteral("source")), QStringLiteral("vorbeifahrt.wav"));
    EXPECT_EQ(cell(lines, QStringLiteral("method")), QStringLiteral("tonal"));
    EXPECT_NEAR(cell(lines, QStringLiteral("speed_kmh")).toDouble(), window->Curve->speed, 1e-3);
    EXPECT_NEAR(cell(lines, QStringLiteral("distance_m")).toDouble(), truth.distance, 1.25);
    EXPECT_NEAR(cell(lines, QStringLiteral("source_hz")).toDouble(), 1000.0, 5.0);
    EXPECT_NEAR(cell(lines, QStringLiteral("closest_s")).toDouble(), synthetic::heardPass(truth), 0.1);
    EXPECT_EQ(cell(lines, QStringLiteral("temperature_c")).toDouble(), 20.0);
    const qsizetype header = lines.indexOf(QStringLiteral("time_s,ridge_hz,fitted_hz"));
    ASSERT_GE(header, 0);
    ASSERT_EQ(lines.size() - header - 1, static_cast<qsizetype>(window->Curve->ridge.size()));
    double previous = -1.0;
    for (qsizetype i = header + 1; i < lines.size(); ++i) {
        const QStringList fields = lines[i].split(QLatin1Char(','));
        ASSERT_EQ(fields.size(), 3) << lines[i].toStdString();
        const double t = fields[0].toDouble();
        EXPECT_GT(t, previous);
        previous = t;
        EXPECT_NEAR(fields[1].toDouble(), synthetic::heardAt(truth, 1000.0, t), 3.0) << lines[i].toStdString();
        // Within the last digit written, and what the time's own rounding (to 5e-6 s) moves it.
        const double slope = (window->Curve->frequencyAt(t + 1e-4) - window->Curve->frequencyAt(t - 1e-4)) / 2e-4;
        EXPECT_NEAR(fields[2].toDouble(), window->Curve->frequencyAt(t), 0.001 + 5e-6 * std::abs(slope)) << lines[i].toStdString();
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();

    // Ctrl+S and Ctrl+E ask for the file; a cancelled dialog writes nothing.
    const QString viaKeys = QString::fromStdString(folder.file("tasten.png"));
    answerFileDialog(viaKeys);
    keys(Qt::Key_S);
    EXPECT_EQ(QImage(viaKeys).size(), saved.size());
    const QString csvViaKeys = QString::fromStdString(folder.file("tasten.csv"));
    answerFileDialog(csvViaKeys);
    keys(Qt::Key_E);
    QFile again(csvViaKeys);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(again.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), lines.size());
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
}

TEST_F(Saving, UnwritableFilesAreReportedAndChangeNothing)
{
    const QString missingFolder = QString::fromStdString(folder.file("fehlt/bild.png"));
    EXPECT_FALSE(window->SavePicture(missingFolder));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.front().startsWith(QStringLiteral("Das Bild konnte nicht gespeichert werden: „"))) << messages.front().toStdString();
    EXPECT_TRUE(messages.front().contains(missingFolder)) << messages.front().toStdString();
    EXPECT_FALSE(QFile::exists(missingFolder));

    // Without a curve there is nothing to export, and Ctrl+E says so without a dialog.
    messages.clear();
    keys(Qt::Key_E);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.front().contains(QStringLiteral("keine Kurve"))) << messages.front().toStdString();

    // An existing file that cannot be replaced keeps its bytes.
    const QString locked = QString::fromStdString(folder.file("alt.png"));
    {
        QFile f(locked);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("alt");
    }
    QFile::setPermissions(QString::fromStdString(folder.path()), QFile::ReadOwner | QFile::ExeOwner);
    messages.clear();
    const bool written = window->SavePicture(locked);
    QFile::setPermissions(QString::fromStdString(folder.path()), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (::geteuid() != 0) { // root writes anyway
        EXPECT_FALSE(written);
        EXPECT_EQ(messages.size(), 1);
        QFile f(locked);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("alt"));
    }
}

namespace {
class TypedTemperature : public Saving {};
} // namespace

// A temperature typed into the field and confirmed with Enter fits the curve again at it: within
// the air's -50 … 60 °C a speed, outside it the fit's reason after "Kurve:". The field keeps what
// was typed (its limits apply at arrow steps and when it loses the focus), and the marker readout
// stays as it was.
TEST_F(TypedTemperature, FitsWithinTheAirsRangeAndIsRefusedOutside)
{
    measurePassBy();
    ASSERT_TRUE(window->Curve);
    const QString readout = window->Label1->Caption();
    enum Outcome { Fits, OutOfRange, Unreadable };
    struct Row { const char* typed; double read; Outcome outcome; };
    const Row rows[] = {
        {"-273.15", 0.0, Unreadable}, {"12,5", 0.0, Unreadable},     {"12.5", 0.0, Unreadable},
        {"abc", 0.0, Unreadable},     {"-265", -265.0, OutOfRange}, {"-100", -100.0, OutOfRange},
        {"-50", -50.0, Fits},         {"60", 60.0, Fits},           {"100", 100.0, OutOfRange},
        {"1000", 1000.0, OutOfRange}, {"12", 12.0, Fits},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed);
        window->TSpinEdit->selectAll();
        QTest::keyClicks(window->TSpinEdit, QString::fromLatin1(row.typed));
        QTest::keyClick(window->TSpinEdit, Qt::Key_Return);
        EXPECT_EQ(window->TSpinEdit->Text(), QString::fromLatin1(row.typed));
        const QString curve = window->CurveLabel->Caption();
        if (row.outcome == Fits) {
            const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^Kurve: ([0-9.]+) km/h")).match(curve);
            ASSERT_TRUE(match.hasMatch()) << curve.toStdString();
            ASSERT_TRUE(window->Curve);
            EXPECT_EQ(window->CurveTemperature, row.read);
            // The speed scales with the speed of sound the fit assumes.
            EXPECT_NEAR(match.captured(1).toDouble(), truth.speedKmh * std::sqrt((row.read + 273.15) / (20.0 + 273.15)), 1.5);
        } else {
            EXPECT_EQ(curve, QStringLiteral("Kurve: nicht messbar"));
            EXPECT_EQ(window->CurveLabel->toolTip(),
                      row.outcome == OutOfRange
                          ? QStringLiteral("Ungültige Temperatur (gemessen wird bei -50 bis 60 °C)")
                          : QStringLiteral("Die Temperatur „%1“ ist keine ganze Zahl: bitte ganze Grad Celsius eingeben.")
                                .arg(QString::fromLatin1(row.typed)));
            EXPECT_FALSE(window->Curve);
            // The picture's strip gives the text as typed, never a number read from it.
            if (row.outcome == Unreadable) {
                EXPECT_TRUE(window->PictureLines().last().startsWith(
                    QStringLiteral("Temperatur „%1“ (keine ganze Zahl)").arg(QString::fromLatin1(row.typed))))
                    << window->PictureLines().last().toStdString();
            }
        }
        EXPECT_EQ(window->Label1->Caption(), readout);
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
}

namespace {

// "aurelix --measure --json" of a file: its speed and its ± (km/h).
struct Measured {
    double speed = 0.0;
    double uncertainty = 0.0;
};

std::optional<Measured> measureWithProgram(const QString& path)
{
    const ProgramRun run = runProgram(QStringLiteral(AURELIX_BINARY), {QStringLiteral("--measure"), path, QStringLiteral("--json")},
                                      withoutDisplay(), 120000);
    EXPECT_TRUE(run.succeeded()) << run.describe().toStdString();
    const QJsonObject o = QJsonDocument::fromJson(run.out).object();
    if (!o.value(QLatin1String("speed_kmh")).isDouble() || !o.value(QLatin1String("uncertainty_kmh")).isDouble())
        return std::nullopt;
    return Measured{o.value(QLatin1String("speed_kmh")).toDouble(), o.value(QLatin1String("uncertainty_kmh")).toDouble()};
}

// "Kurve: 60.0 km/h (± 0.1)": speed and ±.
std::optional<Measured> curveReading(const QString& caption)
{
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^Kurve: ([0-9.]+) km/h \\(± ([0-9.]+)\\)$")).match(caption);
    if (!match.hasMatch())
        return std::nullopt;
    return Measured{match.captured(1).toDouble(), match.captured(2).toDouble()};
}

QByteArray fileStart(const QString& path, int n)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(n) : QByteArray();
}

} // namespace

// The sound behind the picture of a played pass-by, kept as FLAC and as WAV: each file holds the
// blocks' bytes as they were drawn. The FLAC file, opened and played, draws the same picture pixel
// for pixel; markers at the same places read the same, and the curve and "aurelix --measure" give
// the speed of the original within their ±. Ctrl+Shift+S (also in the right-click list) asks for
// the name and adds the chosen kind's suffix.
TEST_F(Saving, PlayedPassKeptAsSound)
{
    const int startPosition = window->TrackBar1->Position(); // the brightness the first block found
    playPassBy();
    const QImage played = window->Image1->Picture().copy();
    const int lastRow = window->Raster.RasterRow;
    const std::vector<std::uint8_t> sound = window->Frames.bytesInTimeOrder();
    ASSERT_GT(sound.size(), 5 * 44100u);
    clickOnPass();
    const QString readout = window->Label1->Caption();
    const std::optional<Measured> curve = curveReading(window->CurveLabel->Caption());
    ASSERT_TRUE(curve) << window->CurveLabel->Caption().toStdString();
    const QPoint left(window->MarkerLeft, window->MarkerLeftRow), right(window->MarkerRight, window->MarkerRightRow);

    struct Kind {
        const char* name;
        QByteArray magic;
    };
    for (const Kind& kind : {Kind{"ton.flac", "fLaC"}, Kind{"ton.wav", "RIFF"}}) {
        SCOPED_TRACE(kind.name);
        const QString path = QString::fromStdString(folder.file(kind.name));
        ASSERT_TRUE(window->SaveSound(path));
        EXPECT_EQ(fileStart(path, 4), kind.magic);
        const recording::Decoded read = recording::readSoundFile(path.toStdString());
        ASSERT_TRUE(read.ok) << read.error;
        EXPECT_EQ(read.sourceRate, 44100.0);
        EXPECT_EQ(read.channels, 1);
        EXPECT_TRUE(recording::toCaptureBytes(read.samples) == sound);
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();

    // Played from the start's brightness, as the pass was.
    const QString flac = QString::fromStdString(folder.file("ton.flac"));
    window->TrackBar1->setPosition(startPosition);
    window->OpenRecording(flac);
    ASSERT_TRUE(runEventsUntil([&] { return !window->ReadingRecording(); }, 10000));
    QTest::mouseClick(window->RunButton, Qt::LeftButton);
    ASSERT_TRUE(runEventsUntil([&] { return window->RunButton->isEnabled(); }, 15000));
    EXPECT_EQ(window->Raster.RasterRow, lastRow);
    ASSERT_TRUE(window->Image1->Picture() == played) << "the saved sound draws another picture";

    QTest::mouseClick(window->Image1, Qt::LeftButton, {}, left);
    QTest::mouseClick(window->Image1, Qt::RightButton, {}, right);
    EXPECT_EQ(window->Label1->Caption(), readout);
    const std::optional<Measured> again = curveReading(window->CurveLabel->Caption());
    ASSERT_TRUE(again) << window->CurveLabel->Caption().toStdString();
    EXPECT_NEAR(again->speed, curve->speed, again->uncertainty + 1e-9);

    const std::optional<Measured> original = measureWithProgram(QString::fromStdString(folder.file("vorbeifahrt.wav")));
    const std::optional<Measured> kept = measureWithProgram(flac);
    ASSERT_TRUE(original && kept);
    EXPECT_NEAR(kept->speed, original->speed, kept->uncertainty + 1e-9);
    EXPECT_NEAR(kept->speed, truth.speedKmh, std::max(1.0, 0.015 * truth.speedKmh));

    // The command: in the right-click list with its keys; a name typed without a suffix gets the
    // chosen kind's.
    const QList<QAction*> commands = window->actions();
    const auto action = std::find_if(commands.begin(), commands.end(),
                                     [](const QAction* a) { return a->text() == QStringLiteral("Ton speichern …"); });
    ASSERT_NE(action, commands.end());
    EXPECT_EQ((*action)->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    EXPECT_EQ(window->contextMenuPolicy(), Qt::ActionsContextMenu);
    answerFileDialog(QString::fromStdString(folder.file("tasten")));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(fileStart(QString::fromStdString(folder.file("tasten.flac")), 4), QByteArray("fLaC"));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
}

// With nothing behind the picture (before the first "Run") the command says so, without a dialog.
// A file that cannot be written is reported, naming it, and leaves nothing behind: not in a folder
// that is a file or is missing, nor over a folder of the name (the temporary file is gone too); an
// existing file that cannot be replaced keeps its bytes (not for root, who replaces it).
TEST_F(Saving, SoundThatCannotBeKeptIsReported)
{
    const QString nothing = QString::fromStdString(folder.file("nichts.flac"));
    EXPECT_FALSE(window->SaveSound(nothing));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.front().startsWith(QStringLiteral("Es gibt keinen Ton zum Speichern"))) << messages.front().toStdString();
    EXPECT_FALSE(QFile::exists(nothing));
    messages.clear();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.front().startsWith(QStringLiteral("Es gibt keinen Ton zum Speichern"))) << messages.front().toStdString();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // Some sound behind the picture: a short tone played.
    const std::string tone = folder.file("ton.wav");
    ASSERT_TRUE(soundfiles::write(tone, soundfiles::tone(1000.0, 0.5, 0.5, 44100, 1), 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    window->OpenRecording(QString::fromStdString(tone));
    ASSERT_TRUE(runEventsUntil([&] { return !window->ReadingRecording(); }, 10000));
    QTest::mouseClick(window->RunButton, Qt::LeftButton);
    ASSERT_TRUE(runEventsUntil([&] { return window->RunButton->isEnabled(); }, 5000));
    ASSERT_FALSE(window->Frames.rowsInTimeOrder().empty());

    const std::string target = folder.file("ordner");
    QDir().mkpath(QString::fromStdString(target + "/darin"));
    {
        QFile f(QString::fromStdString(folder.file("datei")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("datei");
    }
    const QStringList before = QDir(QString::fromStdString(folder.path())).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const char* name : {"datei/ton.flac", "fehlt/ton.flac", "ordner"}) {
        SCOPED_TRACE(name);
        messages.clear();
        const QString path = QString::fromStdString(folder.file(name));
        EXPECT_FALSE(window->SaveSound(path));
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages.front().startsWith(QStringLiteral("Der Ton konnte nicht gespeichert werden: „") + path + QStringLiteral("“ ("))) << messages.front().toStdString();
        EXPECT_EQ(QDir(QString::fromStdString(folder.path())).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
        EXPECT_EQ(QDir(QString::fromStdString(target)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("darin")});
        EXPECT_EQ(fileStart(QString::fromStdString(folder.file("datei")), 100), QByteArray("datei"));
    }

    const QString locked = QString::fromStdString(folder.file("alt.flac"));
    {
        QFile f(locked);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("alt");
    }
    QFile::setPermissions(QString::fromStdString(folder.path()), QFile::ReadOwner | QFile::ExeOwner);
    messages.clear();
    const bool written = window->SaveSound(locked);
    QFile::setPermissions(QString::fromStdString(folder.path()), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (::geteuid() != 0) {
        EXPECT_FALSE(written);
        EXPECT_EQ(messages.size(), 1);
        EXPECT_EQ(fileStart(locked, 100), QByteArray("alt"));
    }
}

namespace {
// While it lives, no file of the process can grow: each write fails as on a full file system
// (EFBIG instead of ENOSPC, with the signal that would end the process ignored). No mount, no
// privilege needed.
class NoRoomForFiles {
public:
    NoRoomForFiles()
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit none = saved_;
        none.rlim_cur = 0;
        ::setrlimit(RLIMIT_FSIZE, &none);
    }
    ~NoRoomForFiles()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    NoRoomForFiles(const NoRoomForFiles&) = delete;
    NoRoomForFiles& operator=(const NoRoomForFiles&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};
} // namespace

// Every save to a file system without room: the picture, the pass-by (a few hundred bytes, which a
// file's buffer holds until the end) and the sound as FLAC and as WAV fail with a message naming the
// file, leave neither the file nor a temporary one behind, and an older file of the name keeps its
// bytes. With room again each is written.
TEST_F(Saving, FullFileSystemIsReportedAndLeavesNothingHalfWritten)
{
    measurePassBy();
    ASSERT_TRUE(window->Curve);
    struct Row { const char* name; const char* what; std::function<bool(TSpec&, const QString&)> save; };
    const Row rows[] = {
        {"bild.png", "Das Bild", [](TSpec& w, const QString& p) { return w.SavePicture(p); }},
        {"vorbeifahrt.csv", "Die Vorbeifahrt", [](TSpec& w, const QString& p) { return w.ExportPassBy(p); }},
        {"ton.flac", "Der Ton", [](TSpec& w, const QString& p) { return w.SaveSound(p); }},
        {"ton.wav", "Der Ton", [](TSpec& w, const QString& p) { return w.SaveSound(p); }},
    };
    const QDir dir(QString::fromStdString(folder.path()));
    const auto entries = [&] { return dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = QString::fromStdString(folder.file(row.name));
        const QString older = QString::fromStdString(folder.file(std::string("alt-") + row.name));
        {
            QFile f(older);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("alt");
        }
        const QStringList before = entries();
        for (const QString& target : {path, older}) {
            messages.clear();
            bool written;
            {
                NoRoomForFiles full;
                written = row.save(*window, target);
            }
            EXPECT_FALSE(written) << target.toStdString();
            ASSERT_EQ(messages.size(), 1) << target.toStdString();
            EXPECT_TRUE(messages.front().startsWith(QString::fromLatin1(row.what) + QStringLiteral(" konnte nicht gespeichert werden: „") + target + QStringLiteral("“ (")))
                << messages.front().toStdString();
            EXPECT_EQ(entries(), before);
            EXPECT_EQ(fileStart(older, 100), QByteArray("alt"));
        }
        messages.clear();
        EXPECT_TRUE(row.save(*window, path));
        EXPECT_GT(QFileInfo(path).size(), 100);
        EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
    }
}
