// SPDX-License-Identifier: GPL-3.0-or-later
// The real program under a real X server (Xvfb), driven with xdotool clicks and checked on
// screenshots: it starts and shows its window, "Run" draws the tone fed through the test sound
// server in a stream that carries the program's name, a pass-by can be measured with the mouse,
// a sound file given on the command line is played, and "Ende" ends it with status 0 at once, also
// while a long file is still being read.

#include "sound_files.h"
#include "sound_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>
#include <sys/prctl.h>

namespace {

// Positions in the window, in pixels from its top-left corner.
constexpr QPoint ImageOrigin(135 + 2 + 2, 16 + 2 + 2); // scroll box, its border, the image's offset
constexpr QPoint RunButtonCentre(8 + 24, 8 + 12);
constexpr QPoint StopButtonCentre(72 + 24, 8 + 12);
constexpr QPoint EndButtonCentre(8 + 56, 400 + 12);

// Child processes end with the test, however it ends.
void dieWithParent(QProcess& process)
{
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

class RealBinary : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A display number nobody uses.
        for (int n = 70; n < 100 && display_.isEmpty(); ++n)
            if (!QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)) && !QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
                display_ = QStringLiteral(":%1").arg(n);
        ASSERT_FALSE(display_.isEmpty());
        dieWithParent(xvfb_);
        xvfb_.start(QStringLiteral("Xvfb"), {display_, QStringLiteral("-screen"), QStringLiteral("0"),
                                              QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        ASSERT_TRUE(xvfb_.waitForStarted());
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(display_.mid(1));
        QElapsedTimer t;
        t.start();
        while (!QFile::exists(socket) && t.elapsed() < 10000)
            QThread::msleep(50);
        ASSERT_TRUE(QFile::exists(socket)) << "Xvfb did not start";
        screenshots_ = QStringLiteral(AURELIX_SCREENSHOT_DIR);
        QDir().mkpath(screenshots_);
    }

    void TearDown() override
    {
        if (app_.state() != QProcess::NotRunning) {
            app_.kill();
            app_.waitForFinished();
        }
        xvfb_.terminate();
        if (!xvfb_.waitForFinished(5000)) {
            xvfb_.kill();
            xvfb_.waitForFinished();
        }
    }

    QString tool(const QString& program, QStringList args, int timeoutMs = 10000)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_);
        p.setProcessEnvironment(env);
        p.start(program, args);
        if (!p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished();
            return QString();
        }
        return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    }

    // Starts the program and waits for its window; fills windowPos_.
    void startProgram(const QStringList& arguments = {}, const QProcessEnvironment& extra = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(extra);
        env.insert(QStringLiteral("DISPLAY"), display_);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // The program names its sound stream itself; this test process's own names are not passed on.
        for (const QString& key : env.keys())
            if (key.startsWith(QStringLiteral("PULSE_PROP")))
                env.remove(key);
        app_.setProcessEnvironment(env);
        app_.setProcessChannelMode(QProcess::ForwardedChannels);
        dieWithParent(app_);
        app_.start(QStringLiteral(AURELIX_BINARY), arguments);
        ASSERT_TRUE(app_.waitForStarted());
        const QString id = tool(QStringLiteral("xdotool"),
                                {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                 QStringLiteral("--name"), QStringLiteral("^Aurelix 1\\.60")},
                                15000)
                               .section(QLatin1Char('\n'), 0, 0);
        ASSERT_FALSE(id.isEmpty()) << "no window appeared";
        windowId_ = id;
        const QString geometry = tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
        std::map<QString, int> values;
        for (const QString& line : geometry.split(QLatin1Char('\n')))
            values[line.section(QLatin1Char('='), 0, 0)] = line.section(QLatin1Char('='), 1).toInt();
        windowPos_ = QPoint(values[QStringLiteral("X")], values[QStringLiteral("Y")]);
        windowSize_ = QSize(values[QStringLiteral("WIDTH")], values[QStringLiteral("HEIGHT")]);
        // The first paint: the calibration lines black on the white image.
        const QImage shot = screenshotWhen(QStringLiteral("first-paint"), [this](const QImage& s) {
            return imagePixel(s, 0, 0) == 0x000000u && imagePixel(s, 256, 300) == 0xFFFFFFu;
        });
        ASSERT_FALSE(shot.isNull()) << "the window was not painted";
    }

    void click(QPoint inWindow, int button = 1)
    {
        const QPoint p = windowPos_ + inWindow;
        tool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(p.x()),
                                        QString::number(p.y()), QStringLiteral("click"), QString::number(button)});
    }

    // A screenshot of the whole screen; also saved under the build's screenshot folder.
    QImage screenshot(const QString& name)
    {
        const QString path = screenshots_ + QLatin1Char('/') + name + QStringLiteral(".png");
        tool(QStringLiteral("import"), {QStringLiteral("-display"), display_, QStringLiteral("-window"),
                                       QStringLiteral("root"), path});
        QImage full(path);
        if (!full.isNull() && !windowSize_.isEmpty()) // keep the window alone in the saved file
            full.copy(QRect(windowPos_, windowSize_)).save(path);
        return full;
    }

    // Takes screenshots until one satisfies done (then returns it) or the deadline passes (then
    // returns the last one; a null image if none could be taken).
    QImage screenshotWhen(const QString& name, const std::function<bool(const QImage&)>& done, int timeoutMs = 10000)
    {
        QElapsedTimer t;
        t.start();
        QImage shot;
        do {
            shot = screenshot(name);
            if (!shot.isNull() && done(shot))
                break;
        } while (t.elapsed() < timeoutMs);
        return shot;
    }

    // The last image row with a drawn line (a pixel above level 0), -1 if none.
    int lastDrawnRow(const QImage& shot) const
    {
        int last = -1;
        for (int row = 0; row < 401; ++row)
            if (level(shot, brightestColumn(shot, row), row) > 0)
                last = row;
        return last;
    }

    // The level (red component) of image pixel (x, y) on a screenshot.
    int level(const QImage& shot, int x, int y) const
    {
        return qRed(shot.pixel(windowPos_ + ImageOrigin + QPoint(x, y)));
    }
    QRgb imagePixel(const QImage& shot, int x, int y) const { return shot.pixel(windowPos_ + ImageOrigin + QPoint(x, y)) & 0xFFFFFF; }

    int brightestColumn(const QImage& shot, int row) const
    {
        int best = 0;
        for (int x = 0; x < 513; ++x)
            if (level(shot, x, row) > level(shot, best, row))
                best = x;
        return best;
    }

    // Clicks "Ende" and expects the program to end with status 0 within 2 seconds.
    void endWithinTwoSeconds()
    {
        QElapsedTimer t;
        t.start();
        click(EndButtonCentre);
        ASSERT_TRUE(app_.waitForFinished(2000 - static_cast<int>(std::min<qint64>(t.elapsed(), 1000))))
            << "still running " << t.elapsed() << " ms after the click";
        EXPECT_EQ(app_.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app_.exitCode(), 0);
        EXPECT_LE(t.elapsed(), 2000);
    }

    QString display_;
    QString screenshots_;
    QProcess xvfb_;
    QProcess app_;
    QString windowId_;
    QPoint windowPos_;
    QSize windowSize_;
};

} // namespace

