#include "EspIdfTool.h"
#include "PartitionBinary.h"
#include "PartitionCsv.h"
#include "PartitionError.h"
#include "PartitionFile.h"
#include "PartitionTable.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <functional>

namespace {

// Building binary tables byte by byte, as a board's flash may hold them.

QByteArray Row(int Type, int SubType, quint32 Offset, quint32 Size, const QByteArray &Name,
               quint32 Flags = 0)
{
    QByteArray row(32, '\0');
    row[0] = '\xAA';
    row[1] = '\x50';
    row[2] = static_cast<char>(Type);
    row[3] = static_cast<char>(SubType);
    qToLittleEndian(Offset, row.data() + 4);
    qToLittleEndian(Size, row.data() + 8);
    row.replace(12, qMin<qsizetype>(Name.size(), 16), Name.first(qMin<qsizetype>(Name.size(), 16)));
    qToLittleEndian(Flags, row.data() + 28);
    return row;
}

QByteArray Md5Row(const QByteArray &Rows)
{
    return QByteArray("\xEB\xEB") + QByteArray(14, '\xFF') +
           QCryptographicHash::hash(Rows, QCryptographicHash::Md5);
}

QByteArray Erased(qsizetype Size)
{
    return QByteArray(Size, '\xFF');
}

const QByteArray EndMarker = Erased(32);

// The rows, the MD5 entry and the padding up to 0xC00 bytes.
QByteArray Table(const QByteArray &Rows)
{
    const QByteArray table = Rows + Md5Row(Rows);
    return table + Erased(0xC00 - table.size());
}

const QByteArray DefaultRows =
    Row(1, 2, 0x9000, 0x4000, "nvs") + Row(1, 0, 0xD000, 0x2000, "otadata") +
    Row(1, 1, 0xF000, 0x1000, "phy_init") + Row(0, 0, 0x10000, 0x100000, "factory");

const QStringList DefaultEntries = {
    "1 nvs 0x1/0x2 nvs 0x9000 0x4000", "2 otadata 0x1/0x0 ota 0xd000 0x2000",
    "3 phy_init 0x1/0x1 phy 0xf000 0x1000", "4 factory 0x0/0x0 factory 0x10000 0x100000"};

// Count entries named p1, p2, ... of 4 KB each.
QByteArray ManyRows(int Count)
{
    QByteArray rows;
    for (int i = 1; i <= Count; ++i)
        rows += Row(1, 0x81, 0x10000 + i * 0x1000, 0x1000, "p" + QByteArray::number(i));
    return rows;
}

// "entry name type/subtype subtype-text offset size [flags]"; the offset as
// placed, and "?" where the entry's own offset field says otherwise.
QStringList Describe(const QList<PartitionCsvEntry> &Entries)
{
    const auto hex = [](qint64 Value) { return QLatin1String("0x") + QString::number(Value, 16); };
    QStringList texts;
    for (const PartitionCsvEntry &e : Entries) {
        QString text =
            QStringLiteral("%1 %2 %3/%4 %5 %6 %7")
                .arg(QString::number(e.LineNumber), e.Name, hex(e.Type), hex(e.SubType),
                     e.SubTypeText, e.PlacedOffset ? hex(*e.PlacedOffset) : QStringLiteral("-"),
                     hex(e.Size));
        if (e.Offset != e.PlacedOffset)
            text += QStringLiteral(" ?");
        if (!e.Flags.isEmpty())
            text += QLatin1Char(' ') + e.Flags.join(QLatin1Char(':'));
        texts.append(text);
    }
    return texts;
}

// Entries as the driver gives the tool's.
QJsonArray AsTool(const QList<PartitionCsvEntry> &Entries)
{
    QJsonArray entries;
    for (const PartitionCsvEntry &e : Entries)
        entries.append(QJsonObject{{"name", e.Name},
                                   {"type", e.Type},
                                   {"subtype", e.SubType},
                                   {"offset", e.PlacedOffset.value_or(-1)},
                                   {"size", e.Size},
                                   {"flags", QJsonArray::fromStringList(e.Flags)}});
    return entries;
}

QString ReadError(const QByteArray &Bytes)
{
    try {
        ReadPartitionBinary(Bytes);
    } catch (const PartitionError &e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

QString WriteError(const QList<PartitionCsvEntry> &Entries)
{
    try {
        PartitionBinary(Entries);
    } catch (const PartitionError &e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

struct BinaryCase
{
    const char *Tag;
    QByteArray Bytes;
    QString Error = {};       // empty: read
    QStringList Entries = {}; // what is read
    bool ToolAgrees = true;   // ESP-IDF's tool reads it alike, or refuses it too
};

// Tables the tool writes, dumps read from boards, and damaged ones.
const QList<BinaryCase> &BinaryCases()
{
    const QByteArray other = QByteArray("\xE9\x03\x02\x20\x00\x10\x08\x40", 8).repeated(1024);
    const QByteArray wrongMd5 = [] {
        QByteArray table = Table(DefaultRows);
        table[3 * 32 + 8] = '\x20'; // factory's size, after its digest was taken
        return table;
    }();
    static const QList<BinaryCase> cases = {
        {"the tool's own table", Table(DefaultRows), "", DefaultEntries},
        {"without the MD5 entry", DefaultRows + Erased(0xC00 - DefaultRows.size()), "",
         DefaultEntries},
        {"a board's dump: the table, erased flash, then other data",
         Table(DefaultRows) + Erased(0x400) + other, "", DefaultEntries},
        {"data right after the end marker", Table(DefaultRows).first(5 * 32 + 32) + other, "",
         DefaultEntries},
        {"ends within the end marker", Table(DefaultRows).first(5 * 32 + 7), "", DefaultEntries,
         false},
        {"without the MD5 entry, ends within the end marker", DefaultRows + Erased(20), "",
         DefaultEntries, false},
        {"ends right after the MD5 entry", DefaultRows + Md5Row(DefaultRows), "", DefaultEntries,
         false},
        {"an MD5 entry with other filling",
         [] {
             QByteArray table = Table(DefaultRows);
             table.replace(4 * 32 + 2, 14, QByteArray(14, '\0'));
             return table;
         }(),
         "", DefaultEntries},
        {"no partitions, the MD5 entry", Table({}), "", {}},
        {"flags the chip does not know",
         Table(Row(1, 0x81, 0x10000, 0x1000, "fs", 0x80000007)),
         "",
         {"1 fs 0x1/0x81 fat 0x10000 0x1000 encrypted:readonly"}},
        {"custom type and subtype, other places of the bootloader and table",
         Table(Row(0x40, 0xFE, 0x20000, 0x3000, "mine") + Row(2, 0, 0x0, 0x8000, "bl") +
               Row(3, 0, 0x9000, 0x1000, "pt") + Row(2, 2, 0x30000, 0x8000, "recovery")),
         "",
         {"1 mine 0x40/0xfe 254 0x20000 0x3000", "2 bl 0x2/0x0 primary 0x0 0x8000",
          "3 pt 0x3/0x0 primary 0x9000 0x1000", "4 recovery 0x2/0x2 recovery 0x30000 0x8000"}},
        {"names: 16 bytes, after a zero byte, empty, UTF-8, byte order mark, noncharacter",
         Table(Row(1, 6, 0x10000, 0x1000, "abcdefghijklmnop") +
               Row(1, 6, 0x11000, 0x1000, QByteArray("ab\0\xFF\xFEzz", 7)) +
               Row(1, 6, 0x12000, 0x1000, "") +
               Row(1, 6, 0x13000, 0x1000, "\xC5\x82\xC3\xB3\x64\xC5\xBA") +
               Row(1, 6, 0x14000, 0x1000, "\xEF\xBB\xBFx") +
               Row(1, 6, 0x15000, 0x1000, "\xEF\xBF\xBF\x01")),
         "",
         {"1 abcdefghijklmnop 0x1/0x6 undefined 0x10000 0x1000",
          "2 ab 0x1/0x6 undefined 0x11000 0x1000", "3  0x1/0x6 undefined 0x12000 0x1000",
          "4 \u0142\u00F3d\u017A 0x1/0x6 undefined 0x13000 0x1000",
          "5 \uFEFFx 0x1/0x6 undefined 0x14000 0x1000",
          "6 \uFFFF\u0001 0x1/0x6 undefined 0x15000 0x1000"}},
        {"94 entries, the MD5 entry, the end marker", Table(ManyRows(94)), "", {}},
        {"95 entries and the end marker", ManyRows(95) + EndMarker, "", {}},

        {"wrong MD5", wrongMd5,
         "entry 5: the MD5 checksum does not match: the dump may be damaged"},
        {"an entry cut short", DefaultRows.first(2 * 32 + 10),
         "entry 3: cut short: the data ends 10 bytes into its 32"},
        {"a dump of two entries", DefaultRows.first(2 * 32), "", DefaultEntries.first(2), false},
        {"a dump of one entry", DefaultRows.first(32), "", DefaultEntries.first(1), false},
        {"unknown magic", Table(DefaultRows).replace(32, 2, "\x12\x34"),
         "entry 2: unknown magic bytes 12 34: an entry starts with AA 50, the MD5 entry with EB "
         "EB, and the end marker is 32 bytes FF"},
        {"a damaged end marker",
         QByteArray(DefaultRows + EndMarker).replace(4 * 32 + 20, 1, "\0", 1),
         "entry 5: unknown magic bytes FF FF: an entry starts with AA 50, the MD5 entry with EB "
         "EB, and the end marker is 32 bytes FF"},
        {"a damaged end marker after the MD5 entry",
         Table(DefaultRows).replace(5 * 32 + 20, 1, "\0", 1),
         "entry 6: the end marker must follow the MD5 entry: the dump may be damaged"},
        {"an entry after the MD5 entry",
         DefaultRows + Md5Row(DefaultRows) + Row(1, 0x81, 0x200000, 0x1000, "late") + EndMarker,
         "entry 6: the end marker must follow the MD5 entry: the dump may be damaged",
         {},
         false},
        {"all 0xFF", Erased(0xC00), "no partition table: the flash is erased here", {}, false},
        {"erased, then a table",
         EndMarker + Table(DefaultRows),
         "no partition table: the flash is erased here",
         {},
         false},
        {"a few 0xFF bytes", Erased(5), "no partition table: the flash is erased here"},
        {"empty", QByteArray(), "no partition table: the file is empty"},
        {"95 entries, the MD5 entry, the end marker",
         ManyRows(95) + Md5Row(ManyRows(95)) + EndMarker,
         "entry 96: too many entries: a table ends within its 0xC00 bytes, so entries and the MD5 "
         "entry fill at most the first 95 rows",
         {},
         false},
        {"96 entries and the end marker",
         ManyRows(96) + EndMarker,
         "entry 96: too many entries: a table ends within its 0xC00 bytes, so entries and the MD5 "
         "entry fill at most the first 95 rows",
         {},
         false},
        {"a name cut within a character", Table(Row(1, 6, 0x10000, 0x1000, "abcdefghijklmno\xC5")),
         "entry 1: the name (bytes 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F C5) is not UTF-8 "
         "text, which ESP-IDF's tool cannot read either"},
        {"a name with a surrogate", Table(DefaultRows + Row(1, 6, 0x10000, 0x1000, "\xED\xA0\x80")),
         "entry 5: the name (bytes ED A0 80) is not UTF-8 text, which ESP-IDF's tool cannot read "
         "either"},
        {"a name with an overlong zero", Table(Row(1, 6, 0x10000, 0x1000, "a\xC0\x80")),
         "entry 1: the name (bytes 61 C0 80) is not UTF-8 text, which ESP-IDF's tool cannot read "
         "either"},
        {"a name beyond U+10FFFF", Table(Row(1, 6, 0x10000, 0x1000, "\xF4\x90\x80\x80")),
         "entry 1: the name (bytes F4 90 80 80) is not UTF-8 text, which ESP-IDF's tool cannot "
         "read either"},
    };
    return cases;
}

using ToolTable = PartToolTable;

struct ToolRun
{
    QJsonArray Results; // per table: exit, binary, readable, entries
    QJsonArray Read;    // per binary: entries or error
};

// Runs the tool on every table and reads every binary, in one Python process.
ToolRun RunPartTool(const QString &Tool, const QList<ToolTable> &Tables,
                    const QList<QByteArray> &Binaries = {})
{
    const QJsonObject answer = RunPartToolDriver(Tool, Tables, Binaries);
    return {answer["results"].toArray(), answer["read"].toArray()};
}

// What the program writes and reads of a table the tool accepts, against what
// the tool writes and reads; empty when they agree.
QString Disagreement(const ToolTable &Table, const QJsonObject &Result, bool CompareBinary)
{
    const QByteArray toolBinary = QByteArray::fromHex(Result["binary"].toString().toLatin1());
    QString trouble;
    try {
        if (CompareBinary && PartitionBinary(ReadPartitionCsv(Table.Csv.toUtf8())) != toolBinary)
            trouble = "our binary differs:\n" +
                      PartitionBinary(ReadPartitionCsv(Table.Csv.toUtf8())).toHex(' ') +
                      "\ntool:\n" + toolBinary.toHex(' ');
    } catch (const PartitionError &e) {
        trouble = "we cannot write it: " + QString::fromUtf8(e.what());
    }
    if (trouble.isEmpty()) {
        const QString error = ReadError(toolBinary);
        if (Result["readable"].toBool() != error.isEmpty())
            trouble = error.isEmpty() ? "we read what the tool cannot" : "we cannot read: " + error;
        else if (error.isEmpty() && Result["entries"] != AsTool(ReadPartitionBinary(toolBinary)))
            trouble = "we read:\n" +
                      QJsonDocument(AsTool(ReadPartitionBinary(toolBinary))).toJson() +
                      "the tool reads:\n" + QJsonDocument(Result["entries"].toArray()).toJson();
    }
    return trouble.isEmpty() ? trouble : Table.Csv + "\n" + trouble;
}

template <typename T> const T &Pick(QRandomGenerator &Random, const QList<T> &Pool)
{
    return Pool.at(Random.bounded(int(Pool.size())));
}

// ESP-IDF's built-in tables (components/partition_table) and tables of its
// example projects, as ESP-IDF ships them.
const QStringList &EspIdfTables()
{
    static const QStringList tables = {
        // partitions_singleapp.csv
        "# Name,   Type, SubType, Offset,  Size\n"
        "# Note: if you change the phy_init or app partition offset, make sure to change the "
        "offset in Kconfig.projbuild\n"
        "nvs,      data, nvs,     0x9000,  0x6000\n"
        "phy_init, data, phy,     0xf000,  0x1000\n"
        "factory,  app,  factory, 0x10000, 1M\n",
        // partitions_singleapp_coredump.csv
        "# Name,   Type, SubType, Offset,  Size\n"
        "nvs,      data, nvs,           ,  0x6000\n"
        "phy_init, data, phy,           ,  0x1000\n"
        "factory,  app,  factory,       ,  1M\n"
        "coredump, data, coredump,      ,  64K\n",
        // partitions_singleapp_large_coredump.csv
        "# Name,   Type, SubType, Offset,  Size\n"
        "nvs,      data, nvs,           ,  0x6000\n"
        "phy_init, data, phy,           ,  0x1000\n"
        "factory,  app,  factory,       ,  1500K\n"
        "coredump, data, coredump,      ,  64K\n",
        // partitions_singleapp_large_encr_nvs.csv
        "# Name,   Type, SubType, Offset,  Size, Flags\n"
        "nvs,      data, nvs,     ,        0x6000,\n"
        "phy_init, data, phy,     ,        0x1000,\n"
        "factory,  app,  factory, ,        1500K,\n"
        "nvs_key,  data, nvs_keys,,        0x1000, encrypted\n",
        // partitions_singleapp_tee.csv
        "# Name,   Type, SubType, Offset,  Size, Flags\n"
        "tee,            app,   tee_0,       , 192K,\n"
        "secure_storage, data,  nvs,         , 64K,\n"
        "factory,        app,   factory,     , 1536K,\n"
        "nvs,            data,  nvs,         , 24K,\n"
        "phy_init,       data,  phy,         , 4K,\n",
        // partitions_two_ota.csv
        "# Name,   Type, SubType, Offset,   Size, Flags\n"
        "nvs,      data, nvs,     0x9000,  0x4000\n"
        "otadata,  data, ota,     0xd000,  0x2000\n"
        "phy_init, data, phy,     0xf000,  0x1000\n"
        "factory,  app,  factory, 0x10000,  1M\n"
        "ota_0,    app,  ota_0,   ,         1M\n"
        "ota_1,    app,  ota_1,   ,         1M\n",
        // partitions_two_ota_coredump.csv
        "# Name,   Type, SubType, Offset,   Size\n"
        "nvs,      data, nvs,     ,         0x4000\n"
        "otadata,  data, ota,     ,         0x2000\n"
        "phy_init, data, phy,     ,         0x1000\n"
        "factory,  0,    0,       ,         1M\n"
        "coredump, data, coredump,,         64K\n"
        "ota_0,    0,    ota_0,   ,         1M\n"
        "ota_1,    0,    ota_1,   ,         1M\n",
        // partitions_two_ota_encr_nvs.csv
        "# Name,   Type, SubType, Offset,   Size, Flags\n"
        "nvs,      data, nvs,     ,        0x4000,\n"
        "otadata,  data, ota,     ,        0x2000,\n"
        "phy_init, data, phy,     ,        0x1000,\n"
        "factory,  app,  factory, ,        1M,\n"
        "ota_0,    app,  ota_0,   ,        1M,\n"
        "ota_1,    app,  ota_1,   ,        1M,\n"
        "nvs_key,  data, nvs_keys,,        0x1000, encrypted\n",
        // partitions_two_ota_large.csv
        "# Name,   Type, SubType, Offset,   Size, Flags\n"
        "nvs,      data, nvs,     ,        0x6000,\n"
        "otadata,  data, ota,     ,        0x2000,\n"
        "phy_init, data, phy,     ,        0x1000,\n"
        "ota_0,    app,  ota_0,   ,        1700K,\n"
        "ota_1,    app,  ota_1,   ,        1700K,\n",
        // partitions_two_ota_tee.csv
        "# Name,   Type, SubType, Offset,  Size, Flags\n"
        "tee_0,          app,   tee_0,       , 256K,\n"
        "tee_1,          app,   tee_1,       , 256K,\n"
        "tee_otadata,    data,  tee_ota,     , 8K,\n"
        "secure_storage, data,  nvs,         , 56K,\n"
        "ota_0,          app,   ota_0,       , 1536K,\n"
        "ota_1,          app,   ota_1,       , 1536K,\n"
        "otadata,        data,  ota,         , 8K,\n"
        "nvs,            data,  nvs,         , 24K,\n"
        "phy_init,       data,  phy,         , 4K,\n",
        // examples/custom_bootloader/bootloader_multiboot/partitions.csv
        "# Name,   Type, SubType, Offset,  Size, Flags\n"
        "default,     app,  factory, 0x10000, 256K,\n"
        "hello_world, app,  ota_0,   , 256K,\n"
        "console,     app,  ota_1,   , 1M,\n"
        "# Required by the console example\n"
        "nvs,         data, nvs,     ,  32K,\n",
        // examples/bluetooth/esp_ble_mesh/aligenie_demo/partitions.csv
        "# Name,   Type, SubType,  Offset,   Size,  Flags\n"
        "nvs,      data, nvs,      0x9000,   16k\n"
        "otadata,  data, ota,      0xd000,   8k\n"
        "phy_init, data, phy,      0xf000,   4k\n"
        "ota_0,    app,  ota_0,    0x10000,  1920k\n"
        "ota_1,    app,  ota_1,    ,         1920k\n"
        "coredump, data, coredump, ,         64K\n"
        "reserved, data, 0xfe,     ,         128K\n",
        // examples/storage/partition_api/partition_find/partitions_example.csv
        "# Name,   Type, SubType, Offset,  Size, Flags\n"
        "nvs,        data, nvs,      0x9000,  0x6000,\n"
        "phy_init,   data, phy,      0xf000,  0x1000,\n"
        "factory,    app,  factory,  0x10000, 1M,\n"
        "storage1,    data, fat,             , 0x40000,\n"
        "storage2,    data, fat,             , 0x40000,\n",
        // examples/storage/perf_benchmark/partitions_example.csv
        "# Name,   Type, SubType,   Offset, Size,   Flags\n"
        "nvs,      data, nvs,       ,       0x6000,\n"
        "phy_init, data, phy,       ,       0x1000,\n"
        "factory,  app,  factory,   ,       1M,\n"
        "storage,  data, undefined, ,       2M,\n",
        // examples/storage/spiffs/partitions_example.csv
        "# Name,   Type, SubType, Offset,  Size, Flags\n"
        "nvs,      data, nvs,     0x9000,  0x6000,\n"
        "phy_init, data, phy,     0xf000,  0x1000,\n"
        "factory,  app,  factory, 0x10000, 1M,\n"
        "storage,  data, spiffs,  ,        0xF0000, \n",
        // Bootloader and partition table entries, as ESP-IDF's tables write them.
        "bootloader, bootloader, primary, N/A, N/A\n"
        "partition_table, partition_table, primary, N/A, N/A\n"
        "nvs, data, nvs, , 0x6000\n"
        "factory, app, factory, , 1M\n"
        "bl_ota, bootloader, ota, , N/A\n"
        "pt_ota, partition_table, ota, , N/A\n",
    };
    return tables;
}

} // namespace

class TestPartitionBinary : public QObject
{
    Q_OBJECT

private slots:
    void init() { QLocale::setDefault(QLocale::c()); }

    // The bytes of a small table, spelled out.
    void writesTheBinaryLayout()
    {
        const QByteArray binary = PartitionBinary(
            ReadPartitionCsv("nvs, data, nvs, 0x9000, 0x4000\n"
                             "a_name_of_17_byte, app, ota_3, 0x10000, 1M, encrypted:readonly\n"));
        const QByteArray rows =
            QByteArray::fromHex("aa50 01 02 00900000 00400000 6e7673000000000000000000000000 00 "
                                "00000000"
                                "aa50 00 13 00000100 00001000 615f6e616d655f6f665f31375f627974 "
                                "03000000");
        QCOMPARE(rows.size(), 64);
        QCOMPARE(binary.toHex(' '),
                 (rows + QByteArray::fromHex("ebeb") + Erased(14) +
                  QByteArray::fromHex("c84ac8e99d417966de338460dd99b944") + Erased(0xC00 - 96))
                     .toHex(' '));
    }

    // Without ESP-IDF's tool at hand: what is written is read back as the
    // CSV gave it, the entries' own places included.
    void readsBackWhatItWrites()
    {
        const QList<PartitionCsvEntry> csv =
            ReadPartitionCsv("bootloader, bootloader, primary, N/A, N/A\n"
                             "partition_table, partition_table, primary, N/A, N/A\n"
                             "nvs, data, nvs, , 24K\n"
                             "dane_u\xC5\xBCytkownika, data, fat, , 64K, readonly\n"
                             "factory, app, factory, , 1M, encrypted\n"
                             "mine, 0x40, 0x12, 0x400000, 0x3000\n"
                             "ota_15, app, ota_15, , 1M\n");
        const QList<PartitionCsvEntry> read = ReadPartitionBinary(PartitionBinary(csv));
        QCOMPARE(Describe(read),
                 QStringList({"1 bootloader 0x2/0x0 primary 0x1000 0x7000",
                              "2 partition_table 0x3/0x0 primary 0x8000 0x1000",
                              "3 nvs 0x1/0x2 nvs 0x9000 0x6000",
                              "4 dane_u\u017Cytkownik 0x1/0x81 fat 0xf000 0x10000 readonly",
                              "5 factory 0x0/0x0 factory 0x20000 0x100000 encrypted",
                              "6 mine 0x40/0x12 18 0x400000 0x3000",
                              "7 ota_15 0x0/0x1f ota_15 0x410000 0x100000"}));

        QList<PartitionCsvEntry> most;
        for (int i = 0; i < 94; ++i)
            most.append(ReadPartitionCsv(QStringLiteral("p%1, data, fat, 0x%2, 4K\n")
                                             .arg(i)
                                             .arg(0x10000 + i * 0x1000, 0, 16)
                                             .toUtf8()));
        const QByteArray full = PartitionBinary(most);
        QCOMPARE(full.size(), 0xC00);
        QCOMPARE(full.last(32), EndMarker);
        QCOMPARE(ReadPartitionBinary(full).size(), 94);
    }

    void writeRefusals_data()
    {
        QTest::addColumn<QList<PartitionCsvEntry>>("entries");
        QTest::addColumn<QString>("message");

        const PartitionCsvEntry fat = ReadPartitionCsv("fs, data, fat, 0x10000, 4K").first();
        const auto changed = [&](const std::function<void(PartitionCsvEntry &)> &Change) {
            PartitionCsvEntry entry = fat;
            Change(entry);
            return QList<PartitionCsvEntry>{entry};
        };
        QTest::newRow("95 entries") << QList<PartitionCsvEntry>(95, fat)
                                    << "the table has 95 partitions; a binary partition table "
                                       "holds at most 94";
        QTest::newRow("type beyond a byte")
            << changed([](PartitionCsvEntry &e) { e.Type = 0x100; })
            << "line 1: the type 0x100 does not fit the binary table (0 to 0xFF)";
        QTest::newRow("negative subtype")
            << changed([](PartitionCsvEntry &e) { e.SubType = -1; })
            << "line 1: the subtype -1 does not fit the binary table (0 to 0xFF)";
        QTest::newRow("offset beyond 32 bits")
            << changed([](PartitionCsvEntry &e) { e.PlacedOffset = qint64{1} << 32; })
            << "line 1: the offset 0x100000000 does not fit the binary table (0 to 0xFFFFFFFF)";
        QTest::newRow("negative size") << changed([](PartitionCsvEntry &e) { e.Size = -4096; })
                                       << "line 1: the size -4096 does not fit the binary table "
                                          "(0 to 0xFFFFFFFF)";
        QTest::newRow("no place") << changed([](PartitionCsvEntry &e) { e.PlacedOffset.reset(); })
                                  << "line 1: partition 'fs' has no place in flash";
        QTest::newRow("unknown flag") << changed([](PartitionCsvEntry &e) {
            e.Flags = {"readonly", "secret"};
        }) << "line 1: unknown flag 'secret' (encrypted or readonly)";
    }
    void writeRefusals()
    {
        QFETCH(QList<PartitionCsvEntry>, entries);
        QFETCH(QString, message);
        QCOMPARE(WriteError(entries), message);
    }

    void reading_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("entries");
        for (const BinaryCase &c : BinaryCases())
            QTest::newRow(c.Tag) << c.Bytes << c.Error << c.Entries;
    }
    void reading()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        QFETCH(QStringList, entries);
        QCOMPARE(ReadError(bytes), error);
        if (!error.isEmpty())
            return;
        const QList<PartitionCsvEntry> read = ReadPartitionBinary(bytes);
        if (entries.isEmpty() && !read.isEmpty()) {
            // The long tables: entry p<n> is entry n, 4 KB from 0x10000 + n * 4 KB.
            for (qsizetype i = 0; i < read.size(); ++i)
                QCOMPARE(Describe({read[i]}).first(),
                         QStringLiteral("%1 p%1 0x1/0x81 fat 0x%2 0x1000")
                             .arg(i + 1)
                             .arg(0x10000 + (i + 1) * 0x1000, 0, 16));
        } else {
            QCOMPARE(Describe(read), entries);
        }
    }

    void recognisesBinaryByContent_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("binary");
        QTest::newRow("a table") << Table(DefaultRows) << true;
        QTest::newRow("an empty table") << Table({}) << true;
        QTest::newRow("erased flash") << Erased(0x1000) << true;
        QTest::newRow("one erased byte") << Erased(1) << true;
        QTest::newRow("partitions.csv") << QByteArray("nvs, data, nvs, 0x9000, 0x4000\n") << false;
        QTest::newRow("UTF-16 partitions.csv")
            << QByteArray("\xFF\xFEn\0v\0s\0", 8) + Erased(40) << false;
        QTest::newRow("UTF-8 with byte order mark") << QByteArray("\xEF\xBB\xBFnvs") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void recognisesBinaryByContent()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, binary);
        QCOMPARE(IsPartitionBinary(bytes), binary);
    }

