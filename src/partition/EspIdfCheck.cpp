#include "EspIdfCheck.h"

#include "EspIdfSyntax.h"
#include "HexText.h"

#include <QRegularExpression>
#include <algorithm>
#include <optional>

namespace {

using Kind = EspIdfFinding::Kind;

constexpr qint64 FirstFreeOffset = PartitionTableOffset + PartitionTableSize;

constexpr qint64 AppSizeAlignment = 0x1000;
constexpr qint64 ReadWriteNvsMinSize = 0x3000;
constexpr qint64 OtaDataSize = 0x2000;

constexpr qint64 KB = 1024;
constexpr qint64 MB = 1024 * 1024;

bool IsSubTypeOfAnyType(QStringView Word)
{
    for (const int type :
         {BootloaderPartitionType, TablePartitionType, AppPartitionType, DataPartitionType}) {
        if (KeywordValue(EspIdfSubTypeKeywords(type), Word))
            return true;
    }
    return false;
}

// Python's modulo: the remainder takes the sign of the divisor.
qint64 FloorMod(qint64 Value, qint64 Step)
{
    const qint64 remainder = Value % Step;
    return remainder < 0 ? remainder + Step : remainder;
}

qint64 AlignUpTo(qint64 Value, qint64 Step)
{
    const qint64 remainder = FloorMod(Value, Step);
    return remainder == 0 ? Value : Value + Step - remainder;
}

// Addresses and sizes with at least the six digits the table writes.
QString Hex(qint64 Value)
{
    return FormatHex(Value, 6);
}

// A size as the user writes it in the grid.
QString SizeText(qint64 Bytes)
{
    if (Bytes != 0 && Bytes % MB == 0)
        return QStringLiteral("%1 MB").arg(Bytes / MB);
    if (Bytes % KB == 0)
        return QStringLiteral("%1 KB").arg(Bytes / KB);
    return QStringLiteral("%1 bytes").arg(Bytes);
}

// "partition 'name'", with a kind such as "app" in front where given; "the
// partition without a name" when it has none.
QString Label(const QString &Name, const QString &What = QString())
{
    const QString partition =
        What.isEmpty() ? QStringLiteral("partition") : What + QLatin1String(" partition");
    return Name.isEmpty() ? QStringLiteral("the %1 without a name").arg(partition)
                          : QStringLiteral("%1 %2").arg(partition, Quoted(Name));
}

QString TypeText(qint64 Type)
{
    const QString keyword = KeywordText(EspIdfTypeKeywords(), Type);
    return keyword.isEmpty() ? QString::number(Type) : keyword;
}

QString SubTypeText(qint64 Type, qint64 SubType)
{
    const QString keyword = KeywordText(EspIdfSubTypeKeywords(Type), SubType);
    return keyword.isEmpty() ? QString::number(SubType) : keyword;
}

// What the program's own map reads as a partition: a line that is not blank
// and has at least five fields.
bool MapShowsPartition(const QString &Line)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    for (const QString &piece : Line.split(lineBreak)) {
        if (!TrimBlanks(piece).isEmpty() && piece.count(u',') >= 4)
            return true;
    }
    return false;
}

QString NameField(const QString &Line)
{
    return TrimBlanks(Line.section(u',', 0, 0));
}

// One partition as ESP-IDF reads it.
struct Entry
{
    int Line = 0;
    QString Name;         // as ESP-IDF reads it
    QString IntendedName; // as the table shows it
    qint64 Type = 0;
    qint64 SubType = 0;
    std::optional<qint64> Offset;
    qint64 Size = 0;
    bool ReadOnly = false;
    // The primary bootloader and partition table: always where the build puts
    // them, outside the chain of partitions that follow one another.
    bool FixedPlace = false;
    bool Misplaced = false; // already refused for where it starts
};

class Checker
{
public:
    Checker(const QStringList &Lines, qint64 FlashBytes) : Lines(Lines), FlashBytes(FlashBytes) {}

