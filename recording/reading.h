// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What both readers of sound files share, libsndfile's in the recording library and FFmpeg's in
// the module aurelix-ffmpeg.so: how a file is to be read, the checks of the path and of what was
// read, the messages, the mixing's check of the samples, the resampling with libsoxr and where the
// mono sound goes. Standard library and libsoxr only.

#include "sound_file.h"

#include <soxr.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace recording::reading {

// Frames of a file.
using Count = std::int64_t;
constexpr Count CountMax = std::numeric_limits<Count>::max();

// Mono samples handed on at once (to the resampler, a Take, the progress).
constexpr std::size_t ChunkValues = 1 << 16;
// No codec of a file whose length is not its bytes' packs more frames than this into one byte of
// file per channel on average; a header that claims more is not believed when reserving memory.
constexpr Count FramesPerByte = 16;

// soxr's set-up (and libsndfile's opening, whose error is process-wide) are not documented as
// thread-safe: they are done under this lock. The FFmpeg module is handed the program's one.
std::mutex& libraryLock();
void shareLibraryLock(std::mutex& lock);

// Numbers in the messages with a decimal point in any locale.
std::string number(double v, int decimals);
// Two significant digits, for durations far below a second.
std::string shortNumber(double v);

// A reading of the file at `path` that failed for `error`, with its message.
Decoded failure(const ReadError& error, const std::string& path);

// Frame `frame` of a file at `rate` Hz cannot be reached.
ReadError unreachable(Count frame, double rate);

// The path as the file system sees it: a regular file that holds bytes (their number in `bytes`);
// or why not.
ReadError checkPath(const std::string& path, std::uintmax_t& bytes);

// A part may be short or quiet; a whole file must hold sound.
ReadError judgeWhole(Count frames, double rate, float peak);

// Raises `peakBits` to the bits of the largest magnitude in x and says whether all are finite.
bool inspect(const float* x, std::size_t n, std::uint32_t& peakBits);

struct SoxrDeleter {
    void operator()(soxr_t s) const { soxr_delete(s); }
};

// The conversion of mono sound to another rate with libsoxr, chunk by chunk; nothing to do where
// the rates are the same.
class Resampler {
public:
    // An empty text, or why the resampler could not be made.
    std::string create(double from, double to);
    bool active() const { return soxr_ != nullptr; }
    // Appends what the resampler gives for `n` samples (in == nullptr: the end of the input) to
    // `out`; nullptr, or soxr's error.
    const char* add(const float* in, std::size_t n, std::vector<float>& out);
    const char* flush(std::vector<float>& out) { return add(nullptr, 0, out); }
    double ratio() const { return ratio_; }

private:
    std::unique_ptr<std::remove_pointer_t<soxr_t>, SoxrDeleter> soxr_;
    double ratio_ = 1.0;
};

// Where the mono sound goes: onto the result or to a Take, resampled on the way where asked;
// handed on a chunk at a time.
class Sink {
public:
    Sink(Decoded& d, const Take* take, Resampler& resampler) : d_(d), take_(take), resampler_(resampler) {}
    // Room for the mono of `n` frames: straight on the result where it is kept as it is.
    float* room(std::size_t n);
    // Of the `n` samples of room(n), `used` written; the samples waiting to be handed on.
    std::size_t add(std::size_t n, std::size_t used);
    // The samples waiting handed on; nullptr, or soxr's error.
    const char* pass();
    // The resampler's last samples; nullptr, or soxr's error.
    const char* finish();

private:
    bool straight() const { return !take_ && !resampler_.active(); }

    Decoded& d_;
    const Take* take_;
    Resampler& resampler_;
    std::vector<float> mono_;
    std::size_t pending_ = 0;
    std::vector<float> converted_;
};

// Memory for the samples kept, reserved for the whole part once: growing would copy them.
// `expected` frames of the file at the resampler's `ratio`.
void reserveKept(Decoded& d, Count expected, double ratio);

// ---- A back-end: the file as libsndfile or FFmpeg reads it. The reading in sound_file.cpp makes
// the checks and the messages of what was read, the resampling and the handing on; a back-end
// gives the header and, from a position in the file, the mono sound.

// What a back-end finds in the file's header.
struct Header {
    int rate = 0;
    std::size_t channels = 0;
    std::string format;     // the short name users see, e.g. "WAV", "Ogg Vorbis", "M4A"
    bool exactSeek = false; // a part can be read from its exact first sample
    Count claimed = 0;      // the header's length in frames, 0 where it gives none
    Count promised = 0;     // the frames the header's own length field promises where the file
                            // holds fewer (a file cut short; `claimed` is what it holds), else 0
    Count plausible = 0;    // the most the file's size can hold
    std::uintmax_t bytesPerFrame = 0; // where the file's length is its frames' bytes, else 0
};

// One position in the open file and the state of its decoding. A decoder is used by one thread at a
// time; several decoders of one file work side by side.
class Decoder {
public:
    virtual ~Decoder() = default;
    // Goes to frame `first`: sought where the format finds it exactly, else decoded from the start
    // and dropped up to there.
    virtual ReadError reach(Count first) = 0;
    // Up to `max` frames from the position on, mixed to mono (the mean of the channels) into `out`;
    // the frames written, fewer than `max` only at the end (0 once there) or where the decoder gives
    // up. A fault of the sound itself (its rate or channels changing) is left in `error`.
    virtual std::size_t decode(float* out, std::size_t max, ReadError& error) = 0;
    // Whether the decoder gave up inside the file, where more was to come.
    virtual bool stalled() const = 0;
    // Why nothing was read from frame `first` on.
    virtual ReadError nothingRead(Count first) const = 0;
    // Whether nothing has been decoded yet: the decoder stands at the file's start as opened.
    virtual bool fresh() const = 0;
};

// A file opened by a back-end: its header, a decoder at its start and the way to more decoders of
// their own over the same open file (nullptr where none can be made); or why it was not opened.
struct Opened {
    Header header;
    std::unique_ptr<Decoder> decoder;
    std::function<std::unique_ptr<Decoder>()> another;
    ReadError error;
};

// ---- The FFmpeg module's entry: the file, already open as `fd` (of `bytes` bytes), opened with
// FFmpeg. The module is built with this program and its standard library: the objects are passed
// as they are.
struct FfmpegCall {
    const std::string* path = nullptr;
    int fd = -1;
    std::uintmax_t bytes = 0;
    std::mutex* lock = nullptr; // libraryLock() of the caller
    Opened* result = nullptr;
};
using FfmpegEntry = void (*)(const FfmpegCall&);
inline constexpr const char* FfmpegEntryName = "aurelix_ffmpeg_open";

} // namespace recording::reading
