// SPDX-License-Identifier: GPL-3.0-or-later
// The real program with no display at all (no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM):
// --help, --version and a wrong option are answered on stdout and stderr, byte for byte as the
// command line module answers them, and with its exit status. The normal start in the same
// environment cannot open its window, which shows that the answers needed none. The program takes
// its libraries from the system's folders only, never from the folder it is started in.

#include "cli/command_line.h"
#include "support/program_run.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
                                           QStringList{QStringLiteral("a.wav"), QStringLiteral("b.wav")}),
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

} // namespace
