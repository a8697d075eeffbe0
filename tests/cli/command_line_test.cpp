// SPDX-License-Identifier: GPL-3.0-or-later
// The command line parsed into a request, and the answer to each request: which calls open the
// window, which are answered on stdout, and which are refused with a German message and status 2.

#include "cli/command_line.h"
#include "resources/version.h"
#include "support/qstring_print.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

struct Call {
    const char* name;
    QStringList arguments; // after the program's name
    cli::Mode mode;
    QString named = {}; // with Mode::Error: what the message must name; with Mode::Window the file
};

std::ostream& operator<<(std::ostream& os, const Call& call)
{
    return os << call.name << ": " << call.arguments.join(QLatin1Char(' ')).toStdString();
}

const Call Calls[] = {
    {"none", {}, cli::Mode::Window},
    {"help", {QStringLiteral("--help")}, cli::Mode::Help},
    {"help_short", {QStringLiteral("-h")}, cli::Mode::Help},
    {"version", {QStringLiteral("--version")}, cli::Mode::Version},
    {"version_short", {QStringLiteral("-v")}, cli::Mode::Version},
    {"help_before_version", {QStringLiteral("--version"), QStringLiteral("--help")}, cli::Mode::Help},
    // Qt's own options go on to the application object, as before.
    {"qt_platform", {QStringLiteral("-platform"), QStringLiteral("offscreen")}, cli::Mode::Window},
    {"qt_platform_equals", {QStringLiteral("--platform=offscreen")}, cli::Mode::Window},
    {"qt_style_and_switch", {QStringLiteral("-style"), QStringLiteral("fusion"), QStringLiteral("-reverse")}, cli::Mode::Window},
    {"unknown", {QStringLiteral("--farbe")}, cli::Mode::Error, QStringLiteral("--farbe")},
    {"unknown_single_dash_word", {QStringLiteral("-hv")}, cli::Mode::Error, QStringLiteral("-hv")},
    {"unknown_with_value", {QStringLiteral("--farbe=rot")}, cli::Mode::Error, QStringLiteral("--farbe")},
    {"unknown_beside_help", {QStringLiteral("--help"), QStringLiteral("--farbe")}, cli::Mode::Error, QStringLiteral("--farbe")},
    {"unknown_after_qt_value", {QStringLiteral("-style"), QStringLiteral("fusion"), QStringLiteral("-x")}, cli::Mode::Error, QStringLiteral("-x")},
    {"value_missing", {QStringLiteral("-platform")}, cli::Mode::Error, QStringLiteral("-platform")},
    {"switch_with_value", {QStringLiteral("--version=2")}, cli::Mode::Error, QStringLiteral("--version")},
    // Measuring a sound file without a window.
    {"measure", {QStringLiteral("--measure"), QStringLiteral("messung.wav")}, cli::Mode::Measure},
    {"measure_all", {QStringLiteral("--json"), QStringLiteral("--measure=messung.wav"), QStringLiteral("--temperature"), QStringLiteral("-5")}, cli::Mode::Measure},
    {"measure_without_file", {QStringLiteral("--measure")}, cli::Mode::Error, QStringLiteral("--measure")},
    {"measure_empty_file", {QStringLiteral("--measure=")}, cli::Mode::Error, QStringLiteral("--measure")},
    {"measure_two_files", {QStringLiteral("--measure"), QStringLiteral("a.wav"), QStringLiteral("b.wav")}, cli::Mode::Error, QStringLiteral("b.wav")},
    {"temperature_no_number", {QStringLiteral("--measure"), QStringLiteral("a.wav"), QStringLiteral("--temperature"), QStringLiteral("warm")}, cli::Mode::Error, QStringLiteral("warm")},
    {"temperature_unit", {QStringLiteral("--measure"), QStringLiteral("a.wav"), QStringLiteral("--temperature=20C")}, cli::Mode::Error, QStringLiteral("20C")},
    {"temperature_too_high", {QStringLiteral("--measure"), QStringLiteral("a.wav"), QStringLiteral("--temperature=99")}, cli::Mode::Error, QStringLiteral("99")},
    {"temperature_absolute_zero", {QStringLiteral("--measure"), QStringLiteral("a.wav"), QStringLiteral("--temperature=-273.15")}, cli::Mode::Error, QStringLiteral("-273.15")},
    {"temperature_nan", {QStringLiteral("--measure"), QStringLiteral("a.wav"), QStringLiteral("--temperature=nan")}, cli::Mode::Error, QStringLiteral("nan")},
    {"temperature_missing", {QStringLiteral("--measure"), QStringLiteral("a.wav"), QStringLiteral("--temperature")}, cli::Mode::Error, QStringLiteral("--temperature")},
    {"temperature_without_measure", {QStringLiteral("--temperature=10")}, cli::Mode::Error, QStringLiteral("--temperature")},
    {"json_without_measure", {QStringLiteral("--json")}, cli::Mode::Error, QStringLiteral("--json")},
    {"json_with_value", {QStringLiteral("--measure=a.wav"), QStringLiteral("--json=ja")}, cli::Mode::Error, QStringLiteral("--json")},
    // One sound file for the window to open; a second one is not understood.
    {"recording", {QStringLiteral("Straße/messung 1.wav")}, cli::Mode::Window, QStringLiteral("Straße/messung 1.wav")},
    {"recording_after_qt_option", {QStringLiteral("-style"), QStringLiteral("fusion"), QStringLiteral("a.flac")}, cli::Mode::Window, QStringLiteral("a.flac")},
    {"two_recordings", {QStringLiteral("a.wav"), QStringLiteral("b.wav")}, cli::Mode::Error, QStringLiteral("b.wav")},
};

