// SPDX-License-Identifier: GPL-3.0-or-later
#include "answer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <exception>
#include <new>
#include <string_view>

namespace cli {

namespace {

// Why a write failed, in German: the causes a user meets, else the error's number.
std::string writeError(int error)
{
    switch (error) {
    case ENOSPC:
        return "kein Platz mehr auf dem Datenträger";
    case EDQUOT:
        return "das Speicherkontingent ist erschöpft";
    case EFBIG:
        return "die Datei würde zu groß";
    case EBADF:
        return "die Standardausgabe ist geschlossen";
    case EPIPE:
        return "niemand liest die Ausgabe mehr";
    case EIO:
        return "Ein-/Ausgabefehler";
    default: {
        char digits[16];
        // Sixteen characters hold any 32-bit int, at most eleven with its sign, so to_chars cannot
        // run out of room. It writes no terminating zero, hence the string built from the range.
        const auto end = std::to_chars(digits, digits + sizeof digits, error).ptr;
        return "Fehler " + std::string(digits, end);
    }
    }
}

} // namespace

Answer failedCall(const std::string& program) noexcept
{
    // The outer try catches a second exception, thrown while a message is being put together: one
    // leaving this noexcept function would end the program.
    try {
        try {
            // Throws the exception being handled once more, so that its type picks the handler
            // below. With none being handled, this calls std::terminate.
            throw;
        } catch (const std::bad_alloc&) {
            return {UsageError, {}, program + ": Für den Aufruf reicht der Speicher nicht.\n"};
        } catch (const std::exception& e) {
            return {UsageError, {}, program + ": Der Aufruf ist fehlgeschlagen (" + e.what() + ").\n"};
        } catch (...) {
            return {UsageError, {}, program + ": Der Aufruf ist fehlgeschlagen (unbekannter Fehler).\n"};
        }
    } catch (...) {
        return {UsageError, {}, {}}; // no memory even for the message
    }
}

int respond(const Answer& answer, const std::string& program, bool stdoutOpen)
{
    // Written and flushed, and the stream's error state asked: a full disk or a closed stdout shows
    // only there, and an answer that did not arrive is a failure.
    errno = 0;
    // The order counts: with stdout closed at the start, descriptor 1 may lead to /dev/null, which
    // would take the text and report success, so nothing is written then. An empty text passes as
    // 0 == 0.
    const bool written = stdoutOpen && std::fwrite(answer.out.data(), 1, answer.out.size(), stdout) == answer.out.size()
                         && std::fflush(stdout) == 0 && !std::ferror(stdout);
    // Read before the writes to stderr, which may change errno.
    const int error = stdoutOpen ? errno : EBADF;
    std::fwrite(answer.err.data(), 1, answer.err.size(), stderr);
    if (!written) {
        const std::string message = unwritten(program, error);
        std::fwrite(message.data(), 1, message.size(), stderr);
    }
    std::fflush(stderr);
    return written ? answer.status : UsageError;
}

bool writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, since repeating a write that makes no progress might never
        // end.
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string unwritten(const std::string& program, int error)
{
    return program + ": Die Antwort lässt sich nicht ausgeben (" + writeError(error) + ").\n";
}

bool holdStandardStreams()
{
    bool stdoutOpen = true;
    // Ascending, because open() gives the lowest free number: with 0 and 1 closed, each is filled
    // by its own open() and needs no dup2.
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(stream, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int null = open("/dev/null", O_RDWR);
        // Where the numbers are equal the descriptor is already in place and must stay open.
        if (null >= 0 && null != stream) {
            dup2(null, stream);
            close(null);
        }
        if (stream == STDOUT_FILENO)
            stdoutOpen = false;
    }
    return stdoutOpen;
}

std::string programName(const char* argv0)
{
    const std::string_view called = argv0 ? argv0 : "";
    // Without a slash, npos + 1 wraps to 0 and the whole text stays; "/usr/bin/x" gives "x",
    // "bin/" nothing.
    const std::string_view name = called.substr(called.find_last_of('/') + 1);
    return name.empty() ? std::string("aurelix") : std::string(name);
}

} // namespace cli
