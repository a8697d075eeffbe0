// SPDX-License-Identifier: GPL-3.0-or-later
// Qt's own texts in the window's standard dialogs follow the locale the application object was
// made under: German under a German locale (run so by CTest as window.german_locale.*), Qt's own
// English otherwise. The program's own texts stay as they are either way.

#include "window_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLocale>
#include <QTimer>

namespace {

class QtTexts : public WindowTest {};

} // namespace

// Ctrl+S's dialog, Qt's own (non-native) one: its title is ours, its buttons Qt's.
TEST_F(QtTexts, SaveDialogButtonsInTheLocalesLanguage)
{
    const bool german = QLocale().language() == QLocale::German;
    QString title;
    QStringList buttons;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll.stop();
        title = dialog->windowTitle();
        if (const auto* box = dialog->findChild<QDialogButtonBox*>())
            for (const QAbstractButton* button : box->buttons())
                buttons << button->text().remove(QLatin1Char('&'));
        dialog->reject();
    });
    poll.start(20);
    window->SavePictureClick(window.get());

    EXPECT_EQ(title, QStringLiteral("Bild speichern"));
    const QStringList expected = german ? QStringList{QStringLiteral("Speichern"), QStringLiteral("Abbrechen")}
                                        : QStringList{QStringLiteral("Save"), QStringLiteral("Cancel")};
    for (const QString& text : expected)
        EXPECT_TRUE(buttons.contains(text)) << text.toStdString() << " not among: " << buttons.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
}
