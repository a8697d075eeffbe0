// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Work over independent items shared between two cores: the pass-by analysis's spectra, searches
// and fits, and the measurement's scan of a file's two halves. Standard library only.

#include <exception>

namespace concurrency {

namespace detail {
// One helper thread for the second halves, started at the first call and kept for the process's
// life: on a virtual machine starting and ending a thread per call cost more than many a half's
// work. beside() hands it run(context) and says true, or says false where the helper is doing
// another caller's half or no thread can be started (the caller then does the work itself); after
// a true, finishBeside() waits for that run to end.
bool beside(void (*run)(void*), void* context);
void finishBeside();
} // namespace detail

// Runs body(from, to) over the items [0, count): in two halves side by side, the second on the
// helper thread, where there are two cores and at least `least` items; else all of them here. The
// body must leave items outside its range alone. An exception in either half reaches the caller.
template <class Body>
void inTwoHalves(int count, int least, const Body& body)
{
    if (count < least) {
        body(0, count);
        return;
    }
    struct Half {
        const Body& body;
        int from, to;
        std::exception_ptr failed;
    } second{body, count / 2, count, nullptr};
    const auto run = [](void* context) {
        Half& half = *static_cast<Half*>(context);
        try {
            half.body(half.from, half.to);
        } catch (...) {
            half.failed = std::current_exception();
        }
    };
    if (!detail::beside(run, &second)) {
        body(0, count);
        return;
    }
    try {
        body(0, second.from);
    } catch (...) {
        detail::finishBeside();
        throw;
    }
    detail::finishBeside();
    if (second.failed)
        std::rethrow_exception(second.failed);
}

} // namespace concurrency
