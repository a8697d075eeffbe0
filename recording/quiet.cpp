// SPDX-License-Identifier: GPL-3.0-or-later
#include "quiet.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace recording::reading {

namespace {

// Counts the living objects under one mutex, so that the first sends stdout and stderr to
// /dev/null and the last restores them from the saved descriptors.
constexpr int Streams[2] = {STDOUT_FILENO, STDERR_FILENO};

struct State {
    std::mutex mutex;
    int users = 0;
    int saved[2] = {-1, -1};
};

State& state()
{
    static State s;
    return s;
}

} // namespace

QuietLibrary::QuietLibrary()
{
    const std::lock_guard lock(state().mutex);
    if (state().users++ > 0)
        return;
    // Text the program has already buffered reaches the real stdout only if it is flushed before
    // the switch.
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (int k = 0; k < 2; ++k) {
        // The copy gets number 3 or above, clear of the standard streams; -1 marks one to close
        // later.
        state().saved[k] = fcntl(Streams[k], F_DUPFD_CLOEXEC, 3);
        if (null >= 0)
            dup2(null, Streams[k]);
    }
    if (null >= 0)
        close(null);
}

// A stream that was closed before is closed again.
QuietLibrary::~QuietLibrary()
{
    const std::lock_guard lock(state().mutex);
    if (--state().users > 0)
        return;
    std::fflush(stdout);
    for (int k = 0; k < 2; ++k) {
        if (state().saved[k] >= 0) {
            dup2(state().saved[k], Streams[k]);
            close(state().saved[k]);
        } else {
            close(Streams[k]);
        }
    }
}

} // namespace recording::reading
