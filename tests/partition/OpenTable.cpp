#include "OpenTable.h"

#include "PartitionError.h"
#include "PartitionImport.h"
#include "PartitionMap.h"
#include "PartitionTable.h"

#include <QElapsedTimer>
#include <exception>

namespace {

// A message says what happens in a few lines; a quoted value is cut short.
constexpr qsizetype LongestMessage = 1000;
// The question's box: TableOpeningQuestion's limits, the file name's line
// and the lines around the lists.
constexpr qsizetype LongestQuestionLine = 301;
constexpr qsizetype MostQuestionLines = 40;

class StageClock
{
public:
    explicit StageClock(qint64 *Nanoseconds) : Nanoseconds(Nanoseconds) { Clock.start(); }

    void Done(OpenStage Stage)
    {
        if (Nanoseconds)
            Nanoseconds[static_cast<int>(Stage)] += Clock.nsecsElapsed();
        Clock.start();
    }

private:
    qint64 *Nanoseconds;
    QElapsedTimer Clock;
};

// What is wrong with a text the window shows: longer than Longest, or not
// well-formed (a surrogate without its pair).
QString TextTrouble(const char *What, const QString &Text, qsizetype Longest)
{
    if (Text.size() <= Longest && Text.isValidUtf16())
        return QString();
    return QStringLiteral("%1 of %2 characters%3: %4")
        .arg(QLatin1String(What))
        .arg(Text.size())
        .arg(Text.isValidUtf16() ? QString() : QStringLiteral(", not well-formed"))
        .arg(Text.left(200));
}

} // namespace

OpenedTable OpenAsTheWindowDoes(const QByteArray &Bytes, int SelectedFlashIndex,
                                qint64 *StageNanoseconds)
{
    OpenedTable table;
    StageClock clock(StageNanoseconds);
    QList<PartitionCsvEntry> entries;
    try {
        entries = ReadPartitionCsv(Bytes);
    } catch (const PartitionError &Error) {
        table.Refusal = QString::fromUtf8(Error.what());
        clock.Done(OpenStage::Read);
        return table;
    }
    clock.Done(OpenStage::Read);

    OpenStage stage = OpenStage::Plan;
    try {
        table.Opening = PlanTableOpening(entries, SelectedFlashIndex);
        clock.Done(stage);
        stage = OpenStage::Question;
        table.Question = TableOpeningQuestion(QStringLiteral("partitions.csv"), table.Opening);
        clock.Done(stage);

        stage = OpenStage::Create;
        BuildPartitionTable(table.Lines, table.Opening.Import.Rows);
        // The window hands the map the lines as its view holds them.
        QString csvText;
        for (const QString &line : table.Lines)
            csvText += line + QLatin1String("\r\n");
        clock.Done(stage);
        stage = OpenStage::Map;
        table.Map = BuildPartitionMap(csvText, table.Opening.FlashSizeIndex);
        clock.Done(stage);
        stage = OpenStage::Check;
        table.Findings =
            CheckForEspIdf(table.Lines, qint64{FlashSizeMB(table.Opening.FlashSizeIndex)} << 20);
        clock.Done(stage);
    } catch (const std::exception &Error) {
        table.Thrown = QString::fromUtf8(Error.what());
        table.ThrownAt = stage;
        clock.Done(stage);
    }
    return table;
}

QString CheckOpenedTable(const OpenedTable &Table)
{
    if (!Table.Refusal.isEmpty())
        return TextTrouble("a refusal", Table.Refusal, LongestMessage);
    if (!Table.Thrown.isEmpty())
        return QStringLiteral("stage %1 throws: %2")
            .arg(static_cast<int>(Table.ThrownAt))
            .arg(Table.Thrown.left(200));
    QStringList trouble;
    for (const QString &difference : Table.Opening.Import.Differences)
        trouble << TextTrouble("a difference", difference, LongestMessage);
    for (const QList<EspIdfFinding> *findings : {&Table.Opening.AfterCreate, &Table.Findings}) {
        for (const EspIdfFinding &finding : *findings)
            trouble << TextTrouble("a finding", finding.message, LongestMessage);
    }
    for (const PartitionRow &row : Table.Opening.Import.Rows) {
        trouble << TextTrouble("a name in the grid", row.Name, GridFieldLength);
        trouble << TextTrouble("a subtype in the grid", row.SubType, GridFieldLength);
    }
    const QStringList questionLines = Table.Question.split(QLatin1Char('\n'));
    if (questionLines.size() > MostQuestionLines)
        trouble << QStringLiteral("a question of %1 lines").arg(questionLines.size());
    for (const QString &line : questionLines)
        trouble << TextTrouble("a line of the question", line, LongestQuestionLine);
    trouble.removeAll(QString());
    return trouble.value(0);
}
