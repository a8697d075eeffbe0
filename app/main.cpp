#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Das Hauptfenster ist noch nicht gebaut."));
    label.show();
    return app.exec();
}
