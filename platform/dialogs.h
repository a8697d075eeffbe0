// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// File dialogs: the chosen path, or an empty string when the user cancels.

#include <QString>

class QWidget;

namespace gui {

// `filter` as Qt's name filters, e.g. "Tondateien (*.wav *.flac)".
QString OpenFileDialog(QWidget* parent, const QString& title, const QString& filter);
// Suggests `suggested` (a file name or path); the user confirms replacing a file that exists.
QString SaveFileDialog(QWidget* parent, const QString& title, const QString& filter, const QString& suggested);

} // namespace gui
