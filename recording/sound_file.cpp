// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound_file.h"
#include "quiet.h"
#include "reading.h"
#include "sndfile_reader.h"

#include "modules/module.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <system_error>

namespace recording {

namespace {

namespace fs = std::filesystem;
using namespace reading;

// ---- The FFmpeg module, aurelix-ffmpeg.so: loaded the first time a file libsndfile does not
// know is read, and kept. It lies in the build tree (for the programs built there), beside the
// program, or at its installed place relative to the installed program.

struct FfmpegModule {
    FfmpegEntry entry = nullptr;
    std::string error; // why it is not there, where entry is null
};

const FfmpegModule& ffmpegModule()
{
    static const FfmpegModule module = [] {
        const modules::Loaded loaded =
            modules::load(modules::placesOf(AURELIX_FFMPEG_MODULE, AURELIX_FFMPEG_MODULE_FROM_BINDIR, AURELIX_FFMPEG_MODULE_BUILT,
                                            AURELIX_BUILD_TREE),
                          FfmpegEntryName);
        FfmpegModule m;
        switch (loaded.outcome) {
        case modules::Loaded::Outcome::Loaded:
            m.entry = reinterpret_cast<FfmpegEntry>(loaded.entry);
            break;
        case modules::Loaded::Outcome::NoPlace:
            m.error = "der Ordner des Programms ist nicht bekannt";
            break;
        case modules::Loaded::Outcome::NotFound:
            m.error = "nicht gefunden";
            break;
        case modules::Loaded::Outcome::Broken:
            m.error = loaded.error;
            break;
        }
        return m;
    }();
    return module;
}

// The file opened by the FFmpeg module; where the module cannot be loaded, the message says so
// after libsndfile's `reason`.
Opened openWithFfmpeg(const std::string& path, const std::string& name, int fd, std::uintmax_t bytes,
                      const std::string& reason)
{
    Opened opened;
    const FfmpegModule& module = ffmpegModule();
    if (!module.entry) {
        opened.error = unreadable(name) + reason + "; die Formate, die nur FFmpeg liest, fehlen: das Modul "
                       + AURELIX_FFMPEG_MODULE + " lässt sich nicht laden, " + module.error + ").";
        return opened;
    }
    module.entry(FfmpegCall{&path, &name, fd, bytes, &libraryLock(), &opened});
    return opened;
}

// The checks of what the header says, the same for both back-ends: rate, channels, length.
std::string checkHeader(const std::string& name, const Header& h, std::uintmax_t bytes)
{
    if (h.rate <= 0)
        return unreadable(name) + "der Kopf nennt keine Abtastrate).";
    if (h.rate < MinRate || h.rate > MaxRate)
        return unreadable(name) + "Abtastrate " + std::to_string(h.rate) + " Hz; lesbar sind " + number(MinRate, 0) + " bis "
               + number(MaxRate, 0) + " Hz).";
    if (h.channels == 0)
        return unreadable(name) + "der Kopf nennt keinen Kanal).";
    if (h.channels > static_cast<std::size_t>(MaxChannels))
        return unreadable(name) + std::to_string(h.channels) + " Kanäle; lesbar sind 1 bis " + std::to_string(MaxChannels) + ").";
    // A claim beyond the limit refuses the file at once where its bytes hold that much sound; any
    // other header may lie (a FLAC file's length is a field of its own), and the reading finds out.
    const auto maxFrames = static_cast<Count>(MaxSeconds * h.rate);
    if (h.claimed > maxFrames && h.bytesPerFrame > 0 && static_cast<std::uintmax_t>(h.claimed) <= bytes / h.bytesPerFrame)
        return tooLong(name);
    return {};
}

} // namespace

// ---- The file opened once: its descriptor, its header, and the decoders not in use (one from the
// opening; more where readings overlap, or where a compressed file is read again from its start).
struct SoundFile::Open {
    std::string path;
    std::string name; // as the messages show it
    int fd = -1;
    std::uintmax_t bytes = 0;
    bool ffmpeg = false;
    Header header;
    std::function<std::unique_ptr<Decoder>()> another;
    Decoded info;
    Count maxFrames = 0; // MaxSeconds of sound

    mutable std::mutex lock;
    mutable std::vector<std::unique_ptr<Decoder>> idle;

    Open() = default;
    Open(const Open&) = delete;
    Open& operator=(const Open&) = delete;
    ~Open()
    {
        idle.clear();
        if (fd >= 0)
            close(fd);
    }

    std::string open(const std::string& path);

    // A decoder for a reading: one not in use where it can get to any frame (a
    // compressed file is decoded from its start, by a decoder that has decoded nothing yet), else a
    // new one over the open file. nullptr where none can be made.
    std::unique_ptr<Decoder> acquire() const
    {
        {
            const std::lock_guard hold(lock);
            for (auto k = idle.begin(); k != idle.end(); ++k)
                if (header.exactSeek || (*k)->fresh()) {
                    std::unique_ptr<Decoder> d = std::move(*k);
                    idle.erase(k);
                    return d;
                }
        }
        return another ? another() : nullptr;
    }
    // A decoder back from a reading that ended well; kept where it can serve another.
    void release(std::unique_ptr<Decoder> d) const
    {
        if (!d || (!header.exactSeek && !d->fresh()))
            return;
        const std::lock_guard hold(lock);
        idle.push_back(std::move(d));
    }

