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

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <span>
#include <vector>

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

// The rates the analysis runs at as they are (its spectra keep their resolution in Hz, as the
// blocks keep their length in time); a file outside them is resampled to the capture's rate.
constexpr double LowestOwnRate = 8000.0;
constexpr double HighestOwnRate = 96000.0;

// Blocks of the whole recording, cut out only where they are analysed.
struct Signal {
    std::span<const float> samples;
    double rate = 0.0;
    std::size_t blockSize = 0;
    std::size_t blocks() const { return samples.size() / blockSize; }
};

passby::Result analyseBlocks(const Signal& s, BlockRange range, const passby::Options& options)
{
    const std::size_t at = range.first * s.blockSize;
    const std::vector<passby::Frame> frames = passby::framesFromSignal(
        s.samples.subspan(at, range.count * s.blockSize), s.rate, s.blockSize, static_cast<double>(at) / s.rate);
    return passby::analyse(frames, options);
}

} // namespace

std::size_t blockSamplesAt(double rate)
{
    return static_cast<std::size_t>(std::lround(BlockSamples * rate / recording::TargetRate));
}

BlockRange passWindow(std::span<const float> samples, std::size_t blockSize, std::size_t maxBlocks,
                      std::span<const BlockRange> refused)
{
    const std::size_t blocks = blockSize > 1 ? samples.size() / blockSize : 0;
    if (blocks <= maxBlocks)
        return {0, blocks};
    // Each block's level: its mean square after a high-pass at HighPassHz (one pole), which leaves out
    // the rumble and wind that can outweigh a pass in a plain level and keeps everything above flat.
    // The filter starts afresh in each block (it settles within a few ms), so that Lanes blocks run
    // side by side.
    constexpr std::size_t Lanes = 8;
    const double rate = static_cast<double>(blockSize) * recording::TargetRate / BlockSamples;
    const auto a = static_cast<float>(std::exp(-2.0 * std::numbers::pi * HighPassHz / rate));
    std::vector<double> level(blocks);
    for (std::size_t b0 = 0; b0 < blocks; b0 += Lanes) {
        const std::size_t lanes = std::min(Lanes, blocks - b0);
        const float* x = samples.data() + b0 * blockSize;
        float y[Lanes] = {}, sum[Lanes] = {};
        for (std::size_t i = 1; i < blockSize; ++i)
            for (std::size_t k = 0; k < Lanes; ++k) {
                const std::size_t at = (k < lanes ? k : 0) * blockSize + i;
                y[k] = a * (y[k] + x[at] - x[at - 1]);
                sum[k] += y[k] * y[k];
            }
        for (std::size_t k = 0; k < lanes; ++k)
            level[b0 + k] = sum[k];
    }
    // A knock or a click fills a block or two: the median of KnockBlocks leaves it out. A pass stays
    // loud for longer; the mean over SmoothBlocks evens out the noise of single blocks.
    std::vector<double> steady(blocks), smooth(blocks);
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t from = std::min(b >= KnockBlocks / 2 ? b - KnockBlocks / 2 : 0, blocks - KnockBlocks);
        double around[KnockBlocks];
        std::copy_n(level.begin() + static_cast<std::ptrdiff_t>(from), KnockBlocks, around);
        std::nth_element(around, around + KnockBlocks / 2, around + KnockBlocks);
        steady[b] = around[KnockBlocks / 2];
    }
    double running = 0.0;
    for (std::size_t b = 0; b < blocks + SmoothBlocks / 2; ++b) {
        if (b < blocks)
            running += steady[b];
        if (b >= SmoothBlocks)
            running -= steady[b - SmoothBlocks];
        if (b >= SmoothBlocks / 2) {
            const std::size_t centre = b - SmoothBlocks / 2;
            const std::size_t first = b >= SmoothBlocks - 1 ? b - SmoothBlocks + 1 : 0, last = std::min(b, blocks - 1);
            smooth[centre] = running / static_cast<double>(last - first + 1);
        }
    }
    const auto outside = [&](std::size_t b) {
        return std::none_of(refused.begin(), refused.end(),
                            [b](const BlockRange& r) { return b >= r.first && b < r.first + r.count; });
    };
    std::size_t loudest = blocks;
    for (std::size_t b = 0; b < blocks; ++b)
        if (outside(b) && (loudest == blocks || smooth[b] > smooth[loudest]))
            loudest = b;
    if (loudest == blocks)
        return {0, blocks};
    // The background: the level most of the recording stays above.
    std::vector<double> sorted = smooth;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(blocks / 4), sorted.end());
    const double background = sorted[blocks / 4];
    // How long the pass is loud, above half its height over the background: about 2 d / v, the time
    // the Doppler shift takes to swing. The stretch analysed holds PassWidths of it on each side,
    // so that the curve reaches its flat parts, and at least MinBlocks.
    const double half = 0.5 * (smooth[loudest] + background);
    std::size_t from = loudest, to = loudest;
    while (from > 0 && smooth[from - 1] >= half)
        --from;
    while (to + 1 < blocks && smooth[to + 1] >= half)
        ++to;
    const std::size_t side = std::max(MinBlocks / 2, PassWidths * (to - from + 1));
    const std::size_t count = std::min(maxBlocks, 2 * side + 1);
    // Centred on the pass, and moved inside the recording where it is near the start or the end.
    const std::size_t first = std::min(loudest >= count / 2 ? loudest - count / 2 : 0, blocks - count);
    return {first, count};
}

Answer measure(const Request& request, const QString& program)
{
    // At the file's own rate where the analysis works there: the resampling of the whole file costs
    // more than its analysis saves.
    recording::Decoded decoded;
    {
        const QuietStderr quiet;
        const std::string path = QFile::encodeName(request.file).toStdString();
        decoded = recording::readSoundFileAtOwnRate(path);
        if (decoded.ok && (decoded.rate < LowestOwnRate || decoded.rate > HighestOwnRate))
            decoded = recording::readSoundFile(path);
    }
    if (!decoded.ok)
        return failed(Unreadable, program, QString::fromStdString(decoded.error));

    passby::Options options;
    options.sampleRate = decoded.rate;
    options.temperature = request.temperature;
    const Signal signal{decoded.samples, decoded.rate, blockSamplesAt(decoded.rate)};
    // Only the stretch around the pass, as much as the window's picture holds; times stay the file's.
    // Where the analysis refuses that stretch (the loudest part was something else), the next loudest
    // gets its turn, and at last the whole recording.
    std::vector<BlockRange> refused;
    passby::Result result;
    for (;;) {
        const BlockRange window = refused.size() < StretchesTried
                                      ? passWindow(signal.samples, signal.blockSize, WindowBlocks, refused)
                                      : BlockRange{0, signal.blocks()};
        result = analyseBlocks(signal, window, options);
        if (result.ok || window.count >= signal.blocks())
            break;
        refused.push_back(window);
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
