// SPDX-License-Identifier: GPL-3.0-or-later
// Calls made to break the program, and what it must answer to each: its exit status, stdout holding
// the answer and nothing else (or nothing), and on stderr nothing or one line naming the program.
// Answers written where they cannot go (a full disk, a closed stdout), files the sound library
// talks about on its own, a measurement short of memory, options given twice, and files whose
// message must say what is wrong with them.

#include "passby/synthetic.h"
#include "recording/sound_files.h"
#include "support/program_run.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QJsonObject>
#include <QRegularExpression>

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace {

const QString Binary = QStringLiteral(AURELIX_BINARY);

// Files the calls name, made once: "@pass" a pass-by at 44.1 kHz (as WAV; "@flac" and "@ogg" the same
// as FLAC and Ogg Vorbis); "@noise" 140 s of noise at 44.1 kHz
// (12 MB, 250 MB when analysed whole, as it is: it holds fewer blocks than MaxWholeBlocks); "@talks" a pass as MP3 with a stretch of its frames
// overwritten, which FFmpeg's decoder reports on its own (by default on stderr), and "@alac" one as
// ALAC in CAF with a byte of its packet table changed.
class HostileFiles {
public:
    static const HostileFiles& get()
    {
        static const HostileFiles files;
        return files;
    }
    QString expand(QString argument) const
    {
        for (const auto& [name, path] : files_)
            argument.replace(QString::fromLatin1(name), QString::fromStdString(path));
        return argument;
    }

private:
    HostileFiles()
    {
        synthetic::PassBy p;
        p.speedKmh = 50;
        p.distance = 5;
        p.tones = {733};
        p.temperature = 20;
        p.seed = 51;
        const auto pass = [&](double rate) {
            p.sampleRate = rate;
            std::vector<float> x = synthetic::signal(p);
            for (float& v : x)
                v *= 0.8f;
            return x;
        };
        write("@pass", "vorbei.wav", pass(44100), 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        write("@flac", "vorbei.flac", pass(44100), 44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
        write("@ogg", "vorbei.ogg", pass(44100), 44100, SF_FORMAT_OGG | SF_FORMAT_VORBIS);

        std::mt19937 gen(52);
        std::normal_distribution<float> white(0.0f, 0.2f);
        std::vector<float> noise(140 * 44100);
        for (float& v : noise)
            v = std::clamp(white(gen), -1.0f, 1.0f);
        write("@noise", "rauschen.wav", noise, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);

        // MP3: 2 KB of noise a third into the file; ALAC: a byte of the packet table ("pakt" chunk).
        write("@talks", "vorbei.mp3", pass(44100), 44100, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
        change(files_.back().second, [](std::string& b) {
            std::mt19937 gen(53);
            for (std::size_t k = b.size() / 3; k < b.size() / 3 + 2048; ++k)
                b[k] = static_cast<char>(gen());
        });
        write("@alac", "vorbei.caf", pass(44100), 44100, SF_FORMAT_CAF | SF_FORMAT_ALAC_16);
        change(files_.back().second, [](std::string& b) {
            const std::size_t table = b.find("pakt");
            ASSERT_NE(table, std::string::npos);
            b[table + 39] = static_cast<char>(0xff);
        });

        // "@lying.flac": 8 min of noise at 1 kHz whose header claims 3 h and a sample (the 36-bit
        // length of its stream info at byte 21).
        noise.resize(8 * 60 * 1000);
        write("@lying.flac", "lang.flac", noise, 1000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
        change(files_.back().second, [](std::string& b) {
            const std::uint64_t claimed = 3 * 3600 * 1000 + 1;
            b[21] = static_cast<char>((b[21] & 0xf0) | static_cast<int>(claimed >> 32));
            for (int k = 0; k < 4; ++k)
                b[22 + k] = static_cast<char>(claimed >> (24 - 8 * k));
        });
        // "@loop": two links that point at each other; "@long": a name longer than a file system takes.
        std::filesystem::create_symlink("b.wav", folder_.file("a.wav"));
        std::filesystem::create_symlink("a.wav", folder_.file("b.wav"));
        add("@loop", folder_.file("a.wav"));
        add("@long", folder_.file(std::string(300, 'x') + ".wav"));
        // "@rate0": a WAV header at 0 Hz over a second of sound.
        write("@rate0", "rate-0.wav", pass(8000), 8000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        change(files_.back().second, [](std::string& b) { std::fill_n(b.begin() + 24, 4, '\0'); });
    }
    void add(const char* name, const std::string& path) { files_.emplace_back(name, path); }
    void write(const char* name, const std::string& file, const std::vector<float>& x, int rate, int format)
    {
        const std::string path = folder_.file(file);
        std::string error;
        EXPECT_TRUE(soundfiles::write(path, x, rate, 1, format, &error)) << file << ": " << error;
        files_.emplace_back(name, path);
    }
    template <class Change>
    static void change(const std::string& path, const Change& how)
    {
        std::string bytes;
        {
            std::ifstream in(path, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        how(bytes);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }

    soundfiles::TempFolder folder_;
    std::vector<std::pair<const char*, std::string>> files_;
};

enum class Way { Plain, FullDisk, ClosedStdout };
enum class Out { Nothing, Line, Json, JsonLines }; // JsonLines: one object per file named

struct Hostile {
    const char* name;
    QStringList arguments; // "@pass", "@noise", ... stand for the files
    Way way;
    long addressSpaceMb; // the child's limit of address space beyond its libraries' (librariesMb()); 0: none
    int status;
    Out out;
    const char* err; // a part of the one line on stderr; nullptr: stderr stays empty
    const char* errLacks; // what that line must not hold
};

void PrintTo(const Hostile& c, std::ostream* os) { *os << c.name; }

const QString M = QStringLiteral("--measure");
const QString J = QStringLiteral("--json");

const Hostile Calls[] = {
    {"answer_to_a_full_disk", {M, "@pass", J}, Way::FullDisk, 0, 2, Out::Nothing, "nicht ausgeben (kein Platz mehr", nullptr},
    {"line_to_a_full_disk", {M, "@pass"}, Way::FullDisk, 0, 2, Out::Nothing, "nicht ausgeben (kein Platz mehr", nullptr},
    {"whole_command_line_to_a_full_disk", {"-measure", "@pass"}, Way::FullDisk, 0, 2, Out::Nothing, "nicht ausgeben", nullptr},
    {"answer_to_a_closed_stdout", {M, "@pass", J}, Way::ClosedStdout, 0, 2, Out::Nothing, "Standardausgabe ist geschlossen", nullptr},
    {"whole_command_line_to_a_closed_stdout", {"-measure", "@pass"}, Way::ClosedStdout, 0, 2, Out::Nothing, "Standardausgabe ist geschlossen", nullptr},
    {"help_to_a_full_disk", {"--help"}, Way::FullDisk, 0, 2, Out::Nothing, "nicht ausgeben (kein Platz mehr", nullptr},
    {"version_to_a_closed_stdout", {"--version"}, Way::ClosedStdout, 0, 2, Out::Nothing, "Standardausgabe ist geschlossen", nullptr},
    {"refusal_to_a_full_disk_keeps_its_status", {M, "@alac"}, Way::FullDisk, 0, 1, Out::Nothing, "Nicht messbar", nullptr},
    {"mp3_the_library_talks_about", {M, "@talks", J}, Way::Plain, 0, 0, Out::Json, nullptr, nullptr},
    {"mp3_the_library_talks_about_whole_command_line", {"-measure", "@talks"}, Way::Plain, 0, 0, Out::Line, nullptr, nullptr},
    {"alac_the_library_talks_about", {M, "@alac", J}, Way::Plain, 0, 1, Out::Nothing, "Nicht messbar", nullptr},
    {"alac_the_library_talks_about_whole_command_line", {"-measure", "@alac"}, Way::Plain, 0, 1, Out::Nothing, "Nicht messbar", nullptr},
    {"pass_in_150_MB", {M, "@pass", J}, Way::Plain, 150, 0, Out::Json, nullptr, nullptr},
    {"pass_in_150_MB_whole_command_line", {"-measure", "@pass", J}, Way::Plain, 150, 0, Out::Json, nullptr, nullptr},
    {"long_noise_in_150_MB", {M, "@noise"}, Way::Plain, 150, 1, Out::Nothing, "Nicht messbar", nullptr},
    {"long_noise_in_150_MB_whole_command_line", {"-measure", "@noise"}, Way::Plain, 150, 1, Out::Nothing, "Nicht messbar", nullptr},
    {"long_noise", {M, "@noise"}, Way::Plain, 0, 1, Out::Nothing, "Nicht messbar", nullptr},
    {"measure_twice", {M, "@pass", M, "@talks"}, Way::Plain, 0, 2, Out::Nothing, "»--measure« ist mehrfach angegeben", nullptr},
    {"measure_twice_with_values_after_equals", {"--measure=@pass", "--measure=@pass"}, Way::Plain, 0, 2, Out::Nothing, "»--measure« ist mehrfach", nullptr},
    {"temperature_twice", {M, "@pass", "--temperature", "10", "--temperature", "30"}, Way::Plain, 0, 2, Out::Nothing, "»--temperature« ist mehrfach", nullptr},
    {"json_twice", {J, M, "@pass", J}, Way::Plain, 0, 2, Out::Nothing, "»--json« ist mehrfach", nullptr},
    {"json_twice_with_single_dashes", {"-json", "-measure", "@pass", "-json"}, Way::Plain, 0, 2, Out::Nothing, "»--json« ist mehrfach", nullptr},
    {"help_twice", {"-h", "--help"}, Way::Plain, 0, 2, Out::Nothing, "»--help« ist mehrfach", nullptr},
    {"header_that_lies_about_its_length", {M, "@lying.flac"}, Way::Plain, 0, 1, Out::Nothing, "Nicht messbar", "zu lang"},
    {"symlink_loop", {M, "@loop"}, Way::Plain, 0, 2, Out::Nothing, "„a.wav“ ist nicht erreichbar (ihre Verweise führen im Kreis)", nullptr},
    {"name_too_long", {M, "@long"}, Way::Plain, 0, 2, Out::Nothing, "ist nicht erreichbar (der Pfad ist zu lang)", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
    {"rate_0", {M, "@rate0"}, Way::Plain, 0, 2, Out::Nothing, "(der Kopf nennt keine Abtastrate)", "libsndfile"},
    // Several files: the first answer that cannot be written ends the call; files the library talks
    // about on one thread while another file's answer is written.
    {"several_answers_to_a_full_disk", {M, "@pass", "@talks", "@pass"}, Way::FullDisk, 0, 2, Out::Nothing, "nicht ausgeben (kein Platz mehr", nullptr},
    {"several_answers_to_a_closed_stdout", {M, "@pass", "@alac", J}, Way::ClosedStdout, 0, 2, Out::Nothing, "Standardausgabe ist geschlossen", nullptr},
    {"several_files_the_library_talks_about", {M, "@talks", "@alac", "@pass", "@talks", "@alac", "@pass", J}, Way::Plain, 0, 1, Out::JsonLines, "Nicht messbar", nullptr},
};

// Megabytes of address space the program's shared libraries take, mapped before anything is
// measured (the sizes of their files, as ldd lists them): FFmpeg's with its codecs' libraries are
// 160 MB on Debian 12. A limit of memory for the measurement comes on top of them.
long librariesMb()
{
    static const long mb = [] {
        QProcess ldd;
        ldd.start(QStringLiteral("ldd"), {Binary});
        ldd.waitForFinished(60000);
        qint64 bytes = 0;
        for (const QByteArray& line : ldd.readAllStandardOutput().split('\n')) {
            const qsizetype from = line.indexOf("=> /");
            if (from < 0)
                continue;
            const qsizetype to = line.indexOf(" (", from);
            bytes += QFileInfo(QString::fromLocal8Bit(line.mid(from + 3, to - from - 3).trimmed())).size();
        }
        return static_cast<long>(bytes >> 20);
    }();
    return mb;
}

class HostileCall : public testing::TestWithParam<Hostile> {};

TEST_P(HostileCall, StatusStdoutAndStderr)
{
    const Hostile& c = GetParam();
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves terabytes of address space for its shadow memory at start: a program
    // built with it cannot start under a limit of a few hundred megabytes. The plain build runs these.
    if (c.addressSpaceMb > 0)
        GTEST_SKIP() << "an address-space limit in a build with AddressSanitizer";
#endif
    QStringList arguments;
    for (const QString& a : c.arguments)
        arguments << HostileFiles::get().expand(a);
    const QProcessEnvironment environment = withoutDisplay();
    const rlim_t limit = c.addressSpaceMb > 0 ? static_cast<rlim_t>(c.addressSpaceMb + librariesMb()) << 20 : 0;
    const Way way = c.way;
    const ProgramRun run = runProgram(Binary, arguments, environment, 120000, [&](QProcess& process) {
        if (way == Way::FullDisk)
            process.setStandardOutputFile(QStringLiteral("/dev/full"));
        process.setChildProcessModifier([limit, way] {
            if (limit > 0) {
                const rlimit space{limit, limit};
                setrlimit(RLIMIT_AS, &space);
            }
            if (way == Way::ClosedStdout)
                close(STDOUT_FILENO);
        });
    });
    const std::string what = run.describe().toStdString();
    ASSERT_TRUE(run.finished && !run.crashed) << what;
    EXPECT_EQ(run.status, c.status) << what;
    switch (c.out) {
    case Out::Nothing:
        EXPECT_TRUE(run.out.isEmpty()) << what;
        break;
    case Out::Line:
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^Geschwindigkeit: [^\n]* s\n$")).match(QString::fromUtf8(run.out)).hasMatch()) << what;
        break;
    case Out::Json: {
        EXPECT_EQ(run.out.count('\n'), 1) << what;
        QJsonParseError error;
        EXPECT_TRUE(QJsonDocument::fromJson(run.out, &error).isObject()) << what;
        break;
    }
    case Out::JsonLines: {
        const auto files = std::count_if(c.arguments.begin(), c.arguments.end(), [](const QString& a) { return a.startsWith(QLatin1Char('@')); });
        const QList<QByteArray> lines = run.out.split('\n');
        ASSERT_EQ(lines.size(), files + 1) << what;
        for (qsizetype k = 0; k < files; ++k) {
            const QJsonObject o = QJsonDocument::fromJson(lines[k]).object();
            EXPECT_EQ(o.value(QStringLiteral("file")).toString(), arguments[k + 1]) << what;
        }
        break;
    }
    }
    if (!c.err) {
        EXPECT_TRUE(run.err.isEmpty()) << what;
    } else if (c.out == Out::JsonLines) {
        // One line per refusal, each naming its file.
        for (const QByteArray& line : run.err.split('\n').mid(0, run.err.count('\n'))) {
            EXPECT_TRUE(line.startsWith("aurelix: „")) << what;
            EXPECT_TRUE(line.contains(c.err)) << what;
        }
        EXPECT_GE(run.err.count('\n'), 1) << what;
    } else {
        EXPECT_EQ(run.err.count('\n'), 1) << what;
        EXPECT_TRUE(run.err.startsWith("aurelix: ")) << what;
        EXPECT_TRUE(run.err.contains(c.err)) << what;
        if (c.errLacks) {
            EXPECT_FALSE(run.err.contains(c.errLacks)) << what;
        }
    }
}

// A measurement under every limit of address space from what the program's start needs to what the
// measurement needs, in steps of 3 MB: an answer (status 0, its line), or the memory's message
// (status 2, one line) where the limit is too tight; never a signal. FFTW's planner (beside the
// reading), GSL's covariance and libsndfile's FLAC decoding each crashed at some of these limits
// where their own allocations failed (bench/memory_limits.sh steps finely).
TEST(MemoryLimits, EachIsAnAnswerOrTheMemorysMessage)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit in a build with AddressSanitizer";
#endif
    const QProcessEnvironment environment = withoutDisplay();
    const auto run = [&](const QStringList& arguments, rlim_t kb) {
        return runProgram(Binary, arguments, environment, 120000, [kb](QProcess& process) {
            process.setChildProcessModifier([kb] {
                const rlimit space{kb << 10, kb << 10};
                setrlimit(RLIMIT_AS, &space);
            });
        });
    };
    // The start's need: the least limit (in steps of 1 MB) under which a missing file is named.
    const soundfiles::TempFolder folder;
    const QString missing = QString::fromStdString(folder.file("fehlt.wav"));
    rlim_t start = static_cast<rlim_t>(librariesMb()) << 10;
    for (; start < (1024u << 10); start += 1024)
        if (const ProgramRun r = run({M, missing}, start); r.finished && !r.crashed && r.status == 2 && r.err.contains("fehlt"))
            break;
    ASSERT_LT(start, 1024u << 10) << "no limit below 1 GB lets the program start";
    constexpr rlim_t StepKb = 3 * 1024, SpanKb = 90 * 1024;
    for (const char* file : {"@pass", "@flac", "@ogg"}) {
        const QStringList arguments{M, HostileFiles::get().expand(QString::fromLatin1(file))};
        int answered = 0;
        for (rlim_t kb = start + 1024; kb <= start + SpanKb; kb += StepKb) {
            const ProgramRun r = run(arguments, kb);
            const std::string what = std::string(file) + " under " + std::to_string(kb) + " kB: " + r.describe().toStdString();
            ASSERT_TRUE(r.finished && !r.crashed) << what;
            if (r.status == 0) {
                ++answered;
                EXPECT_TRUE(r.out.startsWith("Geschwindigkeit: ")) << what;
                EXPECT_TRUE(r.err.isEmpty()) << what;
            } else {
                EXPECT_EQ(r.status, 2) << what;
                EXPECT_TRUE(r.out.isEmpty()) << what;
                EXPECT_EQ(r.err.count('\n'), 1) << what;
                EXPECT_TRUE(r.err.startsWith("aurelix: ") && r.err.contains("reicht der Speicher nicht")) << what;
            }
        }
        EXPECT_GT(answered, 0) << file << ": measured under none of the limits up to " << (start + SpanKb) << " kB";
    }
}

// A file whose name is not UTF-8 (a Latin-1 "ä") is measured however the call is written. The
// name's bytes are made by the shell's printf: a test process cannot pass them.
TEST(FileNameNotUtf8, IsMeasuredOnEveryPath)
{
    const soundfiles::TempFolder folder;
    const std::string path = folder.file("lat1-\xe4.wav");
    synthetic::PassBy p;
    p.tones = {733};
    ASSERT_TRUE(soundfiles::write(path, synthetic::signal(p), 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const QString escaped = QString::fromStdString(folder.file("lat1-\\0344.wav"));
    for (const char* option : {"--measure", "-measure", "--measure="}) {
        const QString call = option[std::strlen(option) - 1] == '='
                                 ? QStringLiteral("exec \"$0\" \"%1$(printf '%b' \"$1\")\" --json").arg(QLatin1String(option))
                                 : QStringLiteral("exec \"$0\" %1 \"$(printf '%b' \"$1\")\" --json").arg(QLatin1String(option));
        const ProgramRun run = runProgram(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), call, Binary, escaped}, withoutDisplay());
        EXPECT_TRUE(run.succeeded()) << option << "\n" << run.describe().toStdString();
        EXPECT_TRUE(QJsonDocument::fromJson(run.out).isObject()) << option << "\n" << run.describe().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, HostileCall, testing::ValuesIn(Calls), [](const auto& info) { return std::string(info.param.name); });

} // namespace
