#include "PartitionCsv.h"

#include "HexText.h"
#include "PartitionError.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace {

const QByteArray BinaryTableMagic("\xAA\x50", 2);

[[noreturn]] void Refuse(int Line, const QString &Message)
{
    throw PartitionError(QStringLiteral("line %1: %2").arg(Line).arg(Message));
}

// The line on which the character after Text stands.
int LineAfter(QStringView Text)
{
    return static_cast<int>(PythonLines(Text).size()) +
           (Text.isEmpty() || IsPythonLineBreak(Text.back().unicode()) ? 1 : 0);
}

[[noreturn]] void RefuseNotText(const QString &DecodedBefore, const char *Encoding)
{
    Refuse(LineAfter(DecodedBefore),
           QStringLiteral("not %1 text, so not a partition table").arg(QLatin1String(Encoding)));
}

// Length of the well-formed UTF-8 sequence at Pos, 0 when there is none.
int Utf8SequenceLength(const QByteArray &Bytes, qsizetype Pos)
{
    const auto byteAt = [&](qsizetype i) {
        return i < Bytes.size() ? static_cast<uchar>(Bytes[i]) : uchar{0};
    };
    const uchar lead = byteAt(Pos);
    if (lead < 0x80)
        return 1;
    int length = 0;
    uchar low = 0x80;
    uchar high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : low;   // overlong
        high = lead == 0xED ? 0x9F : high; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : low;   // overlong
        high = lead == 0xF4 ? 0x8F : high; // beyond U+10FFFF
    } else {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        const uchar next = byteAt(Pos + i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
            return 0;
    }
    return length;
}

QString DecodeUtf8(const QByteArray &Bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                       QStringConverter::Flag::ConvertInitialBom);
    for (qsizetype pos = 0; pos < Bytes.size();) {
        const int length = Utf8SequenceLength(Bytes, pos);
        if (length == 0)
            RefuseNotText(decoder(Bytes.first(pos)), "UTF-8");
        pos += length;
    }
    return decoder(Bytes);
}

// UTF-16 (Width 2) or UTF-32 (Width 4) without its byte order mark.
QString DecodeWide(const QByteArray &Bytes, int Width, bool BigEndian)
{
    const char *encoding = Width == 2 ? "UTF-16" : "UTF-32";
    const auto unitAt = [&](qsizetype pos) {
        char32_t unit = 0;
        for (int i = 0; i < Width; ++i) {
            const auto byte = static_cast<uchar>(Bytes[pos + (BigEndian ? i : Width - 1 - i)]);
            unit = unit << 8 | byte;
        }
        return unit;
    };
    QString text;
    text.reserve(Bytes.size() / Width);
    for (qsizetype pos = 0; pos < Bytes.size(); pos += Width) {
        if (pos + Width > Bytes.size())
            RefuseNotText(text, encoding);
        char32_t code = unitAt(pos);
        if (Width == 2 && QChar::isHighSurrogate(code)) {
            const char32_t low = pos + 2 * Width <= Bytes.size() ? unitAt(pos + Width) : 0;
            if (!QChar::isLowSurrogate(low))
                RefuseNotText(text, encoding);
            code = QChar::surrogateToUcs4(static_cast<char16_t>(code), static_cast<char16_t>(low));
            pos += Width;
        } else if (QChar::isSurrogate(code) || code > QChar::LastValidCodePoint) {
            RefuseNotText(text, encoding);
        }
        text.append(QChar::fromUcs4(code));
    }
    return text;
}

// The file's text, with its encoding chosen by the byte order mark as
// ESP-IDF's tool chooses it: a UTF-32 little-endian mark begins like the
// UTF-16 one and is taken for it.
QString DecodeText(const QByteArray &Bytes)
{
    if (Bytes.startsWith("\xEF\xBB\xBF"))
        return DecodeUtf8(Bytes.sliced(3));
    if (Bytes.startsWith("\xFF\xFE"))
        return DecodeWide(Bytes.sliced(2), 2, false);
    if (Bytes.startsWith("\xFE\xFF"))
        return DecodeWide(Bytes.sliced(2), 2, true);
    if (Bytes.startsWith(QByteArrayView("\x00\x00\xFE\xFF", 4)))
        return DecodeWide(Bytes.sliced(4), 4, true);
    return DecodeUtf8(Bytes);
}

void CheckRange(int Line, const char *What, qint64 Value, qint64 Largest)
{
    if (Value < 0 || Value > Largest)
        Refuse(Line,
               QStringLiteral("%1 %2 is out of range (0 to %3)")
                   .arg(QLatin1String(What), Value < 0 ? QString::number(Value) : FormatHex(Value),
                        FormatHex(Largest)));
}

bool IsPlacedByBuild(const PartitionCsvEntry &Entry)
{
    return (Entry.Type == BootloaderPartitionType || Entry.Type == TablePartitionType) &&
           Entry.SubType == PrimarySubType;
}

