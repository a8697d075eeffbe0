// SPDX-License-Identifier: GPL-3.0-or-later
// The Debian package that cpack made (test package.build): its control fields, run-time
// dependencies that cover every library the program and its window module link, its files, and
// the packaged program, unpacked with dpkg-deb -x, answering --version without a display and
// without LD_LIBRARY_PATH and finding its window module.

#include "cli/command_line.h"
#include "recording/sound_files.h"
#include "resources/version.h"
#include "support/program_run.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QString AppId = QStringLiteral(AURELIX_APP_ID);

class Package : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QStringList debs = QDir(QStringLiteral(AURELIX_PACKAGE_DIR)).entryList({QStringLiteral("*.deb")}, QDir::Files);
        ASSERT_EQ(debs.size(), 1) << "the test package.build makes it: " << debs.join(QLatin1Char(' ')).toStdString();
        deb_ = QDir(QStringLiteral(AURELIX_PACKAGE_DIR)).filePath(debs.first());
    }

    QString field(const QString& name) const
    {
        const ProgramRun run = runProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb_, name});
        EXPECT_TRUE(run.succeeded()) << run.describe().toStdString();
        return QString::fromUtf8(run.out).trimmed();
    }

    // The packages named in a Depends line, without versions and alternatives' bars.
    static QStringList packageNames(const QString& depends)
    {
        QStringList names;
        for (const QString& entry : depends.split(QRegularExpression(QStringLiteral("[,|]")), Qt::SkipEmptyParts))
            names << entry.trimmed().section(QLatin1Char(' '), 0, 0).section(QLatin1Char(':'), 0, 0);
        return names;
    }

    // The packages that hold, here, the libraries an ELF file needs directly (its NEEDED entries
    // as ldd resolves them).
    static QStringList neededOwners(const QString& file)
    {
        QStringList owners;
        const ProgramRun objdump = runProgram(QStringLiteral("objdump"), {QStringLiteral("-p"), file});
        if (!objdump.succeeded()) {
            ADD_FAILURE() << objdump.describe().toStdString();
            return owners;
        }
        QStringList needed;
        const QRegularExpression neededLine(QStringLiteral("^\\s*NEEDED\\s+(\\S+)$"), QRegularExpression::MultilineOption);
        for (auto match = neededLine.globalMatch(QString::fromUtf8(objdump.out)); match.hasNext();)
            needed << match.next().captured(1);
        EXPECT_FALSE(needed.isEmpty());

        const ProgramRun ldd = runProgram(QStringLiteral("ldd"), {file});
        if (!ldd.succeeded()) {
            ADD_FAILURE() << ldd.describe().toStdString();
            return owners;
        }
        for (const QString& library : needed) {
            // "name => path", or for the dynamic loader its path alone: "/lib64/name (address)".
            const QString name = QRegularExpression::escape(library);
            const QRegularExpression resolved(QStringLiteral("^\\s*(?:%1 => (\\S+)|(/\\S*/%1) \\()").arg(name),
                                              QRegularExpression::MultilineOption);
            const QRegularExpressionMatch match = resolved.match(QString::fromUtf8(ldd.out));
            const QString path = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
            if (path.isEmpty()) {
                ADD_FAILURE() << library.toStdString() << " not resolved: " << ldd.describe().toStdString();
                continue;
            }
            // dpkg knows a file by the path its package ships it at: /lib or /usr/lib, link or target.
            QStringList candidates;
            for (const QString& p : {path, QFileInfo(path).canonicalFilePath()}) {
                candidates << p;
                candidates << (p.startsWith(QStringLiteral("/usr/")) ? p.mid(4) : QStringLiteral("/usr") + p);
            }
            QString owner;
            for (const QString& candidate : candidates) {
                const ProgramRun search = runProgram(QStringLiteral("dpkg"), {QStringLiteral("-S"), candidate});
                if (search.succeeded()) {
                    owner = QString::fromUtf8(search.out).section(QLatin1Char(':'), 0, 0).trimmed();
                    break;
                }
            }
            if (owner.isEmpty())
                ADD_FAILURE() << library.toStdString() << " belongs to no package: " << candidates.join(QLatin1Char(' ')).toStdString();
            else
                owners << owner;
        }
        return owners;
    }

    QString deb_;
};

