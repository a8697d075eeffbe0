// SPDX-License-Identifier: GPL-3.0-or-later
#include "listen.h"

#include "analysis/capture_format.h"
#include "analysis/readout_numbers.h"
#include "answer.h"
#include "live_capture.h"
#include "pass_line.h"
#include "passby/finder.h"
#include "passby/passby.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

// Seconds over which the least delay of the blocks' reading is taken (see Delay).
constexpr double DelaySpan = 10.0;
// Seconds between two messages of dropped blocks.
constexpr double DropReportSpan = 10.0;
// Seconds the reading thread is given to end after the last line: a read ends within a block
// (51 ms), an attempt to connect within the server's answer.
constexpr auto CaptureEndWait = std::chrono::seconds(2);

// SIGINT and SIGTERM, taken by a thread of their own with sigwait(): nothing runs in a signal
// handler. Both are blocked from here on in this thread and in every thread started after it (the
// capture's, libpulse's), so that none of them ends the process. The first asks to stop; a second
// one, while what is held is still being written, ends the process at once (the lines written so
// far are on stdout already). SIGPIPE is ignored: a stdout that is gone is a failed write.
class StopSignals {
public:
    StopSignals()
    {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
        // A shell ignores SIGINT for the commands it starts in the background: taken here all the
        // same, as the way to stop a logger.
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGPIPE, SIG_IGN);
    }
    ~StopSignals() { unwatch(); }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Begins taking the signals; a stop request stops `capture`.
    void watch(LiveCapture& capture)
    {
        capture_ = &capture;
        thread_ = std::thread([this] {
            for (bool first = true;; first = false) {
                int signal = 0;
                if (sigwait(&set_, &signal) != 0 || closing_)
                    return;
                if (!first)
                    std::_Exit(0);
                requested_ = true;
                capture_->stop();
            }
        });
    }
    // Ends taking them, before the capture goes; the signals stay blocked.
    void unwatch()
    {
        if (!thread_.joinable())
            return;
        closing_ = true;
        pthread_kill(thread_.native_handle(), SIGTERM);
        thread_.join();
    }
    bool requested() const { return requested_; }

private:
    sigset_t set_{};
    LiveCapture* capture_ = nullptr;
    std::atomic<bool> requested_{false};
    std::atomic<bool> closing_{false};
    std::thread thread_;
};

// How late the blocks are read after their sound: the least delay of the last DelaySpan to
// 2 DelaySpan seconds of blocks, against the stream's clock, which counts samples from its first
// block. The sound's clock and the monotonic clock drift apart by the sound card's error (up to
// about a tenth of a per mille, a third of a second an hour); the times of the lines follow the
// monotonic clock through this delay, while the frames keep the sound's clock, on which they lie
// one after the other.
class Delay {
public:
    void reset() { *this = Delay(); }
    void add(double end, double arrival)
    {
        const double late = arrival - end;
        if (arrival - since_ >= DelaySpan) {
            before_ = current_;
            current_ = late;
            since_ = arrival;
        }
        current_ = std::min(current_, late);
    }
    // s to add to a time on the stream's clock for the monotonic clock's.
    double seconds() const
    {
        const double least = std::min(before_, current_);
        return std::isfinite(least) ? least : 0.0;
    }

private:
    double since_ = -std::numeric_limits<double>::infinity();
    double before_ = std::numeric_limits<double>::infinity();
    double current_ = std::numeric_limits<double>::infinity();
};

class Listener {
public:
    Listener(const Request& request, const std::string& program)
        : request_(request), program_(program), start_(Clock::now())
    {
        options_.sampleRate = sa::CaptureRate;
        options_.temperature = request.temperature;
        options_.context = &context_;
        // The blocks of a stream follow each other on its clock, but the server may lose or repeat
        // sound within it that the count of samples does not show (an overrun, its source
        // restarted): the blocks are not taken for one signal, as the window's capture's are not.
        options_.oneSignal = false;
    }

