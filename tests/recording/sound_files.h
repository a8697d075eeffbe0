// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Sound files made at test time: good ones in any format libsndfile writes or the `ffmpeg` program
// encodes, and a corpus of broken ones (missing, empty, no sound, cut short, headers that claim the
// absurd, MP4 and M4A cut or overwritten). Nothing binary is kept in the repository.

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace soundfiles {

// Writes interleaved samples (full scale -1..1) as `format` (e.g. SF_FORMAT_WAV | SF_FORMAT_PCM_16);
// false with the reason in `error` where libsndfile refuses.
bool write(const std::string& path, const std::vector<float>& interleaved, int rate, int channels, int format,
           std::string* error = nullptr);

// Whether the `ffmpeg` program is there to make the files of the containers libsndfile does not write.
bool haveFfmpeg();

// Encodes interleaved samples (full scale -1..1) with the `ffmpeg` program into `path`, whose ending
// names the container, with the codec options given (e.g. "-c:a aac -b:a 128k"); `before` goes in
// front of the sound's input (e.g. a picture to put beside it). False with ffmpeg's words in `error`.
bool encode(const std::string& path, const std::vector<float>& interleaved, int rate, int channels, const std::string& options,
            std::string* error = nullptr, const std::string& before = {});

// Whether the `sox` program is there (it writes AMR-NB through libopencore-amrnb, which ffmpeg
// does not), and the same as encode() through it: `options` stand before the output's name
// (e.g. "-t amr-nb -r 8000").
bool haveSox();
bool soxEncode(const std::string& path, const std::vector<float>& interleaved, int rate, int channels, const std::string& options,
               std::string* error = nullptr);

// 8-bit unsigned bytes as they are, as a mono WAV file (128 is silence).
void writeBytes8(const std::string& path, const std::vector<std::uint8_t>& bytes, unsigned rate);

// A sine of `hz` at `amplitude`, `seconds` long, the same on every channel, interleaved.
std::vector<float> tone(double hz, double amplitude, double seconds, int rate, int channels = 1);

// A broken file and the word its message must hold.
struct BadFile {
    std::string name;     // its base name, as the message names it
    std::string path;
    std::string expected; // a word of the message, e.g. "fehlt", "Ordner", "leer"
};

// Makes the broken files in `folder` (which must exist) and lists them, the missing one included.
std::vector<BadFile> makeBadFiles(const std::string& folder);

// A fresh empty folder under the system's temporary folder, removed with the object.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

} // namespace soundfiles
