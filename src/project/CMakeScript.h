#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The commands of a CMakeLists.txt as CMake's parser splits them: comments
// (also bracket comments) dropped, quoted arguments with their escapes
// resolved, bracket arguments taken as written, unquoted arguments split
// into list items at ';'. Variable references (${NAME}, $ENV{NAME}) are
// left as written: nothing is evaluated, and no condition is looked at, so a
// command inside an if() block counts as if the block ran.
struct CMakeCommand
{
    QString Name; // in lower case: CMake's command names ignore case
    QStringList Arguments;
};

QList<CMakeCommand> ReadCMakeCommands(QStringView Text);
