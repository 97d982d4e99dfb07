#pragma once

#include <QString>
#include <QStringList>

// The items of the flash size list, in list order.
extern const QStringList FlashSizeItems;

// The flash size in megabytes of an item of the flash size list: 0 = 2 MB,
// 1 = 4 MB, 2 = 8 MB, 3 = 16 MB, 4 = 32 MB, 5 = 64 MB, 6 = 128 MB, any other
// value 4 MB.
int FlashSizeMB(int FlashSizeIndex);

// The item of the flash size list for a flash of MB megabytes, -1 when the
// list has none.
int FlashSizeIndexOf(int MB);

// The width of the map's box, in characters.
inline constexpr int MapWidth = 63;

// Text for the console view below the map: broken at spaces into lines no
// wider than the map's box, the lines after the first indented. A word
// longer than a line stands on a line of its own.
QStringList WrapConsoleText(const QString &Text);

// The boxed flash map report of a partition table: one row per partition
// line of CsvText (its first line, the header, is skipped), then the flash
// size and the space left free behind the last row, in whole kilobytes
// rounded down. FlashSizeIndex is the item of the flash size list (see
// FlashSizeMB). Every line of the result ends in CR LF. Throws
// PartitionError when an offset or size field cannot be read.
QString BuildPartitionMap(const QString &CsvText, int FlashSizeIndex);
