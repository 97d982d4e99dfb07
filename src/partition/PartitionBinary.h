#pragma once

#include "PartitionCsv.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// ESP-IDF's binary partition table: what a build writes as
// build/partition_table/partition-table.bin and what the chip holds at 0x8000.
// It is a row of 32-byte entries, each the magic bytes AA 50, the type and
// subtype (one byte each), the offset and size (four bytes each, little
// endian), the name (16 bytes of UTF-8, cut there, padded with zero bytes) and
// the flags (four bytes: bit 0 encrypted, bit 1 readonly). After the entries
// comes the MD5 entry (EB EB, 14 bytes FF, then the MD5 digest of all entries
// before it), then 0xFF bytes up to 0xC00 bytes; a row of 32 0xFF bytes marks
// the table's end.
//
// Saving a table as a binary, all a window does:
//   if CheckForEspIdf(lines, flash) refuses: show the finding, write nothing
//   bytes = PartitionBinary(ReadPartitionCsv(PartitionFileText(lines).toUtf8()));
//   WritePartitionFileBytes(path, bytes);                 // all or nothing
//   show FlashCommandText(path)
// Opening a file of either kind:
//   bytes = ReadPartitionFile(path);
//   entries = IsPartitionBinary(bytes) ? ReadPartitionBinary(bytes) : ReadPartitionCsv(bytes);

// The bytes ESP-IDF's tool writes for the table when a project is built with
// its default settings (the MD5 entry included): entries in the given order,
// the MD5 entry, then 0xFF up to PartitionBinarySize. Entries: as
// ReadPartitionCsv gives them, each placed (PlacedOffset set); the name is cut
// after 16 bytes of UTF-8 as ESP-IDF cuts it, even within a character.
// Throws PartitionError ("line 7: ...") for a table that does not fit the
// format: more than 94 entries, a type or subtype beyond 0xFF, an offset or
// size beyond 0xFFFFFFFF or below 0, an entry without a place, a flag other
// than encrypted and readonly.
QByteArray PartitionBinary(const QList<PartitionCsvEntry> &Entries);

// Whether Bytes hold a binary table rather than text, judged by their start:
// an entry's or the MD5 entry's magic bytes, or erased flash (0xFF bytes up to
// the first 32). Text never starts so: these bytes are not UTF-8, and UTF-16
// and UTF-32 text starts with its byte order mark.
bool IsPartitionBinary(const QByteArray &Bytes);

// Reads a binary table: the tool's own output, or a dump of a board's flash
// that starts at the table (esptool's read-flash at 0x8000), of any length.
// The entries run up to the end marker, or up to the MD5 entry as the program
// on the chip reads them; the end marker must follow the MD5 entry unless the
// dump ends there. Whatever comes after the end marker is not read.
//
// Each entry as ESP-IDF's tool reads it: LineNumber is the entry's number in
// the table (1-based); Name is the name field up to its first zero byte,
// decoded as UTF-8; Offset and PlacedOffset both hold the entry's offset, also
// for the bootloader and the partition table, which the binary places itself;
// Size as stored; SubTypeText is ESP-IDF's keyword for the subtype, else the
// number in decimal, as the tool writes it back into a CSV; Flags "encrypted",
// "readonly" in that order. Flag bits beyond these two are dropped, as ESP-IDF
// drops them (its tool warns, its chip ignores them). A table without the MD5
// entry (a build with the MD5 checksum turned off) is read as it is.
//
// Throws PartitionError, its message starting with the entry ("entry 3: ...")
// where there is one, for: a file without a table (empty, or starting with
// erased flash: "no partition table: the flash is erased here"), a wrong MD5
// digest ("the MD5 checksum does not match: the dump may be damaged"), an
// entry cut short, unknown magic bytes, anything but the end marker after the
// MD5 entry, a name that is not UTF-8 (ESP-IDF's tool cannot read it either),
// and too many entries: the chip reads 0xC00 bytes, so the 96th row must be
// the end marker. A dump that ends after a whole entry, before the end
// marker, is read up to there.
QList<PartitionCsvEntry> ReadPartitionBinary(const QByteArray &Bytes);

// The binary table of a table's lines as the program saves it: the lines are
// read as a build reads a partitions.csv. Throws PartitionError with the first
// refusal of the ESP-IDF check at a flash of FlashBytes (a table that the
// build refuses has no binary form), or why the lines cannot be written.
QByteArray PartitionBinaryOfLines(const QStringList &Lines, qint64 FlashBytes);

// Whether a table saved as Path is written as a binary table: a name ending
// in .bin is, one ending in .csv is not, whatever type the dialog showed;
// any other name follows that type (BinaryTypeChosen).
bool SavesAsBinary(const QString &Path, bool BinaryTypeChosen);

// The command that writes the binary table at BinaryPath to a board's flash at
// 0x8000, as the esptool of ESP-IDF v6 spells it (esptool v5: the command
// "esptool", the subcommand "write-flash"); the serial port is left as PORT.
// The path is quoted where a shell would split it.
QString FlashCommandText(const QString &BinaryPath);
