// SPDX-License-Identifier: GPL-3.0-or-later
#include "readout.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace measurement {

QString formatFixed(double v, int width, int decimals)
{
    // v * 10^decimals is exact in long double for 0 and 1 decimals (the speed readout's), so
    // rounding it is exact too; with more decimals it is as close as long double gets.
    long double scale = 1;
    for (int k = 0; k < decimals; ++k)
        scale *= 10;
    const long double scaled = std::round(static_cast<long double>(v) * scale);
    const bool negative = scaled < 0;
    const long double magnitude = negative ? -scaled : scaled;
    const long double whole = std::floor(magnitude / scale);
    const long double fraction = magnitude - whole * scale;
    QString text = QString::number(static_cast<qlonglong>(whole));
    if (decimals > 0)
        text += QLatin1Char('.') + QString::number(static_cast<qlonglong>(fraction)).rightJustified(decimals, QLatin1Char('0'));
    if (negative)
        text.prepend(QLatin1Char('-'));
    return text.rightJustified(width, QLatin1Char(' '));
}

QString frequencyText(double hz)
{
    return formatFixed(hz, 0, 0) + QStringLiteral(" Hz");
}

QString speedText(double kmh)
{
    return formatFixed(kmh, 5, 1) + QStringLiteral(" km/h ");
}

QString resolutionText(double kmh)
{
    return QStringLiteral("(±") + formatFixed(kmh, 5, 1) + QStringLiteral(") ");
}

QString curveText(double kmh, double uncertaintyKmh)
{
    // The uncertainty is rounded up to the tenth shown: rounded down, a clean tone's 0.04 would
    // read as "± 0.0", a certainty nothing measured has.
    const double shown = std::max(0.1, std::ceil(uncertaintyKmh * 10.0 - 1e-9) / 10.0);
    return QStringLiteral("Kurve: ") + formatFixed(kmh, 0, 1) + QStringLiteral(" km/h (± ")
           + formatFixed(shown, 0, 1) + QLatin1Char(')');
}

QString curveHint(double sourceHz, double distanceM, double passS)
{
    return QStringLiteral("Quelle ") + formatFixed(sourceHz, 0, 0) + QStringLiteral(" Hz, Abstand ")
           + formatFixed(distanceM, 0, 1) + QStringLiteral(" m, bei ") + formatFixed(passS, 0, 2)
           + QStringLiteral(" s");
}

} // namespace measurement