    QList<EspIdfFinding> Run()
    {
        ReadLines();
        PlaceEntries();
        CheckEntries();
        CheckNames();
        CheckOverlaps();
        CheckOtaData(OtaDataSubType, QStringLiteral("ota"));
        CheckOtaData(TeeOtaDataSubType, QStringLiteral("tee_ota"));
        CheckFlashFit();
        CheckBinaryFields();
        CheckStoredNames();
        std::stable_sort(
            Findings.begin(), Findings.end(),
            [](const EspIdfFinding &A, const EspIdfFinding &B) { return A.line < B.line; });
        return Findings;
    }

private:
    void Add(Kind What, int Line, const QString &Message)
    {
        Findings.append({What, Line, Message});
    }

    void ReadLines()
    {
        for (int i = 0; i < Lines.size(); ++i) {
            QString text = Lines.at(i);
            // A byte order mark opens the file; it is no part of the first line.
            if (i == 0 && text.startsWith(QChar(0xFEFF)))
                text.remove(0, 1);
            bool comment = false;
            for (const QString &piece : PythonLines(text)) {
                if (StopsAtVariable(i, piece))
                    continue;
                const QStringView stripped = PythonStrip(piece);
                if (stripped.isEmpty())
                    continue;
                if (stripped.startsWith(u'#')) {
                    comment = true;
                    continue;
                }
                WarnAboutVariable(i, piece);
                if (std::optional<Entry> entry = ReadEntry(i, piece, stripped))
                    Entries.append(*entry);
            }
            if (comment && i > 0 && MapShowsPartition(Lines.at(i)))
                Add(Kind::Changed, i,
                    QStringLiteral("it reads the line of %1 as a comment, because the name "
                                   "begins with '#', and leaves the partition out; remove the "
                                   "'#' from the name.")
                        .arg(Label(NameField(Lines.at(i)))));
        }
    }

    // ESP-IDF puts the value of an environment variable in place of "$name"
    // and "${name}", and stops at a line that begins with an unset "$name".
    bool StopsAtVariable(int Line, const QString &Piece)
    {
        static const QRegularExpression opening(QStringLiteral("^\\$([A-Za-z_][A-Za-z0-9_]*)"));
        const QRegularExpressionMatch start = opening.match(Piece);
        if (!start.hasMatch())
            return false;
        Add(Kind::Refused, Line,
            QStringLiteral("%1 begins with '$', which ESP-IDF reads as the environment variable "
                           "%2 and stops the build when that is not set; remove the '$' from "
                           "the name.")
                .arg(Label(NameField(Piece)), Quoted(start.captured(1))));
        return true;
    }

    void WarnAboutVariable(int Line, const QString &Piece)
    {
        const QRegularExpressionMatch use = EspIdfVariableReference().match(Piece);
        if (!use.hasMatch())
            return;
        const QString variable = use.capturedStart(1) >= 0 ? use.captured(1) : use.captured(2);
        Add(Kind::Warned, Line,
            QStringLiteral("%1 holds %2, which ESP-IDF replaces with the value of the "
                           "environment variable %3 wherever the build sets it; remove the "
                           "'$'.")
                .arg(Label(NameField(Piece)), Quoted(use.captured(0)), Quoted(variable)));
    }

