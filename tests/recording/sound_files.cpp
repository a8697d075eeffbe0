// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound_files.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>

namespace soundfiles {

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, unsigned v)
{
    b.push_back(v & 0xff);
    b.push_back((v >> 8) & 0xff);
}
void put32(Bytes& b, std::uint32_t v)
{
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}
void put32be(Bytes& b, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back((v >> shift) & 0xff);
}
void putText(Bytes& b, const char* text)
{
    while (*text)
        b.push_back(static_cast<std::uint8_t>(*text++));
}

// A canonical 44-byte WAV header with whatever it is told to claim.
Bytes wavHeader(unsigned tag, unsigned channels, std::uint32_t rate, unsigned bits, std::uint32_t dataBytes)
{
    Bytes b;
    putText(b, "RIFF");
    put32(b, dataBytes > 0xffffffffu - 36 ? 0xffffffffu : 36 + dataBytes);
    putText(b, "WAVEfmt ");
    put32(b, 16);
    put16(b, tag);
    put16(b, channels);
    put32(b, rate);
    put32(b, static_cast<std::uint32_t>(static_cast<std::uint64_t>(rate) * channels * bits / 8));
    put16(b, channels * bits / 8);
    put16(b, bits);
    putText(b, "data");
    put32(b, dataBytes);
    return b;
}

// 16-bit noise samples at a sound's level, as bytes.
Bytes loudBytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> value(-20000, 20000);
    Bytes b;
    for (std::size_t i = 0; i < n / 2; ++i)
        put16(b, static_cast<unsigned>(value(gen)) & 0xffff);
    return b;
}

void save(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

Bytes load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The first `keep` bytes of a good file of `format`.
Bytes cutGoodFile(const std::string& folder, int format, int rate, std::size_t keep)
{
    const std::string path = folder + "/.whole";
    if (!write(path, tone(1000.0, 0.5, 2.0, rate, 2), rate, 2, format))
        throw std::runtime_error("libsndfile cannot write the format to cut");
    Bytes b = load(path);
    fs::remove(path);
    b.resize(std::min(keep, b.size()));
    return b;
}

} // namespace

bool write(const std::string& path, const std::vector<float>& interleaved, int rate, int channels, int format,
           std::string* error)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        if (error)
            *error = sf_strerror(nullptr);
        return false;
    }
    // In chunks: libsndfile's Vorbis writer crashes on minutes of sound handed over at once.
    constexpr sf_count_t Chunk = 1 << 16;
    const auto frames = static_cast<sf_count_t>(interleaved.size() / channels);
    bool ok = true;
    for (sf_count_t at = 0; ok && at < frames; at += Chunk) {
        const sf_count_t n = std::min(Chunk, frames - at);
        ok = sf_writef_float(file, interleaved.data() + at * channels, n) == n;
    }
    if (!ok && error)
        *error = sf_strerror(file);
    sf_close(file);
    return ok;
}

bool haveFfmpeg()
{
    static const bool there = std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") == 0;
    return there;
}

namespace {

// The sound as a 32-bit float WAV, the input of the programs that encode it.
void saveFloatWav(const std::string& input, const std::vector<float>& interleaved, int rate, int channels)
{
    Bytes b = wavHeader(3, static_cast<unsigned>(channels), static_cast<std::uint32_t>(rate), 32,
                        static_cast<std::uint32_t>(interleaved.size() * sizeof(float)));
    const std::size_t at = b.size();
    b.resize(at + interleaved.size() * sizeof(float));
    for (std::size_t i = 0; i < interleaved.size(); ++i) {
        const auto bits = std::bit_cast<std::uint32_t>(interleaved[i]);
        for (int k = 0; k < 4; ++k)
            b[at + 4 * i + k] = static_cast<std::uint8_t>(bits >> (8 * k));
    }
    save(input, b);
}

// Runs `command`, its words kept in `said`; whether it made `path`.
bool made(const std::string& command, const std::string& path, const std::string& said, const char* program, std::string* error)
{
    const bool ok = std::system((command + " >'" + said + "' 2>&1").c_str()) == 0 && fs::exists(path);
    if (!ok && error) {
        const Bytes words = load(said);
        *error = std::string(program) + ": " + std::string(words.begin(), words.end());
    }
    fs::remove(said);
    return ok;
}

} // namespace

