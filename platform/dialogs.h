// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// File dialogs: the chosen file, or an empty result when the user cancels.

#include <QByteArray>
#include <QString>

class QUrl;
class QWidget;

namespace platform {

// `filter` as Qt's name filters, e.g. "Tondateien (*.wav *.flac)". The file as the file system
// names it: its bytes, also where they are not UTF-8 (a Latin-1 name that a desktop's own dialog
// offers); Qt's path text would hold such a name as replacement characters.
QByteArray OpenFileDialog(QWidget* parent, const QString& title, const QString& filter);
// Suggests `suggested` (a file name or path); the user confirms replacing a file that exists. The
// filter the user chose among several, into `chosenFilter` where given.
QString SaveFileDialog(QWidget* parent, const QString& title, const QString& filter, const QString& suggested,
                       QString* chosenFilter = nullptr);

// A local file URL's path as bytes: its percent-encoded form decoded byte for byte, as the file
// system names it (toLocalFile() would take the bytes for UTF-8 text). Empty for any other URL.
QByteArray LocalFileName(const QUrl& url);

} // namespace platform
