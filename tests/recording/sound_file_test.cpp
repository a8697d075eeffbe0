// SPDX-License-Identifier: GPL-3.0-or-later
// Sound files read into the capture's form: every format libsndfile reads, and those only FFmpeg
// reads (written by libsndfile or the `ffmpeg` program), any rate resampled to 44100 Hz without moving a tone, channels mixed to their
// mean, the 8-bit bytes of a capture, progress and cancelling, and a corpus of broken files, each
// refused with its reason.

#include "recording/sound_file.h"
#include "sound_files.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <span>
#include <thread>
#include <vector>

namespace {

using recording::TargetRate;
using soundfiles::TempFolder;

// A tone's frequency and amplitude, precise to far below 0.1 Hz: the signal is mixed down by
// `guess` in segments of 0.1 s, and the slope of the segments' phases over time is the offset from
// the guess. Near the ends (codec and resampler edges) nothing is used.
struct Tone {
    double frequency = 0.0;
    double amplitude = 0.0;
};

Tone measureTone(const std::vector<float>& x, double rate, double guess)
{
    const auto segment = static_cast<std::size_t>(0.1 * rate);
    const auto edge = static_cast<std::size_t>(0.2 * rate);
    std::vector<double> times, phases;
    double amplitude = 0.0;
    for (std::size_t at = edge; at + segment + edge <= x.size(); at += segment) {
        std::complex<double> sum;
        for (std::size_t i = at; i < at + segment; ++i)
            sum += static_cast<double>(x[i]) * std::polar(1.0, -2.0 * std::numbers::pi * guess * static_cast<double>(i) / rate);
        double phase = std::arg(sum);
        if (!phases.empty()) // unwrapped
            phase += 2.0 * std::numbers::pi * std::round((phases.back() - phase) / (2.0 * std::numbers::pi));
        times.push_back((static_cast<double>(at) + segment / 2.0) / rate);
        phases.push_back(phase);
        amplitude += 2.0 * std::abs(sum) / static_cast<double>(segment);
    }
    if (times.size() < 3)
        return {};
    double mt = 0, mp = 0;
    for (std::size_t k = 0; k < times.size(); ++k) {
        mt += times[k];
        mp += phases[k];
    }
    mt /= times.size();
    mp /= times.size();
    double stp = 0, stt = 0;
    for (std::size_t k = 0; k < times.size(); ++k) {
        stp += (times[k] - mt) * (phases[k] - mp);
        stt += (times[k] - mt) * (times[k] - mt);
    }
    return {guess + stp / stt / (2.0 * std::numbers::pi), amplitude / times.size()};
}

// ---- Every format, at its own rate and channel count.

struct FormatCase {
    const char* name;
    int format;
    int rate;
    int channels;
    const char* shown; // Decoded::format
    double lengthSlack; // s the length may differ by (codec delay and padding)
    double levelSlack;  // relative amplitude error allowed (lossy codecs)
    // Containers libsndfile does not write: the file's ending and the `ffmpeg` program's options
    // (`format` is then 0), and an input before the sound's (a picture beside it).
    const char* ending = nullptr;
    const char* ffmpeg = nullptr;
    const char* before = nullptr;
    bool sox = false; // made by the `sox` program instead, with the options in `ffmpeg`
};

const char* const Picture = "-f lavfi -i testsrc=size=160x120:rate=10:duration=2";

// The file of a case: written by libsndfile, or encoded by the `ffmpeg` program.
template <class Case>
bool writeCase(const Case& c, const std::string& path, const std::vector<float>& x, int rate, int channels, std::string* error)
{
    if (!c.ffmpeg)
        return soundfiles::write(path, x, rate, channels, c.format, error);
    if constexpr (requires { c.sox; })
        if (c.sox)
            return soundfiles::soxEncode(path, x, rate, channels, c.ffmpeg, error);
    return soundfiles::encode(path, x, rate, channels, c.ffmpeg, error, c.before ? c.before : "");
}

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

const FormatCase FormatCases[] = {
    {"wav_16bit_44100_mono", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, "WAV", 0.0, 0.01},
    {"wav_16bit_48000_stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, "WAV", 0.0, 0.01},
    {"wav_float_96000_mono", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 96000, 1, "WAV", 0.0, 0.01},
    {"wav_8bit_8000_mono", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8000, 1, "WAV", 0.0, 0.02},
    {"wav_24bit_22050_stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 22050, 2, "WAV", 0.0, 0.01},
    {"aiff_16bit_32000_mono", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 32000, 1, "AIFF", 0.0, 0.01},
    {"flac_16bit_44100_stereo", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, "FLAC", 0.0, 0.01},
    {"flac_24bit_96000_mono", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 96000, 1, "FLAC", 0.0, 0.01},
    {"ogg_vorbis_44100_stereo", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2, "Ogg Vorbis", 0.05, 0.1},
    {"ogg_vorbis_48000_mono", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 1, "Ogg Vorbis", 0.05, 0.1},
    {"opus_48000_stereo", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 2, "Opus", 0.05, 0.1},
    {"mp3_44100_stereo", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 2, "MP3", 0.08, 0.1},
    {"mp3_48000_mono", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 48000, 1, "MP3", 0.08, 0.1},
    {"au_16bit_16000_mono", SF_FORMAT_AU | SF_FORMAT_PCM_16, 16000, 1, "AU", 0.0, 0.01},
    {"caf_24bit_48000_stereo", SF_FORMAT_CAF | SF_FORMAT_PCM_24, 48000, 2, "CAF", 0.0, 0.01},
    {"w64_float_44100_stereo", SF_FORMAT_W64 | SF_FORMAT_FLOAT, 44100, 2, "W64", 0.0, 0.01},
    {"rf64_16bit_48000_mono", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 48000, 1, "RF64", 0.0, 0.01},
    {"nist_16bit_16000_mono", SF_FORMAT_NIST | SF_FORMAT_PCM_16, 16000, 1, "NIST", 0.0, 0.01},
    {"ircam_float_22050_mono", SF_FORMAT_IRCAM | SF_FORMAT_FLOAT, 22050, 1, "IRCAM", 0.0, 0.01},
    {"voc_16bit_22050_mono", SF_FORMAT_VOC | SF_FORMAT_PCM_16, 22050, 1, "VOC", 0.0, 0.01},
    {"svx_16bit_22050_mono", SF_FORMAT_SVX | SF_FORMAT_PCM_16, 22050, 1, "IFF", 0.0, 0.01},
    {"paf_24bit_44100_stereo", SF_FORMAT_PAF | SF_FORMAT_PCM_24, 44100, 2, "PAF", 0.0, 0.01},
    {"sds_16bit_22050_mono", SF_FORMAT_SDS | SF_FORMAT_PCM_16, 22050, 1, "SDS", 0.0, 0.01},
    // Only libsndfile reads these (FFmpeg does not know them).
    {"xi_dpcm16_44100_mono", SF_FORMAT_XI | SF_FORMAT_DPCM_16, 44100, 1, "XI", 0.0, 0.01},
    {"htk_16bit_16000_mono", SF_FORMAT_HTK | SF_FORMAT_PCM_16, 16000, 1, "HTK", 0.0, 0.01},
    {"mat5_double_22050_stereo", SF_FORMAT_MAT5 | SF_FORMAT_DOUBLE, 22050, 2, "MAT5", 0.0, 0.01},
    {"mpc2k_16bit_44100_stereo", SF_FORMAT_MPC2K | SF_FORMAT_PCM_16, 44100, 2, "MPC2K", 0.0, 0.01},
    {"wve_alaw_8000_mono", SF_FORMAT_WVE | SF_FORMAT_ALAW, 8000, 1, "WVE", 0.0, 0.02},
    // What phones, cameras and other programs write, through FFmpeg (the module aurelix-ffmpeg.so);
    // and a WAV file of a coding libsndfile does not read.
    {"wav_g722_16000_mono", 0, 16000, 1, "WAV", 0.05, 0.1, "wav", "-c:a adpcm_g722"},
    {"m4a_aac_44100_stereo", 0, 44100, 2, "M4A", 0.05, 0.1, "m4a", "-c:a aac -b:a 128k"},
    {"m4a_alac_48000_mono", 0, 48000, 1, "M4A", 0.0, 0.01, "m4a", "-c:a alac"},
    {"mp4_aac_48000_mono", 0, 48000, 1, "MP4", 0.05, 0.1, "mp4", "-c:a aac -b:a 96k"},
    {"mp4_video_and_aac_44100_stereo", 0, 44100, 2, "MP4", 0.05, 0.1, "mp4", "-c:v mpeg4 -c:a aac -shortest", Picture},
    {"mov_aac_32000_stereo", 0, 32000, 2, "MOV", 0.05, 0.1, "mov", "-c:a aac"},
    {"mkv_vorbis_44100_stereo", 0, 44100, 2, "Matroska", 0.05, 0.1, "mkv", "-c:a libvorbis -q:a 5"},
    {"mkv_video_and_flac_22050_mono", 0, 22050, 1, "Matroska", 0.0, 0.01, "mkv", "-c:v mpeg4 -c:a flac -shortest", Picture},
    {"webm_opus_48000_stereo", 0, 48000, 2, "WebM", 0.05, 0.1, "webm", "-c:a libopus -b:a 96k"},
    {"3gp_aac_16000_mono", 0, 16000, 1, "3GP", 0.05, 0.1, "3gp", "-c:a aac -b:a 32k"},
    {"wma_wmav2_44100_stereo", 0, 44100, 2, "WMA", 0.08, 0.1, "wma", "-c:a wmav2 -b:a 128k"},
    {"aac_adts_44100_mono", 0, 44100, 1, "AAC", 0.05, 0.1, "aac", "-c:a aac -b:a 96k"},
    // AMR-NB as phones record speech: Debian's ffmpeg has no AMR encoder, sox writes it. A speech
    // codec: a pure tone comes back a quarter to a third weaker (0.31 to 0.38 of 0.5, as sox's
    // random dither falls), at its frequency.
    {"amr_nb_8000_mono", 0, 8000, 1, "AMR", 0.05, 0.4, "amr", "-t amr-nb -C 7", nullptr, true},
};

class Formats : public testing::TestWithParam<FormatCase> {};

TEST_P(Formats, ToneKeepsItsFrequencyLevelAndLength)
{
    const FormatCase& c = GetParam();
    if (c.sox && !soundfiles::haveSox())
        GTEST_SKIP() << "the sox program that makes this file is not installed (scripts/install-deps.sh --test)";
    if (c.ffmpeg && !c.sox && !soundfiles::haveFfmpeg())
        GTEST_SKIP() << "the ffmpeg program that makes this file is not installed (scripts/install-deps.sh --test)";
    const TempFolder folder;
    const std::string path = folder.file(std::string(c.name) + "." + (c.ending ? c.ending : "snd"));
    constexpr double Seconds = 2.0, Hz = 1000.0, Level = 0.5;
    std::string error;
    ASSERT_TRUE(writeCase(c, path, soundfiles::tone(Hz, Level, Seconds, c.rate, c.channels), c.rate, c.channels, &error)) << error;

    const recording::Decoded d = recording::readSoundFile(path);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_TRUE(d.error.empty());
    EXPECT_EQ(d.format, c.shown);
    EXPECT_EQ(d.channels, c.channels);
    EXPECT_EQ(d.sourceRate, c.rate);
    if (c.lengthSlack == 0.0)
        EXPECT_NEAR(static_cast<double>(d.samples.size()), Seconds * TargetRate, 1.0);
    else
        EXPECT_NEAR(d.seconds(), Seconds, c.lengthSlack);
    EXPECT_DOUBLE_EQ(d.seconds(), static_cast<double>(d.samples.size()) / TargetRate);
    EXPECT_EQ(d.rate, TargetRate);
    const Tone t = measureTone(d.samples, TargetRate, Hz);
    EXPECT_NEAR(t.frequency, Hz, 0.1);
    EXPECT_NEAR(t.amplitude, Level, c.levelSlack * Level);

    // Without the resampling: the same sound at the file's own rate.
    const recording::Decoded own = recording::readSoundFileAtOwnRate(path);
    ASSERT_TRUE(own.ok) << own.error;
    EXPECT_EQ(own.rate, c.rate);
    EXPECT_EQ(own.sourceRate, c.rate);
    EXPECT_EQ(own.format, c.shown);
    if (c.lengthSlack == 0.0)
        EXPECT_EQ(own.samples.size(), static_cast<std::size_t>(Seconds * c.rate));
    else
        EXPECT_NEAR(own.seconds(), Seconds, c.lengthSlack);
    EXPECT_DOUBLE_EQ(own.seconds(), static_cast<double>(own.samples.size()) / c.rate);
    const Tone ownTone = measureTone(own.samples, c.rate, Hz);
    EXPECT_NEAR(ownTone.frequency, Hz, 0.1);
    EXPECT_NEAR(ownTone.amplitude, Level, c.levelSlack * Level);
}

INSTANTIATE_TEST_SUITE_P(Files, Formats, testing::ValuesIn(FormatCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The tone estimate itself tells a resampled tone from one left at the file's rate: the same
// samples read as if they were at 44100 Hz would be 1000 * 44100 / 48000 Hz.
TEST(ToneEstimate, SeesTheDifferenceOfAMissingResampling)
{
    const std::vector<float> x = soundfiles::tone(1000.0, 0.5, 2.0, 48000);
    const Tone right = measureTone(x, 48000, 1000.0);
    EXPECT_NEAR(right.frequency, 1000.0, 1e-6);
    EXPECT_NEAR(right.amplitude, 0.5, 1e-3);
    const Tone wrong = measureTone(x, 44100, 1000.0);
    EXPECT_LT(wrong.amplitude, 0.05); // no tone at 1000 Hz
}

// ---- Opus from a source below 48 kHz: the container may give the source's rate, while the decoder
// always delivers 48 kHz; the sound is read at the decoder's rate in every container.

struct OpusCase {
    const char* ending;
    const char* shown;
};

TEST(OpusFromSlowerSource, IsReadAtTheDecodersRateInEveryContainer)
{
    if (!soundfiles::haveFfmpeg())
        GTEST_SKIP() << "the ffmpeg program that makes these files is not installed (scripts/install-deps.sh --test)";
    const OpusCase cases[] = {{"webm", "WebM"}, {"mkv", "Matroska"}, {"mp4", "MP4"}, {"ogg", "Opus"}};
    const TempFolder folder;
    constexpr double Seconds = 2.0, Hz = 1000.0, Level = 0.5;
    // Speech at 16 kHz; 8 kHz as the fuzzing's seeds are made.
    for (const int SourceRate : {16000, 8000})
        for (const OpusCase& c : cases) {
            SCOPED_TRACE(std::string(c.ending) + " from " + std::to_string(SourceRate) + " Hz");
            const std::string path = folder.file("sprache-" + std::to_string(SourceRate) + "." + c.ending);
            std::string error;
            ASSERT_TRUE(soundfiles::encode(path, soundfiles::tone(Hz, Level, Seconds, SourceRate), SourceRate, 1,
                                           "-c:a libopus -b:a 32k", &error))
                << error;
            const recording::Decoded d = recording::readSoundFile(path);
            ASSERT_TRUE(d.ok) << d.error;
            EXPECT_EQ(d.format, c.shown);
            EXPECT_NEAR(d.seconds(), Seconds, 0.05);
            const Tone t = measureTone(d.samples, TargetRate, Hz);
            EXPECT_NEAR(t.frequency, Hz, 0.1);
            EXPECT_NEAR(t.amplitude, Level, 0.1 * Level);
            // At the file's own rate: the sound as the decoder gave it, at the decoder's rate.
            const recording::Decoded own = recording::readSoundFileAtOwnRate(path);
            ASSERT_TRUE(own.ok) << own.error;
            EXPECT_EQ(own.rate, own.sourceRate);
            EXPECT_NEAR(measureTone(own.samples, own.rate, Hz).frequency, Hz, 0.1);
        }
}

// ---- Handed over chunk by chunk: the whole file scanned, and a part read from its first sample.

struct ScanCase {
    const char* name;
    int format;
    int rate;
    int channels;
    bool exactSeek;
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class Scanning : public testing::TestWithParam<ScanCase> {};

TEST_P(Scanning, ChunksAndPartsAreTheSamplesKept)
{
    const ScanCase& c = GetParam();
    const TempFolder folder;
    const std::string path = folder.file(std::string(c.name) + ".snd");
    std::vector<float> x = soundfiles::tone(440.0, 0.4, 3.0, c.rate, c.channels);
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
    for (float& v : x)
        v += noise(gen);
    ASSERT_TRUE(soundfiles::write(path, x, c.rate, c.channels, c.format));
    const recording::Decoded kept = recording::readSoundFileAtOwnRate(path);
    ASSERT_TRUE(kept.ok) << kept.error;
    EXPECT_EQ(kept.exactSeek, c.exactSeek);

    std::vector<float> scanned;
    int chunks = 0;
    const recording::Decoded scan = recording::scanSoundFile(path, [&](std::span<const float> chunk, const recording::Decoded& file) {
        EXPECT_EQ(file.rate, c.rate);
        EXPECT_EQ(file.exactSeek, c.exactSeek);
        scanned.insert(scanned.end(), chunk.begin(), chunk.end());
        ++chunks;
    });
    ASSERT_TRUE(scan.ok) << scan.error;
    EXPECT_TRUE(scan.samples.empty());
    EXPECT_EQ(scan.rate, c.rate);
    EXPECT_GT(chunks, 1);
    ASSERT_EQ(scanned, kept.samples);

    if (!c.exactSeek)
        return;
    struct Part {
        std::uint64_t first, count;
    };
    const std::uint64_t total = kept.samples.size();
    for (const Part part : {Part{0, 1000}, Part{12345, 70001}, Part{total - 500, 2000}}) {
        std::vector<float> got;
        const recording::Decoded d = recording::readSoundFilePart(path, part.first, part.count,
                                                                  [&](std::span<const float> chunk, const recording::Decoded&) {
                                                                      got.insert(got.end(), chunk.begin(), chunk.end());
                                                                  });
        ASSERT_TRUE(d.ok) << part.first << ": " << d.error;
        const std::uint64_t end = std::min(total, part.first + part.count);
        const std::vector<float> expected(kept.samples.begin() + static_cast<std::ptrdiff_t>(part.first),
                                          kept.samples.begin() + static_cast<std::ptrdiff_t>(end));
        EXPECT_EQ(got, expected) << "part from " << part.first;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Scanning,
                         testing::Values(ScanCase{"wav_16bit_48000_stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, true},
                                         ScanCase{"flac_24bit_22050_mono", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 22050, 1, true},
                                         ScanCase{"ogg_vorbis_44100_mono", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 1, false},
                                         ScanCase{"mp3_48000_stereo", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 48000, 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Resampled chunk by chunk: the whole file scanned, and a part read around its first sample.

struct ResampledCase {
    const char* name;
    int format;
    int rate;
    int channels;
    double to;
};

void PrintTo(const ResampledCase& c, std::ostream* os) { *os << c.name; }

class Resampled : public testing::TestWithParam<ResampledCase> {};

// What a scan or a part hands over is what the whole file's resampling holds there: the part's
// resampling starts in phase with it and has settled by the part's first sample.
TEST_P(Resampled, ChunksAndPartsAreTheWholeResampling)
{
    const ResampledCase& c = GetParam();
    const TempFolder folder;
    const std::string path = folder.file(std::string(c.name) + ".snd");
    std::vector<float> x = soundfiles::tone(0.1 * c.rate, 0.4, 3.0, c.rate, c.channels);
    std::mt19937 gen(11);
    std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
    for (float& v : x)
        v += noise(gen);
    ASSERT_TRUE(soundfiles::write(path, x, c.rate, c.channels, c.format));
    const recording::Decoded whole = recording::readSoundFileAt(path, c.to);
    ASSERT_TRUE(whole.ok) << whole.error;

    std::vector<float> scanned;
    const recording::Decoded scan = recording::scanSoundFileAt(path, c.to, [&](std::span<const float> chunk, const recording::Decoded& file) {
        EXPECT_EQ(file.rate, c.to);
        scanned.insert(scanned.end(), chunk.begin(), chunk.end());
    });
    ASSERT_TRUE(scan.ok) << scan.error;
    EXPECT_TRUE(scan.samples.empty());
    ASSERT_EQ(scanned, whole.samples);

    struct Part {
        std::uint64_t first, count;
    };
    const std::uint64_t total = whole.samples.size();
    for (const Part part : {Part{0, 1000}, Part{777, 5000}, Part{total / 3, total / 2}, Part{total - 500, 2000}}) {
        std::vector<float> got;
        const recording::Decoded d = recording::readSoundFilePartAt(path, c.to, part.first, part.count,
                                                                    [&](std::span<const float> chunk, const recording::Decoded&) {
                                                                        got.insert(got.end(), chunk.begin(), chunk.end());
                                                                    });
        ASSERT_TRUE(d.ok) << part.first << ": " << d.error;
        const std::uint64_t end = std::min(total, part.first + part.count);
        ASSERT_EQ(got.size(), end - part.first) << "part from " << part.first;
        float worst = 0.0f;
        for (std::size_t i = 0; i < got.size(); ++i)
            worst = std::max(worst, std::abs(got[i] - whole.samples[part.first + i]));
        EXPECT_LT(worst, 1e-4f) << "part from " << part.first;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Resampled,
                         testing::Values(ResampledCase{"wav_24bit_192000_mono", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 192000, 1, 44100},
                                         ResampledCase{"flac_16bit_97000_stereo", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 97000, 2, 44100},
                                         ResampledCase{"wav_float_2500_mono", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2500, 1, 4000},
                                         ResampledCase{"ogg_vorbis_48000_mono", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 1, 44100}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Channels mixed to their mean.

struct MixCase {
    int channels;
    int rate;
    int format;
};

// libsndfile's own float reading of a file, interleaved: what a 16-bit file read as integers and
// scaled must give again.
std::vector<float> floatsOf(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return {};
    std::vector<float> x(static_cast<std::size_t>(info.frames * info.channels));
    x.resize(static_cast<std::size_t>(sf_readf_float(file, x.data(), info.frames) * info.channels));
    sf_close(file);
    return x;
}

class Mixing : public testing::TestWithParam<MixCase> {};

// At 44100 Hz nothing is resampled: every sample is the mean of its frame's channels as libsndfile
// reads them (for 16-bit sound a wrong scale, 1/32767, is off by 1.5e-5 near full scale).
TEST_P(Mixing, EverySampleIsTheMeanOfItsChannels)
{
    const MixCase c = GetParam();
    const TempFolder folder;
    std::mt19937 gen(c.channels);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    constexpr int Frames = 44100;
    std::vector<float> x(static_cast<std::size_t>(Frames) * c.channels);
    for (float& v : x)
        v = value(gen);
    const int type = c.format & SF_FORMAT_TYPEMASK;
    const std::string path = folder.file(type == SF_FORMAT_FLAC ? "mix.flac" : type == SF_FORMAT_AIFF ? "mix.aiff" : "mix.wav");
    ASSERT_TRUE(soundfiles::write(path, x, c.rate, c.channels, c.format));
    x = floatsOf(path);
    ASSERT_EQ(x.size(), static_cast<std::size_t>(Frames) * c.channels);

    const recording::Decoded d = recording::readSoundFile(path);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.channels, c.channels);
    ASSERT_EQ(d.samples.size(), static_cast<std::size_t>(Frames));
    for (std::size_t i = 0; i < d.samples.size(); ++i) {
        double mean = 0.0;
        for (int ch = 0; ch < c.channels; ++ch)
            mean += x[i * c.channels + ch];
        mean /= c.channels;
        ASSERT_NEAR(d.samples[i], mean, 1e-6) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Channels, Mixing,
                         testing::Values(MixCase{2, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
                                         MixCase{3, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
                                         MixCase{6, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
                                         MixCase{1, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                                         MixCase{2, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                                         MixCase{3, 44100, SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
                                         MixCase{2, 44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_16}),
                         [](const auto& info) {
                             const bool pcm16 = (info.param.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
                             const int type = info.param.format & SF_FORMAT_TYPEMASK;
                             return std::to_string(info.param.channels) + "_channels_"
                                    + (type == SF_FORMAT_FLAC ? "flac" : type == SF_FORMAT_AIFF ? "aiff" : "wav")
                                    + (pcm16 ? "_16_bit" : "_float");
                         });

// Resampled, the mix is still the mean: a tone at 0.6 on the left and at -0.2 on the right (the same
// tone inverted) comes out at 0.2; were one channel dropped or the two summed, it would not.
TEST(MixingResampled, OppositeChannelsLeaveTheirMean)
{
    const TempFolder folder;
    const std::vector<float> left = soundfiles::tone(1000.0, 0.6, 2.0, 48000);
    std::vector<float> x(left.size() * 2);
    for (std::size_t i = 0; i < left.size(); ++i) {
        x[2 * i] = left[i];
        x[2 * i + 1] = -left[i] / 3.0f;
    }
    const std::string path = folder.file("gegenphase.wav");
    ASSERT_TRUE(soundfiles::write(path, x, 48000, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    const recording::Decoded d = recording::readSoundFile(path);
    ASSERT_TRUE(d.ok) << d.error;
    const Tone t = measureTone(d.samples, TargetRate, 1000.0);
    EXPECT_NEAR(t.frequency, 1000.0, 0.1);
    EXPECT_NEAR(t.amplitude, 0.2, 0.002);
}

// ---- The 8-bit bytes of a capture.

TEST(CaptureBytes, ScaleRoundAndClipAsTheCapture)
{
    const struct {
        float x;
        std::uint8_t byte;
    } cases[] = {
        {0.0f, 128},         {0.5f, 192},          {-0.5f, 64},          {-1.0f, 0},
        {1.0f, 255},         {127.0f / 128, 255},  {126.0f / 128, 254},  {-127.0f / 128, 1},
        {1.0f / 256, 129},   {-1.0f / 256, 127},   {0.99f / 256, 128},   {1.01f / 256, 129},
        {3.0f / 256, 130},   {-3.0f / 256, 126},   {2.0f, 255},          {-2.0f, 0},
        {std::numeric_limits<float>::infinity(), 255}, {-std::numeric_limits<float>::infinity(), 0},
        {std::numeric_limits<float>::quiet_NaN(), 128},
    };
    std::vector<float> x;
    for (const auto& c : cases)
        x.push_back(c.x);
    const std::vector<std::uint8_t> bytes = recording::toCaptureBytes(x);
    ASSERT_EQ(bytes.size(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        EXPECT_EQ(int(bytes[i]), int(cases[i].byte)) << "x = " << x[i];
    EXPECT_TRUE(recording::toCaptureBytes({}).empty());
}

// An 8-bit file at the capture's rate gives back exactly the bytes it holds.
TEST(CaptureBytes, EightBitFileGivesBackItsBytes)
{
    const TempFolder folder;
    std::vector<std::uint8_t> written;
    for (int round = 0; round < 20; ++round)
        for (int b = 0; b < 256; ++b)
            written.push_back(static_cast<std::uint8_t>(b));
    const std::string path = folder.file("acht-bit.wav");
    soundfiles::writeBytes8(path, written, 44100);
    const recording::Decoded d = recording::readSoundFile(path);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.samples.front(), -1.0f);
    EXPECT_EQ(recording::toCaptureBytes(d.samples), written);
}

// ---- Progress and cancelling.

class Progress : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(soundfiles::write(path, soundfiles::tone(440.0, 0.5, 20.0, 48000, 2), 48000, 2,
                                      SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    }
    TempFolder folder;
    std::string path = folder.file("zwanzig-sekunden.wav");
};

TEST_F(Progress, RisesBetweenChunksToTheWhole)
{
    std::vector<double> seen;
    const recording::Decoded d = recording::readSoundFile(path, [&](double f) {
        seen.push_back(f);
        return true;
    });
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_NEAR(d.seconds(), 20.0, 1e-3);
    ASSERT_GE(seen.size(), 10u) << "20 s of stereo come in many chunks";
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_GE(seen[i], 0.0);
        EXPECT_LE(seen[i], 1.0);
        if (i > 0) {
            EXPECT_GE(seen[i], seen[i - 1]);
        }
    }
    EXPECT_LT(seen.front(), 0.2);
    EXPECT_DOUBLE_EQ(seen.back(), 1.0);
}

TEST_F(Progress, FalseCancelsAtOnce)
{
    for (const int calls : {1, 3}) {
        int made = 0;
        const recording::Decoded d = recording::readSoundFile(path, [&](double) { return ++made < calls; });
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.error, "Das Lesen wurde abgebrochen.");
        EXPECT_EQ(made, calls) << "no call after the one that cancelled";
    }
}

// Two reads at once on worker threads give what one read alone gives.
TEST_F(Progress, ReadsOnTwoThreadsAgree)
{
    const recording::Decoded alone = recording::readSoundFile(path);
    ASSERT_TRUE(alone.ok) << alone.error;
    recording::Decoded a, b;
    std::thread first([&] { a = recording::readSoundFile(path); });
    std::thread second([&] { b = recording::readSoundFile(path); });
    first.join();
    second.join();
    EXPECT_TRUE(a.ok && b.ok);
    EXPECT_EQ(a.samples, alone.samples);
    EXPECT_EQ(b.samples, alone.samples);
}

// ---- Broken files.

// An MP3 file with a stretch of damaged frames a third into it: libsndfile's decoder ends there,
// and the rest is read on by FFmpeg from the same sample, as a player skips the damage. All but
// the damaged stretch comes back, kept and scanned alike, the tone unmoved on both sides of the damage.
TEST(DamagedFiles, Mp3IsReadOnPastItsDamage)
{
    const TempFolder folder;
    const std::string path = folder.file("beschaedigt.mp3");
    constexpr double Seconds = 6.0, Hz = 1000.0;
    ASSERT_TRUE(soundfiles::write(path, soundfiles::tone(Hz, 0.5, Seconds, 44100), 44100, 1, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III));
    const auto size = static_cast<std::streamoff>(std::filesystem::file_size(path));
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        std::mt19937 gen(53);
        std::string noise(2048, '\0');
        for (char& c : noise)
            c = static_cast<char>(gen());
        file.seekp(size / 3);
        file.write(noise.data(), static_cast<std::streamsize>(noise.size()));
    }
    const recording::Decoded d = recording::readSoundFileAtOwnRate(path);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.format, "MP3");
    // libsndfile alone ends before the damage, at 1.5 s. What is lost is the damaged bytes' share of
    // the sound (a pure tone packs tightly: 2 KB of 25 KB are 0.49 s) and the frames after it that
    // drew on them (MP3's bit reservoir): 0.83 s here.
    EXPECT_GT(d.seconds(), Seconds * (1.0 - 2048.0 / static_cast<double>(size)) - 0.4);
    EXPECT_LT(d.seconds(), Seconds + 0.06);
    const std::size_t half = d.samples.size() / 2;
    for (const auto& [from, to] : {std::pair{std::size_t{0}, d.samples.size() / 4}, std::pair{half, d.samples.size()}}) {
        const Tone t = measureTone(std::vector<float>(d.samples.begin() + static_cast<std::ptrdiff_t>(from),
                                                      d.samples.begin() + static_cast<std::ptrdiff_t>(to)), 44100, Hz);
        EXPECT_NEAR(t.frequency, Hz, 0.1) << from;
        EXPECT_NEAR(t.amplitude, 0.5, 0.05) << from;
    }
    std::vector<float> scanned;
    const recording::Decoded scan = recording::scanSoundFile(path, [&](std::span<const float> x, const recording::Decoded&) {
        scanned.insert(scanned.end(), x.begin(), x.end());
    });
    ASSERT_TRUE(scan.ok) << scan.error;
    EXPECT_EQ(scanned, d.samples);
}

// A file cut off in the middle of its sound (a recorder that lost power) gives the sound that is
// there: nothing of it is lost for the measurement. Half of the short Ogg Vorbis file gives FFmpeg
// nothing to decode; it is refused as cut short.
TEST(CutFiles, GiveTheSoundThatIsThere)
{
    struct Cut {
        const char* name;
        int format;
        bool readable;
        const char* ffmpeg = nullptr; // options of the `ffmpeg` program that makes the file
        const char* before = nullptr;
    };
    const Cut cases[] = {
        {"halb.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
        {"halb.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true},
        {"halb.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, true},
        {"halb.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false},
        {"halb.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, true},
        // With the index at the start, as phones and "faststart" write it (at the end, it is lost: see
        // the broken files).
        {"halb.m4a", 0, true, "-c:a aac -movflags +faststart"},
        {"halb.mp4", 0, true, "-c:v mpeg4 -c:a aac -shortest -movflags +faststart", "-f lavfi -i testsrc=size=160x120:rate=10:duration=4"},
        {"halb.mkv", 0, true, "-c:a libvorbis"},
    };
    const TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.ffmpeg && !soundfiles::haveFfmpeg())
            continue;
        const std::string path = folder.file(c.name);
        std::string error;
        ASSERT_TRUE(writeCase(c, path, soundfiles::tone(1000.0, 0.5, 4.0, 48000), 48000, 1, &error)) << error;
        std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
        const recording::Decoded d = recording::readSoundFile(path);
        if (!c.readable) {
            EXPECT_FALSE(d.ok);
            EXPECT_EQ(d.error, std::string("Die Datei „") + c.name + "“ ist keine lesbare Tondatei (abgeschnitten oder beschädigt).");
            continue;
        }
        ASSERT_TRUE(d.ok) << d.error;
        // Half the bytes: about half the sound, less where headers take a larger share (Opus).
        EXPECT_GT(d.seconds(), 0.5);
        EXPECT_LT(d.seconds(), 3.0);
        const Tone t = measureTone(d.samples, TargetRate, 1000.0);
        EXPECT_NEAR(t.frequency, 1000.0, 0.1);
    }
}

// A WAV cut short keeps the length its header promises: libsndfile counts only the frames that
// are there, and the reader says how many the data chunk's size promised, whatever the frame's
// size and the chunks before the data (one of odd size, padded). A whole file, one written as a
// stream (the data's size 0xffffffff) and a FLAC file promise nothing beyond what they hold.
TEST(CutFiles, WavSaysHowLongItsHeaderPromised)
{
    struct Cut {
        const char* name;
        int format;
        int channels;
        std::uintmax_t frameBytes;
        bool cut;
        std::uint64_t promised; // frames; 0: none beyond what is there
        const char* chunk = nullptr; // a chunk put before the data, its bytes
        bool stream = false;         // the data's size 0xffffffff
    };
    constexpr int Rate = 48000;
    constexpr std::uint64_t Frames = 16 * Rate, Kept = 16320; // 16 s, 0.34 s of them
    const Cut cases[] = {
        {"kurz.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 2, true, Frames},
        {"kurz-stereo-24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 6, true, Frames},
        {"kurz-float.wav", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 2, 8, true, Frames},
        {"kurz-liste.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 2, true, Frames, "LIST\x05\0\0\0INFOx\0"},
        {"kurz-strom.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 2, true, 0, nullptr, true},
        {"ganz.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 2, false, 0},
        {"kurz.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 0, true, 0},
    };
    const TempFolder folder;
    for (const Cut& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file(c.name);
        std::string error;
        ASSERT_TRUE(soundfiles::write(path, soundfiles::tone(1000.0, 0.5, 16.0, Rate, c.channels), Rate, c.channels, c.format, &error)) << error;
        std::string bytes;
        {
            std::ifstream in(path, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        if (c.frameBytes > 0) {
            const std::size_t data = bytes.find("data");
            ASSERT_NE(data, std::string::npos);
            ASSERT_EQ(bytes.size(), data + 8 + Frames * c.frameBytes) << "nothing after the data";
            if (c.stream)
                bytes.replace(data + 4, 4, "\xff\xff\xff\xff");
            if (c.chunk)
                bytes.insert(data, c.chunk, 14);
            const std::size_t header = bytes.find("data") + 8;
            if (c.cut)
                bytes.resize(header + Kept * c.frameBytes);
        } else if (c.cut) {
            bytes.resize(bytes.size() / 2);
        }
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

        const recording::SoundFile file(path);
        ASSERT_TRUE(file.ok()) << file.error();
        EXPECT_EQ(file.info().promisedFrames, c.promised);
        if (c.frameBytes > 0) {
            EXPECT_EQ(file.info().frames, c.cut ? Kept : Frames);
            const recording::Decoded d = file.read({0.0});
            ASSERT_TRUE(d.ok) << d.error;
            EXPECT_EQ(d.samples.size(), c.cut ? Kept : Frames);
            EXPECT_EQ(d.promisedFrames, c.promised);
        }
    }
}

TEST(BadFiles, EachIsRefusedWithItsReasonOnOneLine)
{
    const TempFolder folder;
    const std::vector<soundfiles::BadFile> files = soundfiles::makeBadFiles(folder.path());
    for (const soundfiles::BadFile& f : files) {
        const recording::Decoded d = recording::readSoundFile(f.path);
        EXPECT_FALSE(d.ok) << f.name;
        EXPECT_TRUE(d.samples.empty()) << f.name;
        EXPECT_NE(d.error.find("„" + f.name + "“"), std::string::npos) << f.name << ": " << d.error;
        EXPECT_NE(d.error.find(f.expected), std::string::npos) << f.name << ": " << d.error;
        EXPECT_EQ(d.error.find('\n'), std::string::npos) << f.name << ": " << d.error;
        EXPECT_EQ(d.error.back(), '.') << f.name << ": " << d.error;
        // Read at its own rate, the file is refused for the same reason.
        const recording::Decoded own = recording::readSoundFileAtOwnRate(f.path);
        EXPECT_FALSE(own.ok) << f.name;
        EXPECT_EQ(own.error, d.error) << f.name;
        std::printf("%-26s %s\n", f.name.c_str(), d.error.c_str());
    }
}

// A folder given with a slash at its end is named all the same.
TEST(BadFiles, FolderWithTrailingSlashIsNamed)
{
    const TempFolder folder;
    const recording::Decoded d = recording::readSoundFile(folder.path() + "/");
    EXPECT_FALSE(d.ok);
    const std::string name = folder.path().substr(folder.path().rfind('/') + 1);
    EXPECT_EQ(d.error, "„" + name + "“ ist ein Ordner.");
}

// Each refusal is a kind with what its message needs, and the message is that kind said in German.
TEST(BadFiles, EachRefusalIsAKindItsMessageSays)
{
    using Kind = recording::ReadError::Kind;
    const TempFolder folder;
    struct Word {
        const char* expected;
        Kind kind;
    };
    const Word words[] = {{"fehlt", Kind::Missing}, {"Ordner", Kind::Folder}, {"leer", Kind::Empty}, {"nur Stille", Kind::OnlySilence},
                          {"keine lesbare Tondatei", Kind::Unreadable}};
    for (const soundfiles::BadFile& f : soundfiles::makeBadFiles(folder.path())) {
        const recording::SoundFile file(f.path);
        const recording::Decoded d = file.ok() ? file.read({}) : file.info();
        ASSERT_FALSE(d.ok) << f.name;
        EXPECT_NE(d.fault.kind, Kind::None) << f.name;
        EXPECT_EQ(recording::message(d.fault, f.path), d.error) << f.name;
        EXPECT_EQ(d.error, recording::readSoundFileAtOwnRate(f.path).error) << f.name;
        for (const Word& w : words) {
            if (f.expected == w.expected) {
                EXPECT_EQ(d.fault.kind, w.kind) << f.name << ": " << d.error;
            }
        }
    }
}

// A file is opened once: every reading after that works on the file as it was opened, so that it
// reads the same where its name is gone meanwhile; and readings on two threads at once, of the
// two halves, give what one reading gives.
TEST(SoundFileObject, ReadsTheFileAsOpenedWhereItsNameIsGone)
{
    const TempFolder folder;
    const int rate = 48000;
    std::vector<float> x = soundfiles::tone(440.0, 0.5, 4.0, rate, 2);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] += 0.1f * static_cast<float>(std::sin(0.001 * static_cast<double>(i * i % 100003)));
    for (const int format : {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, SF_FORMAT_OGG | SF_FORMAT_VORBIS}) {
        const std::string path = folder.file("weg" + std::to_string(format));
        ASSERT_TRUE(soundfiles::write(path, x, rate, 2, format));
        const recording::Decoded alone = recording::readSoundFileAtOwnRate(path);
        ASSERT_TRUE(alone.ok) << alone.error;
        const recording::Decoded resampled = recording::readSoundFile(path);
        ASSERT_TRUE(resampled.ok) << resampled.error;
        const recording::SoundFile file(path);
        ASSERT_TRUE(file.ok()) << file.error();
        std::filesystem::remove(path);
        const recording::Decoded whole = file.read({});
        ASSERT_TRUE(whole.ok) << format << ": " << whole.error;
        EXPECT_EQ(whole.samples, alone.samples) << format;
        const std::uint64_t half = alone.samples.size() / 2;
        std::vector<float> parts[2];
        recording::Decoded read[2];
        {
            std::jthread second([&] {
                const recording::Take take = [&](std::span<const float> c, const recording::Decoded&) {
                    parts[1].insert(parts[1].end(), c.begin(), c.end());
                };
                read[1] = file.read({0.0, half, UINT64_MAX, &take});
            });
            const recording::Take take = [&](std::span<const float> c, const recording::Decoded&) {
                parts[0].insert(parts[0].end(), c.begin(), c.end());
            };
            read[0] = file.read({0.0, 0, half, &take});
        }
        ASSERT_TRUE(read[0].ok && read[1].ok) << read[0].error << read[1].error;
        parts[0].insert(parts[0].end(), parts[1].begin(), parts[1].end());
        EXPECT_EQ(parts[0], alone.samples) << format;
        const recording::Decoded again = file.read({recording::TargetRate});
        ASSERT_TRUE(again.ok) << again.error;
        EXPECT_EQ(again.samples, resampled.samples) << format;
    }
}

// A file that changes after it was opened (cut, grown, or written anew with the same length) is
// not read as if it were the file opened: every reading after the change, whole or in part, says
// that it changed, whatever the decoder would make of the bytes now there.
TEST(SoundFileObject, ReadingAfterAChangeSaysSo)
{
    const TempFolder folder;
    const int rate = 22050;
    const std::vector<float> x = soundfiles::tone(440.0, 0.5, 6.0, rate, 1);
    struct Change {
        const char* name;
        void (*apply)(const std::string& path);
    };
    const Change changes[] = {
        {"gekürzt", [](const std::string& p) { std::filesystem::resize_file(p, std::filesystem::file_size(p) / 3); }},
        {"verlängert", [](const std::string& p) { std::ofstream(p, std::ios::binary | std::ios::app) << std::string(4096, '\x55'); }},
        {"neu geschrieben",
         [](const std::string& p) {
             std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
             f.seekp(static_cast<std::streamoff>(std::filesystem::file_size(p) / 2));
             f << std::string(4096, '\0');
             f.close();
             // Later than the opening, as a program writing the file again would be.
             std::filesystem::last_write_time(p, std::filesystem::last_write_time(p) + std::chrono::seconds(2));
         }},
    };
    struct Kind {
        const char* ending;
        int format; // 0: made by the ffmpeg program
        const char* ffmpeg;
    };
    const Kind kinds[] = {{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, nullptr},
                          {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, nullptr},
                          {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, nullptr},
                          {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, nullptr},
                          {"m4a", 0, "-c:a aac -b:a 96k"}};
    for (const Kind& k : kinds) {
        if (!k.format && !soundfiles::haveFfmpeg())
            continue;
        for (const Change& c : changes) {
            const std::string path = folder.file(std::string(c.name) + "." + k.ending);
            std::string error;
            ASSERT_TRUE(k.format ? soundfiles::write(path, x, rate, 1, k.format, &error)
                                 : soundfiles::encode(path, x, rate, 1, k.ffmpeg, &error))
                << error;
            const recording::SoundFile file(path);
            ASSERT_TRUE(file.ok()) << file.error();
            ASSERT_TRUE(file.read({}).ok) << path;
            c.apply(path);
            std::size_t taken = 0;
            const recording::Take take = [&](std::span<const float> v, const recording::Decoded&) { taken += v.size(); };
            for (const recording::Decoded& d : {file.read({}), file.read({recording::TargetRate}),
                                                 file.read({0.0, 0, UINT64_MAX, &take}),
                                                 file.read({0.0, static_cast<std::uint64_t>(rate) * 4, UINT64_MAX, &take})}) {
                EXPECT_FALSE(d.ok) << path;
                EXPECT_EQ(d.fault.kind, recording::ReadError::Kind::Changed) << path << ": " << d.error;
                EXPECT_EQ(d.error, "Die Datei „" + std::string(c.name) + "." + k.ending
                                       + "“ hat sich beim Lesen geändert (sie wurde gekürzt, verlängert oder neu geschrieben).");
            }
        }
    }
}

} // namespace
