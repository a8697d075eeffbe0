// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound_file.h"
#include "reading.h"

#include <sndfile.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <numeric>
#include <new>
#include <string_view>
#include <system_error>

namespace recording {

namespace {

namespace fs = std::filesystem;
using namespace reading;

std::string quoted(const std::string& path) { return shownName(path); }

// Why sf_open refused, in German.
std::string openError(int code, const char* text)
{
    switch (code) {
    case SF_ERR_UNRECOGNISED_FORMAT:
        return "Format unbekannt";
    case SF_ERR_MALFORMED_FILE:
        return "Aufbau fehlerhaft";
    case SF_ERR_UNSUPPORTED_ENCODING:
        return "Kodierung nicht unterstützt";
    default: {
        // libsndfile's texts are English: those whose cause is known are said in German (one of them
        // blames the file's kind for what is a cut file, one names its own structure for a header
        // without a rate); any other is passed on.
        const std::string_view said = text ? text : "";
        if (said.empty() || said.find("not a regular file") != std::string_view::npos)
            return "Aufbau fehlerhaft oder abgeschnitten";
        if (said.find("SF_INFO struct incomplete") != std::string_view::npos)
            return "der Kopf nennt keine Abtastrate";
        if (said.find("Channel count is zero") != std::string_view::npos)
            return "der Kopf nennt keinen Kanal";
        return "libsndfile meldet: " + std::string(said.substr(0, said.find_last_not_of(". ") + 1));
    }
    }
}

// The short name users see for the file's kind, as the FFmpeg module names the same kinds.
std::string formatName(int format)
{
    const int major = format & SF_FORMAT_TYPEMASK;
    const int minor = format & SF_FORMAT_SUBMASK;
    switch (major) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
        return "WAV";
    case SF_FORMAT_OGG:
        switch (minor) {
        case SF_FORMAT_VORBIS:
            return "Ogg Vorbis";
        case SF_FORMAT_OPUS:
            return "Opus";
        case SF_FORMAT_FLAC:
            return "Ogg FLAC";
        default:
            return "Ogg";
        }
    case SF_FORMAT_MPEG:
        switch (minor) {
        case SF_FORMAT_MPEG_LAYER_I:
            return "MP1";
        case SF_FORMAT_MPEG_LAYER_II:
            return "MP2";
        default:
            return "MP3";
        }
    default:
        break;
    }
    struct Known {
        int major;
        const char* shown;
    };
    static constexpr Known Names[] = {
        {SF_FORMAT_RF64, "RF64"}, {SF_FORMAT_W64, "W64"},     {SF_FORMAT_AIFF, "AIFF"},   {SF_FORMAT_AU, "AU"},
        {SF_FORMAT_CAF, "CAF"},   {SF_FORMAT_FLAC, "FLAC"},   {SF_FORMAT_PAF, "PAF"},     {SF_FORMAT_SVX, "IFF"},
        {SF_FORMAT_NIST, "NIST"}, {SF_FORMAT_VOC, "VOC"},     {SF_FORMAT_IRCAM, "IRCAM"}, {SF_FORMAT_MAT4, "MAT4"},
        {SF_FORMAT_MAT5, "MAT5"}, {SF_FORMAT_PVF, "PVF"},     {SF_FORMAT_XI, "XI"},       {SF_FORMAT_HTK, "HTK"},
        {SF_FORMAT_SDS, "SDS"},   {SF_FORMAT_AVR, "AVR"},     {SF_FORMAT_SD2, "SD2"},     {SF_FORMAT_WVE, "WVE"},
        {SF_FORMAT_MPC2K, "MPC2K"},
    };
    for (const Known& k : Names)
        if (major == k.major)
            return k.shown;
    return "Ton";
}

// libsndfile prints some findings about a broken file itself: on stdout (an SDS file's "Error A :
// 70", ALAC's "alac_pakt_read_decode … Ooops!"), and it leaves libmpg123's warnings on stderr. Where a
// reader of the program's answer would take them for it, while the library works on a file the
// process's stdout and stderr lead to /dev/null, what it left in stdout's buffer going with them;
// our own texts are written outside. Reads on several threads share one redirection: the first to
// begin makes it, the last to end undoes it (a stream that was closed is closed again).
class QuietLibrary {
public:
    QuietLibrary()
    {
        const std::lock_guard lock(state().mutex);
        if (state().users++ > 0)
            return;
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        for (int k = 0; k < 2; ++k) {
            state().saved[k] = fcntl(Streams[k], F_DUPFD_CLOEXEC, 3);
            if (null >= 0)
                dup2(null, Streams[k]);
        }
        if (null >= 0)
            close(null);
    }
    ~QuietLibrary()
    {
        const std::lock_guard lock(state().mutex);
        if (--state().users > 0)
            return;
        std::fflush(stdout);
        for (int k = 0; k < 2; ++k) {
            if (state().saved[k] >= 0) {
                dup2(state().saved[k], Streams[k]);
                close(state().saved[k]);
            } else {
                close(Streams[k]);
            }
        }
    }
    QuietLibrary(const QuietLibrary&) = delete;
    QuietLibrary& operator=(const QuietLibrary&) = delete;

private:
    static constexpr int Streams[2] = {STDOUT_FILENO, STDERR_FILENO};
    struct State {
        std::mutex mutex;
        int users = 0;
        int saved[2] = {-1, -1};
    };
    static State& state()
    {
        static State s;
        return s;
    }
};

// A library call on a file, made quietly; errno as the call left it.
template <class Call>
auto quietly(const Call& call)
{
    decltype(call()) result;
    int error = 0;
    {
        const QuietLibrary quiet;
        result = call();
        error = errno;
    }
    errno = error;
    return result;
}

struct SndfileCloser {
    void operator()(SNDFILE* f) const
    {
        quietly([f] { return sf_close(f); });
    }
};

std::uintmax_t bytesPerFrame(const SF_INFO& info)
{
    std::uintmax_t value = 0;
    switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        value = 1;
        break;
    case SF_FORMAT_PCM_16:
        value = 2;
        break;
    case SF_FORMAT_PCM_24:
        value = 3;
        break;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        value = 4;
        break;
    case SF_FORMAT_DOUBLE:
        value = 8;
        break;
    default:
        return 0;
    }
    switch (info.format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_FLAC:
    case SF_FORMAT_OGG:
    case SF_FORMAT_MPEG:
        return 0;
    default:
        return value * static_cast<std::uintmax_t>(info.channels);
    }
}

