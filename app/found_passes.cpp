// SPDX-License-Identifier: GPL-3.0-or-later
#include "pass_by.h"
#include "pass_list.h"
#include "tspec.h"

#include "analysis/capture_format.h"
#include "display/renderer.h"
#include "measurement/readout.h"
#include "platform/application.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// Stands for the capture input, both in the status line and as the value listSource_ falls back to
// when no file is the source.
const QString InputName = QStringLiteral("Standardeingang");

// German needs the singular for exactly 1; 0 takes the plural as well ("0 Vorbeifahrten").
QString countText(std::size_t n)
{
    return n == 1 ? QStringLiteral("1 Vorbeifahrt") : QStringLiteral("%1 Vorbeifahrten").arg(n);
}

} // namespace

// Builds the window on first use and returns the same one afterwards. Calling this just to test
// for passes would create the window, so forgetSourcePasses() checks passList_ itself instead.
app::PassListWindow& TSpec::PassList()
{
    if (!passList_) {
        passList_ = new app::PassListWindow(this);
        passList_->OnChoose = [this](int row) { platform::runHandler([&] { ChoosePass(row); }); };
        passList_->OnSave = [this] { platform::runHandler([&] { SavePassListClick(this); }); };
    }
    return *passList_;
}

void TSpec::ShowPassList(QObject*)
{
    // The hint appears only where both list and status are empty, so a count or a failure message
    // set earlier stays readable.
    if (PassList().passes().empty() && PassList().status().isEmpty())
        PassList().setStatus(QStringLiteral("Noch keine Vorbeifahrt gefunden: eine Aufnahme öffnen oder mit „Run“ aufnehmen."));
    PassList().showBeside(this);
}

void TSpec::showListedCount()
{
    // listedFile_ decides the wording: with it set, the count names the recording, otherwise the
    // input.
    const std::size_t n = PassList().passes().size();
    if (listedFile_)
        PassList().setStatus(n == 0 ? QStringLiteral("Keine Vorbeifahrt in „%1“ gefunden.").arg(recordingName_)
                                    : countText(n) + QStringLiteral(" in „%1“").arg(recordingName_));
    else {
        QString text = QStringLiteral("%1: %2").arg(InputName, countText(n));
        // Blocks the search could not keep up with (the capture itself has them all).
        const std::uint64_t leftOut = liveFinder_ ? liveFinder_->leftOut() : 0;
        if (leftOut > 0)
            text += QStringLiteral(" (%1 Blöcke nicht durchsucht: die Suche kam nicht nach)").arg(leftOut);
        PassList().setStatus(text);
    }
}

// Empties the list for a file about to be read and keeps the previous contents, so
// giveBackSourcePasses() can restore them.
void TSpec::holdSourcePasses(const QString& file)
{
    app::PassListWindow& list = PassList();
    // Only the first call saves. If a second file follows while the first is still held, the list
    // from before both stays the one to give back, not the first file's partial list.
    if (!holding_) {
        holding_ = true;
        heldPasses_ = list.passes();
        heldSource_ = listSource_;
        heldStatus_ = list.status();
        heldFile_ = listedFile_;
    }
    listSource_ = file;
    // Without the file's bytes ChoosePass() refuses a file's pass, so none can be replayed from
    // the previous file.
    listedFile_.reset();
    list.setPasses({});
}

// Undoes holdSourcePasses(), and does nothing if nothing is held. Passes that liveFound() added to
// heldPasses_ in the meantime return with the rest.
void TSpec::giveBackSourcePasses()
{
    if (!holding_)
        return;
    holding_ = false;
    PassList().setPasses(heldPasses_);
    PassList().setStatus(heldStatus_);
    listSource_ = heldSource_;
    listedFile_ = std::move(heldFile_);
    heldPasses_.clear();
}

// While a list is held, only the saved copy is emptied: the visible list belongs to the new
// source, and holding_ stays set so that a later give-back restores an empty list.
void TSpec::forgetSourcePasses()
{
    if (holding_) {
        heldPasses_.clear();
        heldStatus_.clear();
        heldSource_ = InputName;
        heldFile_.reset();
        return;
    }
    listedFile_.reset();
    listSource_ = InputName;
    // Tested directly, as PassList() would create a window only to clear it.
    if (passList_) {
        passList_->setPasses({});
        passList_->setStatus(QString());
    }
}

