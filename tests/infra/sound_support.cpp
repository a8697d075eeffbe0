// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <sys/types.h>

namespace soundtest {

namespace {

// Drives a private sound server from a test through files in one folder (socket, FIFO, pid files,
// feeder control files) and through child processes. useTestServer puts the server's address into
// this process's environment, and the pactl calls behind the stream queries inherit it, so it has
// to run before them. The folder is looked up anew on each call, while the server kind stays as
// first read, so a restarted server is of the same kind. Feeder writes its signal to a control
// file and starts a process that is given the FIFO. killServer goes by the pid files, and
// startServer and stopServer run shell scripts.
QString dirFromBuild()
{
    const QByteArray env = qgetenv("AURELIX_SOUND_DIR");
    return env.isEmpty() ? QStringLiteral(AURELIX_SOUND_DIR) : QString::fromLocal8Bit(env);
}

void setEnv(const char* name, const QString& value) { qputenv(name, value.toLocal8Bit()); }

// A zombie counts as dead: a killed process keeps its /proc entry until its parent reaps it, so
// waiting for the entry to vanish could outlast the kill by far.
bool processAlive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The process name stands in parentheses and may itself contain one, so the last one is taken.
    // In "42 (a) b) S 1" it is at index 8 and the state letter at index 10.
    const int close = line.lastIndexOf(')');
    // A line that is empty or cut short, as when the process ends between open and read, counts as
    // dead.
    const char state = close >= 0 && close + 2 < line.size() ? line.at(close + 2) : 'X';
    return state != 'Z' && state != 'X';
}

} // namespace

QString serverDir() { return dirFromBuild(); }
QString fifoPath() { return serverDir() + QStringLiteral("/source.fifo"); }

QString serverKind()
{
    // As named to the test, else as the start script noted it in the server's folder; read once,
    // as the folder's note is rewritten while a test restarts the server.
    static const QString kind = [] {
        QString k = qEnvironmentVariable("AURELIX_SOUND_SERVER");
        QFile note(serverDir() + QStringLiteral("/server"));
        if (k.isEmpty() && note.open(QIODevice::ReadOnly))
            k = QString::fromUtf8(note.readAll()).trimmed();
        // A missing or blank note also ends up here.
        return k.isEmpty() ? QStringLiteral("pulseaudio") : k;
    }();
    return kind;
}

void useTestServer()
{
    const QString dir = serverDir();
    setEnv("PULSE_SERVER", QStringLiteral("unix:") + dir + QStringLiteral("/native"));
    setEnv("PULSE_CLIENTCONFIG", dir + QStringLiteral("/client.conf"));
    setEnv("XDG_RUNTIME_DIR", dir);
}

void useNoServer()
{
    const QString dir = QDir::tempPath() + QStringLiteral("/aurelix-no-sound-server");
    setEnv("PULSE_SERVER", QStringLiteral("unix:") + dir + QStringLiteral("/native"));
    qunsetenv("PULSE_CLIENTCONFIG"); // with a server named, the client never starts one itself
}

Feeder::Feeder(const QStringList& signal, int frameBytes) : m_process(std::make_unique<QProcess>())
{
    // Together with the pid this keeps control files apart, both between feeders of one process
    // and between test processes sharing the folder: process 812 gets feeder-812-0.ctl, then
    // feeder-812-1.ctl.
    static std::atomic<int> serial{0};
    m_control = QStringLiteral("%1/feeder-%2-%3.ctl")
                    .arg(serverDir())
                    .arg(QCoreApplication::applicationPid())
                    .arg(serial++);
    // Written before the process starts, so that the control file named on its command line
    // already exists.
    setSignal(signal);
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->start(QStringLiteral(AURELIX_FEEDER_PATH),
                     {QStringLiteral("--fifo"), fifoPath(), QStringLiteral("--control"), m_control,
                      QStringLiteral("--frame-bytes"), QString::number(frameBytes)});
    // A feeder that fails to start raises no error here; running() then returns false.
    m_process->waitForStarted(5000);
}

Feeder::~Feeder()
{
    // Asks the process to end first and kills it after 3 seconds. The control file goes last, when
    // the feeder no longer needs it.
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(3000);
        }
    }
    QFile::remove(m_control);
}

void Feeder::setSignal(const QStringList& signal)
{
    QSaveFile file(m_control); // replaced at once, never seen half written
    file.open(QIODevice::WriteOnly);
    // {"tone", "1000", "100"} becomes the single line "tone 1000 100".
    file.write(signal.join(QLatin1Char(' ')).toUtf8() + '\n');
    file.commit();
}

bool Feeder::running() const { return m_process->state() == QProcess::Running; }

// The order matters, as killServer takes the first name by default. For PipeWire the names are
// also the stems of the pid files. Any kind other than "pipewire" is treated as PulseAudio.
QStringList serverProcesses()
{
    if (serverKind() == QStringLiteral("pipewire"))
        return {QStringLiteral("pipewire"), QStringLiteral("pipewire-pulse")};
    return {QStringLiteral("pulseaudio")};
}

