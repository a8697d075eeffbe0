// SPDX-License-Identifier: GPL-3.0-or-later
// The command line parsed into a request, and the answer to each request: which calls open the
// window, which are answered on stdout, and which are refused with a German message and status 2.

#include "cli/answer.h"
#include "cli/command_line.h"
#include "resources/version.h"
#include "support/qstring_print.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace {

// The command line as the program is given it: its name, then the arguments, in UTF-8.
cli::Request parse(const QStringList& arguments)
{
    // Each argument becomes a UTF-8 std::string, because cli::parse takes bytes and knows nothing
    // of QString. Only text that QString can hold survives this way, so names with stray bytes are
    // tested below with a plain argv instead.
    std::vector<std::string> bytes;
    for (const QString& argument : arguments)
        bytes.push_back(argument.toStdString());
    return cli::parse(bytes);
}

// One row of the table below and the parameter of one CommandLine test. It stays an aggregate, so
// a row is written as a plain list and may stop after the mode; named is then empty.
struct Call {
    const char* name;
    QStringList arguments; // after the program's name
    cli::Mode mode;
    // For a Window row an empty name is itself an expectation: the request must hold no file. Rows
    // of the remaining modes leave it empty, and the test does not read it there.
    QString named = {}; // with Mode::Error: what the message must name; with Mode::Window the file
};

// GoogleTest finds this operator by the argument's type and uses it to print the parameter of a
// failed test, for example "help: --help". It must stay in the same namespace as Call to be found.
std::ostream& operator<<(std::ostream& os, const Call& call)
{
    return os << call.name << ": " << call.arguments.join(QLatin1Char(' ')).toStdString();
}

// The rows also fix what wins when arguments compete: --help beats --version whatever the order,
// and an unknown option beats --help. A word after a Qt option that takes a value belongs to that
// option, so in "-style fusion a.flac" only a.flac is a file.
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
    {"measure_two_files", {QStringLiteral("--measure"), QStringLiteral("a.wav"), QStringLiteral("b.wav")}, cli::Mode::Measure},
    {"temperature_no_number", {QStringLiteral("--measure"), QStringLiteral("a.wav"), QStringLiteral("--temperature"), QStringLiteral("warm")}, cli::Mode::Error, QStringLiteral("warm")},
    {"temperature_unit", {QStringLiteral("--measure"), QStringLiteral("a.wav"), QStringLiteral("--temperature=20C")}, cli::Mode::Error, QStringLiteral("20C")},
    {"temperature_too_high", {QStringLiteral("--measure"), QStringLiteral("a.wav"), QStringLiteral("--temperature=99")}, cli::Mode::Error, QStringLiteral("99")},
    {"temperature_absolute_zero", {QStringLiteral("--measure"), QStringLiteral("a.wav"), QStringLiteral("--temperature=-273.15")}, cli::Mode::Error, QStringLiteral("-273.15")},
    {"temperature_nan", {QStringLiteral("--measure"), QStringLiteral("a.wav"), QStringLiteral("--temperature=nan")}, cli::Mode::Error, QStringLiteral("nan")},
    {"temperature_missing", {QStringLiteral("--measure"), QStringLiteral("a.wav"), QStringLiteral("--temperature")}, cli::Mode::Error, QStringLiteral("--temperature")},
    {"temperature_without_measure", {QStringLiteral("--temperature=10")}, cli::Mode::Error, QStringLiteral("--temperature")},
    {"json_without_measure", {QStringLiteral("--json")}, cli::Mode::Error, QStringLiteral("--json")},
    {"json_with_value", {QStringLiteral("--measure=a.wav"), QStringLiteral("--json=ja")}, cli::Mode::Error, QStringLiteral("--json")},
    // Listening at the default input without a window.
    {"listen", {QStringLiteral("--listen")}, cli::Mode::Listen},
    {"listen_all", {QStringLiteral("--listen"), QStringLiteral("--json"), QStringLiteral("--temperature=-5")}, cli::Mode::Listen},
    {"listen_with_file", {QStringLiteral("--listen"), QStringLiteral("a.wav")}, cli::Mode::Error, QStringLiteral("a.wav")},
    {"listen_and_measure", {QStringLiteral("--listen"), QStringLiteral("--measure=a.wav")}, cli::Mode::Error, QStringLiteral("--listen")},
    {"listen_temperature_too_low", {QStringLiteral("--listen"), QStringLiteral("--temperature=-51")}, cli::Mode::Error, QStringLiteral("-51")},
    // One sound file for the window to open; a second one is not understood.
    {"recording", {QStringLiteral("Straße/messung 1.wav")}, cli::Mode::Window, QStringLiteral("Straße/messung 1.wav")},
    {"recording_after_qt_option", {QStringLiteral("-style"), QStringLiteral("fusion"), QStringLiteral("a.flac")}, cli::Mode::Window, QStringLiteral("a.flac")},
    {"two_recordings", {QStringLiteral("a.wav"), QStringLiteral("b.wav")}, cli::Mode::Error, QStringLiteral("b.wav")},
};

