// SPDX-License-Identifier: GPL-3.0-or-later
#include "measure.h"

#include "analysis/readout_numbers.h"
#include "filemeasure/measure_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>

namespace cli {

namespace {

// The text without the white space at its ends.
std::string trimmed(std::string_view text)
{
    constexpr std::string_view space = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(space) - first + 1));
}

// One line on stderr, whatever the text holds.
Answer failed(int status, const std::string& program, std::string message)
{
    std::replace(message.begin(), message.end(), '\n', ' ');
    return {status, {}, program + ": " + trimmed(message) + "\n"};
}

Answer answerTo(const Request& request, const std::string& program)
{
    const filemeasure::Measurement measured = filemeasure::measureFile(request.file, request.temperature);
    switch (measured.outcome) {
    case filemeasure::Outcome::Unreadable:
        return failed(Unreadable, program, measured.message);
    case filemeasure::Outcome::NotMeasured:
        return failed(NotMeasured, program, "Nicht messbar: " + measured.message);
    case filemeasure::Outcome::Measured:
        break;
    }
    const passby::Result& result = measured.result;
    // Heard closest; unknown, like the distance, where the pass fell in a gap of the source's sound.
    const double heard = result.closestHeard();
    if (request.json) {
        // Keys in alphabetical order, numbers as Qt's JSON writer gives them.
        std::string object = "{";
        const auto add = [&object](std::string_view key, std::string_view value) {
            if (object.size() > 1)
                object += ',';
            object.append("\"").append(key).append("\":").append(value);
        };
        add("closest_s", result.passHeard ? jsonNumber(heard) : "null");
        add("distance_m", result.passHeard ? jsonNumber(result.distance) : "null");
        add("method", result.method == passby::Method::Tonal ? "\"tonal\"" : "\"broadband\"");
        add("source_hz", jsonNumber(result.sourceFrequency));
        add("speed_kmh", jsonNumber(result.speed));
        add("speed_of_sound_ms", jsonNumber(result.soundSpeed));
        add("temperature_c", jsonNumber(request.temperature));
        add("uncertainty_kmh", jsonNumber(result.speedUncertainty));
        object += "}\n";
        return {0, std::move(object), {}};
    }
    return {0,
            "Geschwindigkeit: " + sa::fixedText(result.speed, 1) + " km/h (± " +
                sa::fixedText(sa::shownUncertainty(result.speedUncertainty), 1) + "), Quelle " +
                sa::fixedText(result.sourceFrequency, 1) + " Hz, " +
                (result.passHeard ? "Abstand " + sa::fixedText(result.distance, 1) + " m, Vorbeifahrt bei " +
                                        sa::fixedText(heard, 2) + " s\n"
                                  : std::string("Vorbeifahrt nicht gehört\n")),
            {}};
}

} // namespace

// An answer that cannot be put together for want of memory is a refusal like any other.
Answer measure(const Request& request, const std::string& program)
{
    try {
        return answerTo(request, program);
    } catch (...) {
        return failed(Unreadable, program, filemeasure::noMemory(request.file));
    }
}

std::string jsonNumber(double v)
{
    char text[64];
    // Whole numbers up to 2^53 are kept as integers, and written so.
    constexpr double ExactWhole = 9007199254740992.0;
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
    const auto last = std::to_chars(more, more + sizeof more, v, std::chars_format::scientific).ptr;
    const std::string_view scientific(more, static_cast<std::size_t>(last - more)); // "-d.ddde+X"
    const std::size_t e = scientific.find('e');
    std::string written;
    for (const char c : scientific.substr(0, e))
        if (c != '.')
            written += c;
    int exponent = 0;
    std::from_chars(scientific.data() + e + 2, scientific.data() + scientific.size(), exponent);
    const std::size_t length = static_cast<std::size_t>(exponent) + 1 + (v < 0 ? 1 : 0);
    return written.append(length > written.size() ? length - written.size() : 0, '0');
}

} // namespace cli
