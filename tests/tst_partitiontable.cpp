#include "PartitionError.h"
#include "PartitionTable.h"

#include <QLocale>
#include <QTest>
#include <limits>

namespace {

using Rows = std::array<PartitionRow, 8>;

const QString Header = QStringLiteral("# Name   | Type     |  SubType  |  Offset  |    Size    ");
const QStringList SystemLines = {
    Header,
    QStringLiteral("nvs      , data     ,  nvs      ,  0x009000,   0x004000"),
    QStringLiteral("otadata  , data     ,  ota      ,  0x00D000,   0x002000"),
    QStringLiteral("phy_init , data     ,  phy      ,  0x00F000,   0x001000"),
};

Rows DefaultRows()
{
    Rows rows{};
    rows[0] = {true, "factory", "app", "factory", "1", "MB"};
    rows[1] = {true, "ota_0", "app", "ota", "1", "MB"};
    rows[2] = {true, "ota_1", "app", "ota", "1", "MB"};
    for (int i = 3; i < 8; ++i)
        rows[i] = {false, "", "", "", "", "MB"};
    return rows;
}

// Builds a table from a system block and the given user partitions; each
// entry is name, type, subtype, size argument.
QStringList BuildFrom(const QList<QStringList> &partitions)
{
    QStringList lines;
    AddSystemPartitions(lines);
    for (const QStringList &p : partitions)
        AddPartitionLine(lines, p.at(0), p.at(1), p.at(2), p.at(3));
    return lines;
}

QString ErrorOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const PartitionError &e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

} // namespace

class TestPartitionTable : public QObject
{
    Q_OBJECT

private slots:
    void init() { QLocale::setDefault(QLocale::c()); }

    void defaultTable()
    {
        QStringList lines{"left over"};
        BuildPartitionTable(lines, DefaultRows());
        const QStringList userLines = {
            "factory  , app      ,  factory  ,  0x010000,   0x100000",
            "ota_0    , app      ,  ota_0    ,  0x110000,   0x100000",
            "ota_1    , app      ,  ota_1    ,  0x210000,   0x100000",
        };
        QCOMPARE(lines, SystemLines + userLines);
        QCOMPARE(lines.first().size(), 56);
    }

    void noRowEnabledGivesSystemLinesOnly()
    {
        Rows rows = DefaultRows();
        for (PartitionRow &row : rows)
            row.Enabled = false;
        QStringList lines;
        BuildPartitionTable(lines, rows);
        QCOMPARE(lines, SystemLines);
    }

    void firstEnabledRowStartsAt64K()
    {
        Rows rows = DefaultRows();
        rows[0].Enabled = rows[1].Enabled = rows[2].Enabled = false;
        rows[5] = {true, "storage", "data", "spiffs", "64", "KB"};
        rows[7] = {true, "app", "app", "factory", "0,5", "MB"};
        QLocale::setDefault(QLocale(QLocale::Polish));
        QStringList lines;
        BuildPartitionTable(lines, rows);
        QCOMPARE(lines.mid(4),
                 (QStringList{"storage  , data     ,  spiffs   ,  0x010000,   0x010000",
                              "app      , app      ,  factory  ,  0x020000,   0x080000"}));
    }

    void alignment_data()
    {
        QTest::addColumn<QString>("firstSize");
        QTest::addColumn<QString>("secondOffset");
        QTest::newRow("64 KB ends on a boundary") << "64KB"
                                                  << "0x020000";
        QTest::newRow("100 KB rounds up") << "100KB"
                                          << "0x030000";
        QTest::newRow("one byte past a boundary") << "65.0009765625KB"
                                                  << "0x030000";
        QTest::newRow("empty partition") << "0KB"
                                         << "0x010000";
    }
    void alignment()
    {
        QFETCH(QString, firstSize);
        QFETCH(QString, secondOffset);
        const QStringList lines =
            BuildFrom({{"a", "data", "fat", firstSize}, {"b", "app", "factory", "1MB"}});
        QCOMPARE(lines.last().section(',', 3, 3).trimmed(), secondOffset);
    }

