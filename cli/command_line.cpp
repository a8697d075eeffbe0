// SPDX-License-Identifier: GPL-3.0-or-later
#include "command_line.h"

#include "resources/version.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>

#include <algorithm>
#include <utility>

namespace cli {

namespace {

// The program's own options. A new option is a row here and, where it asks for a mode of its
// own, a line in parse().
struct OptionRow {
    QStringList names;
    QString valueName; // empty for a switch
    QString description;
};

const QList<OptionRow>& ownOptions()
{
    static const QList<OptionRow> rows = {
        {{QStringLiteral("h"), QStringLiteral("help")}, {}, QStringLiteral("Zeigt diese Hilfe an.")},
        {{QStringLiteral("v"), QStringLiteral("version")}, {}, QStringLiteral("Zeigt Name und Version an.")},
        {{QStringLiteral("measure")}, QStringLiteral("datei"),
         QStringLiteral("Misst die Geschwindigkeit der Vorbeifahrt in der Tondatei, ohne Fenster.")},
        {{QStringLiteral("temperature")}, QStringLiteral("°C"),
         QStringLiteral("Lufttemperatur der Messung (Vorgabe 20 °C, von -50 bis 60).")},
        {{QStringLiteral("json")}, {}, QStringLiteral("Gibt das Ergebnis der Messung als JSON-Objekt aus.")},
    };
    return rows;
}

// The options of Qt's application object, left to it: those with a value, and the switches.
const QStringList QtValueOptions = {
    QStringLiteral("platform"), QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
    QStringLiteral("plugin"), QStringLiteral("qwindowgeometry"), QStringLiteral("qwindowicon"),
    QStringLiteral("qwindowtitle"), QStringLiteral("display"), QStringLiteral("geometry"),
    QStringLiteral("style"), QStringLiteral("stylesheet"), QStringLiteral("session"),
    QStringLiteral("qmljsdebugger"),
};
const QStringList QtSwitches = {
    QStringLiteral("reverse"), QStringLiteral("widgetcount"), QStringLiteral("nograb"),
    QStringLiteral("dograb"), QStringLiteral("sync"),
};

// An option's name as written on the command line: "-h", "--help".
QString dashed(const QString& name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// The name an argument gives, without its dashes and its "=value"; empty for one that is no
// option.
QString optionName(const QString& argument)
{
    if (!argument.startsWith(QLatin1Char('-')) || argument == QStringLiteral("-"))
        return {};
    const qsizetype start = argument.startsWith(QStringLiteral("--")) ? 2 : 1;
    const qsizetype end = argument.indexOf(QLatin1Char('='));
    return argument.mid(start, end < 0 ? -1 : end - start);
}

bool takesValue(const QString& name)
{
    if (QtValueOptions.contains(name))
        return true;
    return std::any_of(ownOptions().begin(), ownOptions().end(), [&](const OptionRow& row) {
        return row.names.contains(name) && !row.valueName.isEmpty();
    });
}

// The German message for what QCommandLineParser refused: an unknown option, a missing value,
// a value given to a switch. Its own texts are English.
QString describeError(const QCommandLineParser& parser, const QStringList& arguments)
{
    const QStringList unknown = parser.unknownOptionNames();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QStringLiteral("--"))
            break;
        const QString name = optionName(argument);
        if (name.isEmpty())
            continue;
        const QString written = argument.left(argument.indexOf(QLatin1Char('=')));
        if (unknown.contains(name))
            return QStringLiteral("Unbekannte Option »%1«.").arg(written);
        const bool hasValue = argument.contains(QLatin1Char('='));
        if (takesValue(name)) {
            if (hasValue)
                continue;
            if (i + 1 == arguments.size())
                return QStringLiteral("Der Option »%1« fehlt ihr Wert.").arg(written);
            ++i; // its value
        } else if (hasValue) {
            return QStringLiteral("Die Option »%1« nimmt keinen Wert an.").arg(written);
        }
    }
    return QStringLiteral("Die Befehlszeile ist nicht lesbar (%1).").arg(parser.errorText());
}

// Where the file's name stands among the arguments: the argument's index and the characters before
// the name in it ("--measure=" or none); {-1, 0} where there is none. The measurement's file is the
// value of --measure, the window's the first argument that is no option or an option's value.
std::pair<qsizetype, qsizetype> fileArgument(const QStringList& arguments, bool measuring)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QStringLiteral("--"))
            return {measuring || i + 1 == arguments.size() ? -1 : i + 1, 0};
        const QString name = optionName(argument);
        if (name.isEmpty()) {
            if (!measuring)
                return {i, 0};
            continue;
        }
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        if (measuring && name == QStringLiteral("measure"))
            return equals < 0 ? std::pair<qsizetype, qsizetype>{i + 1, 0} : std::pair<qsizetype, qsizetype>{i, equals + 1};
        if (takesValue(name) && equals < 0)
            ++i;
    }
    return {-1, 0};
}

