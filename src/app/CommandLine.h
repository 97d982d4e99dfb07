#pragma once

#include <QString>
#include <QStringList>

// What the program's command line asks for. The arguments are those that
// remain once the application object has taken the options of its own
// (-platform, -style, ...); the first is the program.
struct CommandLine
{
    enum class Action
    {
        Run,     // start the window, opening File when one is given
        Help,    // print Text to standard output and end with code 0
        Version, // print Text to standard output and end with code 0
        Refused  // print Text, the reason and the usage, to standard error; end with code 2
    };
    Action What = Action::Run;
    QString File; // the table file to open, absolute; empty for none
    QString Text;
};

// Reads the command line: --help (-h), --version (-v) and at most one table
// file. Needs an application object for the program's name and version.
CommandLine ParseCommandLine(const QStringList &Arguments);

// Whether Arguments ask only for help or the version, which need no display.
bool AsksForHelpOrVersion(const QStringList &Arguments);

// Whether this process can reach a display: on Linux and other X11 or
// Wayland systems, a display or another Qt platform named in the
// environment or on the command line.
bool HasDisplay(const QStringList &Arguments);

// The one line that says there is no display and how to start the program
// on a virtual X server.
QString NoDisplayMessage(const QString &Program);