    // A table's lines become the binary a build makes of them, unless the
    // ESP-IDF check refuses them: then the refusal is the reason.
    void binaryOfTableLines()
    {
        QStringList lines;
        std::array<PartitionRow, 8> rows;
        rows.fill({false, "", "", "", "", "MB"});
        rows[0] = {true, "factory", "app", "factory", "1", "MB"};
        BuildPartitionTable(lines, rows);
        QCOMPARE(PartitionBinaryOfLines(lines, 4 << 20),
                 PartitionBinary(ReadPartitionCsv(PartitionFileText(lines).toUtf8())));
        try {
            PartitionBinaryOfLines(lines, 1 << 20);
            QFAIL("a table beyond the flash was written");
        } catch (const PartitionError &Error) {
            QVERIFY2(QString::fromUtf8(Error.what())
                         .startsWith("ESP-IDF refuses this table, so it has no binary form: the "
                                     "partitions end at 0x110000"),
                     Error.what());
        }
    }

    void savesAsBinary_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("binaryChosen");
        QTest::addColumn<bool>("binary");
        QTest::newRow(".bin, CSV chosen") << "/a/table.bin" << false << true;
        QTest::newRow(".BIN") << "/a/TABLE.BIN" << false << true;
        QTest::newRow(".csv, binary chosen") << "/a/partitions.csv" << true << false;
        QTest::newRow("no ending, binary chosen") << "/a/table" << true << true;
        QTest::newRow("no ending, CSV chosen") << "/a/table" << false << false;
        QTest::newRow("another ending") << "/a/table.txt" << true << true;
    }
    void savesAsBinary()
    {
        QFETCH(QString, path);
        QFETCH(bool, binaryChosen);
        QFETCH(bool, binary);
        QCOMPARE(SavesAsBinary(path, binaryChosen), binary);
    }

    void flashCommand_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("command");
