// SPDX-License-Identifier: GPL-3.0-or-later
#include "live_recorder.h"

#include "application.h"
#include "pulse_input.h"

#include "analysis/capture_format.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMediaDevices>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <utility>

namespace platform {

namespace {

constexpr int kSampleRate = sa::CaptureRate;
// The source is read on a timer: Qt signals readyRead only about every 90 ms, too coarse for blocks
// of 50 ms. The timer is set for the moment the block being recorded should be full, then in steps
// of 5 ms until it is: a block ends within 5 ms of its last sample's arrival, as with a 5 ms poll,
// for about a quarter of the wake-ups.
constexpr int kMinPollMs = 5;
constexpr qsizetype kSourceBuffer = 441; // 10 ms asked of the sound server per transfer
constexpr unsigned char kSilence = 128;
constexpr int kDeviceCheckMs = 250;

QEvent::Type deliverEventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

QEvent::Type errorEventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

QEvent::Type endEventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

struct DeliverEvent : QEvent {
    explicit DeliverEvent(std::uint64_t s) : QEvent(deliverEventType()), session(s) {}
    std::uint64_t session;
};

struct ErrorEvent : QEvent {
    ErrorEvent(std::uint64_t s, QString m) : QEvent(errorEventType()), session(s), message(std::move(m)) {}
    std::uint64_t session;
    QString message;
};

// A recording's bytes, readable as fast as they would arrive from a device: from the moment of
// opening, kSampleRate bytes a second, until the recording's end.
class RecordingPlayer : public QIODevice {
public:
    RecordingPlayer(std::shared_ptr<const std::vector<std::uint8_t>> bytes, std::uint64_t start)
        : bytes_(std::move(bytes)), start_(std::min<std::uint64_t>(start, bytes_->size())), position_(start_)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        clock_.start();
    }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return static_cast<qint64>(due() - position_); }
    bool finished() const { return position_ >= bytes_->size(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const auto n = static_cast<std::uint64_t>(std::min<qint64>(maxSize, bytesAvailable()));
        std::copy_n(bytes_->data() + position_, n, reinterpret_cast<unsigned char*>(data));
        position_ += n;
        return static_cast<qint64>(n);
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::uint64_t due() const
    {
        const auto played = static_cast<std::uint64_t>(clock_.nsecsElapsed()) * kSampleRate / 1'000'000'000u;
        return std::min<std::uint64_t>(start_ + played, bytes_->size());
    }

    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
    std::uint64_t start_;
    std::uint64_t position_;
    QElapsedTimer clock_;
};

QAudioFormat formatOf(TPcmFormat f)
{
    QAudioFormat format;
    switch (f) {
    case TPcmFormat::Mono8Bit44100:
        format.setSampleRate(kSampleRate);
        format.setChannelCount(1);
        format.setSampleFormat(QAudioFormat::UInt8);
        break;
    }
    return format;
}

QString formatName(TPcmFormat f)
{
    switch (f) {
    case TPcmFormat::Mono8Bit44100:
        return QStringLiteral("8 Bit mono 44100 Hz");
    }
    return {};
}

// Qt's audio layer reports only an error class; this says it in the user's words.
QString describe(QAudio::Error error)
{
    switch (error) {
    case QAudio::OpenError:
        return QStringLiteral("Das Aufnahmegerät ließ sich nicht öffnen.");
    case QAudio::IOError:
        return QStringLiteral("Beim Lesen vom Aufnahmegerät trat ein Fehler auf.");
    case QAudio::FatalError:
        return QStringLiteral("Das Audiosystem ist nicht erreichbar oder hat die Verbindung abgebrochen.");
    case QAudio::UnderrunError:
        return QStringLiteral("Das Aufnahmegerät liefert keine Daten mehr.");
    case QAudio::NoError:
        break;
    }
    return QStringLiteral("Das Audiosystem nennt keinen Grund.");
}

// The message of a capture that failed on the given device.
QString captureFailed(const QString& reason, const QAudioDevice& device)
{
    return QStringLiteral("Die Aufnahme ist fehlgeschlagen: %1 (Gerät „%2“)").arg(reason, device.description());
}

} // namespace

ERecorderSysError::ERecorderSysError(const QString& message) : std::runtime_error(message.toStdString()) {}

// One opening of the device: from setActive(true) until its device is closed and no block of it
// is pending or in a handler.
struct TLiveRecorder::Session {
    std::uint64_t id = 0;
    QAudioDevice device;
    std::unique_ptr<QAudioSource> source; // null once the device is closed
    std::unique_ptr<RecordingPlayer> player; // in place of the device: a recording; null once closed
    std::unique_ptr<PulseInput> direct;      // the device through libpulse where Qt's layer cannot reach it
    QIODevice* io = nullptr;
    std::uint32_t blockBytes = 0;
    std::vector<std::vector<unsigned char>> buffers;
    std::deque<int> free;                            // buffers ready to be recorded into, in order
    int filling = -1;                                // buffer being recorded into, -1: none
    std::uint32_t filled = 0;
    std::deque<std::pair<int, std::uint32_t>> done; // blocks waiting for delivery: buffer, bytes
    int inHandler = 0;
    bool closing = false;
    bool stalled = false; // a handler threw: nothing more is recorded or delivered
    bool errorPosted = false;
    QElapsedTimer sinceDeviceCheck;
    std::uint64_t streamBytes = 0;          // bytes read from the source since switching on
    std::vector<std::uint64_t> blockStart; // per buffer: streamBytes at its first byte

