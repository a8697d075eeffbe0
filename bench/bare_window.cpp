// SPDX-License-Identifier: GPL-3.0-or-later
// The reference the program's start-up and memory are measured against: a bare Qt Widgets window
// of the program's size with nothing in it; with --audio it also records the default input as the
// program does (8-bit unsigned mono, 44100 Hz) and throws the bytes away.

#include <QApplication>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QWidget>

#include <cstring>
#include <memory>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare window"));
    window.resize(675, 465);
    window.show();

    std::unique_ptr<QAudioSource> source;
    if (argc > 1 && std::strcmp(argv[1], "--audio") == 0) {
        QAudioFormat format;
        format.setSampleRate(44100);
        format.setChannelCount(1);
        format.setSampleFormat(QAudioFormat::UInt8);
        source = std::make_unique<QAudioSource>(QMediaDevices::defaultAudioInput(), format);
        QIODevice* device = source->start();
        if (device)
            QObject::connect(device, &QIODevice::readyRead, device, [device] { device->readAll(); });
    }
    return app.exec();
}