#ifdef Q_OS_WIN
        QTest::newRow("plain") << "C:/tables/partition-table.bin"
                               << "esptool --chip esp32 -p PORT write-flash 0x8000 "
                                  "C:\\tables\\partition-table.bin";
        QTest::newRow("a space") << "C:/my tables/partition-table.bin"
                                 << "esptool --chip esp32 -p PORT write-flash 0x8000 "
                                    "\"C:\\my tables\\partition-table.bin\"";
#else
        QTest::newRow("plain") << "/home/ewa/fw/partition-table.bin"
                               << "esptool --chip esp32 -p PORT write-flash 0x8000 "
                                  "/home/ewa/fw/partition-table.bin";
        QTest::newRow("a space") << "/home/ewa/my fw/partition-table.bin"
                                 << "esptool --chip esp32 -p PORT write-flash 0x8000 "
                                    "'/home/ewa/my fw/partition-table.bin'";
        QTest::newRow("a quote and a dollar")
            << "/home/ewa/it's $HOME.bin"
            << "esptool --chip esp32 -p PORT write-flash 0x8000 '/home/ewa/it'\\''s $HOME.bin'";
        QTest::newRow("non-ASCII") << "/home/ewa/łódź.bin"
                                   << "esptool --chip esp32 -p PORT write-flash 0x8000 "
                                      "'/home/ewa/łódź.bin'";
