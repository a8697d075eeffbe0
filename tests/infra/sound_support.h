// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers for tests that capture through the private test sound server (start-sound-server.sh):
// point the process at it, feed it synthetic sound, kill and restart it, run the event loop.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QProcess;

namespace soundtest {

// The folder of the test server (AURELIX_SOUND_DIR, else the one chosen for this build).
QString serverDir();
QString fifoPath();

// Sets PULSE_SERVER and friends so that this process talks to the test server only. Call before
// anything touches Qt Multimedia.
void useTestServer();

// Points this process at a socket where no server listens.
void useNoServer();

// A feeder process writing a signal into the server's FIFO at real-time pace while it lives.
// Signals as aurelix_feeder takes them: {"silence"}, {"tone", "1000", "100"}, {"doppler"}, ...
class Feeder {
public:
    explicit Feeder(const QStringList& signal);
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
bool killServer(QString* why = nullptr);    // SIGKILL, as a crash would end it
bool startServer(QString* why = nullptr);   // (re)starts it with the start script
// Runs a program to its end; true on exit code 0. *output gets what it printed.
bool runCommand(const QString& program, const QStringList& args, QString* output = nullptr);

// Recording streams the server has open now (pactl), -1 if it does not answer.
int recordingStreams();

// Runs the event loop (a real QEventLoop, so errors escaping handlers reach gui::TApplication)
// until pred() holds or timeoutMs pass; returns pred().
bool runEventsUntil(const std::function<bool()>& pred, int timeoutMs);
void runEventsFor(int ms);

} // namespace soundtest
