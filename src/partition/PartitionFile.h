#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Table files: what the program saves and opens as partitions.csv.

// The largest table file that is read: far more than any partition table.
inline constexpr qint64 MaxPartitionFileBytes = 1024 * 1024;

// The text of a table file: every line followed by LF.
QString PartitionFileText(const QStringList &Lines);

// Writes Text as UTF-8 to Path, all or nothing: the file appears complete
// or not at all, and a file already there is replaced only by a complete
// new one. A symbolic link at Path stays and the file it leads to is
// replaced. Anything there other than a regular file or a link to one (a
// FIFO, a socket, a device, a folder, a loop of links) is refused and
// nothing is written. Throws PartitionError naming the path and the reason.
void WritePartitionFile(const QString &Path, const QString &Text);

// The bytes of a table file. Throws PartitionError naming the path and the
// reason when the file cannot be read, is no regular file (a FIFO, a
// socket, a device or a folder, which is never waited on) or is larger
// than MaxPartitionFileBytes.
QByteArray ReadPartitionFile(const QString &Path);
