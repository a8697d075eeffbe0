// SPDX-License-Identifier: GPL-3.0-or-later
// A sound file as the window's source: opened from a path, a drop or the command line's file, read
// on a worker thread, played by "Run" through the capture's own blocks and handler, stopped at its
// end as "Stop" stops; bad files leave the source and the picture as they were; Ctrl+L goes back
// to the default input.

#include "window_fixture.h"
#include "file_dialog.h"
#include "played_pass.h"

#include "support/run_events.h"

#include "app/pass_by.h"
#include "measurement/doppler.h"
#include "passby/synthetic.h"
#include "platform/dialogs.h"
#include "recording/sound_file.h"
#include "resources/version.h"
#include "sound_files.h"

#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QTimer>
#include <QFile>
#include <QMimeData>
#include <QProcess>
#include <QTest>
#include <QUrl>

#include <cmath>
#include <functional>
#include <set>
#include <utility>

#include <sys/resource.h>

namespace {

// Bytes of address space the process has mapped.
rlim_t addressSpaceInUse()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            return static_cast<rlim_t>(line.mid(7).trimmed().split(' ').front().toULongLong()) * 1024;
    return 0;
}

const QString Caption = QStringLiteral(AURELIX_CAPTION);

class RecordingSource : public WindowTest {
protected:
    soundfiles::TempFolder folder;

    // A 1000 Hz tone of `seconds` at 48 kHz, 16-bit stereo: resampled and mixed on the way in.
    QString toneFile(const std::string& name, double seconds)
    {
        const std::string path = folder.file(name);
        std::string error;
        EXPECT_TRUE(soundfiles::write(path, soundfiles::tone(1000.0, 0.5, seconds, 48000, 2), 48000, 2,
                                      SF_FORMAT_WAV | SF_FORMAT_PCM_16, &error))
            << error;
        return QString::fromStdString(path);
    }

    bool open(const QString& path)
    {
        window->OpenRecording(path);
        return runEventsUntil([&] { return !window->ReadingRecording(); }, 10000);
    }

    bool playToTheEnd(int ms)
    {
        QTest::mouseClick(window->RunButton, Qt::LeftButton);
        return runEventsUntil([&] { return window->RunButton->isEnabled(); }, ms);
    }

    std::vector<QRgb> row(int y)
    {
        const QImage& picture = window->Image1->Picture();
        const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        return {line, line + picture.width()};
    }
};

} // namespace

// The rows a file draws are the rows its bytes give when handed to the capture's handler block
// by block; the last partial block draws one more row; then "Run" is enabled and focused.
TEST_F(RecordingSource, PlaysThroughTheCapturePathAndStopsAtItsEnd)
{
    const QString path = toneFile("ton 1000.wav", 0.7);
    const recording::Decoded decoded = recording::readSoundFile(path.toStdString());
    ASSERT_TRUE(decoded.ok) << decoded.error;
    std::vector<std::uint8_t> bytes = recording::toCaptureBytes(decoded.samples);
    const std::uint32_t block = window->LiveRecorder1->BlockBytes();
    const std::size_t blocks = (bytes.size() + block - 1) / block;
    ASSERT_GE(blocks, 5u);

    // The same bytes through the handler, as a capture hands them over.
    window->Raster.ClearRequest = true;
    std::vector<std::uint8_t> memory(std::max(block, platform::TLiveRecorder::MinBufferMemory), 128);
    for (std::size_t k = 0; k < blocks; ++k) {
        const std::size_t n = std::min<std::size_t>(block, bytes.size() - k * block);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(k * block), n, memory.begin());
        bool freeIt = true;
        window->LiveRecorder1Data(window->LiveRecorder1, memory.data(), static_cast<std::uint32_t>(n), freeIt);
    }
    std::vector<std::vector<QRgb>> live;
    for (int y = 0; y < static_cast<int>(blocks); ++y)
        live.push_back(row(y));
    const int liveRows = window->Raster.RasterRow;

    // A fresh window plays the file.
    window.reset();
    window = std::make_unique<TSpec>();
    Spec = window.get();
    window->show();
    ASSERT_TRUE(open(path));
    EXPECT_EQ(window->windowTitle(), Caption + QStringLiteral(" – ton 1000.wav"));
    EXPECT_TRUE(window->RunButton->hasFocus() || !QApplication::focusWidget());
    ASSERT_TRUE(playToTheEnd(5000));
    EXPECT_FALSE(window->LiveRecorder1->Active());
    EXPECT_EQ(window->Raster.RasterRow, liveRows);
    for (int y = 0; y < static_cast<int>(blocks); ++y)
        ASSERT_EQ(row(y), live[static_cast<std::size_t>(y)]) << "row " << y;
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();

    // "Run" again plays it again from its beginning (the brightness has settled meanwhile, so
    // the rows are not the same): every row has its time in the file again.
    const int rowsBefore = window->Raster.RasterRow;
    ASSERT_TRUE(playToTheEnd(5000));
    EXPECT_EQ(window->Raster.RasterRow, rowsBefore);
    for (int y = 0; y <= rowsBefore; ++y)
        EXPECT_DOUBLE_EQ(window->Frames.timeOfRow(y).value_or(-1.0), y * block / 44100.0) << "row " << y;
}