PartitionCsvEntry ParseLine(int Line, QStringView Text)
{
    if (Text.contains(u'$')) {
        const QRegularExpressionMatch variable = EspIdfVariableReference().match(Text);
        if (variable.hasMatch())
            Refuse(Line, QStringLiteral("%1 refers to the build's environment, which this "
                                        "program does not see; write its value instead")
                             .arg(Quoted(variable.capturedView(0))));
    }

    const QList<QStringView> fields = EspIdfFields(Text);

    PartitionCsvEntry entry;
    entry.LineNumber = Line;
    entry.Name = fields[0].toString();

    if (fields[1].isEmpty())
        Refuse(Line, QStringLiteral("the type field is empty"));
    const std::optional<qint64> type = ParseEspIdfNumber(fields[1], EspIdfTypeKeywords());
    if (!type)
        Refuse(Line, QStringLiteral("unknown type %1 (app, data, bootloader, partition_table "
                                    "or a number)")
                         .arg(Quoted(fields[1])));
    CheckRange(Line, "type", *type, ByteFieldMax);
    entry.Type = static_cast<int>(*type);

    entry.SubTypeText = fields[2].toString();
    if (fields[2].isEmpty()) {
        if (entry.Type == AppPartitionType)
            Refuse(Line, QStringLiteral("an app partition needs a subtype"));
        entry.SubType = UndefinedDataSubType;
    } else {
        const std::optional<qint64> subType =
            ParseEspIdfNumber(fields[2], EspIdfSubTypeKeywords(entry.Type));
        if (!subType)
            Refuse(Line, QStringLiteral("unknown subtype %1 for type %2")
                             .arg(Quoted(fields[2]), PartitionTypeName(entry.Type)));
        CheckRange(Line, "subtype", *subType, ByteFieldMax);
        entry.SubType = static_cast<int>(*subType);
    }
    if (entry.Type == BootloaderPartitionType && entry.SubType == RecoveryBootloaderSubType)
        Refuse(Line, QStringLiteral("a recovery bootloader, whose place a build for the ESP32 "
                                    "does not give"));

    if (!IsPlacedByBuild(entry) && !fields[3].isEmpty()) {
        entry.Offset = ParseEspIdfNumber(fields[3]);
        if (!entry.Offset)
            Refuse(Line, QStringLiteral("the offset %1 is not a number").arg(Quoted(fields[3])));
        CheckRange(Line, "offset", *entry.Offset, WordFieldMax);
    }

    // ESP-IDF sets these sizes itself and does not read the field.
    if (entry.Type == BootloaderPartitionType) {
        entry.Size = BootloaderSize;
    } else if (entry.Type == TablePartitionType) {
        entry.Size = PartitionTableSize;
    } else {
        if (fields[4].isEmpty())
            Refuse(Line, QStringLiteral("the size field is empty"));
        const std::optional<qint64> size = ParseEspIdfNumber(fields[4]);
        if (!size)
            Refuse(Line, QStringLiteral("the size %1 is not a number").arg(Quoted(fields[4])));
        entry.Size = *size;
    }

    for (const QStringView flag : fields[5].split(u':')) {
        if (flag == u"encrypted" || flag == u"readonly")
            entry.Flags.append(flag.toString());
        else if (!flag.isEmpty())
            Refuse(Line,
                   QStringLiteral("unknown flag %1 (encrypted or readonly)").arg(Quoted(flag)));
    }
    return entry;
}

// Gives the entry the place ESP-IDF gives it and turns an end address into
// the size. End is where the partition before it ends; it moves on.
void Place(PartitionCsvEntry &Entry, qint64 &End)
{
    if (IsPlacedByBuild(Entry)) {
        Entry.PlacedOffset =
            Entry.Type == BootloaderPartitionType ? BootloaderOffset : PartitionTableOffset;
        return;
    }
    qint64 offset = 0;
    if (Entry.Offset) {
        offset = *Entry.Offset;
    } else {
        const qint64 alignment = OffsetAlignmentOf(Entry.Type);
        offset = (End + alignment - 1) / alignment * alignment;
        CheckRange(Entry.LineNumber, "offset", offset, WordFieldMax);
    }
    if (Entry.Size < 0) {
        const qint64 endAddress = -Entry.Size;
        if (endAddress < offset)
            Refuse(Entry.LineNumber, QStringLiteral("the partition would end at %1 (a negative "
                                                    "size), before its start at %2")
                                         .arg(FormatHex(endAddress), FormatHex(offset)));
        Entry.Size = endAddress - offset;
        Entry.SizeFromEnd = true;
    }
    CheckRange(Entry.LineNumber, "size", Entry.Size, WordFieldMax);
    Entry.PlacedOffset = offset;
    End = offset + Entry.Size;
}

} // namespace

QList<PartitionCsvEntry> ReadPartitionCsv(const QByteArray &Bytes)
{
    if (Bytes.size() > MaxPartitionFileBytes)
        throw PartitionError(QStringLiteral("the file is larger than 1 MB, too large for a "
                                            "partition table"));
    if (Bytes.startsWith(BinaryTableMagic))
        throw PartitionError(QStringLiteral("this is a binary partition table; open the CSV "
                                            "file it was made from"));

    return ReadPartitionCsvText(DecodeText(Bytes));
}

QList<PartitionCsvEntry> ReadPartitionCsvText(QStringView Text)
{
    const qsizetype zero = Text.indexOf(QChar(u'\0'));
    if (zero >= 0)
        Refuse(LineAfter(Text.first(zero)),
               QStringLiteral("a zero byte: binary data, not a partition table"));

    QList<PartitionCsvEntry> entries;
    qint64 end = PartitionTableOffset + PartitionTableSize;
    const QStringList lines = PythonLines(Text);
    entries.reserve(lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QStringView line = PythonStrip(lines[i]);
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        entries.append(ParseLine(static_cast<int>(i + 1), line));
        Place(entries.last(), end);
    }
    return entries;
}

QString PartitionTypeName(int Type)
{
    const QString keyword = KeywordText(EspIdfTypeKeywords(), Type);
    return keyword.isEmpty() ? FormatHex(Type) : keyword;
}

QString PartitionSubTypeKeyword(int Type, int SubType)
{
    return KeywordText(EspIdfSubTypeKeywords(Type), SubType);
}