class CommandLine : public ::testing::TestWithParam<Call> {};

TEST_P(CommandLine, ParsesIntoItsModeAndAnswersAccordingly)
{
    const Call& call = GetParam();
    const cli::Request request = cli::parse(QStringList{QStringLiteral("aurelix")} + call.arguments);
    ASSERT_EQ(request.mode, call.mode) << request.error.toStdString();
    const cli::Answer answer = cli::answer(request, QStringLiteral("aurelix"));
    const QString out = QString::fromStdString(answer.out);
    const QString err = QString::fromStdString(answer.err);

    switch (call.mode) {
    case cli::Mode::Window:
        EXPECT_EQ(request.file, call.named);
        EXPECT_EQ(answer.status, 0);
        EXPECT_TRUE(out.isEmpty());
        EXPECT_TRUE(err.isEmpty());
        break;
    case cli::Mode::Help:
        EXPECT_EQ(answer.status, 0);
        EXPECT_TRUE(err.isEmpty());
        EXPECT_TRUE(out.startsWith(QStringLiteral("Aufruf: aurelix [Optionen] [Tondatei]\n"))) << out.toStdString();
        for (const char* option : {"-h, --help", "-v, --version", "--measure <datei>", "--temperature <°C>", "--json"})
            EXPECT_TRUE(out.contains(QString::fromUtf8(option))) << option;
        // Qt's options are mentioned, not listed as the program's own.
        EXPECT_FALSE(out.contains(QStringLiteral("--platform"))) << out.toStdString();
        break;
    case cli::Mode::Version:
        EXPECT_EQ(answer.status, 0);
        EXPECT_TRUE(err.isEmpty());
        EXPECT_EQ(out.section(QLatin1Char('\n'), 0, 0),
                  QStringLiteral(AURELIX_INTERNAL_NAME " " AURELIX_FILE_VERSION));
        break;
    case cli::Mode::Error:
        EXPECT_EQ(answer.status, cli::UsageError);
        EXPECT_EQ(answer.status, 2);
        EXPECT_TRUE(out.isEmpty());
        EXPECT_TRUE(err.startsWith(QStringLiteral("aurelix: "))) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("»%1«").arg(call.named))) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("»aurelix --help«"))) << err.toStdString();
        // Our own German words, not QCommandLineParser's English ones.
        EXPECT_FALSE(err.contains(QStringLiteral("option"), Qt::CaseSensitive)) << err.toStdString();
        EXPECT_FALSE(err.contains(QStringLiteral("value"))) << err.toStdString();
        EXPECT_EQ(err.count(QLatin1Char('\n')), 1) << "message and hint on one line";
        EXPECT_TRUE(err.endsWith(QLatin1Char('\n')));
        break;
    case cli::Mode::Measure:
        EXPECT_TRUE(request.error.isEmpty());
        EXPECT_FALSE(request.file.isEmpty());
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, CommandLine, ::testing::ValuesIn(Calls),
                         [](const auto& info) { return std::string(info.param.name); });

