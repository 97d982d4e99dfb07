#pragma once

#include "PartitionCsv.h"

#include <QList>
#include <QString>
#include <optional>

// Where ESP-IDF's partition tool puts the partitions of a table when the
// partition table itself sits at a given offset, as gen_esp32part.py does it
// before it writes the binary table: the first free address is the end of
// the table's sector; a partition without an offset starts there, rounded
// up to 64 KB for an app and 4 KB for any other type; one with an offset
// below that address stops the tool. The primary bootloader and partition
// table entries take their places from the build's settings and the
// recovery bootloader's is not known here; they stay out of it.

struct PlacedPartition
{
    const PartitionCsvEntry *Entry;
    qint64 Offset;
    qint64 Size;
};

struct TablePlacement
{
    QList<PlacedPartition> Partitions;
    // The tool's message when it stops, else empty.
    QString Refusal;
    const PartitionCsvEntry *RefusedEntry = nullptr;
};

TablePlacement PlaceTable(const QList<PartitionCsvEntry> &Table, qint64 TableOffset);

// Where the table's partitions end as the tool measures it for the flash
// size check: the end of the partition that starts last.
qint64 TableEnd(const TablePlacement &Placement);

// The tool's message when the table does not fit FlashBytes, else empty.
QString FlashRefusal(qint64 TableEnd, qint64 FlashBytes);

// Value / 1 MiB with one decimal, as Python's "%.1f" writes it.
QString MegabytesText(qint64 Bytes);

// "0x" and lower-case hexadecimal digits, as Python's "%#x" writes them.
QString PythonHex(qint64 Value);
