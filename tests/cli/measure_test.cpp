// SPDX-License-Identifier: GPL-3.0-or-later
// "aurelix --measure": synthetic pass-bys with known truth written as sound files of several
// formats, rates and channel counts, measured by the real program without a display: its line and
// its JSON object, and its exit status 0, 1 (nothing to measure) or 2 (no readable file, bad call),
// each refusal one line on stderr and nothing on stdout.

#include "cli/measure.h"
#include "filemeasure/blocks.h"
#include "filemeasure/measure_file.h"
#include "passby/sources.h"
#include "passby/synthetic.h"
#include "recording/sound_files.h"
#include "support/program_run.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <iomanip>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <span>
#include <optional>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>

namespace {

const QString Binary = QStringLiteral(AURELIX_BINARY);

// The measurements of these tests run as from a terminal without a desktop.
QProcessEnvironment measuring()
{
    return withoutDisplay();
}

ProgramRun measure(const std::string& path, const QStringList& more = {})
{
    return runProgram(Binary, QStringList{QStringLiteral("--measure"), QString::fromStdString(path)} + more,
                      measuring(), 120000);
}

// A refusal: the status, nothing on stdout, one line on stderr naming the program.
void expectRefused(const ProgramRun& run, int status, const std::string& what)
{
    ASSERT_TRUE(run.finished && !run.crashed) << what << "\n" << run.describe().toStdString();
    EXPECT_EQ(run.status, status) << what << "\n" << run.describe().toStdString();
    EXPECT_TRUE(run.out.isEmpty()) << what << "\n" << run.describe().toStdString();
    EXPECT_EQ(run.err.count('\n'), 1) << what << "\n" << run.describe().toStdString();
    EXPECT_TRUE(run.err.endsWith('\n')) << what;
    EXPECT_TRUE(run.err.startsWith("aurelix: ")) << what << "\n" << run.describe().toStdString();
}

struct PassByFile {
    const char* name;
    synthetic::PassBy p;
    int format;
    int channels;
    bool temperatureGiven; // else the default of 20 °C, which p.temperature then is
    // Containers libsndfile does not write: the file's ending and the `ffmpeg` program's options
    // (`format` is then 0).
    const char* ending = nullptr;
    const char* ffmpeg = nullptr;
    bool sox = false; // made by the `sox` program instead, with the options in `ffmpeg`
};

void PrintTo(const PassByFile& c, std::ostream* os) { *os << c.name; }

synthetic::PassBy passBy(double kmh, double d, std::vector<double> tones, double celsius, double rate, unsigned seed)
{
    synthetic::PassBy p;
    p.speedKmh = kmh;
    p.distance = d;
    p.tones = std::move(tones);
    p.temperature = celsius;
    p.sampleRate = rate;
    p.seed = seed;
    return p;
}

synthetic::PassBy broadband(synthetic::PassBy p)
{
    p.bands = {{480, 8}, {1150, 12}, {2300, 10}, {3900, 14}, {6200, 10}};
    p.bandsLevel = 1.0;
    p.tones.clear();
    return p;
}

synthetic::PassBy longer(synthetic::PassBy p, double duration, double passTime)
{
    p.duration = duration;
    p.passTime = passTime;
    return p;
}

const PassByFile PassByFiles[] = {
    {"tonal_50kmh_wav_48k_stereo", passBy(50, 5, {733}, 20, 48000, 1), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, false},
    {"harmonics_80kmh_flac_44k_cold", passBy(80, 8, {420, 840, 1260}, -5, 44100, 2), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, true},
    {"tonal_30kmh_ogg_22k", longer(passBy(30, 4, {900}, 20, 22050, 3), 8, 4.5), SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, false},
    {"tonal_120kmh_mp3_44k_hot", passBy(120, 12, {600, 1200}, 35, 44100, 4), SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, true},
    {"tonal_70kmh_opus_48k", passBy(70, 6, {1100}, 10, 48000, 5), SF_FORMAT_OGG | SF_FORMAT_OPUS, 1, true},
    {"broadband_60kmh_wav_96k", broadband(passBy(60, 5, {}, 20, 96000, 6)), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, false},
    {"broadband_90kmh_flac_44k", broadband(passBy(90, 8, {}, 15, 44100, 7)), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, true},
    {"tonal_40kmh_wav_8k", passBy(40, 5, {650, 1300}, 20, 8000, 8), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, false},
    {"tonal_35kmh_wav_6k", passBy(35, 5, {500, 1000}, 20, 6000, 14), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, false},
    // Above 96 kHz the sound is resampled to 44100 Hz before the analysis (below 4 kHz to 4 kHz).
    {"tonal_55kmh_wav_192k", passBy(55, 5, {733}, 20, 192000, 13), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, false},
    {"tonal_35kmh_wav_4k", passBy(35, 5, {500, 1000}, 20, 4000, 14), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, false},
    // Longer than the stretch analysed at first: the pass in the middle, near the start, near the end
    // (Ogg Vorbis is kept in memory from the scan, the others are read again in part).
    {"tonal_60kmh_wav_48k_40s", longer(passBy(60, 5, {733, 1466}, 20, 48000, 9), 40, 21), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, false},
    {"tonal_25kmh_ogg_16k_40s_early", longer(passBy(25, 4, {880}, 20, 16000, 10), 40, 1.5), SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, false},
    {"harmonics_45kmh_flac_44k_40s_late", longer(passBy(45, 6, {300, 600, 900}, 20, 44100, 11), 40, 38.5), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, false},
    // Too long to be kept from the scan: its stretches decoded again from the start.
    {"tonal_60kmh_ogg_44k_5min", longer(passBy(60, 5, {733}, 20, 44100, 15), 300, 150), SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, false},
    {"broadband_70kmh_wav_44k_30s", longer(broadband(passBy(70, 6, {}, 20, 44100, 12)), 30, 13), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, false},
    // What phones and cameras write, made by the `ffmpeg` program.
    {"tonal_50kmh_m4a_aac_44k_stereo", passBy(50, 5, {733}, 20, 44100, 16), 0, 2, false, "m4a", "-c:a aac -b:a 128k"},
    {"harmonics_80kmh_mp4_aac_48k", passBy(80, 8, {420, 840, 1260}, 10, 48000, 17), 0, 1, true, "mp4", "-c:a aac -b:a 96k"},
    {"tonal_40kmh_mov_aac_44k_40s", longer(passBy(40, 5, {900}, 20, 44100, 18), 40, 21), 0, 1, false, "mov", "-c:a aac"},
    {"tonal_60kmh_mkv_vorbis_48k", passBy(60, 6, {1100}, 20, 48000, 19), 0, 2, false, "mkv", "-c:a libvorbis"},
    {"broadband_70kmh_webm_opus_48k", broadband(passBy(70, 6, {}, 20, 48000, 20)), 0, 1, false, "webm", "-c:a libopus -b:a 128k"},
    {"tonal_30kmh_3gp_aac_16k", passBy(30, 4, {650, 1300}, 20, 16000, 21), 0, 1, false, "3gp", "-c:a aac -b:a 32k"},
    {"tonal_90kmh_wma_44k_stereo", passBy(90, 8, {600, 1200}, 25, 44100, 22), 0, 2, true, "wma", "-c:a wmav2 -b:a 128k"},
    // A phone's AMR-NB at 8 kHz, which no ffmpeg encoder of Debian's writes: sox does.
    {"tonal_45kmh_amr_nb_8k", passBy(45, 5, {650, 1300}, 20, 8000, 23), 0, 1, false, "amr", "-t amr-nb -C 7", true},
};

class MeasuredFile : public testing::TestWithParam<PassByFile> {};

TEST_P(MeasuredFile, LineAndJsonGiveTheTruth)
{
    const PassByFile& c = GetParam();
    if (c.sox && !soundfiles::haveSox())
        GTEST_SKIP() << "the sox program that makes this file is not installed (scripts/install-deps.sh --test)";
    if (c.ffmpeg && !c.sox && !soundfiles::haveFfmpeg())
        GTEST_SKIP() << "the ffmpeg program that makes this file is not installed (scripts/install-deps.sh --test)";
    const soundfiles::TempFolder folder;
    const std::string path = folder.file(std::string(c.name) + "." + (c.ending ? c.ending : "snd"));
    const std::vector<float> mono = synthetic::signal(c.p);
    std::vector<float> x(mono.size() * c.channels);
    for (std::size_t i = 0; i < mono.size(); ++i)
        for (int ch = 0; ch < c.channels; ++ch)
            x[i * c.channels + ch] = 0.8f * mono[i] * (ch == 0 ? 1.0f : 0.7f);
    std::string error;
    if (c.sox)
        ASSERT_TRUE(soundfiles::soxEncode(path, x, static_cast<int>(c.p.sampleRate), c.channels, c.ffmpeg, &error)) << error;
    else if (c.ffmpeg)
        ASSERT_TRUE(soundfiles::encode(path, x, static_cast<int>(c.p.sampleRate), c.channels, c.ffmpeg, &error)) << error;
    else
        ASSERT_TRUE(soundfiles::write(path, x, static_cast<int>(c.p.sampleRate), c.channels, c.format, &error)) << error;

    QStringList options;
    if (c.temperatureGiven)
        options << QStringLiteral("--temperature") << QString::number(c.p.temperature);
    const ProgramRun line = measure(path, options);
    ASSERT_TRUE(line.succeeded()) << line.describe().toStdString();
    EXPECT_TRUE(line.err.isEmpty()) << line.describe().toStdString();
    static const QRegularExpression format(QStringLiteral(
        R"(^Geschwindigkeit: (\d+\.\d) km/h \(± (\d+\.\d)\), Quelle (\d+\.\d) Hz, Abstand (\d+\.\d) m, Vorbeifahrt bei (\d+\.\d\d) s\n$)"));
    const QRegularExpressionMatch m = format.match(QString::fromUtf8(line.out));
    ASSERT_TRUE(m.hasMatch()) << line.out.toStdString();
    const double kmh = m.captured(1).toDouble();
    const double tolerance = std::max(1.0, 0.015 * c.p.speedKmh);
    std::printf("%-32s true %5.1f km/h  %s", c.name, c.p.speedKmh, line.out.constData());
    EXPECT_NEAR(kmh, c.p.speedKmh, tolerance);
    EXPECT_GE(m.captured(2).toDouble(), 0.1);
    EXPECT_NEAR(m.captured(4).toDouble(), c.p.distance, 0.25 * c.p.distance);
    EXPECT_NEAR(m.captured(5).toDouble(), synthetic::heardPass(c.p), 0.1);

    const ProgramRun json = measure(path, options + QStringList{QStringLiteral("--json")});
    ASSERT_TRUE(json.succeeded()) << json.describe().toStdString();
    EXPECT_TRUE(json.err.isEmpty()) << json.describe().toStdString();
    EXPECT_EQ(json.out.count('\n'), 1);
    // Written otherwise (single dashes, a value after "="), the call gives the same answer byte for
    // byte.
    QStringList otherwise{QStringLiteral("-json"), QStringLiteral("-measure"), QString::fromStdString(path)};
    if (c.temperatureGiven)
        otherwise << QStringLiteral("-temperature=%1").arg(c.p.temperature);
    const ProgramRun whole = runProgram(Binary, otherwise, measuring(), 120000);
    EXPECT_TRUE(whole.succeeded()) << whole.describe().toStdString();
    EXPECT_EQ(whole.out, json.out);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json.out, &parseError);
    ASSERT_EQ(parseError.error, QJsonParseError::NoError) << json.out.toStdString();
    ASSERT_TRUE(document.isObject());
    const QJsonObject o = document.object();
    for (const char* key : {"speed_kmh", "uncertainty_kmh", "source_hz", "distance_m", "closest_s", "temperature_c",
                            "speed_of_sound_ms"})
        ASSERT_TRUE(o.value(QLatin1String(key)).isDouble()) << key << " in " << json.out.toStdString();
    EXPECT_NEAR(o.value(QLatin1String("speed_kmh")).toDouble(), c.p.speedKmh, tolerance);
    // The line is the JSON's numbers rounded: to the tenth, the ± rounded up.
    EXPECT_NEAR(o.value(QLatin1String("speed_kmh")).toDouble(), kmh, 0.05 + 1e-9);
    const double u = o.value(QLatin1String("uncertainty_kmh")).toDouble();
    EXPECT_GT(u, 0.0);
    EXPECT_DOUBLE_EQ(m.captured(2).toDouble(), std::max(0.1, std::ceil(u * 10.0 - 1e-9) / 10.0));
    EXPECT_NEAR(o.value(QLatin1String("source_hz")).toDouble(), m.captured(3).toDouble(), 0.05 + 1e-9);
    EXPECT_NEAR(o.value(QLatin1String("distance_m")).toDouble(), m.captured(4).toDouble(), 0.05 + 1e-9);
    EXPECT_NEAR(o.value(QLatin1String("closest_s")).toDouble(), m.captured(5).toDouble(), 0.005 + 1e-9);
    EXPECT_DOUBLE_EQ(o.value(QLatin1String("temperature_c")).toDouble(), c.p.temperature);
    EXPECT_DOUBLE_EQ(o.value(QLatin1String("speed_of_sound_ms")).toDouble(), 20.03 * std::sqrt(c.p.temperature + 273.15));
    const QString method = o.value(QLatin1String("method")).toString();
    EXPECT_EQ(method, c.p.tones.empty() ? QStringLiteral("broadband") : QStringLiteral("tonal"));
    if (!c.p.tones.empty()) {
        // The source frequency is one of the tones.
        double nearest = 1e9;
        for (const double f : c.p.tones)
            nearest = std::min(nearest, std::abs(o.value(QLatin1String("source_hz")).toDouble() - f));
        EXPECT_LT(nearest, 0.01 * c.p.tones.front());
    }
}

