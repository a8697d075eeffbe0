// SPDX-License-Identifier: GPL-3.0-or-later
#include "readout.h"

#include "analysis/readout_numbers.h"

namespace measurement {

QString formatFixed(double v, int width, int decimals)
{
    // rightJustified only pads here: a text already longer than width comes back whole, and width
    // 0 adds nothing.
    return QString::fromStdString(sa::fixedText(v, decimals)).rightJustified(width, QLatin1Char(' '));
}

QString frequencyText(double hz)
{
    return formatFixed(hz, 0, 0) + QStringLiteral(" Hz");
}

QString speedText(double kmh)
{
    // Texts from 0.0 to 999.9 fit the five characters, so the length stays the same: 65.0 gets one
    // leading space, while 1000.0 takes six and shifts what follows.
    return formatFixed(kmh, 5, 1) + QStringLiteral(" km/h ");
}

QString resolutionText(double kmh)
{
    return QStringLiteral("(±") + formatFixed(kmh, 5, 1) + QStringLiteral(") ");
}

QString curveText(double kmh, double uncertaintyKmh)
{
    // The uncertainty is rounded up to the tenth shown, so it never reads smaller than it is.
    const double shown = sa::shownUncertainty(uncertaintyKmh);
    // Since shown is already a whole tenth, printing it with one decimal does not round it down
    // again: 0.52 reads 0.6, not 0.5.
    return QStringLiteral("Kurve: ") + formatFixed(kmh, 0, 1) + QStringLiteral(" km/h (± ")
           + formatFixed(shown, 0, 1) + QLatin1Char(')');
}

QString curveHint(double sourceHz, double distanceM, double passS)
{
    return QStringLiteral("Quelle ") + formatFixed(sourceHz, 0, 0) + QStringLiteral(" Hz, Abstand ")
           + formatFixed(distanceM, 0, 1) + QStringLiteral(" m, bei ") + formatFixed(passS, 0, 2)
           + QStringLiteral(" s");
}

QString curveHintUnheard(double sourceHz)
{
    return QStringLiteral("Quelle ") + formatFixed(sourceHz, 0, 0) + QStringLiteral(" Hz, Vorbeifahrt nicht gehört");
}

QString curveRefusal()
{
    return QStringLiteral("Kurve: nicht messbar");
}

QString unreadableTemperature(const QString& typed)
{
    // A single arg call does not scan the inserted text again, so a typed %1 appears as typed.
    return QStringLiteral("Die Temperatur „%1“ ist keine ganze Zahl: bitte ganze Grad Celsius eingeben.").arg(typed);
}

} // namespace measurement
