// SPDX-License-Identifier: GPL-3.0-or-later
// The reference the program's start-up and memory are measured against: a bare Qt Widgets window
// of the program's size with nothing in it; with --audio it also records the default input as the
// program does (8-bit unsigned mono, 44100 Hz) and throws the bytes away. With --text it shows one
// line of text, a label in the desktop's font: what the first text alone costs a window.

#include <QApplication>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QLabel>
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
    bool audio = false;
    for (int i = 1; i < argc; ++i) {
        audio = audio || std::strcmp(argv[i], "--audio") == 0;
        if (std::strcmp(argv[i], "--text") == 0)
            (new QLabel(QStringLiteral("Geschwindigkeit"), &window))->move(10, 10);
    }
    window.show();

    std::unique_ptr<QAudioSource> source;
    if (audio) {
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
