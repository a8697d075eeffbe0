// SPDX-License-Identifier: GPL-3.0-or-later
#include "reading.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace recording::reading {

namespace fs = std::filesystem;

namespace {

// Does the work around decoding a sound file: judging the path, finding the peak, converting the
// rate with soxr, collecting samples and wording errors in German. Samples go through Sink: a
// caller writes into room(), reports the count to add(), hands the block on with pass() and ends
// with finish(). They land in the Decoded object or go to a callback, through Resampler where one
// is active. Failures travel as ReadError values until message() makes a sentence of them.
std::mutex* sharedLock = nullptr;

} // namespace

std::mutex& libraryLock()
{
    static std::mutex lock;
    return sharedLock ? *sharedLock : lock;
}

// Only the address is kept, so the mutex must outlive every later libraryLock(). The pointer
// itself is unsynchronised: set it before other threads ask for the lock, or two of them could
// hold different mutexes.
void shareLibraryLock(std::mutex& lock) { sharedLock = &lock; }

std::string number(double v, int decimals)
{
    char text[400];
    const auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, decimals).ptr;
    return std::string(text, end);
}

// Two significant digits, not two decimals: 0.0312 becomes 0.031, where number(v, 2) would give
// 0.03.
std::string shortNumber(double v)
{
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::general, 2).ptr;
    return std::string(text, end);
}

Decoded failure(const ReadError& error, const std::string& path)
{
    Decoded d;
    d.fault = error;
    d.error = message(error, path);
    return d;
}

ReadError unreachable(Count frame, double rate)
{
    Reason r;
    r.is = Reason::Is::Unreachable;
    r.seconds = static_cast<double>(frame) / rate;
    return ReadError::unreadable(std::move(r));
}

ReadError checkPath(const std::string& path, std::uintmax_t& bytes)
{
    using Kind = ReadError::Kind;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // These three codes must be sorted out before the test below, which calls every remaining
    // error Missing. status() follows symbolic links, hence the circle.
    if (ec == std::errc::permission_denied)
        return ReadError::of(Kind::NoPermission);
    if (ec == std::errc::too_many_symbolic_link_levels)
        return ReadError::of(Kind::LinksInCircle);
    if (ec == std::errc::filename_too_long)
        return ReadError::of(Kind::PathTooLong);
    if (status.type() == fs::file_type::not_found || ec)
        return ReadError::of(Kind::Missing);
    if (status.type() == fs::file_type::directory)
        return ReadError::of(Kind::Folder);
    if (status.type() != fs::file_type::regular)
        return ReadError::of(Kind::NotRegular);
    // Only an error-free return makes bytes usable: earlier returns leave it untouched, and a
    // failed file_size() stores its error value there.
    bytes = fs::file_size(path, ec);
    if (ec)
        return ReadError::of(Kind::NotReadable, ec.message());
    if (bytes == 0)
        return ReadError::of(Kind::Empty);
    return {};
}

// Length goes before loudness, so a short silent file is reported as too short. Exactly MinSeconds
// is enough; a peak of exactly SilencePeak is still silence.
ReadError judgeWhole(Count frames, double rate, float peak)
{
    const double seconds = static_cast<double>(frames) / rate;
    if (seconds < MinSeconds) {
        ReadError e = ReadError::of(ReadError::Kind::TooLittleSound);
        e.value = seconds;
        return e;
    }
    if (peak <= SilencePeak)
        return ReadError::of(ReadError::Kind::OnlySilence);
    return {};
}

// The magnitudes' bit patterns order as their values do (and as signed integers, the sign bit being
// cleared), an infinity or a NaN above every finite value; integer maxima vectorise where float
// comparisons with their NaN rules do not, and Lanes maxima side by side keep the vector unit busy.
bool inspect(const float* x, std::size_t n, std::uint32_t& peakBits)
{
    constexpr std::int32_t Magnitude = 0x7fffffff, Infinite = 0x7f800000;
    constexpr std::size_t Lanes = 16;
    std::int32_t lane[Lanes];
    // peakBits carries the peak from block to block, so every lane starts from it; begin with 0.
    // An infinity or NaN once seen keeps later calls false too.
    std::fill_n(lane, Lanes, static_cast<std::int32_t>(peakBits));
    std::size_t i = 0;
    // With n = 35 two rounds take 32 values and the loop after them the last 3. The mask turns
    // -1.0 (0xBF800000) into 0x3F800000, which is 1.0.
    for (; i + Lanes <= n; i += Lanes)
        for (std::size_t k = 0; k < Lanes; ++k)
            lane[k] = std::max(lane[k], std::bit_cast<std::int32_t>(x[i + k]) & Magnitude);
    std::int32_t peak = *std::max_element(lane, lane + Lanes);
    for (; i < n; ++i)
        peak = std::max(peak, std::bit_cast<std::int32_t>(x[i]) & Magnitude);
    peakBits = static_cast<std::uint32_t>(peak);
    return peak < Infinite;
}

