#pragma once

#include "EspIdfSyntax.h"
#include "PartitionFile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The reader of partitions.csv files. It reads a table the way ESP-IDF's
// partition tool reads it when the project is built: comment lines starting
// with '#', blank lines, a byte order mark, fields split at commas and
// trimmed, numbers in decimal or with a 0x/0o/0b prefix followed by any
// number of K or M suffixes, type and subtype keywords in any letter case,
// an empty offset (ESP-IDF places the partition itself), a negative size (the
// partition's end address) and an optional flags column. Lines are counted
// as ESP-IDF counts them.

// One partition line of the file.
struct PartitionCsvEntry
{
    int LineNumber = 0; // 1-based
    QString Name;
    int Type = 0;
    int SubType = 0;     // an empty subtype field of a non-app partition is "undefined"
    QString SubTypeText; // the subtype field as written
    // The offset field; absent when it is empty, and for the primary
    // bootloader and the primary partition table, whose places ESP-IDF takes
    // from the build's settings.
    std::optional<qint64> Offset;
    // Where ESP-IDF puts the partition: Offset when given, else the end of the
    // partition before it rounded up to 64 KB for an app and 4 KB for any other
    // type; where a build for the ESP32 puts the primary bootloader (0x1000)
    // and the primary partition table (0x8000).
    std::optional<qint64> PlacedOffset;
    // In bytes; a negative size field is the end address and has been turned
    // into the size. Bootloader and partition table entries have ESP-IDF's own
    // sizes, which ignore the field: the ESP32's bootloader (0x1000 up to the
    // table at 0x8000) and one 4 KB sector for the table.
    qint64 Size = 0;
    // The size field was negative: the partition ends at PlacedOffset + Size
    // wherever ESP-IDF places it, and its size follows its start.
    bool SizeFromEnd = false;
    QStringList Flags; // "encrypted", "readonly", as written
};

// Reads the partition lines of a partitions.csv file, in file order. The
// bytes are UTF-8, or UTF-16 or UTF-32 marked by a byte order mark as ESP-IDF
// detects them. Environment variables ($NAME, ${NAME}), which ESP-IDF
// expands from the build's environment, are refused: this program does not
// see that environment. The table is read as a build for the ESP32 with
// ESP-IDF's default settings reads it: the bootloader at 0x1000, the
// partition table at 0x8000, and no recovery bootloader, whose place such a
// build does not give (the line is refused).
//
// Throws PartitionError for a file that is not a partition table: larger than
// MaxPartitionFileBytes, a binary table, not text, a line ESP-IDF's tool
// refuses, or a number that does not fit the binary table. The message starts
// with the line ("line 7: ...") where there is one, and reads well after the
// file's name and ": ". Offsets that overlap are not refused here: the grid
// places every partition anew.
QList<PartitionCsvEntry> ReadPartitionCsv(const QByteArray &Bytes);

// Reads the partition lines of a table's text as ReadPartitionCsv reads them
// once the file is decoded, whatever its length: the table Create writes,
// whose names may fill the grid's fields.
QList<PartitionCsvEntry> ReadPartitionCsvText(QStringView Text);

// ESP-IDF's keyword for a type ("app", "bootloader"), else "0x" and the
// number in hexadecimal.
QString PartitionTypeName(int Type);

// ESP-IDF's keyword for a subtype of the type ("factory", "ota_3", "spiffs"),
// else an empty text.
QString PartitionSubTypeKeyword(int Type, int SubType);