// A WAV cut short (its header promises 16 s, 0.34 s are there) becomes the source and plays what is
// there, and the window says that the file is shorter than its header claims.
TEST_F(RecordingSource, CutShortWavSaysSoAndPlaysWhatIsThere)
{
    const QString path = toneFile("kurz.wav", 16.0);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const qsizetype data = file.readAll().indexOf("data");
        ASSERT_GT(data, 0);
        file.close();
        ASSERT_TRUE(file.resize(data + 8 + 16320 * 4)); // 0.34 s of 48 kHz 16-bit stereo frames
    }
    ASSERT_TRUE(open(path));
    EXPECT_EQ(messages, QStringList{QStringLiteral("Die Datei „kurz.wav“ ist kürzer, als ihr Kopf angibt: 0.34 s von 16.00 s sind da; gespielt wird, was da ist.")});
    EXPECT_EQ(window->windowTitle(), Caption + QStringLiteral(" – kurz.wav"));
    ASSERT_TRUE(window->LiveRecorder1->HasFileSource());
    messages.clear();
    ASSERT_TRUE(playToTheEnd(5000));
    // The last row is the last block's, which begins within a block of the 0.34 s.
    const double last = window->Frames.timeOfRow(window->Raster.RasterRow).value_or(-1.0);
    EXPECT_LE(last, 0.34);
    EXPECT_GT(last, 0.34 - window->LiveRecorder1->BlockBytes() / 44100.0);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
}

// Every broken file gives its message; the recording that was the source stays, and so do the
// picture and the title.
TEST_F(RecordingSource, BadFilesKeepTheSourceAndThePicture)
{
    ASSERT_TRUE(open(toneFile("gut.wav", 0.3)));
    ASSERT_TRUE(playToTheEnd(5000));
    const QImage picture = window->Image1->Picture().copy();
    const QString title = window->windowTitle();
    ASSERT_EQ(title, Caption + QStringLiteral(" – gut.wav"));

    for (const soundfiles::BadFile& bad : soundfiles::makeBadFiles(folder.path())) {
        messages.clear();
        ASSERT_TRUE(open(QString::fromStdString(bad.path))) << bad.name;
        ASSERT_EQ(messages.size(), 1) << bad.name;
        EXPECT_TRUE(messages.front().contains(QString::fromStdString(bad.expected))) << messages.front().toStdString();
        EXPECT_TRUE(messages.front().contains(QString::fromStdString(bad.name))) << messages.front().toStdString();
        EXPECT_EQ(window->windowTitle(), title) << bad.name;
        EXPECT_TRUE(window->LiveRecorder1->HasFileSource()) << bad.name;
        EXPECT_EQ(window->Image1->Picture(), picture) << bad.name;
    }
}