    int run(bool stdoutOpen)
    {
        if (!stdoutOpen) {
            say(unwritten(program_, EBADF), false);
            return UsageError;
        }
        LiveCapture capture(start_);
        signals_.watch(capture);
        const struct Unwatch {
            StopSignals& signals;
            ~Unwatch() { signals.unwatch(); }
        } unwatch{signals_};
        for (;;) {
            std::optional<CaptureEvent> e = capture.next(std::chrono::milliseconds(500));
            if (!e) {
                if (signals_.requested())
                    break;
                continue;
            }
            if (!handle(*e))
                return failedWrite(capture);
            reportDropped(capture, false);
        }
        if (finder_ && !write(finished()))
            return failedWrite(capture);
        reportDropped(capture, true);
        if (!capture.ended(CaptureEndWait)) {
            // A read held by a server that neither answers nor fails: the process ends without the
            // libraries' exit handlers, which would meet libpulse's threads at work.
            std::fflush(nullptr);
            std::_Exit(0);
        }
        return 0;
    }

private:
    enum class State { Starting, Capturing, Unreachable, Lost };

    // Whether the lines could be written.
    bool handle(CaptureEvent& e)
    {
        switch (e.kind) {
        case CaptureEvent::Kind::Block: {
            delay_.add(e.time + static_cast<double>(e.bytes.size()) / sa::CaptureRate, e.arrival);
            if (!finder_)
                finder_.emplace(options_);
            lastEnd_ = e.time + static_cast<double>(e.bytes.size()) / sa::CaptureRate;
            return write(pushed(passby::frameFromBytes(e.time, e.bytes)));
        }
        case CaptureEvent::Kind::Capturing:
            if (state_ == State::Starting)
                say("Die Aufnahme vom Standardeingang läuft; jede Vorbeifahrt wird eine Zeile. Strg+C beendet sie.");
            else if (state_ == State::Lost)
                say("Die Verbindung zum Tonserver steht wieder; die Aufnahme läuft weiter (Lücke von "
                    + sa::fixedText(std::chrono::duration<double>(Clock::now() - start_).count() - *lostAt_, 1) + " s).");
            else
                say("Der Tonserver ist erreichbar; die Aufnahme läuft.");
            state_ = State::Capturing;
            delay_.reset();
            return true;
        case CaptureEvent::Kind::Unreachable:
            // Once for each time the server cannot be reached, and again where its reason changes.
            if (state_ == State::Starting || state_ == State::Capturing || (state_ == State::Unreachable && e.message != reason_))
                say("Der Tonserver ist nicht erreichbar (" + e.message + "); neuer Versuch jede Sekunde.");
            if (state_ != State::Lost)
                state_ = State::Unreachable;
            reason_ = e.message;
            return true;
        case CaptureEvent::Kind::Lost: {
            say("Die Verbindung zum Tonserver ist verloren (" + e.message + "); neuer Versuch jede Sekunde.");
            state_ = State::Lost;
            reason_ = e.message;
            lostAt_ = lastEnd_;
            // What the analysis holds is written now, not once the server is back (which may be
            // never): a new finder begins with the next stream, so that no window of it reaches
            // over the gap, whose sound is not known.
            const bool written = !finder_ || write(finished());
            finder_.reset();
            return written;
        }
        }
        return true;
    }

    std::vector<passby::FoundPass> pushed(passby::Frame frame)
    {
        try {
            return finder_->push(std::move(frame));
        } catch (const std::bad_alloc&) {
            return failedAnalysis("der Speicher reicht nicht");
        } catch (const std::exception& e) {
            return failedAnalysis(e.what());
        }
    }
    std::vector<passby::FoundPass> finished()
    {
        try {
            return finder_->finish();
        } catch (const std::bad_alloc&) {
            return failedAnalysis("der Speicher reicht nicht");
        } catch (const std::exception& e) {
            return failedAnalysis(e.what());
        }
    }
    // An analysis that failed: said, and the finder begins anew with the next block.
    std::vector<passby::FoundPass> failedAnalysis(const std::string& why)
    {
        say("Die Auswertung der letzten Sekunden ist gescheitert (" + why + "); sie geht mit den nächsten weiter.");
        finder_.reset();
        return {};
    }