// The fixture has no state of its own; it only gives the test below its row through GetParam().
class CommandLine : public ::testing::TestWithParam<Call> {};

// Each row runs through both halves of the interface: parse() turns the arguments into a request,
// answer() turns that request into status, stdout and stderr. The mode then decides which checks
// apply.
TEST_P(CommandLine, ParsesIntoItsModeAndAnswersAccordingly)
{
    const Call& call = GetParam();
    // The program's name goes in front because parse() expects it there, as in argv. The row
    // "none" shows that it is not taken for a file: its request must have an empty one.
    const cli::Request request = parse(QStringList{QStringLiteral("aurelix")} + call.arguments);
    // The test of this row must end here on a wrong mode, since the checks below are picked by the
    // expected mode and would only report follow-on failures. The parser's own message is printed
    // to show why it refused.
    ASSERT_EQ(request.mode, call.mode) << request.error;
    const cli::Answer answer = cli::answer(request, "aurelix");
    // Both texts are read back as UTF-8 into QString, so that the umlauts, the ° and the » « in
    // the expected texts are compared as characters.
    const QString out = QString::fromStdString(answer.out);
    const QString err = QString::fromStdString(answer.err);

    // There is no default branch, so a compiler that warns about unhandled enumerators can point
    // here when a mode is added.
    switch (call.mode) {
    case cli::Mode::Window:
        // The Qt rows count here too: for "-platform offscreen" named is empty, so the test fails
        // if the option's value is taken for a recording.
        EXPECT_EQ(QString::fromStdString(request.file), call.named);
        EXPECT_EQ(answer.status, 0);
        EXPECT_TRUE(out.isEmpty());
        EXPECT_TRUE(err.isEmpty());
        break;
    case cli::Mode::Help:
        EXPECT_EQ(answer.status, 0);
        EXPECT_TRUE(err.isEmpty());
        // The newline belongs to the expected text, so the first usage line is fixed to its end
        // and not merely in its beginning.
        EXPECT_TRUE(out.startsWith(QStringLiteral("Aufruf: aurelix [Optionen] [Tondatei]\n"))) << out.toStdString();
        // The two blanks after "--listen" matter: they match the entry in the list of options,
        // while the usage line "aurelix --listen [--json]" has a single blank there and would not
        // do. The texts hold ° and …, hence fromUtf8 in the check.
        for (const char* option : {"-h, --help", "-v, --version", "--measure <datei>", "--temperature <°C>", "--json",
                                   "aurelix --measure <datei> [<datei> …] [Optionen]\n", "--listen  ",
                                   "aurelix --listen [--json] [--temperature <°C>]\n", "SIGINT", "SIGTERM"})
            EXPECT_TRUE(out.contains(QString::fromUtf8(option))) << option;
        // Qt's options are mentioned, not listed as the program's own.
        EXPECT_FALSE(out.contains(QStringLiteral("--platform"))) << out.toStdString();
        break;
    case cli::Mode::Version:
        EXPECT_EQ(answer.status, 0);
        EXPECT_TRUE(err.isEmpty());
        // section() gives the first line without its newline, and whatever follows it is left
        // open. Both macros must expand to string literals, as they are joined with the blank into
        // one literal at compile time.
        EXPECT_EQ(out.section(QLatin1Char('\n'), 0, 0),
                  QStringLiteral(AURELIX_INTERNAL_NAME " " AURELIX_FILE_VERSION));
        break;
    case cli::Mode::Error:
        EXPECT_EQ(answer.status, cli::UsageError);
        // The check above ties the answer to the constant, this one ties the constant to its
        // number. A changed constant would pass the first alone, yet callers in a shell see the
        // number.
        EXPECT_EQ(answer.status, 2);
        EXPECT_TRUE(out.isEmpty());
        EXPECT_TRUE(err.startsWith(QStringLiteral("aurelix: "))) << err.toStdString();
        // The quotation marks enclose exactly the expected name. For "--farbe=rot" the message
        // must hold »--farbe«, so quoting the whole argument with its value would fail; for a bad
        // temperature it is the value that is quoted, as in »20C«.
        EXPECT_TRUE(err.contains(QStringLiteral("»%1«").arg(call.named))) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("»aurelix --help«"))) << err.toStdString();
        // German words only, not English ones.
        EXPECT_FALSE(err.contains(QStringLiteral("option"), Qt::CaseSensitive)) << err.toStdString();
        // contains() distinguishes case unless told otherwise, so both searches reject the
        // lower-case English words, while the German noun "Option" with its capital may appear.
        EXPECT_FALSE(err.contains(QStringLiteral("value"))) << err.toStdString();
        // One newline in all, together with the check that the text ends in one, means that the
        // whole refusal is a single line.
        EXPECT_EQ(err.count(QLatin1Char('\n')), 1) << "message and hint on one line";
        EXPECT_TRUE(err.endsWith(QLatin1Char('\n')));
        break;
    // These rows carry no expected name, so it is only checked that a file was taken. Which files,
    // in which order and with which temperature, is compared in CommandLineReader and
    // CommandLineMeasure.
    case cli::Mode::Measure:
        EXPECT_TRUE(request.error.empty());
        EXPECT_FALSE(request.file.empty());
        break;
    // As with Window the answer is empty with status 0, so the mode alone tells the two apart.
    // Both file and files must be empty, since a request to listen has no recording.
    case cli::Mode::Listen:
        EXPECT_TRUE(request.error.empty());
        EXPECT_TRUE(request.file.empty());
        EXPECT_TRUE(request.files.empty());
        EXPECT_EQ(answer.status, 0);
        EXPECT_TRUE(out.isEmpty());
        EXPECT_TRUE(err.isEmpty());
        break;
    }
}

