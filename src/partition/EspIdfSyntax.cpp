#include "EspIdfSyntax.h"

#include "HexText.h"

#include <QByteArrayView>
#include <QVarLengthArray>
#include <algorithm>

namespace {

constexpr qint64 KB = 1024;
constexpr qint64 MB = 1024 * KB;

qint64 CappedProduct(qint64 A, qint64 B)
{
    if (A == 0 || B == 0)
        return 0;
    const bool negative = (A < 0) != (B < 0);
    const qint64 a = std::min(A < 0 ? -A : A, NumberCap);
    const qint64 b = std::min(B < 0 ? -B : B, NumberCap);
    const qint64 magnitude = a > NumberCap / b ? NumberCap : std::min(a * b, NumberCap);
    return negative ? -magnitude : magnitude;
}

} // namespace

qint64 CappedNumber(qint64 Value)
{
    return std::clamp(Value, -NumberCap, NumberCap);
}

const EspIdfKeywords &EspIdfTypeKeywords()
{
    static const EspIdfKeywords keywords = {
        {QStringLiteral("app"), AppPartitionType},
        {QStringLiteral("data"), DataPartitionType},
        {QStringLiteral("bootloader"), BootloaderPartitionType},
        {QStringLiteral("partition_table"), TablePartitionType}};
    return keywords;
}