#endif
    }
    void flashCommand()
    {
        QFETCH(QString, path);
        QFETCH(QString, command);
        QCOMPARE(FlashCommandText(path), command);
    }

    // ESP-IDF's tool reads the same binaries alike: the same entries, or a
    // refusal too, but for the cases where the program keeps to the chip
    // instead, and those the tool does read otherwise.
    void espIdfToolReadsAlike()
    {
        ESPIDF_PART_TOOL_OR_SKIP(tool);
        QList<QByteArray> binaries;
        for (const BinaryCase &c : BinaryCases())
            binaries.append(c.Bytes);
        const ToolRun run = RunPartTool(tool, {}, binaries);
        QCOMPARE(run.Read.size(), binaries.size());
        for (qsizetype i = 0; i < binaries.size(); ++i) {
            const BinaryCase &c = BinaryCases()[i];
            const QJsonObject read = run.Read[i].toObject();
            const bool toolReads = read.contains("entries");
            const bool alike =
                toolReads == c.Error.isEmpty() &&
                (!toolReads || read["entries"] == AsTool(ReadPartitionBinary(c.Bytes)));
            QVERIFY2(alike == c.ToolAgrees,
                     qPrintable(QStringLiteral("%1: the tool %2")
                                    .arg(c.Tag, QString::fromUtf8(QJsonDocument(read).toJson()))));
        }
    }

    // ESP-IDF's own tables, through the tool as a build for the ESP32 runs
    // it: our binary is the tool's, byte for byte, and we read the tool's
    // binary as the tool reads it; also with the MD5 checksum turned off.
    void agreesWithEspIdfOnItsOwnTables()
    {
        ESPIDF_PART_TOOL_OR_SKIP(tool);
        QList<ToolTable> tables;
        for (const QString &csv : EspIdfTables()) {
            tables.append({csv, 4, {}});
            tables.append({csv, 4, {"--disable-md5sum"}});
        }
        const ToolRun run = RunPartTool(tool, tables);
        QCOMPARE(run.Results.size(), tables.size());
        for (qsizetype i = 0; i < tables.size(); ++i) {
            const QJsonObject result = run.Results[i].toObject();
            QVERIFY2(result["exit"].toInt() == 0, qPrintable(tables[i].Csv));
            QVERIFY2(result["readable"].toBool(), qPrintable(tables[i].Csv));
            const QString trouble = Disagreement(tables[i], result, tables[i].Options.isEmpty());
            QVERIFY2(trouble.isEmpty(), qPrintable(trouble));
        }
    }

    // Random grids as the user fills them in, built by the program; of those
    // the tool accepts, our binary is the tool's and we read the tool's
    // binary as it does, refusing it where the tool cannot read it (a name
    // cut within a character).
    void agreesWithEspIdfOnRandomGrids()
    {
        ESPIDF_PART_TOOL_OR_SKIP(tool);

        const QList<QString> names = {"factory",
                                      "ota_0",
                                      "storage",
                                      "fw",
                                      "",
                                      " spaced",
                                      "coredump",
                                      "firmware_storage",
                                      "very_long_partition_name",
                                      "łódź",
                                      "dane_użytkownika",
                                      "abcdefghijklmnoł",
                                      "数据分区存储空间",
                                      "\u00A0nbsp"};
        const QList<QString> appSubTypes = {"factory", "ota", "ota", "test"};
        const QList<QString> dataSubTypes = {"nvs",      "spiffs",   "fat",       "littlefs",
                                             "coredump", "nvs_keys", "undefined", "",
                                             "esphttpd", "efuse",    "0x40"};
        const QList<QString> megabytes = {"1", "0.5", "0.25", "1.5", "2", "0.125", "0.0625"};
        const QList<QString> kilobytes = {"4",   "8",   "12",  "16",  "24", "64",
                                          "100", "128", "256", "300", "8.5"};
        constexpr int Grids = 400;
        constexpr int Wanted = 300;

        QRandomGenerator random(20260219);
        QList<ToolTable> tables;
        while (tables.size() < Grids) {
            std::array<PartitionRow, 8> rows;
            for (int i = 0; i < 8; ++i) {
                PartitionRow &row = rows[i];
                row.Enabled = random.bounded(8) < 3;
                row.Name =
                    random.bounded(3) ? QStringLiteral("part%1").arg(i) : Pick(random, names);
                row.PartType = random.bounded(2) ? "app" : "data";
                row.SubType = Pick(random, row.PartType == "app" ? appSubTypes : dataSubTypes);
                const bool mb = random.bounded(2);
                row.SizeText = Pick(random, mb ? megabytes : kilobytes);
                row.UnitText = mb ? "MB" : "KB";
            }
            QStringList lines;
            try {
                BuildPartitionTable(lines, rows);
            } catch (const PartitionError &) {
                continue;
            }
            tables.append({PartitionFileText(lines), 4 << random.bounded(3), {}});
        }

        QElapsedTimer clock;
        clock.start();
        const ToolRun run = RunPartTool(tool, tables);
        QCOMPARE(run.Results.size(), tables.size());
        int accepted = 0, unreadable = 0;
        QStringList troubles;
        for (qsizetype i = 0; i < tables.size() && accepted < Wanted; ++i) {
            const QJsonObject result = run.Results[i].toObject();
            if (result["exit"].toInt() != 0)
                continue;
            ++accepted;
            unreadable += !result["readable"].toBool();
            const QString trouble = Disagreement(tables[i], result, true);
            if (!trouble.isEmpty())
                troubles.append(trouble);
        }
        qInfo("%d accepted tables of %lld in %lld ms, %d of them unreadable", accepted,
              tables.size(), clock.elapsed(), unreadable);
        QCOMPARE(accepted, Wanted);
        QVERIFY(unreadable > 0);
        QVERIFY2(troubles.isEmpty(), qPrintable(QStringLiteral("%1 disagreements; the first:\n%2")
                                                    .arg(troubles.size())
                                                    .arg(troubles.value(0))));
    }
};

QTEST_GUILESS_MAIN(TestPartitionBinary)
#include "tst_partitionbinary.moc"
