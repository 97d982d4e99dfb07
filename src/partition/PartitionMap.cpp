#include "PartitionMap.h"

#include "HexText.h"
#include "PartitionError.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// The flash sizes of the list's items, in megabytes; no selection gives 4 MB.
const QList<int> ListedFlashSizes = {2, 4, 8, 16, 32, 64, 128};
constexpr int DefaultFlashMB = 4;

// Continuation lines of console text stand this far in.
constexpr int ContinuationIndent = 2;

const QString BorderLine =
    QStringLiteral("+=============================================================+");
const QString TitleLine =
    QStringLiteral("|              Partitions table    (by vornadel)              |");
const QString ColumnsLine =
    QStringLiteral("|  Name   | Type |  SubType  |  Offset  | Size                |");
const QString SeparatorLine =
    QStringLiteral("+---------+------+-----------+----------+---------------------+");

// A field written as "0x" followed by hexadecimal digits.
std::optional<int> ParseHexField(const QString &Field)
{
    if (!Field.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        return std::nullopt;
    return ParseHex32(Field.mid(2));
}

QString FormatRow(const QString &Name, const QString &Type, const QString &SubType, int Offset,
                  int Size)
{
    const QLatin1Char space(' ');
    const QString kbText = QStringLiteral("(%1 KB)").arg(Size / 1024);
    return QLatin1String("| ") + Name.leftJustified(8, space) + QLatin1String("| ") +
           Type.leftJustified(5, space) + QLatin1String("| ") + SubType.leftJustified(10, space) +
           QLatin1String("| ") + FormatHex6(Offset) + QLatin1String(" | ") + FormatHex6(Size) +
           space + kbText + QString(std::max<qsizetype>(1, 11 - kbText.size()), space) +
           QLatin1Char('|');
}

} // namespace

const QStringList FlashSizeItems = {" 2 MB", " 4 MB", " 8 MB", "16 MB", "32 MB", "64 MB", "128 MB"};

int FlashSizeMB(int FlashSizeIndex)
{
    return FlashSizeIndex >= 0 && FlashSizeIndex < ListedFlashSizes.size()
               ? ListedFlashSizes[FlashSizeIndex]
               : DefaultFlashMB;
}

int FlashSizeIndexOf(int MB)
{
    return static_cast<int>(ListedFlashSizes.indexOf(MB));
}

QStringList WrapConsoleText(const QString &Text)
{
    QStringList lines;
    QString line;
    bool fresh = true; // no word on the line yet
    for (const QString &word : Text.split(QLatin1Char(' '))) {
        if (fresh) {
            line += word;
            fresh = false;
        } else if (line.size() + 1 + word.size() <= MapWidth) {
            line += QLatin1Char(' ') + word;
        } else {
            lines.append(line);
            line = QString(ContinuationIndent, QLatin1Char(' ')) + word;
        }
    }
    lines.append(line);
    return lines;
}

QString BuildPartitionMap(const QString &CsvText, int FlashSizeIndex)
{
    const int flashMB = FlashSizeMB(FlashSizeIndex);
    const qint64 flashBytes = qint64{flashMB} << 20;

    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    const QStringList input = CsvText.split(lineBreak);

    QStringList report{BorderLine, TitleLine, BorderLine, ColumnsLine, SeparatorLine};
    qint64 lastOffset = 0;
    qint64 lastSize = 0;
    for (qsizetype i = 1; i < input.size(); ++i) {
        const QString &line = input.at(i);
        if (TrimBlanks(line).isEmpty())
            continue;
        const QStringList fields = line.split(QLatin1Char(','));
        if (fields.size() < 5)
            continue;
        const QString name = TrimBlanks(fields.at(0));
        const QString type = TrimBlanks(fields.at(1));
        const QString subType = TrimBlanks(fields.at(2));
        const QString offsetText = TrimBlanks(fields.at(3));
        const QString sizeText = TrimBlanks(fields.at(4));

        const std::optional<int> offset = ParseHexField(offsetText);
        if (!offset)
            throw PartitionError(QStringLiteral("Invalid offset value: %1").arg(offsetText));
        const std::optional<int> size = ParseHexField(sizeText);
        if (!size)
            throw PartitionError(QStringLiteral("Invalid size value: %1").arg(sizeText));

        lastOffset = *offset;
        lastSize = *size;
        report.append(FormatRow(name, type, subType, *offset, *size));
    }
    report.append(SeparatorLine);

    // Measured in 64 bits, so that a table far larger than the flash still
    // shows its true shortfall, and rounded down: a table that passes the
    // flash by a single byte shows -1 KB, never 0 KB.
    const qint64 freeBytes = flashBytes - lastOffset - lastSize;
    const qint64 freeKB = freeBytes >= 0 ? freeBytes / 1024 : -((-freeBytes + 1023) / 1024);
    report.append(QStringLiteral("       ***[ FLASH size: %1 MB,    FREE: %2 KB ]***")
                      .arg(flashMB)
                      .arg(freeKB));

    return report.join(QLatin1String("\r\n")) + QLatin1String("\r\n");
}
