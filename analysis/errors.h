// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's own error types. Each carries a message meant for the user; the window's
// default error handler shows it in a message box and the program goes on.

#include <stdexcept>
#include <string>

namespace sa {

// An index outside an array's declared bounds, or an argument outside its permitted range.
class ERangeError : public std::out_of_range {
public:
    explicit ERangeError(const std::string& message) : std::out_of_range(message) {}
};

// A signed integer sum, difference or product that does not fit its type.
class EIntOverflow : public std::overflow_error {
public:
    explicit EIntOverflow(const std::string& message) : std::overflow_error(message) {}
};

// An invalid floating-point operation (square root of a negative number and the like).
class EInvalidOp : public std::domain_error {
public:
    explicit EInvalidOp(const std::string& message) : std::domain_error(message) {}
};

} // namespace sa
