// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The texts of the marker frequencies and of the speed readout.

#include <QString>

namespace measurement {

// v with `decimals` decimals, rounded to nearest with halves away from zero, right-aligned in a
// field of at least `width` characters; never cut.
QString formatFixed(double v, int width, int decimals);

// A marker frequency: whole hertz, no padding, e.g. "1077 Hz".
QString frequencyText(double hz);

// The speed readout in two parts, e.g. " 65.0 km/h " and "(±  6.5) ".
QString speedText(double kmh);
QString resolutionText(double kmh);

// The speed from the whole Doppler curve, e.g. "Kurve: 41.8 km/h (± 0.6)".
QString curveText(double kmh, double uncertaintyKmh);
// Where it came from, e.g. "Quelle 733 Hz, Abstand 4.1 m, bei 6.02 s".
QString curveHint(double sourceHz, double distanceM, double passS);
// The same where the pass fell in a gap of the source's sound, e.g. "Quelle 733 Hz, Vorbeifahrt
// nicht gehört": the speed holds, the distance and the time are not known.
QString curveHintUnheard(double sourceHz);
// A refusal as one short line beside the controls, e.g. "Kurve: nicht messbar"; the reason goes
// into the hint.
QString curveRefusal();
// Why nothing is computed from a temperature field's text that is not a whole number, e.g. for
// "12,5": "Die Temperatur „12,5“ ist keine ganze Zahl: bitte ganze Grad Celsius eingeben."
QString unreadableTemperature(const QString& typed);

} // namespace measurement