// A file dropped on the window becomes its source; while it is read the title says so; Ctrl+L
// goes back to the default input and stops a recording that plays.
TEST_F(RecordingSource, DropThenCtrlLBackToTheDefaultInput)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    const QString path = toneFile("abgelegt.wav", 2.0);

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    EXPECT_TRUE(window->ReadingRecording());
    EXPECT_TRUE(window->windowTitle().endsWith(QStringLiteral("„abgelegt.wav“ wird gelesen …")))
        << window->windowTitle().toStdString();
    ASSERT_TRUE(runEventsUntil([&] { return !window->ReadingRecording(); }, 10000));
    EXPECT_EQ(window->windowTitle(), Caption + QStringLiteral(" – abgelegt.wav"));
    EXPECT_EQ(window->SourceName(), QStringLiteral("abgelegt.wav"));
    // The picture's strip names the file as a file ("Quelle" is the source's frequency there).
    EXPECT_TRUE(window->PictureLines().last().contains(QStringLiteral("   Datei: abgelegt.wav   ")))
        << window->PictureLines().last().toStdString();

    // Text that is not a file is not taken.
    QMimeData text;
    text.setText(QStringLiteral("kein Pfad"));
    QDragEnterEvent enterText(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enterText);
    EXPECT_FALSE(enterText.isAccepted());

    QTest::mouseClick(window->RunButton, Qt::LeftButton);
    ASSERT_TRUE(runEventsUntil([&] { return window->Frames.rowsInTimeOrder().size() >= 2; }, 3000));
    ASSERT_TRUE(window->LiveRecorder1->Active());
    QTest::keyClick(window.get(), Qt::Key_L, Qt::ControlModifier);
    EXPECT_FALSE(window->LiveRecorder1->Active());
    EXPECT_FALSE(window->LiveRecorder1->HasFileSource());
    EXPECT_TRUE(window->RunButton->isEnabled());
    EXPECT_EQ(window->windowTitle(), Caption);
    EXPECT_EQ(window->SourceName(), QStringLiteral("Standardeingang"));
    EXPECT_TRUE(window->PictureLines().last().contains(QStringLiteral("   Eingang: Standardeingang   ")))
        << window->PictureLines().last().toStdString();
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
}

// "Run" while a file is read is disabled, and a click on it (or its handler called) starts nothing:
// it never takes the default input in the file's place. Once the file is read, "Run" plays it.
TEST_F(RecordingSource, RunWaitsForTheFileBeingRead)
{
    const QString path = toneFile("lang.wav", 30.0);
    window->OpenRecording(path);
    ASSERT_TRUE(window->ReadingRecording());
    EXPECT_FALSE(window->RunButton->isEnabled());
    QTest::mouseClick(window->RunButton, Qt::LeftButton);
    window->RunButtonClick(window->RunButton);
    EXPECT_FALSE(window->LiveRecorder1->Active());
    window->Button1Click(window->Button1); // "Stop" meanwhile leaves "Run" disabled
    EXPECT_FALSE(window->RunButton->isEnabled());
    ASSERT_TRUE(runEventsUntil([&] { return !window->ReadingRecording(); }, 20000));
    EXPECT_TRUE(window->RunButton->isEnabled());
    EXPECT_TRUE(window->LiveRecorder1->HasFileSource());
    QTest::mouseClick(window->RunButton, Qt::LeftButton);
    EXPECT_TRUE(window->LiveRecorder1->Active());
    window->Button1Click(window->Button1);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
}

