// SPDX-License-Identifier: GPL-3.0-or-later
// The program as "cmake --install" lays it out in a fresh prefix: the paths, the desktop entry and
// the AppStream metadata as Debian's validators see them, one id for entry, icon and metadata,
// the icon rendered, the screenshots of the README under the web address, the release from the
// version information, and the installed program answering without a display and finding its
// window module and the module that reads the files only FFmpeg reads.

#include "cli/command_line.h"
#include "recording/sound_files.h"
#include "resources/version.h"
#include "support/program_run.h"

#include <QDate>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace {

const QString AppId = QStringLiteral(AURELIX_APP_ID);

QString readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// The keys of the [Desktop Entry] group.
QMap<QString, QString> desktopEntry(const QString& path)
{
    QMap<QString, QString> keys;
    bool inGroup = false;
    for (const QString& line : readText(path).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('[')))
            inGroup = line == QStringLiteral("[Desktop Entry]");
        else if (inGroup && line.contains(QLatin1Char('=')))
            keys.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    }
    return keys;
}

QList<QDomElement> children(const QDomElement& parent, const QString& tag)
{
    QList<QDomElement> list;
    for (QDomElement e = parent.firstChildElement(tag); !e.isNull(); e = e.nextSiblingElement(tag))
        list << e;
    return list;
}

class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        prefix_ = std::make_unique<QTemporaryDir>();
        install_ = runProgram(QStringLiteral(AURELIX_CMAKE),
                              {QStringLiteral("--install"), QStringLiteral(AURELIX_BUILD_DIR),
                               QStringLiteral("--prefix"), prefix_->path()});
    }
    static void TearDownTestSuite() { prefix_.reset(); }

    void SetUp() override { ASSERT_TRUE(install_.succeeded()) << install_.describe().toStdString(); }

    static QString path(const QString& relative) { return prefix_->filePath(relative); }
    static QString desktopFile() { return path(QStringLiteral("share/applications/%1.desktop").arg(AppId)); }
    static QString metainfoFile() { return path(QStringLiteral("share/metainfo/%1.metainfo.xml").arg(AppId)); }
    static QString iconFile(const QString& name) { return path(QStringLiteral("share/icons/hicolor/scalable/apps/%1.svg").arg(name)); }

    static QDomElement metainfo()
    {
        QDomDocument document;
        QFile file(metainfoFile());
        if (file.open(QIODevice::ReadOnly))
            document.setContent(&file);
        return document.documentElement();
    }

    static inline std::unique_ptr<QTemporaryDir> prefix_;
    static inline ProgramRun install_;
};

TEST_F(Installed, LaysOutProgramEntryIconMetadataAndCopyright)
{
    const QString files[] = {
        QStringLiteral("bin/aurelix"),
        QStringLiteral(AURELIX_WINDOW_MODULE_PATH),
        QStringLiteral("share/applications/%1.desktop").arg(AppId),
        QStringLiteral("share/icons/hicolor/scalable/apps/%1.svg").arg(AppId),
        QStringLiteral("share/metainfo/%1.metainfo.xml").arg(AppId),
        QStringLiteral("share/doc/aurelix/copyright"),
    };
    for (const QString& file : files)
        EXPECT_TRUE(QFileInfo(path(file)).isFile()) << file.toStdString();
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("bin/aurelix"))).isExecutable());
    EXPECT_TRUE(readText(path(QStringLiteral("share/doc/aurelix/copyright"))).contains(QStringLiteral("License: GPL-3.0+")));
}

// The id is the web address reversed, lowercase and without hyphens, as AppStream wants it.
TEST_F(Installed, IdIsTheWebAddressReversed)
{
    QStringList parts =
        QStringLiteral(AURELIX_WEB_ADDRESS).toLower().replace(QLatin1Char('-'), QLatin1Char('_')).split(QLatin1Char('.'));
    std::reverse(parts.begin(), parts.end());
    EXPECT_EQ(AppId, parts.join(QLatin1Char('.')));
    EXPECT_GE(parts.size(), 2);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[a-z][a-z0-9_]*(\\.[a-z][a-z0-9_]*)+$")).match(AppId).hasMatch()) << AppId.toStdString();
}