TEST_F(RealBinary, StartsShowsItsWindowAndEnds)
{
    startProgram();
    EXPECT_EQ(windowSize_.width(), 675);
    EXPECT_EQ(windowSize_.height(), 465);
    const QImage shot = screenshot(QStringLiteral("start"));
    ASSERT_FALSE(shot.isNull());
    // The calibration lines: rows 0 … 50 black in columns 0 … 511, the rest white.
    for (QPoint p : {QPoint(0, 0), QPoint(511, 50), QPoint(256, 25)})
        EXPECT_EQ(imagePixel(shot, p.x(), p.y()), 0x000000u) << p.x() << "," << p.y();
    for (QPoint p : {QPoint(512, 0), QPoint(0, 51), QPoint(512, 400), QPoint(256, 300)})
        EXPECT_EQ(imagePixel(shot, p.x(), p.y()), 0xFFFFFFu) << p.x() << "," << p.y();
    endWithinTwoSeconds();
}

// The window starts without FFmpeg: neither its libraries nor the reader's module for the files
// only FFmpeg reads, nor Qt's media back-end built on it, are mapped (the loader's record holds Qt's
// libraries, which shows it is read).
TEST_F(RealBinary, StartsWithoutFfmpeg)
{
    const QTemporaryDir folder;
    QProcessEnvironment loader;
    loader.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    loader.insert(QStringLiteral("LD_DEBUG_OUTPUT"), folder.filePath(QStringLiteral("loaded")));
    startProgram({}, loader);
    endWithinTwoSeconds();
    QByteArray text;
    for (const QFileInfo& file : QDir(folder.path()).entryInfoList({QStringLiteral("loaded.*")}, QDir::Files)) {
        QFile f(file.filePath());
        if (f.open(QIODevice::ReadOnly))
            text += f.readAll();
    }
    EXPECT_TRUE(text.contains("libQt6Widgets")) << "no record of the loader";
    for (const char* library : {"libavformat", "libavcodec", "libavutil", "aurelix-ffmpeg.so", "libffmpegmediaplugin"})
        EXPECT_FALSE(text.contains(library)) << library;
}

