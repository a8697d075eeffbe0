// SPDX-License-Identifier: GPL-3.0-or-later
// The module aurelix-ffmpeg.so: the sound files libsndfile does not know (M4A/AAC, MP4/MOV,
// Matroska/WebM, 3GP, WMA, raw AAC, AC-3, ...; the sound of a video too), decoded through FFmpeg's
// libavformat and libavcodec, mixed to mono and resampled with libsoxr as the reader in
// sound_file.cpp does for its own. Loaded by that reader only for such a file, so that FFmpeg and
// its libraries are mapped by no other call. Only its entry is exported.
#include "quiet.h"
#include "reading.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>

namespace recording {

namespace {

namespace fs = std::filesystem;
using namespace reading;


// FFmpeg's error code as the reason a file is not read.
Reason reasonOf(int code)
{
    using Is = Reason::Is;
    if (code == AVERROR(ENOMEM))
        throw std::bad_alloc();
    if (code == AVERROR_INVALIDDATA)
        return {Is::Malformed};
    // The end of the file where more was to come: the file was cut, or its lengths are wrong.
    if (code == AVERROR_EOF)
        return {Is::CutOrDamaged};
    // What FFmpeg's readers say of a header that points beyond the file's end.
    if (code == AVERROR(EIO) || code == AVERROR(EINVAL))
        return {Is::MalformedOrCut};
    if (code == AVERROR_DECODER_NOT_FOUND || code == AVERROR_PATCHWELCOME || code == AVERROR(ENOSYS))
        return {Is::UnsupportedCoding};
    if (code == AVERROR_DEMUXER_NOT_FOUND)
        return {Is::UnknownFormat};
    if (code == AVERROR(EPERM))
        return {Is::OtherFiles};
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    std::string said(text);
    while (!said.empty() && (said.back() == '.' || said.back() == ' '))
        said.pop_back();
    return {Is::FfmpegSays, said.empty() ? std::to_string(code) : said};
}

ReadError unreadable(Reason::Is is) { return ReadError::unreadable(is); }

// ---- The file as FFmpeg sees it: only the plain file checked here, opened through its "file"
// protocol alone. FFmpeg may not open anything else in its name: no other file, no address (a
// playlist's or a concatenation list's entries, an image sequence's neighbours).

// The file as the reader opened it, read by FFmpeg through a reading context of its own: with
// pread() at the context's own position, so that contexts of one file work side by side. A look
// at the file's header where FFmpeg refuses it.
struct PlainFile {
    int fd = -1;
    std::int64_t bytes = 0;
    std::int64_t at = 0;
};

// Bytes FFmpeg's reading context holds at once.
constexpr int IoBuffer = 1 << 16;

int readPlain(void* opaque, std::uint8_t* to, int size)
{
    PlainFile& f = *static_cast<PlainFile*>(opaque);
    for (;;) {
        const ssize_t got = pread(f.fd, to, static_cast<std::size_t>(size), f.at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return AVERROR(errno);
        if (got == 0)
            return AVERROR_EOF;
        f.at += got;
        return static_cast<int>(got);
    }
}

std::int64_t seekPlain(void* opaque, std::int64_t offset, int whence)
{
    PlainFile& f = *static_cast<PlainFile*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return f.bytes;
    case SEEK_SET:
        break;
    case SEEK_CUR:
        offset += f.at;
        break;
    case SEEK_END:
        offset += f.bytes;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (offset < 0)
        return AVERROR(EINVAL);
    return f.at = offset;
}

int refuseOtherFiles(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR(EPERM);
}

// Demuxers whose files name other files or addresses, and those of pictures and text: none of
// them is a recording.
bool refusedDemuxer(const AVInputFormat& format)
{
    if (format.flags & AVFMT_NOFILE)
        return true;
    const std::string_view name = format.name;
    if (name.size() > 5 && name.substr(name.size() - 5) == "_pipe")
        return true;
    for (const std::string_view refused : {"concat", "hls", "dash", "imf", "sdp", "rtp", "rtsp", "image2", "tty",
                                           "ffmetadata", "webm_dash_manifest", "bin", "idf", "xbin", "adf"})
        if (name == refused)
            return true;
    return false;
}

bool listsOtherFiles(const AVInputFormat& format)
{
    const std::string_view name = format.name;
    for (const std::string_view lists : {"concat", "hls", "dash", "imf", "sdp", "rtp", "rtsp", "webm_dash_manifest"})
        if (name == lists)
            return true;
    return false;
}

struct IoCloser {
    void operator()(AVIOContext* io) const
    {
        if (io)
            av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct FormatCloser {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// Whether the codec stores each sample as it is (PCM): a frame is a fixed number of bytes.
bool plainSamples(AVCodecID codec)
{
    const AVCodecDescriptor* d = avcodec_descriptor_get(codec);
    return d && (d->props & AV_CODEC_PROP_LOSSLESS) && av_get_exact_bits_per_sample(codec) > 0;
}

// The short name users see for the file's kind: the container, and where one container holds
// several kinds (Ogg, MPEG audio), the codec.
std::string formatName(const AVFormatContext& c, AVCodecID codec, const std::string& path)
{
    const std::string_view demuxer = c.iformat->name;
    if (demuxer == "wav")
        return "WAV";
    if (demuxer == "ogg") {
        switch (codec) {
        case AV_CODEC_ID_VORBIS:
            return "Ogg Vorbis";
        case AV_CODEC_ID_OPUS:
            return "Opus";
        case AV_CODEC_ID_FLAC:
            return "Ogg FLAC";
        case AV_CODEC_ID_SPEEX:
            return "Ogg Speex";
        default:
            return "Ogg";
        }
    }
    if (demuxer == "mp3") {
        switch (codec) {
        case AV_CODEC_ID_MP1:
            return "MP1";
        case AV_CODEC_ID_MP2:
            return "MP2";
        default:
            return "MP3";
        }
    }
    if (demuxer.substr(0, 4) == "mov,") {
        const AVDictionaryEntry* brand = av_dict_get(c.metadata, "major_brand", nullptr, 0);
        const std::string_view b = brand && brand->value ? brand->value : "";
        if (b.substr(0, 2) == "qt")
            return "MOV";
        if (b.substr(0, 3) == "3gp" || b.substr(0, 3) == "3g2")
            return "3GP";
        if (b.substr(0, 3) == "M4A" || b.substr(0, 3) == "M4B")
            return "M4A";
        return "MP4";
    }
    if (demuxer.substr(0, 8) == "matroska") {
        std::string lower = fs::path(path).extension().string();
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
        return lower == ".webm" ? "WebM" : "Matroska";
    }
    if (demuxer == "asf") {
        switch (codec) {
        case AV_CODEC_ID_WMAV1:
        case AV_CODEC_ID_WMAV2:
        case AV_CODEC_ID_WMAPRO:
        case AV_CODEC_ID_WMALOSSLESS:
        case AV_CODEC_ID_WMAVOICE:
            return "WMA";
        default:
            return "ASF";
        }
    }
    struct Known {
        std::string_view demuxer, shown;
    };
    static constexpr Known Names[] = {
        {"aiff", "AIFF"},     {"au", "AU"},       {"caf", "CAF"},        {"flac", "FLAC"},     {"w64", "W64"},
        {"aac", "AAC"},       {"amr", "AMR"},     {"amrnb", "AMR"},      {"amrwb", "AMR"},     {"avi", "AVI"},
        {"mpegts", "MPEG-TS"}, {"mpeg", "MPEG"},  {"ac3", "AC-3"},       {"eac3", "E-AC-3"},   {"dts", "DTS"},
        {"wv", "WavPack"},    {"ape", "APE"},     {"tta", "TTA"},        {"voc", "VOC"},       {"sds", "SDS"},
        {"nistsphere", "NIST"}, {"ircam", "IRCAM"}, {"iff", "IFF"},     {"gsm", "GSM"},       {"flv", "FLV"},
    };
    for (const Known& k : Names)
        if (demuxer == k.demuxer)
            return std::string(k.shown);
    std::string shown(demuxer.substr(0, demuxer.find(',')));
    std::transform(shown.begin(), shown.end(), shown.begin(), [](unsigned char ch) { return std::toupper(ch); });
    return shown.empty() ? "Ton" : shown;
}

// ---- The reading, step by step: the file found and opened, its header checked, the part's start
// reached, the frames decoded, mixed to mono, checked and handed on, and at the end what was read
// judged as a whole. Each step gives an empty text where all is well, else the message.

// An open file, what its header says and what follows from it. The members are closed in the
// reverse order: the decoder, the demuxer, its reading context, the file.
struct Source {
    std::uintmax_t bytes = 0;
    PlainFile plain;
    std::unique_ptr<AVIOContext, IoCloser> io;
    std::unique_ptr<AVFormatContext, FormatCloser> format;
    std::unique_ptr<AVCodecContext, CodecCloser> codec;
    AVStream* stream = nullptr; // the first sound stream
    int rate = 0;
    std::size_t channels = 0;
    bool pcm = false;        // samples stored as they are
    bool headerOnly = false; // rate or channels out of bounds: no decoder opened
    Count claimed = 0;       // the header's length, 0 where it gives none
    Count plausible = 0;     // the most the file's size can hold
    std::uintmax_t bytesPerFrame = 0;

    ReadError unreachable(Count frame) const { return reading::unreachable(frame, rate); }
    // The message for FFmpeg's error `code`.
    ReadError refused(int code) const { return ReadError::unreadable(reasonOf(code)); }
    // The stream's first timestamp, from which its frames are counted.
    std::int64_t startTime() const { return stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0; }
};

// What is wrong with a WAV file's header that FFmpeg refused, said as the checks of the header
// below say it (a rate or a channel count of 0; a header cut before its sound); none where the
// file is no WAV file or nothing of that is found.
std::optional<Reason::Is> wavHeaderFault(const PlainFile& file)
{
    std::uint8_t b[512];
    const ssize_t n = pread(file.fd, b, sizeof b, 0);
    if (n < 12 || (std::memcmp(b, "RIFF", 4) != 0 && std::memcmp(b, "RF64", 4) != 0) || std::memcmp(b + 8, "WAVE", 4) != 0)
        return {};
    const auto le = [&](std::size_t at, int bytes) {
        std::uint32_t v = 0;
        for (int k = bytes - 1; k >= 0; --k)
            v = (v << 8) | b[at + static_cast<std::size_t>(k)];
        return v;
    };
    const auto end = static_cast<std::size_t>(n);
    for (std::size_t at = 12; at + 8 <= end;) {
        const std::uint32_t size = le(at + 4, 4);
        if (std::memcmp(b + at, "fmt ", 4) == 0) {
            if (size < 16 || at + 24 > end)
                break;
            if (le(at + 10, 2) == 0)
                return Reason::Is::NoChannel;
            if (le(at + 12, 4) == 0)
                return Reason::Is::NoRate;
            return {};
        }
        if (size > end)
            break;
        at += 8 + size + (size & 1);
    }
    return Reason::Is::MalformedOrCut;
}

// Opens the file with FFmpeg, finds its first sound stream and checks what its header says: rate,
// channels, length; and opens the stream's decoder.
ReadError openSource(const std::string& path, Source& s)
{
    quietFfmpegLog();
    // The file as the reader opened it: FFmpeg opens nothing by the path.
    {
        auto* buffer = static_cast<unsigned char*>(av_malloc(IoBuffer));
        if (!buffer)
            throw std::bad_alloc();
        AVIOContext* io = avio_alloc_context(buffer, IoBuffer, 0, &s.plain, readPlain, nullptr, seekPlain);
        if (!io) {
            av_free(buffer);
            throw std::bad_alloc();
        }
        s.io.reset(io);
    }

    // The kind of file from its first bytes (and its name's ending where the bytes leave a choice).
    const AVInputFormat* kind = nullptr;
    if (const int r = av_probe_input_buffer2(s.io.get(), &kind, path.c_str(), nullptr, 0, 0); r < 0 || !kind) {
        if (r == AVERROR(ENOMEM))
            throw std::bad_alloc();
        if (r < 0 && r != AVERROR_INVALIDDATA && r != AVERROR_EOF)
            return s.refused(r);
        return unreadable(wavHeaderFault(s.plain).value_or(Reason::Is::UnknownFormat));
    }
    if (listsOtherFiles(*kind))
        return unreadable(Reason::Is::OtherFiles);
    if (refusedDemuxer(*kind))
        return unreadable(Reason::Is::UnknownFormat);

    AVFormatContext* context = avformat_alloc_context();
    if (!context)
        throw std::bad_alloc();
    context->pb = s.io.get();
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    context->io_open = refuseOtherFiles;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened = avformat_open_input(&context, path.c_str(), kind, &options);
    av_dict_free(&options);
    if (opened < 0) { // the context is freed
        if (const std::optional<Reason::Is> wav = wavHeaderFault(s.plain))
            return unreadable(*wav);
        return s.refused(opened);
    }
    s.format.reset(context);
    // Where the header leaves the first sound stream's codec, rate or channels open (raw AAC, a
    // stream found only in the packets), the first packets are decoded to find them (FFmpeg's
    // look at every stream costs more than a short file's whole reading).
    const auto firstSound = [&]() -> const AVCodecParameters* {
        for (unsigned i = 0; i < context->nb_streams; ++i)
            if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                return context->streams[i]->codecpar;
        return nullptr;
    };
    const AVCodecParameters* known = firstSound();
    if (!known || known->codec_id == AV_CODEC_ID_NONE || known->sample_rate <= 0 || known->ch_layout.nb_channels <= 0)
        if (const int r = avformat_find_stream_info(context, nullptr); r < 0)
            return s.refused(r);

    bool picture = false;
    for (unsigned i = 0; i < context->nb_streams && !s.stream; ++i) {
        AVStream* stream = context->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            s.stream = stream;
        else if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            picture = true;
    }
    if (!s.stream)
        return picture ? ReadError::of(ReadError::Kind::NoSoundTrack) : unreadable(Reason::Is::UnknownFormat);
    // Only the sound stream's packets are wanted from the demuxer.
    for (unsigned i = 0; i < context->nb_streams; ++i)
        if (context->streams[i] != s.stream)
            context->streams[i]->discard = AVDISCARD_ALL;

    // The rate and the channels are checked by the reader, as every back-end's: where they are
    // out of its bounds, no decoder is opened.
    const AVCodecParameters& par = *s.stream->codecpar;
    const int channels = par.ch_layout.nb_channels;
    s.rate = par.sample_rate;
    s.channels = static_cast<std::size_t>(std::max(0, channels));
    if (par.sample_rate < MinRate || par.sample_rate > MaxRate || channels < 1 || channels > MaxChannels) {
        s.headerOnly = true;
        return {};
    }
    s.pcm = plainSamples(par.codec_id);

    const AVCodec* decoder = avcodec_find_decoder(par.codec_id);
    if (!decoder)
        return unreadable(Reason::Is::UnsupportedCoding);
    s.codec.reset(avcodec_alloc_context3(decoder));
    if (!s.codec)
        throw std::bad_alloc();
    if (const int r = avcodec_parameters_to_context(s.codec.get(), &par); r < 0)
        return s.refused(r);
    s.codec->pkt_timebase = s.stream->time_base;
    s.codec->thread_count = 1; // reads run on worker threads of their own already
    if (const int r = avcodec_open2(s.codec.get(), decoder, nullptr); r < 0)
        return s.refused(r);
    // The rate of the sound is the decoder's where it names one: Opus is always decoded at 48 kHz,
    // while Matroska and WebM give the rate of the source it was encoded from (16 kHz of speech).
    if (s.codec->sample_rate >= MinRate && s.codec->sample_rate <= MaxRate)
        s.rate = s.codec->sample_rate;

    // The header's length, where it gives one and the file's size can hold it.
    const int bytesPerFrame = s.pcm ? av_get_exact_bits_per_sample(par.codec_id) / 8 * channels : 0;
    s.plausible = static_cast<Count>(std::min<std::uintmax_t>(
        bytesPerFrame > 0 ? s.bytes / static_cast<unsigned>(bytesPerFrame) : s.bytes * FramesPerByte / s.channels,
        static_cast<std::uintmax_t>(CountMax / 2)));
    const AVRational perFrame{1, s.rate};
    if (s.stream->duration != AV_NOPTS_VALUE && s.stream->duration > 0)
        s.claimed = av_rescale_q(s.stream->duration, s.stream->time_base, perFrame);
    else if (context->duration != AV_NOPTS_VALUE && context->duration > 0)
        s.claimed = av_rescale_q(context->duration, AVRational{1, AV_TIME_BASE}, perFrame);
    s.claimed = std::clamp<Count>(s.claimed, 0, CountMax / 2);
    s.bytesPerFrame = static_cast<std::uintmax_t>(std::max(0, bytesPerFrame));
    return {};
}

// Whether a part can be sought: where every frame of the file has its exact timestamp (samples
// stored as they are, FLAC in its own container). The reading checks the timestamp it lands on.
bool seeksExactly(const Source& s)
{
    if (!(s.io->seekable & AVIO_SEEKABLE_NORMAL))
        return false;
    return s.pcm || (s.stream->codecpar->codec_id == AV_CODEC_ID_FLAC && std::string_view(s.format->iformat->name) == "flac");
}

// What the header says, for the reader.
Header headerOf(const Source& s, const std::string& path)
{
    Header h;
    h.rate = s.rate;
    h.channels = s.channels;
    if (s.headerOnly)
        return h;
    h.format = formatName(*s.format, s.stream->codecpar->codec_id, path);
    h.exactSeek = seeksExactly(s);
    h.claimed = s.claimed;
    h.plausible = s.plausible;
    h.bytesPerFrame = s.bytesPerFrame;
    return h;
}

// The sound stream's frames, decoded one after another. A packet the decoder refuses is left out
// (as a player does) and noted; the demuxer's error ends the stream.
class Frames {
public:
    explicit Frames(Source& s) : s_(s), packet_(av_packet_alloc()), frame_(av_frame_alloc())
    {
        if (!packet_ || !frame_)
            throw std::bad_alloc();
    }
    // The next frame, in frame(); false at the end.
    bool next()
    {
        if (again_) {
            again_ = false;
            return true;
        }
        int misses = 0;
        for (;;) {
            const int got = avcodec_receive_frame(s_.codec.get(), frame_.get());
            if (got >= 0)
                return true;
            if (got == AVERROR_EOF)
                return false;
            if (got != AVERROR(EAGAIN)) {
                note(got);
                if (++misses > MaxMisses)
                    return false;
                continue;
            }
            if (drained_)
                return false;
            const int read = av_read_frame(s_.format.get(), packet_.get());
            if (read < 0) {
                if (read != AVERROR_EOF)
                    note(read);
                drained_ = true;
                avcodec_send_packet(s_.codec.get(), nullptr);
                continue;
            }
            if (packet_->stream_index != s_.stream->index) {
                av_packet_unref(packet_.get());
                continue;
            }
            const int sent = avcodec_send_packet(s_.codec.get(), packet_.get());
            av_packet_unref(packet_.get());
            if (sent < 0 && sent != AVERROR(EAGAIN))
                note(sent);
        }
    }
    const AVFrame& frame() const { return *frame_; }
    // The frame just given, given once more by the next call.
    void again() { again_ = true; }
    // After a seek: nothing of before is kept.
    void restart()
    {
        avcodec_flush_buffers(s_.codec.get());
        drained_ = again_ = false;
    }
    // The first error met, 0 where none.
    int error() const { return error_; }

private:
    static constexpr int MaxMisses = 64; // frames refused in a row before the stream counts as ended

    void note(int code)
    {
        if (code == AVERROR(ENOMEM))
            throw std::bad_alloc();
        if (error_ == 0)
            error_ = code;
    }

    Source& s_;
    std::unique_ptr<AVPacket, PacketFree> packet_;
    std::unique_ptr<AVFrame, FrameFree> frame_;
    bool drained_ = false;
    bool again_ = false;
    int error_ = 0;
};

// Goes to frame `first`: sought where the format's timestamps are exact, and the samples before
// it in the frame landed on counted in `drop`; else (or where the seek lands after the part) read
// from the start, with all the frames before it to drop (a compressed file is read twice, not kept
// whole).
ReadError reachPart(Source& s, Frames& decoder, Count first, bool exactSeek, Count& drop)
{
    drop = first;
    if (first <= 0 || !exactSeek)
        return {};
    // The first packet read where FFmpeg expects it, at the start: its look at what the stream holds
    // (WAV's PCM that may be S/PDIF) is made there once, not on the packets after the seek.
    if (!decoder.next())
        return s.unreachable(first);
    const AVRational base = s.stream->time_base;
    const std::int64_t start = s.startTime();
    const std::int64_t target = start + av_rescale_rnd(first, base.den, static_cast<std::int64_t>(s.rate) * base.num, AV_ROUND_DOWN);
    if (av_seek_frame(s.format.get(), s.stream->index, target, AVSEEK_FLAG_BACKWARD) >= 0) {
        decoder.restart();
        if (decoder.next() && decoder.frame().pts != AV_NOPTS_VALUE) {
            const Count at = av_rescale_q(decoder.frame().pts - start, base, AVRational{1, s.rate});
            if (at >= 0 && at <= first) {
                decoder.again();
                drop = first - at;
                return {};
            }
        }
    }
    if (av_seek_frame(s.format.get(), s.stream->index, start, AVSEEK_FLAG_BACKWARD) < 0
        && avformat_seek_file(s.format.get(), -1, std::numeric_limits<std::int64_t>::min(), 0, 0, 0) < 0)
        return s.unreachable(first);
    decoder.restart();
    return {};
}

// Scales a sample of a frame to full scale -1..1 as the rest of the program reads sound: 8-bit
// (x - 128) / 128, integers x / 2^(bits - 1).
float scaled(std::uint8_t x) { return static_cast<float>(static_cast<int>(x) - 128) * (1.0f / 128.0f); }
float scaled(std::int16_t x) { return static_cast<float>(x) * (1.0f / 32768.0f); }
float scaled(std::int32_t x) { return static_cast<float>(x) * (1.0f / 2147483648.0f); }
float scaled(std::int64_t x) { return static_cast<float>(static_cast<double>(x) * (1.0 / 9223372036854775808.0)); }
float scaled(float x) { return x; }
float scaled(double x) { return static_cast<float>(x); }

// Mono from samples [from, from + n) of a frame: the mean of its channels.
template <class T>
void mixFrame(const AVFrame& f, bool planar, std::size_t channels, std::size_t from, std::size_t n, float* out)
{
    if (planar) {
        const auto plane = [&](std::size_t c) { return reinterpret_cast<const T*>(f.extended_data[c]) + from; };
        const T* first = plane(0);
        if (channels == 1) {
            for (std::size_t i = 0; i < n; ++i)
                out[i] = scaled(first[i]);
        } else if (channels == 2) {
            const T* second = plane(1);
            for (std::size_t i = 0; i < n; ++i)
                out[i] = (scaled(first[i]) + scaled(second[i])) * 0.5f;
        } else {
            for (std::size_t i = 0; i < n; ++i)
                out[i] = scaled(first[i]);
            for (std::size_t c = 1; c < channels; ++c) {
                const T* in = plane(c);
                for (std::size_t i = 0; i < n; ++i)
                    out[i] += scaled(in[i]);
            }
            const float scale = 1.0f / static_cast<float>(channels);
            for (std::size_t i = 0; i < n; ++i)
                out[i] *= scale;
        }
        return;
    }
    const T* in = reinterpret_cast<const T*>(f.extended_data[0]) + from * channels;
    if (channels == 1) {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = scaled(in[i]);
    } else if (channels == 2) {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = (scaled(in[2 * i]) + scaled(in[2 * i + 1])) * 0.5f;
    } else {
        const float scale = 1.0f / static_cast<float>(channels);
        for (std::size_t i = 0; i < n; ++i, in += channels) {
            float sum = scaled(in[0]);
            for (std::size_t c = 1; c < channels; ++c)
                sum += scaled(in[c]);
            out[i] = sum * scale;
        }
    }
}

// False where the frame's sample format is none of FFmpeg's plain ones.
bool mix(const AVFrame& f, std::size_t channels, std::size_t from, std::size_t n, float* out)
{
    const auto format = static_cast<AVSampleFormat>(f.format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
        mixFrame<std::uint8_t>(f, planar, channels, from, n, out);
        return true;
    case AV_SAMPLE_FMT_S16:
        mixFrame<std::int16_t>(f, planar, channels, from, n, out);
        return true;
    case AV_SAMPLE_FMT_S32:
        mixFrame<std::int32_t>(f, planar, channels, from, n, out);
        return true;
    case AV_SAMPLE_FMT_S64:
        mixFrame<std::int64_t>(f, planar, channels, from, n, out);
        return true;
    case AV_SAMPLE_FMT_FLT:
        mixFrame<float>(f, planar, channels, from, n, out);
        return true;
    case AV_SAMPLE_FMT_DBL:
        mixFrame<double>(f, planar, channels, from, n, out);
        return true;
    default:
        return false;
    }
}

// The sound from a position in the file: the frames decoded, the samples before the position
// dropped, the rest mixed to mono chunk by chunk (a frame's samples may reach into the next).
class FfmpegDecoder final : public Decoder {
public:
    explicit FfmpegDecoder(std::unique_ptr<Source> s) : s_(std::move(s)), frames_(*s_) {}

    ReadError reach(Count first) override
    {
        if (first <= 0 && fresh_)
            return {};
        used_ = 0;
        have_ = false;
        if (first <= 0 || !fresh_) {
            // Back to the start first: a decoder that has read before is where it stopped.
            drop_ = 0;
            if (av_seek_frame(s_->format.get(), s_->stream->index, s_->startTime(), AVSEEK_FLAG_BACKWARD) < 0
                && avformat_seek_file(s_->format.get(), -1, std::numeric_limits<std::int64_t>::min(), 0, 0, 0) < 0)
                return s_->unreachable(first);
            frames_.restart();
        }
        fresh_ = false;
        if (first <= 0)
            return {};
        return reachPart(*s_, frames_, first, seeksExactly(*s_), drop_);
    }

    std::size_t decode(float* out, std::size_t max, ReadError& error) override
    {
        fresh_ = false;
        std::size_t done = 0;
        while (done < max) {
            if (!have_ || used_ >= static_cast<std::size_t>(frames_.frame().nb_samples)) {
                if (!frames_.next())
                    break;
                have_ = true;
                used_ = 0;
                const AVFrame& f = frames_.frame();
                if (f.nb_samples <= 0)
                    continue;
                if (f.sample_rate > 0 && f.sample_rate != s_->rate) {
                    error = unreadable(Reason::Is::RateChanges);
                    return done;
                }
                const int channels = f.ch_layout.nb_channels;
                if (channels < 1 || channels > MaxChannels) {
                    error = ReadError::unreadable(Reason{Reason::Is::Channels, static_cast<long long>(channels)});
                    return done;
                }
                const auto skip = static_cast<std::size_t>(std::min<Count>(drop_, f.nb_samples));
                drop_ -= static_cast<Count>(skip);
                used_ = skip;
            }
            const AVFrame& f = frames_.frame();
            const std::size_t n = std::min(static_cast<std::size_t>(f.nb_samples) - used_, max - done);
            if (n == 0)
                continue;
            if (!mix(f, static_cast<std::size_t>(f.ch_layout.nb_channels), used_, n, out + done)) {
                error = unreadable(Reason::Is::UnsupportedCoding);
                return done;
            }
            used_ += n;
            done += n;
        }
        return done;
    }

    bool stalled() const override { return false; }

    // A header that says "no samples" is an empty recording; one that claims sound and then gives
    // nothing is broken.
    ReadError nothingRead(Count first) const override
    {
        if (first > 0)
            return s_->unreachable(first);
        if (const int code = frames_.error(); code != 0)
            return s_->refused(code);
        if (s_->claimed == 0)
            return ReadError::of(ReadError::Kind::NoSound);
        return unreadable(Reason::Is::CutOrDamaged);
    }

    bool fresh() const override { return fresh_; }

private:
    std::unique_ptr<Source> s_;
    Frames frames_;
    Count drop_ = 0;       // samples still to drop before the position
    bool have_ = false;    // a frame is at hand
    std::size_t used_ = 0; // of its samples
    bool fresh_ = true;
};

// The file opened with FFmpeg: its header and, where it can be decoded, a decoder at its start.
Opened open(const std::string& path, int fd, std::uintmax_t bytes)
{
    Opened opened;
    auto s = std::make_unique<Source>();
    s->bytes = bytes;
    s->plain.fd = fd;
    s->plain.bytes = static_cast<std::int64_t>(bytes);
    if (ReadError error = openSource(path, *s)) {
        opened.error = std::move(error);
        return opened;
    }
    opened.header = headerOf(*s, path);
    if (!s->headerOnly)
        opened.decoder = std::make_unique<FfmpegDecoder>(std::move(s));
    return opened;
}

} // namespace

} // namespace recording

// The entry the reader looks up: the file opened, and a memory shortage or any other exception
// turned into its error here, so that none leaves the module. The decoders are made in the
// module and live in the reader; the module stays loaded for the process's life.
extern "C" __attribute__((visibility("default"))) void aurelix_ffmpeg_open(const recording::reading::FfmpegCall& call)
{
    using namespace recording;
    const std::string& path = *call.path;
    try {
        static std::once_flag shared;
        if (call.lock)
            std::call_once(shared, [&call] { reading::shareLibraryLock(*call.lock); });
        *call.result = open(path, call.fd, call.bytes);
        call.result->another = [path, fd = call.fd, bytes = call.bytes]() -> std::unique_ptr<reading::Decoder> {
            reading::Opened again = open(path, fd, bytes);
            return std::move(again.decoder);
        };
    } catch (const std::bad_alloc&) {
        *call.result = {};
        call.result->error = ReadError::of(ReadError::Kind::NoMemory);
    } catch (const std::exception& e) {
        *call.result = {};
        call.result->error = ReadError::of(ReadError::Kind::NotReadable, e.what());
    }
}
