// SPDX-License-Identifier: GPL-3.0-or-later
#include "pass_by.h"
#include "pass_list.h"
#include "tspec.h"

#include "platform/application.h"
#include "platform/dialogs.h"
#include "recording/sound_writer.h"
#include "report/pass_by_csv.h"
#include "report/snapshot.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace {

// Writes `bytes` to `path` as a whole or not at all; the reason for the user when it fails. The
// bytes are flushed from the file's buffer and synced to the disk before the temporary file takes
// the name: a small file stays whole in the buffer, and a full file system refuses it only there.
// A failure removes the temporary file and leaves a file of the name as it was.
std::optional<QString> writeFile(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
        return file.errorString();
    if (::fsync(file.handle()) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

QString failed(const QString& what, const QString& path, const QString& reason)
{
    // All three texts go in through one arg() call. With chained calls, a "%2" inside a file name
    // would be taken for a placeholder and replaced.
    return QStringLiteral("%1 konnte nicht gespeichert werden: „%2“ (%3)").arg(what, QDir::toNativeSeparators(path), reason);
}

void reportNoCurve()
{
    platform::TApplication::ShowMessage(
        QStringLiteral("Es gibt keine Kurve zum Exportieren: erst beide Marken auf die Spur der Vorbeifahrt setzen."));
}

void reportNoPasses()
{
    platform::TApplication::ShowMessage(QStringLiteral(
        "Es gibt keine Vorbeifahrten zum Speichern: erst eine Aufnahme öffnen oder mit „Run“ aufnehmen, bis eine gefunden ist."));
}

void reportNoSound()
{
    platform::TApplication::ShowMessage(
        QStringLiteral("Es gibt keinen Ton zum Speichern: erst mit „Run“ aufnehmen oder eine Aufnahme abspielen."));
}

// A file name to suggest: the recording's name, or the program's with the time.
QString suggestedName(const QString& recording, const QString& suffix)
{
    // Only the last suffix is dropped: "fahrt.2.wav" with ".png" suggests "fahrt.2.png".
    if (!recording.isEmpty())
        return QFileInfo(recording).completeBaseName() + suffix;
    return QStringLiteral("aurelix-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) + suffix;
}

} // namespace

QStringList TSpec::PictureLines() const
{
    const QString markers = Label1->Caption().simplified();
    QString curve = CurveLabel->Caption();
    if (curve.isEmpty())
        curve = QStringLiteral("Kurve: –");
    else if (!CurveLabel->toolTip().isEmpty())
        curve += QStringLiteral(", ") + CurveLabel->toolTip();
    // "Quelle" on the curve's line is the source's frequency; where the sound came from is named
    // with words of its own.
    const QString origin = recordingName_.isEmpty() ? QStringLiteral("Eingang: ") + SourceName()
                                                    : QStringLiteral("Datei: ") + recordingName_;
    // A text that cannot be read is given as typed, never as the number it would default to.
    const QString temperature = TSpinEdit->Readable()
                                    ? QStringLiteral("Temperatur %1 °C").arg(TSpinEdit->Value())
                                    : QStringLiteral("Temperatur „%1“ (keine ganze Zahl)").arg(TSpinEdit->Text());
    return {
        QStringLiteral("Marken: ") + (markers.isEmpty() ? QStringLiteral("–") : markers),
        curve,
        QStringLiteral("%1   %2   %3")
            .arg(temperature, origin, QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"))),
    };
}

bool TSpec::SavePicture(const QString& path)
{
    const QStringList lines = PictureLines();
    // A copy, so the fixed pixel size applies to the strip alone and the window keeps its own
    // font.
    QFont font = this->font();
    font.setPixelSize(12);
    const QImage picture = report::snapshot(Image1->Shown(), lines, font);

    // The PNG is built in memory so that it can go through writeFile, which leaves an earlier
    // picture in place when writing fails.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    if (const auto reason = writeFile(path, png)) {
        platform::TApplication::ShowMessage(failed(QStringLiteral("Das Bild"), path, *reason));
        return false;
    }
    return true;
}

bool TSpec::ExportPassBy(const QString& path)
{
    // Checked here as well as in ExportPassByClick, because this method can be called directly and
    // *Curve below needs a value.
    if (!Curve) {
        reportNoCurve();
        return false;
    }
    // Takes the temperature stored with the curve, the one it was fitted at, instead of reading
    // TSpinEdit.
    const std::string csv =
        report::passByCsv(*Curve, CurveTemperature, SourceName().toStdString());
    if (const auto reason = writeFile(path, QByteArray::fromStdString(csv))) {
        platform::TApplication::ShowMessage(failed(QStringLiteral("Die Vorbeifahrt"), path, *reason));
        return false;
    }
    return true;
}

void TSpec::SavePictureClick(QObject*)
{
    const QString path = platform::SaveFileDialog(this, QStringLiteral("Bild speichern"), QStringLiteral("PNG-Bilder (*.png)"),
                                             suggestedName(recordingName_, QStringLiteral(".png")));
    // An empty path means no file was chosen; the handler then ends without a message. SavePicture
    // reports its own failures, so its result is not needed here.
    if (!path.isEmpty())
        SavePicture(path);
}

void TSpec::ExportPassByClick(QObject*)
{
    if (!Curve) {
        reportNoCurve(); // before any dialog
        return;
    }
    const QString path = platform::SaveFileDialog(this, QStringLiteral("Vorbeifahrt exportieren"),
                                             QStringLiteral("CSV-Dateien (*.csv)"),
                                             suggestedName(recordingName_, QStringLiteral(".csv")));
    if (!path.isEmpty())
        ExportPassBy(path);
}

bool TSpec::SaveSound(const QString& path)
{
    const std::vector<std::uint8_t> sound = Frames.bytesInTimeOrder();
    // Without captured blocks there is nothing to encode, and an existing file at `path` is not
    // touched.
    if (sound.empty()) {
        reportNoSound();
        return false;
    }
    // The format follows from the path alone, so a caller must have settled the suffix before
    // calling.
    recording::EncodedSound file =
        recording::encodeCaptureBytes(sound, sa::CaptureRate, recording::soundFileKindOf(path.toStdString()));
    // Holds the failure of either step, encoding or writing, so both end in the same message. A
    // failed encoding never reaches writeFile. fromRawData() does not copy: the array only points
    // into file.bytes, which must stay alive and unchanged until writeFile returns.
    std::optional<QString> reason;
    if (!file.ok)
        reason = QString::fromStdString(file.error);
    else
        reason = writeFile(path, QByteArray::fromRawData(reinterpret_cast<const char*>(file.bytes.data()),
                                                         static_cast<qsizetype>(file.bytes.size())));
    if (reason) {
        platform::TApplication::ShowMessage(failed(QStringLiteral("Der Ton"), path, *reason));
        return false;
    }
    return true;
}

void TSpec::SaveSoundClick(QObject*)
{
    if (Frames.rowsInTimeOrder().empty()) {
        reportNoSound(); // before any dialog
        return;
    }
    const QString flac = QStringLiteral("FLAC-Dateien (*.flac)");
    const QString wav = QStringLiteral("WAV-Dateien (*.wav)");
    // Passed to the dialog by address and compared with `wav` afterwards, so the filter texts
    // offered and compared must be the same strings. Anything other than `wav` counts as FLAC.
    QString chosen = flac;
    QString path = platform::SaveFileDialog(this, QStringLiteral("Ton speichern"), flac + QStringLiteral(";;") + wav,
                                            suggestedName(recordingName_, QStringLiteral(".flac")), &chosen);
    if (path.isEmpty())
        return;
    // A name without either suffix gets the chosen filter's.
    if (!path.endsWith(QStringLiteral(".flac"), Qt::CaseInsensitive) && !path.endsWith(QStringLiteral(".wav"), Qt::CaseInsensitive))
        path += chosen == wav ? QStringLiteral(".wav") : QStringLiteral(".flac");
    // The suffix is complete by now: "ton" with the WAV filter has become "ton.wav", "ton.WAV" is
    // unchanged, and "ton.mp3" with the FLAC filter has become "ton.mp3.flac".
    SaveSound(path);
}

bool TSpec::SavePassList(const QString& path)
{
    if (!HasPassList() || PassList().passes().empty()) {
        reportNoPasses();
        return false;
    }
    const std::string csv = app::passListCsv(PassList().passes(), listSource_.toStdString());
    if (const auto reason = writeFile(path, QByteArray::fromStdString(csv))) {
        platform::TApplication::ShowMessage(failed(QStringLiteral("Die Liste der Vorbeifahrten"), path, *reason));
        return false;
    }
    return true;
}

void TSpec::SavePassListClick(QObject*)
{
    if (!HasPassList() || PassList().passes().empty()) {
        reportNoPasses(); // before any dialog
        return;
    }
    const QString path = platform::SaveFileDialog(passList_->isVisible() ? static_cast<QWidget*>(passList_) : this,
                                                  QStringLiteral("Vorbeifahrten speichern"), QStringLiteral("CSV-Dateien (*.csv)"),
                                                  suggestedName(recordingName_, QStringLiteral("-vorbeifahrten.csv")));
    if (!path.isEmpty())
        SavePassList(path);
}
