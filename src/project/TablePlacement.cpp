#include "TablePlacement.h"

#include "EspIdfSyntax.h"

#include <cmath>

namespace {

constexpr qint64 MB = 1024 * 1024;

bool IsPlacedByBuild(const PartitionCsvEntry &Entry)
{
    if (Entry.Type == BootloaderPartitionType)
        return Entry.SubType == PrimarySubType || Entry.SubType == RecoveryBootloaderSubType;
    return Entry.Type == TablePartitionType && Entry.SubType == PrimarySubType;
}

qint64 AlignUp(qint64 Value, qint64 Step)
{
    return (Value + Step - 1) / Step * Step;
}

} // namespace

TablePlacement PlaceTable(const QList<PartitionCsvEntry> &Table, qint64 TableOffset)
{
    TablePlacement placement;
    qint64 end = TableOffset + PartitionTableSize;
    for (qsizetype i = 0; i < Table.size(); ++i) {
        const PartitionCsvEntry &entry = Table.at(i);
        if (IsPlacedByBuild(entry))
            continue;
        if (entry.Offset && *entry.Offset < end) {
            placement.RefusedEntry = &entry;
            placement.Refusal =
                i == 0 ? QStringLiteral("CSV Error at line %1: Partitions overlap. Partition sets "
                                        "offset %2. But partition table occupies the whole sector "
                                        "%3. Use a free offset %4 or higher.")
                             .arg(QString::number(entry.LineNumber), PythonHex(*entry.Offset),
                                  PythonHex(TableOffset), PythonHex(end))
                       : QStringLiteral("CSV Error at line %1: Partitions overlap. Partition sets "
                                        "offset %2. Previous partition ends %3")
                             .arg(QString::number(entry.LineNumber), PythonHex(*entry.Offset),
                                  PythonHex(end));
            return placement;
        }
        const qint64 offset = entry.Offset.value_or(AlignUp(end, OffsetAlignmentOf(entry.Type)));
        // A size written as the end address follows the partition's start.
        const qint64 size = entry.SizeFromEnd && entry.PlacedOffset
                                ? std::max<qint64>(0, *entry.PlacedOffset + entry.Size - offset)
                                : entry.Size;
        placement.Partitions.append({&entry, offset, size});
        end = offset + size;
    }
    return placement;
}

qint64 TableEnd(const TablePlacement &Placement)
{
    const PlacedPartition *last = nullptr;
    for (const PlacedPartition &partition : Placement.Partitions) {
        if (!last || partition.Offset > last->Offset)
            last = &partition;
    }
    return last ? last->Offset + last->Size : 0;
}

QString FlashRefusal(qint64 TableEnd, qint64 FlashBytes)
{
    if (FlashBytes >= TableEnd)
        return QString();
    return QStringLiteral("Partitions tables occupies %1MB of flash (%2 bytes) which does not fit "
                          "in configured flash size %3MB.")
        .arg(MegabytesText(TableEnd))
        .arg(TableEnd)
        .arg(FlashBytes / MB);
}

QString MegabytesText(qint64 Bytes)
{
    // Bytes * 10 / 1 MiB is exact in a double; ties round to even as
    // Python's formatting of the exact value does.
    const auto tenths = static_cast<qint64>(std::nearbyint(static_cast<double>(Bytes) * 10 / MB));
    return QStringLiteral("%1.%2").arg(tenths / 10).arg(tenths % 10);
}

QString PythonHex(qint64 Value)
{
    return QLatin1String("0x") + QString::number(Value, 16);
}
