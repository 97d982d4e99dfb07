#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

// How ESP-IDF's partition tool reads the text of a partitions.csv: its type
// and subtype keywords, the white space and line breaks of its Python, its
// numbers, and the places and field sizes of the binary table it writes.
// Shared by the reader of the user's files and the check of our own tables.

// Partition types that ESP-IDF names; any other number is a custom type.
constexpr int AppPartitionType = 0x00;
constexpr int DataPartitionType = 0x01;
constexpr int BootloaderPartitionType = 0x02;
constexpr int TablePartitionType = 0x03;

// Subtypes that ESP-IDF's rules single out.
constexpr int PrimarySubType = 0x00; // of a bootloader or partition table
constexpr int RecoveryBootloaderSubType = 0x02;
constexpr int OtaDataSubType = 0x00;
constexpr int NvsSubType = 0x02;
constexpr int CoredumpSubType = 0x03;
constexpr int UndefinedDataSubType = 0x06; // what an empty subtype field of a non-app stands for
constexpr int TeeOtaDataSubType = 0x90;

// A build for the ESP32 puts the bootloader at 0x1000, up to the partition
// table, which sits at 0x8000 and fills one sector; a partition
// without an offset starts behind the one before it, an app on the next
// 64 KB, any other type on the next 4 KB.
constexpr qint64 BootloaderOffset = 0x1000;
constexpr qint64 PartitionTableOffset = 0x8000;
constexpr qint64 PartitionTableSize = 0x1000;
constexpr qint64 BootloaderSize = PartitionTableOffset - BootloaderOffset;
constexpr qint64 AppOffsetAlignment = 0x10000;
constexpr qint64 OffsetAlignment = 0x1000;

constexpr qint64 OffsetAlignmentOf(qint64 Type)
{
    return Type == AppPartitionType ? AppOffsetAlignment : OffsetAlignment;
}

// The binary table holds type and subtype in one byte each, offset and size
// in four.
constexpr qint64 ByteFieldMax = 0xFF;
constexpr qint64 WordFieldMax = 0xFFFFFFFF;

// The binary table fills 0xC00 bytes with rows of 32: the entries, the MD5
// entry and the end marker. An entry keeps 16 bytes of its name.
constexpr qsizetype PartitionBinarySize = 0xC00;
constexpr qsizetype PartitionEntrySize = 32;
constexpr qsizetype MostPartitionEntries = PartitionBinarySize / PartitionEntrySize - 2;
constexpr qsizetype PartitionNameBytes = 16;

// Numbers are held up to this magnitude and capped beyond it: the binary
// table refuses every one of them, and the sum or product of two numbers
// below it stays exact.
constexpr qint64 NumberCap = qint64{1} << 60;

qint64 CappedNumber(qint64 Value);

struct EspIdfKeyword
{
    QString Text;
    int Value;
};
using EspIdfKeywords = QList<EspIdfKeyword>;

// "app", "data", "bootloader", "partition_table".
const EspIdfKeywords &EspIdfTypeKeywords();

// The subtype keywords of a type; none for a custom type.
const EspIdfKeywords &EspIdfSubTypeKeywords(qint64 Type);

// The value of the keyword written exactly as Word.
std::optional<int> KeywordValue(const EspIdfKeywords &Keywords, QStringView Word);

// The first keyword for Value, else an empty text.
QString KeywordText(const EspIdfKeywords &Keywords, qint64 Value);

// The white space that Python strips from lines and fields.
bool IsPythonSpace(char32_t C);

// The line ends at which Python splits a text into lines; CR LF is one.
bool IsPythonLineBreak(char32_t C);

QStringView PythonStrip(QStringView Text);

// The lines of Text without their line ends; a line end at the very end
// opens no further line.
QStringList PythonLines(QStringView Text);

// The fields of a partition line: split at every comma, each stripped, and
// at least six (name, type, subtype, offset, size, flags), empty where the
// line ends early. They point into Line.
QList<QStringView> EspIdfFields(QStringView Line);

// A whole number as Python's int(Text, 0) reads it: white space around it
// (but for the separators 0x1C to 0x1F), a sign, then decimal digits (of any
// script) without leading zeros, or 0x, 0o or 0b and digits of that base;
// single underscores may stand between digits and after the prefix; a
// decimal number of at most 4300 digits, as Python reads by default. Capped
// at NumberCap.
std::optional<qint64> ParsePythonInteger(QStringView Text);

// A field as ESP-IDF reads a number: every trailing k or m (in any letter
// case, as Python lowers letters) multiplies by 1024 or 1024 * 1024 what
// stands before it, and that is a whole number or else one of Keywords in
// any letter case. Capped at NumberCap.
std::optional<qint64> ParseEspIdfNumber(QStringView Field, const EspIdfKeywords &Keywords = {});

// A reference to the build's environment ("$NAME", "${NAME}") that ESP-IDF
// replaces with the variable's value; the name is in capture 1 or 2.
const QRegularExpression &EspIdfVariableReference();

// A value from a table is quoted in a message up to this many characters.
constexpr qsizetype LongestQuote = 40;

// Text from a table in single quotes for a message, with anything that
// would not show as itself (control characters, unusual spaces) written as
// \uXXXX; beyond Longest characters it is cut short with an ellipsis.
QString Quoted(QStringView Text, qsizetype Longest = LongestQuote);
