// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Numbers as the readouts show them, shared by the window's texts and the command line's answers:
// decimal texts rounded halves away from zero, with a point in any locale. (Integer division
// rounded for pixels is platform/round_div.h.)

#include <string>

namespace sa {

// v with `decimals` decimals, rounded to nearest with halves away from zero, e.g. "41.8", "-0.5".
std::string fixedText(double v, int decimals);

// A standard uncertainty as shown with one decimal: rounded up to the tenth, and at least 0.1.
// Rounded down, a clean tone's 0.04 would read as "± 0.0", a certainty nothing measured has.
double shownUncertainty(double u);

} // namespace sa
