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

// How a file is read: resampled or at its own rate, kept or handed over, whole or a part.
struct Way {
    bool ownRate = false;
    const Take* take = nullptr; // where the sound goes instead of Decoded::samples
    Count first = 0;            // the part, in frames of the file
    Count count = CountMax;
    bool probe = false;       // only what the header says
    double rate = TargetRate; // Hz the sound is resampled to where not ownRate
    bool whole() const { return first == 0 && count == CountMax; }
};

// soxr's set-up (and libsndfile's opening, whose error is process-wide) are not documented as
// thread-safe: they are done under this lock. The FFmpeg module is handed the program's one.
std::mutex& libraryLock();
void shareLibraryLock(std::mutex& lock);

// Numbers in the messages with a decimal point in any locale.
std::string number(double v, int decimals);
// Two significant digits, for durations far below a second.
std::string shortNumber(double v);

Decoded failure(std::string error);

extern const char* const Cancelled;

// The start of a refusal: "Die Datei „name“ ist keine lesbare Tondatei (".
std::string unreadable(const std::string& name);
std::string tooLong(const std::string& name);
std::string unreachable(const std::string& name, Count frame, double rate);
std::string invalidSamples(const std::string& name);
std::string notConverted(const std::string& name, const std::string& why);

// The path as the file system sees it: a regular file that holds bytes (their number in `bytes`);
// empty, or the message.
std::string checkPath(const std::string& path, const std::string& name, std::uintmax_t& bytes);

// A part may be short or quiet; a whole file must hold sound. Empty, or the message.
std::string judgeWhole(const std::string& name, Count frames, double rate, float peak);

// Asks the kernel for huge pages under a large buffer not yet written (only a hint).
void preferHugePages(void* data, std::size_t bytes);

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
    Sink(Decoded& d, const Way& way, Resampler& resampler) : d_(d), take_(way.take), resampler_(resampler) {}
    // Room for the mono of `n` frames: straight on the result where it is kept as it is.
    float* room(std::size_t n);
    // The `n` samples written to room(n) taken; the samples waiting to be handed on.
    std::size_t add(std::size_t n) { return pending_ += n; }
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

// ---- The FFmpeg module's entry: a file read as `way` says, the result in `result`. The module is
// built with this program and its standard library: the objects are passed as they are.
struct FfmpegCall {
    const std::string* path = nullptr;
    const std::function<bool(double)>* progress = nullptr;
    const Way* way = nullptr;
    std::mutex* lock = nullptr; // libraryLock() of the caller
    Decoded* result = nullptr;
};
using FfmpegEntry = void (*)(const FfmpegCall&);
inline constexpr const char* FfmpegEntryName = "aurelix_ffmpeg_read";

} // namespace recording::reading