// A file whose name is not UTF-8 (a Latin-1 "ä") opens when dropped (its URL holds the byte
// percent-encoded) and when named by its bytes, as the command line names it.
TEST_F(RecordingSource, FileNameNotUtf8OpensWhenDroppedOrNamed)
{
    const std::string path = folder.file("lat1-\xe4.wav");
    ASSERT_TRUE(soundfiles::write(path, soundfiles::tone(1000.0, 0.5, 0.3, 48000, 1), 48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const QByteArray bytes = QByteArray::fromStdString(path);

    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QMimeData mime;
    mime.setUrls({QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    ASSERT_TRUE(runEventsUntil([&] { return !window->ReadingRecording(); }, 10000));
    EXPECT_TRUE(window->LiveRecorder1->HasFileSource());
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();

    window->UseDefaultInput(window.get());
    window->OpenRecordingFile(bytes);
    ASSERT_TRUE(runEventsUntil([&] { return !window->ReadingRecording(); }, 10000));
    EXPECT_TRUE(window->LiveRecorder1->HasFileSource());
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
}

// The open dialog (Ctrl+O) hands over the chosen file as a URL, turned into the file system's bytes:
// a name typed into Qt's own dialog opens, and so does a Latin-1 name as a desktop's dialog gives it
// (percent-encoded; Qt's own dialog does not list a name that is not UTF-8). Only local files count.
TEST_F(RecordingSource, ChosenInTheOpenDialog)
{
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    const QString typed = toneFile("tön.wav", 0.3);
    answerFileDialog(typed);
    QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(runEventsUntil([&] { return !window->ReadingRecording(); }, 10000));
    EXPECT_EQ(window->windowTitle(), Caption + QStringLiteral(" – tön.wav"));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();

    const std::string latin1 = folder.file("dialog-\xe4.wav");
    ASSERT_TRUE(soundfiles::write(latin1, soundfiles::tone(1000.0, 0.5, 0.3, 48000, 1), 48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const QByteArray bytes = QByteArray::fromStdString(latin1);
    const QUrl chosen = QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"));
    ASSERT_EQ(platform::LocalFileName(chosen), bytes);
    EXPECT_NE(QFile::encodeName(chosen.toLocalFile()), bytes) << "the path text would lose the byte";
    window->OpenRecordingFile(platform::LocalFileName(chosen));
    ASSERT_TRUE(runEventsUntil([&] { return !window->ReadingRecording(); }, 10000));
    EXPECT_TRUE(window->windowTitle().startsWith(Caption + QStringLiteral(" – dialog-"))) << window->windowTitle().toStdString();
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();

    EXPECT_TRUE(platform::LocalFileName(QUrl(QStringLiteral("https://example.org/ton.wav"))).isEmpty());
    EXPECT_TRUE(platform::LocalFileName(QUrl()).isEmpty());
}

// A file chosen while another is still read wins; the window can close while a file is read.
TEST_F(RecordingSource, NewestChoiceWinsAndClosingWhileReading)
{
    const QString first = toneFile("erste.wav", 30.0);
    const QString second = toneFile("zweite.wav", 0.3);
    window->OpenRecording(first);
    ASSERT_TRUE(open(second));
    EXPECT_EQ(window->SourceName(), QStringLiteral("zweite.wav"));
    runEventsUntil([] { return false; }, 100);
    EXPECT_EQ(window->SourceName(), QStringLiteral("zweite.wav"));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();

    window->OpenRecording(first);
    EXPECT_TRUE(window->ReadingRecording());
    window.reset(); // cancels the reading and waits for it
    Spec = nullptr;
}

// A pass-by played and measured, then another source: the markers, both readouts, the curve, the
// picture and the blocks behind it are gone, for another file chosen with Ctrl+O or dropped, and
// for Ctrl+L back to the default input. A file that cannot be read keeps the source, and with it
// the markers and their readout.
TEST_F(RecordingSource, AnotherSourceStartsOnACleanWindow)
{
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    synthetic::PassBy truth;
    truth.speedKmh = 60.0;
    truth.distance = 5.0;
    truth.passTime = 2.8;
    truth.duration = 5.6;
    truth.tones = {1000.0};
    truth.sampleRate = 48000.0;
    const std::string passPath = folder.file("vorbeifahrt.wav");
    const QString other = toneFile("andere.wav", 0.3);

    const auto dropFile = [&](const QString& path) {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(path)});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &enter);
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &drop);
    };
    struct Way {
        const char* name;
        std::function<void()> change;
        QString title; // the window's title after it
    };
    const Way ways[] = {
        {"Ctrl+O",
         [&] {
             answerFileDialog(other);
             QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
         },
         Caption + QStringLiteral(" – andere.wav")},
        {"abgelegt", [&] { dropFile(other); }, Caption + QStringLiteral(" – andere.wav")},
        {"Ctrl+L", [&] { QTest::keyClick(window.get(), Qt::Key_L, Qt::ControlModifier); }, Caption},
    };
    // Before anything was captured or played, the start picture stays.
    const QImage start = window->Image1->Picture().copy();
    answerFileDialog(other);
    QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(runEventsUntil([&] { return !window->ReadingRecording(); }, 10000));
    ASSERT_EQ(window->windowTitle(), Caption + QStringLiteral(" – andere.wav"));
    EXPECT_TRUE(window->Image1->Picture() == start) << "the start picture was blanked";

    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        playPass(*window, truth, passPath, 15000);
        const double hzPerColumn = measurement::hzPerColumn(window->BCheckBox->Checked(), window->Analyser->LastIndex + 1);
        for (const auto& [button, t] : {std::pair{Qt::LeftButton, synthetic::heardPass(truth) - 2.0},
                                        std::pair{Qt::RightButton, synthetic::heardPass(truth) + 2.0}}) {
            const int column = static_cast<int>(std::lround(synthetic::heardAt(truth, 1000.0, t) / hzPerColumn));
            QTest::mouseClick(window->Image1, button, {}, QPoint(column, rowNearest(*window, t)));
        }
        const QString readout = window->Label1->Caption();
        ASSERT_TRUE(readout.endsWith(QStringLiteral(") "))) << readout.toStdString();
        ASSERT_TRUE(window->CurveLabel->Caption().startsWith(QStringLiteral("Kurve: "))) << window->CurveLabel->Caption().toStdString();
        ASSERT_TRUE(window->Curve);
        ASSERT_FALSE(window->Image1->Overlay().isEmpty());

        // A file that cannot be read changes nothing of it.
        ASSERT_TRUE(open(QString::fromStdString(folder.file("fehlt.wav"))));
        ASSERT_EQ(messages.size(), 1);
        messages.clear();
        EXPECT_EQ(window->Label1->Caption(), readout);
        EXPECT_GT(window->MarkerLeft, 0);
        EXPECT_TRUE(window->Curve);

        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        way.change();
        ASSERT_TRUE(runEventsUntil([&] { return !window->ReadingRecording(); }, 10000));
        EXPECT_EQ(window->windowTitle(), way.title);
        EXPECT_EQ(window->MarkerLeft, 0);
        EXPECT_EQ(window->MarkerRight, 0);
        EXPECT_EQ(window->Label1->Caption(), QString());
        EXPECT_EQ(window->CurveLabel->Caption(), QString());
        EXPECT_EQ(window->CurveLabel->toolTip(), QString());
        EXPECT_FALSE(window->Curve);
        EXPECT_TRUE(window->Image1->Overlay().isEmpty());
        EXPECT_TRUE(window->Frames.rowsInTimeOrder().empty());
        QImage black(window->Image1->Picture().size(), window->Image1->Picture().format());
        black.fill(Qt::black);
        EXPECT_EQ(window->Image1->Shown().convertToFormat(QImage::Format_RGB32), black.convertToFormat(QImage::Format_RGB32));
        // Clicks on the new source's picture read as at the start.
        QTest::mouseClick(window->Image1, Qt::LeftButton, {}, QPoint(200, 100));
        EXPECT_EQ(window->Label1->Caption(), QString());
        EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
    }
}

// The open dialog's first filter lists a file of every kind the readers take, whatever its
// ending's case (a phone's "Aufnahme.m4a", a camera's "CLIP0001.MOV"), and nothing else.
TEST_F(RecordingSource, OpenDialogListsEveryKindRead)
{
    const char* const listed[] = {
        "a.wav", "a.flac", "a.ogg", "a.oga", "a.opus", "a.mp3", "a.aif", "a.aiff", "a.au", "a.w64", "a.caf", "a.rf64",
        "a.nist", "a.sf", "a.voc", "a.iff", "a.svx", "a.paf", "a.sds", "a.xi", "a.htk", "a.mat", "a.mpc2k", "a.wve",
        "Aufnahme.m4a", "a.mp4", "a.mov", "a.3gp", "a.amr", "a.webm", "a.mkv", "a.mka", "a.wma", "a.aac", "a.ac3",
        "CLIP0001.MOV", "VID_1.MP4", "B.WAV",
    };
    const char* const hidden[] = {"notiz.txt", "bild.png"};
    std::set<QString> expected;
    for (const char* name : listed) {
        QFile(QString::fromStdString(folder.file(name))).open(QIODevice::WriteOnly);
        expected.insert(QString::fromLatin1(name));
    }
    for (const char* name : hidden)
        QFile(QString::fromStdString(folder.file(name))).open(QIODevice::WriteOnly);

    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    std::set<QString> shown;
    QString filter;
    auto* poll = new QTimer;
    const QString dir = QString::fromStdString(folder.path());
    QObject::connect(poll, &QTimer::timeout, poll, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        if (dialog->directory().absolutePath() != dir) {
            filter = dialog->selectedNameFilter();
            dialog->setDirectory(dir);
            return;
        }
        auto* model = dialog->findChild<QFileSystemModel*>();
        if (!model)
            return;
        const QModelIndex root = model->index(dir);
        if (model->canFetchMore(root))
            model->fetchMore(root);
        std::set<QString> now;
        for (int r = 0; r < model->rowCount(root); ++r) {
            const QModelIndex i = model->index(r, 0, root);
            if (model->flags(i) & Qt::ItemIsEnabled)
                now.insert(model->fileName(i));
        }
        if (now.size() < expected.size() && shown != now) {
            shown = now;
            return; // still being listed
        }
        shown = now;
        poll->stop();
        poll->deleteLater();
        dialog->reject();
    });
    poll->start(50);
    QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_TRUE(filter.startsWith(QStringLiteral("Tondateien ("))) << filter.toStdString();
    for (const QString& name : expected)
        EXPECT_TRUE(shown.count(name)) << name.toStdString() << " is not listed";
    for (const char* name : hidden)
        EXPECT_FALSE(shown.count(QString::fromLatin1(name))) << name;
    EXPECT_FALSE(window->ReadingRecording());
}

