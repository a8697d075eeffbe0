#include "readout.h"

#include <cmath>
#include <string>

namespace measurement {

QString formatFixed(double v, int width, int decimals)
{
    // v * 10^decimals is exact in long double for the decimals used here (0 and 1), so rounding
    // it is exact too.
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

} // namespace measurement
