// SPDX-License-Identifier: GPL-3.0-or-later
#include "pass_list.h"
#include "sound_formats.h"
#include "tspec.h"

#include "platform/application.h"
#include "analysis/capture_format.h"
#include "display/renderer.h"
#include "measurement/readout.h"
#include "passby/finder.h"
#include "platform/dialogs.h"
#include "recording/sound_file.h"
#include "resources/version.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <vector>
#include <functional>

// One file being read on a worker thread. A newer choice cancels it; its thread is waited for
// when the window goes.
struct TSpec::Reading {
    QString path;
    std::atomic<bool> cancelled{false};
    recording::Decoded decoded; // what is known of the file, or why it cannot be read
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    QThread* thread = nullptr;
    double temperature = 0.0;           // °C its passes are measured at
    bool searchFailed = false;           // memory ran short for the search, which ended
};

namespace {

const QString DefaultInputName = QStringLiteral("Standardeingang");

// A thread that runs one piece of work. (QThread::create would store it through std::async, whose
// thread-local state makes the program link the dynamic loader directly.)
class WorkThread : public QThread {
public:
    explicit WorkThread(std::function<void()> work) : work_(std::move(work)) {}

protected:
    void run() override { work_(); }

private:
    std::function<void()> work_;
};

} // namespace

void TSpec::OpenRecording(const QString& path)
{
    OpenRecordingFile(QFile::encodeName(path));
}