TEST_F(Installed, DesktopEntryPassesDesktopFileValidate)
{
    const ProgramRun run = runProgram(QStringLiteral("desktop-file-validate"), {desktopFile()});
    EXPECT_TRUE(run.succeeded()) << run.describe().toStdString();
    // Warnings and hints too: it says nothing about an entry that is right.
    EXPECT_TRUE(run.out.trimmed().isEmpty() && run.err.trimmed().isEmpty()) << run.describe().toStdString();
}

TEST_F(Installed, MetadataPassesAppstreamValidate)
{
    const ProgramRun run = runProgram(QStringLiteral("appstreamcli"),
                                      {QStringLiteral("validate"), QStringLiteral("--no-net"), QStringLiteral("--pedantic"),
                                       metainfoFile()});
    EXPECT_TRUE(run.succeeded()) << run.describe().toStdString();
    // Not even a pedantic remark.
    EXPECT_TRUE(run.out.startsWith("✔ Validation was successful")) << run.describe().toStdString();
}

// Entry, icon and metadata name the same application, and the entry starts the installed program.
TEST_F(Installed, EntryIconAndMetadataNameOneApplication)
{
    const QMap<QString, QString> entry = desktopEntry(desktopFile());
    EXPECT_EQ(entry.value(QStringLiteral("Icon")), AppId);
    EXPECT_TRUE(QFileInfo(iconFile(entry.value(QStringLiteral("Icon")))).isFile());
    const QString exec = entry.value(QStringLiteral("Exec"));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("bin/") + exec)).isExecutable()) << exec.toStdString();

    const QDomElement component = metainfo();
    ASSERT_FALSE(component.isNull()) << "unreadable " << metainfoFile().toStdString();
    EXPECT_EQ(component.attribute(QStringLiteral("type")), QStringLiteral("desktop-application"));
    EXPECT_EQ(component.firstChildElement(QStringLiteral("id")).text(), AppId);
    const QDomElement launchable = component.firstChildElement(QStringLiteral("launchable"));
    EXPECT_EQ(launchable.attribute(QStringLiteral("type")), QStringLiteral("desktop-id"));
    EXPECT_EQ(launchable.text(), QFileInfo(desktopFile()).fileName());
    EXPECT_EQ(component.firstChildElement(QStringLiteral("icon")).text(), entry.value(QStringLiteral("Icon")));
    EXPECT_EQ(component.firstChildElement(QStringLiteral("provides")).firstChildElement(QStringLiteral("binary")).text(), exec);
    EXPECT_EQ(component.firstChildElement(QStringLiteral("project_license")).text(), QStringLiteral("GPL-3.0-or-later"));
    EXPECT_FALSE(component.firstChildElement(QStringLiteral("content_rating")).attribute(QStringLiteral("type")).isEmpty());
}

// Summary, description and screenshot captions in English and in German.
TEST_F(Installed, MetadataSpeaksEnglishAndGerman)
{
    const QDomElement component = metainfo();
    ASSERT_FALSE(component.isNull());
    auto languages = [](const QList<QDomElement>& elements) {
        QMap<QString, int> count; // "" is the untranslated English
        for (const QDomElement& e : elements)
            if (!e.text().trimmed().isEmpty())
                ++count[e.attribute(QStringLiteral("xml:lang"))];
        return count;
    };
    const QMap<QString, int> summary = languages(children(component, QStringLiteral("summary")));
    EXPECT_EQ(summary.value(QString()), 1);
    EXPECT_EQ(summary.value(QStringLiteral("de")), 1);
    const QMap<QString, int> paragraphs =
        languages(children(component.firstChildElement(QStringLiteral("description")), QStringLiteral("p")));
    EXPECT_GE(paragraphs.value(QString()), 1);
    EXPECT_EQ(paragraphs.value(QStringLiteral("de")), paragraphs.value(QString()));
    for (const QDomElement& shot : children(component.firstChildElement(QStringLiteral("screenshots")), QStringLiteral("screenshot"))) {
        const QMap<QString, int> captions = languages(children(shot, QStringLiteral("caption")));
        EXPECT_EQ(captions.value(QString()), 1);
        EXPECT_EQ(captions.value(QStringLiteral("de")), 1);
    }
}

