#include "PartitionCsv.h"

#include "PartitionError.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace {

constexpr qint64 TableOffset = 0x8000;
constexpr qint64 TableSize = 0x1000;
constexpr qint64 BootloaderOffset = 0x1000;
constexpr qint64 AppAlignment = 0x10000;
constexpr qint64 OtherAlignment = 0x1000;
constexpr qint64 Largest32BitValue = 0xFFFFFFFF;
constexpr qint64 LargestByteValue = 0xFF;
// Numbers are held up to this magnitude and saturate beyond it: every value
// past 32 bits is refused anyway.
constexpr qint64 SaturatedMagnitude = qint64{1} << 40;

constexpr int PrimarySubType = 0x00;
constexpr int RecoveryBootloaderSubType = 0x02;
constexpr int UndefinedDataSubType = 0x06;
constexpr int FirstAppOtaSubType = 0x10;
constexpr int AppOtaSlots = 16;
constexpr int FirstAppTeeSubType = 0x30;
constexpr int AppTeeSlots = 2;

const QByteArray BinaryTableMagic("\xAA\x50", 2);

struct Keyword
{
    QString Text;
    int Value;
};

const QList<Keyword> TypeKeywords = {{"app", AppPartitionType},
                                     {"data", DataPartitionType},
                                     {"bootloader", BootloaderPartitionType},
                                     {"partition_table", TablePartitionType}};

const QList<Keyword> &SubTypeKeywords(int Type)
{
    static const QList<Keyword> app = [] {
        QList<Keyword> keywords{{"factory", 0x00}, {"test", 0x20}};
        for (int slot = 0; slot < AppOtaSlots; ++slot)
            keywords.append({QStringLiteral("ota_%1").arg(slot), FirstAppOtaSubType + slot});
        for (int slot = 0; slot < AppTeeSlots; ++slot)
            keywords.append({QStringLiteral("tee_%1").arg(slot), FirstAppTeeSubType + slot});
        return keywords;
    }();
    static const QList<Keyword> data = {{"ota", 0x00},       {"phy", 0x01},      {"nvs", 0x02},
                                        {"coredump", 0x03},  {"nvs_keys", 0x04}, {"efuse", 0x05},
                                        {"undefined", 0x06}, {"esphttpd", 0x80}, {"fat", 0x81},
                                        {"spiffs", 0x82},    {"littlefs", 0x83}, {"tee_ota", 0x90}};
    static const QList<Keyword> bootloader = {
        {"primary", PrimarySubType}, {"ota", 0x01}, {"recovery", RecoveryBootloaderSubType}};
    static const QList<Keyword> table = {{"primary", PrimarySubType}, {"ota", 0x01}};
    static const QList<Keyword> none;
    switch (Type) {
    case AppPartitionType:
        return app;
    case DataPartitionType:
        return data;
    case BootloaderPartitionType:
        return bootloader;
    case TablePartitionType:
        return table;
    default:
        return none;
    }
}

QString Hex(qint64 Value)
{
    return QLatin1String("0x") + QString::number(Value, 16).toUpper();
}

// A field's text for a message, cut short when long.
QString Quoted(QStringView Field)
{
    constexpr qsizetype Longest = 40;
    return QLatin1Char('\'') +
           (Field.size() > Longest ? Field.first(Longest).toString() + QChar(0x2026)
                                   : Field.toString()) +
           QLatin1Char('\'');
}

[[noreturn]] void Refuse(int Line, const QString &Message)
{
    throw PartitionError(QStringLiteral("line %1: %2").arg(Line).arg(Message));
}

// White space as ESP-IDF's tool (Python) trims it from lines and fields.
bool IsSpace(QChar C)
{
    return C.isSpace() || (C.unicode() >= 0x1C && C.unicode() <= 0x1F);
}

