#include "PartitionCsv.h"
#include "PartitionFile.h"
#include "PartitionImport.h"
#include "PartitionTable.h"

#include <QElapsedTimer>
#include <QLocale>
#include <QRandomGenerator>
#include <QTest>
#include <limits>

namespace {

using Rows = std::array<PartitionRow, 8>;

const QByteArray SystemLines = "nvs, data, nvs, 0x9000, 0x4000\n"
                               "otadata, data, ota, 0xd000, 0x2000\n"
                               "phy_init, data, phy, 0xf000, 0x1000\n";

PartitionImport Import(const QByteArray &File)
{
    return ImportPartitionRows(ReadPartitionCsv(File));
}

// "name type subtype size unit" for each enabled row; the rows after them
// must be disabled and empty.
QStringList Describe(const Rows &Grid)
{
    QStringList texts;
    bool pastUsedRows = false;
    for (const PartitionRow &row : Grid) {
        const QString text =
            QStringList{row.Name, row.PartType, row.SubType, row.SizeText, row.UnitText}.join(
                QLatin1Char(' '));
        pastUsedRows = pastUsedRows || !row.Enabled;
        if (!pastUsedRows)
            texts.append(text);
        else if (row.Enabled || text != QLatin1String("    MB"))
            texts.append(QLatin1String("unexpected row: ") + text);
    }
    return texts;
}

QStringList Created(const Rows &Grid)
{
    QStringList lines;
    BuildPartitionTable(lines, Grid);
    return lines;
}

// The size field and unit the grid gets for a partition of Bytes, and the
// size Create makes of them.
struct SizeRoundTrip
{
    QString Text, Unit;
    qint64 Created;
};

SizeRoundTrip SizeThroughTheGrid(qint64 Bytes)
{
    PartitionCsvEntry entry;
    entry.LineNumber = 1;
    entry.Name = "p";
    entry.Type = DataPartitionType;
    entry.SubType = 0x81;
    entry.SubTypeText = "fat";
    entry.PlacedOffset = 0x10000;
    entry.Size = Bytes;
    const Rows grid = ImportPartitionRows({entry}).Rows;
    const QList<PartitionCsvEntry> created =
        ReadPartitionCsv(Created(grid).join(QLatin1Char('\n')).toUtf8());
    return {grid[0].SizeText, grid[0].UnitText, created.value(3).Size};
}

QString RandomName(QRandomGenerator &Random)
{
    static const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789_");
    QString name;
    do {
        name.clear();
        const int length = Random.bounded(1, 12);
        for (int i = 0; i < length; ++i)
            name += letters.at(Random.bounded(letters.size()));
    } while (name == "nvs" || name == "otadata" || name == "phy_init");
    return name;
}

// A size as a user types it: whole or with up to three decimals.
QString RandomSize(QRandomGenerator &Random, int Largest)
{
    const QString whole = QString::number(Random.bounded(Largest + 1));
    if (Random.bounded(2) == 0)
        return whole;
    return whole + QLocale().decimalPoint() + QString::number(Random.bounded(1, 1000));
}

Rows RandomGrid(QRandomGenerator &Random)
{
    // The list's subtypes that ESP-IDF takes for the type.
    static const QStringList appSubTypes = {"factory", "ota"};
    static const QStringList dataSubTypes = [] {
        QStringList items = PartitionSubTypeItems;
        items.removeAll("factory");
        return items;
    }();
    Rows grid;
    for (PartitionRow &row : grid) {
        row.Enabled = Random.bounded(4) != 0;
        if (!row.Enabled) {
            row = {false, "x,y", "", "", "junk", "KB"};
            continue;
        }
        const bool app = Random.bounded(2) == 0;
        const QStringList &subTypes = app ? appSubTypes : dataSubTypes;
        const bool megabytes = Random.bounded(2) == 0;
        row = {true,
               RandomName(Random),
               app ? "app" : "data",
               subTypes.at(Random.bounded(subTypes.size())),
               RandomSize(Random, megabytes ? 3 : 2048),
               megabytes ? "MB" : "KB"};
    }
    return grid;
}

} // namespace

class TestPartitionImport : public QObject
{
    Q_OBJECT

private slots:
    void init() { QLocale::setDefault(QLocale::c()); }

