#include "TableOpening.h"

#include "HexText.h"
#include "PartitionBinary.h"
#include "PartitionMap.h"
#include "PartitionTable.h"

#include <algorithm>
#include <utility>

namespace {

// The question shows this many lines of each list at most, then how many
// more there are, and no line longer than this: it fits a small screen. The
// details, which scroll, list up to MostDetailLines, none longer than
// LongestDetailLine.
constexpr qsizetype ShownDifferenceCount = 5;
constexpr qsizetype ShownFindingCount = 3;
constexpr qsizetype LongestShownLine = 180;
constexpr qsizetype MostDetailLines = 1000;
constexpr qsizetype LongestDetailLine = 300;

QString FlashSizeText(int Index)
{
    return QStringLiteral("%1 MB").arg(FlashSizeMB(Index));
}

// The smallest listed flash size that holds End bytes; -1 for none.
int SmallestHolding(qint64 End)
{
    for (int index = 0; index < FlashSizeItems.size(); ++index) {
        if (qint64{FlashSizeMB(index)} << 20 >= End)
            return index;
    }
    return -1;
}

QString ShownList(const QStringList &Lines, qsizetype Count, qsizetype Longest, const QString &More)
{
    QStringList shown;
    for (const QString &line : Lines.mid(0, Count))
        shown << ShortenedText(line, Longest);
    if (Lines.size() > Count)
        shown << More.arg(Lines.size() - Count);
    return shown.join(QLatin1Char('\n'));
}

// What opening the file changes, and what ESP-IDF will make of the table.
std::pair<QStringList, QStringList> OpeningLists(const TableOpening &Opening)
{
    QStringList changes = Opening.Import.Differences;
    if (!Opening.FlashSizeChange.isEmpty())
        changes.prepend(Opening.FlashSizeChange);
    QStringList afterCreate;
    for (const EspIdfFinding &finding : Opening.AfterCreate)
        afterCreate << (finding.kind == EspIdfFinding::Kind::Refused
                            ? QStringLiteral("After Create, ESP-IDF refuses: ")
                            : QStringLiteral("After Create, ESP-IDF changes: ")) +
                           finding.message;
    return {changes, afterCreate};
}

} // namespace

QList<PartitionCsvEntry> ReadPartitionTable(const QByteArray &Bytes)
{
    return IsPartitionBinary(Bytes) ? ReadPartitionBinary(Bytes) : ReadPartitionCsv(Bytes);
}

qint64 PartitionTableEnd(const QList<PartitionCsvEntry> &Entries)
{
    const PartitionCsvEntry *last = nullptr;
    for (const PartitionCsvEntry &entry : Entries) {
        if (entry.PlacedOffset && (!last || *entry.PlacedOffset > *last->PlacedOffset))
            last = &entry;
    }
    return last ? *last->PlacedOffset + last->Size : 0;
}

TableOpening PlanTableOpening(const QList<PartitionCsvEntry> &Entries, int SelectedIndex,
                              std::optional<int> ProjectFlashMB, const QString &Place)
{
    TableOpening opening;
    opening.Import = ImportPartitionRows(Entries, Place);

    const int selected = FlashSizeIndexOf(FlashSizeMB(SelectedIndex));
    const int project = ProjectFlashMB ? FlashSizeIndexOf(*ProjectFlashMB) : -1;
    const qint64 end = PartitionTableEnd(Entries);
    opening.FlashSizeIndex = selected;
    if (project >= 0) {
        opening.FlashSizeIndex = project;
    } else if (end > qint64{FlashSizeMB(selected)} << 20) {
        const int holding = SmallestHolding(end);
        if (holding >= 0)
            opening.FlashSizeIndex = holding;
    }
    if (opening.FlashSizeIndex != selected)
        opening.FlashSizeChange =
            QStringLiteral("flash size: %1 \u2192 %2%3")
                .arg(FlashSizeText(selected), FlashSizeText(opening.FlashSizeIndex),
                     project >= 0 ? QStringLiteral(", the flash size of the project in the "
                                                   "file's folder")
                                  : QString());

    QStringList lines;
    BuildPartitionTable(lines, opening.Import.Rows);
    for (const EspIdfFinding &finding :
         CheckForEspIdf(lines, qint64{FlashSizeMB(opening.FlashSizeIndex)} << 20)) {
        if (finding.kind != EspIdfFinding::Kind::Warned)
            opening.AfterCreate.append(finding);
    }
    return opening;
}

QString TableOpeningQuestion(const QString &FileName, const TableOpening &Opening)
{
    const auto [changes, afterCreate] = OpeningLists(Opening);
    if (changes.isEmpty() && afterCreate.isEmpty())
        return QString();

    const QString more = QStringLiteral("... and %1 more, listed in the details");
    const bool fits = Opening.Import.Differences.isEmpty();
    QString text = fits ? QStringLiteral("%1 goes into the grid as it stands.").arg(FileName)
                        : QStringLiteral("%1 does not fit the grid as it stands:").arg(FileName);
    if (!changes.isEmpty())
        text += QLatin1String("\n\n") +
                ShownList(changes, ShownDifferenceCount, LongestShownLine, more);
    if (!afterCreate.isEmpty())
        text += QLatin1String("\n\n") +
                ShownList(afterCreate, ShownFindingCount, LongestShownLine, more);
    text += fits ? QStringLiteral("\n\nPut it into the grid and run Create?")
                 : QStringLiteral("\n\nPut what the grid can hold into it and run Create?");
    return text;
}

QString TableOpeningDetails(const TableOpening &Opening)
{
    const auto [changes, afterCreate] = OpeningLists(Opening);
    const QStringList all = changes + afterCreate;
    const qsizetype shown = std::min(changes.size(), ShownDifferenceCount) +
                            std::min(afterCreate.size(), ShownFindingCount);
    bool cut = false;
    for (const QString &line : all)
        cut = cut || line.size() > LongestShownLine;
    if (shown == all.size() && !cut)
        return QString();
    return ShownList(all, MostDetailLines, LongestDetailLine, QStringLiteral("... and %1 more"));
}