const EspIdfKeywords &EspIdfSubTypeKeywords(qint64 Type)
{
    static const EspIdfKeywords none;
    static const EspIdfKeywords app = [] {
        EspIdfKeywords keywords = {{QStringLiteral("factory"), 0x00},
                                   {QStringLiteral("test"), 0x20}};
        constexpr int OtaSlots = 16, FirstOtaSubType = 0x10;
        constexpr int TeeSlots = 2, FirstTeeSubType = 0x30;
        for (int slot = 0; slot < OtaSlots; ++slot)
            keywords.append({QStringLiteral("ota_%1").arg(slot), FirstOtaSubType + slot});
        for (int slot = 0; slot < TeeSlots; ++slot)
            keywords.append({QStringLiteral("tee_%1").arg(slot), FirstTeeSubType + slot});
        return keywords;
    }();
    static const EspIdfKeywords data = {{QStringLiteral("ota"), OtaDataSubType},
                                        {QStringLiteral("phy"), 0x01},
                                        {QStringLiteral("nvs"), NvsSubType},
                                        {QStringLiteral("coredump"), CoredumpSubType},
                                        {QStringLiteral("nvs_keys"), 0x04},
                                        {QStringLiteral("efuse"), 0x05},
                                        {QStringLiteral("undefined"), UndefinedDataSubType},
                                        {QStringLiteral("esphttpd"), 0x80},
                                        {QStringLiteral("fat"), 0x81},
                                        {QStringLiteral("spiffs"), 0x82},
                                        {QStringLiteral("littlefs"), 0x83},
                                        {QStringLiteral("tee_ota"), TeeOtaDataSubType}};
    static const EspIdfKeywords bootloader = {
        {QStringLiteral("primary"), PrimarySubType},
        {QStringLiteral("ota"), 0x01},
        {QStringLiteral("recovery"), RecoveryBootloaderSubType}};
    static const EspIdfKeywords table = {{QStringLiteral("primary"), PrimarySubType},
                                         {QStringLiteral("ota"), 0x01}};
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

std::optional<int> KeywordValue(const EspIdfKeywords &Keywords, QStringView Word)
{
    for (const EspIdfKeyword &keyword : Keywords) {
        if (keyword.Text == Word)
            return keyword.Value;
    }
    return std::nullopt;
}

QString KeywordText(const EspIdfKeywords &Keywords, qint64 Value)
{
    for (const EspIdfKeyword &keyword : Keywords) {
        if (keyword.Value == Value)
            return keyword.Text;
    }
    return QString();
}

bool IsPythonSpace(char32_t C)
{
    return (C >= 0x09 && C <= 0x0D) || (C >= 0x1C && C <= 0x20) || C == 0x85 || C == 0xA0 ||
           C == 0x1680 || (C >= 0x2000 && C <= 0x200A) || C == 0x2028 || C == 0x2029 ||
           C == 0x202F || C == 0x205F || C == 0x3000;
}

bool IsPythonLineBreak(char32_t C)
{
    return C == u'\n' || C == u'\r' || C == 0x0B || C == 0x0C || (C >= 0x1C && C <= 0x1E) ||
           C == 0x85 || C == 0x2028 || C == 0x2029;
}

QStringView PythonStrip(QStringView Text)
{
    while (!Text.isEmpty() && IsPythonSpace(Text.front().unicode()))
        Text = Text.sliced(1);
    while (!Text.isEmpty() && IsPythonSpace(Text.back().unicode()))
        Text.chop(1);
    return Text;
}

QStringList PythonLines(QStringView Text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < Text.size(); ++i) {
        const char16_t c = Text[i].unicode();
        if (!IsPythonLineBreak(c))
            continue;
        lines.append(Text.sliced(start, i - start).toString());
        if (c == u'\r' && i + 1 < Text.size() && Text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < Text.size())
        lines.append(Text.sliced(start).toString());
    return lines;
}

QList<QStringView> EspIdfFields(QStringView Line)
{
    constexpr qsizetype FieldCount = 6;
    QList<QStringView> fields;
    fields.reserve(FieldCount);
    for (qsizetype start = 0;;) {
        const qsizetype comma = Line.indexOf(u',', start);
        fields.append(PythonStrip(Line.sliced(start, (comma < 0 ? Line.size() : comma) - start)));
        if (comma < 0)
            break;
        start = comma + 1;
    }
    while (fields.size() < FieldCount)
        fields.append(QStringView());
    return fields;
}

std::optional<qint64> ParsePythonInteger(QStringView Text)
{
    // Beyond ASCII, Python reads white space as a blank and a decimal digit
    // of any script as its ASCII digit; any other such character is no
    // number. It then trims only the blanks, tabs and line ends of ASCII: the
    // separators 0x1C to 0x1F, which it strips from a field, stay.
    QVarLengthArray<char, 64> characters;
    for (qsizetype i = 0; i < Text.size(); ++i) {
        char32_t c = Text[i].unicode();
        if (Text[i].isHighSurrogate() && i + 1 < Text.size() && Text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(Text[i], Text[i + 1]);
            ++i;
        }
        if (c < 0x80)
            characters.append(char(c));
        else if (QChar::category(c) == QChar::Number_DecimalDigit)
            characters.append(char('0' + QChar::digitValue(c)));
        else if (IsPythonSpace(c))
            characters.append(' ');
        else
            return std::nullopt;
    }
    const QByteArrayView ascii = QByteArrayView(characters.data(), characters.size()).trimmed();

    qsizetype pos = 0;
    bool negative = false;
    if (pos < ascii.size() && (ascii[pos] == '+' || ascii[pos] == '-')) {
        negative = ascii[pos] == '-';
        ++pos;
    }
    int base = 10;
    if (ascii.size() - pos >= 2 && ascii[pos] == '0') {
        switch (ascii[pos + 1]) {
        case 'x':
        case 'X':
            base = 16;
            break;
        case 'o':
        case 'O':
            base = 8;
            break;
        case 'b':
        case 'B':
            base = 2;
            break;
        default:
            break;
        }
        if (base != 10) {
            pos += 2;
            if (pos < ascii.size() && ascii[pos] == '_')
                ++pos;
        }
    }

    qint64 value = 0;
    qsizetype digits = 0;
    bool afterUnderscore = false;
    bool leadingZero = false;
    for (; pos < ascii.size(); ++pos) {
        if (ascii[pos] == '_') {
            if (digits == 0 || afterUnderscore)
                return std::nullopt;
            afterUnderscore = true;
            continue;
        }
        const int digit = DigitValue(static_cast<uchar>(ascii[pos]));
        if (digit < 0 || digit >= base)
            return std::nullopt;
        if (digits == 0)
            leadingZero = base == 10 && digit == 0;
        else if (leadingZero && digit != 0)
            return std::nullopt;
        ++digits;
        afterUnderscore = false;
        value = value > NumberCap / base ? NumberCap : std::min(value * base + digit, NumberCap);
    }
    if (digits == 0 || afterUnderscore)
        return std::nullopt;
    // Python refuses to read a decimal number of more digits than this, its
    // default limit since 3.11 (and since the security releases of 3.7 to
    // 3.10) against slow conversions.
    constexpr qsizetype PythonDecimalDigitLimit = 4300;
    if (base == 10 && digits > PythonDecimalDigitLimit)
        return std::nullopt;
    return negative ? -value : value;
}

std::optional<qint64> ParseEspIdfNumber(QStringView Field, const EspIdfKeywords &Keywords)
{
    // Letter case as Python folds it; of all characters beyond ASCII only
    // the Kelvin sign lowers to a letter of a suffix or keyword.
    constexpr char16_t KelvinSign = 0x212A;
    qint64 multiplier = 1;
    while (!Field.isEmpty()) {
        const char16_t last = Field.back().unicode();
        if (last == u'k' || last == u'K' || last == KelvinSign)
            multiplier = CappedProduct(multiplier, KB);
        else if (last == u'm' || last == u'M')
            multiplier = CappedProduct(multiplier, MB);
        else
            break;
        Field.chop(1);
    }
    std::optional<qint64> value = ParsePythonInteger(Field);
    if (!value)
        value = KeywordValue(Keywords, Field.toString().toLower());
    if (!value)
        return std::nullopt;
    return CappedProduct(*value, multiplier);
}

const QRegularExpression &EspIdfVariableReference()
{
    static const QRegularExpression reference(
        QStringLiteral("\\$(?:([A-Za-z0-9_]+)|\\{([^}]*)\\})"));
    return reference;
}

QString Quoted(QStringView Text, qsizetype Longest)
{
    QString quoted(u'\'');
    qsizetype count = 0;
    for (qsizetype i = 0; i < Text.size(); ++count) {
        if (count == Longest)
            return quoted + QChar(0x2026) + u'\'';
        const qsizetype length =
            Text[i].isHighSurrogate() && i + 1 < Text.size() && Text[i + 1].isLowSurrogate() ? 2
                                                                                             : 1;
        const char32_t c =
            length == 2 ? QChar::surrogateToUcs4(Text[i], Text[i + 1]) : Text[i].unicode();
        if (QChar::isPrint(c) && (c == u' ' || !IsPythonSpace(c)))
            quoted += Text.sliced(i, length);
        else
            quoted += QStringLiteral("\\u%1").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0'));
        i += length;
    }
    return quoted + u'\'';
}
