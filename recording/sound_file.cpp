// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound_file.h"

#include <sndfile.h>
#include <soxr.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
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

// libsndfile keeps the error of a failed sf_open in a process-wide variable, and soxr's set-up is
// not documented as thread-safe: both are done under this lock.
std::mutex& libraryLock()
{
    static std::mutex lock;
    return lock;
}

// Values of all channels read at once: a chunk stays small whatever the channel count.
constexpr std::size_t ChunkValues = 1 << 16;
// No codec libsndfile reads packs more frames than this into one byte of file per channel;
// a header that claims more is not believed when reserving memory.
constexpr sf_count_t FramesPerByte = 16;

} // namespace

std::string shownName(const std::string& path)
{
    fs::path p(path);
    if (!p.has_filename())
        p = p.parent_path();
    std::string name = p.filename().string();
    if (name.empty())
        name = path;
    if (name.size() > MaxShownName) {
        // The start and the end of the name (its kind), cut between UTF-8 characters.
        const auto continuation = [&](std::size_t at) { return (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80; };
        std::size_t head = MaxShownName / 2, tail = name.size() - MaxShownName / 2;
        while (head > 0 && continuation(head))
            --head;
        while (tail < name.size() && continuation(tail))
            ++tail;
        name = name.substr(0, head) + "…" + name.substr(tail);
    }
    return "„" + name + "“";
}

namespace {

std::string quoted(const std::string& path) { return shownName(path); }

// Numbers in the messages with a decimal point in any locale (std::to_chars), as everywhere else
// in the program's texts.
std::string number(double v, int decimals)
{
    char text[400];
    const auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, decimals).ptr;
    return std::string(text, end);
}

// Two significant digits, for durations far below a second.
std::string shortNumber(double v)
{
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::general, 2).ptr;
    return std::string(text, end);
}

Decoded failure(std::string error)
{
    Decoded d;
    d.error = std::move(error);
    return d;
}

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

std::string formatName(int format)
{
    const int major = format & SF_FORMAT_TYPEMASK;
    const int minor = format & SF_FORMAT_SUBMASK;
    switch (major) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
        return "WAV";
    case SF_FORMAT_RF64:
        return "RF64";
    case SF_FORMAT_W64:
        return "W64";
    case SF_FORMAT_AIFF:
        return "AIFF";
    case SF_FORMAT_AU:
        return "AU";
    case SF_FORMAT_CAF:
        return "CAF";
    case SF_FORMAT_FLAC:
        return "FLAC";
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
    default: {
        SF_FORMAT_INFO info{};
        info.format = major;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0 && info.extension)
            return info.extension;
        return "Ton";
    }
    }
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
struct SoxrDeleter {
    void operator()(soxr_t s) const { soxr_delete(s); }
};