QString helpText(const QString& program)
{
    QStringList columns;
    for (const OptionRow& row : ownOptions()) {
        QStringList names;
        for (const QString& name : row.names)
            names << dashed(name);
        QString column = names.join(QStringLiteral(", "));
        if (!row.valueName.isEmpty())
            column += QStringLiteral(" <%1>").arg(row.valueName);
        columns << column;
    }
    qsizetype width = 0;
    for (const QString& column : columns)
        width = std::max(width, column.size());

    QString text = QStringLiteral("Aufruf: %1 [Optionen] [Tondatei]\n\n").arg(program);
    text += QStringLiteral(AURELIX_INTERNAL_NAME " – Echtzeit-Spektrumanalyse und Geschwindigkeitsmessung "
                                                 "über den Dopplereffekt.\n"
                                                 "Ohne Optionen öffnet sich das Fenster; mit einer Tondatei spielt es\n"
                                                 "diese statt des Standardeingangs ab. --measure misst eine Tondatei\n"
                                                 "ohne Fenster und schreibt eine Zeile; Rückgabewert 0: gemessen,\n"
                                                 "1: keine Vorbeifahrt messbar, 2: Datei oder Aufruf fehlerhaft.\n\n"
                                                 "Optionen:\n");
    for (qsizetype i = 0; i < columns.size(); ++i)
        text += QStringLiteral("  %1  %2\n").arg(columns[i].leftJustified(width), ownOptions()[i].description);
    text += QStringLiteral("\nDie Optionen von Qt (etwa -platform oder -style) gehen an das Fenster weiter.\n");
    return text;
}

QString versionText()
{
    return QStringLiteral(AURELIX_INTERNAL_NAME " " AURELIX_FILE_VERSION "\n"
                                                "Lizenz: GPL-3.0-or-later\n");
}

// The file's name from the arguments as the process got them; empty without them.
QByteArray fileBytes(const QStringList& arguments, const QList<QByteArray>& bytes, bool measuring)
{
    const auto [index, from] = fileArgument(arguments, measuring);
    if (index < 0 || index >= bytes.size() || bytes.size() != arguments.size())
        return {};
    // The characters before the name are ASCII: as many bytes.
    return bytes[index].mid(from);
}

} // namespace

