// SPDX-License-Identifier: GPL-3.0-or-later
// The capture's bytes written as FLAC and as WAV, both with 8-bit samples: read back by libsndfile,
// every byte comes back as it was (all 256 values, a tone, a length that fills no whole frame),
// at 44100 Hz, mono, in the format the kind names; the kind follows the name's suffix.

#include "recording/sound_writer.h"
#include "sound_files.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

using recording::SoundFileKind;

// Every byte value, then a 1 kHz tone at nearly full scale, 50001 bytes in all (no multiple of a
// FLAC frame or of the capture's blocks).
std::vector<std::uint8_t> captureBytes()
{
    std::vector<std::uint8_t> bytes;
    for (int v = 0; v < 256; ++v)
        bytes.push_back(static_cast<std::uint8_t>(v));
    while (bytes.size() < 50001) {
        const double t = static_cast<double>(bytes.size()) / 44100.0;
        bytes.push_back(static_cast<std::uint8_t>(std::lround(128.0 + 127.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * t))));
    }
    return bytes;
}

struct Kind {
    const char* name;
    SoundFileKind kind;
    int sndfileFormat; // what libsndfile finds in the file
    const char* magic; // the file's first bytes
};

void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

class SoundWriter : public ::testing::TestWithParam<Kind> {};

TEST_P(SoundWriter, BytesComeBackExactly)
{
    const Kind& k = GetParam();
    const std::vector<std::uint8_t> bytes = captureBytes();
    const recording::EncodedSound file = recording::encodeCaptureBytes(bytes, 44100, k.kind);
    ASSERT_TRUE(file.ok) << file.error;
    ASSERT_GE(file.bytes.size(), 4u);
    EXPECT_EQ(std::string(file.bytes.begin(), file.bytes.begin() + 4), k.magic);

    soundfiles::TempFolder folder;
    const std::string path = folder.file(std::string("ton.") + k.name);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.bytes.data()),
                                                static_cast<std::streamsize>(file.bytes.size()));
    SF_INFO info{};
    SNDFILE* sound = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, k.sndfileFormat);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.channels, 1);
    ASSERT_EQ(info.frames, static_cast<sf_count_t>(bytes.size()));
    std::vector<short> samples(bytes.size() + 1);
    EXPECT_EQ(sf_read_short(sound, samples.data(), static_cast<sf_count_t>(samples.size())), info.frames);
    sf_close(sound);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        ASSERT_EQ(samples[i], (bytes[i] - 128) * 256) << "byte " << i;

    // The same sound gives the same file.
    EXPECT_EQ(recording::encodeCaptureBytes(bytes, 44100, k.kind).bytes, file.bytes);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SoundWriter,
                         ::testing::Values(Kind{"flac", SoundFileKind::Flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_S8, "fLaC"},
                                           Kind{"wav", SoundFileKind::Wav, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, "RIFF"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SoundFileKindOf, TheNamesSuffix)
{
    struct Row {
        const char* name;
        SoundFileKind kind;
    };
    const Row rows[] = {
        {"ton.wav", SoundFileKind::Wav},          {"/tmp/TON.WAV", SoundFileKind::Wav},
        {"ton.flac", SoundFileKind::Flac},        {"ton", SoundFileKind::Flac},
        {"ton.wav.flac", SoundFileKind::Flac},    {"ordner.wav/ton", SoundFileKind::Flac},
        {"ton.flac.wav", SoundFileKind::Wav},     {".wav", SoundFileKind::Wav},
    };
    for (const Row& row : rows)
        EXPECT_EQ(recording::soundFileKindOf(row.name), row.kind) << row.name;
}

} // namespace
