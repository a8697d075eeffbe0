// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Sound files as input: every file libsndfile reads (WAV, FLAC, Ogg Vorbis, Opus, MP3, AIFF, AU,
// CAF, W64, XI, HTK, MAT5, MPC2K, WVE, ...), and the first sound stream of any other file Debian's
// FFmpeg reads (M4A/AAC, MP4/MOV, Matroska/WebM, 3GP, WMA, ...; the sound of a video too) through
// the module aurelix-ffmpeg.so, loaded for such a file only; mixed to mono and resampled to the
// live capture's rate, so that a file goes the same way as a capture. Standard library, libsndfile
// and libsoxr only (FFmpeg in the module); no Qt, safe on a worker thread.

#include "analysis/capture_format.h"
#include "read_error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace recording {

constexpr double TargetRate = sa::CaptureRate; // Hz, the live capture's rate

struct Decoded {
    bool ok = false;
    ReadError fault;             // when !ok: why
    std::string error;           // when !ok: message(fault, path), one German line for the user
    std::vector<float> samples;  // mono, full scale -1..1, at `rate`
    double rate = TargetRate;    // Hz of the samples: TargetRate, or the file's own (readSoundFileAtOwnRate)
    double sourceRate = 0.0;     // Hz of the file
    int channels = 0;            // of the file
    std::string format;          // short name for the user, e.g. "WAV", "FLAC", "Ogg Vorbis", "Opus", "MP3", "M4A", "MP4"
    bool exactSeek = false;      // a part can be read from its exact first sample (readSoundFilePart)
    std::uint64_t frames = 0;    // samples per channel at the file's rate as its header gives them (0: unknown)
    std::uint64_t promisedFrames = 0; // where the file is shorter than its header claims (cut short):
                                      // the frames the header promises, `frames` those there; else 0
    float peak = 0.0f;           // the largest magnitude of the samples read
    double seconds() const;      // samples.size() / rate
};

using Progress = std::function<bool(double)>;

// Mono samples handed over chunk by chunk instead of kept (Decoded::samples stays empty), with what
// is known of the file (rate, format, exactSeek) from the first chunk on.
using Take = std::function<void(std::span<const float> samples, const Decoded& file)>;

// What is asked of a reading: the rate (0: the file's own), the part [first, first + count) in
// frames of the file at its own rate, where the sound goes (kept in Decoded::samples where `take`
// is null) and the progress.
struct ReadRequest {
    double rate = 0.0;
    std::uint64_t first = 0;
    std::uint64_t count = UINT64_MAX;
    const Take* take = nullptr;
    // Called between chunks with the fraction done (0..1); returning false cancels (result !ok,
    // error "Das Lesen wurde abgebrochen.").
    const Progress* progress = nullptr;
    bool whole() const { return first == 0 && count == UINT64_MAX; }
};

namespace reading {
class Decoder;
}

// A sound file, opened once: the file is found, opened and its header read when the object is
// made, and every reading after that (the whole, a part, at the file's own rate or resampled)
// works on the file as it was opened, never by its path again. What the header says is info().
// Its readings are safe on several threads at once: each works on a decoder of its own over the
// one open file. Never throws for bad files; a reading that memory runs short for is a failure
// with its message.
class SoundFile {
public:
    explicit SoundFile(const std::string& path);
    ~SoundFile();
    SoundFile(SoundFile&&) noexcept;
    SoundFile& operator=(SoundFile&&) noexcept;

    // Whether the file is open; else fault() says why, and error() the same in German.
    bool ok() const;
    const std::string& error() const;
    const ReadError& fault() const;
    // What is known of the file before any sound is decoded (rate, channels, format, exactSeek,
    // frames), after the same checks and with the same messages as a reading's up to there. Its
    // `rate` is the file's own.
    const Decoded& info() const;
    const std::string& path() const;

    // Reads as `request` says: mixed to mono and, where a rate is asked, resampled to it with
    // libsoxr (high quality). A part may be short or quiet; the whole file must hold sound.
    Decoded read(const ReadRequest& request) const;

    // Samples [first, first + count) of the file resampled to `rate` Hz (a whole number), as the
    // whole file's resampling gives them (to rounding): the part of the file around them is read
    // and resampled, from ResamplerLeadIn before. At the file's own rate, read() of the part.
    Decoded readPartAt(double rate, std::uint64_t first, std::uint64_t count, const Take& take) const;

private:
    struct Open;
    std::unique_ptr<Open> open_;
};