    std::optional<Entry> ReadEntry(int Line, const QString &Piece, QStringView Stripped)
    {
        const QList<QStringView> fields = EspIdfFields(Stripped);

        Entry entry;
        entry.Line = Line;
        entry.Name = fields.at(0).toString();
        entry.IntendedName = NameField(Piece);
        const QString label = Label(entry.Name);
        const auto refuse = [&](const QString &Message) {
            Add(Kind::Refused, Line, Message);
            return std::nullopt;
        };

        if (fields.at(1).isEmpty())
            return refuse(QStringLiteral("%1 has no type; choose app or data.").arg(label));
        const std::optional<qint64> type = ParseEspIdfNumber(fields.at(1), EspIdfTypeKeywords());
        if (!type)
            return refuse(QStringLiteral("%1 has the type %2, which ESP-IDF does not know; "
                                         "choose app or data.")
                              .arg(label, Quoted(fields.at(1))));
        entry.Type = *type;

        if (fields.at(2).isEmpty()) {
            if (entry.Type == AppPartitionType)
                return refuse(QStringLiteral("%1 has no subtype; choose factory or ota.")
                                  .arg(Label(entry.Name, QStringLiteral("app"))));
            entry.SubType = UndefinedDataSubType;
        } else {
            const std::optional<qint64> subType =
                ParseEspIdfNumber(fields.at(2), EspIdfSubTypeKeywords(entry.Type));
            if (!subType)
                return refuse(UnknownSubTypeMessage(entry.Name, entry.Type, fields.at(2)));
            entry.SubType = *subType;
        }

        // A build for the ESP32 gives the places of the primary bootloader
        // and the primary partition table, but none for a recovery
        // bootloader.
        if (entry.Type == BootloaderPartitionType && entry.SubType == RecoveryBootloaderSubType)
            return refuse(QStringLiteral("%1 is a recovery bootloader, which a build for the "
                                         "ESP32 cannot place: it gives no recovery bootloader "
                                         "offset; leave it out of the table.")
                              .arg(label));
        if (entry.Type == BootloaderPartitionType && entry.SubType == PrimarySubType) {
            entry.Offset = BootloaderOffset;
            entry.FixedPlace = true;
        } else if (entry.Type == TablePartitionType && entry.SubType == PrimarySubType) {
            entry.Offset = PartitionTableOffset;
            entry.FixedPlace = true;
        } else if (!fields.at(3).isEmpty()) {
            entry.Offset = ParseEspIdfNumber(fields.at(3));
            if (!entry.Offset)
                return refuse(QStringLiteral("the offset %2 of %1 is not a number; write it in "
                                             "hexadecimal, such as 0x10000.")
                                  .arg(label, Quoted(fields.at(3))));
        }

        // ESP-IDF gives these their sizes and does not read the field.
        if (entry.Type == BootloaderPartitionType) {
            entry.Size = BootloaderSize;
        } else if (entry.Type == TablePartitionType) {
            entry.Size = PartitionTableSize;
        } else if (fields.at(4).isEmpty()) {
            return refuse(
                QStringLiteral("%1 has no size; give it one, such as 0x10000.").arg(label));
        } else {
            const std::optional<qint64> size = ParseEspIdfNumber(fields.at(4));
            if (!size)
                return refuse(QStringLiteral("the size %2 of %1 is not a number; write it in "
                                             "hexadecimal, such as 0x10000.")
                                  .arg(label, Quoted(fields.at(4))));
            entry.Size = *size;
        }

        for (const QStringView flag : fields.at(5).split(u':')) {
            if (flag == u"readonly")
                entry.ReadOnly = true;
            else if (!flag.isEmpty() && flag != u"encrypted")
                return refuse(QStringLiteral("%1 has the flag %2, which ESP-IDF does not know; "
                                             "use encrypted, readonly or no flag.")
                                  .arg(label, Quoted(flag)));
        }
        return entry;
    }

    static QString UnknownSubTypeMessage(const QString &Name, qint64 Type, QStringView SubType)
    {
        if (Type == AppPartitionType)
            return QStringLiteral("%1 cannot have the subtype %2; choose factory or ota, or "
                                  "make it a data partition.")
                .arg(Label(Name, QStringLiteral("app")), Quoted(SubType));
        if (Type == DataPartitionType)
            return QStringLiteral("%1 cannot have the subtype %2; choose a data subtype such as "
                                  "nvs, fat, spiffs, littlefs or coredump, or a number.")
                .arg(Label(Name, QStringLiteral("data")), Quoted(SubType));
        if (Type == TablePartitionType)
            return QStringLiteral("%1 cannot have the subtype %2; choose primary or ota.")
                .arg(Label(Name, QStringLiteral("partition_table")), Quoted(SubType));
        return QStringLiteral("%1 of type %2 cannot have the subtype %3; give it a number as "
                              "its subtype.")
            .arg(Label(Name), TypeText(Type), Quoted(SubType));
    }