// Whether libsndfile finds a sample of this format exactly: uncompressed sound and FLAC.
bool seeksExactly(const SF_INFO& info)
{
    if (!info.seekable)
        return false;
    switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
        return false;
    default:
        break;
    }
    switch (info.format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
    case SF_FORMAT_W64:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_AU:
    case SF_FORMAT_CAF:
    case SF_FORMAT_FLAC:
        return true;
    default:
        return false;
    }
}

// ---- The FFmpeg module, aurelix-ffmpeg.so: loaded the first time a file libsndfile does not
// know is read, and kept. It lies in the build tree (for the programs built there), beside the
// program, or at its installed place relative to the installed program.

std::vector<fs::path> ffmpegModulePaths()
{
    std::error_code failure;
    const fs::path program = fs::read_symlink("/proc/self/exe", failure);
    if (failure || !program.is_absolute())
        return {};
    const fs::path folder = program.parent_path();
    std::vector<fs::path> paths;
    const std::string tree = AURELIX_BUILD_TREE "/";
    if (program.string().compare(0, tree.size(), tree) == 0)
        paths.push_back(AURELIX_FFMPEG_MODULE_BUILT);
    paths.push_back(folder / AURELIX_FFMPEG_MODULE);
    paths.push_back((folder / AURELIX_FFMPEG_MODULE_FROM_BINDIR / AURELIX_FFMPEG_MODULE).lexically_normal());
    return paths;
}