// The readings of a file by its path, each opening it for one reading (SoundFile above for more).
// Reads, mixes to mono (mean of the channels) and resamples to TargetRate with libsoxr (high quality)
// in chunks. `progress` (if given) is called between chunks with the fraction done (0..1); returning
// false cancels (result !ok, error "Das Lesen wurde abgebrochen."). Never throws for bad files.
// Safe to call on a worker thread (no Qt, no global state without a lock).
Decoded readSoundFile(const std::string& path, const std::function<bool(double)>& progress = {});

// The same without the resampling: mono at the file's own rate (Decoded::rate), for an analysis that
// can work at that rate and need not pay for the conversion of the whole file.
Decoded readSoundFileAtOwnRate(const std::string& path, const std::function<bool(double)>& progress = {});

// The same resampled to `rate` Hz instead of TargetRate.
Decoded readSoundFileAt(const std::string& path, double rate);

// Reads as readSoundFileAtOwnRate does, the same checks and messages, but hands the sound to `take`:
// a long file scanned without holding it in memory.
Decoded scanSoundFile(const std::string& path, const Take& take);

// The same resampled to `rate` Hz, chunk by chunk: a long file converted without holding its
// samples. `progress` as for readSoundFile, between chunks.
Decoded scanSoundFileAt(const std::string& path, double rate, const Take& take,
                        const std::function<bool(double)>& progress = {});

// Samples [first, first + count) at the file's own rate (fewer where the file ends before), handed
// to `take`: sought where Decoded::exactSeek is true, else decoded from the file's start.
Decoded readSoundFilePart(const std::string& path, std::uint64_t first, std::uint64_t count, const Take& take);

// Samples [first, first + count) of the file resampled to `rate` Hz (a whole number), as the whole
// file's resampling gives them (to rounding): the part of the file around them is read and resampled,
// from ResamplerLeadIn before. At the file's own rate, readSoundFilePart.
Decoded readSoundFilePartAt(const std::string& path, double rate, std::uint64_t first, std::uint64_t count, const Take& take);

// What is known of the file before any sound is decoded (rate, channels, format, exactSeek,
// frames), after the same checks and with the same messages as the reading's up to there.
Decoded probeSoundFile(const std::string& path);

// 8-bit unsigned bytes as an 8-bit capture gives them: clamp(round(x * 128) + 128, 0, 255).
std::vector<std::uint8_t> toCaptureBytes(std::span<const float> samples);
void appendCaptureBytes(std::span<const float> samples, std::vector<std::uint8_t>& bytes);

// Limits of what is read, for the messages and the tests.
constexpr double MaxSeconds = 3 * 3600.0;  // longer files are refused before they fill the memory
constexpr double MinSeconds = 0.05;        // under one capture block (sa::CaptureBlockSamples) nothing can be shown
constexpr double MinRate = 1000.0;         // Hz, sample rates outside these are refused
constexpr double MaxRate = 768000.0;
constexpr int MaxChannels = 256;
constexpr float SilencePeak = 1.0f / 32768.0f; // loudest sample of a silent file: one step of 16-bit sound
// Largest magnitude of a sample, in full scales: a float file may go beyond full scale, but a sample
// this far beyond is no sound (its square overflows the analysis's sums).
constexpr float MaxMagnitude = 1000.0f;
// Bytes of a file's name a message shows; a longer one is shortened in the middle.
constexpr std::size_t MaxShownName = 80;
// Seconds of sound resampled before a part and dropped, while the resampler's filter settles.
constexpr double ResamplerLeadIn = 0.05;

// The file's name as the messages show it: „name.wav“, without its folder, shortened in the middle
// to about MaxShownName bytes.
std::string shownName(const std::string& path);

// The message of a file that memory ran short for (std::bad_alloc on its way), in every layer that
// reads or measures one: "Für die Datei „name.wav“ reicht der Speicher nicht."
std::string noMemory(const std::string& path);

// Where the file is shorter than its header claims (Decoded::promisedFrames), the part of a reason
// that says so: "die Datei ist kürzer, als ihr Kopf angibt: 0.34 s von 16.00 s sind da"; else empty.
std::string cutShort(const Decoded& file);

} // namespace recording
