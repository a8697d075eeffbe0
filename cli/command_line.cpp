// SPDX-License-Identifier: GPL-3.0-or-later
#include "command_line.h"

#include "analysis/air.h"
#include "resources/version.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace cli {

namespace {

// The program's own options. A new option is a row here and, where it asks for a mode of its
// own, a line in parse().
struct OptionRow {
    std::vector<std::string_view> names;
    std::string_view valueName; // empty for a switch
    std::string description;
};

// A number of the help's and the messages' texts, as short as it goes: "-50", "60".
std::string shortNumber(double v)
{
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    return std::string(text, end);
}

const std::vector<OptionRow>& ownOptions()
{
    static const std::vector<OptionRow> rows = {
        {{"h", "help"}, {}, "Zeigt diese Hilfe an."},
        {{"v", "version"}, {}, "Zeigt Name und Version an."},
        {{"measure"}, "datei", "Misst jede Vorbeifahrt in der Tondatei, ohne Fenster."},
        {{"temperature"}, "°C", "Lufttemperatur der Messung (Vorgabe " + shortNumber(DefaultTemperature) + " °C, von "
                                    + shortNumber(sa::MinAirTemperature) + " bis " + shortNumber(sa::MaxAirTemperature) + ")."},
        {{"json"}, {}, "Gibt jede Vorbeifahrt als JSON-Objekt auf einer Zeile aus (mit »file« und »pass_s«)."},
        {{"listen"}, {}, "Hört am Standardeingang zu, ohne Fenster: je Vorbeifahrt eine Zeile."},
    };
    return rows;
}

// The options of Qt's application object, left to it: those with a value, and the switches.
constexpr std::string_view QtValueOptions[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon", "qwindowtitle",
    "display",  "geometry",           "style",         "stylesheet", "session",      "qmljsdebugger",
};
constexpr std::string_view QtSwitches[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// The row of one of the program's own options; nothing for any other name.
const OptionRow* ownOption(std::string_view name)
{
    for (const OptionRow& row : ownOptions())
        if (std::find(row.names.begin(), row.names.end(), name) != row.names.end())
            return &row;
    return nullptr;
}

bool known(std::string_view name)
{
    return ownOption(name) || std::find(std::begin(QtValueOptions), std::end(QtValueOptions), name) != std::end(QtValueOptions)
           || std::find(std::begin(QtSwitches), std::end(QtSwitches), name) != std::end(QtSwitches);
}

bool takesValue(std::string_view name)
{
    if (std::find(std::begin(QtValueOptions), std::end(QtValueOptions), name) != std::end(QtValueOptions))
        return true;
    const OptionRow* row = ownOption(name);
    return row && !row->valueName.empty();
}

// An option's name as written on the command line: "-h", "--help".
std::string dashed(std::string_view name)
{
    return (name.size() == 1 ? "-" : "--") + std::string(name);
}

std::string quoted(std::string_view text)
{
    return "»" + std::string(text) + "«";
}

Request refused(std::string message)
{
    return {Mode::Error, std::move(message)};
}

// Characters of a UTF-8 text (continuation bytes not counted), for columns of help.
std::size_t characters(std::string_view text)
{
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The white space a text's ends may carry: ASCII's and Unicode's spaces and separators, in UTF-8.
std::string_view trimmedSpace(std::string_view text)
{
    constexpr std::string_view spaces[] = {
        " ",  "\t", "\n", "\v", "\f", "\r", "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
        "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
    };
    for (bool cut = true; cut;) {
        cut = false;
        for (const std::string_view space : spaces) {
            if (text.starts_with(space)) {
                text.remove_prefix(space.size());
                cut = true;
            }
            if (text.ends_with(space)) {
                text.remove_suffix(space.size());
                cut = true;
            }
        }
    }
    return text;
}

// A temperature as a German keyboard writes it, with a decimal comma, or with a point: an optional
// sign, digits with at most one point among or around them, an optional exponent; white space at
// the ends is left out. Nothing for anything else.
std::optional<double> temperatureValue(std::string_view text)
{
    std::string number(trimmedSpace(text));
    std::replace(number.begin(), number.end(), ',', '.');
    // One sign (from_chars takes no '+'), then a digit or the point: from_chars would also take
    // "inf" and "nan", which are no temperature anyway.
    std::string_view digits = number;
    const bool negative = digits.starts_with('-');
    if (negative || digits.starts_with('+'))
        digits.remove_prefix(1);
    if (digits.empty() || !(std::isdigit(static_cast<unsigned char>(digits.front())) || digits.front() == '.'))
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return negative ? -value : value;
}

std::string helpText(const std::string& program)
{
    std::vector<std::string> columns;
    for (const OptionRow& row : ownOptions()) {
        std::string column;
        for (const std::string_view name : row.names)
            column += (column.empty() ? "" : ", ") + dashed(name);
        if (!row.valueName.empty())
            column += " <" + std::string(row.valueName) + ">";
        columns.push_back(std::move(column));
    }
    std::size_t width = 0;
    for (const std::string& column : columns)
        width = std::max(width, characters(column));

    std::string text = "Aufruf: " + program + " [Optionen] [Tondatei]\n"
                       "        " + program + " --measure <datei> [<datei> …] [Optionen]\n"
                       "        " + program + " --listen [--json] [--temperature <°C>]\n\n";
    text += AURELIX_INTERNAL_NAME " – Echtzeit-Spektrumanalyse und Geschwindigkeitsmessung "
            "über den Dopplereffekt.\n"
            "Ohne Optionen öffnet sich das Fenster; mit einer Tondatei spielt es\n"
            "diese statt des Standardeingangs ab. --measure sucht ohne Fenster\n"
            "jede Vorbeifahrt in der Tondatei und schreibt je Vorbeifahrt eine\n"
            "Zeile, in zeitlicher Folge; eine gefundene, aber nicht messbare mit\n"
            "ihrem Grund. Eine Datei ohne Vorbeifahrt gibt eine Zeile mit dem\n"
            "Grund auf der Fehlerausgabe. Rückgabewert 0: mindestens eine\n"
            "Vorbeifahrt gemessen, 1: keine messbar, 2: Datei oder Aufruf\n"
            "fehlerhaft. Mehrere Tondateien misst --measure nebeneinander, in der\n"
            "gegebenen Reihenfolge, jede Zeile mit dem Namen ihrer Datei vorn;\n"
            "Rückgabewert ist dann der schlechteste unter den Dateien.\n"
            "--listen nimmt den Standardeingang ohne Fenster auf und schreibt jede\n"
            "Vorbeifahrt, sobald sie gemessen ist, als Zeile mit der Uhrzeit vorn (mit\n"
            "--json unter »time« statt »pass_s«), bis SIGINT (Strg+C) oder SIGTERM;\n"
            "Rückgabewert 0. Ist der Tonserver nicht da oder geht er verloren, sagt\n"
            "es eine Meldung, und die Aufnahme versucht es jede Sekunde wieder.\n\n"
            "Optionen:\n";
    for (std::size_t i = 0; i < columns.size(); ++i)
        text += "  " + columns[i] + std::string(width - characters(columns[i]), ' ') + "  "
                + ownOptions()[i].description + "\n";
    text += "\nDie Optionen von Qt (etwa -platform oder -style) gehen an das Fenster weiter.\n";
    return text;
}

std::string versionText()
{
    return AURELIX_INTERNAL_NAME " " AURELIX_FILE_VERSION "\n"
           "Lizenz: GPL-3.0-or-later\n";
}

// An option as given: its name (the row's last name for the program's own, so that "-h" and
// "--help" are one), and its value where it takes one.
struct Given {
    std::string_view name;
    std::string_view value;
};

} // namespace

// The arguments are read as Qt's application object reads its own: an option with one dash or
// two ("-platform", "--help"), its value after "=" or as the next argument, whatever that holds;
// "-" alone is a file, "--" ends the options. What is not understood is said for the first
// argument that shows it.
Request parse(const std::vector<std::string>& arguments)
{
    std::vector<Given> given;
    std::vector<std::string_view> files;
    std::vector<std::string_view> inOrder; // the files and the value of --measure, as they stand
    bool options = true;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (!options || !argument.starts_with('-') || argument == "-") {
            files.push_back(argument);
            inOrder.push_back(argument);
            continue;
        }
        if (argument == "--") {
            options = false;
            continue;
        }
        const std::size_t equals = argument.find('=');
        const std::string_view written = argument.substr(0, equals);
        const std::string_view name = written.substr(written.starts_with("--") ? 2 : 1);
        // An option without a name ("--=x") is named whole.
        if (name.empty())
            return refused("Unbekannte Option " + quoted(argument) + ".");
        if (!known(name))
            return refused("Unbekannte Option " + quoted(written) + ".");
        std::string_view value;
        if (takesValue(name)) {
            if (equals != std::string_view::npos)
                value = argument.substr(equals + 1);
            else if (i + 1 == arguments.size())
                return refused("Der Option " + quoted(written) + " fehlt ihr Wert.");
            else
                value = arguments[++i];
        } else if (equals != std::string_view::npos) {
            return refused("Die Option " + quoted(written) + " nimmt keinen Wert an.");
        }
        const OptionRow* row = ownOption(name);
        given.push_back({row ? row->names.back() : name, value});
        if (given.back().name == "measure")
            inOrder.push_back(value);
    }

    // Each of the program's options at most once: of two files or two temperatures neither is
    // silently the one meant.
    const auto find = [&given](std::string_view name) -> const Given* {
        const auto at = std::find_if(given.begin(), given.end(), [name](const Given& g) { return g.name == name; });
        return at == given.end() ? nullptr : &*at;
    };
    for (const OptionRow& row : ownOptions()) {
        const std::string_view name = row.names.back();
        if (std::count_if(given.begin(), given.end(), [name](const Given& g) { return g.name == name; }) > 1)
            return refused("Die Option " + quoted(dashed(name)) + " ist mehrfach angegeben.");
    }
    // One sound file may follow the options: the window opens it as its source. A measurement
    // takes any number.
    const Given* measure = find("measure");
    const Given* listen = find("listen");
    if (listen && !files.empty() && !measure)
        return refused("Unerwartetes Argument " + quoted(files.front()) + ": " + quoted("--listen") + " nimmt den Standardeingang auf.");
    if (!measure && files.size() > 1)
        return refused("Unerwartetes Argument " + quoted(files.at(1)) + ".");
    if (find("help"))
        return {Mode::Help};
    if (find("version"))
        return {Mode::Version};
    if (measure && listen)
        return refused("Die Optionen " + quoted("--measure") + " und " + quoted("--listen") + " schließen einander aus.");
    if (!measure && !listen) {
        for (const std::string_view name : {"temperature", "json"})
            if (find(name))
                return refused("Die Option " + quoted(dashed(name)) + " gilt nur mit " + quoted("--measure") + " oder "
                               + quoted("--listen") + ".");
        Request window;
        if (!files.empty())
            window.file = std::string(files.front());
        return window;
    }
    if (measure && measure->value.empty())
        return refused("Der Option " + quoted("--measure") + " fehlt die Datei.");
    Request request{measure ? Mode::Measure : Mode::Listen};
    if (measure) {
        request.files.assign(inOrder.begin(), inOrder.end());
        request.file = request.files.front();
    }
    request.json = find("json") != nullptr;
    if (const Given* temperature = find("temperature")) {
        const std::optional<double> celsius = temperatureValue(temperature->value);
        if (!celsius || !sa::airTemperature(*celsius))
            return refused("Die Temperatur " + quoted(temperature->value) + " ist keine Zahl von "
                           + shortNumber(sa::MinAirTemperature) + " bis " + shortNumber(sa::MaxAirTemperature) + " °C.");
        request.temperature = *celsius;
    }
    return request;
}

Request parse(int argc, const char* const* argv)
{
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.emplace_back(argv[i] ? argv[i] : "");
    return parse(arguments);
}

Answer answer(const Request& request, const std::string& program)
{
    switch (request.mode) {
    case Mode::Window:
    case Mode::Measure:
    case Mode::Listen:
        return {};
    case Mode::Help:
        return {0, helpText(program), {}};
    case Mode::Version:
        return {0, versionText(), {}};
    case Mode::Error:
        return {UsageError, {}, program + ": " + request.error + " »" + program + " --help« zeigt die Optionen.\n"};
    }
    return {};
}

} // namespace cli
