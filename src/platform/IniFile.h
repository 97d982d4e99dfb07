#pragma once

#include <QString>
#include <stdexcept>

// A write to an INI file that failed: "Unable to write to <file name>".
class EIniFileException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// An INI file of sections and entries, read and written the way the
// profile functions of Windows do: every read looks at the file, every
// write changes it at once. Section and entry names compare without regard
// to case; lines end at CR LF, LF or CR alone. A write replaces the file
// atomically under the settings lock (see SettingsLock), changing the one
// line of its entry and keeping every other byte of the file as it was: a
// file in UTF-16 (with its byte order mark) stays UTF-16, text in any other
// encoding stays as it was. A file that cannot be read (see SettingsFile)
// reads as empty and is never written over.
class IniFile
{
public:
    explicit IniFile(const QString &FileName);

    QString FileName() const { return FFileName; }

    // The default stands for a missing file, section or entry and for an
    // entry that is not a decimal integer.
    int ReadInteger(const QString &Section, const QString &Ident, int Default) const;
    // Raises EIniFileException "Unable to write to <file name>" when the file
    // cannot be written.
    void WriteInteger(const QString &Section, const QString &Ident, int Value);

private:
    QString FFileName;
};
