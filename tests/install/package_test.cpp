// SPDX-License-Identifier: GPL-3.0-or-later
// The Debian package that cpack made (test package.build): its control fields, run-time
// dependencies that cover every library the program links, its files, and the packaged program,
// unpacked with dpkg-deb -x, answering --version without a display and without LD_LIBRARY_PATH.

#include "cli/command_line.h"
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

// dpkg-shlibdeps found a package for each library the program needs directly: the package that
// holds the library here is among the dependencies.
TEST_F(Package, DependsCoversEveryLibraryTheProgramLinks)
{
    const QString depends = field(QStringLiteral("Depends"));
    std::cout << "Depends: " << depends.toStdString() << '\n';
    const QStringList dependsOn = packageNames(depends);

    const QString program = QStringLiteral(AURELIX_BINARY);
    const ProgramRun objdump = runProgram(QStringLiteral("objdump"), {QStringLiteral("-p"), program});
    ASSERT_TRUE(objdump.succeeded()) << objdump.describe().toStdString();
    QStringList needed;
    const QRegularExpression neededLine(QStringLiteral("^\\s*NEEDED\\s+(\\S+)$"), QRegularExpression::MultilineOption);
    for (auto match = neededLine.globalMatch(QString::fromUtf8(objdump.out)); match.hasNext();)
        needed << match.next().captured(1);
    ASSERT_FALSE(needed.isEmpty());

    const ProgramRun ldd = runProgram(QStringLiteral("ldd"), {program});
    ASSERT_TRUE(ldd.succeeded()) << ldd.describe().toStdString();
    for (const QString& library : needed) {
        SCOPED_TRACE(library.toStdString());
        const QRegularExpression resolved(QStringLiteral("^\\s*%1 => (\\S+)").arg(QRegularExpression::escape(library)),
                                          QRegularExpression::MultilineOption);
        const QString path = resolved.match(QString::fromUtf8(ldd.out)).captured(1);
        ASSERT_FALSE(path.isEmpty()) << ldd.describe().toStdString();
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
        ASSERT_FALSE(owner.isEmpty()) << candidates.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(dependsOn.contains(owner)) << owner.toStdString() << " missing in: " << depends.toStdString();
    }
}

TEST_F(Package, HoldsProgramEntryIconMetadataAndCopyright)
{
    const QTemporaryDir root;
    const ProgramRun extract = runProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb_, root.path()});
    ASSERT_TRUE(extract.succeeded()) << extract.describe().toStdString();
    const QString files[] = {
        QStringLiteral("usr/bin/aurelix"),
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
    EXPECT_EQ(run.out, cli::answer({cli::Mode::Version, {}}).out.toUtf8());
    EXPECT_TRUE(run.err.isEmpty()) << run.describe().toStdString();
}

} // namespace
