// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The default input of the sound server captured without a window and without Qt, for "aurelix
// --listen": 8-bit unsigned mono at sa::CaptureRate in blocks of sa::CaptureBlockSamples, read
// through libpulse's simple API on a thread of its own into a bounded queue, so that however long
// the analysis of a block takes, reading goes on. libpulse is loaded when a capture begins (a
// --measure or --help call maps none of it). A server that is not there or goes away is tried
// again every RetrySeconds; what happens is told as events in the queue, between the blocks.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace cli {

// Seconds between two attempts to reach the sound server.
inline constexpr double RetrySeconds = 1.0;
// Seconds of sound the queue holds at most: far beyond the longest analysis of a window measured
// (about a second on a loaded machine), so that only an analysis slower than real time for that
// long loses blocks.
inline constexpr double QueueSeconds = 30.0;

struct CaptureEvent {
    enum class Kind {
        Block,       // a block of sound
        Capturing,   // the stream is open (again): blocks follow
        Unreachable, // no stream could be opened (`message`: the server's reason); tried again
        Lost,        // the open stream failed (`message`: the server's reason); tried again
    };
    Kind kind = Kind::Block;
    // Block: the time of its first sample, s since the capture began, on the monotonic clock where
    // the stream was opened and on the sound's own clock from there: consecutive blocks of one
    // stream lie exactly one after the other.
    double time = 0.0;
    // Block: s since the capture began, on the monotonic clock, when the block was read (its last
    // sample heard at most then).
    double arrival = 0.0;
    std::vector<std::uint8_t> bytes; // Block: 8-bit unsigned samples, 128 silence
    std::string message;             // Unreachable, Lost
};

class LiveCapture {
public:
    // Begins capturing at once, on a thread of its own; `start` is the moment times count from.
    // Throws std::system_error where no thread can be started.
    explicit LiveCapture(std::chrono::steady_clock::time_point start);
    // Stops reading (after the block in progress, or the attempt to connect in progress).
    ~LiveCapture();
    LiveCapture(const LiveCapture&) = delete;
    LiveCapture& operator=(const LiveCapture&) = delete;

    // The next event, waiting up to `wait` for one; nothing where none came or stop() was called
    // and the queue is empty.
    std::optional<CaptureEvent> next(std::chrono::milliseconds wait);
    // Wakes next() and ends the capture: the reading thread ends after its read in progress.
    void stop();
    // Waits up to `wait` for the reading thread to end; whether it did (a server that neither
    // answers nor fails can hold a read).
    bool ended(std::chrono::milliseconds wait);
    // Blocks dropped so far because the queue was full.
    std::uint64_t droppedBlocks() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

} // namespace cli
