#include "PartitionTable.h"

#include "HexText.h"
#include "PartitionError.h"

#include <QLocale>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

const QString HeaderLine =
    QStringLiteral("# Name   | Type     |  SubType  |  Offset  |    Size    ");
constexpr int PartitionAlignment = 0x10000;
constexpr int FirstUserOffset = 0x10000;
constexpr qint64 LastAddressableByte = std::numeric_limits<int>::max();
// A value in a message is shown up to this many characters.
constexpr qsizetype LongestShownValue = 40;

// Number of the next "app"/"ota" slot; restarted by AddSystemPartitions.
int OtaCounter = 0;

QString FormatPartitionLine(const QString &Name, const QString &PartType, const QString &SubType,
                            int Offset, int Size)
{
    const QLatin1Char space(' ');
    return Name.leftJustified(9, space) + QLatin1String(", ") + PartType.leftJustified(9, space) +
           QLatin1String(",  ") + SubType.leftJustified(9, space) + QLatin1String(",  ") +
           FormatHex6(Offset) + QLatin1String(",   ") + FormatHex6(Size);
}

void RejectComma(const QString &Text, const char *What)
{
    if (Text.contains(QLatin1Char(',')))
        throw PartitionError(QStringLiteral("Invalid character ',' in %1: %2")
                                 .arg(QLatin1String(What), ShortenedText(Text, LongestShownValue)));
}

// The number in front of the unit, in the user's decimal notation.
double ParseSizeNumber(const QString &Text)
{
    QLocale locale;
    locale.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double value = locale.toDouble(TrimBlanks(Text), &ok);
    if (!ok)
        throw PartitionError(QStringLiteral("'%1' is not a valid floating point value")
                                 .arg(ShortenedText(Text, LongestShownValue)));
    return value;
}

int SizeInBytes(const QString &SizeText)
{
    const QString unit = SizeText.right(2);
    double multiplier = 0;
    if (unit == QLatin1String("KB"))
        multiplier = 1024.0;
    else if (unit == QLatin1String("MB"))
        multiplier = 1024.0 * 1024.0;
    else
        throw PartitionError(QStringLiteral("Invalid size format. Use KB or MB."));

    QString number = SizeText;
    number.remove(unit, Qt::CaseInsensitive);
    // nearbyint rounds halves to the even neighbour in the default rounding mode.
    const double bytes = std::nearbyint(ParseSizeNumber(number) * multiplier);
    if (!(bytes >= 0.0 && bytes <= static_cast<double>(std::numeric_limits<int>::max())))
        throw PartitionError(QStringLiteral("Size out of range: %1")
                                 .arg(ShortenedText(SizeText, LongestShownValue)));
    return static_cast<int>(bytes);
}

// Where the previous line's offset field begins. Names and subtypes hold no
// comma, so the offset is the fourth field; searching from the third comma
// keeps a name such as "fw0x1" from being read as the offset.
qsizetype OffsetSearchStart(const QString &Line)
{
    qsizetype pos = 0;
    for (int comma = 0; comma < 3; ++comma) {
        pos = Line.indexOf(QLatin1Char(','), pos);
        if (pos < 0)
            return 0;
        ++pos;
    }
    return pos;
}

// The end of the previous partition, read back from the last line.
qint64 PreviousPartitionEnd(const QString &Line)
{
    const qsizetype hexStart = Line.indexOf(QLatin1String("0x"), OffsetSearchStart(Line));
    if (hexStart < 0)
        throw PartitionError(QStringLiteral("Invalid format for the previous offset value."));
    QString offsetText = Line.mid(hexStart, 10);
    offsetText = TrimBlanks(offsetText.left(offsetText.indexOf(QLatin1Char(','))));
    const std::optional<int> offset = ParseHex32(offsetText.mid(2));
    if (!offset)
        throw PartitionError(QStringLiteral("Invalid offset value: %1").arg(offsetText));

    QString sizeText = TrimBlanks(Line.mid(Line.lastIndexOf(QLatin1Char(',')) + 1));
    if (sizeText.startsWith(QLatin1String("0x")))
        sizeText.remove(0, 2);
    const std::optional<int> size = ParseHex32(sizeText);
    if (!size)
        throw PartitionError(QStringLiteral("Invalid size value: %1").arg(sizeText));

    return qint64{*offset} + qint64{*size};
}

