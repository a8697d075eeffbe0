// SPDX-License-Identifier: GPL-3.0-or-later
// The real program with no display at all (no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM):
// --help, --version and a wrong option are answered on stdout and stderr, byte for byte as the
// command line module answers them, and with its exit status. The normal start in the same
// environment cannot open its window, which shows that the answers needed none. The program takes
// its libraries from the system's folders only, never from the folder it is started in.

#include "cli/command_line.h"
#include "support/program_run.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

namespace {

const QString Binary = QStringLiteral(AURELIX_BINARY);

class Program : public ::testing::TestWithParam<QStringList> {};

TEST_P(Program, AnswersWithoutADisplay)
{
    const QStringList& arguments = GetParam();
    std::vector<std::string> call{Binary.toStdString()};
    for (const QString& argument : arguments)
        call.push_back(argument.toStdString());
    const cli::Request request = cli::parse(call);
    const cli::Answer expected = cli::answer(request, "aurelix");
    ASSERT_NE(request.mode, cli::Mode::Window);

    const ProgramRun run = runProgram(Binary, arguments, withoutDisplay(), 20000);
    ASSERT_TRUE(run.finished && !run.crashed) << run.describe().toStdString();
    EXPECT_EQ(run.status, expected.status) << run.describe().toStdString();
    EXPECT_EQ(run.out, QByteArray::fromStdString(expected.out));
    EXPECT_EQ(run.err, QByteArray::fromStdString(expected.err));
}

INSTANTIATE_TEST_SUITE_P(Calls, Program,
                         ::testing::Values(QStringList{QStringLiteral("--help")}, QStringList{QStringLiteral("-h")},
                                           QStringList{QStringLiteral("--version")},
                                           QStringList{QStringLiteral("--farbe")},
                                           QStringList{QStringLiteral("-platform")},
                                           QStringList{QStringLiteral("a.wav"), QStringLiteral("b.wav")},
                                           QStringList{QStringLiteral("--listen"), QStringLiteral("a.wav")},
                                           QStringList{QStringLiteral("--listen"), QStringLiteral("--temperature=99")}),
                         [](const auto& info) {
                             std::string name;
                             for (const QChar c : info.param.join(QLatin1Char('_')))
                                 if (c.isLetterOrNumber() || c == QLatin1Char('_'))
                                     name += c.toLatin1();
                             return name;
                         });

TEST(ProgramNormalStart, NeedsTheDisplayTheAnswersDidNotNeed)
{
    const ProgramRun run = runProgram(Binary, {}, withoutDisplay(), 20000);
    ASSERT_TRUE(run.finished) << "the window opened without a display:\n" << run.describe().toStdString();
    EXPECT_TRUE(run.crashed || run.status != 0) << run.describe().toStdString();
    EXPECT_TRUE(run.out.isEmpty()) << run.describe().toStdString();
}

// Started in a folder that holds libraries under the names of those it needs (a cloned project, a
// download folder), the program loads none of them: it answers as always.
TEST(ProgramLibraries, NoneIsTakenFromTheFolderItStartsIn)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const char* name : {"libQt6Core.so.6", "libsndfile.so.1", "libfftw3.so.3", "libstdc++.so.6"})
        ASSERT_TRUE(QFile::copy(QStringLiteral(PLANTED_LIBRARY), folder.filePath(QString::fromLatin1(name))));
    QProcess process;
    process.setProcessEnvironment(withoutDisplay());
    process.setWorkingDirectory(folder.path());
    process.start(Binary, {QStringLiteral("--version")});
    ASSERT_TRUE(process.waitForFinished(20000));
    const QByteArray err = process.readAllStandardError();
    EXPECT_FALSE(err.contains("PLANTED LIBRARY LOADED")) << err.toStdString();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(process.readAllStandardOutput().startsWith("Aurelix "));
}

// Listening where no sound server answers (a logger started before the server): a message on
// stderr, nothing on stdout, and the program goes on trying until SIGINT or SIGTERM ends it with
// status 0. The library of the capture, loaded when it begins, comes from the system's folders,
// never from the folder the program starts in.
TEST(ProgramListen, WithoutAServerSaysSoAndEndsOnASignal)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(QFile::copy(QStringLiteral(PLANTED_LIBRARY), folder.filePath(QStringLiteral("libpulse-simple.so.0"))));
        QProcessEnvironment environment = withoutDisplay();
        environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + folder.filePath(QStringLiteral("none/native")));
        environment.remove(QStringLiteral("PULSE_CLIENTCONFIG"));
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(folder.path());
        process.start(Binary, {QStringLiteral("--listen"), QStringLiteral("--json")});
        ASSERT_TRUE(process.waitForStarted());
        QByteArray err;
        QElapsedTimer waited;
        waited.start();
        // Several attempts, a second apart, and still going.
        while (waited.elapsed() < 3500 && process.state() == QProcess::Running) {
            process.waitForReadyRead(100);
            err += process.readAllStandardError();
        }
        ASSERT_EQ(process.state(), QProcess::Running) << err.toStdString();
        EXPECT_TRUE(err.contains("aurelix: Der Tonserver ist nicht erreichbar (")) << err.toStdString();
        EXPECT_TRUE(err.contains("neuer Versuch jede Sekunde")) << err.toStdString();
        EXPECT_EQ(err.count("nicht erreichbar"), 1) << "said once, not at every attempt:\n" << err.toStdString();
        EXPECT_FALSE(err.contains("PLANTED LIBRARY LOADED")) << err.toStdString();
        ::kill(static_cast<pid_t>(process.processId()), signal);
        ASSERT_TRUE(process.waitForFinished(10000));
        err += process.readAllStandardError();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(process.exitCode(), 0) << err.toStdString();
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
    }
}

} // namespace