// A file whose reading thread cannot be made (the address space nearly used up, as under
// `ulimit -v`): a message says so at once, the title never says that it is read, "Run" stays
// enabled and the source stays the default input. With room again the same file opens. Run in a
// process of its own: the C library keeps the stacks of ended threads for new ones, and a thread
// made on such a stack needs no address space.
TEST_F(RecordingSource, ReadingThreadThatCannotBeMadeIsReported)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer's own allocator ends the process where address space runs out";
#endif
    if (!qEnvironmentVariableIsSet("AURELIX_TEST_ALONE")) {
        QProcess alone;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("AURELIX_TEST_ALONE"), QStringLiteral("1"));
        alone.setProcessEnvironment(environment);
        alone.setProcessChannelMode(QProcess::MergedChannels);
        alone.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=RecordingSource.ReadingThreadThatCannotBeMadeIsReported")});
        ASSERT_TRUE(alone.waitForFinished(60000));
        const QByteArray said = alone.readAll();
        EXPECT_EQ(alone.exitCode(), 0) << said.toStdString();
        EXPECT_TRUE(said.contains("[  PASSED  ] 1 test.")) << said.toStdString();
        return;
    }
    const QString path = toneFile("ton.wav", 0.3);
    {
        // Room for the allocations of the call, none for a thread's stack.
        rlimit saved{};
        ::getrlimit(RLIMIT_AS, &saved);
        rlimit tight = saved;
        tight.rlim_cur = addressSpaceInUse() + 1024 * 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_AS, &tight), 0);
        window->OpenRecording(path);
        ::setrlimit(RLIMIT_AS, &saved);
    }
    EXPECT_EQ(messages, QStringList{QStringLiteral("Für das Lesen der Datei „ton.wav“ reicht der Speicher nicht: es ließ sich kein Thread dafür starten.")});
    runEventsUntil([] { return false; }, 200);
    EXPECT_FALSE(window->ReadingRecording());
    EXPECT_EQ(window->windowTitle(), Caption);
    EXPECT_TRUE(window->RunButton->isEnabled());
    EXPECT_FALSE(window->LiveRecorder1->HasFileSource());

    messages.clear();
    ASSERT_TRUE(open(path));
    EXPECT_EQ(window->windowTitle(), Caption + QStringLiteral(" – ton.wav"));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
}