// The row's name becomes the last part of the test's name. GoogleTest therefore needs it to be
// unique in the table and made of ASCII letters, digits and underscores, which is why the names
// are written "help_short" and not "help short".
INSTANTIATE_TEST_SUITE_P(Calls, CommandLine, ::testing::ValuesIn(Calls),
                         [](const auto& info) { return std::string(info.param.name); });

// The values of a measurement: the file as given, the temperature (20 °C unless given, a decimal
// comma as good as a point), and whether JSON is asked for.
TEST(CommandLineMeasure, TakesFileTemperatureAndJson)
{
    // The rows cover a file name with an umlaut and a blank, long options with a single dash, and
    // both ends of the temperature range, -50 and 60. A value may start with a dash: in
    // "--temperature -5" the -5 is the number and not an option.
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
        const cli::Request r = parse(QStringList{QStringLiteral("aurelix")} + c.arguments);
        // An ASSERT leaves the whole test, so the rows after a failed one are not run. The
        // arguments are printed because the rows have no names.
        ASSERT_EQ(r.mode, cli::Mode::Measure) << c.arguments.join(QLatin1Char(' ')).toStdString() << ": " << r.error;
        EXPECT_EQ(QString::fromStdString(r.file), c.file);
        // This comparison allows a few units in the last place. The reader's table further down
        // compares the temperature exactly.
        EXPECT_DOUBLE_EQ(r.temperature, c.temperature);
        EXPECT_EQ(r.json, c.json);
    }
}

