// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The pass-by as a CSV text: comment lines ("# key,value") with the fit's results, then one row
// per point of the curve the fit used: its time (s), the frequency measured there (Hz) and the
// fitted curve's frequency at that time (Hz). Comma-separated, decimal points, UTF-8.

#include "passby/passby.h"

#include <string>
#include <string_view>

namespace report {

std::string passByCsv(const passby::Result& result, double temperature, const std::string& source);

// A value for a CSV field: quoted where it holds a separator, a quote or a line break (a line
// break as a space).
std::string csvField(std::string_view text);

} // namespace report