// Brings a listed pass into the picture. A file's pass is replayed through TakeBlock(); a live
// pass can only be shown while its rows are still there. Both then share the drawing of the curve
// at the end.
void TSpec::ChoosePass(int row)
{
    app::PassListWindow& list = PassList();
    if (row < 0 || row >= static_cast<int>(list.passes().size()))
        return;
    const app::ListedPass pass = list.passes()[static_cast<std::size_t>(row)];
    // Capture 0 marks a file's pass; live passes carry the number feedLiveFinder() drew from
    // ++capture_.
    if (pass.capture == 0) {
        // A file's pass: the blocks around it as playing would hand them over, at once.
        if (!listedFile_) {
            list.setStatus(QStringLiteral("Eine Vorbeifahrt lässt sich ins Bild holen, sobald die Datei gelesen ist."));
            return;
        }
        if (LiveRecorder1->Active())
            Button1Click(this);
        // Recording has to be over before the picture is blanked, or its blocks could mix with the
        // replayed ones.
        LiveRecorder1->WaitForClose();
        // 0 means "no marker": the next click then does not try to erase a line that blanking has
        // already removed.
        MarkerLeft = 0;
        MarkerRight = 0;
        MarkerLeftRow = -1;
        MarkerRightRow = -1;
        Label1->setCaption(QString());
        Label2->setCaption(QString());
        // Also drops FoundCurve, which TakeBlock() would otherwise redraw over each replayed
        // block.
        ClearPassByCurve();
        display::blankImage(Image1->Canvas(), Image1->Width(), Image1->Height());
        Raster.ClearRequest = true;
        Frames.clear();

        const std::vector<std::uint8_t>& bytes = *listedFile_;
        const std::size_t block = LiveRecorder1->BlockBytes();
        // Rounded up: 10000 bytes in blocks of 4096 give 14095 / 4096 = 3 blocks.
        const std::size_t total = (bytes.size() + block - 1) / block; // the last partial block too
        // The finder's window around the pass, as far as the picture's rows hold it.
        const auto wanted = std::min<std::size_t>(
            app::ImageRows, static_cast<std::size_t>(std::ceil(passby::FinderWindow * sa::CaptureRate / static_cast<double>(block))));
        // Seconds to block index, one byte being one sample. A negative time is raised to 0 first,
        // since it has no valid conversion to an unsigned index.
        const auto centre = static_cast<std::size_t>(std::max(0.0, pass.time) * sa::CaptureRate / static_cast<double>(block));
        std::size_t first = centre > wanted / 2 ? centre - wanted / 2 : 0;
        // The window is cut at the file's end and then moved back to keep its length. With wanted
        // = 10, total = 100 and centre = 98, first starts as 93, end is 100, and first becomes 90.
        // A file shorter than the window starts at 0.
        const std::size_t end = std::min(total, first + wanted);
        first = end > wanted ? end - wanted : 0;
        // The handler reads a whole block's memory whatever the block's length.
        std::vector<std::uint8_t> memory(std::max<std::size_t>(block, platform::TLiveRecorder::MinBufferMemory), 128);
        for (std::size_t k = first; k < end; ++k) {
            const std::size_t n = std::min(block, bytes.size() - k * block);
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(k * block), n, memory.begin());
            // The buffer is reused, so after a short last block the rest still holds the previous
            // block's samples; 128 is silence in unsigned 8-bit sound.
            std::fill(memory.begin() + static_cast<std::ptrdiff_t>(n), memory.end(), 128);
            TakeBlock(memory.data(), static_cast<std::uint32_t>(n), static_cast<double>(k * block) / sa::CaptureRate);
        }
    } else if (pass.capture != capture_ || (pass.result.ok && curveLines(pass.result).isEmpty())) {
        // Reached for a pass of an earlier capture, or for one whose curve has no row left. A pass
        // without a result goes on to have its reason shown below.
        list.setStatus(QStringLiteral("Die Vorbeifahrt um %1 ist nicht mehr im Bild.").arg(app::passTimeText(pass)));
        return;
    } else if (MarkerLeft > 0 && MarkerRight > 0) {
        ClearPassByCurve(); // the pass chosen takes the markers' curve's place
    }
    if (!pass.result.ok) {
        list.setStatus(QStringLiteral("Vorbeifahrt bei %1: %2").arg(app::passTimeText(pass), QString::fromStdString(pass.result.reason)));
        return;
    }
    // Must be set before drawFoundCurve(), which dereferences it.
    FoundCurve = pass.result;
    drawFoundCurve();
}

