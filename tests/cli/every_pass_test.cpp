// SPDX-License-Identifier: GPL-3.0-or-later
// Every pass of a file: long recordings with known truth (tests/passby/long_recording.h) and
// synthetic pass-bys written as files, through the real "aurelix --measure" in the C and in a
// German locale (the same bytes), one line per pass in time order; and filemeasure::findPasses
// itself, where the file changes under it and as it hands the passes on while it reads.

#include "cli/pass_line.h"
#include "filemeasure/every_pass.h"
#include "long_recording.h"
#include "recording/sound_files.h"
#include "support/program_run.h"
#include "synthetic.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const QString Binary = QStringLiteral(AURELIX_BINARY);

// The call in the C locale and in a German one: the answers are the same bytes; the C one is given.
ProgramRun inBothLocales(const QStringList& arguments)
{
    QProcessEnvironment c = withoutDisplay(), german = withoutDisplay();
    c.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    german.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
    const ProgramRun inC = runProgram(Binary, arguments, c, 240000);
    const ProgramRun inGerman = runProgram(Binary, arguments, german, 240000);
    EXPECT_TRUE(inGerman.finished && !inGerman.crashed) << inGerman.describe().toStdString();
    EXPECT_EQ(inGerman.status, inC.status) << inGerman.describe().toStdString();
    EXPECT_EQ(inGerman.out, inC.out);
    EXPECT_EQ(inGerman.err, inC.err);
    return inC;
}

QList<QByteArray> linesOf(const QByteArray& text)
{
    return text.split('\n').mid(0, text.count('\n'));
}

// Each line a JSON object naming the file and the pass's time.
std::vector<QJsonObject> objectsOf(const ProgramRun& run, const std::string& path)
{
    std::vector<QJsonObject> objects;
    for (const QByteArray& line : linesOf(run.out)) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        EXPECT_TRUE(document.isObject()) << line.toStdString();
        const QJsonObject o = document.object();
        EXPECT_EQ(o.value(QLatin1String("file")).toString().toStdString(), path) << line.toStdString();
        EXPECT_TRUE(o.value(QLatin1String("pass_s")).isDouble()) << line.toStdString();
        objects.push_back(o);
    }
    return objects;
}

// Five passes of five kinds in three minutes, with an idling engine, a steady tone, hum, birdsong
// and wind between them: five lines, in time order, each within longrecording::MatchS of its pass
// and right by the trial's rule; the text gives the same five passes.
TEST(EveryPass, FiveInThreeMinutesGiveFiveLinesEachRight)
{
    const soundfiles::TempFolder folder;
    const std::string path = folder.file("fuenf.wav");
    const longrecording::Recording r = longrecording::fiveInThreeMinutes();
    const longrecording::Written written = longrecording::write(r, path, longrecording::Format::Wav16);
    ASSERT_TRUE(written.ok) << written.error;
    const QStringList call{QStringLiteral("--measure"), QString::fromStdString(path), QStringLiteral("--temperature"),
                           QString::number(r.temperature)};

    const ProgramRun json = inBothLocales(call + QStringList{QStringLiteral("--json")});
    ASSERT_TRUE(json.succeeded()) << json.describe().toStdString();
    EXPECT_TRUE(json.err.isEmpty()) << json.describe().toStdString();
    const std::vector<QJsonObject> objects = objectsOf(json, path);
    ASSERT_EQ(objects.size(), 5u) << json.out.toStdString();
    std::vector<longrecording::Found> found;
    for (const QByteArray& line : linesOf(json.out)) {
        std::string error;
        const auto f = longrecording::parseFound(line.toStdString(), &error);
        ASSERT_TRUE(f) << error << ": " << line.toStdString();
        EXPECT_TRUE(found.empty() || f->passS > found.back().passS) << json.out.toStdString();
        found.push_back(*f);
    }
    const longrecording::Score score = longrecording::score(longrecording::truthOf(r), found);
    EXPECT_EQ(score.foundOnce, 5) << score.table << score.summary();
    EXPECT_EQ(score.right, 5) << score.table << score.summary();
    EXPECT_TRUE(score.clean()) << score.table << score.summary();

    const ProgramRun text = inBothLocales(call);
    ASSERT_TRUE(text.succeeded()) << text.describe().toStdString();
    const QList<QByteArray> lines = linesOf(text.out);
    ASSERT_EQ(lines.size(), 5) << text.out.toStdString();
    for (std::size_t k = 0; k < objects.size(); ++k) {
        EXPECT_TRUE(lines[static_cast<qsizetype>(k)].startsWith("Geschwindigkeit: ")) << lines[static_cast<qsizetype>(k)].toStdString();
        const QByteArray speed = QByteArray::number(objects[k].value(QLatin1String("speed_kmh")).toDouble(), 'f', 1);
        EXPECT_TRUE(lines[static_cast<qsizetype>(k)].contains(": " + speed + " km/h")) << lines[static_cast<qsizetype>(k)].toStdString();
    }
}