struct FfmpegModule {
    FfmpegEntry entry = nullptr;
    std::string error; // why it is not there, where entry is null
};

const FfmpegModule& ffmpegModule()
{
    static const FfmpegModule module = [] {
        FfmpegModule m;
        m.error = "der Ordner des Programms ist nicht bekannt";
        for (const fs::path& path : ffmpegModulePaths()) {
            void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handle) {
                const char* why = dlerror();
                m.error = why ? why : path.string();
                // A module that is there but does not load is the one meant: its error is the answer.
                if (access(path.c_str(), F_OK) == 0)
                    break;
                m.error = "nicht gefunden";
                continue;
            }
            if ((m.entry = reinterpret_cast<FfmpegEntry>(dlsym(handle, FfmpegEntryName))))
                break;
            const char* why = dlerror();
            m.error = why ? why : path.string();
            break;
        }
        return m;
    }();
    return module;
}

// The file read by the FFmpeg module; where the module cannot be loaded, the message says so after
// libsndfile's `reason`.
Decoded readWithFfmpeg(const std::string& path, const std::function<bool(double)>& progress, const Way& way,
                       const std::string& reason)
{
    const FfmpegModule& module = ffmpegModule();
    if (!module.entry)
        return failure(unreadable(quoted(path)) + reason + "; die Formate, die nur FFmpeg liest, fehlen: das Modul "
                       + AURELIX_FFMPEG_MODULE + " lässt sich nicht laden, " + module.error + ").");
    Decoded d;
    module.entry(FfmpegCall{&path, &progress, &way, &libraryLock(), &d});
    return d;
}

// ---- The reading, step by step: the file found and opened, its header checked, the part's start
// reached, the chunks decoded, mixed to mono, checked and handed on, and at the end what was read
// judged as a whole. Each step gives an empty text where all is well, else the message.

// An open file, what its header says and what follows from it.
struct Source {
    std::string name; // as the messages show it
    std::uintmax_t bytes = 0;
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndfileCloser> file;
    std::size_t channels = 0;
    Count maxFrames = 0; // MaxSeconds of sound
    Count claimed = 0;   // the header's length, 0 where it gives none
    Count plausible = 0; // the most the file's size can hold
    bool unknown = false; // libsndfile does not read the file: FFmpeg may
    int refusal = SF_ERR_NO_ERROR; // libsndfile's reason then
    std::string reason;             // and in German

    std::string unreadable() const { return reading::unreadable(name); }
    std::string tooLong() const { return reading::tooLong(name); }
    std::string unreachable(Count frame) const { return reading::unreachable(name, frame, info.samplerate); }
};

