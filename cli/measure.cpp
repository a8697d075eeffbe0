// SPDX-License-Identifier: GPL-3.0-or-later
#include "measure.h"

#include "analysis/readout_numbers.h"
#include "analysis/room.h"
#include "analysis/text.h"
#include "concurrency/cores.h"
#include "filemeasure/every_pass.h"
#include "recording/sound_file.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace cli {

namespace {

// What the allocations of a measurement freed, back to the system (glibc keeps it in the arena of
// the thread that freed it). Under AddressSanitizer, whose allocator is not glibc's, there is
// nothing to give back, and glibc's trim of its own unused arenas faults.
void giveBackFreedMemory()
{
#if defined(__SANITIZE_ADDRESS__)
    return;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return;
#else
    malloc_trim(0);
#endif
#else
    malloc_trim(0);
#endif
}

} // namespace

namespace {

// One line on stderr, whatever the text holds.
Answer failed(int status, const std::string& program, std::string message)
{
    std::replace(message.begin(), message.end(), '\n', ' ');
    return {status, {}, program + ": " + sa::trimmed(message) + "\n"};
}

// The refusal of a file that cannot be read or holds no pass; `file` the file's name where the
// answer is one of several (then named), nullptr for a single file's answer.
Answer refusal(bool unreadable, const std::string& why, const Request& request, const std::string& program,
               const std::string* file)
{
    const int status = unreadable ? Unreadable : NotMeasured;
    const std::string message = unreadable ? why : "Nicht messbar: " + why;
    if (!file)
        return failed(status, program, message);
    Answer refused = failed(status, program, fileName(*file) + ": " + message);
    if (request.json) {
        std::string reason = sa::trimmed(message);
        std::replace(reason.begin(), reason.end(), '\n', ' ');
        refused.out = "{\"error\":" + jsonString(reason) + ",\"file\":" + jsonString(*file) + "}\n";
    }
    return refused;
}

// The answer to a search of a file: a line for each pass in time order, status 0 where one at
// least was measured; of a file without a pass (or that cannot be read) the refusal.
Answer answerTo(const filemeasure::FilePasses& found, const Request& request, const std::string& program,
                const std::string* file)
{
    if (found.outcome == filemeasure::Outcome::Unreadable || found.passes.empty())
        return refusal(found.outcome == filemeasure::Outcome::Unreadable, found.message, request, program, file);
    Answer answer{found.outcome == filemeasure::Outcome::Measured ? 0 : NotMeasured, {}, {}};
    // A file's JSON objects name it also where it is the only one; its text lines only among several.
    const std::string* named = file ? file : request.json ? &request.file : nullptr;
    for (const passby::FoundPass& pass : found.passes)
        answer.out += passLine(pass, {named, request.json, request.temperature});
    return answer;
}

filemeasure::FilePasses passesOf(const std::string& file, const Request& request, const passby::Context& context)
{
    filemeasure::PassSearch search;
    search.celsius = request.temperature;
    search.context = &context;
    return filemeasure::findPasses(file, search);
}

// The answer for the file request.files[index] of several; never throws. Where memory is short
// even for its message, the status alone.
Answer answerFor(const Request& request, std::size_t index, const std::string& program,
                 const passby::Context& context) noexcept
{
    const std::string& file = request.files[index];
    std::string why; // empty: memory ran short
    try {
        return answerTo(passesOf(file, request, context), request, program, &file);
    } catch (const std::bad_alloc&) {
    } catch (const std::exception& e) {
        try {
            why = filemeasure::failedWith(file, e.what());
        } catch (...) {
        }
    } catch (...) {
    }
    try {
        return refusal(true, why.empty() ? recording::noMemory(file) : why, request, program, &file);
    } catch (...) {
        return {Unreadable, {}, {}};
    }
}

// A copy of one of the process's file descriptors, closed when it goes; -1 where none was made.
class Copy {
public:
    explicit Copy(int fd) : fd_(fcntl(fd, F_DUPFD_CLOEXEC, 3)) {}
    ~Copy()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Several files measured side by side, their answers written in the order given.
class Batch {
public:
    Batch(const Request& request, const std::string& program, const passby::Context& context)
        : request_(request), program_(program), context_(context)
    {
        // Under a limit of memory one file at a time, on this thread: the libraries that cannot
        // fail where an allocation fails (analysis/room.h) are called only after their memory was
        // found free, which another file's measurement could take in between; and a thread that
        // is not the first may find no room for an arena of its allocator's own, and then every
        // small allocation of such a library takes a page of its own.
        ahead_ = sa::memoryLimited() ? 0 : std::min<std::size_t>(concurrency::usableCores(), request.files.size());
        answers_.resize(request.files.size());
    }
    // Begins no further file and waits for those being measured.
    ~Batch()
    {
        {
            const std::lock_guard hold(lock_);
            stopping_ = true;
        }
        changed_.notify_all();
        workers_.clear();
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    int run(bool stdoutOpen)
    {
        // While the sound library works on a file, the process's stdout and stderr lead to
        // /dev/null (recording/), whichever thread it works on: the answers go to copies of both
        // made before any measurement begins. Without such copies, or without a thread, every file
        // is measured here, one after the other, and its answer written before the next begins.
        const Copy out(STDOUT_FILENO), err(STDERR_FILENO);
        if (out.get() >= 0 && err.get() >= 0)
            for (std::size_t k = 0; k < ahead_; ++k) {
                try {
                    workers_.emplace_back([this] { work(); });
                } catch (const std::system_error&) {
                    break; // no thread to spare: those started do the work
                }
            }
        const bool sideBySide = !workers_.empty();
        const int outFd = sideBySide ? out.get() : STDOUT_FILENO, errFd = sideBySide ? err.get() : STDERR_FILENO;
        int worst = 0;
        for (std::size_t i = 0; i < request_.files.size(); ++i) {
            Answer answer;
            if (sideBySide) {
                std::unique_lock hold(lock_);
                changed_.wait(hold, [&] { return answers_[i].has_value(); });
                answer = std::move(*answers_[i]);
                answers_[i].reset();
            } else {
                answer = answerFor(request_, i, program_, context_);
            }
            // As respond() does: a stdout the program was started without takes no answer.
            errno = 0;
            if (!stdoutOpen || !writeAll(outFd, answer.out)) {
                const int error = stdoutOpen ? errno : EBADF;
                writeAll(errFd, answer.err);
                writeAll(errFd, unwritten(program_, error));
                return UsageError;
            }
            writeAll(errFd, answer.err);
            worst = std::max(worst, answer.status);
            {
                const std::lock_guard hold(lock_);
                written_ = i + 1;
            }
            changed_.notify_all();
        }
        return worst;
    }

private:
    void work()
    {
        for (;;) {
            std::size_t i = 0;
            {
                std::unique_lock hold(lock_);
                changed_.wait(hold, [&] { return stopping_ || next_ >= answers_.size() || next_ < written_ + ahead_; });
                if (stopping_ || next_ >= answers_.size())
                    return;
                i = next_++;
            }
            Answer answer = measuredOrNot(i);
            {
                const std::lock_guard hold(lock_);
                answers_[i] = std::move(answer);
            }
            changed_.notify_all();
        }
    }

    // The memory of a batch keeps within filemeasure::MeasureBytes as a whole: a file is opened, and
    // then measured, only where what it may take is free, or where no other file is at work. Its
    // header is read first for what it will take, under the memory its opening may take.
    Answer measured(std::size_t i)
    {
        const std::string& file = request_.files[i];
        std::error_code ec;
        const std::uintmax_t bytes = std::filesystem::file_size(file, ec);
        std::size_t need = filemeasure::openingBytes(ec ? 0 : bytes);
        if (!ec) {
            const std::optional<recording::Decoded> header = [&]() -> std::optional<recording::Decoded> {
                const Reserved opening(*this, need);
                try {
                    return recording::probeSoundFile(file);
                } catch (...) {
                    return std::nullopt; // the measurement meets it again and says so
                }
            }();
            if (header)
                need = filemeasure::findingBytes(*header, bytes);
        }
        Answer answer;
        {
            const Reserved measuring(*this, need);
            answer = answerFor(request_, i, program_, context_);
            // What the measurement freed goes back to the system before another file counts on it:
            // each worker's allocations come from an arena of its own, which keeps what is freed.
            giveBackFreedMemory();
        }
        return answer;
    }
    Answer measuredOrNot(std::size_t i) noexcept
    {
        try {
            return measured(i);
        } catch (...) {
            return answerFor(request_, i, program_, context_); // without the budget: it could not be kept
        }
    }

    // Memory of the budget held while it lives.
    class Reserved {
    public:
        Reserved(Batch& batch, std::size_t bytes) : batch_(batch), bytes_(bytes)
        {
            std::unique_lock hold(batch_.lock_);
            batch_.changed_.wait(hold, [&] { return batch_.reserved_ == 0 || batch_.reserved_ + bytes_ <= filemeasure::MeasureBytes; });
            batch_.reserved_ += bytes_;
        }
        ~Reserved()
        {
            {
                const std::lock_guard hold(batch_.lock_);
                batch_.reserved_ -= bytes_;
            }
            batch_.changed_.notify_all();
        }
        Reserved(const Reserved&) = delete;
        Reserved& operator=(const Reserved&) = delete;

    private:
        Batch& batch_;
        std::size_t bytes_;
    };

    const Request& request_;
    const std::string& program_;
    const passby::Context& context_; // shared by the files measured side by side
    std::size_t reserved_ = 0; // bytes of memory the files at work may take
    std::size_t ahead_ = 1; // files begun and not yet written, at most: the machine's cores
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::optional<Answer>> answers_; // a file's answer from its measurement until it is written
    std::size_t next_ = 0;                       // the next file to begin
    std::size_t written_ = 0;                    // files whose answers are written
    bool stopping_ = false;
    std::vector<std::jthread> workers_; // last: they end before what they use goes
};

} // namespace

// An answer that cannot be put together for want of memory (or for another fault) is a refusal
// like any other.
Answer measure(const Request& request, const std::string& program)
{
    return measure(request, program, passby::sharedContext());
}

Answer measure(const Request& request, const std::string& program, const passby::Context& context)
{
    try {
        return answerTo(passesOf(request.file, request, context), request, program, nullptr);
    } catch (const std::bad_alloc&) {
        return failed(Unreadable, program, recording::noMemory(request.file));
    } catch (const std::exception& e) {
        return failed(Unreadable, program, filemeasure::failedWith(request.file, e.what()));
    }
}

int measureFiles(const Request& request, const std::string& program, bool stdoutOpen,
                 const passby::Context& context)
{
    if (request.files.size() <= 1)
        return respond(measure(request, program, context), program, stdoutOpen);
    try {
        Batch batch(request, program, context);
        return batch.run(stdoutOpen);
    } catch (...) {
        return respond(failedCall(program), program, stdoutOpen);
    }
}

} // namespace cli
