// SPDX-License-Identifier: GPL-3.0-or-later
#include "checked.h"

namespace sa {

// Failure paths of the inline checks: both put the offending values into a message and throw, so
// no bad index or wrapped result is used.
void throwIndexError(long long index, int low, int high)
{
    throw ERangeError("Bereichsfehler: Index " + std::to_string(index) + " liegt außerhalb von "
                      + std::to_string(low) + " … " + std::to_string(high) + ".");
}

void throwOverflow(const char* operation, long long a, long long b)
{
    // The operands, not the wrapped result, are shown; long long holds those of both the 32-bit
    // and 64-bit checks.
    throw EIntOverflow("Ganzzahlüberlauf: " + std::to_string(a) + " " + operation + " "
                       + std::to_string(b) + " passt nicht in den Zahlentyp.");
}

} // namespace sa