// Opens the file with libsndfile and checks what its header says: rate, channels, length. A file
// libsndfile does not open is marked `unknown`, with its reason: FFmpeg may know its kind, or its
// coding (a WAV file of G.722), or take a header that libsndfile finds fault with.
std::string openSource(const std::string& path, Source& s)
{
    {
        const std::lock_guard lock(libraryLock());
        errno = 0;
        s.file.reset(quietly([&] { return sf_open(path.c_str(), SFM_READ, &s.info); }));
        if (!s.file) {
            const int code = sf_error(nullptr);
            if (code == SF_ERR_SYSTEM && errno == EACCES)
                return "Die Datei " + s.name + " ist nicht lesbar (keine Berechtigung).";
            if (code == SF_ERR_SYSTEM)
                return s.unreadable() + openError(code, sf_strerror(nullptr)) + ").";
            s.unknown = true;
            s.refusal = code;
            s.reason = openError(code, sf_strerror(nullptr));
            return {};
        }
    }
    const SF_INFO& info = s.info;
    if (info.samplerate < MinRate || info.samplerate > MaxRate)
        return s.unreadable() + "Abtastrate " + std::to_string(info.samplerate) + " Hz; lesbar sind " + number(MinRate, 0)
               + " bis " + number(MaxRate, 0) + " Hz).";
    if (info.channels < 1 || info.channels > MaxChannels)
        return s.unreadable() + std::to_string(info.channels) + " Kanäle; lesbar sind 1 bis " + std::to_string(MaxChannels) + ").";

    s.channels = static_cast<std::size_t>(info.channels);
    s.maxFrames = static_cast<Count>(MaxSeconds * info.samplerate);
    // The header's length, where it gives one and the file's size can hold it.
    s.plausible = static_cast<Count>(
        std::min<std::uintmax_t>(s.bytes * FramesPerByte / s.channels, static_cast<std::uintmax_t>(CountMax / 2)));
    s.claimed = info.frames > 0 && info.frames < SF_COUNT_MAX ? info.frames : 0;
    // A claim beyond the limit refuses the file at once where its bytes hold that much sound; any
    // other header may lie (a FLAC file's length is a field of its own), and the reading finds out.
    const std::uintmax_t perFrame = bytesPerFrame(info);
    if (s.claimed > s.maxFrames && perFrame > 0 && static_cast<std::uintmax_t>(s.claimed) <= s.bytes / perFrame)
        return s.tooLong();
    return {};
}

// What is known of the file before any sound is decoded.
Decoded describe(const Source& s, const Way& way)
{
    Decoded d;
    d.sourceRate = s.info.samplerate;
    d.channels = s.info.channels;
    d.format = formatName(s.info.format);
    d.exactSeek = seeksExactly(s.info);
    d.frames = static_cast<std::uint64_t>(std::min(s.claimed, s.plausible));
    d.rate = way.ownRate ? static_cast<double>(s.info.samplerate) : way.rate;
    return d;
}

// Goes to frame `first`: sought where the format finds it exactly, else decoded from the start and
// dropped up to there (a compressed file is read twice, not kept whole).
std::string reachPart(Source& s, Count first, bool exactSeek)
{
    if (first <= 0)
        return {};
    if (exactSeek)
        return quietly([&] { return sf_seek(s.file.get(), first, SEEK_SET); }) == first ? std::string() : s.unreachable(first);
    const std::size_t dropFrames = std::max<std::size_t>(1, ChunkValues / s.channels);
    std::vector<float> dropped(dropFrames * s.channels);
    for (Count skipped = 0; skipped < first;) {
        const sf_count_t want = std::min(static_cast<Count>(dropFrames), first - skipped);
        const sf_count_t got = quietly([&] { return sf_readf_float(s.file.get(), dropped.data(), want); });
        if (got <= 0)
            return s.unreachable(first);
        skipped += got;
    }
    return {};
}

// Mono from `n` interleaved frames: the mean of the channels.
void mix(const float* in, std::size_t channels, std::size_t n, float* out)
{
    if (channels == 1) {
        std::copy(in, in + n, out);
    } else if (channels == 2) {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = (in[2 * i] + in[2 * i + 1]) * 0.5f;
    } else {
        const float scale = 1.0f / static_cast<float>(channels);
        for (std::size_t i = 0; i < n; ++i, in += channels) {
            float sum = 0.0f;
            for (std::size_t c = 0; c < channels; ++c)
                sum += in[c];
            out[i] = sum * scale;
        }
    }
}

// 16-bit values as libsndfile's float reading scales them: x / 32768.
void toFloats(const short* in, std::size_t n, float* out)
{
    constexpr float Scale = 1.0f / 32768.0f;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(in[i]) * Scale;
}