INSTANTIATE_TEST_SUITE_P(PassBys, MeasuredFile, testing::ValuesIn(PassByFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// The same pass, 400 Hz at 60 km/h for 8 s, measured at every rate it can be sampled at (the tone
// and its Doppler shift below half the rate); and the same recording with one absurd sample, which
// no rate makes a measurement of.
class PassAtRate : public testing::TestWithParam<int> {};

TEST_P(PassAtRate, MeasuresTheSameSpeedAndRefusesAnAbsurdSample)
{
    const int rate = GetParam();
    synthetic::PassBy p = longer(passBy(60, 5, {400}, 20, rate, 41), 8, 4);
    const soundfiles::TempFolder folder;
    std::vector<float> x = synthetic::signal(p);
    for (float& v : x)
        v *= 0.8f;
    const std::string clean = folder.file("vorbei.wav");
    ASSERT_TRUE(soundfiles::write(clean, x, rate, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    const ProgramRun run = measure(clean, {QStringLiteral("--json")});
    ASSERT_TRUE(run.succeeded()) << rate << " Hz\n" << run.describe().toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << run.describe().toStdString();
    const QJsonObject o = QJsonDocument::fromJson(run.out).object();
    EXPECT_NEAR(o.value(QLatin1String("speed_kmh")).toDouble(), p.speedKmh, 1.0) << rate << " Hz";
    EXPECT_NEAR(o.value(QLatin1String("closest_s")).toDouble(), synthetic::heardPass(p), 0.1) << rate << " Hz";

    x[x.size() / 3] = 3e38f;
    const std::string absurd = folder.file("absurd.wav");
    ASSERT_TRUE(soundfiles::write(absurd, x, rate, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    const ProgramRun refused = measure(absurd);
    expectRefused(refused, 2, std::to_string(rate) + " Hz");
    EXPECT_TRUE(refused.err.contains("ungültige Abtastwerte")) << refused.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Rates, PassAtRate,
                         testing::Values(1000, 1200, 1500, 1800, 2000, 2205, 2300, 2400, 2500, 2559, 2560, 2750, 3000, 3300,
                                         3500, 3999, 4000, 4410, 4500, 5000, 5019, 5021, 5500, 5999, 6000, 7000, 8000,
                                         11025, 12000, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 97000, 120000,
                                         176400, 192000),
                         [](const auto& info) { return std::to_string(info.param) + "Hz"; });

// Real-sounding sources as files people have: a train's horn chord in blasts with the pass in a gap
// (Ogg Vorbis at 16 kHz, MP3), a two-tone siren at 8 kHz, a horn heard only while it approached. A pass
// not heard gives the speed without distance and time: "Vorbeifahrt nicht gehört", and null in the
// JSON; where nothing ties the two sides, the answer is a refusal.
TEST(MeasureRealSources, SpeedWithoutWhatWasNotHeardOrARefusal)
{
    struct Row {
        const char* source;
        int format;
        double rate;
    };
    const Row rows[] = {
        {"HornBlastsPassInAGap", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 16000},
        {"HornBlastsPassInAGap", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100},
        {"TwoToneSiren", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000},
        {"CarHornHonkedAtThePass", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100},
        {"CarHornHonkedAtThePass", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 16000},
        {"HornOnlyBeforeThePass", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100},
    };
    const soundfiles::TempFolder folder;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.source) + " at " + std::to_string(static_cast<int>(row.rate)));
        const std::vector<sources::Source> table = sources::table();
        const auto k = std::find_if(table.begin(), table.end(), [&](const sources::Source& s) { return s.name == row.source; });
        ASSERT_NE(k, table.end());
        synthetic::PassBy p = k->p;
        p.sampleRate = row.rate;
        std::vector<float> x = synthetic::signal(p);
        for (float& v : x)
            v *= 0.8f;
        const std::string path = folder.file(std::string(row.source) + std::to_string(row.format) + ".snd");
        std::string error;
        ASSERT_TRUE(soundfiles::write(path, x, static_cast<int>(p.sampleRate), 1, row.format, &error)) << error;
        const QStringList options{QStringLiteral("--temperature"), QString::number(p.temperature)};
        const ProgramRun line = measure(path, options);
        const ProgramRun json = measure(path, options + QStringList{QStringLiteral("--json")});
        std::printf("%-24s %6.0f Hz  true %5.1f km/h  %s%s", row.source, row.rate, p.speedKmh, line.out.constData(),
                    line.err.constData());
        if (!k->measurable) {
            expectRefused(line, 1, row.source);
            continue;
        }
        // A pairing as well supported as the true one may be named beside it: then the true speed is
        // one of the two.
        static const QRegularExpression ambiguous(QStringLiteral("mehrdeutig: (\\d+) oder (\\d+) km/h"));
        if (const QRegularExpressionMatch m = ambiguous.match(QString::fromUtf8(line.err)); m.hasMatch()) {
            expectRefused(line, 1, row.source);
            const double nearer = std::min(std::abs(m.captured(1).toDouble() - p.speedKmh), std::abs(m.captured(2).toDouble() - p.speedKmh));
            EXPECT_LE(nearer, std::max(1.0, 0.015 * p.speedKmh) + 0.5) << line.err.toStdString();
            continue;
        }
        ASSERT_TRUE(line.succeeded()) << line.describe().toStdString();
        ASSERT_TRUE(json.succeeded()) << json.describe().toStdString();
        const QJsonObject o = QJsonDocument::fromJson(json.out).object();
        const double kmh = o.value(QLatin1String("speed_kmh")).toDouble();
        const double u = o.value(QLatin1String("uncertainty_kmh")).toDouble();
        EXPECT_LE(std::abs(kmh - p.speedKmh), std::max(1.0, 0.015 * p.speedKmh));
        EXPECT_LE(std::abs(kmh - p.speedKmh), 2.5 * u);
        if (k->heard == sources::Source::Heard::No) {
            EXPECT_TRUE(line.out.contains(" Hz, Vorbeifahrt nicht gehört, etwa bei ")) << line.out.toStdString();
            EXPECT_TRUE(o.value(QLatin1String("distance_m")).isNull()) << json.out.toStdString();
            EXPECT_TRUE(o.value(QLatin1String("closest_s")).isNull()) << json.out.toStdString();
        } else if (k->heard == sources::Source::Heard::Yes) {
            EXPECT_TRUE(line.out.contains(" m, Vorbeifahrt bei ")) << line.out.toStdString();
            EXPECT_TRUE(o.value(QLatin1String("distance_m")).isDouble()) << json.out.toStdString();
        }
    }
}

// A measurement runs without Qt, however its call is written: the dynamic loader maps none of Qt's
// libraries. The window's start loads them, which shows that the loader's record is read.
TEST(MeasureCall, LoadsNoQt)
{
    const soundfiles::TempFolder folder;
    const std::string path = folder.file("vorbei.wav");
    ASSERT_TRUE(soundfiles::write(path, synthetic::signal(passBy(50, 5, {733}, 20, 44100, 21)), 44100, 1,
                                  SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const auto loaded = [&](const QStringList& call, const std::string& name, bool measures) {
        QProcessEnvironment environment = measuring();
        const std::string record = folder.file(name);
        environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
        environment.insert(QStringLiteral("LD_DEBUG_OUTPUT"), QString::fromStdString(record));
        const ProgramRun run = runProgram(Binary, call, environment, 120000);
        EXPECT_EQ(run.succeeded(), measures) << run.describe().toStdString();
        QByteArray text;
        for (const QFileInfo& file : QDir(QString::fromStdString(folder.path())).entryInfoList({QString::fromStdString(name) + QStringLiteral(".*")}, QDir::Files)) {
            QFile f(file.filePath());
            if (f.open(QIODevice::ReadOnly))
                text += f.readAll();
        }
        EXPECT_TRUE(text.contains("libsndfile")) << "no record of the loader for " << name;
        return text;
    };
    const QString file = QString::fromStdString(path);
    EXPECT_FALSE(loaded({QStringLiteral("--measure"), file, QStringLiteral("--json")}, "plain", true).contains("libQt6"));
    EXPECT_FALSE(loaded({QStringLiteral("-measure"), file, QStringLiteral("-temperature=1e1"), QStringLiteral("-platform"), QStringLiteral("xcb")}, "dashes", true).contains("libQt6"));
    // Without a display the window cannot open, but Qt is loaded trying.
    EXPECT_TRUE(loaded({file}, "window", false).contains("libQt6Core"));
}

// FFmpeg is loaded, with its module, only for a file libsndfile does not read: a measurement of a
// WAV, FLAC, Ogg Vorbis or MP3 file maps none of its libraries; one of an M4A file does.
TEST(MeasureCall, LoadsFfmpegOnlyForTheFilesOnlyItReads)
{
    const soundfiles::TempFolder folder;
    const std::vector<float> pass = synthetic::signal(passBy(50, 5, {733}, 20, 44100, 21));
    struct Kind {
        const char* name;
        int format; // 0: made by the ffmpeg program
        bool ffmpeg;
    };
    const Kind kinds[] = {
        {"vorbei.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, false},
        {"vorbei.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false},
        {"vorbei.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false},
        {"vorbei.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, false},
        {"vorbei.m4a", 0, true},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::string path = folder.file(kind.name);
        if (kind.format == 0) {
            if (!soundfiles::haveFfmpeg())
                continue;
            std::string error;
            ASSERT_TRUE(soundfiles::encode(path, pass, 44100, 1, "-c:a aac -b:a 128k", &error)) << error;
        } else {
            ASSERT_TRUE(soundfiles::write(path, pass, 44100, 1, kind.format));
        }
        QProcessEnvironment environment = measuring();
        const std::string record = folder.file(std::string(kind.name) + ".loaded");
        environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
        environment.insert(QStringLiteral("LD_DEBUG_OUTPUT"), QString::fromStdString(record));
        const ProgramRun run = runProgram(Binary, {QStringLiteral("--measure"), QString::fromStdString(path)}, environment, 120000);
        EXPECT_TRUE(run.succeeded()) << run.describe().toStdString();
        EXPECT_TRUE(run.out.startsWith("Geschwindigkeit: ")) << run.describe().toStdString();
        QByteArray text;
        for (const QFileInfo& file : QDir(QString::fromStdString(folder.path())).entryInfoList({QString::fromStdString(kind.name) + QStringLiteral(".loaded.*")}, QDir::Files)) {
            QFile f(file.filePath());
            if (f.open(QIODevice::ReadOnly))
                text += f.readAll();
        }
        EXPECT_TRUE(text.contains("libsndfile")) << "no record of the loader";
        EXPECT_EQ(text.contains("libavformat"), kind.ffmpeg);
        EXPECT_EQ(text.contains("libavcodec"), kind.ffmpeg);
        EXPECT_EQ(text.contains("aurelix-ffmpeg.so"), kind.ffmpeg);
    }
}

// Numbers in the JSON object are written as Qt's JSON writer writes them: whole numbers, large and
// small numbers, and the shortest digits that read back as the same double.
TEST(MeasureJson, NumbersAsQtWritesThem)
{
    std::vector<double> values = {0.0, -0.0, 1.0, 20.0, -5.0, 12.5, 343.2, 0.1, 1e-4, 1e-5, 2.5e-7, 1e5, 1.5e7, 1e15,
                                  9007199254740992.0, 9007199254740994.0, 18014398509481984.0, 1e16,
                                  123456789012345678.0, 9.87654321e20, 1e21, 1.5e22, 5e-324, 1.7976931348623157e308};
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> exponent(-12.0, 24.0), mantissa(1.0, 10.0);
    for (int i = 0; i < 20000; ++i) {
        const double v = mantissa(random) * std::pow(10.0, std::floor(exponent(random)));
        values.push_back(i % 2 ? -v : v);
        values.push_back(std::round(v)); // whole numbers
    }
    for (const double v : values) {
        QJsonObject object;
        object.insert(QStringLiteral("v"), v);
        const QByteArray qt = QJsonDocument(object).toJson(QJsonDocument::Compact);
        ASSERT_EQ(cli::jsonNumber(v), qt.mid(5, qt.size() - 6).toStdString()) << std::setprecision(17) << v;
    }
}

// Texts in the JSON answers (a file's name, a reason) are JSON strings any reader takes: escapes
// where JSON needs them, UTF-8 as it is, and each byte outside valid UTF-8 as U+FFFD.
TEST(MeasureJson, StringsAnyReaderTakes)
{
    const struct {
        std::string text;
        std::string json;
    } cases[] = {
        {"a/b c.wav", R"("a/b c.wav")"},
        {"\"zitat\"\\x", R"("\"zitat\"\\x")"},
        {std::string("z\n\r\t\b\f\x01\x1f\x7f") + '\0' + "e", R"("z\n\r\t\b\f\u0001\u001f)" "\x7f" R"(\u0000e")"},
        {"Straße € 𝄞", "\"Straße € 𝄞\""},
        {"lat1-\xe4.wav", "\"lat1-\uFFFD.wav\""},                       // a Latin-1 byte
        {"\xc0\xaf", "\"\uFFFD\uFFFD\""},                             // an overlong "/"
        {"\xed\xa0\x80", "\"\uFFFD\uFFFD\uFFFD\""},                    // a surrogate
        {"\xf4\x90\x80\x80", "\"\uFFFD\uFFFD\uFFFD\uFFFD\""},           // beyond U+10FFFF
        {"a\xe2\x82", "\"a\uFFFD\uFFFD\""},                            // cut short at the end
        {"\xe2\x82\xac\x80\xe2\x82\xac", "\"€\uFFFD€\""},                  // a stray continuation byte
    };
    for (const auto& c : cases) {
        const std::string json = cli::jsonString(c.text);
        EXPECT_EQ(json, c.json) << testing::PrintToString(c.text);
        QJsonParseError error;
        const QJsonDocument read = QJsonDocument::fromJson(QByteArray::fromStdString("[" + json + "]"), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
        if (c.json.find("\uFFFD") == std::string::npos) {
            EXPECT_EQ(read.array().at(0).toString().toStdString(), c.text) << json;
        }
    }
}

// Under a German locale (LC_ALL, which Qt's application object passes to setlocale) the answers are
// those of the C locale byte for byte, however the call is written: the line's and the JSON
// object's numbers keep their decimal points and read back as the same values.
TEST(MeasureGermanLocale, AnswersAsInTheCLocale)
{
    const soundfiles::TempFolder folder;
    const synthetic::PassBy p = passBy(50, 5, {733}, 12.5, 22050, 15);
    const std::string path = folder.file("fahrt.wav");
    std::string error;
    ASSERT_TRUE(soundfiles::write(path, synthetic::signal(p), 22050, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, &error)) << error;
    const QString file = QString::fromStdString(path);
    const QStringList calls[] = {
        {QStringLiteral("--measure"), file, QStringLiteral("--temperature"), QStringLiteral("12,5"), QStringLiteral("--json")},
        {QStringLiteral("-measure"), file, QStringLiteral("-temperature=12,5"), QStringLiteral("-json")},
        {QStringLiteral("--measure"), file, QStringLiteral("--temperature=12.5")},
        {QStringLiteral("-measure"), file, QStringLiteral("-temperature=12.5")},
    };
    for (const QStringList& call : calls) {
        SCOPED_TRACE(call.join(QLatin1Char(' ')).toStdString());
        QProcessEnvironment c = measuring(), german = measuring();
        c.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        german.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
        const ProgramRun inC = runProgram(Binary, call, c, 120000);
        const ProgramRun inGerman = runProgram(Binary, call, german, 120000);
        ASSERT_TRUE(inC.succeeded()) << inC.describe().toStdString();
        ASSERT_TRUE(inGerman.succeeded()) << inGerman.describe().toStdString();
        EXPECT_EQ(inGerman.out, inC.out);
        if (!call.last().endsWith(QStringLiteral("json")))
            continue;
        const QJsonObject o = QJsonDocument::fromJson(inGerman.out).object();
        EXPECT_EQ(o.value(QLatin1String("temperature_c")).toDouble(), 12.5) << inGerman.out.toStdString();
        EXPECT_NEAR(o.value(QLatin1String("speed_kmh")).toDouble(), p.speedKmh, 1.0) << inGerman.out.toStdString();
    }
}

// Long recordings where the loudest part is not the pass, or the pass is quieter than what is heard
// all the time: the stretch found must hold the pass (or the analysis of the whole recording take
// over where the stretch is refused), and the time stay the file's.
struct Disturbed {
    const char* name;
    synthetic::PassBy p;
    double eventAt;      // s: a burst of loud noise starts here (negative: none)
    double eventSeconds; // its length
    bool stretchHoldsPass;
};

void PrintTo(const Disturbed& c, std::ostream* os) { *os << c.name; }

synthetic::PassBy withSnr(synthetic::PassBy p, double snrDb)
{
    p.snrDb = snrDb;
    return p;
}

const Disturbed DisturbedFiles[] = {
    {"knock_louder_than_the_pass", longer(passBy(50, 6, {733}, 20, 44100, 21), 40, 25), 8.0, 0.06, true},
    {"pass_below_steady_noise", withSnr(longer(passBy(50, 6, {733}, 20, 44100, 22), 40, 12), -3), -1.0, 0.0, true},
    {"gust_louder_than_the_pass", longer(passBy(50, 6, {733}, 20, 44100, 23), 40, 30), 6.0, 1.5, false},
};

class DisturbedFile : public testing::TestWithParam<Disturbed> {};

TEST_P(DisturbedFile, PassIsFoundAndMeasured)
{
    const Disturbed& c = GetParam();
    std::vector<float> x = synthetic::signal(c.p);
    // The pass at 0.4 of full scale; the event, where there is one, louder (RMS 0.35).
    for (float& v : x)
        v *= 0.4f;
    if (c.eventAt >= 0.0) {
        std::mt19937 gen(c.p.seed);
        std::uniform_real_distribution<float> burst(-0.6f, 0.6f);
        const auto from = static_cast<std::size_t>(c.eventAt * c.p.sampleRate);
        const auto to = std::min(x.size(), from + static_cast<std::size_t>(c.eventSeconds * c.p.sampleRate));
        for (std::size_t i = from; i < to; ++i)
            x[i] += burst(gen);
    }
    const double pass = synthetic::heardPass(c.p);
    const std::size_t block = filemeasure::blockSamplesAt(c.p.sampleRate);
    const filemeasure::BlockRange window = filemeasure::passWindow(x, block, filemeasure::WindowBlocks);
    const double begins = static_cast<double>(window.first * block) / c.p.sampleRate;
    const double ends = static_cast<double>((window.first + window.count) * block) / c.p.sampleRate;
    std::printf("%-32s pass at %.2f s, stretch %.2f … %.2f s\n", c.name, pass, begins, ends);
    ASSERT_LE(window.count, filemeasure::WindowBlocks);
    ASSERT_LE((window.first + window.count) * block, x.size());
    if (c.stretchHoldsPass) {
        EXPECT_GT(pass, begins + 1.0);
        EXPECT_LT(pass, ends - 1.0);
    } else {
        EXPECT_FALSE(pass > begins && pass < ends) << "the event is louder than the pass here";
    }

    const soundfiles::TempFolder folder;
    const std::string path = folder.file(std::string(c.name) + ".wav");
    ASSERT_TRUE(soundfiles::write(path, x, static_cast<int>(c.p.sampleRate), 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const ProgramRun run = measure(path, {QStringLiteral("--json")});
    ASSERT_TRUE(run.succeeded()) << run.describe().toStdString();
    const QJsonObject o = QJsonDocument::fromJson(run.out).object();
    std::printf("%-32s true %5.1f km/h  %s", c.name, c.p.speedKmh, run.out.constData());
    EXPECT_NEAR(o.value(QLatin1String("speed_kmh")).toDouble(), c.p.speedKmh, std::max(1.0, 0.015 * c.p.speedKmh));
    EXPECT_NEAR(o.value(QLatin1String("closest_s")).toDouble(), pass, 0.1);
}

INSTANTIATE_TEST_SUITE_P(LongRecordings, DisturbedFile, testing::ValuesIn(DisturbedFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// The level of every block, read in two halves side by side, is what the scan in one go gives:
// for a long file, and for one cut short behind its header's back; a short or a silent file is
// left to the scan in one go.
// Each block's level is its own high-passed energy, the filter started afresh in the block, however
// the samples arrive (chunks of any size, across blocks) and however many blocks there are (blocks
// computed side by side in groups, a last group partly filled); the unfinished last block is dropped.
TEST(BlockLevels, EachBlockAsOnItsOwn)
{
    constexpr std::size_t Block = 97;
    const double rate = 48000.0;
    const float a = static_cast<float>(std::exp(-2.0 * std::numbers::pi * filemeasure::HighPassHz / rate));
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (const std::size_t blocks : {0, 1, 7, 8, 9, 23}) {
        std::vector<float> x(blocks * Block + 40);
        for (float& v : x)
            v = value(gen);
        std::vector<double> expected;
        for (std::size_t b = 0; b < blocks; ++b) {
            float y = 0.0f, sum = 0.0f;
            for (std::size_t i = b * Block + 1; i < (b + 1) * Block; ++i) {
                y = a * (y + x[i] - x[i - 1]);
                sum += y * y;
            }
            expected.push_back(sum);
        }
        filemeasure::BlockLevels levels(Block, rate);
        std::uniform_int_distribution<std::size_t> chunk(1, 3 * Block);
        for (std::size_t at = 0; at < x.size();) {
            const std::size_t n = std::min(chunk(gen), x.size() - at);
            levels.add(std::span<const float>(x).subspan(at, n));
            at += n;
        }
        EXPECT_EQ(levels.finish(), expected) << blocks << " blocks";
    }
}

TEST(LevelsInHalves, EqualTheScanInOneGo)
{
    const soundfiles::TempFolder folder;
    std::vector<float> x = synthetic::signal(longer(passBy(60, 5, {733}, 20, 48000, 31), 30, 14));
    const auto oneGo = [](const std::string& path) {
        std::optional<filemeasure::BlockLevels> levels;
        const recording::Decoded d = recording::scanSoundFile(path, [&](std::span<const float> v, const recording::Decoded& f) {
            if (!levels)
                levels.emplace(filemeasure::blockSamplesAt(f.rate), f.rate);
            levels->add(v);
        });
        return d.ok ? levels->finish() : std::vector<double>{};
    };
    const std::string whole = folder.file("ganz.wav");
    ASSERT_TRUE(soundfiles::write(whole, x, 48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const auto halves = filemeasure::levelsInHalves(whole, recording::probeSoundFile(whole));
    if (std::thread::hardware_concurrency() > 1) {
        ASSERT_TRUE(halves.has_value());
        EXPECT_EQ(*halves, oneGo(whole));
        EXPECT_EQ(halves->size(), x.size() / filemeasure::blockSamplesAt(48000));
    }

    // Cut to 40 % of its bytes, the header still claiming 30 s.
    const std::string cut = folder.file("abgeschnitten.wav");
    std::filesystem::copy_file(whole, cut);
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) * 2 / 5);
    if (const auto part = filemeasure::levelsInHalves(cut, recording::probeSoundFile(cut))) {
        EXPECT_EQ(*part, oneGo(cut));
    }

    const std::string silent = folder.file("still.wav");
    ASSERT_TRUE(soundfiles::write(silent, std::vector<float>(x.size(), 0.0f), 48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    EXPECT_FALSE(filemeasure::levelsInHalves(silent, recording::probeSoundFile(silent)).has_value());
    const std::string brief = folder.file("kurz.wav");
    x.resize(48000 * 8);
    ASSERT_TRUE(soundfiles::write(brief, x, 48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    EXPECT_FALSE(filemeasure::levelsInHalves(brief, recording::probeSoundFile(brief)).has_value());
}

// A stretch read from the file gives the blocks of the whole file held in memory, sample for
// sample and with their times: long ones (read in two halves), short ones, and one that runs past
// the file's end (its last, partly recorded block left out).
TEST(ReadBlocks, AreTheBlocksOfTheWholeFile)
{
    const soundfiles::TempFolder folder;
    const std::string path = folder.file("strecke.wav");
    const std::vector<float> x = synthetic::signal(passBy(60, 5, {733}, 20, 48000, 32));
    ASSERT_TRUE(soundfiles::write(path, x, 48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const recording::Decoded whole = recording::readSoundFileAtOwnRate(path);
    ASSERT_TRUE(whole.ok) << whole.error;
    const std::size_t block = filemeasure::blockSamplesAt(48000);
    const std::size_t blocks = whole.samples.size() / block;
    const std::vector<passby::Frame> all = passby::framesFromSignal(whole.samples, 48000, block);
    ASSERT_EQ(all.size(), blocks);
    for (const filemeasure::BlockRange range : {filemeasure::BlockRange{0, blocks}, filemeasure::BlockRange{17, 201}, filemeasure::BlockRange{5, 63},
                                        filemeasure::BlockRange{blocks - 100, 150}}) {
        const auto frames = filemeasure::readBlocks(path, 48000, block, range);
        ASSERT_TRUE(frames.has_value()) << range.first << " +" << range.count;
        const std::size_t expected = std::min(range.count, blocks - range.first);
        ASSERT_EQ(frames->size(), expected) << range.first << " +" << range.count;
        for (std::size_t i = 0; i < expected; ++i) {
            ASSERT_EQ((*frames)[i].time, all[range.first + i].time) << "block " << range.first + i;
            ASSERT_EQ((*frames)[i].samples, all[range.first + i].samples) << "block " << range.first + i;
        }
    }
}

// A file that changes between the scan and the reading of its stretch: the stretch chosen from the
// scan is not cut from a shorter second reading (that read beyond its end); the measurement is
// refused as the file's fault, with the message of a changed file. Cut short behind the pass, grown,
// and cut before the pass, each of a file read again in part (WAV) and of one held from the scan
// as far as it can be (a long FLAC file is read again in part as well).
TEST(MeasureChangedFile, IsRefusedWithTheReasonNotRead)
{
    const soundfiles::TempFolder folder;
    const std::vector<float> x = synthetic::signal(longer(passBy(60, 5, {733, 1466}, 20, 48000, 33), 30, 25));
    struct Change {
        const char* name;
        double keep; // the share of the bytes kept; above 1 the file grows by that share
    };
    const Change changes[] = {{"hinten-gekürzt", 0.6}, {"vorne-gekürzt", 0.3}, {"verlängert", 1.1}};
    for (const int format : {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_FLAC | SF_FORMAT_PCM_16})
        for (const Change& c : changes) {
            const std::string path = folder.file(std::string(c.name) + ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC ? ".flac" : ".wav"));
            ASSERT_TRUE(soundfiles::write(path, x, 48000, 1, format));
            ASSERT_EQ(filemeasure::measureFile(path, 20.0).outcome, filemeasure::Outcome::Measured) << path;
            const auto bytes = std::filesystem::file_size(path);
            const filemeasure::Measurement m = filemeasure::measureFile(path, 20.0, [&] {
                if (c.keep < 1.0)
                    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(static_cast<double>(bytes) * c.keep));
                else
                    std::ofstream(path, std::ios::binary | std::ios::app)
                        << std::string(static_cast<std::size_t>(static_cast<double>(bytes) * (c.keep - 1.0)), '\0');
            });
            EXPECT_EQ(m.outcome, filemeasure::Outcome::Unreadable) << path << ": " << m.message;
            EXPECT_TRUE(m.message.find("hat sich beim Lesen geändert") != std::string::npos) << path << ": " << m.message;
        }
}

// Several files in one call: one answer per file in the order given, each as the file's own call
// gives it with the file's name in front (the line) or its "file" key (JSON Lines), refusals on
// stderr named likewise and, with --json, as objects of "error" and "file"; the worst status. The
// longest file stands first, so that the others are measured before it and wait for it. A file
// whose name is not UTF-8 (a Latin-1 "ä") keeps its bytes in the line and gets U+FFFD in the JSON;
// its name is made by the shell's printf, as a test process cannot pass it.
TEST(MeasureSeveralFiles, AnswersInTheOrderGivenWithTheWorstStatus)
{
    const soundfiles::TempFolder folder;
    const std::string latin1 = "lat1-\xe4.wav";
    const std::string first = folder.file("lang 40s.wav"), second = folder.file(latin1), steady = folder.file("dauerton.wav");
    const std::string missing = folder.file("fehlt.wav"), quoted = folder.file("\"zitat\".flac");
    ASSERT_TRUE(soundfiles::write(first, synthetic::signal(longer(passBy(60, 5, {733, 1466}, 20, 48000, 61), 40, 30)), 48000, 1,
                                  SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    ASSERT_TRUE(soundfiles::write(second, synthetic::signal(passBy(50, 5, {900}, 20, 22050, 62)), 22050, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    ASSERT_TRUE(soundfiles::write(steady, soundfiles::tone(1000.0, 0.5, 6.0, 44100), 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    ASSERT_TRUE(soundfiles::write(quoted, synthetic::signal(broadband(passBy(80, 6, {}, 20, 44100, 63))), 44100, 1,
                                  SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
    // Each file's name as bytes (the shell's printf makes "\344" the byte E4) and as the call's
    // argument.
    const auto call = [&](const std::vector<std::string>& files, const QStringList& options) {
        QString script = QStringLiteral("exec \"$0\" --measure");
        QStringList arguments{QStringLiteral("-c"), QString(), Binary};
        for (std::size_t k = 0; k < files.size(); ++k) {
            script += QStringLiteral(" \"$(printf '%b' \"$%1\")\"").arg(k + 1);
            std::string escaped = files[k];
            if (const std::size_t at = escaped.find('\xe4'); at != std::string::npos)
                escaped.replace(at, 1, "\\0344");
            arguments << QString::fromStdString(escaped);
        }
        arguments[1] = script + QLatin1Char(' ') + options.join(QLatin1Char(' '));
        return runProgram(QStringLiteral("/bin/sh"), arguments, measuring(), 240000);
    };
    const std::vector<std::string> files = {first, second, missing, steady, quoted};
    const auto prefix = [](const std::string& path) { return QByteArray::fromStdString("„" + path + "“: "); };
    const auto lines = [](const QByteArray& text) { return text.split('\n').mid(0, text.count('\n')); };

    const ProgramRun line = call(files, {});
    ASSERT_TRUE(line.finished && !line.crashed) << line.describe().toStdString();
    EXPECT_EQ(line.status, 2) << line.describe().toStdString();
    const QList<QByteArray> out = lines(line.out), err = lines(line.err);
    ASSERT_EQ(out.size(), 3) << line.describe().toStdString();
    ASSERT_EQ(err.size(), 2) << line.describe().toStdString();
    // Each line is the file's own answer after its name.
    for (const auto& [at, path] : {std::pair{0, first}, std::pair{1, second}, std::pair{2, quoted}}) {
        const ProgramRun alone = call({path}, {});
        ASSERT_TRUE(alone.succeeded()) << path << "\n" << alone.describe().toStdString();
        EXPECT_EQ(out[at] + '\n', prefix(path) + alone.out) << path;
    }
    EXPECT_TRUE(err[0].startsWith("aurelix: " + prefix(missing))) << err[0].toStdString();
    EXPECT_TRUE(err[0].contains("„fehlt.wav“")) << err[0].toStdString();
    EXPECT_TRUE(err[1].startsWith("aurelix: " + prefix(steady) + "Nicht messbar: ")) << err[1].toStdString();

    const ProgramRun json = call(files, {QStringLiteral("--json")});
    ASSERT_TRUE(json.finished && !json.crashed) << json.describe().toStdString();
    EXPECT_EQ(json.status, 2) << json.describe().toStdString();
    EXPECT_EQ(lines(json.err), err);
    const QList<QByteArray> objects = lines(json.out);
    ASSERT_EQ(objects.size(), static_cast<qsizetype>(files.size())) << json.describe().toStdString();
    for (std::size_t k = 0; k < files.size(); ++k) {
        SCOPED_TRACE(files[k]);
        QJsonParseError parseError;
        QJsonObject o = QJsonDocument::fromJson(objects[k], &parseError).object();
        ASSERT_EQ(parseError.error, QJsonParseError::NoError) << objects[k].toStdString();
        const std::string name = k == 1 ? folder.file("lat1-\uFFFD.wav") : files[k];
        EXPECT_EQ(o.take(QStringLiteral("file")).toString(), QString::fromStdString(name));
        if (files[k] == missing || files[k] == steady) {
            EXPECT_EQ(o.keys(), QStringList{QStringLiteral("error")});
            EXPECT_TRUE(err[files[k] == missing ? 0 : 1].endsWith(o.value(QStringLiteral("error")).toString().toUtf8()));
            continue;
        }
        const ProgramRun alone = call({files[k]}, {QStringLiteral("--json")});
        ASSERT_TRUE(alone.succeeded()) << alone.describe().toStdString();
        // Alone, the file's object names it too.
        QJsonObject own = QJsonDocument::fromJson(alone.out).object();
        EXPECT_EQ(own.take(QStringLiteral("file")).toString(), QString::fromStdString(name));
        EXPECT_EQ(o, own);
    }

    // The worst status of the files: none refused, one not measurable, one unreadable.
    EXPECT_EQ(call({second, quoted}, {}).status, 0);
    EXPECT_EQ(call({steady, second}, {QStringLiteral("--json")}).status, 1);
    EXPECT_EQ(call({missing, steady}, {}).status, 2);
}

// Readable files without a pass-by: status 1 and the analysis's reason, with or without --json.
TEST(MeasureNothing, SteadyToneAndNoiseAreRefusedWithTheReason)
{
    const soundfiles::TempFolder folder;
    const std::string steady = folder.file("dauerton.wav");
    ASSERT_TRUE(soundfiles::write(steady, soundfiles::tone(1000.0, 0.5, 6.0, 44100), 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const std::string noise = folder.file("rauschen.flac");
    std::mt19937 gen(3);
    std::normal_distribution<float> white(0.0f, 0.2f);
    std::vector<float> x(6 * 48000);
    for (float& v : x)
        v = std::clamp(white(gen), -1.0f, 1.0f);
    ASSERT_TRUE(soundfiles::write(noise, x, 48000, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
    for (const std::string& path : {steady, noise})
        for (const QStringList& options : {QStringList{}, QStringList{QStringLiteral("--json")}}) {
            const ProgramRun run = measure(path, options);
            expectRefused(run, 1, path + " " + options.join(QLatin1Char(' ')).toStdString());
            EXPECT_TRUE(run.err.startsWith("aurelix: Nicht messbar: ")) << run.err.toStdString();
        }
}

// A minute of a tone sweeping through the band (`sox synth 60 sine 20-20000`) holds no pass-by:
// it is refused for what is wrong, not as too short; so are other sweeps.
TEST(MeasureNothing, LongSweepIsNotRefusedAsTooShort)
{
    if (!soundfiles::haveSox())
        GTEST_SKIP() << "the sox program that makes this file is not installed (scripts/install-deps.sh --test)";
    const soundfiles::TempFolder folder;
    const std::string sweep = folder.file("sweep-60s.wav");
    // Without dither (-D): the same samples in every run.
    ASSERT_EQ(std::system(("sox -D -n -r 44100 -c 1 -b 16 '" + sweep + "' synth 60 sine 20-20000 vol 0.5").c_str()), 0);
    const ProgramRun run = measure(sweep);
    expectRefused(run, 1, sweep);
    EXPECT_TRUE(run.err.startsWith("aurelix: Nicht messbar: ")) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("zu kurz")) << run.err.toStdString();
    // Sweeps whose steepest change the analysis finds at an edge of what it looks at (it says "too
    // short" there): at other rates, of a narrower band, of 10 s. The reason says that the recording
    // holds no whole pass.
    const char* sweeps[] = {"-r 48000 -c 2 SWEEP synth 60 sine 20-20000", "-r 44100 -c 1 SWEEP synth 60 sine 100-5000",
                            "-r 16000 -c 1 SWEEP synth 60 sine 20-8000", "-r 44100 -c 1 SWEEP synth 10 sine 20-20000"};
    for (const std::string how : sweeps) {
        const std::string path = folder.file("sweep.wav");
        const std::string options = how.substr(0, how.find("SWEEP")) + "'" + path + "'" + how.substr(how.find("SWEEP") + 5);
        ASSERT_EQ(std::system(("sox -D -n -b 16 " + options + " vol 0.5").c_str()), 0) << how;
        const ProgramRun other = measure(path);
        expectRefused(other, 1, how);
        EXPECT_FALSE(other.err.contains("zu kurz")) << how << ": " << other.err.toStdString();
        EXPECT_TRUE(other.err.contains("Vorbeifahrt in der Aufnahme")) << how << ": " << other.err.toStdString();
    }
}

// A WAV cut short (its header promises 16 s, 0.34 s are there) is too short to measure, and the
// reason says that the file is shorter than its header claims; a whole 0.34 s says only that.
TEST(MeasureNothing, CutShortWavSaysSoInItsReason)
{
    const soundfiles::TempFolder folder;
    const std::string cut = folder.file("kurz.wav"), whole = folder.file("ganz.wav");
    ASSERT_TRUE(soundfiles::write(cut, soundfiles::tone(1000.0, 0.5, 16.0, 48000), 48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    ASSERT_TRUE(soundfiles::write(whole, soundfiles::tone(1000.0, 0.5, 0.34, 48000), 48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    std::filesystem::resize_file(cut, std::filesystem::file_size(whole));
    const ProgramRun run = measure(cut);
    expectRefused(run, 1, cut);
    EXPECT_EQ(run.err, "aurelix: Nicht messbar: Die Aufnahme ist zu kurz (die Datei ist kürzer, als ihr Kopf angibt: 0.34 s von 16.00 s sind da).\n");
    const ProgramRun short_ = measure(whole);
    expectRefused(short_, 1, whole);
    EXPECT_EQ(short_.err, "aurelix: Nicht messbar: Die Aufnahme ist zu kurz.\n");
}

// Files shorter than a block of the analysis at their rate (at 2 kHz and below a block holds
// 256 samples, longer than the file) are too short, said as such, not as a file that changed when
// no block of them can be read again.
TEST(MeasureNothing, ShorterThanABlockIsTooShort)
{
    const soundfiles::TempFolder folder;
    const struct {
        int rate;
        double seconds;
    } files[] = {{44100, 0.08}, {4000, 0.06}, {2000, 0.1}, {1000, 0.2}};
    for (const auto& f : files) {
        const std::string path = folder.file("kurz-" + std::to_string(f.rate) + ".wav");
        ASSERT_TRUE(soundfiles::write(path, soundfiles::tone(300.0, 0.5, f.seconds, f.rate), f.rate, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
        const ProgramRun run = measure(path);
        expectRefused(run, 1, path);
        EXPECT_EQ(run.err, "aurelix: Nicht messbar: Die Aufnahme ist zu kurz.\n") << path;
    }
}

// Noise too long to be analysed at once, with no pass in its loudest stretches: status 1 and a reason
// that says so, the measurement's memory bounded by the stretches (bench/measure_memory.sh).
TEST(MeasureNothing, LongNoiseIsNotAnalysedWhole)
{
    const soundfiles::TempFolder folder;
    const std::string noise = folder.file("rauschen-5min.wav");
    std::mt19937 gen(4);
    std::normal_distribution<float> white(0.0f, 0.2f);
    std::vector<float> x(filemeasure::MaxWholeSamples + 44100 * 10);
    for (float& v : x)
        v = std::clamp(white(gen), -1.0f, 1.0f);
    ASSERT_TRUE(soundfiles::write(noise, x, 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const ProgramRun run = measure(noise);
    expectRefused(run, 1, noise);
    EXPECT_TRUE(run.err.startsWith("aurelix: Nicht messbar: ")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("die ganze Aufnahme wurde durchsucht")) << run.err.toStdString();
}

// Long recordings at a low rate without a pass, too long in blocks to be analysed whole (at their
// own rate and resampled to 4 kHz, where the blocks are of a spectrum's least length and hold more
// than a capture's time): status 1 and the reason that says so, instead of the whole analysed
// (850 MB and 48 s for the 50 minutes at 1 kHz; the memory in bench/measure_memory.sh). Among them
// an AU file of G.722 whose header claims 1 kHz, of random bytes: its 1.5 MB hold 50 minutes.
TEST(MeasureNothing, LongLowRateNoiseIsNotAnalysedWhole)
{
    const soundfiles::TempFolder folder;
    std::mt19937 gen(5);
    const std::string wav = folder.file("rauschen-50min-1k.wav");
    {
        std::normal_distribution<float> white(0.0f, 0.2f);
        std::vector<float> x(1000 * 3000);
        for (float& v : x)
            v = std::clamp(white(gen), -1.0f, 1.0f);
        ASSERT_TRUE(soundfiles::write(wav, x, 1000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    }
    const std::string au = folder.file("g722-1k.au");
    {
        constexpr std::uint32_t Bytes = 1'500'000, G722 = 24, Rate = 1000;
        std::string file = ".snd";
        for (const std::uint32_t v : {24u, Bytes, G722, Rate, 1u})
            for (int shift = 24; shift >= 0; shift -= 8)
                file += static_cast<char>((v >> shift) & 0xff);
        std::uniform_int_distribution<int> byte(0, 255);
        for (std::uint32_t i = 0; i < Bytes; ++i)
            file += static_cast<char>(byte(gen));
        std::ofstream(au, std::ios::binary) << file;
    }
    for (const std::string& path : {wav, au}) {
        const ProgramRun run = measure(path);
        expectRefused(run, 1, path);
        EXPECT_TRUE(run.err.contains("die ganze Aufnahme wurde durchsucht")) << run.err.toStdString();
    }
}

// Every broken file of the corpus: status 2, nothing on stdout, its reason on one line.
TEST(MeasureBadFiles, EachExitsTwoWithOneLine)
{
    const soundfiles::TempFolder folder;
    for (const soundfiles::BadFile& f : soundfiles::makeBadFiles(folder.path())) {
        for (const QStringList& options : {QStringList{}, QStringList{QStringLiteral("--json")}}) {
            const ProgramRun run = measure(f.path, options);
            expectRefused(run, 2, f.name);
            EXPECT_TRUE(run.err.contains(("„" + f.name + "“").c_str())) << run.err.toStdString();
        }
    }
}

// A bad call about a measurement: status 2 and one line, before any file is read.
TEST(MeasureBadCall, ExitsTwoWithOneLine)
{
    const QStringList calls[] = {
        {QStringLiteral("--measure")},
        {QStringLiteral("--measure"), QStringLiteral("a.wav"), QStringLiteral("--temperature"), QStringLiteral("warm")},
        {QStringLiteral("--measure=a.wav"), QStringLiteral("--temperature=99")},
        {QStringLiteral("--json")},
        {QStringLiteral("--measure=a.wav"), QStringLiteral("--farbe")},
    };
    for (const QStringList& call : calls)
        expectRefused(runProgram(Binary, call, measuring(), 20000), 2, call.join(QLatin1Char(' ')).toStdString());
}

} // namespace
