#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Table files: what the program saves and opens as partitions.csv.

// The largest table file that is read: far more than any partition table.
inline constexpr qint64 MaxPartitionFileBytes = 1024 * 1024;

// The text of a table file: every line followed by LF.
QString PartitionFileText(const QStringList &Lines);

// Writes Bytes to Path, all or nothing: the file appears complete or not at
// all, and a file already there is replaced only by a complete new one. A
// symbolic link at Path stays and the file it leads to is replaced. Anything
// there other than a regular file or a link to one (a FIFO, a socket, a
// device, a folder, a loop of links) is refused and nothing is written.
// Throws PartitionError naming the path and the reason.
void WritePartitionFileBytes(const QString &Path, const QByteArray &Bytes);

// Writes Text as UTF-8, all or nothing as above.
void WritePartitionFile(const QString &Path, const QString &Text);

// The bytes of a table file. A larger file than MaxPartitionFileBytes is a
// dump of a board's flash when it starts with a binary table
// (IsPartitionBinary): its first MaxPartitionFileBytes bytes are given, far
// more than the table. Throws PartitionError naming the path and the reason
// when the file cannot be read, is no regular file (a FIFO, a socket, a
// device or a folder, which is never waited on), or is larger and not such a
// dump.
QByteArray ReadPartitionFile(const QString &Path);