// Asks the kernel for huge pages under a large buffer not yet written: a minute of sound is
// 2600 small pages, and each first write to one is a page fault that costs more than the
// resampling of the page (on virtual machines many times more). Only a hint; where the kernel
// has no transparent huge pages, nothing changes.
void preferHugePages(void* data, std::size_t bytes)
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t Page = 4096;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + Page - 1) & ~(Page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(Page - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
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

// Raises `peakBits` to the bits of the largest magnitude in x and says whether all are finite.
// The magnitudes' bit patterns order as their values do (and as signed integers, the sign bit being
// cleared), an infinity or a NaN above every finite value; integer maxima vectorise where float
// comparisons with their NaN rules do not, and Lanes maxima side by side keep the vector unit busy.
bool inspect(const float* x, std::size_t n, std::uint32_t& peakBits)
{
    constexpr std::int32_t Magnitude = 0x7fffffff, Infinite = 0x7f800000;
    constexpr std::size_t Lanes = 16;
    std::int32_t lane[Lanes];
    std::fill_n(lane, Lanes, static_cast<std::int32_t>(peakBits));
    std::size_t i = 0;
    for (; i + Lanes <= n; i += Lanes)
        for (std::size_t k = 0; k < Lanes; ++k)
            lane[k] = std::max(lane[k], std::bit_cast<std::int32_t>(x[i + k]) & Magnitude);
    std::int32_t peak = *std::max_element(lane, lane + Lanes);
    for (; i < n; ++i)
        peak = std::max(peak, std::bit_cast<std::int32_t>(x[i]) & Magnitude);
    peakBits = static_cast<std::uint32_t>(peak);
    return peak < Infinite;
}

// The conversion of mono sound to another rate with libsoxr, chunk by chunk; nothing to do where
// the rates are the same.
class Resampler {
public:
    // An empty text, or why the resampler could not be made.
    std::string create(double from, double to)
    {
        ratio_ = to / from;
        if (from == to)
            return {};
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        soxr_error_t error = nullptr;
        const std::lock_guard lock(libraryLock());
        soxr_.reset(soxr_create(from, to, 1, &error, &io, &quality, &runtime));
        if (error || !soxr_)
            return error ? error : "?";
        return {};
    }
    bool active() const { return soxr_ != nullptr; }

    // Appends what the resampler gives for `n` samples (in == nullptr: the end of the input) to
    // `out`; nullptr, or soxr's error.
    const char* add(const float* in, std::size_t n, std::vector<float>& out)
    {
        for (;;) {
            // What this input can give, within the room reserved where there is room: past it the
            // whole result would be copied to grow.
            std::size_t room = static_cast<std::size_t>(std::ceil(static_cast<double>(n) * ratio_)) + 64;
            if (out.capacity() - out.size() >= 256)
                room = std::min(room, out.capacity() - out.size());
            const std::size_t at = out.size();
            out.resize(at + room);
            std::size_t used = 0, made = 0;
            const soxr_error_t error = soxr_process(soxr_.get(), in, in ? n : 0, &used, out.data() + at, room, &made);
            out.resize(at + made);
            if (error)
                return error;
            if (in) {
                in += used;
                n -= used;
                if (n == 0)
                    return nullptr;
            } else if (made < room) {
                return nullptr; // flushed
            }
        }
    }
    const char* flush(std::vector<float>& out) { return add(nullptr, 0, out); }
    double ratio() const { return ratio_; }

private:
    std::unique_ptr<std::remove_pointer_t<soxr_t>, SoxrDeleter> soxr_;
    double ratio_ = 1.0;
};

// How a file is read: resampled or at its own rate, kept or handed over, whole or a part.
struct Way {
    bool ownRate = false;
    const Take* take = nullptr; // where the sound goes instead of Decoded::samples
    sf_count_t first = 0;       // the part, in frames of the file
    sf_count_t count = SF_COUNT_MAX;
    bool probe = false; // only what the header says
    double rate = TargetRate; // Hz the sound is resampled to where not ownRate
    bool whole() const { return first == 0 && count == SF_COUNT_MAX; }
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
    sf_count_t maxFrames = 0; // MaxSeconds of sound
    sf_count_t claimed = 0;   // the header's length, 0 where it gives none
    sf_count_t plausible = 0; // the most the file's size can hold

    std::string unreadable() const { return "Die Datei " + name + " ist keine lesbare Tondatei ("; }
    std::string tooLong() const
    {
        return "Die Datei " + name + " ist zu lang (über " + number(MaxSeconds / 3600.0, 0) + " Stunden Ton).";
    }
    std::string unreachable(sf_count_t frame) const
    {
        return unreadable() + "die Stelle " + number(static_cast<double>(frame) / info.samplerate, 2) + " s ist nicht erreichbar).";
    }
};

// The path as the file system sees it: a regular file that holds bytes.
std::string checkPath(const std::string& path, Source& s)
{
    const std::string& name = s.name;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec == std::errc::permission_denied)
        return "Die Datei " + name + " ist nicht lesbar (keine Berechtigung).";
    if (ec == std::errc::too_many_symbolic_link_levels)
        return "Die Datei " + name + " ist nicht erreichbar (ihre Verweise führen im Kreis).";
    if (ec == std::errc::filename_too_long)
        return "Die Datei " + name + " ist nicht erreichbar (der Pfad ist zu lang).";
    if (status.type() == fs::file_type::not_found || ec)
        return "Die Datei " + name + " fehlt.";
    if (status.type() == fs::file_type::directory)
        return name + " ist ein Ordner.";
    if (status.type() != fs::file_type::regular)
        return name + " ist keine gewöhnliche Datei.";
    s.bytes = fs::file_size(path, ec);
    if (ec)
        return "Die Datei " + name + " ist nicht lesbar (" + ec.message() + ").";
    if (s.bytes == 0)
        return "Die Datei " + name + " ist leer.";
    return {};
}

// Opens the file with libsndfile and checks what its header says: rate, channels, length.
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
            return s.unreadable() + openError(code, sf_strerror(nullptr)) + ").";
        }
    }
    const SF_INFO& info = s.info;
    if (info.samplerate < MinRate || info.samplerate > MaxRate)
        return s.unreadable() + "Abtastrate " + std::to_string(info.samplerate) + " Hz; lesbar sind " + number(MinRate, 0)
               + " bis " + number(MaxRate, 0) + " Hz).";
    if (info.channels < 1 || info.channels > MaxChannels)
        return s.unreadable() + std::to_string(info.channels) + " Kanäle; lesbar sind 1 bis " + std::to_string(MaxChannels) + ").";

    s.channels = static_cast<std::size_t>(info.channels);
    s.maxFrames = static_cast<sf_count_t>(MaxSeconds * info.samplerate);
    // The header's length, where it gives one and the file's size can hold it.
    s.plausible = static_cast<sf_count_t>(
        std::min<std::uintmax_t>(s.bytes * FramesPerByte / s.channels, static_cast<std::uintmax_t>(SF_COUNT_MAX / 2)));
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
std::string reachPart(Source& s, sf_count_t first, bool exactSeek)
{
    if (first <= 0)
        return {};
    if (exactSeek)
        return quietly([&] { return sf_seek(s.file.get(), first, SEEK_SET); }) == first ? std::string() : s.unreachable(first);
    const std::size_t dropFrames = std::max<std::size_t>(1, ChunkValues / s.channels);
    std::vector<float> dropped(dropFrames * s.channels);
    for (sf_count_t skipped = 0; skipped < first;) {
        const sf_count_t want = std::min(static_cast<sf_count_t>(dropFrames), first - skipped);
        const sf_count_t got = quietly([&] { return sf_readf_float(s.file.get(), dropped.data(), want); });
        if (got <= 0)
            return s.unreachable(first);
        skipped += got;
    }
    return {};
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

// Where the mono sound goes: onto the result or to a Take, resampled on the way where asked.
class Sink {
public:
    Sink(Decoded& d, const Way& way, Resampler& resampler, std::size_t chunkFrames)
        : d_(d), take_(way.take), resampler_(resampler), mono_(straight() ? 0 : chunkFrames)
    {
    }
    // Room for the mono of `n` frames: straight on the result where it is kept as it is.
    float* room(std::size_t n)
    {
        if (!straight())
            return mono_.data();
        d_.samples.resize(d_.samples.size() + n);
        return d_.samples.data() + d_.samples.size() - n;
    }
    // The `n` samples written to room(n) handed on; nullptr, or soxr's error.
    const char* pass(std::size_t n)
    {
        if (straight())
            return nullptr;
        if (!take_)
            return resampler_.add(mono_.data(), n, d_.samples);
        if (!resampler_.active()) {
            (*take_)(std::span<const float>(mono_.data(), n), d_);
            return nullptr;
        }
        converted_.clear();
        const char* error = resampler_.add(mono_.data(), n, converted_);
        if (!converted_.empty())
            (*take_)(std::span<const float>(converted_), d_);
        return error;
    }
    // The resampler's last samples; nullptr, or soxr's error.
    const char* finish()
    {
        if (!resampler_.active())
            return nullptr;
        if (!take_)
            return resampler_.flush(d_.samples);
        converted_.clear();
        const char* error = resampler_.flush(converted_);
        if (!converted_.empty())
            (*take_)(std::span<const float>(converted_), d_);
        return error;
    }

private:
    bool straight() const { return !take_ && !resampler_.active(); }

    Decoded& d_;
    const Take* take_;
    Resampler& resampler_;
    std::vector<float> mono_;
    std::vector<float> converted_;
};

// Memory for the samples kept, reserved for the whole part once: growing would copy them.
void reserveKept(Decoded& d, const Source& s, const Way& way, double ratio)
{
    const sf_count_t expected = s.claimed > s.maxFrames ? 0 : std::min({s.claimed, s.plausible, way.count});
    d.samples.reserve(static_cast<std::size_t>(std::ceil(static_cast<double>(expected) * ratio)) + 64);
    preferHugePages(d.samples.data(), d.samples.capacity() * sizeof(float));
}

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

// A part may be short or quiet; a whole file must hold sound.
std::string judgeWhole(const Source& s, sf_count_t frames, float peak)
{
    const double seconds = static_cast<double>(frames) / s.info.samplerate;
    if (seconds < MinSeconds)
        return "Die Datei " + s.name + " enthält zu wenig Ton (" + shortNumber(seconds) + " s; nötig sind " + number(MinSeconds, 2)
               + " s).";
    if (peak <= SilencePeak)
        return "Die Datei " + s.name + " enthält nur Stille.";
    return {};
}

const char* const Cancelled = "Das Lesen wurde abgebrochen.";

// Decodes the part chunk by chunk into the sink; the frames read, or the message in `error`.
sf_count_t decodeInto(const Source& s, Decoder& decoder, const Way& way, Decoded& d, Sink& sink,
                      const std::function<bool(double)>& progress, std::string& error)
{
    sf_count_t done = 0;
    std::uint32_t peakBits = 0;
    while (done < way.count) {
        const sf_count_t got = decoder.read(std::min(static_cast<sf_count_t>(decoder.chunkFrames()), way.count - done));
        if (got <= 0)
            break;
        done += got;
        if (done > s.maxFrames) {
            error = s.tooLong();
            return done;
        }
        // Mono, the mean of the channels: straight onto the result where no resampling follows.
        const auto n = static_cast<std::size_t>(got);
        float* mono = sink.room(n);
        mix(decoder.frames(), s.channels, n, mono);
        if (!inspect(mono, n, peakBits) || std::bit_cast<float>(peakBits) > MaxMagnitude) {
            error = "Die Datei " + s.name + " enthält ungültige Abtastwerte (unendlich, keine Zahl oder mehr als das "
                    + number(MaxMagnitude, 0) + "-Fache des Vollausschlags).";
            return done;
        }
        if (const char* soxr = sink.pass(n)) {
            error = "Die Datei " + s.name + " lässt sich nicht umrechnen (soxr: " + soxr + ").";
            return done;
        }
        if (progress && !progress(s.claimed > 0 ? std::min(1.0, static_cast<double>(done) / s.claimed) : 0.0)) {
            error = Cancelled;
            return done;
        }
    }
    d.peak = std::bit_cast<float>(peakBits);
    return done;
}

Decoded read(const std::string& path, const std::function<bool(double)>& progress, const Way& way)
{
    Source s;
    s.name = quoted(path);
    if (std::string error = checkPath(path, s); !error.empty())
        return failure(std::move(error));
    if (std::string error = openSource(path, s); !error.empty())
        return failure(std::move(error));
    Decoded d = describe(s, way);
    if (way.probe) {
        d.ok = true;
        return d;
    }
    Resampler resampler;
    if (const std::string error = resampler.create(s.info.samplerate, d.rate); !error.empty())
        return failure("Die Datei " + s.name + " lässt sich nicht umrechnen (soxr: " + error + ").");
    if (std::string error = reachPart(s, way.first, d.exactSeek); !error.empty())
        return failure(std::move(error));
    if (!way.take)
        reserveKept(d, s, way, resampler.ratio());

    Decoder decoder(s);
    Sink sink(d, way, resampler, decoder.chunkFrames());
    std::string error;
    const sf_count_t done = decodeInto(s, decoder, way, d, sink, progress, error);
    if (!error.empty())
        return failure(std::move(error));
    if (done == 0)
        return failure(nothingRead(s));
    if (const char* soxr = sink.finish())
        return failure("Die Datei " + s.name + " lässt sich nicht umrechnen (soxr: " + soxr + ").");
    if (way.whole())
        if (std::string judged = judgeWhole(s, done, d.peak); !judged.empty())
            return failure(std::move(judged));
    if (progress && !progress(1.0))
        return failure(Cancelled);
    d.ok = true;
    return d;
}

} // namespace

double Decoded::seconds() const { return static_cast<double>(samples.size()) / rate; }

namespace {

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
    const auto limit = static_cast<std::uint64_t>(SF_COUNT_MAX);
    return guardedRead(path, {}, Way{true, &take, static_cast<sf_count_t>(std::min(first, limit)),
                                     static_cast<sf_count_t>(std::min(count, limit))});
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
    const auto limit = static_cast<std::uint64_t>(SF_COUNT_MAX);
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
    Way way{false, &part, static_cast<sf_count_t>(std::min(periods * period, limit)), static_cast<sf_count_t>(read)};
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