Request parse(const QStringList& arguments, const QList<QByteArray>& bytes)
{
    QCommandLineParser parser;
    // "-platform" is one option, as Qt's application object reads it, not "-p -l -a ...".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const OptionRow& row : ownOptions())
        parser.addOption(QCommandLineOption(row.names, row.description, row.valueName));
    for (const QString& name : QtValueOptions) {
        QCommandLineOption option(name, QString(), QStringLiteral("wert"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const QString& name : QtSwitches) {
        QCommandLineOption option(name, QString());
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    if (!parser.parse(arguments))
        return {Mode::Error, describeError(parser, arguments)};
    // Each of the program's options at most once: of two files or two temperatures neither is
    // silently the one meant.
    const QStringList given = parser.optionNames();
    for (const OptionRow& row : ownOptions()) {
        const auto times = std::count_if(given.begin(), given.end(), [&](const QString& name) { return row.names.contains(name); });
        if (times > 1)
            return {Mode::Error, QStringLiteral("Die Option »%1« ist mehrfach angegeben.").arg(dashed(row.names.back()))};
    }
    // One sound file may follow the options: the window opens it as its source.
    const QStringList files = parser.positionalArguments();
    const bool measuring = parser.isSet(QStringLiteral("measure"));
    if (files.size() > (measuring ? 0 : 1))
        return {Mode::Error, QStringLiteral("Unerwartetes Argument »%1«.").arg(files.at(measuring ? 0 : 1))};
    if (parser.isSet(QStringLiteral("help")))
        return {Mode::Help, {}};
    if (parser.isSet(QStringLiteral("version")))
        return {Mode::Version, {}};
    if (!parser.isSet(QStringLiteral("measure"))) {
        for (const QString& name : {QStringLiteral("temperature"), QStringLiteral("json")})
            if (parser.isSet(name))
                return {Mode::Error, QStringLiteral("Die Option »--%1« gilt nur mit »--measure«.").arg(name)};
        Request window;
        if (!files.isEmpty())
            window.file = files.first();
        window.fileName = fileBytes(arguments, bytes, false);
        return window;
    }
    Request request{Mode::Measure, {}};
    request.file = parser.value(QStringLiteral("measure"));
    request.fileName = fileBytes(arguments, bytes, true);
    if (request.file.isEmpty())
        return {Mode::Error, QStringLiteral("Der Option »--measure« fehlt die Datei.")};
    request.json = parser.isSet(QStringLiteral("json"));
    if (parser.isSet(QStringLiteral("temperature"))) {
        // A decimal comma as a German keyboard gives it, or a point.
        const QString text = parser.value(QStringLiteral("temperature"));
        bool ok = false;
        const double celsius = QString(text).replace(QLatin1Char(','), QLatin1Char('.')).trimmed().toDouble(&ok);
        if (!ok || !(celsius >= MinTemperature && celsius <= MaxTemperature))
            return {Mode::Error, QStringLiteral("Die Temperatur »%1« ist keine Zahl von %2 bis %3 °C.")
                                     .arg(text).arg(MinTemperature).arg(MaxTemperature)};
        request.temperature = celsius;
    }
    return request;
}

MeasureRequest measureRequest(const Request& request)
{
    return {(request.fileName.isEmpty() ? QFile::encodeName(request.file) : request.fileName).toStdString(), request.temperature,
            request.json};
}

Answer answer(const Request& request, const QString& program)
{
    const auto text = [](const QString& s) { return s.toStdString(); };
    switch (request.mode) {
    case Mode::Window:
        return {};
    case Mode::Help:
        return {0, text(helpText(program)), {}};
    case Mode::Version:
        return {0, text(versionText()), {}};
    case Mode::Error:
        return {UsageError, {}, text(QStringLiteral("%1: %2 »%1 --help« zeigt die Optionen.\n").arg(program, request.error))};
    case Mode::Measure:
        return {};
    }
    return {};
}

QString programName(const QStringList& arguments)
{
    return QString::fromStdString(cli::programName(arguments.isEmpty() ? nullptr : QFile::encodeName(arguments.first()).constData()));
}

QList<QByteArray> argumentBytes(int argc, const char* const* argv)
{
    QList<QByteArray> list;
    for (int i = 0; i < argc; ++i)
        list << QByteArray(argv[i]);
    return list;
}

QStringList arguments(int argc, const char* const* argv)
{
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list << QString::fromLocal8Bit(argv[i]);
    return list;
}

} // namespace cli
