// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// GoogleTest prints a QString (and so a QStringList) as its text instead of its bytes.

#include <QString>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