    // The grid and the differences that a file gives: first ESP-IDF's
    // built-in schemes, as ESP-IDF publishes them.
    void differences_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("differences");
        const QByteArray header =
            "# Name,   Type, SubType, Offset,  Size, Flags\n"
            "# Note: if you have increased the bootloader size, make sure to update the offsets "
            "to avoid overlap\n";
        const QStringList singleAppDifferences = {
            "line 3: nvs is data, nvs, 24 KB at 0x009000; Create writes data, nvs, 16 KB at "
            "0x009000",
            "no otadata in the file: Create adds data, ota, 8 KB at 0x00D000"};
        QTest::newRow("single app")
            << header + "nvs,      data, nvs,     ,        0x6000,\n"
                        "phy_init, data, phy,     ,        0x1000,\n"
                        "factory,  app,  factory, ,        1M,\n"
            << QStringList{"factory app factory 1 MB"} << singleAppDifferences;
        QTest::newRow("single app large")
            << header + "nvs,      data, nvs,     ,        0x6000,\n"
                        "phy_init, data, phy,     ,        0x1000,\n"
                        "factory,  app,  factory, ,        1500K,\n"
            << QStringList{"factory app factory 1500 KB"} << singleAppDifferences;
        QTest::newRow("two OTA") << header + "nvs,      data, nvs,     ,        0x4000,\n"
                                             "otadata,  data, ota,     ,        0x2000,\n"
                                             "phy_init, data, phy,     ,        0x1000,\n"
                                             "factory,  app,  factory, ,        1M,\n"
                                             "ota_0,    app,  ota_0,   ,        1M,\n"
                                             "ota_1,    app,  ota_1,   ,        1M,\n"
                                 << QStringList{"factory app factory 1 MB", "ota_0 app ota 1 MB",
                                                "ota_1 app ota 1 MB"}
                                 << QStringList();

        // Tables that differ from what Create writes, line by line.
        QByteArray nine = SystemLines;
        QStringList eight;
        for (int i = 1; i <= 9; ++i) {
            nine += QStringLiteral("p%1, data, fat, , 64K\n").arg(i).toUtf8();
            if (i <= 8)
                eight << QStringLiteral("p%1 data fat 64 KB").arg(i);
        }
        QTest::newRow("nine partitions")
            << nine << eight << QStringList{"line 12: p9 is left out: the grid holds 8 partitions"};
        QTest::newRow("eleven partitions and a bootloader")
            << nine + "bl, bootloader, ota, , \np10, data, fat, , 4K\np11, app, factory, , 1M\n"
            << eight
            << QStringList{"line 12: p9 and 2 more partitions after it are left out: the grid "
                           "holds 8 partitions",
                           "line 13: bl has type bootloader, which the grid does not offer (app "
                           "or data); left out"};

        QTest::newRow("types the grid does not offer")
            << SystemLines + "bl, bootloader, ota, , \n"
                             "pt, partition_table, ota, , \n"
                             "fonts, 0x40, 0x01, , 64K\n"
                             "f, 0x00, factory, , 1M\n"
                             "d, 1, 0x82, , 64K\n"
            << QStringList{"f app factory 1 MB", "d data spiffs 64 KB"}
            << QStringList{
                   "line 4: bl has type bootloader, which the grid does not offer (app or data); "
                   "left out",
                   "line 5: pt has type partition_table, which the grid does not offer (app or "
                   "data); left out",
                   "line 6: fonts has type 0x40, which the grid does not offer (app or data); left "
                   "out",
                   "line 7: f goes to 0x010000, where ESP-IDF would put it at 0x030000",
                   "line 8: d goes to 0x110000, where ESP-IDF would put it at 0x130000"};

        QTest::newRow("subtypes the list does not hold, names in capitals")
            << SystemLines + "t, app, test, , 1M\n"
                             "l, data, littlefs, , 64K\n"
                             "c, data, 0x99, , 64K\n"
                             "C2, data, 0X9A, , 64K\n"
            << QStringList{"t app test 1 MB", "l data littlefs 64 KB", "c data 0x99 64 KB",
                           "c2 data 0x9a 64 KB"}
            << QStringList{
                   "line 4: subtype test of t is not in the subtype list; the row keeps it as "
                   "written",
                   "line 5: subtype littlefs of l is not in the subtype list; the row keeps it as "
                   "written",
                   "line 6: subtype 0x99 of c is not in the subtype list; the row keeps it as "
                   "written",
                   "line 7: name C2 becomes c2",
                   "line 7: subtype 0x9a of C2 is not in the subtype list; the row keeps it as "
                   "written"};