TEST_F(RealBinary, RunShowsTheToneThenEnds)
{
    soundtest::Feeder feeder({"tone", "1000", "100"});
    startProgram();
    click(RunButtonCentre);
    // About a second of rows, so that the automatic brightness has settled. Until the first block
    // has blanked the image, the white of the start picture counts as drawn rows: capture has run
    // once column 512, never drawn, is black.
    const QImage shot = screenshotWhen(QStringLiteral("tone"), [this](const QImage& s) {
        return imagePixel(s, 512, 300) == 0x000000u && lastDrawnRow(s) >= 20;
    });
    ASSERT_FALSE(shot.isNull());
    // Rows drawn since "Run" start at row 0 of a blanked image; 1000 Hz is bin 46, column 93.
    // The last rows are checked.
    EXPECT_EQ(imagePixel(shot, 512, 300), 0x000000u);
    const int last = lastDrawnRow(shot);
    ASSERT_GE(last, 10) << "too few blocks drawn";
    for (int row = last - 4; row <= last; ++row) {
        const int column = brightestColumn(shot, row);
        EXPECT_NEAR(column, 93, 2) << "row " << row;
        EXPECT_GT(level(shot, column, row), 100) << "row " << row;
    }
    // A mixer shows the recording by the program's name, icon and role.
    EXPECT_TRUE(soundtest::identifiedStreamOpen(QFileInfo(QStringLiteral(AURELIX_BINARY)).fileName()));
    endWithinTwoSeconds();
}

// Ending while recording, again and again: the process ends by itself with status 0 each time.
// The sound layer's teardown at the process's exit used to race with its PulseAudio thread and
// abort now and then (one end in a few dozen on PipeWire).
TEST_F(RealBinary, EndsCleanlyWhileRecordingEveryTime)
{
    soundtest::Feeder feeder({"tone", "1000", "100"});
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        startProgram();
        click(RunButtonCentre);
        const QImage shot = screenshotWhen(QStringLiteral("ends-while-recording"), [this](const QImage& s) {
            return imagePixel(s, 512, 300) == 0x000000u && lastDrawnRow(s) >= 2;
        });
        ASSERT_FALSE(shot.isNull());
        ASSERT_EQ(imagePixel(shot, 512, 300), 0x000000u) << "capture did not start";
        ASSERT_GE(lastDrawnRow(shot), 2) << "no blocks drawn";
        endWithinTwoSeconds();
        if (HasFailure())
            return;
    }
}