std::string Resampler::create(double from, double to)
{
    ratio_ = to / from;
    if (from == to)
        return {};
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    const std::lock_guard lock(libraryLock());
    soxr_.reset(soxr_create(from, to, 1, &error, &io, &quality, &runtime));
    // An empty text would read as success, so a missing handle without an error message yields
    // "?".
    if (error || !soxr_)
        return error ? error : "?";
    return {};
}

// Feeds soxr until the input is used up. A null `in` marks the end of input: then the calls go on
// until one fills less than its room, which shows nothing is left.
const char* Resampler::add(const float* in, std::size_t n, std::vector<float>& out)
{
    for (;;) {
        // What this input can give, within the room reserved where there is room: past it the
        // whole result would be copied to grow.
        std::size_t room = static_cast<std::size_t>(std::ceil(static_cast<double>(n) * ratio_)) + 64;
        // At ratio 0.5, 1000 inputs ask for 564 values. With 300 spare the call gets 300 and the
        // loop runs again if input remains; with 100 spare it gets 564 and the vector grows.
        if (out.capacity() - out.size() >= 256)
            room = std::min(room, out.capacity() - out.size());
        const std::size_t at = out.size();
        out.resize(at + room);
        std::size_t used = 0, made = 0;
        const soxr_error_t error = soxr_process(soxr_.get(), in, in ? n : 0, &used, out.data() + at, room, &made);
        out.resize(at + made);
        if (error)
            return error;
        if (in) {
            in += used;
            n -= used;
            if (n == 0)
                return nullptr;
        } else if (made < room) {
            return nullptr; // flushed
        }
    }
}

float* Sink::room(std::size_t n)
{
    if (straight()) {
        d_.samples.resize(d_.samples.size() + n);
        return d_.samples.data() + d_.samples.size() - n;
    }
    if (mono_.size() < pending_ + n)
        mono_.resize(std::max(pending_ + n, 2 * mono_.size()));
    return mono_.data() + pending_;
}

// Takes the same n as room() and used <= n: of 4096 places with 1000 filled, the straight case
// drops 3096 from the end, while mono_ keeps its size and only pending_ moves.
std::size_t Sink::add(std::size_t n, std::size_t used)
{
    if (straight())
        d_.samples.resize(d_.samples.size() - (n - used));
    return pending_ += used;
}

const char* Sink::pass()
{
    const std::size_t n = pending_;
    pending_ = 0;
    if (straight() || n == 0)
        return nullptr;
    if (!take_)
        return resampler_.add(mono_.data(), n, d_.samples);
    // The span points into a buffer that later blocks overwrite, so the callback must copy what it
    // wants to keep. The same holds for converted_ below.
    if (!resampler_.active()) {
        (*take_)(std::span<const float>(mono_.data(), n), d_);
        return nullptr;
    }
    converted_.clear();
    const char* error = resampler_.add(mono_.data(), n, converted_);
    // A short block may yield nothing yet, and what was made before an error is still handed on.
    if (!converted_.empty())
        (*take_)(std::span<const float>(converted_), d_);
    return error;
}

// Brings out what the converter still holds back at the end. It does not look at pending_, so the
// last pass() must come before it.
const char* Sink::finish()
{
    if (!resampler_.active())
        return nullptr;
    if (!take_)
        return resampler_.flush(d_.samples);
    converted_.clear();
    const char* error = resampler_.flush(converted_);
    if (!converted_.empty())
        (*take_)(std::span<const float>(converted_), d_);
    return error;
}

// Reserves the kept result at once: 1000 frames at ratio 0.5 give 564 places. Resampler::add()
// keeps within this room while at least 256 are free.
void reserveKept(Decoded& d, Count expected, double ratio)
{
    d.samples.reserve(static_cast<std::size_t>(std::ceil(static_cast<double>(expected) * ratio)) + 64);
}

} // namespace recording::reading

