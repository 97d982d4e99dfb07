#include "PartitionError.h"
#include "PartitionMap.h"
#include "PartitionTable.h"

#include <QTest>

namespace {

const QStringList Head = {
    "+=============================================================+",
    "|              Partitions table    (by vornadel)              |",
    "+=============================================================+",
    "|  Name   | Type |  SubType  |  Offset  | Size                |",
    "+---------+------+-----------+----------+---------------------+",
};
const QString Separator = "+---------+------+-----------+----------+---------------------+";
const QStringList SystemRows = {
    "| nvs     | data | nvs       | 0x009000 | 0x004000 (16 KB)    |",
    "| otadata | data | ota       | 0x00D000 | 0x002000 (8 KB)     |",
    "| phy_init| data | phy       | 0x00F000 | 0x001000 (4 KB)     |",
};
const QStringList DefaultUserRows = {
    "| factory | app  | factory   | 0x010000 | 0x100000 (1024 KB)  |",
    "| ota_0   | app  | ota_0     | 0x110000 | 0x100000 (1024 KB)  |",
    "| ota_1   | app  | ota_1     | 0x210000 | 0x100000 (1024 KB)  |",
};

QString Csv(const QStringList &lines)
{
    return lines.join("\r\n") + "\r\n";
}

QString DefaultCsv()
{
    QStringList lines;
    AddSystemPartitions(lines);
    AddPartitionLine(lines, "factory", "app", "factory", "1MB");
    AddPartitionLine(lines, "ota_0", "app", "ota", "1MB");
    AddPartitionLine(lines, "ota_1", "app", "ota", "1MB");
    return Csv(lines);
}

QString Summary(int flashMB, int freeKB)
{
    return QString("       ***[ FLASH size: %1 MB,    FREE: %2 KB ]***").arg(flashMB).arg(freeKB);
}

QStringList ReportLines(const QString &report)
{
    [&] { QVERIFY(report.endsWith("\r\n")); }();
    return report.chopped(2).split("\r\n");
}

} // namespace

