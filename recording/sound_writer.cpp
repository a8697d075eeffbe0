// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound_writer.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace recording {

namespace {

// The file being written, in memory: libsndfile writes forwards and goes back to fill in the sizes
// (WAV) and the stream's header with its length and checksum (FLAC).
struct MemoryFile {
    std::vector<std::uint8_t> bytes;
    // May lie past the end of `bytes` after a seek; readBack and write both allow for that.
    sf_count_t position = 0;
    // Set by write and never cleared, so that failure can name the lack of memory instead of
    // libsndfile's own message.
    bool short_ = false; // memory ran out
};

sf_count_t length(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size()); }

sf_count_t seek(sf_count_t offset, int whence, void* user)
{
    auto& file = *static_cast<MemoryFile*>(user);
    switch (whence) {
    case SEEK_SET:
        break;
    case SEEK_CUR:
        offset += file.position;
        break;
    case SEEK_END:
        offset += static_cast<sf_count_t>(file.bytes.size());
        break;
    default:
        return -1;
    }
    if (offset < 0)
        return -1;
    // A target past the end is accepted; the buffer grows only when something is written there,
    // and resize fills the gap with zeros.
    return file.position = offset;
}

sf_count_t readBack(void* data, sf_count_t count, void* user)
{
    auto& file = *static_cast<MemoryFile*>(user);
    const auto size = static_cast<sf_count_t>(file.bytes.size());
    // With the position past the end the difference is negative and is clamped to 0, so nothing is
    // copied and the position stays.
    const sf_count_t n = std::clamp<sf_count_t>(size - file.position, 0, count);
    if (n > 0)
        std::memcpy(data, file.bytes.data() + file.position, static_cast<std::size_t>(n));
    file.position += n;
    return n;
}

sf_count_t write(const void* data, sf_count_t count, void* user)
{
    auto& file = *static_cast<MemoryFile*>(user);
    // No exception may pass through libsndfile's C code, so running out of memory becomes a count
    // of 0 and the flag `short_`.
    try {
        const auto end = static_cast<std::size_t>(file.position + count);
        // Grows only when the write passes the end: with 44 bytes held, 4 bytes at position 4
        // overwrite in place, while 10 bytes at position 40 make it 50.
        if (end > file.bytes.size())
            file.bytes.resize(end);
        std::memcpy(file.bytes.data() + file.position, data, static_cast<std::size_t>(count));
        file.position += count;
        return count;
    } catch (const std::bad_alloc&) {
        file.short_ = true;
        return 0;
    }
}

sf_count_t tell(void* user) { return static_cast<MemoryFile*>(user)->position; }

struct SndfileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};

EncodedSound failure(const MemoryFile& file, const char* why)
{
    EncodedSound out;
    if (file.short_)
        out.error = "Für den Ton reicht der Speicher nicht.";
    else
        out.error = std::string("Der Ton ließ sich nicht kodieren (") + (why && *why ? why : "libsndfile") + ").";
    return out;
}

// Values written at once.
constexpr std::size_t Chunk = 4096;

} // namespace

// Compares what follows the last dot, in lower case: "a.WAV" gives Wav. Every other name gives
// Flac, also one without a suffix or with a dot only in a folder's name, as in "x.wav/take".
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
    try {
        // Declared before `sound`, so it is destroyed after it: on an early return the closer
        // still calls back into this buffer.
        MemoryFile file;
        SF_VIRTUAL_IO io{length, seek, readBack, write, tell};
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = 1;
        // The capture's 8 bits as they are: FLAC's 8-bit samples, WAV's unsigned bytes.
        info.format = kind == SoundFileKind::Flac ? SF_FORMAT_FLAC | SF_FORMAT_PCM_S8 : SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
        std::unique_ptr<SNDFILE, SndfileCloser> sound(sf_open_virtual(&io, SFM_WRITE, &info, &file));
        if (!sound)
            return failure(file, sf_strerror(nullptr));
        // A 16-bit value whose low byte is 0 is written as its high byte exactly, in both kinds.
        std::vector<short> values(std::min(Chunk, bytes.size()));
        for (std::size_t done = 0; done < bytes.size();) {
            const std::size_t n = std::min(Chunk, bytes.size() - done);
            // Moves the middle from 128 to 0 and fills the high byte: 0 becomes -32768, 128
            // becomes 0, 255 becomes 32512.
            for (std::size_t i = 0; i < n; ++i)
                values[i] = static_cast<short>((static_cast<int>(bytes[done + i]) - 128) * 256);
            if (sf_write_short(sound.get(), values.data(), static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n))
                return failure(file, sf_strerror(sound.get()));
            done += n;
        }
        // Closing still writes, such as the final sizes in the header, so it must come before the
        // bytes are taken. release() keeps the closer from closing a second time.
        const int closed = sf_close(sound.release());
        // The flag is checked as well as the result, since memory can run out during the closing
        // writes.
        if (closed != 0 || file.short_)
            return failure(file, sf_error_number(closed));
        EncodedSound out;
        out.ok = true;
        out.bytes = std::move(file.bytes);
        return out;
    } catch (const std::bad_alloc&) {
        EncodedSound out;
        out.error = "Für den Ton reicht der Speicher nicht.";
        return out;
    }
}

} // namespace recording
