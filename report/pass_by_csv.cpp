// SPDX-License-Identifier: GPL-3.0-or-later
#include "pass_by_csv.h"

#include <charconv>
#include <system_error>
#include <string_view>

namespace report {

namespace {

// v with `decimals` decimals, as "%.*f" writes it in the C locale, whatever locale the program runs
// in: the application object takes the user's, and a German one would write decimal commas.
std::string fixed(double v, int decimals)
{
    char text[400]; // the largest double in full: 309 digits, its sign, the point and the decimals
    const auto [end, error] = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, decimals);
    return error == std::errc() ? std::string(text, end) : std::string("nan");
}

void line(std::string& out, std::string_view key, const std::string& value)
{
    out.append("# ").append(key).append(",").append(value).append("\n");
}

const char* methodName(passby::Method m)
{
    switch (m) {
    case passby::Method::Tonal: return "tonal";
    case passby::Method::Broadband: return "broadband";
    case passby::Method::None: break;
    }
    return "none";
}

} // namespace

std::string csvField(std::string_view text)
{
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string quoted = "\"";
    for (char ch : text) {
        if (ch == '"')
            quoted += '"';
        quoted += ch == '\r' || ch == '\n' ? ' ' : ch;
    }
    return quoted + '"';
}

std::string passByCsv(const passby::Result& result, double temperature, const std::string& source)
{
    std::string out;
    out += "# source," + csvField(source) + '\n';
    line(out, "method", methodName(result.method));
    line(out, "speed_kmh", fixed(result.speed, 3));
    line(out, "uncertainty_kmh", fixed(result.speedUncertainty, 3));
    line(out, "source_hz", fixed(result.sourceFrequency, 3));
    // The distance and when the source is heard closest are left empty where the pass was not heard.
    line(out, "distance_m", result.passHeard ? fixed(result.distance, 3) : std::string());
    line(out, "closest_s", result.passHeard ? fixed(result.closestHeard(), 4) : std::string());
    line(out, "temperature_c", fixed(temperature, 1));
    line(out, "speed_of_sound_ms", fixed(result.soundSpeed, 3));
    out += "time_s,ridge_hz,fitted_hz\n";
    for (const passby::RidgePoint& p : result.ridge)
        out += fixed(p.time, 5) + ',' + fixed(p.frequency, 3) + ',' + fixed(result.frequencyAt(p.time, p.line), 3) + '\n';
    return out;
}

} // namespace report