        QTest::newRow("flags") << SystemLines + "nvs2, data, nvs, , 16K, readonly\n"
                                                "f, app, factory, , 1M, encrypted:readonly\n"
                               << QStringList{"nvs2 data nvs 16 KB", "f app factory 1 MB"}
                               << QStringList{
                                      "line 4: the flags of nvs2 (readonly) are dropped: the "
                                      "grid has none",
                                      "line 5: the flags of f (encrypted:readonly) are dropped: "
                                      "the grid has none"};

        QTest::newRow("OTA slots numbered again")
            << SystemLines + "a, app, ota_1, , 1M\nb, app, ota_0, , 1M\nc, app, 0x12, , 1M\n"
            << QStringList{"a app ota 1 MB", "b app ota 1 MB", "c app ota 1 MB"}
            << QStringList{"line 4: subtype ota_1 of a becomes ota_0: Create numbers the OTA "
                           "slots in row order",
                           "line 5: subtype ota_0 of b becomes ota_1: Create numbers the OTA "
                           "slots in row order"};

        QTest::newRow("places Create chooses")
            << SystemLines +
                   "a, data, fat, , 100K\nb, data, fat, , 4K\nc, data, fat, 0x300000, 64K\n"
            << QStringList{"a data fat 100 KB", "b data fat 4 KB", "c data fat 64 KB"}
            << QStringList{"line 5: b goes to 0x030000, where ESP-IDF would put it at 0x029000",
                           "line 6: c moves from 0x300000 to 0x040000"};

        QTest::newRow("system partitions elsewhere, twice, missing")
            << QByteArray("NVS, data, nvs, 0x9000, 0x4000\n"
                          "phy_init, data, phy, 0x3F0000, 0x1000\n"
                          "nvs, data, nvs, , 0x4000\n"
                          "f, app, factory, , 1M\n")
            << QStringList{"f app factory 1 MB"}
            << QStringList{"line 1: name NVS becomes nvs",
                           "line 2: phy_init is data, phy, 4 KB at 0x3F0000; Create writes data, "
                           "phy, 4 KB at 0x00F000",
                           "line 3: a second nvs is left out; Create writes one",
                           "line 4: f goes to 0x010000, where ESP-IDF would put it at 0x400000",
                           "no otadata in the file: Create adds data, ota, 8 KB at 0x00D000"};

        QTest::newRow("a partition Create cannot write")
            << SystemLines + "big, data, fat, , 3072M\nf, app, factory, , 1M\n"
            << QStringList{"f app factory 1 MB"}
            << QStringList{
                   "line 4: big is left out: Create cannot write it (Size out of range: 3072MB)",
                   "line 5: f goes to 0x010000, where ESP-IDF would put it at 0xC0010000"};

        const QByteArray capitals(60, 'P');
        QTest::newRow("names that are long or do not show as themselves")
            << SystemLines + capitals +
                   ", data, fat, , 64K\na\x01"
                   "b, data, fat, , 64K, readonly\n"
            << QStringList{QString(60, u'p') + " data fat 64 KB", "a\x01"
                                                                  "b data fat 64 KB"}
            << QStringList{"line 4: name '" + QString(40, u'P') + "\u2026' becomes '" +
                               QString(40, u'p') + "\u2026'",
                           "line 5: the flags of 'a\\u0001b' (readonly) are dropped: the grid "
                           "has none"};
        QTest::newRow("a subtype longer than the grid's subtype field")
            << SystemLines + "s, data, 0x" + QByteArray(40000, '0') + "40, , 64K\n"
            << QStringList{"s data 0x40 64 KB"}
            << QStringList{"line 4: subtype '0x" + QString(38, u'0') +
                           "\u2026' of s is 40004 characters long, more than the grid's subtype "
                           "field holds: the row writes it 0x40"};

