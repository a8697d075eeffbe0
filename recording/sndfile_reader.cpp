// SPDX-License-Identifier: GPL-3.0-or-later
#include "sndfile_reader.h"
#include "quiet.h"

#include "analysis/room.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace recording::reading {

namespace {

// Why libsndfile refused.
Reason openError(int code, const char* text)
{
    using Is = Reason::Is;
    switch (code) {
    case SF_ERR_UNRECOGNISED_FORMAT:
        return {Is::UnknownFormat};
    case SF_ERR_MALFORMED_FILE:
        return {Is::Malformed};
    case SF_ERR_UNSUPPORTED_ENCODING:
        return {Is::UnsupportedCoding};
    default: {
        // libsndfile's texts are English: those whose cause is known are given their reason (one of
        // them blames the file's kind for what is a cut file, one names its own structure for a
        // header without a rate); any other is passed on.
        const std::string_view said = text ? text : "";
        if (said.empty() || said.find("not a regular file") != std::string_view::npos)
            return {Is::MalformedOrCut};
        if (said.find("SF_INFO struct incomplete") != std::string_view::npos)
            return {Is::NoRate};
        if (said.find("Channel count is zero") != std::string_view::npos)
            return {Is::NoChannel};
        return {Is::LibsndfileSays, std::string(said.substr(0, said.find_last_not_of(". ") + 1))};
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

// Bytes of one frame where the file's length is its frames' bytes; 0 for compressed sound.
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

// Whether `n` bytes at `offset` of the file were read into `to`.
bool readExactly(int fd, unsigned char* to, std::size_t n, std::uintmax_t offset)
{
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = pread(fd, to + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::uint32_t littleEndian32(const unsigned char* b)
{
    return b[0] | static_cast<std::uint32_t>(b[1]) << 8 | static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// Chunks of a RIFF WAV file looked at for its data chunk; the data of a file written by a recorder
// follows a few (format, fact, list, bext, ...).
constexpr int MaxRiffChunks = 64;

// The frames the data chunk of a RIFF WAV file (of `bytes` bytes) says it holds, read from the
// header itself, as libsndfile cuts its count down to what the file holds; frames of the format
// chunk's block size, else of `bytesPerFrame`. 0 where the file is no such WAV, its data chunk is
// not among the first chunks or its size is none (0 or 0xffffffff: written as a stream).
Count wavDataFrames(int fd, std::uintmax_t bytes, std::uintmax_t bytesPerFrame)
{
    unsigned char riff[12];
    if (!readExactly(fd, riff, sizeof riff, 0) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return 0;
    std::uintmax_t blockSize = bytesPerFrame;
    std::uintmax_t at = sizeof riff;
    for (int k = 0; k < MaxRiffChunks && at + 8 <= bytes; ++k) {
        unsigned char chunk[8];
        if (!readExactly(fd, chunk, sizeof chunk, at))
            return 0;
        const std::uint32_t size = littleEndian32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 14) {
            unsigned char format[14];
            if (!readExactly(fd, format, sizeof format, at + 8))
                return 0;
            if (const unsigned align = format[12] | format[13] << 8; align > 0)
                blockSize = align;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (size == 0 || size == 0xffffffffu || blockSize == 0)
                return 0;
            return static_cast<Count>(size / blockSize);
        }
        at += 8 + static_cast<std::uintmax_t>(size) + (size & 1); // chunks are padded to even sizes
    }
    return 0;
}

// Bytes libsndfile's decoding of compressed sound may take on a seek or a read without checking
// the allocation (its FLAC decoding then copies to a null pointer): the buffers of a frame of up to
// FLAC's largest block (65535 frames) of 32-bit values per channel, twice, and as much again for a
// decoder of the same file beside this one, with a megabyte to spare.
std::size_t decodingRoom(std::size_t channels)
{
    constexpr std::size_t LargestBlock = 65536; // frames
    return 2 * (2 * LargestBlock * sizeof(std::int32_t) * channels) + (1 << 20);
}

// Bytes the opening of a file may take without checking the allocation (libvorbis's reading of an
// Ogg Vorbis file's codebooks then writes through a null pointer), with room to spare.
constexpr std::size_t OpeningRoom = 4 << 20;

struct SndfileCloser {
    void operator()(SNDFILE* f) const
    {
        quietly([f] { return sf_close(f); });
    }
};

// The open file as libsndfile reads it: through its virtual I/O, each decoder with a position of
// its own, read with pread() at it, so that decoders of one file work side by side.
struct Position {
    int fd = -1;
    sf_count_t length = 0;
    sf_count_t at = 0;
};

sf_count_t lengthOf(void* data) { return static_cast<Position*>(data)->length; }

sf_count_t seekTo(sf_count_t offset, int whence, void* data)
{
    Position& p = *static_cast<Position*>(data);
    const sf_count_t base = whence == SEEK_CUR ? p.at : whence == SEEK_END ? p.length : 0;
    if (base + offset < 0)
        return -1;
    return p.at = base + offset;
}

sf_count_t readAt(void* to, sf_count_t count, void* data)
{
    Position& p = *static_cast<Position*>(data);
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t got = pread(p.fd, static_cast<char*>(to) + done, static_cast<std::size_t>(count - done), p.at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += got;
        p.at += got;
    }
    return done;
}

sf_count_t noWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t tellAt(void* data) { return static_cast<Position*>(data)->at; }

SF_VIRTUAL_IO Io{lengthOf, seekTo, readAt, noWrite, tellAt};

// 16-bit values as libsndfile's float reading scales them: x / 32768.
void toFloats(const short* in, std::size_t n, float* out)
{
    constexpr float Scale = 1.0f / 32768.0f;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(in[i]) * Scale;
}

// Mono from `n` interleaved frames of one or two channels of 16-bit values: what toFloats() and
// then mix() give, without the floats between.
void mixShorts(const short* in, std::size_t channels, std::size_t n, float* out)
{
    constexpr float Scale = 1.0f / 32768.0f;
    if (channels == 1) {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<float>(in[i]) * Scale;
    } else {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = (static_cast<float>(in[2 * i]) * Scale + static_cast<float>(in[2 * i + 1]) * Scale) * 0.5f;
    }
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

// Interleaved frames decoded chunk by chunk, as floats. 16-bit sound is read as integers and scaled
// here: libsndfile's own float reading gives the same floats (a 16-bit value times 2^-15 is exact),
// at about three times the cost.
class SndfileDecoder final : public Decoder {
public:
    SndfileDecoder(int fd, std::uintmax_t bytes)
    {
        position_.fd = fd;
        position_.length = static_cast<sf_count_t>(bytes);
    }

    // Opens the file; libsndfile's error code, SF_ERR_NO_ERROR where it is open.
    int open()
    {
        // libsndfile's error of an opening that failed is process-wide.
        const std::lock_guard lock(libraryLock());
        if (sa::memoryLimited())
            sa::ensureRoom(OpeningRoom);
        file_.reset(quietly([&] { return sf_open_virtual(&Io, SFM_READ, &info_, &position_); }));
        if (file_) {
            channels_ = static_cast<std::size_t>(std::max(1, info_.channels));
            frames_ = std::max<std::size_t>(1, ChunkValues / channels_);
            sixteenBits_ = (info_.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
            compressed_ = bytesPerFrame(info_) == 0;
            return SF_ERR_NO_ERROR;
        }
        refusal_ = openError(sf_error(nullptr), sf_strerror(nullptr));
        return sf_error(nullptr);
    }
    const SF_INFO& info() const { return info_; }
    const Reason& refusal() const { return refusal_; }

    ReadError reach(Count first) override
    {
        if (first <= 0 && fresh_)
            return {};
        fresh_ = false;
        roomToDecode();
        if (seeksExactly(info_))
            return quietly([&] { return sf_seek(file_.get(), first, SEEK_SET); }) == first ? ReadError() : unreachable(first);
        std::vector<float> dropped(frames_ * channels_);
        for (Count skipped = 0; skipped < first;) {
            const sf_count_t want = std::min(static_cast<Count>(frames_), first - skipped);
            const sf_count_t got = quietly([&] { return sf_readf_float(file_.get(), dropped.data(), want); });
            if (got <= 0)
                return unreachable(first);
            skipped += got;
        }
        return {};
    }

    std::size_t decode(float* out, std::size_t max, ReadError&) override
    {
        fresh_ = false;
        // Mono or stereo 16-bit sound goes from its integers to the mono floats in one step; only
        // other sound takes the interleaved floats on the way.
        const bool straight = sixteenBits_ && channels_ <= 2;
        if (sixteenBits_ && pcm_.empty())
            pcm_.resize(frames_ * channels_);
        if (!straight && interleaved_.empty())
            interleaved_.resize(frames_ * channels_);
        std::size_t done = 0;
        while (done < max) {
            const auto want = static_cast<sf_count_t>(std::min(frames_, max - done));
            roomToDecode();
            const sf_count_t got = quietly([&] {
                return sixteenBits_ ? sf_readf_short(file_.get(), pcm_.data(), want)
                                    : sf_readf_float(file_.get(), interleaved_.data(), want);
            });
            if (got <= 0) {
                stalled_ = sf_error(file_.get()) != SF_ERR_NO_ERROR;
                break;
            }
            const auto n = static_cast<std::size_t>(got);
            if (straight) {
                mixShorts(pcm_.data(), channels_, n, out + done);
            } else {
                if (sixteenBits_)
                    toFloats(pcm_.data(), n * channels_, interleaved_.data());
                mix(interleaved_.data(), channels_, n, out + done);
            }
            done += n;
        }
        return done;
    }

    bool stalled() const override { return stalled_; }

    ReadError nothingRead(Count) const override
    {
        if (const int code = sf_error(file_.get()); code != SF_ERR_NO_ERROR)
            return ReadError::unreadable(openError(code, sf_strerror(file_.get())));
        // A header that says "no samples" is an empty recording; one whose length cannot be found
        // and then gives nothing (an Ogg Vorbis file cut short) is broken.
        if (info_.frames == 0)
            return ReadError::of(ReadError::Kind::NoSound);
        return ReadError::unreadable(Reason::Is::CutOrDamaged);
    }

    bool fresh() const override { return fresh_; }

private:
    // Under a limit of memory, std::bad_alloc unless there is room for what libsndfile's decoding
    // of compressed sound may allocate without checking.
    void roomToDecode() const
    {
        if (compressed_ && sa::memoryLimited())
            sa::ensureRoom(decodingRoom(channels_));
    }
    ReadError unreachable(Count frame) const { return reading::unreachable(frame, info_.samplerate); }

    Position position_;
    SF_INFO info_{};
    std::unique_ptr<SNDFILE, SndfileCloser> file_;
    Reason refusal_;
    std::size_t channels_ = 1;
    std::size_t frames_ = 1; // per chunk
    bool sixteenBits_ = false;
    bool compressed_ = false;
    bool fresh_ = true;
    bool stalled_ = false;
    std::vector<float> interleaved_;
    std::vector<short> pcm_;
};

} // namespace

SndfileOpened openWithSndfile(int fd, std::uintmax_t bytes)
{
    SndfileOpened opened;
    auto decoder = std::make_unique<SndfileDecoder>(fd, bytes);
    if (const int code = decoder->open(); code != SF_ERR_NO_ERROR) {
        if (code == SF_ERR_SYSTEM) {
            opened.error = ReadError::unreadable(decoder->refusal());
            return opened;
        }
        opened.unknown = true;
        opened.refusal = decoder->refusal();
        return opened;
    }
    const SF_INFO& info = decoder->info();
    Header& h = opened.header;
    h.rate = info.samplerate;
    h.channels = info.channels > 0 ? static_cast<std::size_t>(info.channels) : 0;
    h.format = formatName(info.format);
    h.exactSeek = seeksExactly(info);
    h.claimed = info.frames > 0 && info.frames < SF_COUNT_MAX ? info.frames : 0;
    h.plausible = h.channels > 0 ? static_cast<Count>(std::min<std::uintmax_t>(bytes * FramesPerByte / h.channels,
                                                                              static_cast<std::uintmax_t>(CountMax / 2)))
                                 : 0;
    h.bytesPerFrame = bytesPerFrame(info);
    const int major = info.format & SF_FORMAT_TYPEMASK;
    if ((major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX) && h.bytesPerFrame > 0)
        if (const Count promised = wavDataFrames(fd, bytes, h.bytesPerFrame); promised > h.claimed)
            h.promised = promised;
    opened.decoder = std::move(decoder);
    opened.another = [fd, bytes]() -> std::unique_ptr<Decoder> {
        auto other = std::make_unique<SndfileDecoder>(fd, bytes);
        if (other->open() != SF_ERR_NO_ERROR)
            return nullptr;
        return other;
    };
    return opened;
}

} // namespace recording::reading