bool killServer(QString* why, const QString& process)
{
    const QString name = process.isEmpty() ? serverProcesses().front() : process;
    if (!serverProcesses().contains(name)) {
        if (why)
            *why = QStringLiteral("no process %1 in a %2 server").arg(name, serverKind());
        return false;
    }
    // PulseAudio's daemon writes its pid itself; the start script notes PipeWire's.
    QFile pidFile(serverDir() + (name == QStringLiteral("pulseaudio") ? QStringLiteral("/pulse/pid")
                                                                      : QStringLiteral("/%1.pid").arg(name)));
    if (!pidFile.open(QIODevice::ReadOnly)) {
        if (why)
            *why = QStringLiteral("no pid file: ") + pidFile.fileName();
        return false;
    }
    const qint64 pid = pidFile.readAll().trimmed().toLongLong();
    // Text that is no number parses as 0. kill() would take 0 as the caller's own process group
    // and -1 as every process it may signal, and 1 is init, so none of these may get through. A
    // pid file left by a server that has ended stops here too.
    if (pid <= 1 || !processAlive(pid)) {
        if (why)
            *why = QStringLiteral("server not running");
        return false;
    }
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    // SIGKILL takes effect asynchronously. Waiting for the end lets a caller restart the server
    // without meeting the old process.
    QDeadlineTimer deadline(5000);
    while (processAlive(pid) && !deadline.hasExpired())
        QThread::msleep(10);
    return !processAlive(pid);
}

bool runCommand(const QString& program, const QStringList& args, QString* output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool finished = p.waitForFinished(60000);
    if (!finished) {
        // The second wait collects the killed process, so that the output read below holds what it
        // printed until then. The result stays false.
        p.kill();
        p.waitForFinished(3000);
    }
    // Filled on success as well as on failure, so startServer and stopServer leave the script's
    // output in *why either way.
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

int recordingStreams()
{
    QString out;
    if (!runCommand(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"),
                                              QStringLiteral("source-outputs")},
                    &out))
        return -1;
    // pactl prints one line per stream. Skipping empty parts drops the one after the last newline:
    // "a\nb\n" counts as 2, and no output as 0.
    return static_cast<int>(out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size());
}

bool startServer(QString* why, const QStringList& options)
{
    return runCommand(QStringLiteral("bash"),
                      QStringList{QStringLiteral(AURELIX_SOUND_SCRIPTS "/start-sound-server.sh"),
                                  QStringLiteral("--server"), serverKind()}
                          + options + QStringList{serverDir()},
                      why);
}

bool stopServer(QString* why)
{
    return runCommand(QStringLiteral("bash"),
                      {QStringLiteral(AURELIX_SOUND_SCRIPTS "/stop-sound-server.sh"), QStringLiteral("--keep-dir"),
                       QStringLiteral("--server-only"), serverDir()},
                      why);
}

QList<QMap<QString, QString>> recordingStreamProperties()
{
    QString out;
    QList<QMap<QString, QString>> streams;
    if (!runCommand(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("source-outputs")}, &out))
        return streams;
    // "Source Output #N" starts a stream; its properties are the lines `key = "value"` after
    // "Properties:".
    bool inProperties = false;
    for (const QString& raw : out.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QStringLiteral("Source Output #"))) {
            streams.append(QMap<QString, QString>());
            // Lines of the new stream are ignored until its own "Properties:" line.
            inProperties = false;
        } else if (line == QStringLiteral("Properties:")) {
            inProperties = true;
        } else if (inProperties && !streams.isEmpty()) {
            // The first separator splits the line, so a value may contain " = " itself: media.name
            // = "a = b" splits at index 10 into media.name and, without its quotes, a = b.
            const qsizetype eq = line.indexOf(QStringLiteral(" = "));
            if (eq < 0)
                continue;
            QString value = line.mid(eq + 3);
            // The size check keeps a lone quote, which both starts and ends the value, from being
            // cut.
            if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
                value = value.mid(1, value.size() - 2);
            streams.back().insert(line.left(eq), value);
        }
    }
    return streams;
}

// pred is called repeatedly, about every 2 ms, and once more at the end, so it should be cheap and
// bear repetition. If it holds at once, no events are run.
bool runEventsUntil(const std::function<bool()>& pred, int timeoutMs)
{
    if (pred())
        return true;
    QEventLoop loop;
    QTimer check;
    check.setInterval(2);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (pred())
            loop.quit();
    });
    // With the loop as receiver, a timeout still pending when pred ends the wait early is dropped
    // along with the loop.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
    // Asked again, as the loop also ends on timeout; a condition that came true just then still
    // counts.
    return pred();
}

void runEventsFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

::testing::AssertionResult identifiedStreamOpen(const QString& binary)
{
    QFile entry(QStringLiteral(AURELIX_DESKTOP_ENTRY));
    if (!entry.open(QIODevice::ReadOnly | QIODevice::Text))
        return ::testing::AssertionFailure() << "no desktop entry " << entry.fileName().toStdString();
    QString icon;
    for (const QString& line : QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("Icon=")))
            icon = line.mid(5).trimmed();
    const QMap<QString, QString> expected{{QStringLiteral("application.name"), QStringLiteral("Aurelix")},
                                          {QStringLiteral("application.icon_name"), icon},
                                          {QStringLiteral("media.role"), QStringLiteral("production")},
                                          {QStringLiteral("application.process.binary"), binary}};
    // A single snapshot without waiting, so the stream must already be open when this is called.
    const auto streams = recordingStreamProperties();
    QStringList seen;
    for (const auto& stream : streams) {
        QStringList line;
        bool all = true;
        // One stream has to match all the expected properties; matches spread over several streams
        // don't count. A missing property reads as empty and is shown as key="" in the failure
        // message.
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            line << it.key() + QStringLiteral("=\"") + stream.value(it.key()) + QLatin1Char('"');
            all = all && stream.value(it.key()) == it.value();
        }
        if (all)
            return ::testing::AssertionSuccess();
        seen << line.join(QLatin1Char(' '));
    }
    return ::testing::AssertionFailure() << streams.size() << " recording stream(s) open, none from " << binary.toStdString()
                                         << " with application.name=\"Aurelix\" application.icon_name=\""
                                         << icon.toStdString() << "\" media.role=\"production\"; seen: "
                                         << seen.join(QStringLiteral(" | ")).toStdString();
}

} // namespace soundtest