// The one release is the program's version, with its date.
TEST_F(Installed, ReleaseIsTheProgramsVersion)
{
    const QList<QDomElement> releases =
        children(metainfo().firstChildElement(QStringLiteral("releases")), QStringLiteral("release"));
    ASSERT_EQ(releases.size(), 1);
    EXPECT_EQ(releases[0].attribute(QStringLiteral("version")), QStringLiteral(AURELIX_FILE_VERSION));
    const QString date = releases[0].attribute(QStringLiteral("date"));
    EXPECT_TRUE(QDate::fromString(date, Qt::ISODate).isValid()) << date.toStdString();
    EXPECT_EQ(desktopEntry(desktopFile()).value(QStringLiteral("X-Aurelix-FileVersion")), QStringLiteral(AURELIX_FILE_VERSION));
    // The program says the same.
    const ProgramRun run = runProgram(path(QStringLiteral("bin/aurelix")), {QStringLiteral("--version")}, withoutDisplay());
    EXPECT_TRUE(run.out.contains(QStringLiteral(AURELIX_FILE_VERSION).toUtf8())) << run.describe().toStdString();
}

// The screenshots are the README's pictures, each under the web address by its path in the
// repository, the first one the default.
TEST_F(Installed, ScreenshotsAreTheReadmePicturesUnderTheWebAddress)
{
    QStringList readmePictures;
    const QRegularExpression picture(QStringLiteral("!\\[[^\\]]*\\]\\((docs/[^)]+\\.png)\\)"));
    for (auto match = picture.globalMatch(readText(QStringLiteral(AURELIX_SOURCE_DIR "/README.md"))); match.hasNext();)
        readmePictures << match.next().captured(1);
    ASSERT_FALSE(readmePictures.isEmpty());

    QStringList urls;
    int defaults = 0;
    const QList<QDomElement> shots = children(metainfo().firstChildElement(QStringLiteral("screenshots")), QStringLiteral("screenshot"));
    for (const QDomElement& shot : shots) {
        urls << shot.firstChildElement(QStringLiteral("image")).text().trimmed();
        defaults += shot.attribute(QStringLiteral("type")) == QStringLiteral("default");
    }
    ASSERT_FALSE(shots.isEmpty());
    EXPECT_EQ(shots.first().attribute(QStringLiteral("type")), QStringLiteral("default"));
    EXPECT_EQ(defaults, 1);

    QStringList expected;
    for (const QString& file : readmePictures) {
        expected << QStringLiteral("https://" AURELIX_WEB_ADDRESS "/") + file;
        EXPECT_TRUE(QFileInfo(QStringLiteral(AURELIX_SOURCE_DIR "/") + file).isFile()) << file.toStdString();
    }
    EXPECT_EQ(urls, expected);
}

// The icon renders at the sizes a desktop shows: a rounded plate, the corners clear, the middle
// covered, and a drawing on it rather than one colour.
TEST_F(Installed, IconRendersAtDesktopSizes)
{
    const QTemporaryDir out;
    for (const int size : {16, 48, 256}) {
        SCOPED_TRACE(size);
        const QString png = out.filePath(QStringLiteral("icon-%1.png").arg(size));
        const ProgramRun run = runProgram(QStringLiteral("rsvg-convert"),
                                          {QStringLiteral("-w"), QString::number(size), QStringLiteral("-h"), QString::number(size),
                                           QStringLiteral("-o"), png, iconFile(AppId)});
        ASSERT_TRUE(run.succeeded()) << run.describe().toStdString();
        const QImage image = QImage(png).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(size, size));
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(image.pixel(size - 1, size - 1)), 0);
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255);
        QSet<QRgb> colours;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                colours.insert(image.pixel(x, y));
        EXPECT_GT(colours.size(), 8);
    }
}