bool encode(const std::string& path, const std::vector<float>& interleaved, int rate, int channels, const std::string& options,
            std::string* error, const std::string& before)
{
    const std::string input = path + ".in.wav";
    saveFloatWav(input, interleaved, rate, channels);
    const std::string command = "ffmpeg -hide_banner -nostdin -loglevel error -y " + before + " -i '" + input + "' " + options + " '" + path + "'";
    const bool ok = made(command, path, path + ".ffmpeg.txt", "ffmpeg", error);
    fs::remove(input);
    return ok;
}

bool haveSox()
{
    static const bool there = std::system("sox --version >/dev/null 2>&1") == 0;
    return there;
}

bool soxEncode(const std::string& path, const std::vector<float>& interleaved, int rate, int channels, const std::string& options,
               std::string* error)
{
    const std::string input = path + ".in.wav";
    saveFloatWav(input, interleaved, rate, channels);
    const bool ok = made("sox -q '" + input + "' " + options + " '" + path + "'", path, path + ".sox.txt", "sox", error);
    fs::remove(input);
    return ok;
}

void writeBytes8(const std::string& path, const std::vector<std::uint8_t>& bytes, unsigned rate)
{
    Bytes b = wavHeader(1, 1, rate, 8, static_cast<std::uint32_t>(bytes.size()));
    b.insert(b.end(), bytes.begin(), bytes.end());
    save(path, b);
}

std::vector<float> tone(double hz, double amplitude, double seconds, int rate, int channels)
{
    const auto n = static_cast<std::size_t>(std::llround(seconds * rate));
    std::vector<float> x(n * channels);
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
        for (int c = 0; c < channels; ++c)
            x[i * channels + c] = v;
    }
    return x;
}