// The values of a measurement: the file as given, the temperature (20 °C unless given, a decimal
// comma as good as a point), and whether JSON is asked for.
TEST(CommandLineMeasure, TakesFileTemperatureAndJson)
{
    const struct {
        QStringList arguments;
        QString file;
        double temperature;
        bool json;
    } cases[] = {
        {{QStringLiteral("--measure"), QStringLiteral("Straße/vorbei 1.wav")}, QStringLiteral("Straße/vorbei 1.wav"), 20.0, false},
        {{QStringLiteral("--measure=a.flac"), QStringLiteral("--temperature"), QStringLiteral("-5")}, QStringLiteral("a.flac"), -5.0, false},
        {{QStringLiteral("--temperature=12,5"), QStringLiteral("--measure"), QStringLiteral("b.ogg"), QStringLiteral("--json")}, QStringLiteral("b.ogg"), 12.5, true},
        {{QStringLiteral("--measure"), QStringLiteral("-"), QStringLiteral("--temperature=60")}, QStringLiteral("-"), 60.0, false},
        {{QStringLiteral("-measure"), QStringLiteral("c.mp3"), QStringLiteral("-temperature"), QStringLiteral("-50")}, QStringLiteral("c.mp3"), -50.0, false},
    };
    for (const auto& c : cases) {
        const cli::Request r = cli::parse(QStringList{QStringLiteral("aurelix")} + c.arguments);
        ASSERT_EQ(r.mode, cli::Mode::Measure) << c.arguments.join(QLatin1Char(' ')).toStdString() << ": " << r.error.toStdString();
        EXPECT_EQ(r.file, c.file);
        EXPECT_DOUBLE_EQ(r.temperature, c.temperature);
        EXPECT_EQ(r.json, c.json);
    }
}

// A measurement's call written plainly is read without Qt to the request the whole command line
// reads from it; the plain reading leaves every other call alone, whatever the whole command line
// makes of it.
TEST(CommandLineMeasure, PlainCallIsReadAsTheWholeCommandLineReadsIt)
{
    using Call = std::vector<std::string>;
    const Call plain[] = {
        {"--measure", "a.wav"},
        {"--measure=a.wav"},
        {"--measure", "Straße/vorbei 1.wav", "--json"},
        {"--json", "--temperature", "-5", "--measure", "b.flac"},
        {"--temperature=12,5", "--measure=c.ogg"},
        {"--measure", "a.wav", "--temperature", "+7.25"},
        {"--measure", "a.wav", "--temperature", "60"},
        {"--measure", "a.wav", "--temperature=-50"},
        {"--measure", "a.wav", "--temperature", ",5"},
        {"--measure", "a.wav", "--temperature", "3."},
        {"--measure", "a=b.wav"},
        {"--measure=a=b.wav"},
    };
    const Call leftAlone[] = {
        {},
        {"a.wav"},
        {"--json"},
        {"--temperature", "5"},
        {"--measure"},
        {"--measure="},
        {"--measure", "-"},
        {"--measure", "--json"},
        {"-measure", "a.wav"},
        {"--measure", "a.wav", "--measure", "b.wav"},
        {"--measure", "a.wav", "--json", "--json"},
        {"--measure", "a.wav", "--temperature", "5", "--temperature", "6"},
        {"--measure", "a.wav", "--json=1"},
        {"--measure", "a.wav", "b.wav"},
        {"a.wav", "--measure", "b.wav"},
        {"--measure", "a.wav", "--"},
        {"--measure", "a.wav", "--temperature"},
        {"--measure", "a.wav", "--temperature", "warm"},
        {"--measure", "a.wav", "--temperature", "61"},
        {"--measure", "a.wav", "--temperature", "-50.5"},
        {"--measure", "a.wav", "--temperature", " 5"},
        {"--measure", "a.wav", "--temperature", "1e1"},
        {"--measure", "a.wav", "--temperature", "nan"},
        {"--measure", "a.wav", "--temperature", "inf"},
        {"--measure", "a.wav", "--temperature", "1,2,3"},
        {"--measure", "a.wav", "--temperature", "-"},
        {"--measure", "a.wav", "--temperature", ""},
        {"--measure", "a.wav", "--help"},
        {"--measure", "a.wav", "--version"},
        {"--measure", "a.wav", "-platform", "offscreen"},
        {"--measure", "a.wav", "--farbe"},
    };
    const auto read = [](const Call& call) {
        std::vector<const char*> argv{"aurelix"};
        for (const std::string& argument : call)
            argv.push_back(argument.c_str());
        const int argc = static_cast<int>(argv.size());
        return std::pair{cli::plainMeasureRequest(argc, argv.data()), cli::parse(cli::arguments(argc, argv.data()))};
    };
    for (const Call& call : plain) {
        const auto [request, whole] = read(call);
        SCOPED_TRACE(testing::PrintToString(call));
        ASSERT_TRUE(request.has_value());
        ASSERT_EQ(whole.mode, cli::Mode::Measure) << whole.error.toStdString();
        EXPECT_EQ(cli::measureRequest(whole), *request);
    }
    for (const Call& call : leftAlone)
        EXPECT_FALSE(read(call).first.has_value()) << testing::PrintToString(call);
}