TEST_F(Installed, ProgramAnswersHelpWithoutADisplay)
{
    const QString program = path(QStringLiteral("bin/aurelix"));
    const ProgramRun run = runProgram(program, {QStringLiteral("--help")}, withoutDisplay());
    EXPECT_TRUE(run.succeeded()) << run.describe().toStdString();
    EXPECT_EQ(run.out, QByteArray::fromStdString(cli::answer({cli::Mode::Help}, "aurelix").out));
}

// The installed program finds its window module at its installed place and runs the window.
TEST_F(Installed, ProgramLoadsItsWindowModule)
{
    const ProgramRun run = runWindowFor(path(QStringLiteral("bin/aurelix")), 3000);
    EXPECT_FALSE(run.finished) << run.describe().toStdString();
    EXPECT_FALSE(run.err.contains("Das Fenster lässt sich nicht laden")) << run.describe().toStdString();
}

// The program alone, without its window module: every call without a window is still its own
// work, a measurement (here of a file that is not there: status 2 and the reader's message),
// --version and a usage error; the window is refused with a German message that names the module,
// exit status 1, and no crash.
TEST_F(Installed, ProgramWithoutItsWindowModule)
{
    const QTemporaryDir alone;
    const QString program = alone.filePath(QStringLiteral("aurelix"));
    ASSERT_TRUE(QFile::copy(path(QStringLiteral("bin/aurelix")), program));

    const ProgramRun measured =
        runProgram(program, {QStringLiteral("--measure"), alone.filePath(QStringLiteral("fehlt.wav"))}, withoutDisplay());
    EXPECT_TRUE(measured.finished && !measured.crashed) << measured.describe().toStdString();
    EXPECT_EQ(measured.status, 2) << measured.describe().toStdString();
    EXPECT_TRUE(measured.err.startsWith("aurelix: ")) << measured.describe().toStdString();
    EXPECT_FALSE(measured.err.contains("Das Fenster")) << measured.describe().toStdString();

    const ProgramRun version = runProgram(program, {QStringLiteral("--version")}, withoutDisplay());
    EXPECT_TRUE(version.succeeded()) << version.describe().toStdString();
    EXPECT_EQ(version.out, QByteArray::fromStdString(cli::answer({cli::Mode::Version}).out));
    const ProgramRun wrong = runProgram(program, {QStringLiteral("--farbe")}, withoutDisplay());
    EXPECT_EQ(wrong.status, 2) << wrong.describe().toStdString();
    EXPECT_TRUE(wrong.err.startsWith("aurelix: Unbekannte Option")) << wrong.describe().toStdString();

    const ProgramRun window = runWindowFor(program, 30000);
    EXPECT_TRUE(window.finished && !window.crashed) << window.describe().toStdString();
    EXPECT_EQ(window.status, 1);
    EXPECT_TRUE(window.out.isEmpty()) << window.describe().toStdString();
    EXPECT_TRUE(window.err.startsWith("aurelix: Das Fenster lässt sich nicht laden: ")) << window.describe().toStdString();
    EXPECT_TRUE(window.err.contains(QFileInfo(QStringLiteral(AURELIX_WINDOW_MODULE_PATH)).fileName().toUtf8()))
        << window.describe().toStdString();
}

