// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The back-end for every file libsndfile reads, over the file as the reader opened it.

#include "reading.h"

#include <cstdint>
#include <string>

namespace recording::reading {

// The file open as `fd` (of `bytes` bytes) opened with libsndfile. Where libsndfile does not read
// it, Opened::error is none and `refusal` holds its reason (FFmpeg may know the file's kind, or its
// coding, or take a header that libsndfile finds fault with).
struct SndfileOpened : Opened {
    bool unknown = false;
    Reason refusal;
};
SndfileOpened openWithSndfile(int fd, std::uintmax_t bytes);

} // namespace recording::reading