// A real measurement: a car passing at 60 km/h, 5 m away, the markers set on its two traces; the
// curve fitted to the whole pass is drawn over the picture. The screenshot is the one shown in the
// README.
TEST_F(RealBinary, PassByMeasurement)
{
    soundtest::Feeder feeder({"silence"});
    startProgram();
    click(RunButtonCentre);
    // Capture runs once the first block has blanked the image (column 512 is never drawn).
    ASSERT_FALSE(screenshotWhen(QStringLiteral("passby"), [this](const QImage& s) {
                     return imagePixel(s, 512, 300) == 0x000000u;
                 }).isNull());
    feeder.setSignal({"passby", "1000", "60", "20", "5", "4", "100"});

    // Rows by the brightest column: above 1000 Hz (column 93) the approach, below it the recede.
    std::map<int, std::vector<int>> high, low;
    const auto countTraces = [&](const QImage& s) {
        high.clear();
        low.clear();
        for (int row = 0; row < 401; ++row) {
            const int column = brightestColumn(s, row);
            if (level(s, column, row) < 100)
                continue;
            (column > 93 ? high : low)[column].push_back(row);
        }
    };
    const auto rows = [](const std::map<int, std::vector<int>>& votes) {
        std::size_t n = 0;
        for (const auto& [column, list] : votes)
            n += list.size();
        return static_cast<int>(n);
    };
    // The whole pass: 4 s of approach and 4 s of recede, 70 to 80 rows each (the rows come a
    // little slower with PipeWire, whose sound arrives in larger pieces). The recede trace is
    // complete once it no longer grows from one screenshot to the next (a new row comes every
    // 60 ms, a screenshot takes longer).
    int recedeBefore = -1;
    screenshotWhen(QStringLiteral("passby"), [&](const QImage& s) {
        countTraces(s);
        const int recedeRows = rows(low);
        const bool complete = recedeRows >= 55 && recedeRows == recedeBefore;
        recedeBefore = recedeRows;
        return complete;
    }, 20000);
    click(StopButtonCentre);
    QImage shot = screenshot(QStringLiteral("passby"));
    ASSERT_FALSE(shot.isNull());
    countTraces(shot);
    // The column most rows share, far from the pass, and the middle one of its rows.
    auto mode = [](const std::map<int, std::vector<int>>& votes) {
        std::pair<int, int> best{-1, -1};
        std::size_t count = 0;
        for (const auto& [column, rows] : votes)
            if (rows.size() > count)
                best = {column, rows[rows.size() / 2]}, count = rows.size();
        return best;
    };
    const auto [approach, approachRow] = mode(high);
    const auto [recede, recedeRow] = mode(low);
    std::printf("rows of the approach: %d, of the recede: %d\n", rows(high), rows(low));
    ASSERT_GT(approach, 93);
    ASSERT_GT(recede, 80);
    ASSERT_LT(recede, 93);
    ASSERT_LT(approachRow, recedeRow);
    // The trace as it was before the marker lines were drawn over it.
    std::vector<int> trace(401);
    for (int row = 0; row < 401; ++row)
        trace[row] = brightestColumn(shot, row);
    click(ImageOrigin + QPoint(approach, approachRow), 1);
    click(ImageOrigin + QPoint(recede, recedeRow), 3);

    // The markers, and the fitted curve in cyan along the trace: on the rows between the two
    // clicks it lies within two columns of the trace's brightest pixel.
    int curveRows = 0, offTrace = 0;
    const auto countCurve = [&](const QImage& s) {
        curveRows = offTrace = 0;
        for (int row = approachRow; row <= recedeRow; ++row) {
            int cyan = -1;
            for (int x = 0; x < 513 && cyan < 0; ++x)
                if (imagePixel(s, x, row) == 0x00FFFFu)
                    cyan = x;
            if (cyan < 0)
                continue;
            ++curveRows;
            if (std::abs(cyan - trace[row]) > 2)
                ++offTrace;
        }
    };
    shot = screenshotWhen(QStringLiteral("measurement"), [&](const QImage& s) {
        countCurve(s);
        return imagePixel(s, approach, 300) == 0x008000u && imagePixel(s, recede, 300) == 0xFF0000u
               && curveRows > (recedeRow - approachRow) / 2;
    });
    EXPECT_EQ(imagePixel(shot, approach, 300), 0x008000u); // green marker
    EXPECT_EQ(imagePixel(shot, recede, 300), 0xFF0000u);   // red marker
    EXPECT_GT(curveRows, (recedeRow - approachRow) * 9 / 10) << "rows " << approachRow << " to " << recedeRow;
    EXPECT_LE(offTrace, curveRows / 10) << curveRows << " rows with the curve";
    endWithinTwoSeconds();
}

