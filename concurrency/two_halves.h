// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Work over independent items shared between two cores: the pass-by analysis's spectra, searches
// and fits, and the measurement's scan of a file's two halves. Standard library only.

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace concurrency {

// The worker of the second core: one thread for the second halves of inTwoHalves(), started at its
// first use where the process may use two cores, kept for the helper's life (on a virtual machine
// starting and ending a thread per call cost more than many a half's work) and joined by its
// destructor. Made once by its owner (the program's entry point) and handed to what shares work
// with it; several threads may hand it work at once: it takes one half at a time, and a caller that
// finds it busy does its whole work itself. Not to be destroyed while work is handed to it.
class Helper {
public:
    Helper();
    ~Helper();
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    // Hands the thread run(context) and says true, or says false where it is doing another caller's
    // half, there is one core only or no thread can be started (the caller then does the work
    // itself); after a true, finish() waits for that run to end, or takeBack() takes it back where
    // the thread has not begun it (then it never runs there and finish() is not called): whether it
    // did.
    bool beside(void (*run)(void*), void* context);
    bool takeBack();
    void finish();

private:
    void serve();

    const bool twoCores_;
    std::mutex lock_;
    std::condition_variable given_, ended_;
    std::thread thread_;
    bool unavailable_ = false;
    bool claimed_ = false; // a caller's half is on the thread, or about to be
    bool pending_ = false, done_ = false, stopping_ = false;
    void (*run_)(void*) = nullptr;
    void* context_ = nullptr;
};

// Runs body(from, to) over the items [0, count): in two halves side by side, the second on the
// helper's thread, where it has two cores, is free and there are at least `least` items; else all
// of them here. Where the thread has not begun the second half when the first is done (it had
// to be woken, or the machine's other work kept it from a core), the caller does that too: waiting
// for it would take at least as long. The body must leave items outside its range alone. An
// exception in either half reaches the caller.
template <class Body>
void inTwoHalves(Helper& helper, int count, int least, const Body& body)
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
    if (!helper.beside(run, &second)) {
        body(0, count);
        return;
    }
    try {
        body(0, second.from);
    } catch (...) {
        if (!helper.takeBack())
            helper.finish();
        throw;
    }
    if (helper.takeBack()) {
        body(second.from, second.to);
        return;
    }
    helper.finish();
    if (second.failed)
        std::rethrow_exception(second.failed);
}

// Runs body(k) for every item k of [0, count), the caller and the helper's thread (as inTwoHalves()
// grants it) each taking the next item not yet taken until none is left: for few items of unequal
// cost, which two fixed halves would share out unevenly. An exception in either reaches the caller,
// and no further item is begun.
template <class Body>
void eachOnTwo(Helper& helper, int count, const Body& body)
{
    std::atomic<int> next = 0;
    inTwoHalves(helper, 2, 2, [&](int first, int last) {
        for (int worker = first; worker < last; ++worker)
            try {
                for (int k = next++; k < count; k = next++)
                    body(k);
            } catch (...) {
                next = count;
                throw;
            }
    });
}

} // namespace concurrency