    Decoded read(const ReadRequest& request) const;
    // Where libsndfile's decoder gave up inside a file whose header promises more, FFmpeg's reads
    // on from the same frame; nullptr where it cannot.
    std::unique_ptr<Decoder> readOn(Count at) const;
};

std::string SoundFile::Open::open(const std::string& file)
{
    path = file;
    name = shownName(path);
    if (std::string error = checkPath(path, name, bytes); !error.empty())
        return error;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM)
            return "Die Datei " + name + " ist nicht lesbar (keine Berechtigung).";
        return "Die Datei " + name + " ist nicht lesbar (" + std::generic_category().message(errno) + ").";
    }
    SndfileOpened sndfile = openWithSndfile(name, fd, bytes);
    if (!sndfile.error.empty())
        return sndfile.error;
    Opened opened = std::move(sndfile);
    if (sndfile.unknown) {
        opened = openWithFfmpeg(path, name, fd, bytes, sndfile.refusal);
        // A file of a kind libsndfile knows that FFmpeg does not: libsndfile's reason says more.
        if (!opened.error.empty() && !sndfile.unrecognised && opened.error.ends_with("(Format unbekannt)."))
            return unreadable(name) + sndfile.refusal + ").";
        if (!opened.error.empty())
            return opened.error;
        ffmpeg = true;
    }
    header = opened.header;
    if (std::string error = checkHeader(name, header, bytes); !error.empty())
        return error;
    if (!opened.decoder)
        return unreadable(name) + "Format unbekannt).";
    idle.push_back(std::move(opened.decoder));
    another = std::move(opened.another);
    maxFrames = static_cast<Count>(MaxSeconds * header.rate);
    info.ok = true;
    info.sourceRate = header.rate;
    info.rate = header.rate;
    info.channels = static_cast<int>(header.channels);
    info.format = header.format;
    info.exactSeek = header.exactSeek;
    info.frames = static_cast<std::uint64_t>(std::min(header.claimed, header.plausible));
    return {};
}

std::unique_ptr<Decoder> SoundFile::Open::readOn(Count at) const
{
    if (ffmpeg || !ffmpegModule().entry)
        return nullptr;
    Opened other = openWithFfmpeg(path, name, fd, bytes, {});
    // FFmpeg sees another rate: not the sound libsndfile read.
    if (!other.error.empty() || !other.decoder || other.header.rate != header.rate)
        return nullptr;
    if (!other.decoder->reach(at).empty())
        return nullptr;
    return std::move(other.decoder);
}

// ---- The reading, the same for both back-ends: the part's start reached, the chunks decoded and
// mixed to mono by the back-end, checked and handed on, and at the end what was read judged as a
// whole. Each check gives the message where something is wrong.
Decoded SoundFile::Open::read(const ReadRequest& request) const
{
    Decoded d = info;
    d.ok = false;
    d.rate = request.rate > 0.0 ? request.rate : static_cast<double>(header.rate);
    Resampler resampler;
    if (const std::string error = resampler.create(header.rate, d.rate); !error.empty())
        return failure(notConverted(name, error));
    const auto limit = static_cast<std::uint64_t>(CountMax);
    const auto first = static_cast<Count>(std::min(request.first, limit));
    const auto count = static_cast<Count>(std::min(request.count, limit));
    std::unique_ptr<Decoder> decoder = acquire();
    if (!decoder)
        return failure(unreadable(name) + "sie lässt sich nicht noch einmal öffnen).");
    if (std::string error = decoder->reach(first); !error.empty())
        return failure(std::move(error));
    if (!request.take)
        reserveKept(d, header.claimed > maxFrames ? 0 : std::min({header.claimed, header.plausible, count}), resampler.ratio());

    Sink sink(d, request.take, resampler);
    const std::size_t chunk = std::max<std::size_t>(1, ChunkValues / header.channels);
    const Progress* progress = request.progress && *request.progress ? request.progress : nullptr;
    Count done = 0;
    std::uint32_t peakBits = 0;
    // Decodes with `from` into the sink up to the part's end; empty, or the message.
    const auto decode = [&](Decoder& from, std::string& fault) -> std::string {
        while (done < count) {
            const auto want = static_cast<std::size_t>(std::min(static_cast<Count>(chunk), count - done));
            float* mono = sink.room(want);
            const std::size_t n = from.decode(mono, want, fault);
            sink.add(want, n);
            if (!fault.empty() || n == 0)
                return {};
            done += static_cast<Count>(n);
            if (done > maxFrames)
                return tooLong(name);
            if (!inspect(mono, n, peakBits) || std::bit_cast<float>(peakBits) > MaxMagnitude)
                return invalidSamples(name);
            if (const char* soxr = sink.pass())
                return notConverted(name, soxr);
            if (progress && !(*progress)(header.claimed > 0 ? std::min(1.0, static_cast<double>(done) / header.claimed) : 0.0))
                return Cancelled;
            if (n < want)
                return {};
        }
        return {};
    };
    std::string fault;
    if (std::string error = decode(*decoder, fault); !error.empty())
        return failure(std::move(error));
    if (!fault.empty())
        return failure(std::move(fault));
    // What FFmpeg cannot read on is not missed: the part read so far stands.
    if (decoder->stalled() && done > 0 && done < count && first + done < header.claimed)
        if (std::unique_ptr<Decoder> on = readOn(first + done)) {
            std::string ignored;
            if (std::string error = decode(*on, ignored); !error.empty())
                return failure(std::move(error));
        }
    if (done == 0)
        return failure(decoder->nothingRead(first));
    if (const char* soxr = sink.finish())
        return failure(notConverted(name, soxr));
    if (request.whole())
        if (std::string judged = judgeWhole(name, done, header.rate, std::bit_cast<float>(peakBits)); !judged.empty())
            return failure(std::move(judged));
    if (progress && !(*progress)(1.0))
        return failure(Cancelled);
    d.peak = std::bit_cast<float>(peakBits);
    d.ok = true;
    release(std::move(decoder));
    return d;
}

