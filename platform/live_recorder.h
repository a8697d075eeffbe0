// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Live sound capture from the default input device in blocks of a set length, handed to OnData on
// the thread that owns the recorder, through its event loop. In place of the device the source can
// be a recording's bytes, played at real-time pace through the same blocks (see setFileSource). With one buffer (the program's use)
// the sound that arrives while a block waits for or runs through OnData is not recorded, so
// consecutive blocks are not contiguous. OnData runs through runHandler like every handler of
// the program: an error it raises is shown and stops the capture until it is switched on again.
// A failure of the sound system during capture switches the recorder off and is shown the same way.

#include "analysis/capture_format.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <stdexcept>
#include <vector>

class QTimer;

namespace platform {

// A failure of the sound system; the message is meant for the user.
class ERecorderSysError : public std::runtime_error {
public:
    explicit ERecorderSysError(const QString& message);
};

enum class TPcmFormat { Mono8Bit44100 };

// Buffer holds the block's bytes (8-bit unsigned samples, 128 = silence, in time order); the memory
// behind it always has the full block size. FreeIt is true on entry; the recorder keeps the memory
// and reuses it whatever the handler leaves there.
using TRecorderDataEvent =
    std::function<void(QObject* Sender, const void* Buffer, std::uint32_t BufferSize, bool& FreeIt)>;

class TLiveRecorder : public QObject {
    Q_OBJECT
public:
    explicit TLiveRecorder(QObject* parent = nullptr);
    ~TLiveRecorder() override; // closes the device at once; a last partial block is not handed out

    TPcmFormat PCMFormat() const;
    void setPCMFormat(TPcmFormat f); // takes effect the next time the recorder is switched on

    std::uint16_t BufferLength() const;
    void setBufferLength(std::uint16_t ms); // below 10 becomes 10; takes effect when switched on
    std::uint16_t BufferCount() const;
    void setBufferCount(std::uint16_t n); // 0 becomes 1; takes effect when switched on
    std::uint32_t BlockBytes() const;     // bytes of one block: round(BufferLength * 44100 / 1000)

    bool Active() const;
    // Switching on opens the default input device and throws ERecorderSysError if that fails.
    // Switching off returns at once; a partly filled block follows through the event loop and
    // then the device is closed.
    void setActive(bool on);

    // Delivers the pending blocks of a switched-off recorder and returns once its device is
    // closed. Returns at once when nothing is closing (also while the recorder is on).
    void WaitForClose();

    TRecorderDataEvent OnData;

    // The source: the default input device (at start), or a recording held as 8-bit unsigned mono
    // bytes at 44100 Hz. A recording plays at real-time pace from where it last stopped: its blocks
    // are consecutive (nothing is lost while a block is in the handler; later blocks catch up),
    // and BlockTime is the time in the recording. At its end the recorder switches itself off as
    // setActive(false) does, hands out the last partial block and then calls OnEnd; the next
    // switching on starts from the beginning. A new source takes effect the next time the recorder
    // is switched on; setFileSource starts the recording from its beginning.
    void setFileSource(std::shared_ptr<const std::vector<std::uint8_t>> bytes);
    void setDeviceSource();
    bool HasFileSource() const { return file_ != nullptr; }
    double FilePosition() const; // seconds into the recording where the next switching on starts

    std::function<void(QObject* Sender)> OnEnd;

    // While OnData runs: the time of the block's first sample on the sound stream's own clock,
    // in seconds of sound read from the source since the recorder was switched on (sound that
    // arrived while no buffer was free counts too).
    double BlockTime() const { return blockTime_; }

    // Bytes the source delivered since the recorder was last switched on that no block holds:
    // the sound that arrived while no buffer was free, and the surplus of a source ahead of real
    // time (a flooded input), which is dropped as it comes, so that memory stays bounded, while
    // the blocks keep real-time pace.
    std::uint64_t LostBytes() const { return lostBytes_; }

    // The least memory behind Buffer, for every block, a short last one included: the bytes of the
    // shortest block the program sets up (51 ms at 44100 bytes per second). The handler reads a
    // fixed number of bytes whatever BufferSize says, so short blocks must not have less memory.
    static constexpr std::uint32_t MinBufferMemory = sa::CaptureBlockSamples;

protected:
    bool event(QEvent* e) override;

private:
    struct Session;

    std::unique_ptr<Session> newSession(); // with its buffers, in the current settings
    Session* find(std::uint64_t id) const;
    void pump(Session& s);
    void scheduleRead();
    void postDelivery(Session& s);
    void deliver(std::uint64_t id);
    void finishDelivery(std::uint64_t id, int buffer, bool ranHandler, bool returned);
    void sourceFailed(Session& s, const QString& reason);
    void reportError(std::uint64_t id, const QString& message);
    void closeDevice(Session& s);
    void releaseIfDone(Session& s);
    void checkDevicePresent();
    void endOfRecording();

    TPcmFormat format_ = TPcmFormat::Mono8Bit44100;
    std::uint16_t bufferLength_ = 2048;
    std::uint16_t bufferCount_ = 1;
    std::uint64_t nextSession_ = 1;
    std::vector<std::unique_ptr<Session>> sessions_; // the current one and those still closing
    Session* current_ = nullptr;
    QTimer* poll_ = nullptr;
    std::vector<char> scratch_;
    double blockTime_ = 0.0;
    std::shared_ptr<const std::vector<std::uint8_t>> file_;
    std::uint64_t filePosition_ = 0; // bytes
    std::uint64_t lostBytes_ = 0;
};

} // namespace platform