std::vector<BadFile> makeBadFiles(const std::string& folder)
{
    std::vector<BadFile> files;
    const auto add = [&](const std::string& name, const std::string& expected, const Bytes& bytes) {
        files.push_back({name, folder + "/" + name, expected});
        save(files.back().path, bytes);
    };
    const auto addSound = [&](const std::string& name, const std::string& expected, const std::vector<float>& x,
                              int rate, int format) {
        files.push_back({name, folder + "/" + name, expected});
        if (!write(files.back().path, x, rate, 1, format))
            throw std::runtime_error("libsndfile cannot write " + name);
    };

    files.push_back({"fehlt.wav", folder + "/fehlt.wav", "fehlt"});
    files.push_back({"ordner.wav", folder + "/ordner.wav", "Ordner"});
    fs::create_directory(files.back().path);
    add("leer.wav", "leer", {});

    Bytes text;
    putText(text, "Messprotokoll: Vorbeifahrt um 14:02, etwa 50 km/h, 5 m Abstand.\n");
    add("notiz.wav", "keine lesbare Tondatei", text);
    std::mt19937 gen(7);
    Bytes noise(4096);
    for (auto& b : noise)
        b = static_cast<std::uint8_t>(gen());
    add("zufall.wav", "keine lesbare Tondatei", noise);

    // Cut short: in the header, right after it, and after a few samples.
    const Bytes good = wavHeader(1, 1, 44100, 16, 88200);
    // Where libsndfile refuses a file at its opening, FFmpeg is asked too, and its reason is kept
    // where libsndfile's is English or vaguer (marked "FFmpeg's reason" below: libsndfile says
    // "No 'data' chunk marker", "Too many channels specified", "Malformed 'fmt ' chunk", "unknown
    // error in flac decoder"...). libsndfile's is kept where FFmpeg does not know the kind at all.
    add("kopf-abgeschnitten.wav", "keine lesbare Tondatei", Bytes(good.begin(), good.begin() + 30)); // FFmpeg's reason
    add("ohne-daten.wav", "keinen Ton", wavHeader(1, 1, 44100, 16, 0));
    Bytes few = good;
    const Bytes tenSamples = loudBytes(20, 1);
    few.insert(few.end(), tenSamples.begin(), tenSamples.end());
    add("zehn-werte.wav", "zu wenig Ton", few);

    // Headers that claim the absurd, each followed by a second of loud sound.
    const Bytes second = loudBytes(88200, 2);
    const auto withSound = [&](Bytes header) {
        header.insert(header.end(), second.begin(), second.end());
        return header;
    };
    add("rate-0.wav", "keine lesbare Tondatei", withSound(wavHeader(1, 1, 0, 16, 88200)));
    add("rate-1e9.wav", "Abtastrate", withSound(wavHeader(1, 1, 1000000000u, 16, 88200)));
    add("rate-100.wav", "Abtastrate", withSound(wavHeader(1, 1, 100, 16, 88200)));
    add("kanaele-0.wav", "keine lesbare Tondatei", withSound(wavHeader(1, 0, 44100, 16, 88200)));
    add("kanaele-65535.wav", "65535 Kanäle", withSound(wavHeader(1, 65535, 44100, 16, 88200)));              // FFmpeg's reason
    add("bits-0.wav", "Kodierung nicht unterstützt", withSound(wavHeader(1, 1, 44100, 0, 88200)));              // FFmpeg's reason
    add("kodierung-unbekannt.wav", "Kodierung nicht unterstützt", withSound(wavHeader(0x1234, 1, 44100, 16, 88200))); // FFmpeg's reason
    // 4 GB of data claimed, 1 KB there: what is there is read, and it is too short.
    Bytes huge = wavHeader(1, 1, 44100, 16, 0xfffffff0u);
    const Bytes kilobyte = loudBytes(1024, 3);
    huge.insert(huge.end(), kilobyte.begin(), kilobyte.end());
    add("4gb-in-1kb.wav", "zu wenig Ton", huge);
    // AU: 32-bit fields, so 100000 channels can be claimed.
    Bytes au;
    putText(au, ".snd");
    put32be(au, 24);
    put32be(au, 88200);
    put32be(au, 3); // 16-bit linear
    put32be(au, 44100);
    put32be(au, 100000);
    au.insert(au.end(), second.begin(), second.end());
    add("kanaele-100000.au", "100000 Kanäle", au); // FFmpeg's reason

    // Good headers over bad contents.
    addSound("stille.wav", "nur Stille", std::vector<float>(88200, 0.0f), 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    std::vector<float> nan = tone(1000.0, 0.5, 1.0, 44100);
    nan[1000] = std::numeric_limits<float>::quiet_NaN();
    addSound("keine-zahl.wav", "ungültige Abtastwerte", nan, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    std::vector<float> infinite = tone(1000.0, 0.5, 1.0, 44100);
    infinite[5000] = std::numeric_limits<float>::infinity();
    addSound("unendlich.wav", "ungültige Abtastwerte", infinite, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // Three hours and a minute at 1000 Hz, 8 bits: 10.9 MB of real sound, too long all the same.
    Bytes longer = wavHeader(1, 1, 1000, 8, (3 * 3600 + 60) * 1000);
    longer.resize(longer.size() + (3 * 3600 + 60) * 1000, 128);
    for (std::size_t i = 44; i < longer.size(); i += 2)
        longer[i] = 200;
    add("drei-stunden.wav", "zu lang", longer);

    // Compressed files cut short inside their headers.
    add("abgeschnitten.flac", "Aufbau fehlerhaft oder abgeschnitten", cutGoodFile(folder, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 60)); // FFmpeg's reason
    add("abgeschnitten.ogg", "abgeschnitten oder beschädigt", cutGoodFile(folder, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 200)); // FFmpeg's reason
    add("abgeschnitten.opus", "abgeschnitten oder beschädigt", cutGoodFile(folder, SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 200)); // FFmpeg's reason
    add("abgeschnitten.mp3", "", cutGoodFile(folder, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 100));

    // Lists of other files and addresses, a good recording beside them: FFmpeg could follow them
    // (a playlist, a concatenation list), the reader opens nothing but the file named.
    if (!write(folder + "/gut.wav", tone(1000.0, 0.5, 1.0, 44100), 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16))
        throw std::runtime_error("libsndfile cannot write gut.wav");
    Bytes playlist;
    putText(playlist, "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:1.0,\ngut.wav\n"
                      "#EXTINF:1.0,\nhttp://127.0.0.1:9/weg.wav\n#EXT-X-ENDLIST\n");
    add("liste.m3u8", "verweist auf andere Dateien", playlist);
    Bytes concat;
    putText(concat, "ffconcat version 1.0\nfile 'gut.wav'\nfile 'gut.wav'\n");
    add("liste.ffconcat", "verweist auf andere Dateien", concat);

    // MP4 and M4A as phones and cameras write them, cut and overwritten; and a video without sound.
    if (!haveFfmpeg())
        return files;
    const auto encoded = [&](const std::string& name, const std::string& options, const std::string& before = {}) {
        const std::string path = folder + "/.whole-" + name;
        std::string error;
        if (!encode(path, tone(1000.0, 0.5, 4.0, 44100, 2), 44100, 2, options, &error, before))
            throw std::runtime_error("ffmpeg cannot make " + name + ": " + error);
        Bytes b = load(path);
        fs::remove(path);
        return b;
    };
    const std::string picture = "-f lavfi -i testsrc=size=160x120:rate=10:duration=4";
    add("ohne-ton.mp4", "keine Tonspur", encoded("ohne-ton.mp4", "-map 0:v -c:v mpeg4", picture));
    // A picture is no recording, nor the first of a numbered sequence whose others FFmpeg would open.
    add("bild001.png", "Format unbekannt", encoded("bild001.png", "-map 0:v -frames:v 1", picture));
    // The index ("moov") written at the end, as by default: half the file has sound but no index.
    Bytes m4a = encoded("halb.m4a", "-c:a aac");
    const Bytes wholeM4a = m4a;
    m4a.resize(m4a.size() / 2);
    add("halb.m4a", "keine lesbare Tondatei", m4a);
    Bytes video = encoded("halb.mp4", "-c:v mpeg4 -c:a aac -shortest", picture);
    video.resize(video.size() / 2);
    add("halb.mp4", "keine lesbare Tondatei", video);
    // The index overwritten by noise, and the file's first bytes (its "ftyp" box).
    std::mt19937 scramble(11);
    const auto overwrite = [&](Bytes b, std::size_t from, std::size_t count) {
        for (std::size_t k = from; k < std::min(b.size(), from + count); ++k)
            b[k] = static_cast<std::uint8_t>(scramble());
        return b;
    };
    const auto at = [&](const Bytes& b, const char* box) {
        const auto found = std::search(b.begin(), b.end(), box, box + 4);
        if (found == b.end())
            throw std::runtime_error(std::string("no ") + box + " box");
        return static_cast<std::size_t>(found - b.begin());
    };
    add("index-zerstoert.m4a", "keine lesbare Tondatei", overwrite(wholeM4a, at(wholeM4a, "moov") + 4, 400));
    add("kopf-zerstoert.m4a", "keine lesbare Tondatei", overwrite(wholeM4a, 0, 64));
    return files;
}

TempFolder::TempFolder()
{
    std::string pattern = (fs::temp_directory_path() / "aurelix-sound-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
}

TempFolder::~TempFolder()
{
    std::error_code ec;
    fs::remove_all(path_, ec);
}

} // namespace soundfiles
