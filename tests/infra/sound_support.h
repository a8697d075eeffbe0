// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers for tests that capture through the private test sound server (start-sound-server.sh):
// point the process at it, feed it synthetic sound, kill and restart it, run the event loop.

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

class QProcess;

namespace soundtest {

// The folder of the test server (AURELIX_SOUND_DIR, else the one chosen for this build).
QString serverDir();
QString fifoPath();

// The kind of test server, as start-sound-server.sh takes it: "pulseaudio" or "pipewire"
// (AURELIX_SOUND_SERVER, else the kind running in serverDir(), else "pulseaudio").
QString serverKind();

// Sets PULSE_SERVER and friends so that this process talks to the test server only. Call before
// anything touches Qt Multimedia.
void useTestServer();

// Points this process at a socket where no server listens.
void useNoServer();

// A feeder process writing a signal into the server's FIFO at real-time pace while it lives.
// Signals as aurelix_feeder takes them: {"silence"}, {"tone", "1000", "100"}, {"doppler"}, ...
class Feeder {
public:
    // frameBytes: whole frames of that many bytes only, for a source of another format.
    explicit Feeder(const QStringList& signal, int frameBytes = 1);
    ~Feeder();
    Feeder(const Feeder&) = delete;
    Feeder& operator=(const Feeder&) = delete;

    void setSignal(const QStringList& signal); // takes effect within ~20 ms
    bool running() const;

private:
    std::unique_ptr<QProcess> m_process;
    QString m_control;
};

// Server control for failure tests. Each returns false (with a reason in *why) on failure.
// killServer ends a process of the sound server with SIGKILL, as a crash would: by default the
// server itself, the PulseAudio daemon or PipeWire's core (pipewire-pulse, which the program
// talks to, loses it and closes its streams); for PipeWire also "pipewire-pulse".
bool killServer(QString* why = nullptr, const QString& process = QString());
// The processes killServer can end for this kind of server, the server itself first.
QStringList serverProcesses();
// (Re)starts the server of this kind with the start script and its options (e.g. "--no-source").
bool startServer(QString* why = nullptr, const QStringList& options = {});
// Stops the server and keeps its folder; feeders stay and wait for the next one.
bool stopServer(QString* why = nullptr);
// Runs a program to its end; true on exit code 0. *output gets what it printed.
bool runCommand(const QString& program, const QStringList& args, QString* output = nullptr);

// Recording streams the server has open now (pactl), -1 if it does not answer.
int recordingStreams();

// The properties of each recording stream the server has open now (pactl list source-outputs),
// key to value without quotes; empty if none or the server does not answer.
QList<QMap<QString, QString>> recordingStreamProperties();

// Whether one of the recording streams open now comes from the program `binary`
// (application.process.binary) and carries the program's identity: application.name "Aurelix",
// the icon of the desktop entry (its Icon= key) and media.role "production". Says what it found
// otherwise.
::testing::AssertionResult identifiedStreamOpen(const QString& binary);

// Runs the event loop (a real QEventLoop, so errors escaping handlers reach platform::TApplication)
// until pred() holds or timeoutMs pass; returns pred().
bool runEventsUntil(const std::function<bool()>& pred, int timeoutMs);
void runEventsFor(int ms);

} // namespace soundtest
