// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace recording {

namespace {

constexpr int IoBufferBytes = 64 * 1024;  // FFmpeg's write buffer in front of the memory file
constexpr int PcmFrameSamples = 4096;     // samples per frame where the encoder leaves it open (PCM)

// The program speaks for itself; FFmpeg's own lines on stderr would only repeat its reasons.
void quietLog()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

struct FormatFree {
    void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct IoFree {
    void operator()(AVIOContext* io) const
    {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};

// The file being written: FFmpeg writes forwards and goes back to fill in the sizes (WAV) and the
// stream's header with its length and checksum (FLAC).
struct MemoryFile {
    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;
};

int writeToMemory(void* opaque, std::uint8_t* data, int size)
{
    auto& file = *static_cast<MemoryFile*>(opaque);
    try {
        const std::size_t end = file.position + static_cast<std::size_t>(size);
        if (end > file.bytes.size())
            file.bytes.resize(end);
        std::memcpy(file.bytes.data() + file.position, data, static_cast<std::size_t>(size));
        file.position = end;
        return size;
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
}

std::int64_t seekInMemory(void* opaque, std::int64_t offset, int whence)
{
    auto& file = *static_cast<MemoryFile*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return static_cast<std::int64_t>(file.bytes.size());
    case SEEK_SET:
        break;
    case SEEK_CUR:
        offset += static_cast<std::int64_t>(file.position);
        break;
    case SEEK_END:
        offset += static_cast<std::int64_t>(file.bytes.size());
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (offset < 0)
        return AVERROR(EINVAL);
    file.position = static_cast<std::size_t>(offset);
    return offset;
}

EncodedSound failure(int code)
{
    EncodedSound out;
    if (code == AVERROR(ENOMEM)) {
        out.error = "Für den Ton reicht der Speicher nicht.";
    } else {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(code, text, sizeof text);
        out.error = std::string("Der Ton ließ sich nicht kodieren (") + text + ").";
    }
    return out;
}

// Hands every packet the encoder has ready to the file.
int writePackets(AVCodecContext& encoder, AVPacket& packet, AVFormatContext& format, const AVStream& stream)
{
    for (;;) {
        int rc = avcodec_receive_packet(&encoder, &packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return 0;
        if (rc < 0)
            return rc;
        av_packet_rescale_ts(&packet, encoder.time_base, stream.time_base);
        packet.stream_index = stream.index;
        rc = av_write_frame(&format, &packet);
        av_packet_unref(&packet);
        if (rc < 0)
            return rc;
    }
}

} // namespace

SoundFileKind soundFileKindOf(std::string_view fileName)
{
    std::string suffix;
    if (const auto dot = fileName.rfind('.'); dot != std::string_view::npos && fileName.find('/', dot) == std::string_view::npos)
        for (char c : fileName.substr(dot + 1))
            suffix += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return suffix == "wav" ? SoundFileKind::Wav : SoundFileKind::Flac;
}

EncodedSound encodeCaptureBytes(std::span<const std::uint8_t> bytes, int rate, SoundFileKind kind)
{
    quietLog();
    const bool flac = kind == SoundFileKind::Flac;

    AVFormatContext* made = nullptr;
    int rc = avformat_alloc_output_context2(&made, nullptr, flac ? "flac" : "wav", nullptr);
    if (rc < 0 || made == nullptr)
        return failure(rc < 0 ? rc : AVERROR(ENOMEM));
    const std::unique_ptr<AVFormatContext, FormatFree> format(made);

    const AVCodec* codec = avcodec_find_encoder(flac ? AV_CODEC_ID_FLAC : AV_CODEC_ID_PCM_U8);
    if (codec == nullptr)
        return failure(AVERROR_ENCODER_NOT_FOUND);
    const std::unique_ptr<AVCodecContext, CodecFree> encoder(avcodec_alloc_context3(codec));
    if (!encoder)
        return failure(AVERROR(ENOMEM));
    // FLAC takes 16-bit samples: each byte becomes its high byte, which a reader gives back exactly.
    encoder->sample_fmt = flac ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_U8;
    encoder->sample_rate = rate;
    av_channel_layout_default(&encoder->ch_layout, 1);
    encoder->time_base = AVRational{1, rate};
    // The same sound gives the same file: no library versions written into it.
    encoder->flags |= AV_CODEC_FLAG_BITEXACT;
    format->flags |= AVFMT_FLAG_BITEXACT;
    if ((format->oformat->flags & AVFMT_GLOBALHEADER) != 0)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((rc = avcodec_open2(encoder.get(), codec, nullptr)) < 0)
        return failure(rc);

    AVStream* stream = avformat_new_stream(format.get(), nullptr);
    if (stream == nullptr)
        return failure(AVERROR(ENOMEM));
    if ((rc = avcodec_parameters_from_context(stream->codecpar, encoder.get())) < 0)
        return failure(rc);
    stream->time_base = encoder->time_base;

    MemoryFile file;
    auto* ioBuffer = static_cast<unsigned char*>(av_malloc(IoBufferBytes));
    if (ioBuffer == nullptr)
        return failure(AVERROR(ENOMEM));
    const std::unique_ptr<AVIOContext, IoFree> io(
        avio_alloc_context(ioBuffer, IoBufferBytes, 1, &file, nullptr, writeToMemory, seekInMemory));
    if (!io) {
        av_free(ioBuffer);
        return failure(AVERROR(ENOMEM));
    }
    io->seekable = AVIO_SEEKABLE_NORMAL; // so that the headers are completed at the end
    format->pb = io.get();
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    if ((rc = avformat_write_header(format.get(), nullptr)) < 0)
        return failure(rc);

    const std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    const std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!frame || !packet)
        return failure(AVERROR(ENOMEM));
    const std::size_t frameSamples = static_cast<std::size_t>(encoder->frame_size > 0 ? encoder->frame_size : PcmFrameSamples);
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t n = std::min(frameSamples, bytes.size() - done);
        av_frame_unref(frame.get());
        frame->nb_samples = static_cast<int>(n);
        frame->format = encoder->sample_fmt;
        frame->sample_rate = rate;
        if ((rc = av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout)) < 0 ||
            (rc = av_frame_get_buffer(frame.get(), 0)) < 0)
            return failure(rc);
        const std::span<const std::uint8_t> part = bytes.subspan(done, n);
        if (flac) {
            auto* samples = reinterpret_cast<std::int16_t*>(frame->data[0]);
            for (std::size_t i = 0; i < n; ++i)
                samples[i] = static_cast<std::int16_t>((static_cast<int>(part[i]) - 128) * 256);
        } else {
            std::copy(part.begin(), part.end(), frame->data[0]);
        }
        frame->pts = static_cast<std::int64_t>(done);
        if ((rc = avcodec_send_frame(encoder.get(), frame.get())) < 0 ||
            (rc = writePackets(*encoder, *packet, *format, *stream)) < 0)
            return failure(rc);
        done += n;
    }
    if ((rc = avcodec_send_frame(encoder.get(), nullptr)) < 0 || (rc = writePackets(*encoder, *packet, *format, *stream)) < 0)
        return failure(rc);
    if ((rc = av_write_trailer(format.get())) < 0)
        return failure(rc);
    avio_flush(io.get());
    if (io->error < 0)
        return failure(io->error);

    EncodedSound out;
    out.ok = true;
    out.bytes = std::move(file.bytes);
    return out;
}

} // namespace recording