// AlignUp without the 32-bit limit, for the range checks.
qint64 AlignUp64(qint64 Value, qint64 Step)
{
    return (Value + Step - 1) / Step * Step;
}

} // namespace

int AlignUp(int Value, int Step)
{
    if (Step == 0)
        throw PartitionError(QStringLiteral("Division by zero"));
    // Additions and products wrap around as 32-bit integers do.
    const auto sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(Value) +
                                               static_cast<std::uint32_t>(Step) - 1u);
    if (sum == std::numeric_limits<std::int32_t>::min() && Step == -1)
        throw PartitionError(QStringLiteral("Integer overflow"));
    const std::int32_t quotient = sum / Step;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(quotient) *
                                     static_cast<std::uint32_t>(Step));
}

void AddSystemPartitions(QStringList &Lines)
{
    Lines.clear();
    AddPartitionLine(Lines, QStringLiteral("@NVS"), QString(), QString(), QString());
    AddPartitionLine(Lines, QStringLiteral("@OTADATA"), QString(), QString(), QString());
    AddPartitionLine(Lines, QStringLiteral("@PHY_INIT"), QString(), QString(), QString());
    OtaCounter = 0;
}

void AddPartitionLine(QStringList &Lines, const QString &Name, const QString &PartType,
                      const QString &SubType, const QString &SizeText)
{
    if (Name == QLatin1String("@NVS")) {
        Lines.append(HeaderLine);
        Lines.append(FormatPartitionLine(QStringLiteral("nvs"), QStringLiteral("data"),
                                         QStringLiteral("nvs"), 0x9000, 0x4000));
        return;
    }
    if (Name == QLatin1String("@OTADATA")) {
        Lines.append(FormatPartitionLine(QStringLiteral("otadata"), QStringLiteral("data"),
                                         QStringLiteral("ota"), 0xD000, 0x2000));
        return;
    }
    if (Name == QLatin1String("@PHY_INIT")) {
        Lines.append(FormatPartitionLine(QStringLiteral("phy_init"), QStringLiteral("data"),
                                         QStringLiteral("phy"), 0xF000, 0x1000));
        return;
    }

    // ESP-IDF splits the table at commas: a comma in a field would shift the
    // fields of this line and break the read-back of the next one.
    RejectComma(Name, "name");
    RejectComma(PartType, "type");
    RejectComma(SubType, "subtype");

    const int sizeBytes = SizeInBytes(SizeText);

    qint64 offset = FirstUserOffset;
    if (Lines.size() >= 5)
        offset = AlignUp64(PreviousPartitionEnd(Lines.last()), PartitionAlignment);
    if (offset < 0 || AlignUp64(offset + sizeBytes, PartitionAlignment) > LastAddressableByte)
        throw PartitionError(
            QStringLiteral("Offset out of range: %1").arg(ShortenedText(Name, LongestShownValue)));

    QString subType = SubType;
    if (PartType == QLatin1String("app") && SubType == QLatin1String("ota"))
        subType = QStringLiteral("ota_%1").arg(OtaCounter++);

    Lines.append(FormatPartitionLine(Name, PartType, subType, static_cast<int>(offset), sizeBytes));
}

void BuildPartitionTable(QStringList &Lines, const std::array<PartitionRow, 8> &Rows)
{
    Lines.clear();
    AddSystemPartitions(Lines);
    for (const PartitionRow &row : Rows) {
        if (row.Enabled)
            AddPartitionLine(Lines, row.Name, row.PartType, row.SubType,
                             row.SizeText + row.UnitText);
    }
}
