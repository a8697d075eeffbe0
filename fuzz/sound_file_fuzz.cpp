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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int fd = memfd_create("aurelix-fuzz", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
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
    return 0;
}