    void alignUp_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("expected");
        QTest::newRow("zero") << 0 << 0x10000 << 0;
        QTest::newRow("on boundary") << 0x20000 << 0x10000 << 0x20000;
        QTest::newRow("one past") << 0x20001 << 0x10000 << 0x30000;
        QTest::newRow("negative truncates toward zero") << -1 << 0x10000 << 0;
        QTest::newRow("32-bit wrap") << 0x7FFFFFFF << 0x10000 << -0x7FFF0000;
    }
    void alignUp()
    {
        QFETCH(int, value);
        QFETCH(int, step);
        QFETCH(int, expected);
        QCOMPARE(AlignUp(value, step), expected);
    }

    // The one quotient that does not fit 32 bits would trap the division.
    void alignUpOverflowIsAnError()
    {
        QCOMPARE(ErrorOf([] { AlignUp(std::numeric_limits<int>::min() + 2, -1); }),
                 "Integer overflow");
    }

    void otaNumbering()
    {
        Rows rows = DefaultRows();
        rows[0] = {true, "x", "app", "ota", "1", "MB"};
        rows[3] = {true, "otadata2", "data", "ota", "8", "KB"};
        rows[4] = {true, "spaced", "app", "ota ", "1", "MB"};
        QStringList lines;
        for (int build = 0; build < 2; ++build) {
            BuildPartitionTable(lines, rows);
            QStringList subTypes;
            for (const QString &line : lines.mid(4))
                subTypes << line.section(',', 2, 2).trimmed();
            QCOMPARE(subTypes, (QStringList{"ota_0", "ota_1", "ota_2", "ota", "ota"}));
        }
    }

    void decimalSeparator_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("expected");
        const QLocale polish(QLocale::Polish);
        QTest::newRow("comma locale, comma") << polish << "0,5MB"
                                             << "0x080000";
        QTest::newRow("comma locale, point") << polish << "1.5MB"
                                             << "'1.5' is not a valid floating point value";
        QTest::newRow("point locale, point") << QLocale::c() << "1.5MB"
                                             << "0x180000";
        QTest::newRow("point locale, comma") << QLocale::c() << "0,5MB"
                                             << "'0,5' is not a valid floating point value";
        QTest::newRow("unit case ignored when removed") << QLocale::c() << "2kbKB"
                                                        << "0x000800";
        QTest::newRow("halves to even, down") << QLocale::c() << "0.00244140625KB"
                                              << "0x000002";
        QTest::newRow("halves to even, up") << QLocale::c() << "0.00341796875KB"
                                            << "0x000004";
        QTest::newRow("exponent") << QLocale::c() << "1e3KB"
                                  << "0x0FA000";
    }
    void decimalSeparator()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, size);
        QFETCH(QString, expected);
        QLocale::setDefault(locale);
        QStringList lines;
        const QString error = ErrorOf([&] { lines = BuildFrom({{"p", "data", "fat", size}}); });
        QCOMPARE(error.isEmpty() ? lines.last().section(',', 4).trimmed() : error, expected);
    }

    void longNameReadsBack()
    {
        const QStringList lines = BuildFrom(
            {{"a_very_long_name", "data", "undefined", "100KB"}, {"next", "app", "ota", "1MB"}});
        QCOMPARE(lines.at(4), "a_very_long_name, data     ,  undefined,  0x010000,   0x019000");
        QCOMPARE(lines.at(5), "next     , app      ,  ota_0    ,  0x030000,   0x100000");
    }

    void nameHoldingHexPrefix()
    {
        const QStringList lines =
            BuildFrom({{"fw0x1", "app", "factory", "1MB"}, {"fw0x2", "app", "ota", "1MB"}});
        QCOMPARE(lines.at(4), "fw0x1    , app      ,  factory  ,  0x010000,   0x100000");
        QCOMPARE(lines.at(5), "fw0x2    , app      ,  ota_0    ,  0x110000,   0x100000");
    }

    void typeAndSubtypeInHexAreNotTheOffset()
    {
        const QStringList lines = BuildFrom({{"fw", "app", "factory", "1MB"},
                                             {"custom", "0x40", "0x01", "64KB"},
                                             {"next", "data", "fat", "64KB"}});
        QCOMPARE(lines.at(6), "next     , data     ,  fat      ,  0x120000,   0x010000");
    }

    void failures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("subType");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("message");
        QTest::newRow("no unit") << "p"
                                 << "fat"
                                 << "12"
                                 << "Invalid size format. Use KB or MB.";
        QTest::newRow("lower-case unit") << "p"
                                         << "fat"
                                         << "12kb"
                                         << "Invalid size format. Use KB or MB.";
        QTest::newRow("empty number") << "p"
                                      << "fat"
                                      << "MB"
                                      << "'' is not a valid floating point value";
        QTest::newRow("size holding a unit") << "p"
                                             << "fat"
                                             << "1KBMB"
                                             << "'1KB' is not a valid floating point value";
        QTest::newRow("letters") << "p"
                                 << "fat"
                                 << "abcKB"
                                 << "'abc' is not a valid floating point value";
        QTest::newRow("too large") << "p"
                                   << "fat"
                                   << "4096MB"
                                   << "Size out of range: 4096MB";
        QTest::newRow("negative") << "p"
                                  << "fat"
                                  << "-1MB"
                                  << "Size out of range: -1MB";
        QTest::newRow("huge exponent") << "p"
                                       << "fat"
                                       << "1e12KB"
                                       << "Size out of range: 1e12KB";
        QTest::newRow("comma in name") << "a,b"
                                       << "fat"
                                       << "1MB"
                                       << "Invalid character ',' in name: a,b";
        QTest::newRow("comma in subtype") << "p"
                                          << "fat,x"
                                          << "1MB"
                                          << "Invalid character ',' in subtype: fat,x";
        QTest::newRow("past 2 GB") << "p"
                                   << "fat"
                                   << "2047.99MB"
                                   << "Offset out of range: p";
        // A value too long for a box is shown cut short, never inside a letter.
        QTest::newRow("long name past 2 GB")
            << QString(39, 'n') + "\U0001F600" + QString(32000, 'n') << "fat"
            << "2047.99MB"
            << "Offset out of range: " + QString(39, 'n') + "\u2026";
        QTest::newRow("long size") << "p"
                                   << "fat" << QString(50, '9') + "MB"
                                   << "Size out of range: " + QString(40, '9') + "\u2026";
        QTest::newRow("long number") << "p"
                                     << "fat" << QString(50, 'x') + "MB"
                                     << "'" + QString(40, 'x') +
                                            "\u2026' is not a valid floating "
                                            "point value";
    }
    void failures()
    {
        QFETCH(QString, name);
        QFETCH(QString, subType);
        QFETCH(QString, size);
        QFETCH(QString, message);
        QStringList lines;
        AddSystemPartitions(lines);
        QCOMPARE(ErrorOf([&] { AddPartitionLine(lines, name, "data", subType, size); }), message);
        QCOMPARE(lines, SystemLines);
    }

    void offsetBeyondRangeNamesThePartition()
    {
        // Ends exactly on the last 64 KB boundary below 2 GB.
        QStringList lines = BuildFrom({{"big", "data", "fat", "2047.875MB"}});
        const QStringList before = lines;
        QCOMPARE(ErrorOf([&] { AddPartitionLine(lines, "next", "data", "fat", "1KB"); }),
                 "Offset out of range: next");
        QCOMPARE(lines, before);
    }

    void readBackFailures_data()
    {
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QString>("message");
        QTest::newRow("no hex") << "a, b, c, d, e"
                                << "Invalid format for the previous offset value.";
        QTest::newRow("bad offset") << "a, b, c, 0xZZ, 0x1000"
                                    << "Invalid offset value: 0xZZ";
        QTest::newRow("empty offset") << "a, b, c, 0x, 0x1000"
                                      << "Invalid offset value: 0x";
        QTest::newRow("bad size") << "a, b, c, 0x1000, 0x12G"
                                  << "Invalid size value: 12G";
    }
    void readBackFailures()
    {
        QFETCH(QString, previous);
        QFETCH(QString, message);
        QStringList lines;
        AddSystemPartitions(lines);
        lines << previous;
        QCOMPARE(ErrorOf([&] { AddPartitionLine(lines, "p", "data", "fat", "1KB"); }), message);
        QCOMPARE(lines.size(), 5);
    }

    void failureStopsTheBuildAndKeepsEarlierLines()
    {
        Rows rows = DefaultRows();
        rows[1].SizeText = "x";
        QStringList lines;
        QCOMPARE(ErrorOf([&] { BuildPartitionTable(lines, rows); }),
                 "'x' is not a valid floating point value");
        QCOMPARE(lines.size(), 5);
    }
};

QTEST_GUILESS_MAIN(TestPartitionTable)
#include "tst_partitiontable.moc"