namespace recording {

namespace {

using reading::number;
using reading::shortNumber;

std::string reasonText(const Reason& r)
{
    switch (r.is) {
    case Reason::Is::UnknownFormat:
        return "Format unbekannt";
    case Reason::Is::Malformed:
        return "Aufbau fehlerhaft";
    case Reason::Is::MalformedOrCut:
        return "Aufbau fehlerhaft oder abgeschnitten";
    case Reason::Is::UnsupportedCoding:
        return "Kodierung nicht unterstützt";
    case Reason::Is::NoRate:
        return "der Kopf nennt keine Abtastrate";
    case Reason::Is::NoChannel:
        return "der Kopf nennt keinen Kanal";
    case Reason::Is::Rate:
        return "Abtastrate " + std::to_string(r.number) + " Hz; lesbar sind " + number(MinRate, 0) + " bis " + number(MaxRate, 0) + " Hz";
    case Reason::Is::Channels:
        return std::to_string(r.number) + " Kanäle; lesbar sind 1 bis " + std::to_string(MaxChannels);
    case Reason::Is::CutOrDamaged:
        return "abgeschnitten oder beschädigt";
    case Reason::Is::RateChanges:
        return "die Abtastrate wechselt mitten in der Datei";
    case Reason::Is::OtherFiles:
        return "sie verweist auf andere Dateien";
    case Reason::Is::Unreachable:
        return "die Stelle " + number(r.seconds, 2) + " s ist nicht erreichbar";
    case Reason::Is::NotReopened:
        return "sie lässt sich nicht noch einmal öffnen";
    case Reason::Is::LibsndfileSays:
        return "libsndfile meldet: " + r.said;
    case Reason::Is::FfmpegSays:
        return "FFmpeg meldet: " + r.said;
    }
    return "Format unbekannt";
}

} // namespace

// Chooses the sentence by kind; detail, value and reason are read only where the kind uses them,
// so they must be filled in then. Kind::None gives an empty text.
std::string message(const ReadError& e, const std::string& path)
{
    using Kind = ReadError::Kind;
    const std::string name = shownName(path);
    const std::string file = "Die Datei " + name;
    switch (e.kind) {
    case Kind::None:
        return {};
    case Kind::Missing:
        return file + " fehlt.";
    case Kind::Folder:
        return name + " ist ein Ordner.";
    case Kind::NotRegular:
        return name + " ist keine gewöhnliche Datei.";
    case Kind::Empty:
        return file + " ist leer.";
    case Kind::NoPermission:
        return file + " ist nicht lesbar (keine Berechtigung).";
    case Kind::LinksInCircle:
        return file + " ist nicht erreichbar (ihre Verweise führen im Kreis).";
    case Kind::PathTooLong:
        return file + " ist nicht erreichbar (der Pfad ist zu lang).";
    case Kind::NotReadable:
        return file + " ist nicht lesbar (" + e.detail + ").";
    case Kind::Unreadable: {
        std::string text = file + " ist keine lesbare Tondatei (" + reasonText(e.reason);
        if (!e.module.empty())
            text += "; die Formate, die nur FFmpeg liest, fehlen: das Modul " + e.module + " lässt sich nicht laden, " + e.moduleWhy;
        return text + ").";
    }
    case Kind::TooLong:
        return file + " ist zu lang (über " + number(MaxSeconds / 3600.0, 0) + " Stunden Ton).";
    case Kind::InvalidSamples:
        return file + " enthält ungültige Abtastwerte (unendlich, keine Zahl oder mehr als das " + number(MaxMagnitude, 0)
               + "-Fache des Vollausschlags).";
    case Kind::NotConverted:
        return file + " lässt sich nicht umrechnen (soxr: " + e.detail + ").";
    case Kind::RateNotWhole:
        // std::to_string writes six decimals, so 44100.5 shows as 44100.500000 and the fraction
        // that caused the refusal stays visible.
        return file + " lässt sich nicht umrechnen (Abtastrate " + std::to_string(e.value) + " Hz).";
    case Kind::NoSound:
        return file + " enthält keinen Ton.";
    case Kind::NoSoundTrack:
        return file + " enthält keine Tonspur.";
    case Kind::TooLittleSound:
        return file + " enthält zu wenig Ton (" + shortNumber(e.value) + " s; nötig sind " + number(MinSeconds, 2) + " s).";
    case Kind::OnlySilence:
        return file + " enthält nur Stille.";
    case Kind::Cancelled:
        return "Das Lesen wurde abgebrochen.";
    case Kind::NoMemory:
        return noMemory(path);
    case Kind::Changed:
        return file + " hat sich beim Lesen geändert (sie wurde gekürzt, verlängert oder neu geschrieben).";
    }
    return {};
}

// samples holds one channel at `rate`, so 32000 of them at 16000 Hz last 2 s.
double Decoded::seconds() const { return static_cast<double>(samples.size()) / rate; }

std::string noMemory(const std::string& path) { return "Für die Datei " + shownName(path) + " reicht der Speicher nicht."; }

std::string cutShort(const Decoded& file)
{
    // Written with ! so that a NaN rate is refused too. Whether frames really fall short of the
    // promise is not checked here.
    if (file.promisedFrames == 0 || !(file.sourceRate > 0.0))
        return {};
    return "die Datei ist kürzer, als ihr Kopf angibt: " + number(static_cast<double>(file.frames) / file.sourceRate, 2) + " s von "
           + number(static_cast<double>(file.promisedFrames) / file.sourceRate, 2) + " s sind da";
}

std::string shownName(const std::string& path)
{
    std::filesystem::path p(path);
    // A path with a trailing slash has no last name: "/a/b/" becomes "/a/b" and shows as b. For
    // "/" the path itself is used.
    if (!p.has_filename())
        p = p.parent_path();
    std::string name = p.filename().string();
    if (name.empty())
        name = path;
    if (name.size() > MaxShownName) {
        // The start and the end of the name (its kind), cut between UTF-8 characters.
        const auto continuation = [&](std::size_t at) { return (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80; };
        // Sizes are bytes. A character lying across a cut is dropped whole: for ä (C3 A4) head
        // steps back to before C3 and tail moves past A4.
        std::size_t head = MaxShownName / 2, tail = name.size() - MaxShownName / 2;
        while (head > 0 && continuation(head))
            --head;
        while (tail < name.size() && continuation(tail))
            ++tail;
        name = name.substr(0, head) + "…" + name.substr(tail);
    }
    return "„" + name + "“";
}

} // namespace recording
