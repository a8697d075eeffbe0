// SPDX-License-Identifier: GPL-3.0-or-later
#include "pulse_input.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

// What the reading thread and the device share. The thread holds it as long as it runs: a read
// waits for the server, so the device does not wait for the thread when it goes.
struct PulseInput::Shared {
    pa_simple* stream = nullptr;
    std::size_t capacity = 0; // bytes the buffer holds at most
    // Atomic because the reading loop tests it without taking the lock.
    std::atomic<bool> stop{false};
    // Guards bytes, dropped and failure, which both threads touch. The stream needs no guard, as
    // the reading thread alone reads from it.
    mutable std::mutex lock;
    std::deque<char> bytes;
    std::uint64_t dropped = 0;
    std::optional<QString> failure;

    // Runs when the last holder lets go, so the stream is not freed under a read still in
    // progress.
    ~Shared()
    {
        if (stream)
            pa_simple_free(stream);
    }
};

namespace {

QString serverSays(int error)
{
    return QStringLiteral("Das Audiosystem meldet: %1").arg(QString::fromUtf8(pa_strerror(error)));
}

} // namespace

std::unique_ptr<PulseInput> PulseInput::open(int rate, std::uint32_t transferBytes, QString& error)
{
    // One channel of one byte per sample makes bytes and samples the same count, so a cut at any
    // byte leaves the sound aligned.
    pa_sample_spec format{};
    format.format = PA_SAMPLE_U8;
    format.rate = static_cast<std::uint32_t>(rate);
    format.channels = 1;
    pa_buffer_attr attributes{};
    // The largest 32-bit value leaves a setting to the server. For a recording, fragsize is the
    // one that sets how much arrives at a time.
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = transferBytes;
    int code = 0;
    // The stream's name, icon and role come from the environment (announceToSoundServer).
    pa_simple* stream = pa_simple_new(nullptr, "Aurelix", PA_STREAM_RECORD, nullptr, "Aufnahme", &format, nullptr,
                                      &attributes, &code);
    if (!stream) {
        error = serverSays(code);
        return nullptr;
    }
    auto shared = std::make_shared<Shared>();
    shared->stream = stream;
    // One second of sound: at 44100 Hz, 44100 bytes.
    shared->capacity = static_cast<std::size_t>(rate);
    try {
        // The lambda's own copy of the pointer keeps the shared state alive after the device is
        // gone, which lets the thread run detached.
        std::thread([shared, transferBytes] {
            std::vector<char> chunk(transferBytes);
            while (!shared->stop) {
                int readError = 0;
                // Blocks until the whole chunk is filled, so the lock is taken only afterwards;
                // otherwise the device's calls would wait for the server too.
                if (pa_simple_read(shared->stream, chunk.data(), chunk.size(), &readError) < 0) {
                    const std::lock_guard<std::mutex> guard(shared->lock);
                    shared->failure = serverSays(readError);
                    // Ends the reading for good; bytes buffered before the failure can still be
                    // read.
                    return;
                }
                const std::lock_guard<std::mutex> guard(shared->lock);
                shared->bytes.insert(shared->bytes.end(), chunk.begin(), chunk.end());
                // With 44000 bytes held and a capacity of 44100, a chunk of 441 makes 44441, so
                // the oldest 341 go and are counted.
                if (shared->bytes.size() > shared->capacity) {
                    const std::size_t surplus = shared->bytes.size() - shared->capacity;
                    shared->bytes.erase(shared->bytes.begin(), shared->bytes.begin() + static_cast<std::ptrdiff_t>(surplus));
                    shared->dropped += surplus;
                }
            }
        }).detach();
    } catch (const std::system_error& e) {
        // Without a thread this function holds the last reference, so returning frees the stream.
        error = QStringLiteral("Für die Aufnahme ließ sich kein Thread starten (%1).").arg(QString::fromLocal8Bit(e.what()));
        return nullptr;
    }
    std::unique_ptr<PulseInput> input(new PulseInput(std::move(shared)));
    // Named with its class because the static open hides it. Unbuffered keeps QIODevice from
    // holding bytes back that bytesAvailable would not count.
    input->QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    return input;
}

PulseInput::PulseInput(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

PulseInput::~PulseInput()
{
    shared_->stop = true; // the thread ends after its read in progress and frees the stream
}

qint64 PulseInput::bytesAvailable() const
{
    const std::lock_guard<std::mutex> guard(shared_->lock);
    return static_cast<qint64>(shared_->bytes.size());
}

std::optional<QString> PulseInput::failure() const
{
    const std::lock_guard<std::mutex> guard(shared_->lock);
    return shared_->failure;
}

std::uint64_t PulseInput::droppedBytes() const
{
    const std::lock_guard<std::mutex> guard(shared_->lock);
    return shared_->dropped;
}

// Never waits for sound: it hands over what is there, 0 bytes when the buffer is empty. Asked for
// 1000 with 441 held, it gives 441 and removes them.
qint64 PulseInput::readData(char* data, qint64 maxSize)
{
    const std::lock_guard<std::mutex> guard(shared_->lock);
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(std::max<qint64>(maxSize, 0)), shared_->bytes.size());
    std::copy_n(shared_->bytes.begin(), n, data);
    shared_->bytes.erase(shared_->bytes.begin(), shared_->bytes.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<qint64>(n);
}

} // namespace platform