SoundFile::SoundFile(const std::string& path) : open_(std::make_unique<Open>())
{
    try {
        if (std::string error = open_->open(path); !error.empty()) {
            auto failed = std::make_unique<Open>();
            failed->path = path;
            failed->info.error = std::move(error);
            open_ = std::move(failed);
        }
    } catch (const std::bad_alloc&) {
        open_ = std::make_unique<Open>();
        open_->path = path;
        open_->info.error = noMemory(path);
    } catch (const std::exception& e) {
        open_ = std::make_unique<Open>();
        open_->path = path;
        open_->info.error = "Die Datei " + shownName(path) + " ist nicht lesbar (" + e.what() + ").";
    }
}

SoundFile::~SoundFile() = default;
SoundFile::SoundFile(SoundFile&&) noexcept = default;
SoundFile& SoundFile::operator=(SoundFile&&) noexcept = default;

bool SoundFile::ok() const { return open_->info.ok; }
const std::string& SoundFile::error() const { return open_->info.error; }
const Decoded& SoundFile::info() const { return open_->info; }
const std::string& SoundFile::path() const { return open_->path; }

Decoded SoundFile::read(const ReadRequest& request) const
{
    if (!ok())
        return failure(error());
    try {
        return open_->read(request);
    } catch (const std::bad_alloc&) {
        return failure(noMemory(open_->path));
    } catch (const std::exception& e) {
        return failure("Die Datei " + open_->name + " ist nicht lesbar (" + e.what() + ").");
    }
}

Decoded SoundFile::readPartAt(double rate, std::uint64_t first, std::uint64_t count, const Take& take) const
{
    const Decoded& file = info();
    if (!file.ok || file.sourceRate == rate)
        return read({0.0, first, count, &take});
    // The resampler's phase repeats every `period` samples of the file, `periodOut` of the result:
    // started at such a point before the part it gives the samples of the whole file's resampling
    // there, once its filter has settled in the lead-in, which is dropped.
    const auto from = static_cast<std::uint64_t>(file.sourceRate), to = static_cast<std::uint64_t>(std::llround(rate));
    if (to < 1 || static_cast<double>(to) != rate)
        return failure("Die Datei " + open_->name + " lässt sich nicht umrechnen (Abtastrate " + std::to_string(rate) + " Hz).");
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
    return this->read({rate, std::min(periods * period, limit), read, &part});
}

Decoded readSoundFile(const std::string& path, const Progress& progress)
{
    return SoundFile(path).read({TargetRate, 0, UINT64_MAX, nullptr, &progress});
}

Decoded readSoundFileAtOwnRate(const std::string& path, const Progress& progress)
{
    return SoundFile(path).read({0.0, 0, UINT64_MAX, nullptr, &progress});
}

Decoded readSoundFileAt(const std::string& path, double rate) { return SoundFile(path).read({rate}); }

Decoded scanSoundFile(const std::string& path, const Take& take) { return SoundFile(path).read({0.0, 0, UINT64_MAX, &take}); }

Decoded scanSoundFileAt(const std::string& path, double rate, const Take& take, const Progress& progress)
{
    return SoundFile(path).read({rate, 0, UINT64_MAX, &take, &progress});
}

Decoded readSoundFilePart(const std::string& path, std::uint64_t first, std::uint64_t count, const Take& take)
{
    return SoundFile(path).read({0.0, first, count, &take});
}

Decoded readSoundFilePartAt(const std::string& path, double rate, std::uint64_t first, std::uint64_t count, const Take& take)
{
    return SoundFile(path).readPartAt(rate, first, count, take);
}

Decoded probeSoundFile(const std::string& path)
{
    const SoundFile file(path);
    return file.ok() ? file.info() : failure(file.error());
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
