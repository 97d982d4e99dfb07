#pragma once

#include "EspIdfCheck.h"
#include "PartitionCsv.h"
#include "PartitionImport.h"

#include <QList>
#include <QString>
#include <optional>

// What opening a table file does to the window, worked out before anything
// in the window changes.
struct TableOpening
{
    // The rows for the grid and what the grid cannot hold as it stands.
    PartitionImport Import;
    // The item of the flash size list that Create will use.
    int FlashSizeIndex = 1;
    // "flash size: 4 MB → 16 MB" when the opening selects another flash size,
    // else empty.
    QString FlashSizeChange;
    // What ESP-IDF refuses or changes of the table that Create will make of
    // the rows, at that flash size.
    QList<EspIdfFinding> AfterCreate;
};

// The partitions of a table file of either kind: a binary table, recognised
// by its content, or a partitions.csv. Throws PartitionError as the readers
// of either kind do.
QList<PartitionCsvEntry> ReadPartitionTable(const QByteArray &Bytes);

// Where ESP-IDF takes the table to end: the end of the partition that starts
// last (of several starting there, the first in the table); 0 for none.
qint64 PartitionTableEnd(const QList<PartitionCsvEntry> &Entries);

// Plans the opening of a table whose partitions ESP-IDF reads as Entries,
// while the flash size list shows SelectedIndex; the differences name each
// partition's place in the file as Place ("line", or "entry" in a binary
// table). The flash size becomes the
// project's (ProjectFlashMB, the flash size of the project the file lies in)
// where the list holds it; else, when the partitions end beyond the selected
// flash, the smallest listed size that holds them; else it stays.
TableOpening PlanTableOpening(const QList<PartitionCsvEntry> &Entries, int SelectedIndex,
                              std::optional<int> ProjectFlashMB = std::nullopt,
                              const QString &Place = QStringLiteral("line"));

// The question to ask before the window takes the table from the file called
// FileName: the change of flash size, what the grid cannot hold, and what
// ESP-IDF will refuse or change after Create. Empty when there is nothing to
// say and the table can go into the window at once. It fits a message box on
// a small screen: the first lines of each list, cut short where long, then a
// count of the rest, which the details list.
QString TableOpeningQuestion(const QString &FileName, const TableOpening &Opening);

// Every line of the question's lists, for the box's details; empty when the
// question shows them all whole.
QString TableOpeningDetails(const TableOpening &Opening);
