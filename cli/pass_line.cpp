// SPDX-License-Identifier: GPL-3.0-or-later
#include "pass_line.h"

#include "analysis/readout_numbers.h"
#include "analysis/text.h"
#include "recording/sound_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// Turns one analysis result into a finished output line, either German text or a JSON object. A
// pass found in a file reaches the main passLine() through the FoundPass overload, which wraps its
// time with onFileClock(); other callers supply their own PassWhen. The JSON branch reads only the
// key and value of that PassWhen, the text branch only its text and `at`. jsonNumber() and
// jsonString() deliver values ready to be inserted, so nothing is escaped when the object is put
// together. For 40.123 s, onFileClock() gives JSON the full number and the text "bei 40.12 s".
PassWhen onFileClock(double seconds)
{
    return {{}, "pass_s", jsonNumber(seconds), "bei " + sa::fixedText(seconds, 2) + " s"};
}

namespace {

// The analysis's reason as one sentence on one line.
std::string sentence(std::string_view reason)
{
    std::string text = sa::trimmed(reason);
    // A line break left inside the reason would split the answer, which has to stay one line per
    // pass.
    std::replace(text.begin(), text.end(), '\n', ' ');
    if (!text.ends_with('.'))
        text += '.';
    return text;
}

} // namespace

std::string notMeasured(std::string_view reason)
{
    return "Nicht messbar: " + sentence(reason);
}

std::string fileName(const std::string& path)
{
    std::string name = path;
    // The limit counts bytes, not characters, and the "…" comes on top of it.
    if (name.size() > recording::MaxShownName) {
        const auto continuation = [&](std::size_t at) { return (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80; };
        std::size_t head = recording::MaxShownName / 2, tail = name.size() - recording::MaxShownName / 2;
        // `head` is the first byte dropped. If it continues a character, the cut moves back to
        // that character's start: with "ä" (C3 A4) cut at A4, both bytes go. `tail` moves the
        // other way, so neither step makes the name longer.
        while (head > 0 && continuation(head))
            --head;
        while (tail < name.size() && continuation(tail))
            ++tail;
        name = name.substr(0, head) + "…" + name.substr(tail);
    }
    std::replace(name.begin(), name.end(), '\n', ' ');
    return "„" + name + "“";
}

std::string passLine(const passby::Result& result, const PassWhen& when, const LineFor& line)
{
    if (line.json) {
        // Keys in alphabetical order, numbers as Qt's JSON writer gives them.
        struct Field {
            // A view is enough: it points at a literal or at when.jsonKey, and both outlive
            // `fields`.
            std::string_view key;
            std::string value;
        };
        std::vector<Field> fields;
        if (line.file)
            fields.push_back({"file", jsonString(*line.file)});
        // An empty key leaves the time out of the object.
        if (!when.jsonKey.empty())
            fields.push_back({when.jsonKey, when.jsonValue});
        if (!result.ok) {
            fields.push_back({"error", jsonString(notMeasured(result.reason))});
        } else {
            // Heard closest; unknown, like the distance, where the pass fell in a gap of the source's sound.
            fields.push_back({"closest_s", result.passHeard ? jsonNumber(result.closestHeard()) : "null"});
            fields.push_back({"distance_m", result.passHeard ? jsonNumber(result.distance) : "null"});
            fields.push_back({"method", result.method == passby::Method::Tonal ? "\"tonal\"" : "\"broadband\""});
            fields.push_back({"source_hz", jsonNumber(result.sourceFrequency)});
            fields.push_back({"speed_kmh", jsonNumber(result.speed)});
            fields.push_back({"speed_of_sound_ms", jsonNumber(result.soundSpeed)});
            fields.push_back({"temperature_c", jsonNumber(line.temperature)});
            fields.push_back({"uncertainty_kmh", jsonNumber(result.speedUncertainty)});
        }
        // The time's key is the caller's choice, so its place is known only after sorting;
        // "pass_s" lands between "method" and "source_hz".
        std::stable_sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.key < b.key; });
        std::string object = "{";
        for (const Field& f : fields) {
            // Longer than the opening brace means a field is already written, so a comma is due.
            if (object.size() > 1)
                object += ',';
            object.append("\"").append(f.key).append("\":").append(f.value);
        }
        return object + "}\n";
    }
    std::string text = line.file ? fileName(*line.file) + ": " : std::string();
    if (!when.text.empty())
        text += when.text + ": ";
    if (!result.ok) {
        if (when.at.empty())
            return text + notMeasured(result.reason) + "\n";
        return text + "Vorbeifahrt " + when.at + " nicht messbar: " + sentence(result.reason) + "\n";
    }
    // The text passes the uncertainty through sa::shownUncertainty() before rounding, while the
    // JSON object carries the result's own value.
    text += "Geschwindigkeit: " + sa::fixedText(result.speed, 1) + " km/h (± " + sa::fixedText(sa::shownUncertainty(result.speedUncertainty), 1)
            + "), Quelle " + sa::fixedText(result.sourceFrequency, 1) + " Hz, ";
    if (result.passHeard)
        return text + "Abstand " + sa::fixedText(result.distance, 1) + " m, Vorbeifahrt bei " + sa::fixedText(result.closestHeard(), 2) + " s\n";
    // With `at` as "bei 40.12 s" the line ends "Vorbeifahrt nicht gehört, etwa bei 40.12 s".
    return text + "Vorbeifahrt nicht gehört" + (when.at.empty() ? std::string() : ", etwa " + when.at) + "\n";
}

