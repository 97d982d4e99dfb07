#pragma once

#include <QString>

// The flash size in megabytes of an item of the flash size list: 0 = 2 MB,
// 1 = 4 MB, 2 = 8 MB, 3 = 16 MB, any other value 4 MB.
int FlashSizeMB(int FlashSizeIndex);

// The boxed flash map report of a partition table: one row per partition
// line of CsvText (its first line, the header, is skipped), then the flash
// size and the space left free behind the last row, in whole kilobytes
// rounded down. FlashSizeIndex is the item of the flash size list (see
// FlashSizeMB). Every line of the result ends in CR LF. Throws
// PartitionError when an offset or size field cannot be read.
QString BuildPartitionMap(const QString &CsvText, int FlashSizeIndex);