    bool open() const { return source || player || direct; }
};

TLiveRecorder::TLiveRecorder(QObject* parent) : QObject(parent), poll_(new QTimer(this))
{
    poll_->setTimerType(Qt::PreciseTimer);
    poll_->setSingleShot(true);
    connect(poll_, &QTimer::timeout, this, [this] {
        if (!current_)
            return;
        pump(*current_);
        if (current_->player) {
            if (current_->stalled)
                return; // a handler failed: the recording waits until it is switched on again
            if (current_->player->finished())
                endOfRecording();
            else
                scheduleRead();
            return;
        }
        // Qt does not signal a vanished input device; the server would move the stream to
        // another source, so the device list is checked here.
        if (current_ && current_->sinceDeviceCheck.hasExpired(kDeviceCheckMs)) {
            current_->sinceDeviceCheck.restart();
            checkDevicePresent();
        }
        scheduleRead();
    });
}

TLiveRecorder::~TLiveRecorder()
{
    // The owner is going away, so the last partial block is dropped instead of handed to a
    // handler that may no longer be valid.
    OnData = nullptr;
    poll_->stop();
    current_ = nullptr;
    for (auto& s : sessions_)
        closeDevice(*s);
    sessions_.clear();
}

TPcmFormat TLiveRecorder::PCMFormat() const { return format_; }
void TLiveRecorder::setPCMFormat(TPcmFormat f) { format_ = f; }

std::uint16_t TLiveRecorder::BufferLength() const { return bufferLength_; }
void TLiveRecorder::setBufferLength(std::uint16_t ms) { bufferLength_ = std::max<std::uint16_t>(ms, 10); }

std::uint16_t TLiveRecorder::BufferCount() const { return bufferCount_; }
void TLiveRecorder::setBufferCount(std::uint16_t n) { bufferCount_ = std::max<std::uint16_t>(n, 1); }

std::uint32_t TLiveRecorder::BlockBytes() const
{
    // Halves round away from zero; one byte per sample, so the block alignment is 1.
    const std::uint64_t scaled = std::uint64_t{bufferLength_} * kSampleRate;
    return static_cast<std::uint32_t>((scaled + 500) / 1000);
}

bool TLiveRecorder::Active() const { return current_ != nullptr; }

void TLiveRecorder::setFileSource(std::shared_ptr<const std::vector<std::uint8_t>> bytes)
{
    file_ = std::move(bytes);
    filePosition_ = 0;
}

void TLiveRecorder::setDeviceSource()
{
    file_.reset();
    filePosition_ = 0;
}

double TLiveRecorder::FilePosition() const { return static_cast<double>(filePosition_) / kSampleRate; }

void TLiveRecorder::setActive(bool on)
{
    if (on == Active())
        return;

    if (!on) {
        Session& s = *current_;
        current_ = nullptr;
        poll_->stop();
        if (!s.stalled)
            pump(s); // what the device holds already belongs to the last block
        if (s.source)
            s.source->suspend(); // recording stops; the device closes after the last block
        if (s.player)
            filePosition_ = s.player->finished() ? 0 : s.streamBytes; // a finished one starts over
        s.io = nullptr;
        s.closing = true;
        if (s.filling >= 0 && s.filled > 0 && !s.stalled) {
            s.done.emplace_back(s.filling, s.filled);
            s.filling = -1;
            postDelivery(s);
        }
        releaseIfDone(s);
        return;
    }

    lostBytes_ = 0;
    if (file_) {
        auto s = newSession();
        s->player = std::make_unique<RecordingPlayer>(file_, filePosition_);
        s->io = s->player.get();
        s->streamBytes = std::min<std::uint64_t>(filePosition_, file_->size());
        current_ = s.get();
        sessions_.push_back(std::move(s));
        scheduleRead();
        return;
    }

    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        throw ERecorderSysError(QStringLiteral("Kein Aufnahmegerät gefunden."));
    const QAudioFormat format = formatOf(format_);
    if (!device.isFormatSupported(format))
        throw ERecorderSysError(QStringLiteral("Das Aufnahmegerät „%1“ unterstützt das Format %2 nicht.")
                                    .arg(device.description(), formatName(format_)));

    auto s = newSession();
    s->device = device;

    s->source = std::make_unique<QAudioSource>(device, format);
    s->source->setBufferSize(kSourceBuffer);
    s->io = s->source->start();
    if (!s->io || s->source->state() == QAudio::StoppedState || s->source->error() != QAudio::NoError) {
        const QAudio::Error error = s->source->error();
        closeDevice(*s);
        // Qt's layer stays cut off from a server that was away for more than a few seconds;
        // libpulse's own connection reaches it again.
        QString why;
        s->direct = PulseInput::open(kSampleRate, static_cast<std::uint32_t>(kSourceBuffer), why);
        if (!s->direct)
            throw ERecorderSysError(captureFailed(describe(error), device));
        s->io = s->direct.get();
        Session* raw = s.get();
        sessions_.push_back(std::move(s));
        current_ = raw;
        scheduleRead();
        return;
    }

    Session* raw = s.get();
    connect(s->source.get(), &QAudioSource::stateChanged, this, [this, raw](QAudio::State state) {
        // Only noted here: throwing or closing inside Qt's own notification is not safe.
        if (state == QAudio::StoppedState && raw->source && raw->source->error() != QAudio::NoError)
            sourceFailed(*raw, describe(raw->source->error()));
    });

    raw->sinceDeviceCheck.start();
    sessions_.push_back(std::move(s));
    current_ = raw;
    scheduleRead();
}

std::unique_ptr<TLiveRecorder::Session> TLiveRecorder::newSession()
{
    auto s = std::make_unique<Session>();
    s->id = nextSession_++;
    s->blockBytes = BlockBytes();
    const std::size_t memory = std::max(s->blockBytes, MinBufferMemory);
    s->buffers.assign(bufferCount_, std::vector<unsigned char>(memory, kSilence));
    s->blockStart.assign(bufferCount_, 0);
    for (int i = 0; i < bufferCount_; ++i)
        s->free.push_back(i);
    return s;
}

void TLiveRecorder::WaitForClose()
{
    auto closingLeft = [this] {
        return std::any_of(sessions_.begin(), sessions_.end(),
                           [this](const auto& s) { return s.get() != current_ && s->open(); });
    };
    for (int round = 0; round < 8 && closingLeft(); ++round) {
        // Only the recorder's own block notifications; other events wait for the event loop.
        QCoreApplication::sendPostedEvents(this, deliverEventType());
        // A session whose last block is still in a handler further up the stack (WaitForClose
        // called from OnData) closes its device now; its memory stays until the handler returns.
        for (const auto& s : sessions_)
            if (s.get() != current_ && s->open() && s->done.empty())
                closeDevice(*s);
    }
    for (const auto& s : sessions_) { // never hang: whatever is still open is closed now
        if (s.get() != current_ && s->open()) {
            s->done.clear();
            closeDevice(*s);
        }
    }
    std::erase_if(sessions_, [this](const auto& s) {
        return s.get() != current_ && !s->open() && s->inHandler == 0 && s->done.empty();
    });
}

bool TLiveRecorder::event(QEvent* e)
{
    if (e->type() == deliverEventType()) {
        deliver(static_cast<DeliverEvent*>(e)->session);
        return true;
    }
    if (e->type() == endEventType()) {
        if (!current_ && OnEnd)
            runHandler([this] { OnEnd(this); });
        return true;
    }
    if (e->type() == errorEventType()) {
        auto* error = static_cast<ErrorEvent*>(e);
        reportError(error->session, error->message);
        return true;
    }
    return QObject::event(e);
}

TLiveRecorder::Session* TLiveRecorder::find(std::uint64_t id) const
{
    for (const auto& s : sessions_)
        if (s->id == id)
            return s.get();
    return nullptr;
}

void TLiveRecorder::pump(Session& s)
{
    if (!s.io)
        return;
    if (s.source && s.source->state() == QAudio::StoppedState && s.source->error() != QAudio::NoError) {
        sourceFailed(s, describe(s.source->error()));
        return;
    }
    if (s.direct) {
        if (const auto failure = s.direct->failure()) {
            sourceFailed(s, *failure);
            return;
        }
    }
    for (;;) {
        if (s.filling < 0) {
            if (s.free.empty() || s.stalled) {
                if (s.player)
                    return; // a recording waits for the buffer: nothing of it is lost
                // No buffer to record into: this sound is lost, as with a device whose buffers
                // are all out.
                if (scratch_.empty())
                    scratch_.resize(16384);
                qint64 lost;
                std::uint64_t dropped = 0;
                while ((lost = s.io->read(scratch_.data(), static_cast<qint64>(scratch_.size()))) > 0)
                    dropped += static_cast<std::uint64_t>(lost);
                s.streamBytes += dropped;
                lostBytes_ += dropped;
                return;
            }
            s.filling = s.free.front();
            s.free.pop_front();
            s.filled = 0;
            s.blockStart[s.filling] = s.streamBytes;
        }
        auto* target = reinterpret_cast<char*>(s.buffers[s.filling].data()) + s.filled;
        const qint64 n = s.io->read(target, s.blockBytes - s.filled);
        if (n <= 0)
            return;
        s.filled += static_cast<std::uint32_t>(n);
        s.streamBytes += static_cast<std::uint64_t>(n);
        if (s.filled == s.blockBytes) {
            s.done.emplace_back(s.filling, s.filled);
            s.filling = -1;
            postDelivery(s);
        }
    }
}

void TLiveRecorder::scheduleRead()
{
    if (!current_)
        return;
    const Session& s = *current_;
    // Sound arrives at kSampleRate bytes a second; with no buffer free the next read only drops
    // what came meanwhile, and a returned buffer sets the timer anew.
    const std::uint32_t missing = s.blockBytes - (s.filling >= 0 ? s.filled : 0);
    const auto due = static_cast<int>((std::uint64_t{missing} * 1000 + kSampleRate - 1) / kSampleRate);
    poll_->start(std::max(due, kMinPollMs));
}

void TLiveRecorder::postDelivery(Session& s)
{
    QCoreApplication::postEvent(this, new DeliverEvent(s.id));
}

void TLiveRecorder::deliver(std::uint64_t id)
{
    Session* s = find(id);
    if (!s || s->done.empty())
        return;
    const auto [buffer, bytes] = s->done.front();
    s->done.pop_front();
    if (s->stalled || !OnData) {
        finishDelivery(id, buffer, false, !s->stalled);
        return;
    }

    ++s->inHandler;
    QPointer<TLiveRecorder> alive(this);
    bool freeIt = true;
    blockTime_ = static_cast<double>(s->blockStart[buffer]) / kSampleRate;
    const std::optional<QString> failure =
        runGuarded([&] { OnData(this, s->buffers[buffer].data(), bytes, freeIt); });
    // A failed handler stalls the capture before its message is shown.
    if (alive)
        finishDelivery(id, buffer, true, !failure);
    if (failure)
        TApplication::ShowMessage(*failure);
}

void TLiveRecorder::finishDelivery(std::uint64_t id, int buffer, bool ranHandler, bool returned)
{
    Session* s = find(id);
    if (!s)
        return;
    if (ranHandler)
        --s->inHandler;
    if (!returned)
        s->stalled = true;
    if (s == current_ && !s->stalled) {
        pump(*s); // drops what arrived while no buffer was there (the handler's time)
        s->free.push_back(buffer);
        scheduleRead();
    }
    releaseIfDone(*s);
}

void TLiveRecorder::sourceFailed(Session& s, const QString& reason)
{
    if (s.errorPosted || s.closing)
        return;
    s.errorPosted = true;
    QCoreApplication::postEvent(this, new ErrorEvent(s.id, captureFailed(reason, s.device)));
}

void TLiveRecorder::reportError(std::uint64_t id, const QString& message)
{
    Session* s = find(id);
    if (!s || s != current_)
        return; // switched off meanwhile: nobody waits for that capture any more
    current_ = nullptr;
    poll_->stop();
    s->closing = true;
    s->stalled = true;
    s->done.clear();
    closeDevice(*s);
    releaseIfDone(*s);
    TApplication::ShowMessage(message);
}

void TLiveRecorder::closeDevice(Session& s)
{
    s.io = nullptr;
    s.player.reset();
    if (s.direct)
        lostBytes_ += s.direct->droppedBytes();
    s.direct.reset();
    if (s.source) {
        // stop() closes the stream. Qt's source runs the event loop while it is destroyed, so it
        // is destroyed later from the event loop, never in the middle of the recorder's work.
        s.source->disconnect(this);
        s.source->stop();
        s.source.release()->deleteLater();
    }
}

void TLiveRecorder::releaseIfDone(Session& s)
{
    if (!s.closing || !s.done.empty())
        return;
    closeDevice(s);
    if (s.inHandler == 0)
        std::erase_if(sessions_, [&s](const auto& p) { return p.get() == &s; });
}

void TLiveRecorder::endOfRecording()
{
    setActive(false);
    // Posted after the last block's delivery, so OnEnd comes once that block is handled.
    QCoreApplication::postEvent(this, new QEvent(endEventType()));
}

void TLiveRecorder::checkDevicePresent()
{
    if (!current_ || !current_->source)
        return;
    const QByteArray id = current_->device.id();
    const auto inputs = QMediaDevices::audioInputs();
    const bool present =
        std::any_of(inputs.begin(), inputs.end(), [&id](const QAudioDevice& d) { return d.id() == id; });
    if (!present)
        sourceFailed(*current_, QStringLiteral("Das Aufnahmegerät ist nicht mehr vorhanden."));
}

} // namespace platform