synthetic::PassBy pass(double kmh, double d, std::vector<double> tones, double seconds, double at, unsigned seed)
{
    synthetic::PassBy p;
    p.speedKmh = kmh;
    p.distance = d;
    p.tones = std::move(tones);
    p.sampleRate = 44100;
    p.duration = seconds;
    p.passTime = at;
    p.seed = seed;
    return p;
}

// Two vehicles in one minute, 60 km/h at 10 s and 100 km/h at 40 s: two lines, the first first,
// each with its speed and its time; as text and as JSON.
TEST(EveryPass, TwoPassesGiveTwoLinesInTimeOrder)
{
    const synthetic::PassBy first = pass(60, 5, {733, 1466}, 60, 10, 71), second = pass(100, 8, {1100}, 60, 40, 72);
    std::vector<float> x = synthetic::signal(first);
    const std::vector<float> y = synthetic::signal(second);
    ASSERT_EQ(x.size(), y.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = 0.4f * (x[i] + y[i]);
    const soundfiles::TempFolder folder;
    const std::string path = folder.file("zwei.wav");
    ASSERT_TRUE(soundfiles::write(path, x, 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const QStringList call{QStringLiteral("--measure"), QString::fromStdString(path)};

    const ProgramRun json = inBothLocales(call + QStringList{QStringLiteral("--json")});
    ASSERT_TRUE(json.succeeded()) << json.describe().toStdString();
    const std::vector<QJsonObject> objects = objectsOf(json, path);
    ASSERT_EQ(objects.size(), 2u) << json.out.toStdString();
    const synthetic::PassBy* truth[] = {&first, &second};
    for (std::size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(objects[k].value(QLatin1String("pass_s")).toDouble(), synthetic::heardPass(*truth[k]), 0.5);
        EXPECT_NEAR(objects[k].value(QLatin1String("speed_kmh")).toDouble(), truth[k]->speedKmh,
                    std::max(1.0, 0.015 * truth[k]->speedKmh));
    }

    const ProgramRun text = inBothLocales(call);
    ASSERT_TRUE(text.succeeded()) << text.describe().toStdString();
    const QList<QByteArray> lines = linesOf(text.out);
    ASSERT_EQ(lines.size(), 2) << text.out.toStdString();
    for (std::size_t k = 0; k < 2; ++k) {
        const QByteArray heard = QByteArray::number(objects[k].value(QLatin1String("closest_s")).toDouble(), 'f', 2);
        EXPECT_TRUE(lines[static_cast<qsizetype>(k)].endsWith(", Vorbeifahrt bei " + heard + " s")) << lines[static_cast<qsizetype>(k)].toStdString();
    }
}

// Three minutes of sounds that do not move (an idling engine, a steady tone, mains hum, birdsong,
// wind) hold no pass: the refusal of a file without one, status 1, one line on stderr, nothing on
// stdout, with or without --json.
TEST(EveryPass, StationarySoundsAloneAreRefusedAsToday)
{
    longrecording::Recording r = longrecording::fiveInThreeMinutes();
    r.passes.clear();
    const soundfiles::TempFolder folder;
    const std::string path = folder.file("stehend.wav");
    const longrecording::Written written = longrecording::write(r, path, longrecording::Format::Wav16);
    ASSERT_TRUE(written.ok) << written.error;
    for (const QStringList& more : {QStringList{}, QStringList{QStringLiteral("--json")}}) {
        const ProgramRun run = inBothLocales(QStringList{QStringLiteral("--measure"), QString::fromStdString(path)} + more);
        ASSERT_TRUE(run.finished && !run.crashed) << run.describe().toStdString();
        EXPECT_EQ(run.status, 1) << run.describe().toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << run.describe().toStdString();
        EXPECT_EQ(run.err.count('\n'), 1) << run.describe().toStdString();
        EXPECT_TRUE(run.err.startsWith("aurelix: Nicht messbar: ")) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("die ganze Aufnahme wurde durchsucht")) << run.err.toStdString();
    }
}

// A file that changes under the search, while it is read or after it was read and before its
// loudest stretch is read again: Unreadable with the message of a changed file, never the passes
// of a file that is no longer there. A file that stays: each pass handed on as it is found is one
// of those returned, in the same order.
TEST(FindPasses, FileChangedUnderItIsRefusedAndPassesGoOutAsFound)
{
    const soundfiles::TempFolder folder;
    const std::vector<float> passing = synthetic::signal(pass(60, 5, {733, 1466}, 60, 30, 73));
    std::vector<float> steady = soundfiles::tone(1000.0, 0.5, 60.0, 44100);
    const std::string measured = folder.file("vorbei.wav"), refused = folder.file("dauerton.wav");
    ASSERT_TRUE(soundfiles::write(measured, passing, 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));

    std::vector<passby::FoundPass> handed;
    filemeasure::PassSearch search;
    search.found = [&](const passby::FoundPass& p) { handed.push_back(p); };
    const filemeasure::FilePasses whole = filemeasure::findPasses(measured, search);
    ASSERT_EQ(whole.outcome, filemeasure::Outcome::Measured) << whole.message;
    ASSERT_EQ(handed.size(), whole.passes.size());
    for (std::size_t k = 0; k < handed.size(); ++k)
        EXPECT_EQ(handed[k].time, whole.passes[k].time);

    struct Change {
        const char* name;
        double keep; // the share of the bytes kept; above 1 the file grows by that share
        bool whileRead;
    };
    const Change changes[] = {{"cut while read", 0.6, true}, {"grown while read", 1.1, true}, {"cut after read", 0.3, false},
                              {"grown after read", 1.1, false}};
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        // While read: the file with a pass; after: the steady tone, whose loudest stretch is read again.
        const std::string path = c.whileRead ? measured : refused;
        ASSERT_TRUE(c.whileRead ? soundfiles::write(path, passing, 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16)
                                : soundfiles::write(path, steady, 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
        const auto bytes = std::filesystem::file_size(path);
        bool changed = false;
        const auto change = [&] {
            if (changed)
                return;
            changed = true;
            if (c.keep < 1.0)
                std::filesystem::resize_file(path, static_cast<std::uintmax_t>(static_cast<double>(bytes) * c.keep));
            else
                std::ofstream(path, std::ios::binary | std::ios::app)
                    << std::string(static_cast<std::size_t>(static_cast<double>(bytes) * (c.keep - 1.0)), '\0');
        };
        filemeasure::PassSearch hooked;
        if (c.whileRead)
            hooked.progress = [&](double done) {
                if (done > 0.2)
                    change();
                return true;
            };
        else
            hooked.read = change;
        const filemeasure::FilePasses m = filemeasure::findPasses(path, hooked);
        EXPECT_TRUE(changed);
        EXPECT_EQ(m.outcome, filemeasure::Outcome::Unreadable) << m.message;
        EXPECT_TRUE(m.passes.empty());
        EXPECT_NE(m.message.find("hat sich beim Lesen geändert"), std::string::npos) << m.message;
    }
}

// The line of one pass, as --measure and --listen write it: measured, heard or not, and not
// measured, on a file's clock or with a time of day in front; the JSON's keys in alphabetical order
// whatever the time's key, and its numbers as the text's in any locale.
TEST(PassLine, TextAndJsonOfEachKindOfPass)
{
    passby::Result heard;
    heard.ok = true;
    heard.method = passby::Method::Tonal;
    heard.speed = 80.04;
    heard.speedUncertainty = 0.23;
    heard.sourceFrequency = 700.0;
    heard.distance = 16.0;
    heard.soundSpeed = 320.0;
    heard.closestTime = 40.0;
    heard.passHeard = true;
    passby::Result gap = heard;
    gap.passHeard = false;
    passby::Result refused;
    refused.reason = "Die Kurve bestimmt die Geschwindigkeit nicht: Unsicherheit zu groß\n";
    const std::string file = "a b.wav";
    const cli::PassWhen day{"14:03:12", "time", "\"14:03:12\""};
    struct Case {
        const char* name;
        const passby::Result* result;
        cli::PassWhen when;
        const std::string* file;
        bool json;
        const char* line;
    };
    const Case cases[] = {
        {"heard", &heard, cli::onFileClock(40.02915), nullptr, false,
         "Geschwindigkeit: 80.0 km/h (± 0.3), Quelle 700.0 Hz, Abstand 16.0 m, Vorbeifahrt bei 40.05 s\n"},
        {"heard named", &heard, cli::onFileClock(40.02915), &file, false,
         "„a b.wav“: Geschwindigkeit: 80.0 km/h (± 0.3), Quelle 700.0 Hz, Abstand 16.0 m, Vorbeifahrt bei 40.05 s\n"},
        {"in a gap", &gap, cli::onFileClock(40.5), nullptr, false,
         "Geschwindigkeit: 80.0 km/h (± 0.3), Quelle 700.0 Hz, Vorbeifahrt nicht gehört, etwa bei 40.50 s\n"},
        {"refused", &refused, cli::onFileClock(61.004), nullptr, false,
         "Vorbeifahrt bei 61.00 s nicht messbar: Die Kurve bestimmt die Geschwindigkeit nicht: Unsicherheit zu groß.\n"},
        {"refused at a time of day", &refused, day, nullptr, false,
         "14:03:12: Nicht messbar: Die Kurve bestimmt die Geschwindigkeit nicht: Unsicherheit zu groß.\n"},
        {"heard at a time of day", &gap, day, nullptr, false,
         "14:03:12: Geschwindigkeit: 80.0 km/h (± 0.3), Quelle 700.0 Hz, Vorbeifahrt nicht gehört\n"},
        {"heard as JSON", &heard, cli::onFileClock(40.5), &file, true,
         R"({"closest_s":40.05,"distance_m":16,"file":"a b.wav","method":"tonal","pass_s":40.5,"source_hz":700,)"
         R"("speed_kmh":80.04,"speed_of_sound_ms":320,"temperature_c":12.5,"uncertainty_kmh":0.23})" "\n"},
        {"in a gap as JSON", &gap, day, nullptr, true,
         R"({"closest_s":null,"distance_m":null,"method":"tonal","source_hz":700,"speed_kmh":80.04,"speed_of_sound_ms":320,)"
         R"("temperature_c":12.5,"time":"14:03:12","uncertainty_kmh":0.23})" "\n"},
        {"refused as JSON", &refused, cli::onFileClock(61.25), &file, true,
         R"({"error":"Nicht messbar: Die Kurve bestimmt die Geschwindigkeit nicht: Unsicherheit zu groß.","file":"a b.wav","pass_s":61.25})" "\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cli::passLine(*c.result, c.when, {c.file, c.json, 12.5}), c.line) << c.name;
}

} // namespace
