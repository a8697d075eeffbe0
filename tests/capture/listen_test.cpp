// SPDX-License-Identifier: GPL-3.0-or-later
// "aurelix --listen", the real program, through the test sound server: a long recording fed at
// real-time pace gives a line for each of its passes at the time of day it was heard; a server
// that goes away and comes back, or is not there at first, is said on stderr, and the lines go on
// once it is back; SIGINT and SIGTERM end it with status 0. The program runs in a German locale:
// its numbers keep the point.

#include "long_recording.h"
#include "sound_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using soundtest::Feeder;

namespace {

const QString Binary = QStringLiteral(AURELIX_BINARY);

// The program listening, its stdout and stderr gathered into files as they come.
class Listening {
public:
    // `out`: the file stdout leads to, where not the one the test reads.
    explicit Listening(const QStringList& options, const QString& out = {})
    {
        EXPECT_TRUE(folder_.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment(); // the test server's
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
        process_.setProcessEnvironment(environment);
        process_.setStandardOutputFile(out.isEmpty() ? folder_.filePath(QStringLiteral("out")) : out);
        process_.setStandardErrorFile(folder_.filePath(QStringLiteral("err")));
        process_.start(Binary, QStringList{QStringLiteral("--listen")} + options);
        EXPECT_TRUE(process_.waitForStarted()) << process_.errorString().toStdString();
    }
    ~Listening()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    Listening(const Listening&) = delete;
    Listening& operator=(const Listening&) = delete;

    QByteArray out() const { return read(QStringLiteral("out")); }
    QByteArray err() const { return read(QStringLiteral("err")); }
    QStringList lines() const
    {
        QStringList lines = QString::fromUtf8(out()).split(QLatin1Char('\n'));
        lines.removeAll(QString());
        return lines;
    }
    bool running() const { return process_.state() == QProcess::Running; }
    // Waits up to `ms` for the program to end by itself; its status, nothing where it did not end
    // normally.
    std::optional<int> ended(int ms)
    {
        if (!process_.waitForFinished(ms) || process_.exitStatus() != QProcess::NormalExit)
            return std::nullopt;
        return process_.exitCode();
    }

    // Waits up to `ms` for `holds`; whether it came.
    bool waitFor(const std::function<bool()>& holds, int ms) const
    {
        QElapsedTimer waited;
        waited.start();
        while (!holds()) {
            if (waited.elapsed() > ms)
                return false;
            QThread::msleep(50);
        }
        return true;
    }
    bool waitForErr(const char* text, int ms) const
    {
        return waitFor([&] { return err().contains(text); }, ms);
    }

    // Sends the signal and waits for the end; the exit status, nothing where it did not end
    // normally within `ms`.
    std::optional<int> stop(int signal, int ms = 30000)
    {
        ::kill(static_cast<pid_t>(process_.processId()), signal);
        if (!process_.waitForFinished(ms) || process_.exitStatus() != QProcess::NormalExit)
            return std::nullopt;
        return process_.exitCode();
    }

    std::string describe() const
    {
        return "stdout:\n" + out().toStdString() + "stderr:\n" + err().toStdString();
    }

private:
    QByteArray read(const QString& name) const
    {
        QFile file(folder_.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir folder_;
    QProcess process_;
};

double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The time of day a line gives ("2027-01-03T10:15:42", local time) as seconds of the epoch, the
// middle of the second it names; nothing for anything else.
std::optional<double> secondsOf(const QString& timeOfDay)
{
    std::tm local{};
    if (std::sscanf(timeOfDay.toLatin1().constData(), "%4d-%2d-%2dT%2d:%2d:%2d", &local.tm_year, &local.tm_mon, &local.tm_mday,
                    &local.tm_hour, &local.tm_min, &local.tm_sec)
            != 6
        || timeOfDay.size() != 19)
        return std::nullopt;
    local.tm_year -= 1900;
    local.tm_mon -= 1;
    local.tm_isdst = -1;
    return static_cast<double>(std::mktime(&local)) + 0.5;
}

// The time of day in front of a text line ("2027-01-03T10:15:42: Geschwindigkeit: …").
std::optional<double> secondsOfTextLine(const QString& line)
{
    return secondsOf(line.left(19));
}

// The time of day of a JSON line ("time": "…").
std::optional<double> secondsOfJsonLine(const QString& line)
{
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("\"time\":\"([^\"]*)\"")).match(line);
    return m.hasMatch() ? secondsOf(m.captured(1)) : std::nullopt;
}

// A measured pass's text line, its numbers with a point whatever the locale.
const QRegularExpression MeasuredLine(QStringLiteral(
    "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d: Geschwindigkeit: (\\d+\\.\\d) km/h \\(± \\d+\\.\\d\\), Quelle \\d+\\.\\d Hz, "
    "(Abstand \\d+\\.\\d m, Vorbeifahrt bei \\d+\\.\\d\\d s|Vorbeifahrt nicht gehört)$"));

// Whatever a test does to the server, the next test finds it running again.
class ListenTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (!broken_)
            return;
        QString why;
        EXPECT_TRUE(soundtest::startServer(&why)) << why.toStdString();
    }
    void broke() { broken_ = true; }

private:
    bool broken_ = false;
};

// Three minutes with five passes of different kinds, fed at real-time pace: five lines, each
// giving the time of day within 10 s of its pass, each pass's speed right by the trial's rule, then
// status 0 on SIGINT.
TEST_F(ListenTest, FiveInThreeMinutesGiveFiveLinesEachAtItsPass)
{
    const longrecording::Recording recording = longrecording::fiveInThreeMinutes();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string feed = folder.filePath(QStringLiteral("five.u8")).toStdString();
    const longrecording::Written written = longrecording::write(recording, feed, longrecording::Format::Feeder8);
    ASSERT_TRUE(written.ok) << written.error;

    Listening listening({QStringLiteral("--json"), QStringLiteral("--temperature"),
                         QString::number(recording.temperature).replace(QLatin1Char('.'), QLatin1Char(','))});
    ASSERT_TRUE(listening.waitForErr("läuft", 10000)) << listening.describe();
    const double fed = wallSeconds();
    const Feeder feeder({QStringLiteral("samples"), QString::fromStdString(feed)});
    // The feed, and the last pass's window after it (a window is analysed once it has a quarter
    // window of sound after its middle half: the last pass, 20 s before the end, before the end).
    QThread::msleep(static_cast<unsigned long>((recording.seconds + 5.0) * 1000.0));
    ASSERT_TRUE(listening.running()) << listening.describe();
    EXPECT_EQ(listening.stop(SIGINT), std::optional<int>(0)) << listening.describe();

    std::vector<longrecording::Found> found;
    for (const QString& line : listening.lines()) {
        SCOPED_TRACE(line.toStdString());
        std::string error;
        std::optional<longrecording::Found> f = longrecording::parseFound(line.toStdString(), &error);
        ASSERT_TRUE(f.has_value()) << error;
        const std::optional<double> at = secondsOfJsonLine(line);
        ASSERT_TRUE(at.has_value());
        f->passS = *at - fed; // on the feed's clock
        found.push_back(*f);
    }
    const longrecording::Score score = longrecording::score(longrecording::truthOf(recording), found, 10.0);
    EXPECT_EQ(found.size(), recording.passes.size()) << score.table << listening.describe();
    EXPECT_EQ(score.foundOnce, static_cast<int>(recording.passes.size())) << score.table;
    EXPECT_EQ(score.invented, 0) << score.table;
    EXPECT_EQ(score.right, static_cast<int>(recording.passes.size())) << score.summary() << "\n" << score.table;
    EXPECT_FALSE(listening.err().contains("verworfen")) << listening.describe();
}

// The server killed while the program listens, and started again: the loss and the return are
// said on stderr, and a pass fed after the return has its line, at a time of day after the return,
// as the text line of a measurement writes it. SIGTERM ends it with status 0.
TEST_F(ListenTest, GoesOnAfterTheServerIsLostAndBack)
{
    Listening listening({});
    ASSERT_TRUE(listening.waitForErr("läuft", 10000)) << listening.describe();
    Feeder feeder({QStringLiteral("silence")});
    ASSERT_TRUE(listening.waitFor([] { return soundtest::identifiedStreamOpen(QFileInfo(Binary).fileName()); }, 5000))
        << soundtest::identifiedStreamOpen(QFileInfo(Binary).fileName()).message();
    QThread::msleep(2000);
    QString why;
    broke();
    ASSERT_TRUE(soundtest::killServer(&why)) << why.toStdString();
    ASSERT_TRUE(listening.waitForErr("Die Verbindung zum Tonserver ist verloren", 10000)) << listening.describe();
    QThread::msleep(3000); // several attempts in vain
    ASSERT_TRUE(listening.running()) << listening.describe();
    ASSERT_TRUE(soundtest::startServer(&why)) << why.toStdString();
    ASSERT_TRUE(listening.waitForErr("steht wieder", 15000)) << listening.describe();
    const double back = wallSeconds();
    // 60 km/h, closest at 5 m 8 s after the switch; a window of sound after the return analysed.
    feeder.setSignal({QStringLiteral("passby"), QStringLiteral("1000"), QStringLiteral("60"), QStringLiteral("20"),
                      QStringLiteral("5"), QStringLiteral("8"), QStringLiteral("100")});
    EXPECT_TRUE(listening.waitFor([&] { return !listening.lines().isEmpty(); }, 30000)) << listening.describe();
    EXPECT_EQ(listening.stop(SIGTERM), std::optional<int>(0)) << listening.describe();

    const QStringList lines = listening.lines();
    ASSERT_EQ(lines.size(), 1) << listening.describe();
    const QRegularExpressionMatch measured = MeasuredLine.match(lines.front());
    ASSERT_TRUE(measured.hasMatch()) << lines.front().toStdString();
    EXPECT_NEAR(measured.captured(1).toDouble(), 60.0, 1.0) << lines.front().toStdString();
    const std::optional<double> at = secondsOfTextLine(lines.front());
    ASSERT_TRUE(at.has_value());
    EXPECT_NEAR(*at - back, 8.0, 10.0) << lines.front().toStdString();
    const QByteArray err = listening.err();
    EXPECT_LT(err.indexOf("verloren"), err.indexOf("steht wieder")) << listening.describe();
    EXPECT_EQ(err.count("verloren"), 1) << "the loss said once:\n" << listening.describe();
}

// Started while no server runs, as a logger started before it: said once, and once the server is
// there, the capture begins.
TEST_F(ListenTest, BeginsOnceTheServerIsThere)
{
    QString why;
    broke();
    ASSERT_TRUE(soundtest::stopServer(&why)) << why.toStdString();
    Listening listening({QStringLiteral("--json")});
    ASSERT_TRUE(listening.waitForErr("Der Tonserver ist nicht erreichbar", 10000)) << listening.describe();
    QThread::msleep(2500);
    ASSERT_TRUE(listening.running()) << listening.describe();
    ASSERT_TRUE(soundtest::startServer(&why)) << why.toStdString();
    const Feeder feeder({QStringLiteral("silence")});
    EXPECT_TRUE(listening.waitForErr("Der Tonserver ist erreichbar; die Aufnahme läuft.", 15000)) << listening.describe();
    EXPECT_EQ(listening.err().count("nicht erreichbar"), 1) << listening.describe();
    EXPECT_EQ(listening.stop(SIGINT), std::optional<int>(0)) << listening.describe();
    EXPECT_TRUE(listening.out().isEmpty()) << listening.describe();
}

// A line that stdout does not take (a full disk) ends the program with its message and status 2.
TEST_F(ListenTest, EndsWhereALineCannotBeWritten)
{
    Listening listening({}, QStringLiteral("/dev/full"));
    ASSERT_TRUE(listening.waitForErr("läuft", 10000)) << listening.describe();
    const Feeder feeder({QStringLiteral("passby"), QStringLiteral("1000"), QStringLiteral("60"), QStringLiteral("20"),
                         QStringLiteral("5"), QStringLiteral("8"), QStringLiteral("100")});
    EXPECT_EQ(listening.ended(40000), std::optional<int>(2)) << listening.describe();
    EXPECT_TRUE(listening.err().contains("aurelix: Die Antwort lässt sich nicht ausgeben (")) << listening.describe();
}

} // namespace
