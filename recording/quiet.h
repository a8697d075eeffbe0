// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one place where the libraries that read sound files are kept from writing to the program's
// output. Both print findings about a broken file themselves, where a reader of the program's
// answer on stdout (or of its one line of reason on stderr) would take them for part of it; every
// finding that matters becomes one of our own messages instead.
//
// - libsndfile writes some on stdout (an SDS file's "Error A : 70", ALAC's "alac_pakt_read_decode …
//   Ooops!") and leaves libmpg123's warnings on stderr: each of its calls on a file is made through
//   quietly(), while which the process's stdout and stderr lead to /dev/null (what it left in
//   stdout's buffer going with them). Calls on several threads share one redirection: the first to
//   begin makes it, the last to end undoes it. Our own texts are written outside such calls; the
//   command line writes its answers to copies of stdout and stderr made before (cli/measure.cpp).
// - FFmpeg writes through its log: quietFfmpegLog() silences it once for the process, in the
//   module aurelix-ffmpeg.so, which alone links FFmpeg.

#include <cerrno>

#ifdef AURELIX_FFMPEG_MODULE_SOURCE
extern "C" {
#include <libavutil/log.h>
}
#include <cstdarg>
#include <mutex>
#endif

namespace recording::reading {

// While an object lives, the process's stdout and stderr lead to /dev/null.
class QuietLibrary {
public:
    QuietLibrary();
    ~QuietLibrary();
    QuietLibrary(const QuietLibrary&) = delete;
    QuietLibrary& operator=(const QuietLibrary&) = delete;
};

// A library call on a file, made quietly; errno as the call left it.
template <class Call>
auto quietly(const Call& call)
{
    decltype(call()) result;
    int error = 0;
    {
        const QuietLibrary quiet;
        result = call();
        error = errno;
    }
    errno = error;
    return result;
}

#ifdef AURELIX_FFMPEG_MODULE_SOURCE
inline void quietFfmpegLog()
{
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_QUIET);
        av_log_set_callback([](void*, int, const char*, std::va_list) {});
    });
}
#endif

} // namespace recording::reading