void TSpec::OpenRecordingFile(const QByteArray& fileName)
{
    auto job = std::make_shared<Reading>();
    job->path = QFile::decodeName(fileName);
    const std::string file = fileName.toStdString();
    // The passes are found in the blocks playing makes of the file, as they are read: consecutive
    // pieces of one signal. Without a temperature that can be read there is no search.
    const bool search = TSpinEdit->Readable();
    passby::Options options;
    options.context = &Analyses;
    options.temperature = TSpinEdit->Value();
    options.sampleRate = sa::CaptureRate;
    options.oneSignal = true;
    job->temperature = options.temperature;
    const std::size_t block = LiveRecorder1->BlockBytes();
    job->thread = new WorkThread([this, job, file, search, options, block] {
        // Turned into a capture's bytes chunk by chunk as it is read: an hour of sound is 159 MB of
        // bytes, and its samples are never held. A newer choice or the window's closing cancels
        // between two chunks.
        std::vector<std::uint8_t> bytes;
        std::optional<passby::PassFinder> finder;
        if (search)
            finder.emplace(options);
        std::size_t searched = 0; // bytes handed to the finder
        // The finder's passes complete with the blocks read so far (with the last partial one and
        // the rest at the end), handed to the window's thread.
        const auto findPasses = [&](bool end) {
            if (!finder)
                return;
            std::vector<passby::FoundPass> found;
            try {
                const auto take = [&](std::vector<passby::FoundPass> more) {
                    found.insert(found.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
                };
                const auto blockAt = [&](std::size_t n) {
                    const passby::Frame frame = passby::frameFromBytes(static_cast<double>(searched) / sa::CaptureRate,
                                                                        std::span<const std::uint8_t>(bytes.data() + searched, n));
                    searched += n;
                    return frame;
                };
                while (bytes.size() - searched >= block && !job->cancelled)
                    take(finder->push(blockAt(block)));
                if (end) {
                    if (bytes.size() > searched)
                        take(finder->push(blockAt(bytes.size() - searched)));
                    take(finder->finish());
                }
            } catch (const std::bad_alloc&) {
                finder.reset();
                QMetaObject::invokeMethod(this, [this, job] {
                    job->searchFailed = true;
                    readingFound(job, {});
                }, Qt::QueuedConnection);
            }
            if (!found.empty())
                QMetaObject::invokeMethod(this, [this, job, found = std::move(found)] { readingFound(job, found); },
                                          Qt::QueuedConnection);
        };
        double shown = -1.0; // the fraction last handed on
        job->decoded = recording::scanSoundFileAt(
            file, recording::TargetRate,
            [&](std::span<const float> chunk, const recording::Decoded& f) {
                if (bytes.capacity() == 0 && f.frames > 0)
                    bytes.reserve(static_cast<std::size_t>(std::ceil(static_cast<double>(f.frames) * f.rate / f.sourceRate)) + 64);
                recording::appendCaptureBytes(chunk, bytes);
                findPasses(false);
            },
            [&](double done) {
                if (done >= shown + 0.01) {
                    shown = done;
                    QMetaObject::invokeMethod(this, [this, job, done] { readingProgress(job, done); }, Qt::QueuedConnection);
                }
                return !job->cancelled.load();
            });
        if (!job->decoded.ok || job->cancelled)
            return;
        findPasses(true);
        if (job->cancelled)
            return;
        try {
            job->bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
        } catch (const std::bad_alloc&) {
            job->decoded.ok = false;
            job->decoded.error = recording::noMemory(file);
        }
    });
    connect(job->thread, &QThread::finished, this, [this, job, search] {
        job->thread->deleteLater();
        job->thread = nullptr;
        std::erase(readings_, job);
        showSourceInTitle();
        RunButton->setEnabled(!LiveRecorder1->Active() && !ReadingRecording());
        if (job->cancelled) {
            if (!ReadingRecording())
                giveBackSourcePasses();
            return;
        }
        if (!job->decoded.ok) {
            giveBackSourcePasses();
            platform::TApplication::ShowMessage(QString::fromStdString(job->decoded.error));
            return;
        }
        ForgetPicture();
        holding_ = false;
        heldPasses_.clear();
        heldFile_.reset();
        listedFile_ = job->bytes;
        LiveRecorder1->setFileSource(std::move(job->bytes));
        recordingName_ = QFileInfo(job->path).fileName();
        showSourceInTitle();
        if (!search)
            PassList().setStatus(measurement::unreadableTemperature(TSpinEdit->Text())
                                 + QStringLiteral(" Die Aufnahme wurde nicht nach Vorbeifahrten durchsucht."));
        else {
            showListedCount();
            if (job->searchFailed)
                PassList().setStatus(QStringLiteral("Die Suche nach Vorbeifahrten brach ab: zu wenig Speicher. ") + PassList().status());
        }
        RunButton->setFocus();
        // A file cut short (its header promises more than is there) plays as far as it goes.
        if (const recording::Decoded& d = job->decoded; d.promisedFrames > 0 && d.sourceRate > 0.0)
            platform::TApplication::ShowMessage(
                QStringLiteral("Die Datei „%1“ ist kürzer, als ihr Kopf angibt: %2 s von %3 s sind da; gespielt wird, was da ist.")
                    .arg(recordingName_, QString::number(static_cast<double>(d.frames) / d.sourceRate, 'f', 2),
                         QString::number(static_cast<double>(d.promisedFrames) / d.sourceRate, 'f', 2)));
    });
    job->thread->start();
    // A thread that cannot be made (too little address space for its stack) neither runs nor
    // finishes: the source stays as it was, and the user learns why.
    if (!job->thread->isRunning() && !job->thread->isFinished()) {
        delete job->thread;
        platform::TApplication::ShowMessage(
            QStringLiteral("Für das Lesen der Datei „%1“ reicht der Speicher nicht: es ließ sich kein Thread dafür starten.")
                .arg(QFileInfo(job->path).fileName()));
        return;
    }
    for (const auto& r : readings_)
        r->cancelled = true; // the newest choice wins
    readings_.push_back(job);
    showSourceInTitle();
    RunButton->setEnabled(false);
    holdSourcePasses(job->path);
    PassList().setStatus(QStringLiteral("„%1“ wird nach Vorbeifahrten durchsucht …").arg(QFileInfo(job->path).fileName()));
}

void TSpec::readingFound(const std::shared_ptr<Reading>& job, const std::vector<passby::FoundPass>& found)
{
    if (job->cancelled || readings_.empty() || readings_.back() != job)
        return;
    app::PassListWindow& list = PassList();
    for (const passby::FoundPass& f : found) {
        list.add({f.time, f.result, job->temperature, std::nullopt, 0});
    }
    if (!list.passes().empty())
        list.showBeside(this);
}

void TSpec::readingProgress(const std::shared_ptr<Reading>& job, double done)
{
    if (job->cancelled || readings_.empty() || readings_.back() != job)
        return;
    PassList().setStatus(QStringLiteral("„%1“ wird nach Vorbeifahrten durchsucht … %2 %, %3 gefunden")
                             .arg(QFileInfo(job->path).fileName())
                             .arg(static_cast<int>(std::floor(done * 100.0)))
                             .arg(PassList().passes().size()));
}

void TSpec::OpenRecordingClick(QObject*)
{
    const QByteArray fileName = platform::OpenFileDialog(this, QStringLiteral("Aufnahme öffnen"), app::soundFileFilter());
    if (!fileName.isEmpty())
        OpenRecordingFile(fileName);
}

void TSpec::FormDropFiles(QObject*, const QList<QByteArray>& Files)
{
    OpenRecordingFile(Files.front()); // one source at a time: the first file dropped
}

void TSpec::UseDefaultInput(QObject*)
{
    for (const auto& r : readings_)
        r->cancelled = true;
    if (LiveRecorder1->HasFileSource()) {
        ForgetPicture();
        LiveRecorder1->setDeviceSource();
        forgetSourcePasses(); // the file's rows go with the file
    }
    recordingName_.clear();
    showSourceInTitle();
    RunButton->setEnabled(!LiveRecorder1->Active());
}

void TSpec::ForgetPicture()
{
    if (LiveRecorder1->Active())
        Button1Click(this);
    LiveRecorder1->WaitForClose(); // the old source's last block is drawn before the picture goes
    endLiveFinder();
    MarkerLeft = 0;
    MarkerRight = 0;
    MarkerLeftRow = -1;
    MarkerRightRow = -1;
    Label1->setCaption(QString());
    Label2->setCaption(QString());
    ClearPassByCurve();
    // The picture goes where a source drew into it; the start picture of the calibration lines,
    // before anything was captured or played, stays as it is (and its white brush with it).
    if (!Frames.rowsInTimeOrder().empty()) {
        display::blankImage(Image1->Canvas(), Image1->Width(), Image1->Height());
        Raster.ClearRequest = true;
        Frames.clear();
    }
}

void TSpec::RecordingEnd(QObject* Sender)
{
    Button1Click(Sender);
}

bool TSpec::ReadingRecording() const
{
    return std::any_of(readings_.begin(), readings_.end(), [](const auto& r) { return !r->cancelled; });
}

QString TSpec::SourceName() const
{
    return recordingName_.isEmpty() ? DefaultInputName : recordingName_;
}

void TSpec::showSourceInTitle()
{
    QString title = QStringLiteral(AURELIX_CAPTION);
    if (!recordingName_.isEmpty())
        title += QStringLiteral(" – ") + recordingName_;
    if (!readings_.empty() && !readings_.back()->cancelled)
        title += QStringLiteral(" – „%1“ wird gelesen …").arg(QFileInfo(readings_.back()->path).fileName());
    setWindowTitle(title);
}

void TSpec::finishReadings()
{
    for (const auto& r : readings_) {
        r->cancelled = true;
        r->thread->disconnect(this);
    }
    for (const auto& r : readings_) {
        r->thread->wait();
        delete r->thread;
    }
    readings_.clear();
}
