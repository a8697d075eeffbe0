// SPDX-License-Identifier: GPL-3.0-or-later
#include "measure.h"

#include "analysis/rounding.h"
#include "passby/passby.h"
#include "recording/sound_file.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace cli {

namespace {

QString fixed(double v, int decimals) { return QString::fromStdString(sa::fixedText(v, decimals)); }

// Keeps the libraries' own chatter off stderr while it lives: libsndfile leaves libmpg123's
// warnings on ("Cannot read next header ..." for a cut MP3), and the answer is to be one line.
// The program is single-threaded here, so taking file descriptor 2 away for a while is safe.
class QuietStderr {
public:
    QuietStderr()
    {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0)
            dup2(null, STDERR_FILENO);
        if (null >= 0)
            close(null);
    }
    ~QuietStderr()
    {
        std::fflush(stderr);
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
        }
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_ = -1;
};

// One line on stderr, whatever the text holds.
Answer failed(int status, const QString& program, QString message)
{
    message.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return {status, {}, QStringLiteral("%1: %2\n").arg(program, message.trimmed())};
}

} // namespace

Answer measure(const Request& request, const QString& program)
{
    recording::Decoded decoded;
    {
        const QuietStderr quiet;
        decoded = recording::readSoundFile(QFile::encodeName(request.file).toStdString());
    }
    if (!decoded.ok)
        return failed(Unreadable, program, QString::fromStdString(decoded.error));

    passby::Options options;
    options.sampleRate = recording::TargetRate;
    options.temperature = request.temperature;
    passby::Result result;
    {
        const std::vector<passby::Frame> frames =
            passby::framesFromSignal(decoded.samples, recording::TargetRate, BlockSamples);
        decoded.samples = {}; // the frames hold the sound now
        result = passby::analyse(frames, options);
    }
    if (!result.ok) {
        QString reason = QString::fromStdString(result.reason).trimmed();
        if (!reason.endsWith(QLatin1Char('.')))
            reason += QLatin1Char('.');
        return failed(NotMeasured, program, QStringLiteral("Nicht messbar: ") + reason);
    }

    // Heard closest: the emission time of the closest approach plus the sound's way from there.
    const double heard = result.closestTime + result.distance / result.soundSpeed;
    if (request.json) {
        QJsonObject object;
        object.insert(QStringLiteral("speed_kmh"), result.speed);
        object.insert(QStringLiteral("uncertainty_kmh"), result.speedUncertainty);
        object.insert(QStringLiteral("source_hz"), result.sourceFrequency);
        object.insert(QStringLiteral("distance_m"), result.distance);
        object.insert(QStringLiteral("closest_s"), heard);
        object.insert(QStringLiteral("temperature_c"), request.temperature);
        object.insert(QStringLiteral("speed_of_sound_ms"), result.soundSpeed);
        object.insert(QStringLiteral("method"), result.method == passby::Method::Tonal ? QStringLiteral("tonal")
                                                                                       : QStringLiteral("broadband"));
        return {0, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'), {}};
    }
    return {0,
            QStringLiteral("Geschwindigkeit: %1 km/h (± %2), Quelle %3 Hz, Abstand %4 m, Vorbeifahrt bei %5 s\n")
                .arg(fixed(result.speed, 1), fixed(sa::shownUncertainty(result.speedUncertainty), 1),
                     fixed(result.sourceFrequency, 1), fixed(result.distance, 1), fixed(heard, 2)),
            {}};
}

} // namespace cli
