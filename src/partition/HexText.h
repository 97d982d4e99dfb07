#pragma once

#include <QString>
#include <optional>

// Small text helpers shared by the table builder, the map report and the
// readers of ESP-IDF's syntax.

// Removes every character up to and including the space from both ends, as
// the table and report trim their fields.
QString TrimBlanks(const QString &Text);

// The value of an ASCII digit or letter as a digit of a base up to 36: 0 to 9,
// then a (or A) for 10 up to z (or Z) for 35; -1 for any other character.
int DigitValue(char32_t C);

// Reads hexadecimal digits (either case) as a 32-bit integer; values above
// 0x7FFFFFFF wrap to negative numbers. Nothing is returned for empty text, any
// other character, or more than 32 bits.
std::optional<int> ParseHex32(const QString &Digits);

// "0x" and at least six upper-case hexadecimal digits of the 32-bit pattern.
QString FormatHex6(int Value);

// "0x" and at least Digits upper-case hexadecimal digits of Value's
// magnitude, after a minus sign when it is negative.
QString FormatHex(qint64 Value, int Digits = 1);

// Text cut to at most Length characters, never inside a surrogate pair.
QString CutBetweenLetters(const QString &Text, qsizetype Length);

// Text as it is, or, when longer than Longest characters, cut between
// letters and ended with an ellipsis: for values in messages, which are
// never longer than a box can show.
QString ShortenedText(const QString &Text, qsizetype Longest);
