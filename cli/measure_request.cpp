// SPDX-License-Identifier: GPL-3.0-or-later
#include "measure_request.h"

#include <charconv>
#include <string_view>

namespace cli {

namespace {

// A number of digits with at most one point or comma among or before them and an optional sign:
// "20", "-5", "+12,5", "0.", ",5". Nothing for anything else, however a fuller reader takes it.
std::optional<double> plainNumber(std::string_view text)
{
    // Rebuilt in the form std::from_chars reads, which takes no leading plus and only a point as
    // decimal mark: "+12,5" becomes "12.5", "-,5" becomes "-.5".
    std::string number;
    if (text.starts_with('-'))
        number += '-';
    // Takes off one sign only; a second one, as in "--5", meets the loop's last branch and is
    // refused.
    if (text.starts_with('-') || text.starts_with('+'))
        text.remove_prefix(1);
    bool digits = false, point = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            digits = true;
            number += c;
        } else if ((c == '.' || c == ',') && !point) {
            point = true;
            number += '.';
        } else {
            return std::nullopt;
        }
    }
    // Refuses an empty text, a lone sign and a lone point.
    if (!digits)
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // A run of digits too long for a double ends here as an out-of-range error.
    if (error != std::errc() || end != number.data() + number.size())
        return std::nullopt;
    return value;
}

} // namespace

// Goes through the arguments once and gives up with nothing at the first one it does not take, so
// a caller gets a complete request or none.
std::optional<MeasureRequest> plainMeasureRequest(int argc, const char* const* argv)
{
    MeasureRequest request;
    bool file = false, temperature = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (!argument.starts_with("--"))
            return std::nullopt;
        const std::size_t equals = argument.find('=');
        // For "--temperature=5" the sign is at 13, which leaves the 11 characters after the
        // dashes.
        const std::string_view name = argument.substr(2, equals == std::string_view::npos ? std::string_view::npos : equals - 2);
        std::optional<std::string_view> value;
        // "--measure=" has an empty value, not a missing one, so it does not take the next
        // argument.
        if (equals != std::string_view::npos)
            value = argument.substr(equals + 1);

        if (name == "json") {
            if (request.json || value)
                return std::nullopt;
            request.json = true;
            continue;
        }
        if (name != "measure" && name != "temperature")
            return std::nullopt;
        if (!value) {
            if (i + 1 == argc)
                return std::nullopt;
            // Taken whatever it begins with, so that "--temperature -5" works; a file beginning
            // with a dash is refused below.
            value = argv[++i];
        }
        if (name == "measure") {
            if (file || value->empty() || value->front() == '-')
                return std::nullopt;
            request.file = std::string(*value);
            file = true;
        } else {
            const std::optional<double> celsius = plainNumber(*value);
            if (temperature || !celsius || !(*celsius >= MinTemperature && *celsius <= MaxTemperature))
                return std::nullopt;
            request.temperature = *celsius;
            temperature = true;
        }
    }
    if (!file)
        return std::nullopt;
    return request;
}

} // namespace cli