// A sound file named on the command line is the source: its name follows the caption in the title,
// "Run" draws its tone (a 48 kHz stereo file, resampled) row by row at real-time pace, and at its
// end the rows stop, with no sound server needed.
TEST_F(RealBinary, PlaysARecordingGivenOnTheCommandLine)
{
    soundfiles::TempFolder folder;
    const std::string file = folder.file("Hupe 1000 Hz.wav");
    std::string error;
    ASSERT_TRUE(soundfiles::write(file, soundfiles::tone(1000.0, 0.5, 1.5, 48000, 2), 48000, 2,
                                  SF_FORMAT_WAV | SF_FORMAT_PCM_16, &error))
        << error;
    startProgram({QString::fromStdString(file)});
    QElapsedTimer t;
    t.start();
    QString title;
    while (!title.endsWith(QStringLiteral(" – Hupe 1000 Hz.wav")) && t.elapsed() < 10000)
        title = tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), windowId_});
    ASSERT_TRUE(title.startsWith(QStringLiteral("Aurelix 1.60  by Brimsel ("))) << title.toStdString();
    ASSERT_TRUE(title.endsWith(QStringLiteral(" – Hupe 1000 Hz.wav"))) << title.toStdString();

    click(RunButtonCentre);
    // 1.5 s of sound in blocks of at least 51 ms: at most 30 rows, and they stop there.
    int before = -1;
    const QImage shot = screenshotWhen(QStringLiteral("recording"), [&](const QImage& s) {
        const int last = lastDrawnRow(s);
        const bool done = last >= 20 && last == before;
        before = last;
        return done;
    }, 15000);
    ASSERT_FALSE(shot.isNull());
    const int last = lastDrawnRow(shot);
    EXPECT_GE(last, 20);
    EXPECT_LE(last, 29);
    for (int row = 5; row <= last - 1; ++row)
        EXPECT_NEAR(brightestColumn(shot, row), 93, 2) << "row " << row;
    endWithinTwoSeconds();
}

// Closing the window while a long file is converted ends the program within a second, whatever
// the conversion is doing: the reading is cancelled between two of its chunks and the window does
// not wait for more. An hour of 48 kHz stereo (a tone, then silence) takes seconds to read; it is
// read to the end, then "Ende" is clicked at a third and at four fifths of that time.
TEST_F(RealBinary, EndsWithinASecondWhileAnHourLongFileIsRead)
{
    soundfiles::TempFolder folder;
    const std::string file = folder.file("eine Stunde.wav");
    {
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
        ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
        const std::vector<float> tone = soundfiles::tone(1000.0, 0.5, 1.0, 48000, 2);
        const std::vector<float> silence(tone.size(), 0.0f);
        bool written = true;
        for (int second = 0; second < 3600 && written; ++second) {
            const std::vector<float>& x = second == 0 ? tone : silence;
            written = sf_writef_float(out, x.data(), 48000) == 48000;
        }
        sf_close(out);
        ASSERT_TRUE(written) << "the hour of sound could not be written";
    }
    const QString reading = QStringLiteral("„eine Stunde.wav“ wird gelesen …");
    const auto title = [this] { return tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), windowId_}); };

    // Read to its end twice (the first reading of a file just written is slower): the shorter time.
    qint64 readMs = 60000;
    for (int k = 0; k < 2; ++k) {
        startProgram({QString::fromStdString(file)});
        QElapsedTimer read;
        read.start();
        while (title().endsWith(reading) && read.elapsed() < 60000)
            QThread::msleep(20);
        readMs = std::min(readMs, read.elapsed());
        ASSERT_TRUE(title().endsWith(QStringLiteral(" – eine Stunde.wav"))) << title().toStdString();
        endWithinTwoSeconds();
    }
    // Long enough to click into at a third of it, after the window has shown and the title was read.
    ASSERT_GE(readMs, 600) << "read too fast to close during the reading";

    // A reading takes a little longer or shorter each time: where one has ended before the click,
    // the click comes earlier in the next try.
    for (qint64 at : {readMs / 3, readMs * 4 / 5}) {
        SCOPED_TRACE(at);
        bool closedWhileReading = false;
        for (int attempt = 0; attempt < 4 && !closedWhileReading; ++attempt, at = at * 9 / 10) {
            startProgram({QString::fromStdString(file)});
            QThread::msleep(static_cast<unsigned long>(at));
            if (!title().endsWith(reading)) {
                endWithinTwoSeconds();
                continue;
            }
            closedWhileReading = true;
            QElapsedTimer t;
            t.start();
            click(EndButtonCentre);
            ASSERT_TRUE(app_.waitForFinished(1000)) << "still running " << t.elapsed() << " ms after the click";
            std::printf("ended %lld ms after the click, %lld ms into a reading of about %lld ms\n",
                        static_cast<long long>(t.elapsed()), static_cast<long long>(at), static_cast<long long>(readMs));
            EXPECT_EQ(app_.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(app_.exitCode(), 0);
            EXPECT_LE(t.elapsed(), 1000);
        }
        EXPECT_TRUE(closedWhileReading) << "every reading ended before the click";
    }
}
