// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small text helpers shared by the answers of the command line and of the file measurement.

#include <string>
#include <string_view>

namespace sa {

// The text without the ASCII white space at its ends (a reason's trailing newline, say).
inline std::string trimmed(std::string_view text)
{
    constexpr std::string_view space = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(space) - first + 1));
}

} // namespace sa