// Interleaved frames decoded chunk by chunk, as floats. 16-bit sound is read as integers and scaled
// here: libsndfile's own float reading gives the same floats (a 16-bit value times 2^-15 is exact),
// at about three times the cost.
class Decoder {
public:
    explicit Decoder(const Source& s)
        : file_(s.file.get()), channels_(s.channels), frames_(std::max<std::size_t>(1, ChunkValues / s.channels)),
          sixteenBits_((s.info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16), interleaved_(frames_ * channels_),
          pcm_(sixteenBits_ ? interleaved_.size() : 0)
    {
    }
    std::size_t chunkFrames() const { return frames_; }
    // Up to `want` (at most chunkFrames()) frames; 0 or less at the end or on an error.
    sf_count_t read(sf_count_t want)
    {
        const sf_count_t got = quietly([&] {
            return sixteenBits_ ? sf_readf_short(file_, pcm_.data(), want) : sf_readf_float(file_, interleaved_.data(), want);
        });
        if (got > 0 && sixteenBits_)
            toFloats(pcm_.data(), static_cast<std::size_t>(got) * channels_, interleaved_.data());
        return got;
    }
    const float* frames() const { return interleaved_.data(); }

private:
    SNDFILE* file_;
    std::size_t channels_;
    std::size_t frames_;
    bool sixteenBits_;
    std::vector<float> interleaved_;
    std::vector<short> pcm_;
};

// Why nothing was read.
std::string nothingRead(const Source& s)
{
    if (const int code = sf_error(s.file.get()); code != SF_ERR_NO_ERROR)
        return s.unreadable() + openError(code, sf_strerror(s.file.get())) + ").";
    // A header that says "no samples" is an empty recording; one whose length cannot be found
    // and then gives nothing (an Ogg Vorbis file cut short) is broken.
    if (s.info.frames == 0)
        return "Die Datei " + s.name + " enthält keinen Ton.";
    return s.unreadable() + "abgeschnitten oder beschädigt).";
}

// Mono samples checked and handed to the sink; empty, or the message.
std::string takeMono(const Source& s, const float* mono, std::size_t n, Count& done, std::uint32_t& peakBits, Sink& sink)
{
    done += static_cast<Count>(n);
    if (done > s.maxFrames)
        return s.tooLong();
    if (!inspect(mono, n, peakBits) || std::bit_cast<float>(peakBits) > MaxMagnitude)
        return invalidSamples(s.name);
    sink.add(n);
    if (const char* soxr = sink.pass())
        return notConverted(s.name, soxr);
    return {};
}

// Where libsndfile's decoder gives up inside a file whose header promises more (an MP3 file with a
// stretch of damaged frames: mpg123 ends there), FFmpeg's module reads on from the same frame, as a
// player does: it leaves out what it cannot decode. What it cannot read is not missed: the part
// read so far stands. Empty, or the message.
std::string readOnWithFfmpeg(const std::string& path, const Source& s, const Way& way, Count& done, std::uint32_t& peakBits,
                             Sink& sink)
{
    if (!ffmpegModule().entry)
        return {};
    std::string error;
    bool other = false; // FFmpeg sees another rate: not the sound libsndfile read
    const Take rest = [&](std::span<const float> x, const Decoded& file) {
        other = other || file.sourceRate != s.info.samplerate;
        if (other || !error.empty() || x.empty())
            return;
        float* mono = sink.room(x.size());
        std::copy(x.begin(), x.end(), mono);
        error = takeMono(s, mono, x.size(), done, peakBits, sink);
    };
    Way on;
    on.ownRate = true;
    on.take = &rest;
    on.first = way.first + done;
    on.count = way.count == CountMax ? CountMax : way.count - done;
    readWithFfmpeg(path, {}, on, {});
    return error;
}

// Decodes the part chunk by chunk into the sink; the frames read, or the message in `error`.
Count decodeInto(const std::string& path, const Source& s, Decoder& decoder, const Way& way, Decoded& d, Sink& sink,
                 const std::function<bool(double)>& progress, std::string& error)
{
    Count done = 0;
    std::uint32_t peakBits = 0;
    const auto fail = [&](std::string message) {
        error = std::move(message);
        return done;
    };
    bool stalled = false;
    while (done < way.count) {
        const sf_count_t got = decoder.read(std::min(static_cast<Count>(decoder.chunkFrames()), way.count - done));
        if (got <= 0) {
            stalled = sf_error(s.file.get()) != SF_ERR_NO_ERROR;
            break;
        }
        // Mono, the mean of the channels: straight onto the result where no resampling follows.
        const auto n = static_cast<std::size_t>(got);
        float* mono = sink.room(n);
        mix(decoder.frames(), s.channels, n, mono);
        if (std::string message = takeMono(s, mono, n, done, peakBits, sink); !message.empty())
            return fail(std::move(message));
        if (progress && !progress(s.claimed > 0 ? std::min(1.0, static_cast<double>(done) / s.claimed) : 0.0))
            return fail(Cancelled);
    }
    if (stalled && done > 0 && done < way.count && way.first + done < s.claimed)
        if (std::string message = readOnWithFfmpeg(path, s, way, done, peakBits, sink); !message.empty())
            return fail(std::move(message));
    d.peak = std::bit_cast<float>(peakBits);
    return done;
}

Decoded read(const std::string& path, const std::function<bool(double)>& progress, const Way& way)
{
    Source s;
    s.name = quoted(path);
    if (std::string error = checkPath(path, s.name, s.bytes); !error.empty())
        return failure(std::move(error));
    if (std::string error = openSource(path, s); !error.empty())
        return failure(std::move(error));
    if (s.unknown) {
        Decoded d = readWithFfmpeg(path, progress, way, s.reason);
        // A file of a kind libsndfile knows that FFmpeg does not: libsndfile's reason says more.
        if (!d.ok && s.refusal != SF_ERR_UNRECOGNISED_FORMAT && d.error.ends_with("(Format unbekannt)."))
            return failure(s.unreadable() + s.reason + ").");
        return d;
    }
    Decoded d = describe(s, way);
    if (way.probe) {
        d.ok = true;
        return d;
    }
    Resampler resampler;
    if (const std::string error = resampler.create(s.info.samplerate, d.rate); !error.empty())
        return failure(notConverted(s.name, error));
    if (std::string error = reachPart(s, way.first, d.exactSeek); !error.empty())
        return failure(std::move(error));
    if (!way.take)
        reserveKept(d, s.claimed > s.maxFrames ? 0 : std::min({s.claimed, s.plausible, way.count}), resampler.ratio());

    Decoder decoder(s);
    Sink sink(d, way, resampler);
    std::string error;
    const Count done = decodeInto(path, s, decoder, way, d, sink, progress, error);
    if (!error.empty())
        return failure(std::move(error));
    if (done == 0)
        return failure(nothingRead(s));
    if (const char* soxr = sink.finish())
        return failure(notConverted(s.name, soxr));
    if (way.whole())
        if (std::string judged = judgeWhole(s.name, done, s.info.samplerate, d.peak); !judged.empty())
            return failure(std::move(judged));
    if (progress && !progress(1.0))
        return failure(Cancelled);
    d.ok = true;
    return d;
}

Decoded guardedRead(const std::string& path, const std::function<bool(double)>& progress, const Way& way)
{
    try {
        return read(path, progress, way);
    } catch (const std::bad_alloc&) {
        return failure("Für die Datei " + quoted(path) + " reicht der Speicher nicht.");
    } catch (const std::exception& e) {
        return failure("Die Datei " + quoted(path) + " ist nicht lesbar (" + e.what() + ").");
    }
}

} // namespace