std::string passLine(const passby::FoundPass& pass, const LineFor& line)
{
    return passLine(pass.result, onFileClock(pass.time), line);
}

std::string jsonNumber(double v)
{
    char text[64];
    // Whole numbers up to 2^53 are kept as integers, and written so.
    constexpr double ExactWhole = 9007199254740992.0;
    // The range check comes before the cast, so the value always fits a long long. 20.0 becomes
    // "20", and -0.0 becomes "0".
    if (v == std::trunc(v) && std::fabs(v) <= ExactWhole) {
        const auto end = std::to_chars(text, text + sizeof text, static_cast<long long>(v)).ptr;
        return std::string(text, end);
    }
    // Otherwise the shortest digits, in the shorter of the two forms (the plain one on a tie).
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    const std::string_view general(text, static_cast<std::size_t>(end - text));
    if (general.find('e') != std::string_view::npos || std::fabs(v) < ExactWhole)
        return std::string(general);
    // A whole number beyond 2^53 written plainly: its shortest digits, then zeros to its length
    // (the form above gives all its exact digits instead). Such a number has no fraction, so its
    // shortest digits never reach past the point.
    char more[64];
    // Example: 2^63 is 9223372036854775808 in the plain form. Its scientific form
    // 9.223372036854776e+18 gives 16 digits and exponent 18, so the length is 19 and three zeros
    // follow: 9223372036854776000.
    const auto last = std::to_chars(more, more + sizeof more, v, std::chars_format::scientific).ptr;
    const std::string_view scientific(more, static_cast<std::size_t>(last - more)); // "-d.ddde+X"
    const std::size_t e = scientific.find('e');
    std::string written;
    for (const char c : scientific.substr(0, e))
        if (c != '.')
            written += c;
    int exponent = 0;
    // Skips "e+", as from_chars takes no plus sign; the exponent is positive for numbers this
    // large.
    std::from_chars(scientific.data() + e + 2, scientific.data() + scientific.size(), exponent);
    // A minus sign was copied into `written` along with the digits, so it counts towards the
    // length.
    const std::size_t length = static_cast<std::size_t>(exponent) + 1 + (v < 0 ? 1 : 0);
    return written.append(length > written.size() ? length - written.size() : 0, '0');
}

std::string jsonString(std::string_view text)
{
    // The length of the valid UTF-8 sequence of two to four bytes at `at`, 0 where there is none:
    // no overlong form, no surrogate, nothing beyond U+10FFFF.
    const auto sequence = [text](std::size_t at) -> std::size_t {
        // Past the end this yields 0, which fails every range below, so a sequence cut off by the
        // end of the text counts as invalid.
        const auto byte = [&](std::size_t k) -> unsigned {
            return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u;
        };
        const auto within = [&](std::size_t k, unsigned low, unsigned high) { return byte(k) >= low && byte(k) <= high; };
        const unsigned lead = byte(0);
        if (lead >= 0xC2 && lead <= 0xDF)
            return within(1, 0x80, 0xBF) ? 2 : 0;
        // The range of the second byte depends on the lead byte; this is where overlong forms and
        // surrogates drop out.
        if (lead >= 0xE0 && lead <= 0xEF)
            return within(1, lead == 0xE0 ? 0xA0 : 0x80, lead == 0xED ? 0x9F : 0xBF) && within(2, 0x80, 0xBF) ? 3 : 0;
        if (lead >= 0xF0 && lead <= 0xF4)
            return within(1, lead == 0xF0 ? 0x90 : 0x80, lead == 0xF4 ? 0x8F : 0xBF) && within(2, 0x80, 0xBF)
                           && within(3, 0x80, 0xBF)
                       ? 4
                       : 0;
        return 0;
    };
    std::string json = "\"";
    for (std::size_t at = 0; at < text.size();) {
        // Plain char may be signed; without the cast, bytes from 0x80 up would compare as
        // negative.
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x80) {
            const std::size_t length = sequence(at);
            json.append(length ? text.substr(at, length) : std::string_view("\uFFFD"));
            // After an invalid byte only that byte is skipped, so the next is judged afresh: in
            // Latin-1 "Bär" the E4 becomes U+FFFD and the "r" stays.
            at += length ? length : 1;
            continue;
        }
        ++at;
        switch (c) {
        case '"': json += "\\\""; break;
        case '\\': json += "\\\\"; break;
        case '\b': json += "\\b"; break;
        case '\f': json += "\\f"; break;
        case '\n': json += "\\n"; break;
        case '\r': json += "\\r"; break;
        case '\t': json += "\\t"; break;
        default:
            if (c < 0x20) {
                constexpr char hex[] = "0123456789abcdef";
                json.append("\\u00").append(1, hex[c >> 4]).append(1, hex[c & 0xF]);
            } else {
                json += static_cast<char>(c);
            }
        }
    }
    return json += '"';
}

} // namespace cli
