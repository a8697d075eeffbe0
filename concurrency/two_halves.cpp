// SPDX-License-Identifier: GPL-3.0-or-later
#include "two_halves.h"

#include "cores.h"

#include <system_error>

namespace concurrency {

// Hands one job at a time to a single thread, with the hand-over flags guarded by lock_. beside()
// stores the job and sets claimed_; serve() clears pending_ as it begins and runs the job
// unlocked. The caller must then end the claim with takeBack() or, where that says false,
// finish(); until then other callers are refused.
Helper::Helper() : twoCores_(usableCores() > 1) {}

Helper::~Helper()
{
    {
        const std::lock_guard hold(lock_);
        stopping_ = true;
    }
    given_.notify_one();
    if (thread_.joinable())
        thread_.join();
}

void Helper::serve()
{
    std::unique_lock hold(lock_);
    for (;;) {
        given_.wait(hold, [this] { return pending_ || stopping_; });
        if (!pending_)
            return; // stopping, with no half handed over
        // Cleared before unlocking: from here takeBack() says false, and the caller has to wait in
        // finish().
        pending_ = false;
        hold.unlock();
        run_(context_);
        hold.lock();
        done_ = true;
        ended_.notify_one();
    }
}

bool Helper::beside(void (*run)(void*), void* context)
{
    if (!twoCores_)
        return false;
    {
        const std::lock_guard hold(lock_);
        if (claimed_ || unavailable_ || stopping_)
            return false;
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { serve(); });
            } catch (const std::system_error&) {
                unavailable_ = true; // no thread to spare: every caller works alone
                return false;
            }
        }
        claimed_ = true;
        pending_ = true;
        done_ = false;
        run_ = run;
        context_ = context;
    }
    given_.notify_one();
    return true;
}

bool Helper::takeBack()
{
    const std::lock_guard hold(lock_);
    if (!pending_)
        return false; // the thread has it
    pending_ = false;
    claimed_ = false;
    return true;
}

void Helper::finish()
{
    std::unique_lock hold(lock_);
    ended_.wait(hold, [this] { return done_; });
    // Released only now, so that no other caller's beside() can reset done_ before this one has
    // seen it.
    claimed_ = false;
}

} // namespace concurrency
