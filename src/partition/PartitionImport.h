#pragma once

#include "PartitionCsv.h"
#include "PartitionTable.h"

#include <QStringList>
#include <array>

// The items of the grid's subtype lists, in list order.
extern const QStringList PartitionSubTypeItems;

// The grid's name and subtype fields hold at most this many characters, the
// most a line edit takes.
inline constexpr qsizetype GridFieldLength = 32767;

// What the grid makes of a partitions.csv file.
struct PartitionImport
{
    // The eight rows to put in the grid: the file's partitions in file order
    // from row 1, enabled; the rows after them disabled and empty, unit "MB".
    std::array<PartitionRow, 8> Rows;
    // One ready-to-show line per thing the grid cannot hold or Create will
    // write differently, in the order of the file's lines, each starting with
    // its line ("line 3: nvs is ..."); empty when Create gives the file's
    // table back.
    QStringList Differences;
};

// Fills the grid's rows from the entries of ReadPartitionCsv.
//
// nvs, otadata and phy_init are the system partitions that Create always
// writes: they take no row, and one of another type, subtype, size or place,
// a second one and a missing one are differences. Every other app or data
// partition fills the next row: its name in lower case (as the name field
// holds it), cut to GridFieldLength characters, "app" or "data", ESP-IDF's
// keyword for its subtype ("ota" for every OTA slot, which Create numbers
// again) or, without one, the subtype as written (its number in hexadecimal
// when that is longer than GridFieldLength), and the size in whole MB or
// else in KB with the decimals needed to give back the same byte count, in
// the decimal notation of QLocale().
//
// Differences: partitions beyond eight (said once for all of them), types
// other than app and data, and partitions Create cannot place are left out;
// names that change case or are cut, subtypes not in PartitionSubTypeItems
// or rewritten, flags (dropped), OTA slots numbered differently and
// partitions Create places elsewhere than the file or ESP-IDF would are said.
// Names and subtypes that are long or do not show as themselves are quoted
// and cut short (see Quoted).
//
// Opening a file, all a window does:
//   bytes = ReadPartitionFile(path);                         // PartitionError names the path
//   import = ImportPartitionRows(ReadPartitionCsv(bytes));   // PartitionError: "<file>: " + what()
//   if import.Differences is not empty: show them, ask Yes/No; No stops here
//   put import.Rows in the grid (without the app size synchronisation), then run Create.
//
// A difference starts with the place of its partition in the file: Place
// and the entry's LineNumber ("line 3: ", or "entry 3: " for a binary table).
PartitionImport ImportPartitionRows(const QList<PartitionCsvEntry> &Entries,
                                    const QString &Place = QStringLiteral("line"));
