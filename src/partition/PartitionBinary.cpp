#include "PartitionBinary.h"

#include "EspIdfCheck.h"
#include "HexText.h"
#include "PartitionError.h"
#include "PartitionFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QtEndian>
#include <algorithm>

namespace {

constexpr qsizetype TypeAt = 2;
constexpr qsizetype SubTypeAt = 3;
constexpr qsizetype OffsetAt = 4;
constexpr qsizetype SizeAt = 8;
constexpr qsizetype NameAt = 12;
constexpr qsizetype FlagsAt = 28;
constexpr qsizetype DigestAt = 16;

// The chip reads this many rows; the last one left must be the end marker.
constexpr qsizetype TableRows = PartitionBinarySize / PartitionEntrySize;

constexpr quint32 EncryptedFlag = 1U << 0;
constexpr quint32 ReadOnlyFlag = 1U << 1;

const QByteArray EntryMagic("\xAA\x50", 2);
const QByteArray Md5Magic("\xEB\xEB", 2);
constexpr char Erased = '\xFF';

const QString Encrypted = QStringLiteral("encrypted");
const QString ReadOnly = QStringLiteral("readonly");

// Bytes in hexadecimal, two digits each, separated by spaces.
QString HexBytes(QByteArrayView Bytes)
{
    return QString::fromLatin1(Bytes.toByteArray().toHex(' ').toUpper());
}

bool IsErased(QByteArrayView Bytes)
{
    return std::all_of(Bytes.begin(), Bytes.end(), [](char Byte) { return Byte == Erased; });
}

// Writing.

[[noreturn]] void RefuseEntry(const PartitionCsvEntry &Entry, const QString &Message)
{
    throw PartitionError(QStringLiteral("line %1: %2").arg(Entry.LineNumber).arg(Message));
}

void CheckField(const PartitionCsvEntry &Entry, const char *What, qint64 Value, qint64 Largest)
{
    if (Value < 0 || Value > Largest)
        RefuseEntry(Entry, QStringLiteral("the %1 %2 does not fit the binary table (0 to %3)")
                               .arg(QLatin1String(What),
                                    Value < 0 ? QString::number(Value) : FormatHex(Value),
                                    FormatHex(Largest)));
}

QByteArray EntryBytes(const PartitionCsvEntry &Entry)
{
    CheckField(Entry, "type", Entry.Type, ByteFieldMax);
    CheckField(Entry, "subtype", Entry.SubType, ByteFieldMax);
    if (!Entry.PlacedOffset)
        RefuseEntry(Entry, QStringLiteral("partition '%1' has no place in flash").arg(Entry.Name));
    CheckField(Entry, "offset", *Entry.PlacedOffset, WordFieldMax);
    CheckField(Entry, "size", Entry.Size, WordFieldMax);
    quint32 flags = 0;
    for (const QString &flag : Entry.Flags) {
        if (flag == Encrypted)
            flags |= EncryptedFlag;
        else if (flag == ReadOnly)
            flags |= ReadOnlyFlag;
        else
            RefuseEntry(
                Entry, QStringLiteral("unknown flag %1 (encrypted or readonly)").arg(Quoted(flag)));
    }

    QByteArray bytes(PartitionEntrySize, '\0');
    char *data = bytes.data();
    data[0] = EntryMagic[0];
    data[1] = EntryMagic[1];
    data[TypeAt] = static_cast<char>(Entry.Type);
    data[SubTypeAt] = static_cast<char>(Entry.SubType);
    qToLittleEndian(static_cast<quint32>(*Entry.PlacedOffset), data + OffsetAt);
    qToLittleEndian(static_cast<quint32>(Entry.Size), data + SizeAt);
    // Cut after 16 bytes as ESP-IDF cuts it, even within a character.
    const QByteArray name = Entry.Name.toUtf8();
    std::copy_n(name.begin(), qMin(PartitionNameBytes, name.size()), data + NameAt);
    qToLittleEndian(flags, data + FlagsAt);
    return bytes;
}

// Reading.

[[noreturn]] void RefuseRow(qsizetype Row, const QString &Message)
{
    throw PartitionError(QStringLiteral("entry %1: %2").arg(Row + 1).arg(Message));
}

QString DecodeName(qsizetype Row, QByteArrayView Field)
{
    const qsizetype zero = Field.indexOf('\0');
    const QByteArrayView name = zero < 0 ? Field : Field.first(zero);
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                       QStringConverter::Flag::ConvertInitialBom);
    const QString text = decoder(name);
    if (decoder.hasError())
        RefuseRow(Row, QStringLiteral("the name (bytes %1) is not UTF-8 text, which ESP-IDF's "
                                      "tool cannot read either")
                           .arg(HexBytes(name)));
    return text;
}

PartitionCsvEntry ParseEntry(qsizetype Row, QByteArrayView Data)
{
    const auto byteAt = [&](qsizetype At) { return static_cast<uchar>(Data[At]); };
    const auto wordAt = [&](qsizetype At) { return qFromLittleEndian<quint32>(Data.data() + At); };

    PartitionCsvEntry entry;
    entry.LineNumber = static_cast<int>(Row + 1);
    entry.Name = DecodeName(Row, Data.sliced(NameAt, PartitionNameBytes));
    entry.Type = byteAt(TypeAt);
    entry.SubType = byteAt(SubTypeAt);
    entry.SubTypeText = PartitionSubTypeKeyword(entry.Type, entry.SubType);
    if (entry.SubTypeText.isEmpty())
        entry.SubTypeText = QString::number(entry.SubType);
    entry.Offset = wordAt(OffsetAt);
    entry.PlacedOffset = entry.Offset;
    entry.Size = wordAt(SizeAt);
    const quint32 flags = wordAt(FlagsAt);
    if (flags & EncryptedFlag)
        entry.Flags.append(Encrypted);
    if (flags & ReadOnlyFlag)
        entry.Flags.append(ReadOnly);
    return entry;
}

