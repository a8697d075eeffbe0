// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The default input of the sound server, recorded through libpulse's own connection instead of Qt's
// sound layer: Qt's layer connects again to a server it lost only within about three seconds, and
// a server that came back later stays out of its reach until the program ends. libpulse connects
// for each stream anew. The sound is read on a thread of its own into a buffer of at most a second
// (the oldest dropped and counted beyond that) and read from here like any QIODevice.

#include <QIODevice>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace platform {

class PulseInput : public QIODevice {
public:
    // Opens a recording stream of 8-bit unsigned mono at `rate` Hz from the server's default
    // source; nullptr with the reason in `error` where the server or the thread refuses.
    static std::unique_ptr<PulseInput> open(int rate, std::uint32_t transferBytes, QString& error);
    ~PulseInput() override;

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    // The server's reason once the stream has failed (the server gone), else nothing.
    std::optional<QString> failure() const;
    std::uint64_t droppedBytes() const; // bytes the buffer had no room for

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    struct Shared;
    explicit PulseInput(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> shared_;
};

} // namespace platform