// One reader for every call, the program's own and Qt's options among them: each call to the
// request it asks for, or to the refusal that names what it was not understood for. The program
// reads its arguments as the process was given them (argc, argv).
TEST(CommandLineReader, ReadsEachCallToItsRequest)
{
    using Call = std::vector<std::string>;
    // Members are filled by position, so a row that sets json must also write out the temperature
    // before it, even where that is the default 20.0. In this test the local Call hides the struct
    // of the same name above.
    struct Case {
        Call call;
        cli::Mode mode;
        std::string file = {}; // Measure and Window: the file; Error: what the message names
        double temperature = cli::DefaultTemperature;
        bool json = false;
        std::vector<std::string> files = {}; // Measure: every file, where more than `file`
    };
    // Some rules the rows fix: after "--" everything is a file, so "-- --help" opens a file named
    // --help. An option's value is taken as it stands, so "--measure --json" measures a file named
    // --json. Only the first = separates, so "--measure=a=b.wav" gives a=b.wav. An option given
    // twice is refused, also in its two spellings: "-v --version" names the second. Of --listen
    // and --measure together, the message names the one that came first.
    const Case cases[] = {
        {{"--measure", "a.wav"}, cli::Mode::Measure, "a.wav"},
        {{"--measure=a.wav"}, cli::Mode::Measure, "a.wav"},
        {{"--measure", "Straße/vorbei 1.wav", "--json"}, cli::Mode::Measure, "Straße/vorbei 1.wav", 20.0, true},
        {{"--json", "--temperature", "-5", "--measure", "b.flac"}, cli::Mode::Measure, "b.flac", -5.0, true},
        {{"--temperature=12,5", "--measure=c.ogg"}, cli::Mode::Measure, "c.ogg", 12.5},
        {{"--measure", "a.wav", "--temperature", "+7.25"}, cli::Mode::Measure, "a.wav", 7.25},
        {{"--measure", "a.wav", "--temperature", "60"}, cli::Mode::Measure, "a.wav", 60.0},
        {{"--measure", "a.wav", "--temperature=-50"}, cli::Mode::Measure, "a.wav", -50.0},
        {{"--measure", "a.wav", "--temperature", ",5"}, cli::Mode::Measure, "a.wav", 0.5},
        {{"--measure", "a.wav", "--temperature", "3."}, cli::Mode::Measure, "a.wav", 3.0},
        {{"--measure", "a.wav", "--temperature", " 5"}, cli::Mode::Measure, "a.wav", 5.0},
        {{"--measure", "a.wav", "--temperature", "1e1"}, cli::Mode::Measure, "a.wav", 10.0},
        {{"--measure", "a.wav", "--temperature", "-0,125\t"}, cli::Mode::Measure, "a.wav", -0.125},
        {{"--measure", "a=b.wav"}, cli::Mode::Measure, "a=b.wav"},
        {{"--measure=a=b.wav"}, cli::Mode::Measure, "a=b.wav"},
        {{"-measure", "a.wav", "-json"}, cli::Mode::Measure, "a.wav", 20.0, true},
        {{"--measure", "-"}, cli::Mode::Measure, "-"},
        {{"--measure", "--json"}, cli::Mode::Measure, "--json"},
        {{"--measure", "a.wav", "--"}, cli::Mode::Measure, "a.wav"},
        {{"--measure", "a.wav", "-platform", "offscreen"}, cli::Mode::Measure, "a.wav"},
        {{"-style=fusion", "--measure", "a.wav", "-reverse"}, cli::Mode::Measure, "a.wav"},
        {{}, cli::Mode::Window},
        {{"a.wav"}, cli::Mode::Window, "a.wav"},
        {{"--", "--help"}, cli::Mode::Window, "--help"},
        {{"-"}, cli::Mode::Window, "-"},
        {{"-platform", "offscreen", "--", "a.wav"}, cli::Mode::Window, "a.wav"},
        {{"--measure", "a.wav", "--help"}, cli::Mode::Help},
        {{"--measure", "a.wav", "--version"}, cli::Mode::Version},
        {{"--json"}, cli::Mode::Error, "--json"},
        {{"--temperature", "5"}, cli::Mode::Error, "--temperature"},
        {{"--measure"}, cli::Mode::Error, "--measure"},
        {{"--measure="}, cli::Mode::Error, "--measure"},
        {{"--measure", "a.wav", "--measure", "b.wav"}, cli::Mode::Error, "--measure"},
        {{"--measure", "a.wav", "--json", "--json"}, cli::Mode::Error, "--json"},
        {{"--measure", "a.wav", "--temperature", "5", "--temperature", "6"}, cli::Mode::Error, "--temperature"},
        {{"-v", "--version"}, cli::Mode::Error, "--version"},
        {{"--measure", "a.wav", "--json=1"}, cli::Mode::Error, "--json"},
        // Several files are measured in the order they stand, the value of --measure among them.
        {{"--measure", "a.wav", "b.wav"}, cli::Mode::Measure, "a.wav", 20.0, false, {"a.wav", "b.wav"}},
        {{"a.wav", "--measure", "b.wav", "--json", "c d.wav"}, cli::Mode::Measure, "a.wav", 20.0, true, {"a.wav", "b.wav", "c d.wav"}},
        {{"--measure=a.wav", "-", "--temperature=5", "--", "--json"}, cli::Mode::Measure, "a.wav", 5.0, false, {"a.wav", "-", "--json"}},
        {{"--measure", "a.wav", "--temperature"}, cli::Mode::Error, "--temperature"},
        {{"--measure", "a.wav", "--temperature", "warm"}, cli::Mode::Error, "warm"},
        {{"--measure", "a.wav", "--temperature", "61"}, cli::Mode::Error, "61"},
        {{"--measure", "a.wav", "--temperature", "-50.5"}, cli::Mode::Error, "-50.5"},
        {{"--measure", "a.wav", "--temperature", "nan"}, cli::Mode::Error, "nan"},
        {{"--measure", "a.wav", "--temperature", "inf"}, cli::Mode::Error, "inf"},
        {{"--measure", "a.wav", "--temperature", "1e3"}, cli::Mode::Error, "1e3"},
        {{"--measure", "a.wav", "--temperature", "1,2,3"}, cli::Mode::Error, "1,2,3"},
        {{"--measure", "a.wav", "--temperature", "+-5"}, cli::Mode::Error, "+-5"},
        {{"--measure", "a.wav", "--temperature", "5e"}, cli::Mode::Error, "5e"},
        {{"--measure", "a.wav", "--temperature", "0x10"}, cli::Mode::Error, "0x10"},
        {{"--measure", "a.wav", "--temperature", "-"}, cli::Mode::Error, "-"},
        {{"--measure", "a.wav", "--temperature", ""}, cli::Mode::Error, ""},
        {{"--measure", "a.wav", "--farbe"}, cli::Mode::Error, "--farbe"},
        {{"--farbe", "--measure"}, cli::Mode::Error, "--farbe"},
        {{"--measure", "a.wav", "---json"}, cli::Mode::Error, "---json"},
        {{"--=x"}, cli::Mode::Error, "--=x"},
        {{"-h=1"}, cli::Mode::Error, "-h"},
        {{"--measure", "a.wav", "--temperature=5", "--temperature"}, cli::Mode::Error, "--temperature"},
        // Listening at the default input: --json and --temperature as with a measurement (the same
        // reading of the number, the same range), no file, not beside --measure.
        {{"--listen"}, cli::Mode::Listen},
        {{"-listen", "-json"}, cli::Mode::Listen, "", 20.0, true},
        {{"--temperature=12,5", "--listen", "--json"}, cli::Mode::Listen, "", 12.5, true},
        {{"--listen", "--temperature", "-50"}, cli::Mode::Listen, "", -50.0},
        {{"--listen", "--temperature", " 60 "}, cli::Mode::Listen, "", 60.0},
        {{"--listen", "-platform", "offscreen"}, cli::Mode::Listen},
        {{"--listen", "--help"}, cli::Mode::Help},
        {{"--version", "--listen"}, cli::Mode::Version},
        {{"--listen", "--temperature", "61"}, cli::Mode::Error, "61"},
        {{"--listen", "--temperature", "warm"}, cli::Mode::Error, "warm"},
        {{"--listen", "--temperature=nan"}, cli::Mode::Error, "nan"},
        {{"--listen", "--temperature"}, cli::Mode::Error, "--temperature"},
        {{"--listen", "--listen"}, cli::Mode::Error, "--listen"},
        {{"--listen=ja"}, cli::Mode::Error, "--listen"},
        {{"--listen", "a.wav"}, cli::Mode::Error, "a.wav"},
        {{"a.wav", "--listen", "--json"}, cli::Mode::Error, "a.wav"},
        {{"--listen", "--", "--json"}, cli::Mode::Error, "--json"},
        {{"--listen", "--measure", "a.wav"}, cli::Mode::Error, "--listen"},
        {{"--measure=a.wav", "-listen"}, cli::Mode::Error, "--measure"},
        {{"--listen", "--farbe"}, cli::Mode::Error, "--farbe"},
    };
    for (const Case& c : cases) {
        // The checks below do not print the arguments themselves; the trace adds them to every
        // failure within this pass of the loop.
        SCOPED_TRACE(testing::PrintToString(c.call));
        // argv holds pointers into the strings of c.call, which outlive it. The loop below must go
        // on taking its strings by reference, since pointers into copies would dangle. No null
        // pointer closes the array, so parse() has to stop at the count.
        std::vector<const char*> argv{"aurelix"};
        for (const std::string& argument : c.call)
            argv.push_back(argument.c_str());
        // The size includes the program's name, as argc does: the empty call is passed with a
        // count of 1.
        const cli::Request request = cli::parse(static_cast<int>(argv.size()), argv.data());
        ASSERT_EQ(request.mode, c.mode) << request.error;
        if (c.mode == cli::Mode::Error) {
            // In a refused row file holds the name to look for. An empty temperature has nothing
            // to quote, so its row looks for the bare pair »«.
            EXPECT_NE(request.error.find("»" + c.file + "«"), std::string::npos) << request.error;
            // The fields of a refused request are not compared, since here c.file is no file and
            // the row's temperature and json are only the defaults.
            continue;
        }
        EXPECT_TRUE(request.error.empty()) << request.error;
        // Help and Version rows come through here as well. For "--measure a.wav --help" the
        // expected file is empty, so a request for help must not carry the file that stood beside
        // it.
        EXPECT_EQ(request.file, c.file);
        // Exact equality is wanted: -0,125 and 12,5 are sums of powers of two, and the whole
        // numbers are exact as well, so a correct reading leaves no rounding error.
        EXPECT_EQ(request.temperature, c.temperature);
        EXPECT_EQ(request.json, c.json);
        if (c.mode == cli::Mode::Measure) {
            // A row without a list stands for one file, so files must then hold just that one.
            // With "a.wav --measure b.wav" the list starts with a.wav, and file is that first
            // entry, not the value of --measure.
            EXPECT_EQ(request.files, c.files.empty() ? std::vector<std::string>{c.file} : c.files);
        }
    }
}