// The line ends that ESP-IDF's tool splits lines at; CR LF counts as one.
bool IsLineEnd(QChar C)
{
    switch (C.unicode()) {
    case u'\n':
    case u'\r':
    case 0x0B:
    case 0x0C:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

QStringList SplitLines(QStringView Text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < Text.size(); ++i) {
        if (!IsLineEnd(Text[i]))
            continue;
        lines.append(Text.mid(start, i - start).toString());
        if (Text[i] == u'\r' && i + 1 < Text.size() && Text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < Text.size())
        lines.append(Text.mid(start).toString());
    return lines;
}

// The line on which the character after Text stands.
int LineAfter(QStringView Text)
{
    return static_cast<int>(SplitLines(Text).size()) +
           (Text.isEmpty() || IsLineEnd(Text.back()) ? 1 : 0);
}

QStringView Trimmed(QStringView Text)
{
    while (!Text.isEmpty() && IsSpace(Text.front()))
        Text = Text.sliced(1);
    while (!Text.isEmpty() && IsSpace(Text.back()))
        Text.chop(1);
    return Text;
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

qint64 Saturated(qint64 Value)
{
    return qBound(-SaturatedMagnitude, Value, SaturatedMagnitude);
}

int DigitValue(QChar C)
{
    const char16_t u = C.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'z')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'Z')
        return u - u'A' + 10;
    return -1;
}

// A whole number as Python's int(Text, 0) reads it: white space around it, a
// sign, a 0x, 0o or 0b prefix or a decimal without leading zeros, single
// underscores between digits, decimal digits of any script.
std::optional<qint64> ParseInteger(QStringView Field)
{
    QString text = Field.toString();
    for (QChar &c : text) {
        if (IsSpace(c))
            c = u' ';
        else if (c.category() == QChar::Number_DecimalDigit)
            c = QChar(u'0' + c.digitValue());
    }
    QStringView rest = QStringView(text).trimmed();
    bool negative = false;
    if (!rest.isEmpty() && (rest.front() == u'+' || rest.front() == u'-')) {
        negative = rest.front() == u'-';
        rest = rest.sliced(1);
    }
    int base = 10;
    bool prefixed = false;
    if (rest.size() >= 2 && rest[0] == u'0') {
        const char16_t mark = rest[1].toLower().unicode();
        base = mark == u'x' ? 16 : mark == u'o' ? 8 : mark == u'b' ? 2 : 10;
        prefixed = base != 10;
    }
    if (prefixed)
        rest = rest.sliced(2);
    const bool leadingZero = !prefixed && !rest.isEmpty() && rest.front() == u'0';

    qint64 value = 0;
    int digits = 0;
    bool afterUnderscore = false;
    for (const QChar c : rest) {
        if (c == u'_') {
            if (afterUnderscore || (digits == 0 && !prefixed))
                return std::nullopt;
            afterUnderscore = true;
            continue;
        }
        const int digit = DigitValue(c);
        if (digit < 0 || digit >= base)
            return std::nullopt;
        value = Saturated(value * base + digit);
        afterUnderscore = false;
        ++digits;
    }
    if (digits == 0 || afterUnderscore || (leadingZero && value != 0))
        return std::nullopt;
    return negative ? -value : value;
}

// A number field as ESP-IDF reads it: a whole number, else one of the
// keywords in any letter case, each followed by any number of K (times 1024)
// or M (times 1024 * 1024) suffixes.
std::optional<qint64> ParseNumber(QStringView Field, const QList<Keyword> &Keywords)
{
    qint64 multiplier = 1;
    while (!Field.isEmpty()) {
        const QChar suffix = Field.back().toLower();
        if (suffix == u'k')
            multiplier = Saturated(multiplier * 1024);
        else if (suffix == u'm')
            multiplier = Saturated(multiplier * 1024 * 1024);
        else
            break;
        Field.chop(1);
    }
    std::optional<qint64> value = ParseInteger(Field);
    if (!value) {
        const QString lower = Field.toString().toLower();
        for (const Keyword &keyword : Keywords) {
            if (keyword.Text == lower)
                value = keyword.Value;
        }
    }
    if (!value)
        return std::nullopt;
    // Both factors are at most 2^40 in magnitude; saturate before multiplying.
    if (*value != 0 && qAbs(multiplier) > SaturatedMagnitude / qAbs(*value))
        return *value < 0 ? -SaturatedMagnitude : SaturatedMagnitude;
    return Saturated(*value * multiplier);
}

void CheckRange(int Line, const char *What, qint64 Value, qint64 Largest)
{
    if (Value < 0 || Value > Largest)
        Refuse(Line, QStringLiteral("%1 %2 is out of range (0 to %3)")
                         .arg(QLatin1String(What), Value < 0 ? QString::number(Value) : Hex(Value),
                              Hex(Largest)));
}

// A reference to the build's environment, as ESP-IDF's tool expands them.
const QRegularExpression EnvironmentVariable(QStringLiteral("\\$([A-Za-z0-9_]+|\\{[^}]*\\})"));

bool IsPlacedByBuild(const PartitionCsvEntry &Entry)
{
    if (Entry.Type == BootloaderPartitionType)
        return Entry.SubType == PrimarySubType || Entry.SubType == RecoveryBootloaderSubType;
    return Entry.Type == TablePartitionType && Entry.SubType == PrimarySubType;
}

PartitionCsvEntry ParseLine(int Line, QStringView Text)
{
    const QRegularExpressionMatch variable = EnvironmentVariable.match(Text);
    if (variable.hasMatch())
        Refuse(Line, QStringLiteral("%1 refers to the build's environment, which this program "
                                    "does not see; write its value instead")
                         .arg(Quoted(variable.capturedView(0))));

    QList<QStringView> fields;
    for (const QStringView field : Text.split(u','))
        fields.append(Trimmed(field));
    while (fields.size() < 6)
        fields.append(QStringView());

    PartitionCsvEntry entry;
    entry.LineNumber = Line;
    entry.Name = fields[0].toString();

    if (fields[1].isEmpty())
        Refuse(Line, QStringLiteral("the type field is empty"));
    const std::optional<qint64> type = ParseNumber(fields[1], TypeKeywords);
    if (!type)
        Refuse(Line, QStringLiteral("unknown type %1 (app, data, bootloader, partition_table "
                                    "or a number)")
                         .arg(Quoted(fields[1])));
    CheckRange(Line, "type", *type, LargestByteValue);
    entry.Type = static_cast<int>(*type);

    entry.SubTypeText = fields[2].toString();
    if (fields[2].isEmpty()) {
        if (entry.Type == AppPartitionType)
            Refuse(Line, QStringLiteral("an app partition needs a subtype"));
        entry.SubType = UndefinedDataSubType;
    } else {
        const std::optional<qint64> subType = ParseNumber(fields[2], SubTypeKeywords(entry.Type));
        if (!subType)
            Refuse(Line, QStringLiteral("unknown subtype %1 for type %2")
                             .arg(Quoted(fields[2]), PartitionTypeName(entry.Type)));
        CheckRange(Line, "subtype", *subType, LargestByteValue);
        entry.SubType = static_cast<int>(*subType);
    }

    if (!IsPlacedByBuild(entry) && !fields[3].isEmpty()) {
        entry.Offset = ParseNumber(fields[3], {});
        if (!entry.Offset)
            Refuse(Line, QStringLiteral("the offset %1 is not a number").arg(Quoted(fields[3])));
        CheckRange(Line, "offset", *entry.Offset, Largest32BitValue);
    }

    // ESP-IDF sets these sizes itself and does not read the field.
    if (entry.Type == BootloaderPartitionType) {
        entry.Size = TableOffset - BootloaderOffset;
    } else if (entry.Type == TablePartitionType) {
        entry.Size = TableSize;
    } else {
        if (fields[4].isEmpty())
            Refuse(Line, QStringLiteral("the size field is empty"));
        const std::optional<qint64> size = ParseNumber(fields[4], {});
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
    if (IsPlacedByBuild(Entry))
        return;
    qint64 offset = 0;
    if (Entry.Offset) {
        offset = *Entry.Offset;
    } else {
        const qint64 alignment = Entry.Type == AppPartitionType ? AppAlignment : OtherAlignment;
        offset = (End + alignment - 1) / alignment * alignment;
        CheckRange(Entry.LineNumber, "offset", offset, Largest32BitValue);
    }
    if (Entry.Size < 0) {
        const qint64 endAddress = -Entry.Size;
        if (endAddress < offset)
            Refuse(Entry.LineNumber, QStringLiteral("the partition would end at %1 (a negative "
                                                    "size), before its start at %2")
                                         .arg(Hex(endAddress), Hex(offset)));
        Entry.Size = endAddress - offset;
    }
    CheckRange(Entry.LineNumber, "size", Entry.Size, Largest32BitValue);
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

    const QString text = DecodeText(Bytes);
    const qsizetype zero = text.indexOf(QChar(u'\0'));
    if (zero >= 0)
        Refuse(LineAfter(QStringView(text).first(zero)),
               QStringLiteral("a zero byte: binary data, not a partition table"));

    QList<PartitionCsvEntry> entries;
    qint64 end = TableOffset + TableSize;
    const QStringList lines = SplitLines(text);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QStringView line = Trimmed(lines[i]);
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        entries.append(ParseLine(static_cast<int>(i + 1), line));
        Place(entries.last(), end);
    }
    return entries;
}

QString PartitionTypeName(int Type)
{
    for (const Keyword &keyword : TypeKeywords) {
        if (keyword.Value == Type)
            return keyword.Text;
    }
    return Hex(Type);
}

QString PartitionSubTypeKeyword(int Type, int SubType)
{
    for (const Keyword &keyword : SubTypeKeywords(Type)) {
        if (keyword.Value == SubType)
            return keyword.Text;
    }
    return QString();
}
