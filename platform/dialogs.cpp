// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs.h"

#include <QFileDialog>
#include <QUrl>

namespace platform {

QByteArray OpenFileDialog(QWidget* parent, const QString& title, const QString& filter)
{
    // Asked for a URL: a desktop's dialog hands over the file's bytes percent-encoded in it.
    return LocalFileName(QFileDialog::getOpenFileUrl(parent, title, QUrl(), filter, nullptr, {}, {QStringLiteral("file")}));
}

QString SaveFileDialog(QWidget* parent, const QString& title, const QString& filter, const QString& suggested,
                       QString* chosenFilter)
{
    return QFileDialog::getSaveFileName(parent, title, suggested, filter, chosenFilter);
}

QByteArray LocalFileName(const QUrl& url)
{
    if (!url.isLocalFile())
        return {};
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
}

} // namespace platform
