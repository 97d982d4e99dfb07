#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFileDevice>
#include <QString>
#include <functional>

class QIODevice;

// A file the program keeps its settings in, the hive or an INI file, as it
// was read. How it was read decides whether it may be replaced: a file that
// could not be read never is, as the other programs' settings in it would
// be lost.
struct SettingsFile
{
    enum Status
    {
        // Nothing there, or a symbolic link to nothing: a new file may be
        // made.
        Missing,
        // A regular file, read whole.
        Read,
        // Something that could not be read: a file the user may not read, a
        // FIFO, a socket, a device, a folder, a loop of links.
        Unreadable
    };

    Status State = Missing;
    QByteArray Bytes;

    // Reads the file at Path, links followed. It never waits: a FIFO or a
    // device is refused before it is read, also one that takes the file's
    // place while it is opened.
    static SettingsFile Load(const QString &Path);

    // Replaces the file at Path atomically with what Write puts out; false
    // when Write fails or the file is not replaced. A file that Load found
    // Unreadable (LoadedAs), or that is no regular file now, is never
    // replaced. A symbolic link stays, and the file it leads to, found as
    // the system follows the link, is replaced. That file keeps its mode; a
    // new one gets NewFilePermissions when they are given.
    static bool Replace(const QString &Path, Status LoadedAs,
                        const std::function<bool(QIODevice &)> &Write,
                        QFileDevice::Permissions NewFilePermissions = {});
};

// Text read as UTF-16 into UTF-8; an unpaired surrogate keeps its three-byte
// form, so that writing the text back gives the same code units.
QByteArray Utf16ToUtf8(QByteArrayView Raw, bool BigEndian);
// The reverse of Utf16ToUtf8; bytes that are no UTF-8 become U+FFFD.
QByteArray Utf8ToUtf16(QByteArrayView Text, bool BigEndian);
