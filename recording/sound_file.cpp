// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound_file.h"
#include "quiet.h"
#include "reading.h"
#include "sndfile_reader.h"

#include "modules/module.h"

#include <fcntl.h>
#include <sys/stat.h>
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

// The file opened by the FFmpeg module; where the module cannot be loaded, the error says so after
// libsndfile's `reason`.
Opened openWithFfmpeg(const std::string& path, int fd, std::uintmax_t bytes, const Reason& reason)
{
    Opened opened;
    const FfmpegModule& module = ffmpegModule();
    if (!module.entry) {
        opened.error = ReadError::unreadable(reason);
        opened.error.module = AURELIX_FFMPEG_MODULE;
        opened.error.moduleWhy = module.error;
        return opened;
    }
    module.entry(FfmpegCall{&path, fd, bytes, &libraryLock(), &opened});
    return opened;
}

// The checks of what the header says, the same for both back-ends: rate, channels, length.
ReadError checkHeader(const Header& h, std::uintmax_t bytes)
{
    using Is = Reason::Is;
    if (h.rate <= 0)
        return ReadError::unreadable(Is::NoRate);
    if (h.rate < MinRate || h.rate > MaxRate)
        return ReadError::unreadable(Reason{Is::Rate, h.rate});
    if (h.channels == 0)
        return ReadError::unreadable(Is::NoChannel);
    if (h.channels > static_cast<std::size_t>(MaxChannels))
        return ReadError::unreadable(Reason{Is::Channels, static_cast<long long>(h.channels)});
    // A claim beyond the limit refuses the file at once where its bytes hold that much sound; any
    // other header may lie (a FLAC file's length is a field of its own), and the reading finds out.
    const auto maxFrames = static_cast<Count>(MaxSeconds * h.rate);
    if (h.claimed > maxFrames && h.bytesPerFrame > 0 && static_cast<std::uintmax_t>(h.claimed) <= bytes / h.bytesPerFrame)
        return ReadError::of(ReadError::Kind::TooLong);
    return {};
}

// What tells a file that changed after it was opened: its length and its time of change (a file
// written anew in place keeps its length, not that time).
struct Stamp {
    off_t size = -1;
    timespec changed{};
    bool operator==(const Stamp& o) const
    {
        return size == o.size && changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

Stamp stampOf(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return {};
    return {st.st_size, st.st_mtim};
}
} // namespace

// ---- The file opened once: its descriptor, its header, and the decoders not in use (one from the
// opening; more where readings overlap, or where a compressed file is read again from its start).
struct SoundFile::Open {
    std::string path;
    int fd = -1;
    std::uintmax_t bytes = 0;
    bool ffmpeg = false;
    Header header;
    std::function<std::unique_ptr<Decoder>()> another;
    Decoded info;
    Count maxFrames = 0; // MaxSeconds of sound
    Stamp stamp;         // of the file as opened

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

    ReadError open(const std::string& path);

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

ReadError SoundFile::Open::open(const std::string& file)
{
    using Kind = ReadError::Kind;
    path = file;
    if (ReadError error = checkPath(path, bytes))
        return error;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM)
            return ReadError::of(Kind::NoPermission);
        return ReadError::of(Kind::NotReadable, std::generic_category().message(errno));
    }
    stamp = stampOf(fd);
    SndfileOpened sndfile = openWithSndfile(fd, bytes);
    if (sndfile.error)
        return sndfile.error;
    Opened opened = std::move(sndfile);
    if (sndfile.unknown) {
        opened = openWithFfmpeg(path, fd, bytes, sndfile.refusal);
        // A file of a kind libsndfile knows that FFmpeg does not: libsndfile's reason says more.
        if (opened.error.kind == Kind::Unreadable && opened.error.reason.is == Reason::Is::UnknownFormat
            && opened.error.module.empty() && sndfile.refusal.is != Reason::Is::UnknownFormat)
            return ReadError::unreadable(sndfile.refusal);
        if (opened.error)
            return opened.error;
        ffmpeg = true;
    }
    header = opened.header;
    if (ReadError error = checkHeader(header, bytes))
        return error;
    if (!opened.decoder)
        return ReadError::unreadable(Reason::Is::UnknownFormat);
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
    if (header.promised > header.claimed && header.claimed > 0)
        info.promisedFrames = static_cast<std::uint64_t>(header.promised);
    return {};
}

std::unique_ptr<Decoder> SoundFile::Open::readOn(Count at) const
{
    if (ffmpeg || !ffmpegModule().entry)
        return nullptr;
    Opened other = openWithFfmpeg(path, fd, bytes, {});
    // FFmpeg sees another rate: not the sound libsndfile read.
    if (other.error || !other.decoder || other.header.rate != header.rate)
        return nullptr;
    if (other.decoder->reach(at))
        return nullptr;
    return std::move(other.decoder);
}

