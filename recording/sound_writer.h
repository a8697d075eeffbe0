// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The capture's bytes (8-bit unsigned mono, 128 = silence) encoded as a sound file in memory, with
// libsndfile: FLAC (lossless, 8-bit samples) or WAV (the bytes as they are, 8-bit unsigned PCM).
// The caller writes the result to its file whole.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace recording {

enum class SoundFileKind { Flac, Wav };

// The kind a file name asks for by its suffix (".wav" in any case is WAV, everything else FLAC).
SoundFileKind soundFileKindOf(std::string_view fileName);

struct EncodedSound {
    bool ok = false;
    std::vector<std::uint8_t> bytes; // the whole file
    std::string error;               // why not, in German, when !ok
};

// `bytes` at `rate` Hz as a mono file of `kind`.
EncodedSound encodeCaptureBytes(std::span<const std::uint8_t> bytes, int rate, SoundFileKind kind);

} // namespace recording