// A file name as a shell takes it: as it is where it holds nothing the shell
// would read otherwise, else in quotes.
QString ShellWord(const QString &Path)
{
#ifdef Q_OS_WIN
    const QString path = QDir::toNativeSeparators(Path);
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.:\\\\/+=,-]+$"));
    // A Windows file name holds no double quote.
    return plain.match(path).hasMatch() ? path : QLatin1Char('"') + path + QLatin1Char('"');
#else
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+=,:@%-]+$"));
    if (plain.match(Path).hasMatch())
        return Path;
    QString quoted = Path;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
#endif
}

} // namespace

QByteArray PartitionBinary(const QList<PartitionCsvEntry> &Entries)
{
    if (Entries.size() > MostPartitionEntries)
        throw PartitionError(QStringLiteral("the table has %1 partitions; a binary partition "
                                            "table holds at most %2")
                                 .arg(Entries.size())
                                 .arg(MostPartitionEntries));
    QByteArray table;
    table.reserve(PartitionBinarySize);
    for (const PartitionCsvEntry &entry : Entries)
        table += EntryBytes(entry);
    const QByteArray digest = QCryptographicHash::hash(table, QCryptographicHash::Md5);
    table += Md5Magic + QByteArray(DigestAt - Md5Magic.size(), Erased) + digest;
    table.append(PartitionBinarySize - table.size(), Erased);
    return table;
}

bool IsPartitionBinary(const QByteArray &Bytes)
{
    return Bytes.startsWith(EntryMagic) || Bytes.startsWith(Md5Magic) ||
           (!Bytes.isEmpty() && IsErased(Bytes.first(qMin(PartitionEntrySize, Bytes.size()))));
}

QList<PartitionCsvEntry> ReadPartitionBinary(const QByteArray &Bytes)
{
    if (Bytes.isEmpty())
        throw PartitionError(QStringLiteral("no partition table: the file is empty"));
    if (IsErased(Bytes.first(qMin(PartitionEntrySize, Bytes.size()))))
        throw PartitionError(QStringLiteral("no partition table: the flash is erased here"));

    QList<PartitionCsvEntry> entries;
    for (qsizetype row = 0;; ++row) {
        const qsizetype start = row * PartitionEntrySize;
        // A dump may end with any whole entry.
        if (start == Bytes.size())
            return entries;
        const QByteArrayView data = QByteArrayView(Bytes).sliced(start).first(
            qMin(PartitionEntrySize, Bytes.size() - start));
        // The end marker, or as much of it as the dump holds.
        if (IsErased(data))
            return entries;
        if (data.size() < PartitionEntrySize)
            RefuseRow(
                row,
                QStringLiteral("cut short: the data ends %1 bytes into its 32").arg(data.size()));
        if (row + 1 == TableRows)
            RefuseRow(row, QStringLiteral("too many entries: a table ends within its 0xC00 "
                                          "bytes, so entries and the MD5 entry fill at most "
                                          "the first %1 rows")
                               .arg(TableRows - 1));
        if (data.startsWith(Md5Magic)) {
            const QByteArray digest =
                QCryptographicHash::hash(Bytes.first(start), QCryptographicHash::Md5);
            if (data.sliced(DigestAt).toByteArray() != digest)
                RefuseRow(row, QStringLiteral("the MD5 checksum does not match: the dump may be "
                                              "damaged"));
            // The end marker, or as much of it as the dump holds.
            if (!IsErased(QByteArrayView(Bytes)
                              .sliced(start + PartitionEntrySize)
                              .first(qMin(PartitionEntrySize,
                                          Bytes.size() - start - PartitionEntrySize))))
                RefuseRow(row + 1, QStringLiteral("the end marker must follow the MD5 entry: the "
                                                  "dump may be damaged"));
            return entries;
        }
        if (!data.startsWith(EntryMagic))
            RefuseRow(row, QStringLiteral("unknown magic bytes %1: an entry starts with AA 50, "
                                          "the MD5 entry with EB EB, and the end marker is 32 "
                                          "bytes FF")
                               .arg(HexBytes(data.first(EntryMagic.size()))));
        entries.append(ParseEntry(row, data));
    }
}

QByteArray PartitionBinaryOfLines(const QStringList &Lines, qint64 FlashBytes)
{
    for (const EspIdfFinding &finding : CheckForEspIdf(Lines, FlashBytes)) {
        if (finding.kind == EspIdfFinding::Kind::Refused)
            throw PartitionError(
                QStringLiteral("ESP-IDF refuses this table, so it has no binary form: %1")
                    .arg(finding.message));
    }
    return PartitionBinary(ReadPartitionCsv(PartitionFileText(Lines).toUtf8()));
}

bool SavesAsBinary(const QString &Path, bool BinaryTypeChosen)
{
    if (Path.endsWith(QLatin1String(".bin"), Qt::CaseInsensitive))
        return true;
    if (Path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        return false;
    return BinaryTypeChosen;
}

QString FlashCommandText(const QString &BinaryPath)
{
    return QStringLiteral("esptool --chip esp32 -p PORT write-flash 0x%1 %2")
        .arg(QString::number(PartitionTableOffset, 16), ShellWord(BinaryPath));
}