// The texts name the program as it was called, without its folder.
TEST(CommandLineProgramName, IsTheFileNameOfTheFirstArgument)
{
    // The rows cover an absolute path, a relative one, a folder with a non-ASCII name, and a null
    // pointer, which must give the fixed name "aurelix".
    const struct {
        const char* argv0;
        std::string name;
    } cases[] = {
        {"/usr/bin/aurelix", "aurelix"},
        {"./build/app/aurelix-test", "aurelix-test"},
        {"Straße/messer", "messer"},
        {nullptr, "aurelix"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cli::programName(c.argv0), c.name) << (c.argv0 ? c.argv0 : "(none)");
        // The request is built by hand with nothing but its mode, so no parsing is involved: the
        // name must reach the help text through the second argument alone.
        const cli::Answer help = cli::answer({cli::Mode::Help}, cli::programName(c.argv0));
        // The blank after the name marks its end. Without it a text that says "aurelix-test" would
        // also pass where "aurelix" is expected.
        EXPECT_TRUE(help.out.starts_with("Aufruf: " + c.name + " ")) << help.out;
    }
}

// The process's bytes, UTF-8 as on Debian, are read unchanged: an umlaut in an unknown option is
// named as written, an empty argument is an empty file for the window.
TEST(CommandLineArguments, KeepEveryArgumentAndItsUmlauts)
{
    const char* argv[] = {"aurelix", "--größe=3", ""};
    const cli::Request request = cli::parse(2, argv);
    ASSERT_EQ(request.mode, cli::Mode::Error);
    // The name is cut at the = and keeps its umlaut byte for byte; the value 3 stays outside the
    // quotation marks.
    EXPECT_NE(request.error.find("»--größe«"), std::string::npos) << request.error;
    // An empty argument is not an error. Its request has the same mode and the same empty file as
    // a call without arguments.
    const char* empty[] = {"aurelix", ""};
    const cli::Request window = cli::parse(2, empty);
    ASSERT_EQ(window.mode, cli::Mode::Window) << window.error;
    EXPECT_TRUE(window.file.empty());
}