TEST_F(Package, ControlNamesPackageVersionMaintainerSectionAndDescription)
{
    const ProgramRun architecture = runProgram(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")});
    ASSERT_TRUE(architecture.succeeded());
    EXPECT_EQ(field(QStringLiteral("Package")), QStringLiteral("aurelix"));
    EXPECT_EQ(field(QStringLiteral("Version")), QStringLiteral(AURELIX_FILE_VERSION));
    EXPECT_EQ(field(QStringLiteral("Architecture")), QString::fromUtf8(architecture.out).trimmed());
    EXPECT_EQ(field(QStringLiteral("Section")), QStringLiteral("sound"));
    EXPECT_EQ(field(QStringLiteral("Homepage")), QStringLiteral("https://" AURELIX_WEB_ADDRESS "/"));
    const QString maintainer = field(QStringLiteral("Maintainer"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\S.* <[^@<> ]+@[^@<> ]+\\.[a-z]+>$")).match(maintainer).hasMatch())
        << maintainer.toStdString();
    // A summary line and an extended description below it.
    const QStringList description = field(QStringLiteral("Description")).split(QLatin1Char('\n'));
    ASSERT_GE(description.size(), 2);
    EXPECT_FALSE(description.first().trimmed().isEmpty());
    EXPECT_EQ(QFileInfo(deb_).fileName(),
              QStringLiteral("aurelix_" AURELIX_FILE_VERSION "_%1.deb").arg(QString::fromUtf8(architecture.out).trimmed()));
}

// dpkg-shlibdeps found a package for each library the program and its window module need
// directly: the package that holds the library here is among the dependencies. The window module
// brings Qt Widgets, Gui and Multimedia, which the program itself does not link.
TEST_F(Package, DependsCoversEveryLibraryTheProgramLinks)
{
    const QString depends = field(QStringLiteral("Depends"));
    std::cout << "Depends: " << depends.toStdString() << '\n';
    const QStringList dependsOn = packageNames(depends);

    QStringList owners;
    for (const QString& file : {QStringLiteral(AURELIX_BINARY), QStringLiteral(AURELIX_WINDOW_MODULE), QStringLiteral(AURELIX_FFMPEG_MODULE)}) {
        SCOPED_TRACE(file.toStdString());
        for (const QString& owner : neededOwners(file)) {
            EXPECT_TRUE(dependsOn.contains(owner)) << owner.toStdString() << " missing in: " << depends.toStdString();
            owners << owner;
        }
    }
    for (const char* library : {"libqt6widgets6", "libqt6gui6", "libqt6multimedia6", "libqt6core6", "libsndfile1",
                                "libavformat59", "libavcodec59"})
        EXPECT_TRUE(owners.contains(QString::fromLatin1(library))) << library << " not among " << owners.join(QLatin1Char(' ')).toStdString();
    // Beside what dpkg-shlibdeps finds: Qt's German texts for the standard dialogs, read at run time.
    EXPECT_TRUE(dependsOn.contains(QStringLiteral("qt6-translations-l10n"))) << depends.toStdString();
}

TEST_F(Package, HoldsProgramEntryIconMetadataAndCopyright)
{
    const QTemporaryDir root;
    const ProgramRun extract = runProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb_, root.path()});
    ASSERT_TRUE(extract.succeeded()) << extract.describe().toStdString();
    const QString files[] = {
        QStringLiteral("usr/bin/aurelix"),
        QStringLiteral(AURELIX_WINDOW_MODULE_PATH),
        QStringLiteral(AURELIX_FFMPEG_MODULE_PATH),
        QStringLiteral("usr/share/applications/%1.desktop").arg(AppId),
        QStringLiteral("usr/share/icons/hicolor/scalable/apps/%1.svg").arg(AppId),
        QStringLiteral("usr/share/metainfo/%1.metainfo.xml").arg(AppId),
        QStringLiteral("usr/share/doc/aurelix/copyright"),
    };
    for (const QString& file : files)
        EXPECT_TRUE(QFileInfo(root.filePath(file)).isFile()) << file.toStdString();
    QFile copyright(root.filePath(QStringLiteral("usr/share/doc/aurelix/copyright")));
    ASSERT_TRUE(copyright.open(QIODevice::ReadOnly));
    const QByteArray text = copyright.readAll();
    EXPECT_TRUE(text.contains("License: GPL-3.0+"));
    EXPECT_TRUE(text.contains("/usr/share/common-licenses/GPL-3"));
}

TEST_F(Package, UnpackedProgramAnswersVersionWithoutADisplay)
{
    const QTemporaryDir root;
    const ProgramRun extract = runProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb_, root.path()});
    ASSERT_TRUE(extract.succeeded()) << extract.describe().toStdString();
    const ProgramRun run = runProgram(root.filePath(QStringLiteral("usr/bin/aurelix")), {QStringLiteral("--version")}, withoutDisplay());
    EXPECT_TRUE(run.succeeded()) << run.describe().toStdString();
    EXPECT_EQ(run.out, QByteArray::fromStdString(cli::answer({cli::Mode::Version}).out));
    EXPECT_TRUE(run.err.isEmpty()) << run.describe().toStdString();
}

// The unpacked program finds its window module in the package's layout and runs the window.
TEST_F(Package, UnpackedProgramLoadsItsWindowModule)
{
    const QTemporaryDir root;
    const ProgramRun extract = runProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb_, root.path()});
    ASSERT_TRUE(extract.succeeded()) << extract.describe().toStdString();
    const ProgramRun run = runWindowFor(root.filePath(QStringLiteral("usr/bin/aurelix")), 3000);
    EXPECT_FALSE(run.finished) << run.describe().toStdString();
    EXPECT_FALSE(run.err.contains("Das Fenster lässt sich nicht laden")) << run.describe().toStdString();
}

// The unpacked program finds the FFmpeg module in the package's layout: an M4A file's tone is read
// (and is no pass-by: status 1).
TEST_F(Package, UnpackedProgramReadsWhatOnlyFfmpegReads)
{
    if (!soundfiles::haveFfmpeg())
        GTEST_SKIP() << "the ffmpeg program that makes the M4A file is not installed (scripts/install-deps.sh --test)";
    const QTemporaryDir root;
    const ProgramRun extract = runProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb_, root.path()});
    ASSERT_TRUE(extract.succeeded()) << extract.describe().toStdString();
    const std::string file = root.filePath(QStringLiteral("ton.m4a")).toStdString();
    std::string error;
    ASSERT_TRUE(soundfiles::encode(file, soundfiles::tone(1000.0, 0.5, 1.0, 44100), 44100, 1, "-c:a aac", &error)) << error;
    const ProgramRun run = runProgram(root.filePath(QStringLiteral("usr/bin/aurelix")),
                                      {QStringLiteral("--measure"), QString::fromStdString(file)}, withoutDisplay());
    EXPECT_EQ(run.status, 1) << run.describe().toStdString();
    EXPECT_TRUE(run.err.startsWith("aurelix: Nicht messbar: ")) << run.describe().toStdString();
}

} // namespace