    // Writes the passes' lines, each a write of its own as soon as it is there; a pass a finder
    // after a gap finds once more (heard within passby::SamePass of one written) is left out.
    bool write(const std::vector<passby::FoundPass>& passes)
    {
        for (const passby::FoundPass& pass : passes) {
            if (std::any_of(written_.begin(), written_.end(), [&](double t) { return std::abs(t - pass.time) < passby::SamePass; }))
                continue;
            std::erase_if(written_, [&](double t) { return t < pass.time - passby::FinderWindow; });
            written_.push_back(pass.time);
            const std::time_t at = heardAt(pass.time);
            const std::string day = timeOfDay(at);
            const std::string line =
                passLine(pass.result, PassWhen{day, "time", "\"" + day + "\""}, LineFor{nullptr, request_.json, request_.temperature});
            errno = 0;
            if (!writeAll(STDOUT_FILENO, line)) {
                writeError_ = errno;
                return false;
            }
        }
        return true;
    }

    // The time of day, to the second, when a pass heard at `time` (s, the frames' clock) was heard.
    std::time_t heardAt(double time) const
    {
        const auto monotonic = start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(time + delay_.seconds()));
        const auto wall = std::chrono::system_clock::now() - std::chrono::duration_cast<std::chrono::system_clock::duration>(Clock::now() - monotonic);
        return std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(wall));
    }

    void reportDropped(const LiveCapture& capture, bool atEnd)
    {
        const std::uint64_t dropped = capture.droppedBlocks();
        const double now = std::chrono::duration<double>(Clock::now() - start_).count();
        if (dropped == droppedSaid_ || (!atEnd && now - droppedSaidAt_ < DropReportSpan))
            return;
        droppedSaid_ = dropped;
        droppedSaidAt_ = now;
        say("Die Auswertung kam der Aufnahme nicht nach: " + std::to_string(dropped) + " Blöcke ("
            + sa::fixedText(static_cast<double>(dropped) * sa::CaptureBlockSamples / sa::CaptureRate, 1) + " s) sind bisher verworfen.");
    }

    int failedWrite(LiveCapture& capture)
    {
        capture.stop();
        say(unwritten(program_, writeError_), false);
        return UsageError;
    }

    // A message on stderr, as one line with the program's name in front.
    void say(const std::string& message, bool named = true) const
    {
        const std::string text = named ? program_ + ": " + message + "\n" : message;
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }

    const Request& request_;
    const std::string& program_;
    // First: the signals are blocked before any thread starts, the analyses' second core among them.
    StopSignals signals_;
    const passby::Context context_;
    const Clock::time_point start_;
    passby::Options options_;
    std::optional<passby::PassFinder> finder_; // of the stream being read; none between streams
    std::vector<double> written_;             // heard times (frames' clock) of the passes written lately
    Delay delay_;
    State state_ = State::Starting;
    std::string reason_;
    double lastEnd_ = 0.0;           // s, the frames' clock: where the last block ended
    std::optional<double> lostAt_;   // s: where the sound ended when the server was lost
    std::uint64_t droppedSaid_ = 0;
    double droppedSaidAt_ = -DropReportSpan;
    int writeError_ = 0;
};

} // namespace

std::string timeOfDay(std::time_t seconds)
{
    std::tm local{};
    if (!localtime_r(&seconds, &local))
        return "?";
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

int listen(const Request& request, const std::string& program, bool stdoutOpen)
{
    Listener listener(request, program);
    return listener.run(stdoutOpen);
}

} // namespace cli
