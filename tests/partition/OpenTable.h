#pragma once

#include "EspIdfCheck.h"
#include "TableOpening.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The stages of the path, each taken by the window in this order.
enum class OpenStage
{
    Read,
    Plan,
    Question,
    Create,
    Map,
    Check
};
inline constexpr int OpenStageCount = 6;

// Everything the window works out when it opens a partitions.csv and the
// user answers Yes: the reader, the plan and its question, then Create of
// the rows (the table, its map and what ESP-IDF makes of it). Shared by the
// fuzz target, the tests and the benchmark.
struct OpenedTable
{
    // The reader's message when it refuses the file; nothing else is set then.
    QString Refusal;
    TableOpening Opening;
    QString Question;
    // What Create makes of the rows.
    QStringList Lines;
    QString Map;
    QList<EspIdfFinding> Findings;
    // The message of an exception after the reader, which the window shows
    // in an error box, and the stage that threw it; the stages after it are
    // not taken.
    QString Thrown;
    OpenStage ThrownAt = OpenStage::Read;
};

// Opens Bytes as the window's Open does with the flash size list at
// SelectedFlashIndex. When StageNanoseconds is given, each stage's time is
// added to its element (indexed by OpenStage).
OpenedTable OpenAsTheWindowDoes(const QByteArray &Bytes, int SelectedFlashIndex,
                                qint64 *StageNanoseconds = nullptr);

// What in an opened table breaks a promise of the path: a message longer
// than a few lines, a question too large for its box, a grid field longer
// than the grid holds, a text that is not well-formed UTF-16, an exception
// after the reader (a table Create cannot write although the import kept
// its rows). Empty when all holds.
QString CheckOpenedTable(const OpenedTable &Table);