        QTest::newRow("empty file")
            << QByteArray() << QStringList()
            << QStringList{"no nvs in the file: Create adds data, nvs, 16 KB at 0x009000",
                           "no otadata in the file: Create adds data, ota, 8 KB at 0x00D000",
                           "no phy_init in the file: Create adds data, phy, 4 KB at 0x00F000"};
    }
    void differences()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, differences);
        const PartitionImport import = Import(file);
        QCOMPARE(Describe(import.Rows), rows);
        QCOMPARE(import.Differences, differences);
    }

    // The grid's name field holds 32767 characters: a longer name is cut
    // there, in lower case and between letters, and the cut is said.
    void longNamesAreCutToTheField_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qsizetype>("kept");
        QTest::addColumn<QString>("difference");
        const QString said = "line 4: the name '%1\u2026' is %2 characters long, more than the "
                             "grid's name field holds: the row keeps its first %3 (ESP-IDF keeps "
                             "only the first 16 bytes of a name)";
        QTest::newRow("letters") << QString(40000, u'n') << qsizetype{32767}
                                 << said.arg(QString(40, u'n')).arg(40000).arg(32767);
        // A cut at 32767 would part the last pair of surrogates.
        const QString smile = QStringLiteral("\U0001F600");
        QTest::newRow("letters beyond the BMP")
            << smile.repeated(20000) << qsizetype{32766}
            << said.arg(smile.repeated(40)).arg(40000).arg(32766);
        // In lower case each letter becomes two characters.
        const QString dotted = QStringLiteral("i\u0307");
        QTest::newRow("capitals longer in lower case")
            << QStringLiteral("\u0130").repeated(20000) << qsizetype{32767}
            << said.arg(dotted.repeated(20)).arg(40000).arg(32767);
    }
    void longNamesAreCutToTheField()
    {
        QFETCH(QString, name);
        QFETCH(qsizetype, kept);
        QFETCH(QString, difference);
        const PartitionImport import = Import(SystemLines + name.toUtf8() + ", data, fat, , 4K\n");
        QCOMPARE(import.Rows[0].Name.size(), kept);
        QCOMPARE(import.Rows[0].Name, name.toLower().left(kept));
        QVERIFY2(import.Differences.contains(difference),
                 qPrintable(import.Differences.join('\n')));
    }

    // Create writes the names as the grid holds them: eight of 32767
    // letters that are longer in UTF-8 in lower case, with long subtypes,
    // give a table larger than a file may be, which is read back all the
    // same.
    void createdTableLargerThanAFile()
    {
        QByteArray file = SystemLines;
        const QByteArray subType = "0x" + QByteArray(32760, '0') + "40";
        for (int i = 0; i < 8; ++i)
            file += QString(GridFieldLength, QChar(0x023A)).toUtf8() + ", data, " + subType +
                    ", , 4K\n";
        QVERIFY(file.size() <= MaxPartitionFileBytes);
        const PartitionImport import = Import(file);
        QVERIFY(Created(import.Rows).join('\n').toUtf8().size() > MaxPartitionFileBytes);
        for (const PartitionRow &row : import.Rows) {
            QVERIFY(row.Enabled);
            QCOMPARE(row.Name, QString(GridFieldLength, QChar(0x2C65)));
            QCOMPARE(row.SubType, QString::fromLatin1(subType));
        }
    }

    // Whether Create can write a row is tried on the table of the rows
    // before it, built once: partitions Create cannot write take no longer
    // behind rows with long names than behind short ones.
    void rowsCreateCannotWriteCostTheSameBehindLongNames()
    {
        constexpr int Refused = 3000;
        const auto file = [](qsizetype NameLength) {
            QByteArray file = SystemLines;
            for (int i = 0; i < 7; ++i)
                file += QByteArray::number(i) + QByteArray(NameLength, 'n') + ", data, fat, , 4K\n";
            for (int i = 0; i < Refused; ++i)
                file += "p" + QByteArray::number(i) + ", data, fat, 0x10000, 2048M\n";
            return ReadPartitionCsv(file);
        };
        const auto fastest = [](const QList<PartitionCsvEntry> &Entries, qsizetype &Said) {
            qint64 best = std::numeric_limits<qint64>::max();
            for (int run = 0; run < 3; ++run) {
                QElapsedTimer clock;
                clock.start();
                Said = ImportPartitionRows(Entries).Differences.size();
                best = std::min(best, clock.nsecsElapsed());
            }
            return best;
        };
        qsizetype saidShort = 0, saidLong = 0;
        const qint64 shortNames = fastest(file(1), saidShort);
        const qint64 longNames = fastest(file(GridFieldLength - 1), saidLong);
        QVERIFY(saidShort >= Refused);
        QCOMPARE(saidLong, saidShort);
        qInfo("%d rows Create cannot write: %.1f ms behind short names, %.1f ms behind long ones",
              Refused, shortNames / 1e6, longNames / 1e6);
        QVERIFY(longNames < 3 * shortNames + 20'000'000);
    }

    void sizeFields_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("unit");
        const QLocale point = QLocale::c();
        const QLocale comma(QLocale::German, QLocale::Germany);
        QTest::newRow("whole MB") << point << qint64{0x300000} << "3"
                                  << "MB";
        QTest::newRow("nothing") << point << qint64{0} << "0"
                                 << "MB";
        QTest::newRow("whole KB") << point << qint64{1500 * 1024} << "1500"
                                  << "KB";
        QTest::newRow("one and a half MB") << point << qint64{0x180000} << "1536"
                                           << "KB";
        QTest::newRow("half a KB, point") << point << qint64{512} << "0.5"
                                          << "KB";
        QTest::newRow("half a KB, comma") << comma << qint64{512} << "0,5"
                                          << "KB";
        QTest::newRow("a quarter, comma") << comma << qint64{0x6100} << "24,25"
                                          << "KB";
        QTest::newRow("one byte") << point << qint64{1} << "0.001"
                                  << "KB";
        QTest::newRow("a byte short of 1 KB") << comma << qint64{1023} << "0,999"
                                              << "KB";
        QTest::newRow("a byte over 1 KB") << point << qint64{1025} << "1.001"
                                          << "KB";
        QTest::newRow("a byte over nearly 2 GB")
            << comma << qint64{2000000} * 1024 + 1 << "2000000,001"
            << "KB";
    }
    void sizeFields()
    {
        QFETCH(QLocale, locale);
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QFETCH(QString, unit);
        QLocale::setDefault(locale);
        const SizeRoundTrip size = SizeThroughTheGrid(bytes);
        QCOMPARE(size.Text, text);
        QCOMPARE(size.Unit, unit);
        QCOMPARE(size.Created, bytes);
    }

    void everySizeComesBack_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::newRow("point") << QLocale::c();
        QTest::newRow("comma") << QLocale(QLocale::Polish);
    }
    void everySizeComesBack()
    {
        QFETCH(QLocale, locale);
        QLocale::setDefault(locale);
        QRandomGenerator random(15);
        for (int i = 0; i < 2000; ++i) {
            const qint64 bytes = random.bounded(qint64{64} * 1024 * 1024);
            const SizeRoundTrip size = SizeThroughTheGrid(bytes);
            QVERIFY2(size.Created == bytes, qPrintable(QStringLiteral("%1 bytes -> %2 %3 -> %4")
                                                           .arg(bytes)
                                                           .arg(size.Text, size.Unit)
                                                           .arg(size.Created)));
        }
    }

    // A table saved by the program reads back into a grid that Create turns
    // into the same table, and nothing is reported.
    void savedTableRoundTrip_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<quint32>("seed");
        QTest::newRow("point") << QLocale::c() << quint32{1};
        QTest::newRow("comma") << QLocale(QLocale::German, QLocale::Germany) << quint32{2};
    }
    void savedTableRoundTrip()
    {
        QFETCH(QLocale, locale);
        QFETCH(quint32, seed);
        QLocale::setDefault(locale);
        QRandomGenerator random(seed);
        for (int n = 0; n < 300; ++n) {
            const QStringList saved = Created(RandomGrid(random));
            const QByteArray file = PartitionFileText(saved).toUtf8();
            const PartitionImport import = Import(file);
            const QStringList again = Created(import.Rows);
            if (again != saved || !import.Differences.isEmpty())
                QFAIL(qPrintable(QStringLiteral("grid %1\n%2\nopens as\n%3\n%4")
                                     .arg(QString::number(n), saved.join(QLatin1Char('\n')),
                                          again.join(QLatin1Char('\n')),
                                          import.Differences.join(QLatin1Char('\n')))));
        }
    }
};

QTEST_GUILESS_MAIN(TestPartitionImport)
#include "tst_partitionimport.moc"