// A sound file libsndfile reads (WAV) and one only FFmpeg reads (M4A), a second's tone each: read,
// the tone is no pass-by (status 1, "Nicht messbar"); refused as unreadable, status 2.
struct TwoKinds {
    std::string wav, m4a;
    explicit TwoKinds(const QTemporaryDir& folder)
        : wav(folder.filePath(QStringLiteral("ton.wav")).toStdString()), m4a(folder.filePath(QStringLiteral("ton.m4a")).toStdString())
    {
        const std::vector<float> tone = soundfiles::tone(1000.0, 0.5, 1.0, 44100);
        soundfiles::write(wav, tone, 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        soundfiles::encode(m4a, tone, 44100, 1, "-c:a aac");
    }
};

ProgramRun measure(const QString& program, const std::string& file)
{
    return runProgram(program, {QStringLiteral("--measure"), QString::fromStdString(file)}, withoutDisplay());
}

// The installed program finds the FFmpeg module at its installed place.
TEST_F(Installed, ProgramReadsWhatOnlyFfmpegReads)
{
    if (!soundfiles::haveFfmpeg())
        GTEST_SKIP() << "the ffmpeg program that makes the M4A file is not installed (scripts/install-deps.sh --test)";
    EXPECT_TRUE(QFileInfo(path(QStringLiteral(AURELIX_FFMPEG_MODULE_PATH))).isFile());
    const QTemporaryDir folder;
    const TwoKinds files(folder);
    const ProgramRun run = measure(path(QStringLiteral("bin/aurelix")), files.m4a);
    EXPECT_EQ(run.status, 1) << run.describe().toStdString();
    EXPECT_TRUE(run.err.startsWith("aurelix: Nicht messbar: ")) << run.describe().toStdString();
}

// The program and its window module installed without the FFmpeg module: every file libsndfile
// reads is measured as before; a file only FFmpeg reads is refused with a German message that
// names the module, status 2, and no crash.
TEST_F(Installed, ProgramWithoutItsFfmpegModule)
{
    if (!soundfiles::haveFfmpeg())
        GTEST_SKIP() << "the ffmpeg program that makes the M4A file is not installed (scripts/install-deps.sh --test)";
    const QTemporaryDir alone;
    const QString window = QStringLiteral(AURELIX_WINDOW_MODULE_PATH);
    ASSERT_TRUE(QDir(alone.path()).mkpath(QStringLiteral("bin")) && QDir(alone.path()).mkpath(QFileInfo(window).path()));
    const QString program = alone.filePath(QStringLiteral("bin/aurelix"));
    ASSERT_TRUE(QFile::copy(path(QStringLiteral("bin/aurelix")), program));
    ASSERT_TRUE(QFile::copy(path(window), alone.filePath(window)));
    ASSERT_FALSE(QFileInfo::exists(alone.filePath(QStringLiteral(AURELIX_FFMPEG_MODULE_PATH))));

    const TwoKinds files(alone);
    const ProgramRun wav = measure(program, files.wav);
    EXPECT_EQ(wav.status, 1) << wav.describe().toStdString();
    EXPECT_TRUE(wav.err.startsWith("aurelix: Nicht messbar: ")) << wav.describe().toStdString();

    const ProgramRun m4a = measure(program, files.m4a);
    EXPECT_TRUE(m4a.finished && !m4a.crashed) << m4a.describe().toStdString();
    EXPECT_EQ(m4a.status, 2) << m4a.describe().toStdString();
    EXPECT_TRUE(m4a.out.isEmpty()) << m4a.describe().toStdString();
    const QByteArray module = QFileInfo(QStringLiteral(AURELIX_FFMPEG_MODULE_PATH)).fileName().toUtf8();
    EXPECT_TRUE(m4a.err.startsWith("aurelix: Die Datei „ton.m4a“ ist keine lesbare Tondatei (Format unbekannt; die Formate, "
                                   "die nur FFmpeg liest, fehlen: das Modul " + module + " lässt sich nicht laden"))
        << m4a.describe().toStdString();
    EXPECT_EQ(m4a.err.count('\n'), 1) << m4a.describe().toStdString();
}

} // namespace
