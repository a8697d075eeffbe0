// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Why a sound file cannot be read: a kind and what its message needs beyond the file's name. The
// readers and their back-ends say what went wrong in these terms; message() says it in German,
// once, for every caller. Standard library only.

#include <string>
#include <utility>

namespace recording {

// What is wrong with a file that is there but is no sound file that can be read: the words in the
// brackets of "Die Datei „…“ ist keine lesbare Tondatei (…)."
struct Reason {
    enum class Is {
        UnknownFormat,     // "Format unbekannt"
        Malformed,         // "Aufbau fehlerhaft"
        MalformedOrCut,    // "Aufbau fehlerhaft oder abgeschnitten"
        UnsupportedCoding, // "Kodierung nicht unterstützt"
        NoRate,            // "der Kopf nennt keine Abtastrate"
        NoChannel,         // "der Kopf nennt keinen Kanal"
        Rate,              // `number` Hz, outside the rates read
        Channels,          // `number` channels, outside the counts read
        CutOrDamaged,      // "abgeschnitten oder beschädigt"
        RateChanges,       // "die Abtastrate wechselt mitten in der Datei"
        OtherFiles,        // "sie verweist auf andere Dateien"
        Unreachable,       // the place `seconds` into the file cannot be reached
        NotReopened,       // a reading of its own over the open file could not be made
        LibsndfileSays,    // libsndfile's own words, `said`
        FfmpegSays,        // FFmpeg's own words, `said`
    };
    Reason() = default;
    Reason(Is is, long long number = 0) : is(is), number(number) {}
    Reason(Is is, std::string said) : is(is), said(std::move(said)) {}

    Is is = Is::UnknownFormat;
    long long number = 0;
    double seconds = 0.0;
    std::string said;
};

struct ReadError {
    enum class Kind {
        None,           // no error
        Missing,        // the path names nothing
        Folder,         // a folder
        NotRegular,     // a device, a pipe, a socket
        Empty,          // no bytes
        NoPermission,   // not readable for this user
        LinksInCircle,  // its symbolic links lead in a circle
        PathTooLong,    // the path is too long for the system
        NotReadable,    // the system's (or a library's) own words in `detail`
        Unreadable,     // no sound file that can be read: `reason`
        TooLong,        // more than MaxSeconds of sound
        InvalidSamples, // infinite, not a number, or beyond MaxMagnitude
        NotConverted,   // the resampler's words in `detail`
        RateNotWhole,   // a part asked at a rate (`value`) that is not a whole number
        NoSound,        // the header says it holds no samples
        NoSoundTrack,   // a video without sound
        TooLittleSound, // `value` seconds of sound, under MinSeconds
        OnlySilence,    // nothing above SilencePeak
        Cancelled,      // the reading was cancelled
        NoMemory,       // an allocation failed
        Changed,        // the file changed while it was read (its length or its time of change)
    };
    Kind kind = Kind::None;
    Reason reason;              // of an Unreadable file
    std::string detail;         // see the kinds
    double value = 0.0;         // see the kinds
    // Of an Unreadable file that only FFmpeg might read, where its module cannot be loaded: the
    // module's file name and why it does not load; `reason` then is libsndfile's.
    std::string module;
    std::string moduleWhy;

    explicit operator bool() const { return kind != Kind::None; }

    static ReadError of(Kind kind, std::string detail = {})
    {
        ReadError e;
        e.kind = kind;
        e.detail = std::move(detail);
        return e;
    }
    static ReadError unreadable(Reason::Is is, std::string said = {})
    {
        ReadError e;
        e.kind = Kind::Unreadable;
        e.reason.is = is;
        e.reason.said = std::move(said);
        return e;
    }
    static ReadError unreadable(Reason reason)
    {
        ReadError e;
        e.kind = Kind::Unreadable;
        e.reason = std::move(reason);
        return e;
    }
};

// The message for the user, in German, one sentence, naming the file at `path` as shownName() does.
std::string message(const ReadError& error, const std::string& path);

} // namespace recording