// Hands a captured block to the search, starting a finder with the first block that can be
// searched. That block is pushed too.
void TSpec::feedLiveFinder(double time, std::span<const std::uint8_t> bytes)
{
    if (!liveFinder_) {
        // Without this check the late block would start a second finder, with a new capture
        // number, for a capture already over.
        if (captureEnded_)
            return; // the last block of a capture stopped
        // Asked again at each block, so the search starts as soon as the temperature can be read.
        // From then on the finder keeps that value, and its passes are listed with it.
        if (!TSpinEdit->Readable())
            return; // no temperature to measure at; the markers' readouts say why
        passby::Options options;
        options.context = &Analyses;
        options.temperature = TSpinEdit->Value();
        options.sampleRate = sa::CaptureRate;
        options.oneSignal = false; // a capture loses sound between its blocks
        // Captured by value, so a report arriving after the next capture has begun still carries
        // its own number.
        const std::uint64_t capture = ++capture_;
        const double temperature = options.temperature;
        // Reported on the finder's thread; listed on the window's.
        liveFinder_ = std::make_unique<app::LiveFinder>(
            options,
            [this, capture, temperature](std::vector<passby::FoundPass> found, std::vector<QDateTime> times) {
                // The queued call moves the work to this window's thread, the only one that may
                // touch widgets.
                QMetaObject::invokeMethod(
                    this, [this, capture, temperature, found = std::move(found), times = std::move(times)] {
                        platform::runHandler([&] { liveFound(capture, found, times, temperature); });
                    },
                    Qt::QueuedConnection);
            },
            [this] {
                QMetaObject::invokeMethod(
                    this, [this] { PassList().setStatus(QStringLiteral("Die Suche nach Vorbeifahrten brach ab: zu wenig Speicher.")); },
                    Qt::QueuedConnection);
            });
    }
    liveFinder_->push(time, bytes);
}

// Lets the current finder finish in endedFinders_, so its last passes still arrive, and leaves
// liveFinder_ empty for the next capture. Finders already done are removed first.
void TSpec::endLiveFinder()
{
    std::erase_if(endedFinders_, [](const auto& f) { return f->done(); });
    if (!liveFinder_)
        return;
    liveFinder_->finish();
    endedFinders_.push_back(std::move(liveFinder_));
}

// Takes one report of a finder; found[k] and timesOfDay[k] belong together.
void TSpec::liveFound(std::uint64_t capture, const std::vector<passby::FoundPass>& found,
                      const std::vector<QDateTime>& timesOfDay, double temperature)
{
    if (LiveRecorder1->HasFileSource() && !holding_)
        return; // a file has become the source and lists its own
    app::PassListWindow& list = PassList();
    for (std::size_t k = 0; k < found.size(); ++k) {
        app::ListedPass pass{found[k].time, found[k].result, temperature, timesOfDay[k], capture};
        if (holding_) {
            heldPasses_.push_back(pass); // in the list again where the file cannot be read
            continue;
        }
        list.add(pass);
        list.showBeside(this);
        // Its curve where the picture holds it, unless the markers' curve is there.
        if (capture == capture_ && pass.result.ok && !(MarkerLeft > 0 && MarkerRight > 0) && !curveLines(pass.result).isEmpty()) {
            // Passes of an earlier capture are listed but not drawn. If one report holds several
            // drawable passes, the last one's curve remains.
            FoundCurve = pass.result;
            drawFoundCurve();
        }
    }
    if (!holding_)
        showListedCount();
}
