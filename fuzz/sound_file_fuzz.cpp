// SPDX-License-Identifier: GPL-3.0-or-later
// The reader and the measurement given any bytes as a sound file: each must answer, with a result or
// a German message, and never crash, hang or leave a sanitizer report. The bytes are held in a file
// in memory (memfd) and named by its path under /proc, as a file on disk is named.

#include "cli/measure.h"
#include "recording/sound_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// The bytes as a file in memory, read as the window and the command line read a file.
void readAsFile(const std::uint8_t* data, std::size_t size)
{
    const int fd = memfd_create("aurelix-fuzz", MFD_CLOEXEC);
    if (fd < 0)
        return;
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = write(fd, data + written, size - written);
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    if (written == size) {
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        // The window's way (resampled to the capture's rate and kept), then the command line's.
        recording::readSoundFile(path);
        cli::Request request{cli::Mode::Measure};
        request.file = path;
        request.json = true;
        cli::measure(request);
    }
    close(fd);
}

} // namespace

// FFmpeg's module is loaded before the first run, by bytes libsndfile does not know: its coverage
// counters are there from the start, in every process of the fuzzer (also those of -fork), instead of
// appearing with the first input that reaches it.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static const std::uint8_t unknown[] = "no sound file, for FFmpeg's module to be loaded";
    const int fd = memfd_create("aurelix-fuzz-module", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (write(fd, unknown, sizeof unknown) == static_cast<ssize_t>(sizeof unknown))
        recording::SoundFile("/proc/self/fd/" + std::to_string(fd));
    close(fd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    readAsFile(data, size);
    return 0;
}