// ---- The reading, the same for both back-ends: the part's start reached, the chunks decoded and
// mixed to mono by the back-end, checked and handed on, and at the end what was read judged as a
// whole. Each check gives the message where something is wrong.
Decoded SoundFile::Open::read(const ReadRequest& request) const
{
    using Kind = ReadError::Kind;
    // What goes wrong in a file that changed under the reading (a part no longer there, a frame
    // cut) is that change.
    const auto fail = [this](const ReadError& error) {
        const bool changed = error.kind != Kind::Cancelled && error.kind != Kind::NoMemory && stampOf(fd) != stamp;
        return failure(changed ? ReadError::of(Kind::Changed) : error, path);
    };
    Decoded d = info;
    d.ok = false;
    d.rate = request.rate > 0.0 ? request.rate : static_cast<double>(header.rate);
    Resampler resampler;
    if (const std::string error = resampler.create(header.rate, d.rate); !error.empty())
        return fail(ReadError::of(Kind::NotConverted, error));
    const auto limit = static_cast<std::uint64_t>(CountMax);
    const auto first = static_cast<Count>(std::min(request.first, limit));
    const auto count = static_cast<Count>(std::min(request.count, limit));
    std::unique_ptr<Decoder> decoder = acquire();
    if (!decoder)
        return fail(ReadError::unreadable(Reason::Is::NotReopened));
    if (ReadError error = decoder->reach(first))
        return fail(error);
    if (!request.take)
        reserveKept(d, header.claimed > maxFrames ? 0 : std::min({header.claimed, header.plausible, count}), resampler.ratio());

    Sink sink(d, request.take, resampler);
    const std::size_t chunk = std::max<std::size_t>(1, ChunkValues / header.channels);
    const Progress* progress = request.progress && *request.progress ? request.progress : nullptr;
    Count done = 0;
    std::uint32_t peakBits = 0;
    // Decodes with `from` into the sink up to the part's end; a fault of the sound the back-end
    // finds is left in `fault`.
    const auto decode = [&](Decoder& from, ReadError& fault) -> ReadError {
        while (done < count) {
            const auto want = static_cast<std::size_t>(std::min(static_cast<Count>(chunk), count - done));
            float* mono = sink.room(want);
            const std::size_t n = from.decode(mono, want, fault);
            sink.add(want, n);
            if (fault || n == 0)
                return {};
            done += static_cast<Count>(n);
            if (done > maxFrames)
                return ReadError::of(Kind::TooLong);
            if (!inspect(mono, n, peakBits) || std::bit_cast<float>(peakBits) > MaxMagnitude)
                return ReadError::of(Kind::InvalidSamples);
            if (const char* soxr = sink.pass())
                return ReadError::of(Kind::NotConverted, soxr);
            if (progress && !(*progress)(header.claimed > 0 ? std::min(1.0, static_cast<double>(done) / header.claimed) : 0.0))
                return ReadError::of(Kind::Cancelled);
            if (n < want)
                return {};
        }
        return {};
    };
    ReadError fault;
    if (ReadError error = decode(*decoder, fault))
        return fail(error);
    if (fault)
        return fail(fault);
    // What FFmpeg cannot read on is not missed: the part read so far stands.
    if (decoder->stalled() && done > 0 && done < count && first + done < header.claimed)
        if (std::unique_ptr<Decoder> on = readOn(first + done)) {
            ReadError ignored;
            if (ReadError error = decode(*on, ignored))
                return fail(error);
        }
    // A file cut, grown or written anew under the reading gives another sound than its scan did:
    // none of it is used.
    if (stampOf(fd) != stamp)
        return failure(ReadError::of(Kind::Changed), path);
    if (done == 0)
        return fail(decoder->nothingRead(first));
    if (const char* soxr = sink.finish())
        return fail(ReadError::of(Kind::NotConverted, soxr));
    if (request.whole())
        if (ReadError judged = judgeWhole(done, header.rate, std::bit_cast<float>(peakBits)))
            return fail(judged);
    if (progress && !(*progress)(1.0))
        return fail(ReadError::of(Kind::Cancelled));
    d.peak = std::bit_cast<float>(peakBits);
    d.ok = true;
    release(std::move(decoder));
    return d;
}

SoundFile::SoundFile(const std::string& path) : open_(std::make_unique<Open>())
{
    ReadError error;
    try {
        error = open_->open(path);
    } catch (const std::bad_alloc&) {
        error = ReadError::of(ReadError::Kind::NoMemory);
    } catch (const std::exception& e) {
        error = ReadError::of(ReadError::Kind::NotReadable, e.what());
    }
    if (error) {
        open_ = std::make_unique<Open>();
        open_->path = path;
        open_->info = failure(error, path);
    }
}

SoundFile::~SoundFile() = default;
SoundFile::SoundFile(SoundFile&&) noexcept = default;
SoundFile& SoundFile::operator=(SoundFile&&) noexcept = default;

bool SoundFile::ok() const { return open_->info.ok; }
const std::string& SoundFile::error() const { return open_->info.error; }
const ReadError& SoundFile::fault() const { return open_->info.fault; }
const Decoded& SoundFile::info() const { return open_->info; }
const std::string& SoundFile::path() const { return open_->path; }

Decoded SoundFile::read(const ReadRequest& request) const
{
    if (!ok())
        return open_->info;
    try {
        return open_->read(request);
    } catch (const std::bad_alloc&) {
        return failure(ReadError::of(ReadError::Kind::NoMemory), open_->path);
    } catch (const std::exception& e) {
        return failure(ReadError::of(ReadError::Kind::NotReadable, e.what()), open_->path);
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
    {
        ReadError error = ReadError::of(ReadError::Kind::RateNotWhole);
        error.value = rate;
        return failure(error, open_->path);
    }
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
    return file.info();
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
