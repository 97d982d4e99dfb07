#include "HexText.h"

#include <cstdint>

QString TrimBlanks(const QString &Text)
{
    qsizetype first = 0;
    qsizetype last = Text.size();
    while (first < last && Text.at(first).unicode() <= u' ')
        ++first;
    while (last > first && Text.at(last - 1).unicode() <= u' ')
        --last;
    return Text.mid(first, last - first);
}

int DigitValue(char32_t C)
{
    if (C >= u'0' && C <= u'9')
        return static_cast<int>(C - u'0');
    if (C >= u'a' && C <= u'z')
        return static_cast<int>(C - u'a') + 10;
    if (C >= u'A' && C <= u'Z')
        return static_cast<int>(C - u'A') + 10;
    return -1;
}

std::optional<int> ParseHex32(const QString &Digits)
{
    if (Digits.isEmpty())
        return std::nullopt;
    constexpr int Base = 16;
    std::uint64_t value = 0;
    for (const QChar c : Digits) {
        const int digit = DigitValue(c.unicode());
        if (digit < 0 || digit >= Base)
            return std::nullopt;
        value = value * Base + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    return static_cast<int>(static_cast<std::uint32_t>(value));
}

QString FormatHex6(int Value)
{
    return FormatHex(static_cast<std::uint32_t>(Value), 6);
}

QString FormatHex(qint64 Value, int Digits)
{
    const QString digits = QString::number(Value < 0 ? -Value : Value, 16)
                               .toUpper()
                               .rightJustified(Digits, QLatin1Char('0'));
    return (Value < 0 ? QLatin1String("-0x") : QLatin1String("0x")) + digits;
}

QString CutBetweenLetters(const QString &Text, qsizetype Length)
{
    if (Text.size() <= Length)
        return Text;
    return Text.first(Length > 0 && Text.at(Length - 1).isHighSurrogate() ? Length - 1 : Length);
}

QString ShortenedText(const QString &Text, qsizetype Longest)
{
    return Text.size() <= Longest ? Text : CutBetweenLetters(Text, Longest) + QChar(0x2026);
}
