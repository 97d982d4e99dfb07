#pragma once

#include <QString>
#include <optional>

// Reading the files of a project without ever waiting on one or touching
// anything that is not a plain file: a named pipe or a device where a
// project file should be is reported, never opened for reading.

// The largest project file that is read; an sdkconfig is some 100 KB.
inline constexpr qint64 MaxProjectFileBytes = 1024 * 1024;

// What reading one file gave.
struct ProjectFileText
{
    enum class State
    {
        Absent,
        Read,
        Unreadable
    };
    State state = State::Absent;
    QString text;   // Read: the file's text, a leading byte order mark kept as U+FEFF
    QString reason; // Unreadable: why, to follow the file's name ("it is a named pipe (FIFO)")
};

// Reads Path as UTF-8 text: a regular file (also through a symbolic link)
// of at most MaxProjectFileBytes, without NUL bytes. Never blocks and never
// throws; a missing file is Absent, anything else that is not such a file
// is Unreadable with the reason.
ProjectFileText ReadProjectFile(const QString &Path);

// The size of the regular file at Path; nothing when there is none there.
std::optional<qint64> RegularFileSize(const QString &Path);
