// SPDX-License-Identifier: GPL-3.0-or-later
#include "two_halves.h"

#include "cores.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace concurrency::detail {

namespace {

// The helper's state lives as long as the process (never destroyed: the helper may still wait on
// it while the program ends).
struct Helper {
    std::mutex lock;
    std::condition_variable given, ended;
    bool started = false, unavailable = false;
    bool claimed = false; // a caller's half is on the helper, or about to be
    bool pending = false, done = false;
    void (*run)(void*) = nullptr;
    void* context = nullptr;

    void serve()
    {
        std::unique_lock hold(lock);
        for (;;) {
            given.wait(hold, [this] { return pending; });
            pending = false;
            hold.unlock();
            run(context);
            hold.lock();
            done = true;
            ended.notify_one();
        }
    }
};

Helper& helper()
{
    static Helper* const h = new Helper;
    return *h;
}

} // namespace

bool beside(void (*run)(void*), void* context)
{
    static const bool twoCores = usableCores() > 1;
    if (!twoCores)
        return false;
    Helper& h = helper();
    {
        const std::lock_guard hold(h.lock);
        if (h.claimed || h.unavailable)
            return false;
        if (!h.started) {
            try {
                std::thread([&h] { h.serve(); }).detach();
            } catch (const std::system_error&) {
                h.unavailable = true; // no thread to spare: every caller works alone
                return false;
            }
            h.started = true;
        }
        h.claimed = true;
        h.pending = true;
        h.done = false;
        h.run = run;
        h.context = context;
    }
    h.given.notify_one();
    return true;
}

void finishBeside()
{
    Helper& h = helper();
    std::unique_lock hold(h.lock);
    h.ended.wait(hold, [&h] { return h.done; });
    h.claimed = false;
}

} // namespace concurrency::detail