class TestPartitionMap : public QObject
{
    Q_OBJECT

private slots:
    void defaultTable_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("summary");
        QTest::newRow("2 MB shows the shortfall") << 0 << Summary(2, -1088);
        QTest::newRow("4 MB") << 1 << Summary(4, 960);
        QTest::newRow("8 MB") << 2 << Summary(8, 5056);
        QTest::newRow("16 MB") << 3 << Summary(16, 13248);
        QTest::newRow("32 MB") << 4 << Summary(32, 29632);
        QTest::newRow("64 MB") << 5 << Summary(64, 62400);
        QTest::newRow("128 MB") << 6 << Summary(128, 127936);
        QTest::newRow("no selection is 4 MB") << -1 << Summary(4, 960);
        QTest::newRow("unknown index is 4 MB") << 7 << Summary(4, 960);
    }
    void defaultTable()
    {
        QFETCH(int, index);
        QFETCH(QString, summary);
        const QStringList report = ReportLines(BuildPartitionMap(DefaultCsv(), index));
        QCOMPARE(report, Head + SystemRows + DefaultUserRows + QStringList({Separator, summary}));
        for (const QString &line : report.mid(0, report.size() - 1))
            QCOMPARE(line.size(), 63);
    }

    void systemPartitionsOnly()
    {
        QStringList lines;
        AddSystemPartitions(lines);
        QCOMPARE(ReportLines(BuildPartitionMap(Csv(lines), 1)),
                 Head + SystemRows + QStringList({Separator, Summary(4, 4032)}));
    }

    // The free space is rounded down, so that a table that passes the flash
    // never shows 0 KB free.
    void freeSpaceRoundsDown_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("size");
        QTest::addColumn<int>("freeKB");
        QTest::newRow("1025 bytes free") << 1 << "0x3EFBFF" << 1;
        QTest::newRow("1023 bytes free") << 1 << "0x3EFC01" << 0;
        QTest::newRow("flash filled") << 1 << "0x3F0000" << 0;
        QTest::newRow("one byte too big") << 1 << "0x3F0001" << -1;
        QTest::newRow("1 KB too big") << 1 << "0x3F0400" << -1;
        QTest::newRow("1025 bytes too big") << 1 << "0x3F0401" << -2;
        QTest::newRow("128 MB filled") << 6 << "0x7FF0000" << 0;
        QTest::newRow("128 MB, one byte too big") << 6 << "0x7FF0001" << -1;
    }
    void freeSpaceRoundsDown()
    {
        QFETCH(int, index);
        QFETCH(QString, size);
        QFETCH(int, freeKB);
        const QStringList report =
            ReportLines(BuildPartitionMap("header\r\np, data, fat, 0x10000, " + size, index));
        QCOMPARE(report.last(), Summary(FlashSizeMB(index), freeKB));
    }

    void flashSizeOfEveryItem()
    {
        const QList<int> sizes = {2, 4, 8, 16, 32, 64, 128};
        QCOMPARE(FlashSizeItems.size(), sizes.size());
        for (int index = -2; index <= sizes.size(); ++index) {
            const int expected = sizes.value(index, 4);
            QCOMPARE(FlashSizeMB(index), expected);
            QCOMPARE(FlashSizeItems.value(index, " 4 MB").trimmed(),
                     QStringLiteral("%1 MB").arg(expected));
        }
        QCOMPARE(FlashSizeIndexOf(128), 6);
        QCOMPARE(FlashSizeIndexOf(1), -1);
    }

    // Text below the map is broken at spaces to the map's width; the lines
    // after the first stand in.
    void consoleTextWraps_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        const QString sixtyThree = QString(30, 'a') + ' ' + QString(32, 'b');
        QTest::newRow("short") << "ESP-IDF warns: a name." << QStringList{"ESP-IDF warns: a name."};
        QTest::newRow("exactly the width") << sixtyThree << QStringList{sixtyThree};
        QTest::newRow("one more") << sixtyThree + " c" << QStringList{sixtyThree, "  c"};
        QTest::newRow("finding")
            << "ESP-IDF refuses: app partition 'factory' is 0x04CCCD bytes long, which is not a "
               "multiple of 4 KB; make it 304 KB or 308 KB."
            << QStringList{"ESP-IDF refuses: app partition 'factory' is 0x04CCCD bytes",
                           "  long, which is not a multiple of 4 KB; make it 304 KB or 308",
                           "  KB."};
        QTest::newRow("word longer than a line")
            << "name '" + QString(70, 'x') + "' is long"
            << QStringList{"name", "  '" + QString(70, 'x') + "'", "  is long"};
    }
    void consoleTextWraps()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        QCOMPARE(WrapConsoleText(text), lines);
    }

    void rows_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("row");
        QTest::newRow("size below a kilobyte")
            << "p, data, fat, 0x10000, 0x3E8"
            << "| p       | data | fat       | 0x010000 | 0x0003E8 (0 KB)     |";
        QTest::newRow("long name widens the row")
            << "a_very_long_name, data, undefined, 0x10000, 0x19000"
            << "| a_very_long_name| data | undefined | 0x010000 | 0x019000 (100 KB)   |";
        QTest::newRow("ten-character kilobyte text")
            << "p, data, fat, 0x10000, 0x61A7C00"
            << "| p       | data | fat       | 0x010000 | 0x61A7C00 (99999 KB) |";
        QTest::newRow("eleven characters or more: one space")
            << "p, data, fat, 0x10000, 0x61A8000"
            << "| p       | data | fat       | 0x010000 | 0x61A8000 (100000 KB) |";
        QTest::newRow("fields beyond the fifth ignored")
            << "p, data, fat, 0x10000, 0x1000, encrypted"
            << "| p       | data | fat       | 0x010000 | 0x001000 (4 KB)     |";
        QTest::newRow("line of four fields skipped")
            << "p, data, fat, 0x10000\r\nq, data, fat, 0x20000, 0x1000"
            << "| q       | data | fat       | 0x020000 | 0x001000 (4 KB)     |";
    }
    void rows()
    {
        QFETCH(QString, line);
        QFETCH(QString, row);
        const QStringList report = ReportLines(BuildPartitionMap("header\r\n" + line, 1));
        QCOMPARE(report.at(5), row);
    }

    void skippedLines()
    {
        const QString csv = "p, data, fat, 0x10000, 0x1000\n"
                            "\r\n   \r\n"
                            "short, line, only\n"
                            "q, data, fat, 0x20000, 0x1000\r"
                            "\n";
        const QStringList report = ReportLines(BuildPartitionMap(csv, 1));
        QCOMPARE(report.size(), 8);
        QCOMPARE(report.at(5), "| q       | data | fat       | 0x020000 | 0x001000 (4 KB)     |");
        QCOMPARE(report.last(), Summary(4, 3964));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("message");
        QTest::newRow("comma in a name shifts the fields") << "a,b, data, fat, 0x10000, 0x1000"
                                                           << "Invalid offset value: fat";
        QTest::newRow("offset not hexadecimal") << "p, data, fat, 0x1G000, 0x1000"
                                                << "Invalid offset value: 0x1G000";
        QTest::newRow("offset without 0x") << "p, data, fat, 65536, 0x1000"
                                           << "Invalid offset value: 65536";
        QTest::newRow("empty size") << "p, data, fat, 0x10000,"
                                    << "Invalid size value: ";
    }
    void failures()
    {
        QFETCH(QString, line);
        QFETCH(QString, message);
        try {
            BuildPartitionMap("header\r\n" + line + "\r\n", 1);
            QFAIL("no exception");
        } catch (const PartitionError &e) {
            QCOMPARE(QString::fromUtf8(e.what()), message);
        }
    }
};

QTEST_GUILESS_MAIN(TestPartitionMap)
#include "tst_partitionmap.moc"