Decoded readSoundFile(const std::string& path, const std::function<bool(double)>& progress)
{
    return guardedRead(path, progress, Way{});
}

Decoded readSoundFileAtOwnRate(const std::string& path, const std::function<bool(double)>& progress)
{
    return guardedRead(path, progress, Way{true});
}

Decoded readSoundFileAt(const std::string& path, double rate)
{
    Way way;
    way.rate = rate;
    return guardedRead(path, {}, way);
}

Decoded scanSoundFile(const std::string& path, const Take& take)
{
    return guardedRead(path, {}, Way{true, &take});
}

Decoded scanSoundFileAt(const std::string& path, double rate, const Take& take, const std::function<bool(double)>& progress)
{
    Way way;
    way.take = &take;
    way.rate = rate;
    return guardedRead(path, progress, way);
}

Decoded readSoundFilePart(const std::string& path, std::uint64_t first, std::uint64_t count, const Take& take)
{
    const auto limit = static_cast<std::uint64_t>(CountMax);
    return guardedRead(path, {}, Way{true, &take, static_cast<Count>(std::min(first, limit)),
                                     static_cast<Count>(std::min(count, limit))});
}

Decoded readSoundFilePartAt(const std::string& path, double rate, std::uint64_t first, std::uint64_t count, const Take& take)
{
    const Decoded file = probeSoundFile(path);
    if (!file.ok || file.sourceRate == rate)
        return file.ok ? readSoundFilePart(path, first, count, take) : file;
    // The resampler's phase repeats every `period` samples of the file, `periodOut` of the result:
    // started at such a point before the part it gives the samples of the whole file's resampling
    // there, once its filter has settled in the lead-in, which is dropped.
    const auto from = static_cast<std::uint64_t>(file.sourceRate), to = static_cast<std::uint64_t>(std::llround(rate));
    if (to < 1 || static_cast<double>(to) != rate)
        return failure("Die Datei " + quoted(path) + " lässt sich nicht umrechnen (Abtastrate " + std::to_string(rate) + " Hz).");
    const std::uint64_t common = std::gcd(from, to), period = from / common, periodOut = to / common;
    const std::uint64_t lead = static_cast<std::uint64_t>(std::ceil(ResamplerLeadIn * rate));
    const std::uint64_t periods = (first > lead ? first - lead : 0) / periodOut;
    std::uint64_t skip = first - periods * periodOut;
    const auto limit = static_cast<std::uint64_t>(CountMax);
    // Frames of the file for the lead-in, the part and as much again after it as the lead-in, where
    // the part's end is not the file's.
    const long double frames = (static_cast<long double>(skip) + count + lead) * period / periodOut + 1;
    const std::uint64_t read = frames >= static_cast<long double>(limit) ? limit : static_cast<std::uint64_t>(frames);
    std::uint64_t left = count;
    const Take part = [&](std::span<const float> x, const Decoded& d) {
        const std::size_t dropped = static_cast<std::size_t>(std::min<std::uint64_t>(skip, x.size()));
        skip -= dropped;
        x = x.subspan(dropped);
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, x.size()));
        left -= n;
        if (n > 0)
            take(x.first(n), d);
    };
    Way way{false, &part, static_cast<Count>(std::min(periods * period, limit)), static_cast<Count>(read)};
    way.rate = rate;
    return guardedRead(path, {}, way);
}

Decoded probeSoundFile(const std::string& path)
{
    Way way{true};
    way.probe = true;
    return guardedRead(path, {}, way);
}

std::vector<std::uint8_t> toCaptureBytes(std::span<const float> samples)
{
    std::vector<std::uint8_t> bytes;
    appendCaptureBytes(samples, bytes);
    return bytes;
}

void appendCaptureBytes(std::span<const float> samples, std::vector<std::uint8_t>& bytes)
{
    const std::size_t at = bytes.size();
    bytes.resize(at + samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float x = samples[i];
        // NaN is silence; everything beyond full scale is clipped as the capture clips it.
        const double v = std::isnan(x) ? 128.0 : std::clamp(std::round(static_cast<double>(x) * 128.0) + 128.0, 0.0, 255.0);
        bytes[at + i] = static_cast<std::uint8_t>(v);
    }
}

} // namespace recording
