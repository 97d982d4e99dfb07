#pragma once

#include <QString>

// The running program's semantic version, "1.0.0" for the file version 1.0.0.0.
QString ProgramVersion();

// The release serial built into the program.
quint64 ProgramReleaseSerial();

// The platform name under which the update description lists this build's
// download: "linux-x86_64", "windows-x86_64", otherwise "<os>-<cpu>".
QString CurrentPlatformName();

// When the command line is exactly "<program> --version", prints the program's
// version and a newline to standard output and returns true: the caller then
// ends with exit code 0. Needs no application object.
bool HandleVersionOption(int argc, char **argv);