// A file's name that is not text in the locale's encoding (a Latin-1 "ä", the byte E4, under UTF-8)
// reaches the measurement and the window as the bytes the process was given, however it is written.
TEST(CommandLineArguments, FileNamesStayBytes)
{
    // The escape ends at the dot, which is no hexadecimal digit. E4 would begin a three-byte
    // sequence in UTF-8 and no continuation byte follows, so the name is not valid text. Both
    // strings are declared before the table because its rows keep pointers into them.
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
        // The argv goes straight to cli::parse, not through the helper with QStringList:
        // converting to QString would replace the byte E4, and the name could no longer be
        // compared.
        const cli::Request request = cli::parse(argc, c.argv.data());
        ASSERT_EQ(request.mode, c.mode) << c.argv.back() << request.error;
        // Compared as std::string, byte by byte. The failure message shows the first argument
        // after the program's name to tell the rows apart.
        EXPECT_EQ(request.file, name) << c.argv[1];
    }
}

} // namespace

// A call that an exception ends: only a failed allocation is the memory's message; any other fault
// says what it was. Each with the status of a bad call and nothing on stdout.
TEST(CommandLineFailedCall, OnlyAFailedAllocationIsTheMemorysMessage)
{
    // raise is a plain function pointer, which the lambdas convert to because they capture
    // nothing. said is the complete expected message, or null where only parts of it can be fixed.
    struct Case {
        const char* name;
        void (*raise)();
        const char* said;
    };
    // The text of a std::system_error is put together by the standard library from "thread" and
    // the system's description of the error code, so its row has no complete message to compare.
    // The last row throws an int, which has no text at all and must be reported as an unknown
    // fault.
    const Case cases[] = {
        {"bad_alloc", [] { throw std::bad_alloc(); }, "aurelix: Für den Aufruf reicht der Speicher nicht.\n"},
        {"thread", [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread"); },
         nullptr},
        {"runtime_error", [] { throw std::runtime_error("Plan fehlt"); }, "aurelix: Der Aufruf ist fehlgeschlagen (Plan fehlt).\n"},
        {"not_an_exception", [] { throw 7; }, "aurelix: Der Aufruf ist fehlgeschlagen (unbekannter Fehler).\n"},
    };
    for (const Case& c : cases) {
        // Declared outside the try block so that the answer made in the handler can still be
        // checked after it.
        cli::Answer answer;
        try {
            c.raise();
        } catch (...) {
            // failedCall() is given only the program's name, yet its message must quote "Plan
            // fehlt". It can get that only from the exception being handled, so it has to be
            // called inside the catch block. The handler catches everything because one row throws
            // an int.
            answer = cli::failedCall("aurelix");
        }
        EXPECT_EQ(answer.status, cli::UsageError) << c.name;
        EXPECT_TRUE(answer.out.empty()) << c.name;
        if (c.said) {
            EXPECT_EQ(answer.err, c.said) << c.name;
        } else {
            // A thread that could not be started is a shortage too, but not of memory, so the word
            // for memory must not appear in the message.
            EXPECT_EQ(answer.err.find("Speicher"), std::string::npos) << c.name << ": " << answer.err;
            // Only the beginning is compared, up to the text given when the exception was made;
            // the wording after it depends on the library and the system.
            EXPECT_NE(answer.err.find("Der Aufruf ist fehlgeschlagen (thread"), std::string::npos) << c.name << ": " << answer.err;
        }
    }
}