    // Partitions without an offset follow the one before them; each one must
    // start behind the end of the one before it.
    void PlaceEntries()
    {
        qint64 lastEnd = FirstFreeOffset;
        const Entry *previous = nullptr;
        for (Entry &entry : Entries) {
            if (entry.FixedPlace)
                continue;
            if (entry.Offset && *entry.Offset < lastEnd) {
                entry.Misplaced = true;
                const qint64 free = AlignUpTo(lastEnd, OffsetAlignmentOf(entry.Type));
                if (!previous)
                    Add(Kind::Refused, entry.Line,
                        QStringLiteral("%1 starts at %2, inside the partition table, which "
                                       "ends at %3; start it at %4 or later.")
                            .arg(Label(entry.Name), Hex(*entry.Offset), Hex(lastEnd), Hex(free)));
                else
                    Add(Kind::Refused, entry.Line,
                        QStringLiteral("%1 starts at %2, before %3 ends at %4; start it at %5 "
                                       "or later.")
                            .arg(Label(entry.Name), Hex(*entry.Offset), Label(previous->Name),
                                 Hex(lastEnd), Hex(free)));
            }
            if (!entry.Offset)
                entry.Offset = CappedNumber(AlignUpTo(lastEnd, OffsetAlignmentOf(entry.Type)));
            // A negative size gives the partition's end address.
            if (entry.Size < 0)
                entry.Size = CappedNumber(-entry.Size - *entry.Offset);
            lastEnd = *entry.Offset + entry.Size;
            previous = &entry;
        }
    }

    void CheckEntries()
    {
        for (const Entry &entry : Entries) {
            const QString label = Label(entry.Name);
            const qint64 alignment = OffsetAlignmentOf(entry.Type);
            if (FloorMod(*entry.Offset, alignment) != 0)
                Add(Kind::Refused, entry.Line,
                    QStringLiteral("%1 starts at %2, which is not a multiple of %3; move it to "
                                   "%4.")
                        .arg(label, Hex(*entry.Offset), SizeText(alignment),
                             Hex(AlignUpTo(*entry.Offset, alignment))));
            if (entry.Type == AppPartitionType && entry.Size >= 0 &&
                FloorMod(entry.Size, AppSizeAlignment) != 0) {
                const qint64 below = entry.Size - FloorMod(entry.Size, AppSizeAlignment);
                const QString choice =
                    below == 0 ? SizeText(AppSizeAlignment)
                               : QStringLiteral("%1 or %2")
                                     .arg(SizeText(below), SizeText(below + AppSizeAlignment));
                Add(Kind::Refused, entry.Line,
                    QStringLiteral("%1 is %2 bytes long, which is not a multiple of 4 KB; "
                                   "make it %3.")
                        .arg(Label(entry.Name, QStringLiteral("app")), Hex(entry.Size), choice));
            }
            if (entry.Type == DataPartitionType &&
                (entry.SubType == OtaDataSubType || entry.SubType == CoredumpSubType) &&
                entry.ReadOnly)
                Add(Kind::Refused, entry.Line,
                    QStringLiteral("%1 (data, %2) is always written to and cannot be read-only; "
                                   "remove the readonly flag.")
                        .arg(label, SubTypeText(DataPartitionType, entry.SubType)));
            if (entry.Type == DataPartitionType && entry.SubType == NvsSubType &&
                entry.Size < ReadWriteNvsMinSize && !entry.ReadOnly)
                Add(Kind::Refused, entry.Line,
                    QStringLiteral("%1 is %2, but a writable NVS partition needs at least "
                                   "12 KB; make it 12 KB or larger.")
                        .arg(Label(entry.Name, QStringLiteral("nvs")), SizeText(entry.Size)));
        }
    }

    // The tool warns about a name that is a type or subtype the partition
    // does not have.
    void CheckNames()
    {
        QHash<QString, int> firstLine;
        for (const Entry &entry : Entries) {
            const QString label = Label(entry.Name);
            const std::optional<int> namedType = KeywordValue(EspIdfTypeKeywords(), entry.Name);
            if (namedType && *namedType != entry.Type)
                Add(Kind::Warned, entry.Line,
                    QStringLiteral("%1 carries the name of the type %2 but is of type %3; give "
                                   "it a name of its own.")
                        .arg(label, entry.Name, TypeText(entry.Type)));
            if (IsSubTypeOfAnyType(entry.Name)) {
                const std::optional<qint64> own =
                    KeywordValue(EspIdfSubTypeKeywords(entry.Type), entry.Name);
                if (!own || *own != entry.SubType)
                    Add(Kind::Warned, entry.Line,
                        QStringLiteral("%1 carries the name of the subtype %2 but is %3 %4; "
                                       "give it a name of its own or that subtype.")
                            .arg(label, entry.Name, TypeText(entry.Type),
                                 SubTypeText(entry.Type, entry.SubType)));
            }
            if (firstLine.contains(entry.Name))
                Add(Kind::Refused, entry.Line,
                    QStringLiteral("another partition is already called %1; give each "
                                   "partition a name of its own.")
                        .arg(Quoted(entry.Name)));
            else
                firstLine.insert(entry.Name, entry.Line);
        }
    }

