#include "CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

namespace {

struct Parser
{
    QCommandLineParser Options;
    QCommandLineOption Help;
    QCommandLineOption Version;

    Parser()
        : Help({QStringLiteral("h"), QStringLiteral("help")},
               QStringLiteral("Displays this help and ends.")),
          Version({QStringLiteral("v"), QStringLiteral("version")},
                  QStringLiteral("Displays the version and ends."))
    {
        Options.addOption(Help);
        Options.addOption(Version);
        Options.setApplicationDescription(
            QStringLiteral("Builds ESP-IDF partition tables and shows their flash map."));
        Options.addPositionalArgument(
            QStringLiteral("file"),
            QStringLiteral("A partition table to open (partitions.csv, or a binary table), as "
                           "Open… does."),
            QStringLiteral("[file]"));
    }
};

} // namespace

CommandLine ParseCommandLine(const QStringList &Arguments)
{
    Parser parser;
    CommandLine result;
    if (!parser.Options.parse(Arguments)) {
        result.What = CommandLine::Action::Refused;
        result.Text =
            parser.Options.errorText() + QLatin1String("\n\n") + parser.Options.helpText();
        return result;
    }
    if (parser.Options.isSet(parser.Help)) {
        result.What = CommandLine::Action::Help;
        result.Text = parser.Options.helpText();
        return result;
    }
    if (parser.Options.isSet(parser.Version)) {
        result.What = CommandLine::Action::Version;
        result.Text = QCoreApplication::applicationVersion() + QLatin1Char('\n');
        return result;
    }
    const QStringList files = parser.Options.positionalArguments();
    if (files.size() > 1) {
        result.What = CommandLine::Action::Refused;
        result.Text = QStringLiteral("Only one file can be opened, not %1.\n\n").arg(files.size()) +
                      parser.Options.helpText();
        return result;
    }
    if (!files.isEmpty())
        result.File = QFileInfo(files.first()).absoluteFilePath();
    return result;
}

bool AsksForHelpOrVersion(const QStringList &Arguments)
{
    Parser parser;
    return parser.Options.parse(Arguments) &&
           (parser.Options.isSet(parser.Help) || parser.Options.isSet(parser.Version));
}

bool HasDisplay(const QStringList &Arguments)
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    Q_UNUSED(Arguments);
    return true;
#else
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
           Arguments.contains(QLatin1String("-platform"));
#endif
}

QString NoDisplayMessage(const QString &Program)
{
    return QStringLiteral("%1: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                          "start it on a virtual X server: xvfb-run -s '-screen 0 1280x800x24' "
                          "%1")
        .arg(Program);
}