// The texts name the program as it was called, without its folder.
TEST(CommandLineProgramName, IsTheFileNameOfTheFirstArgument)
{
    const struct {
        QStringList arguments;
        QString name;
    } cases[] = {
        {{QStringLiteral("/usr/bin/aurelix"), QStringLiteral("--help")}, QStringLiteral("aurelix")},
        {{QStringLiteral("./build/app/aurelix-test")}, QStringLiteral("aurelix-test")},
        {{}, QStringLiteral("aurelix")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cli::programName(c.arguments), c.name) << c.arguments.join(QLatin1Char(' ')).toStdString();
        const cli::Answer help = cli::answer({cli::Mode::Help, {}}, cli::programName(c.arguments));
        EXPECT_TRUE(QString::fromStdString(help.out).startsWith(QStringLiteral("Aufruf: %1 ").arg(c.name))) << help.out;
    }
}

// The process's bytes, UTF-8 as on Debian, become the arguments unchanged.
TEST(CommandLineArguments, KeepEveryArgumentAndItsUmlauts)
{
    const char* argv[] = {"aurelix", "--größe=3", ""};
    const QStringList arguments = cli::arguments(3, argv);
    ASSERT_EQ(arguments.size(), 3);
    EXPECT_EQ(arguments[1], QStringLiteral("--größe=3"));
    EXPECT_TRUE(arguments[2].isEmpty());
    const cli::Request request = cli::parse(arguments.mid(0, 2));
    ASSERT_EQ(request.mode, cli::Mode::Error);
    EXPECT_TRUE(request.error.contains(QStringLiteral("»--größe«"))) << request.error.toStdString();
}

// A file's name that is not text in the locale's encoding (a Latin-1 "ä", the byte E4, under UTF-8)
// reaches the measurement and the window as the bytes the process was given, however it is written.
TEST(CommandLineArguments, FileNamesStayBytes)
{
    const std::string name = "lat1-\xe4.wav", equals = "--measure=" + name;
    const struct {
        std::vector<const char*> argv;
        cli::Mode mode;
    } cases[] = {
        {{"aurelix", "--measure", name.c_str()}, cli::Mode::Measure},
        {{"aurelix", "-json", "-measure", name.c_str()}, cli::Mode::Measure},
        {{"aurelix", "--temperature=5", equals.c_str()}, cli::Mode::Measure},
        {{"aurelix", name.c_str()}, cli::Mode::Window},
        {{"aurelix", "-style", "fusion", name.c_str()}, cli::Mode::Window},
        {{"aurelix", "--", name.c_str()}, cli::Mode::Window},
    };
    for (const auto& c : cases) {
        const int argc = static_cast<int>(c.argv.size());
        const cli::Request request = cli::parse(cli::arguments(argc, c.argv.data()), cli::argumentBytes(argc, c.argv.data()));
        ASSERT_EQ(request.mode, c.mode) << c.argv.back() << request.error.toStdString();
        EXPECT_EQ(request.fileName, QByteArray::fromStdString(name)) << c.argv[1];
        if (c.mode == cli::Mode::Measure) {
            EXPECT_EQ(cli::measureRequest(request).file, name) << c.argv[1];
        }
    }
}

} // namespace