    // Sorted by offset, every partition must start behind the end of the one
    // before it, and behind the partition table.
    void CheckOverlaps()
    {
        QList<Entry *> sorted;
        for (Entry &entry : Entries)
            sorted.append(&entry);
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const Entry *A, const Entry *B) { return *A->Offset < *B->Offset; });
        const Entry *last = nullptr;
        for (Entry *entry : sorted) {
            if (!entry->Misplaced && !entry->FixedPlace && *entry->Offset < FirstFreeOffset) {
                entry->Misplaced = true;
                Add(Kind::Refused, entry->Line,
                    QStringLiteral("%1 starts at %2, inside the partition table, which ends at "
                                   "%3; start it at %3 or later.")
                        .arg(Label(entry->Name), Hex(*entry->Offset), Hex(FirstFreeOffset)));
            }
            if (!entry->Misplaced && last && *entry->Offset < *last->Offset + last->Size) {
                entry->Misplaced = true;
                Add(Kind::Refused, entry->Line,
                    QStringLiteral("%1 starts at %2, inside %3, which ends at %4; move one of "
                                   "them.")
                        .arg(Label(entry->Name), Hex(*entry->Offset), Label(last->Name),
                             Hex(*last->Offset + last->Size)));
            }
            last = entry;
        }
    }

    // The table holds at most one OTA data partition of each kind, of 8 KB.
    void CheckOtaData(qint64 SubType, const QString &SubTypeName)
    {
        QList<const Entry *> found;
        for (const Entry &entry : Entries) {
            if (entry.Type == DataPartitionType && entry.SubType == SubType)
                found.append(&entry);
        }
        for (qsizetype i = 1; i < found.size(); ++i)
            Add(Kind::Refused, found[i]->Line,
                QStringLiteral("%1 is a second data partition of subtype %2, but a table holds "
                               "only one; remove it or choose another subtype.")
                    .arg(Label(found[i]->Name), SubTypeName));
        if (found.size() == 1 && found[0]->Size != OtaDataSize)
            Add(Kind::Refused, found[0]->Line,
                QStringLiteral("%1 (data, %2) must be exactly 8 KB, not %3; make it 8 KB.")
                    .arg(Label(found[0]->Name), SubTypeName, SizeText(found[0]->Size)));
    }

    // The table's end is that of the partition that starts last; of several
    // starting there, the first in the table.
    void CheckFlashFit()
    {
        if (FlashBytes <= 0 || Entries.isEmpty())
            return;
        const Entry *last = &Entries.first();
        for (const Entry &entry : Entries) {
            if (*entry.Offset > *last->Offset)
                last = &entry;
        }
        const qint64 end = *last->Offset + last->Size;
        if (end > FlashBytes)
            Add(Kind::Refused, last->Line,
                QStringLiteral("the partitions end at %1, behind the end of the %2 flash at %3; "
                               "make them %4 KB smaller or choose a larger flash size.")
                    .arg(Hex(end), SizeText(FlashBytes), Hex(FlashBytes),
                         QString::number((end - FlashBytes + KB - 1) / KB)));
    }

    void CheckBinaryFields()
    {
        if (Entries.size() > MostPartitionEntries)
            Add(Kind::Refused, Entries.at(MostPartitionEntries).Line,
                QStringLiteral("the table holds %1 partitions, more than the %2 that fit into "
                               "ESP-IDF's binary table; remove some.")
                    .arg(QString::number(Entries.size()), QString::number(MostPartitionEntries)));
        const auto outside = [](qint64 Value, qint64 Max) { return Value < 0 || Value > Max; };
        for (const Entry &entry : Entries) {
            const QString label = Label(entry.Name);
            if (outside(entry.Type, ByteFieldMax) || outside(entry.SubType, ByteFieldMax))
                Add(Kind::Refused, entry.Line,
                    QStringLiteral("%1 has type %2 and subtype %3, but each must lie between 0 "
                                   "and 255; choose other numbers.")
                        .arg(label, QString::number(entry.Type), QString::number(entry.SubType)));
            if (outside(*entry.Offset, WordFieldMax) || outside(entry.Size, WordFieldMax))
                Add(Kind::Refused, entry.Line,
                    QStringLiteral("%1 has offset %2 and size %3, but each must lie between 0 "
                                   "and 0xFFFFFFFF; correct them.")
                        .arg(label, Hex(*entry.Offset), Hex(entry.Size)));
        }
    }

    // The binary table keeps 16 bytes of each name, in UTF-8, up to the
    // first NUL byte.
    void CheckStoredNames()
    {
        QList<QByteArray> stored;
        for (const Entry &entry : Entries) {
            QByteArray bytes = entry.Name.toUtf8().left(PartitionNameBytes);
            const qsizetype nul = bytes.indexOf('\0');
            if (nul >= 0)
                bytes.truncate(nul);
            stored.append(bytes);
        }
        for (qsizetype i = 0; i < Entries.size(); ++i) {
            const Entry &entry = Entries.at(i);
            if (entry.Line == 0)
                continue;
            const QByteArray &bytes = stored.at(i);
            const QString kept = QString::fromUtf8(bytes);
            if (kept.toUtf8() != bytes) {
                Add(Kind::Changed, entry.Line,
                    QStringLiteral("it keeps only the first 16 bytes of the name %1, which is "
                                   "%2 bytes long in UTF-8, and so cuts the letter %3 in two, "
                                   "which leaves a table that ESP-IDF cannot read back; shorten "
                                   "the name to 16 bytes.")
                        .arg(Quoted(entry.Name), QString::number(entry.Name.toUtf8().size()),
                             Quoted(LetterAtByte(entry.Name, PartitionNameBytes))));
                continue;
            }
            if (kept == entry.IntendedName)
                continue;
            const QByteArray full = entry.Name.toUtf8();
            if (full.left(PartitionNameBytes).contains('\0')) {
                Add(Kind::Changed, entry.Line,
                    QStringLiteral("it keeps the name %1 only up to its NUL character, as %2; "
                                   "remove the NUL character.")
                        .arg(Quoted(entry.Name), Quoted(kept)));
            } else if (full.size() > PartitionNameBytes) {
                QString sharedWith;
                for (qsizetype j = 0; j < Entries.size(); ++j) {
                    if (j != i && stored.at(j) == bytes && Entries.at(j).Name != entry.Name) {
                        sharedWith =
                            QStringLiteral(", the same as %1").arg(Label(Entries.at(j).Name));
                        break;
                    }
                }
                Add(Kind::Changed, entry.Line,
                    QStringLiteral("it keeps only the first 16 bytes of the name %1, which is "
                                   "%2 bytes long in UTF-8, as %3%4; shorten the name to 16 "
                                   "bytes.")
                        .arg(Quoted(entry.Name), QString::number(full.size()), Quoted(kept),
                             sharedWith));
            } else {
                Add(Kind::Changed, entry.Line,
                    QStringLiteral("it stores the name %1 as %2; remove the spaces and control "
                                   "characters around the name.")
                        .arg(Quoted(entry.IntendedName), Quoted(kept)));
            }
        }
    }

    // The letter whose UTF-8 bytes include the byte at Index.
    static QString LetterAtByte(const QString &Text, qsizetype Index)
    {
        qsizetype bytes = 0;
        for (const char32_t c : Text.toUcs4()) {
            const QString letter = QString::fromUcs4(&c, 1);
            bytes += letter.toUtf8().size();
            if (bytes > Index)
                return letter;
        }
        return QString();
    }

    const QStringList &Lines;
    const qint64 FlashBytes;
    QList<Entry> Entries;
    QList<EspIdfFinding> Findings;
};

} // namespace

QList<EspIdfFinding> CheckForEspIdf(const QStringList &Lines, qint64 FlashBytes)
{
    return Checker(Lines, FlashBytes).Run();
}
