// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Work over independent items shared between two cores.

#include <exception>
#include <system_error>
#include <thread>

namespace passby {

// Frames worth a second thread: with fewer, starting it costs more than it saves.
inline constexpr int FramesForTwo = 32;

// Runs body(from, to) over the items [0, count): in two halves side by side, the second on a thread
// of its own, where there are two cores and at least `least` items; else all of them here. The body
// must leave items outside its range alone. An exception in either half reaches the caller.
template <class Body>
void inTwoHalves(int count, int least, const Body& body)
{
    static const bool twoCores = std::thread::hardware_concurrency() > 1;
    if (!twoCores || count < least) {
        body(0, count);
        return;
    }
    const int middle = count / 2;
    std::exception_ptr failed;
    std::thread other;
    try {
        other = std::thread([&] {
            try {
                body(middle, count);
            } catch (...) {
                failed = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        body(0, count); // no thread to spare
        return;
    }
    try {
        body(0, middle);
    } catch (...) {
        other.join();
        throw;
    }
    other.join();
    if (failed)
        std::rethrow_exception(failed);
}

} // namespace passby
