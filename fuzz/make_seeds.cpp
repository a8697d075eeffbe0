// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the fuzz targets' seeds into the folder given: a quarter of a second of a tone, mono and
// stereo, in every format and encoding libsndfile writes here (those it refuses are left out), and
// mono in the containers of phones and cameras (M4A, MP4, MOV, 3GP, Matroska, WebM, WMA, AAC) as the
// `ffmpeg` program encodes them.

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

namespace {

struct Seed {
    const char* name;
    int format;
    int rate; // Hz
};

const Seed Seeds[] = {
    {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000},
    {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8000},
    {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8000},
    {"ima.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 8000},
    {"ms.wav", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 8000},
    {"gsm.wav", SF_FORMAT_WAV | SF_FORMAT_GSM610, 8000},
    {"ulaw.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 8000},
    {"pcm24.wavex", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 8000},
    {"pcm16.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 8000},
    {"pcm16.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 8000},
    {"pcm16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 8000},
    {"double.aiff", SF_FORMAT_AIFF | SF_FORMAT_DOUBLE, 8000},
    {"pcm16.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 8000},
    {"g721.au", SF_FORMAT_AU | SF_FORMAT_G721_32, 8000},
    {"pcm16.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 8000},
    {"alac.caf", SF_FORMAT_CAF | SF_FORMAT_ALAC_16, 8000},
    {"pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 8000},
    {"vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 8000},
    {"opus.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 8000},
    {"layer3.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 8000},
    {"pcm16.sds", SF_FORMAT_SDS | SF_FORMAT_PCM_16, 8000},
    {"pcm16.ircam", SF_FORMAT_IRCAM | SF_FORMAT_PCM_16, 8000},
    {"pcm16.nist", SF_FORMAT_NIST | SF_FORMAT_PCM_16, 8000},
    {"pcm16.voc", SF_FORMAT_VOC | SF_FORMAT_PCM_16, 8000},
    {"pcm16.paf", SF_FORMAT_PAF | SF_FORMAT_PCM_16, 8000},
    {"pcm16.svx", SF_FORMAT_SVX | SF_FORMAT_PCM_16, 8000},
    {"pcm16.mat5", SF_FORMAT_MAT5 | SF_FORMAT_PCM_16, 8000},
    {"pcm16.pvf", SF_FORMAT_PVF | SF_FORMAT_PCM_16, 8000},
    {"dpcm.xi", SF_FORMAT_XI | SF_FORMAT_DPCM_16, 8000},
    {"pcm16.htk", SF_FORMAT_HTK | SF_FORMAT_PCM_16, 8000},
    {"pcm16.avr", SF_FORMAT_AVR | SF_FORMAT_PCM_16, 8000},
    {"pcm16.wve", SF_FORMAT_WVE | SF_FORMAT_ALAW, 8000},
    {"pcm16.mpc2k", SF_FORMAT_MPC2K | SF_FORMAT_PCM_16, 44100},
};

constexpr double Seconds = 0.25;
constexpr double ToneHz = 440.0;

bool write(const std::string& path, int format, int rate, int channels)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        return false;
    const auto frames = static_cast<std::size_t>(Seconds * rate);
    std::vector<float> x(frames * channels);
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            x[i * channels + c] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * ToneHz * i / rate));
    const bool ok = sf_writef_float(file, x.data(), static_cast<sf_count_t>(frames)) == static_cast<sf_count_t>(frames);
    return sf_close(file) == 0 && ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "Aufruf: %s ORDNER\n", argv[0]);
        return 2;
    }
    int made = 0;
    for (const Seed& s : Seeds)
        for (const int channels : {1, 2}) {
            const std::string path = std::string(argv[1]) + "/" + std::to_string(channels) + "-" + s.name;
            if (write(path, s.format, s.rate, channels))
                ++made;
            else
                std::remove(path.c_str());
        }
    // Containers libsndfile does not write, encoded by the `ffmpeg` program from the mono WAV seed
    // where it is installed (scripts/install-deps.sh --test installs it): phones' and cameras' files.
    const struct {
        const char* name;
        const char* options;
    } Encoded[] = {
        {"aac.m4a", "-c:a aac"},
        {"aac-faststart.m4a", "-c:a aac -movflags +faststart"},
        {"alac.m4a", "-c:a alac"},
        {"aac.mp4", "-c:a aac"},
        {"aac.mov", "-c:a aac"},
        {"aac.3gp", "-c:a aac"},
        {"vorbis.mkv", "-c:a libvorbis"},
        {"opus.webm", "-c:a libopus"},
        {"wmav2.wma", "-c:a wmav2"},
        {"adts.aac", "-c:a aac"},
        {"g722.wav", "-c:a adpcm_g722"}, // a WAV coding libsndfile does not read
    };
    const std::string source = std::string(argv[1]) + "/1-pcm16.wav";
    if (std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") == 0)
        for (const auto& e : Encoded) {
            const std::string path = std::string(argv[1]) + "/1-" + e.name;
            const std::string command = "ffmpeg -hide_banner -nostdin -loglevel error -y -i '" + source + "' " + e.options + " '" + path + "'";
            if (std::system(command.c_str()) == 0)
                ++made;
            else
                std::remove(path.c_str());
        }
    // AMR-NB, which Debian's ffmpeg does not encode, by the `sox` program where it is installed.
    if (std::system("sox --version >/dev/null 2>&1") == 0) {
        const std::string path = std::string(argv[1]) + "/1-amrnb.amr";
        if (std::system(("sox -q '" + source + "' -t amr-nb '" + path + "'").c_str()) == 0)
            ++made;
        else
            std::remove(path.c_str());
    }
    std::printf("%d Startdateien\n", made);
    return made > 0 ? 0 : 1;
}
