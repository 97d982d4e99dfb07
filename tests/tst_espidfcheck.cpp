#include "EspIdfCheck.h"
#include "EspIdfTool.h"
#include "HexText.h"
#include "PartitionError.h"
#include "PartitionTable.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Kind = EspIdfFinding::Kind;

const QStringList System = {
    "# Name   | Type     |  SubType  |  Offset  |    Size    ",
    "nvs      , data     ,  nvs      ,  0x009000,   0x004000",
    "otadata  , data     ,  ota      ,  0x00D000,   0x002000",
    "phy_init , data     ,  phy      ,  0x00F000,   0x001000",
};

// "R4" for a refusal on line 4, "C" for a change, "W" for a warning.
QStringList Summary(const QList<EspIdfFinding> &Findings)
{
    QStringList summary;
    for (const EspIdfFinding &finding : Findings) {
        const char kind = finding.kind == Kind::Refused   ? 'R'
                          : finding.kind == Kind::Changed ? 'C'
                                                          : 'W';
        summary << QString(QLatin1Char(kind)) + QString::number(finding.line);
    }
    return summary;
}

QString Describe(const QStringList &Lines, const QList<EspIdfFinding> &Findings)
{
    QString text = QStringLiteral("table:\n  ") + Lines.join(QLatin1String("\n  "));
    text += QStringLiteral("\nfindings:");
    for (const EspIdfFinding &finding : Findings)
        text += QStringLiteral("\n  %1: %2").arg(Summary({finding}).first(), finding.message);
    return text;
}

struct ToolRun
{
    QJsonObject Types;
    QJsonObject SubTypes;
    QJsonArray Results;
};

// Runs the tool on every table through one Python process.
ToolRun RunPartTool(const QString &Tool, const QList<QStringList> &Tables,
                    const QList<int> &FlashMB)
{
    QList<PartToolTable> tables;
    for (qsizetype i = 0; i < Tables.size(); ++i) {
        QString csv;
        for (const QString &line : Tables.at(i))
            csv += line + QLatin1String("\r\n");
        tables.append({csv, FlashMB[i], {}});
    }
    const QJsonObject answer = RunPartToolDriver(Tool, tables);
    return {answer["types"].toObject(), answer["subtypes"].toObject(), answer["results"].toArray()};
}

// The partitions of our table as the program's own map reads them, in the
// numbers of the tool's keywords; a subtype left empty is "undefined".
QJsonArray EntriesAsWritten(const QStringList &Lines, const ToolRun &Run, QString &Trouble)
{
    QJsonArray entries;
    for (const QString &line : Lines.mid(1)) {
        const QStringList fields = line.split(u',');
        if (TrimBlanks(line).isEmpty() || fields.size() < 5)
            continue;
        const QString typeText = TrimBlanks(fields[1]);
        const QString subTypeText = TrimBlanks(fields[2]);
        if (!Run.Types.contains(typeText)) {
            Trouble = QStringLiteral("type %1 accepted").arg(typeText);
            return {};
        }
        const int type = Run.Types[typeText].toInt();
        const QJsonObject subTypes = Run.SubTypes[QString::number(type)].toObject();
        bool numeric = false;
        const int number = subTypeText.toInt(&numeric, 0);
        int subType = number;
        if (subTypeText.isEmpty())
            subType = Run.SubTypes["1"].toObject()["undefined"].toInt();
        else if (subTypes.contains(subTypeText))
            subType = subTypes[subTypeText].toInt();
        else if (!numeric) {
            Trouble = QStringLiteral("subtype %1 accepted").arg(subTypeText);
            return {};
        }
        entries.append(
            QJsonObject{{"name", TrimBlanks(fields[0])},
                        {"type", type},
                        {"subtype", subType},
                        {"offset", qint64{ParseHex32(TrimBlanks(fields[3]).mid(2)).value_or(-1)}},
                        {"size", qint64{ParseHex32(TrimBlanks(fields[4]).mid(2)).value_or(-1)}},
                        {"flags", QJsonArray()}});
    }
    return entries;
}

bool Has(const QList<EspIdfFinding> &Findings, Kind What)
{
    return std::any_of(Findings.begin(), Findings.end(),
                       [&](const EspIdfFinding &F) { return F.kind == What; });
}

// The names the tool warns about, and the names of the lines we warn about,
// leaving out lines that name an environment variable: the tool says nothing
// about those.
QStringList WarnedNames(const QStringList &Lines, const QList<EspIdfFinding> &Findings)
{
    QStringList names;
    for (const EspIdfFinding &finding : Findings) {
        const QString line = Lines.at(finding.line);
        if (finding.kind == Kind::Warned && !line.contains(u'$'))
            names << TrimBlanks(line.section(u',', 0, 0));
    }
    names.sort();
    return names;
}

QStringList ToolWarnedNames(const QJsonObject &Result)
{
    QStringList names;
    for (const QJsonValue &name : Result["warnings"].toArray()) {
        if (!name.toString().contains(u'$'))
            names << name.toString();
    }
    names.sort();
    return names;
}

template <typename T> const T &Pick(QRandomGenerator &Random, const QList<T> &Pool)
{
    return Pool.at(Random.bounded(int(Pool.size())));
}

} // namespace

class TestEspIdfCheck : public QObject
{
    Q_OBJECT

private slots:
    void init() { QLocale::setDefault(QLocale::c()); }

    void rules_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("flashMB");
        QTest::addColumn<QStringList>("findings");
        QTest::addColumn<QString>("message");

        const QString app1M = "factory  , app      ,  factory  ,  0x010000,   0x100000";
        QTest::newRow("the default table passes")
            << System + QStringList{app1M,
                                    "ota_0    , app      ,  ota_0    ,  0x110000,   0x100000",
                                    "ota_1    , app      ,  ota_1    ,  0x210000,   0x100000"}
            << 4 << QStringList{} << "";

        // Refusals: the build stops.
        QTest::newRow("app size not a multiple of 4 KB")
            << System + QStringList{"factory  , app      ,  factory  ,  0x010000,   0x04CCCD"} << 4
            << QStringList{"R4"}
            << "app partition 'factory' is 0x04CCCD bytes long, which is not a multiple of "
               "4 KB; make it 304 KB or 308 KB.";
        QTest::newRow("app below 4 KB")
            << System + QStringList{"tiny, app, factory, 0x10000, 0x3E8"} << 4 << QStringList{"R4"}
            << "make it 4 KB.";
        QTest::newRow("subtype of another type")
            << System + QStringList{"main, app, nvs, 0x10000, 0x100000"} << 4 << QStringList{"R4"}
            << "app partition 'main' cannot have the subtype 'nvs'";
        QTest::newRow("unknown data subtype")
            << System + QStringList{"store, data, custom, 0x10000, 0x1000"} << 4
            << QStringList{"R4"} << "";
        QTest::newRow("no type") << System + QStringList{"store,     ,  fat, 0x10000, 0x1000"} << 4
                                 << QStringList{"R4"} << "partition 'store' has no type";
        QTest::newRow("unknown type") << System + QStringList{"store, code, fat, 0x10000, 0x1000"}
                                      << 4 << QStringList{"R4"} << "";
        QTest::newRow("app without subtype")
            << System + QStringList{"main, app, , 0x10000, 0x100000"} << 4 << QStringList{"R4"}
            << "app partition 'main' has no subtype";
        QTest::newRow("name used twice")
            << System + QStringList{"nvs, data, nvs, 0x10000, 0x4000"} << 4 << QStringList{"R4"}
            << "another partition is already called 'nvs'";
        // ESP-IDF strips the no-break space from the second name.
        QTest::newRow("name used twice, once with a no-break space")
            << System + QStringList{"nvs\u00A0, data, nvs, 0x10000, 0x4000"} << 4
            << QStringList{"R4", "C4"} << "another partition is already called 'nvs'";
        QTest::newRow("second otadata")
            << System + QStringList{"otadata2, data, ota, 0x10000, 0x2000"} << 4
            << QStringList{"R4"} << "";
        QTest::newRow("otadata not 8 KB")
            << QStringList{System[0], System[1], "otadata, data, ota, 0xD000, 0x1000", System[3]}
            << 4 << QStringList{"R2"} << "";
        QTest::newRow("TEE otadata not 8 KB")
            << System + QStringList{"tee, data, tee_ota, 0x10000, 0x1000"} << 4 << QStringList{"R4"}
            << "";
        QTest::newRow("nvs below 12 KB") << System + QStringList{"nvs2, data, nvs, 0x10000, 0x2000"}
                                         << 4 << QStringList{"R4"} << "";
        QTest::newRow("nvs below 12 KB, read-only")
            << System + QStringList{"nvs2, data, nvs, 0x10000, 0x2000, readonly"} << 4
            << QStringList{} << "";
        QTest::newRow("read-only coredump")
            << System + QStringList{"dump, data, coredump, 0x10000, 0x10000, readonly"} << 4
            << QStringList{"R4"} << "";
        QTest::newRow("unknown flag")
            << System + QStringList{"dump, data, fat, 0x10000, 0x10000, secret"} << 4
            << QStringList{"R4"} << "";
        QTest::newRow("app offset not on 64 KB")
            << System + QStringList{"main, app, factory, 0x18000, 0x1000"} << 4 << QStringList{"R4"}
            << "move it to 0x020000.";
        QTest::newRow("data offset not on 4 KB")
            << System + QStringList{"store, data, fat, 0x10800, 0x1000"} << 4 << QStringList{"R4"}
            << "";
        QTest::newRow("starts inside the one before")
            << System + QStringList{"store, data, fat, 0xE000, 0x1000"} << 4 << QStringList{"R4"}
            << "";
        QTest::newRow("starts inside the partition table")
            << QStringList{System[0], "nvs, data, nvs, 0x8000, 0x4000"} << 4 << QStringList{"R1"}
            << "";
        QTest::newRow("overlap found only in offset order")
            << System + QStringList{"a, data, fat, 0x10000, 0x10000",
                                    "b, data, fat, 0x20000, -0x18000",
                                    "c, data, fat, 0x18000, 0x1000"}
            << 4 << QStringList{"R5", "R6"} << "";
        QTest::newRow("passes the flash")
            << System + QStringList{app1M, "ota_0, app, ota_0, 0x110000, 0x100000"} << 2
            << QStringList{"R5"} << "make them 64 KB smaller or choose a larger flash size.";
        QTest::newRow("ends at the end of the flash")
            << System + QStringList{"store, data, fat, 0x10000, 0x3F0000"} << 4 << QStringList{}
            << "";
        QTest::newRow("ends at the end of a 128 MB flash")
            << System + QStringList{"store, data, fat, 0x10000, 0x7FF0000"} << 128 << QStringList{}
            << "";
        QTest::newRow("passes a 128 MB flash by one byte")
            << System + QStringList{"store, data, fat, 0x10000, 0x7FF0001"} << 128
            << QStringList{"R4"} << "behind the end of the 128 MB flash at 0x8000000";
        QTest::newRow("passes the flash by one byte")
            << System + QStringList{"store, data, fat, 0x10000, 0x3F0001"} << 4 << QStringList{"R4"}
            << "make them 1 KB smaller";
        QTest::newRow("subtype beyond a byte")
            << System + QStringList{"store, data, 300, 0x10000, 0x1000"} << 4 << QStringList{"R4"}
            << "";
        QTest::newRow("offset beyond 32 bits")
            << System + QStringList{"store, data, fat, 0x100000000, 0x1000"} << 0
            << QStringList{"R4"} << "";
        QTest::newRow("offset not a number")
            << System + QStringList{"store, data, fat, 0x1G000, 0x1000"} << 4 << QStringList{"R4"}
            << "";
        QTest::newRow("no size") << System + QStringList{"store, data, fat, 0x10000,"} << 4
                                 << QStringList{"R4"} << "";
        QTest::newRow("recovery bootloader")
            << System + QStringList{"boot, bootloader, recovery, , "} << 4 << QStringList{"R4"}
            << "recovery bootloader offset";
        QTest::newRow("name begins with $")
            << System + QStringList{"$fw      , app      ,  factory  ,  0x010000,   0x100000"} << 4
            << QStringList{"R4"} << "environment variable 'fw'";
        QStringList many = System;
        for (int i = 0; i < 92; ++i)
            many << QStringLiteral("p%1, data, fat, , 0x1000").arg(i);
        QTest::newRow("more partitions than the binary holds")
            << many << 4 << QStringList{"R95"} << "";

        // Changes: the build goes on with another table.
        QTest::newRow("name begins with #")
            << System + QStringList{"#fw      , app      ,  factory  ,  0x010000,   0x100000"} << 4
            << QStringList{"C4"} << "leaves the partition out";
        QTest::newRow("name longer than 16 bytes")
            << System + QStringList{"firmware_storage_a, data, fat, 0x10000, 0x1000"} << 4
            << QStringList{"C4"} << "as 'firmware_storage';";
        QTest::newRow("long names sharing 16 bytes")
            << System + QStringList{"firmware_storage_a, data, fat, 0x10000, 0x1000",
                                    "firmware_storage_b, data, fat, 0x20000, 0x1000"}
            << 4 << QStringList{"C4", "C5"} << "the same as partition 'firmware_storage_b'";
        QTest::newRow("name cut inside a letter")
            << System + QStringList{"abcdefghijklmnoł, data, fat, 0x10000, 0x1000"} << 4
            << QStringList{"C4"} << "cuts the letter 'ł' in two";
        QTest::newRow("no-break space around a name")
            << System + QStringList{"\u00A0store, data, fat, 0x10000, 0x1000"} << 4
            << QStringList{"C4"} << "as 'store'";

        // Warnings: the tool asks whether the table is a mistake.
        QTest::newRow("name of another type")
            << System + QStringList{"data, app, factory, 0x10000, 0x100000"} << 4
            << QStringList{"W4"} << "";
        QTest::newRow("name of another subtype")
            << System + QStringList{"ota_1, app, ota_0, 0x10000, 0x100000"} << 4
            << QStringList{"W4"} << "is app ota_0";
        QTest::newRow("environment variable inside a name")
            << System + QStringList{"fw$x, app, factory, 0x10000, 0x100000"} << 4
            << QStringList{"W4"} << "";

        // What ESP-IDF reads as a partition line.
        QTest::newRow("offsets left out, k and M sizes, keywords in any case")
            << System + QStringList{"store, DATA, 0x40, , 64K", "main, App, Factory, , 1M"} << 4
            << QStringList{} << "";
        QTest::newRow("python numbers")
            << System + QStringList{"store, data, 0x_4_0, 65_536, 0x1_000"} << 4 << QStringList{}
            << "";
        QTest::newRow("decimal with a leading zero")
            << System + QStringList{"store, data, 064, 0x10000, 0x1000"} << 4 << QStringList{"R4"}
            << "";
        QTest::newRow("unit separator before a suffix")
            << System + QStringList{"store, data, fat, 0x10000, 4\x1FK"} << 4 << QStringList{"R4"}
            << "the size '4\\u001fK' of partition 'store' is not a number";
        QTest::newRow("line break inside a field")
            << System + QStringList{"st\x0Core, data, fat, 0x10000, 0x1000"} << 4
            << QStringList{"R4"} << "";
        QTest::newRow("variable in a comment")
            << System + QStringList{"# $fw follows"} << 4 << QStringList{} << "";
        QTest::newRow("primary bootloader entry")
            << System + QStringList{"boot, bootloader, primary, , "} << 4 << QStringList{} << "";
        QTest::newRow("primary partition table entry")
            << System + QStringList{"pt, partition_table, primary, , "} << 4 << QStringList{} << "";
        // Of partitions starting together the first ends the table for the
        // flash check, even when it is empty.
        QTest::newRow("empty partition shares its offset")
            << System +
                   QStringList{"a, data, fat, 0x10000, 0x0", "b, app, factory, 0x10000, 0x400000"}
            << 4 << QStringList{} << "";
    }
    void rules()
    {
        QFETCH(QStringList, lines);
        QFETCH(int, flashMB);
        QFETCH(QStringList, findings);
        QFETCH(QString, message);
        const QList<EspIdfFinding> found = CheckForEspIdf(lines, qint64{flashMB} << 20);
        QVERIFY2(Summary(found) == findings, qPrintable(Describe(lines, found)));
        if (!message.isEmpty())
            QVERIFY2(found.first().message.contains(message), qPrintable(found.first().message));
    }

    // A value of any length is quoted in a finding up to 40 characters and
    // then cut short, so that no message carries the whole of it.
    void longValuesAreQuotedShort_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("quote");
        const QString n(50000, u'n');
        QTest::newRow("name") << n + ", data, fat, 0x10000, 0x1000"
                              << "'" + n.left(40) + "\u2026'";
        QTest::newRow("name of control characters")
            << "a" + QString(50000, u'\x01') + "b, data, fat, 0x10000, 0x1000"
            << "'a" + QString("\\u0001").repeated(39) + "\u2026'";
        QTest::newRow("type") << "store, " + n + ", fat, 0x10000, 0x1000"
                              << "'" + n.left(40) + "\u2026'";
        QTest::newRow("subtype") << "store, data, " + n + ", 0x10000, 0x1000"
                                 << "'" + n.left(40) + "\u2026'";
        QTest::newRow("offset") << "store, data, fat, 0x" + n + ", 0x1000"
                                << "'0x" + n.left(38) + "\u2026'";
        QTest::newRow("flag") << "store, data, fat, 0x10000, 0x1000, " + n
                              << "'" + n.left(40) + "\u2026'";
        QTest::newRow("variable") << "fw${" + n + "}, app, factory, 0x10000, 0x100000"
                                  << "'${" + n.left(38) + "\u2026'";
    }
    void longValuesAreQuotedShort()
    {
        QFETCH(QString, line);
        QFETCH(QString, quote);
        constexpr qsizetype LongestMessage = 1000;
        const QList<EspIdfFinding> found = CheckForEspIdf(System + QStringList{line}, 4 << 20);
        QVERIFY(!found.isEmpty());
        bool quoted = false;
        for (const EspIdfFinding &finding : found) {
            QVERIFY2(finding.message.size() <= LongestMessage,
                     qPrintable(finding.message.left(500)));
            quoted = quoted || finding.message.contains(quote);
        }
        QVERIFY2(quoted, qPrintable(found.first().message));
    }

    // Whatever the lines hold, the check answers, and every finding points
    // at a line and says something.
    void anyTextIsAnswered()
    {
        QRandomGenerator random(12);
        const QList<QString> pieces = {",",        ",",          " ",
                                       "#",        "$",          "${",
                                       "}",        "k",          "M",
                                       "0x",       "_",          "1",
                                       "9",        "-",          "app",
                                       "data",     "ota",        "nvs",
                                       "\r",       "\n",         "\x0B",
                                       "\u2028",   "\u00A0",     "\uFEFF",
                                       "ł",        "\U0001F600", QString(QChar(0)),
                                       "readonly", ":",          "partition_table"};
        for (int table = 0; table < 2000; ++table) {
            QStringList lines;
            for (int line = random.bounded(6); line >= 0; --line) {
                QString text;
                for (int piece = random.bounded(30); piece > 0; --piece)
                    text += Pick(random, pieces);
                lines << text;
            }
            for (const EspIdfFinding &finding : CheckForEspIdf(lines, random.bounded(3) << 21)) {
                QVERIFY(finding.line >= 0 && finding.line < lines.size());
                QVERIFY(finding.message.endsWith(u'.'));
            }
        }
    }

    // Partition lines as someone might write them by hand, through the tool:
    // a refusal exactly where the tool stops, and its warnings. This tries
    // the reading of numbers, keywords, flags, comments and blanks.
    void agreesWithEspIdfOnHandWrittenLines()
    {
        ESPIDF_PART_TOOL_OR_SKIP(tool);

        // Each line is plain but for at most one field, taken from these.
        const QList<QList<QString>> odd = {
            {"a", "nvs", "data", "ota_0", "test", "#x", " #y", "$v", "w$v", "", "factory",
             "primary"},
            {"APP", "Data", "0x40", "1", "0", "bootloader", "partition_table", "", "foo", "appk",
             "0x100", "datam"},
            {"ota_15",   "ota_16",  "ota",      "nvs",      "NVS",           "0x100", "-1",  "",
             "tee_1",    "primary", "0b1",      "1_0",      "\u0663",        "0x_1f", "010", "test",
             "coredump", "tee_ota", "factoryk", "\u212Aey", "nvs_\u212Aeys", "0o7"},
            {"0x9000", "0x10000", "0x20000", "64K", "0x11000", "0x8000", "1M", "0x0", "abc",
             "0x_10000", "65536", "0x10000 ", "0x30000", "1_048_576", "0x1000k"},
            {"0x2000", "0x3000", "1M", "0x4CCCD", "-0x40000", "0", "12k", "0x100000000", "1m", "x",
             "", "8K", "2kk", "0x1000"},
            {"readonly", "encrypted", "readonly:encrypted", "bogus", "readonly:"}};
        const QList<QString> sizes = {"4K", "0x10000", "64k", "1M", "0x40000", "0x3000"};
        const QList<QString> dataSubTypes = {"fat", "spiffs", "littlefs", "undefined", "0x40"};
        constexpr int Tables = 400;

        QRandomGenerator random(42);
        QList<QStringList> tables;
        QList<int> flashMB;
        for (int table = 0; table < Tables; ++table) {
            QStringList lines{System[0]};
            const int count = random.bounded(1, 5);
            const int oddLine = random.bounded(count + 1);
            for (int line = 0; line < count; ++line) {
                const bool app = random.bounded(2);
                QStringList fields = {QStringLiteral("p%1").arg(line),
                                      app ? "app" : "data",
                                      app ? QStringLiteral("ota_%1").arg(line)
                                          : Pick(random, dataSubTypes),
                                      "",
                                      Pick(random, sizes),
                                      ""};
                if (line == oddLine) {
                    const int field = random.bounded(int(odd.size()));
                    fields[field] = Pick(random, odd[field]);
                }
                lines << fields.join(random.bounded(2) ? QStringLiteral(", ")
                                                       : QStringLiteral(","));
            }
            tables << lines;
            flashMB << (1 << random.bounded(5));
        }

        const ToolRun run = RunPartTool(tool, tables, flashMB);
        QCOMPARE(run.Results.size(), tables.size());
        int refused = 0;
        QStringList mismatches;
        for (qsizetype i = 0; i < tables.size(); ++i) {
            const QStringList &lines = tables.at(i);
            const QList<EspIdfFinding> findings = CheckForEspIdf(lines, qint64{flashMB[i]} << 20);
            const QJsonObject result = run.Results.at(i).toObject();
            const bool toolRefuses = result["exit"].toInt() != 0;
            QString trouble;
            if (Has(findings, Kind::Refused) != toolRefuses)
                trouble = toolRefuses ? "the tool refuses" : "the tool accepts";
            else if (!toolRefuses && WarnedNames(lines, findings) != ToolWarnedNames(result))
                trouble = "the tool warns about " + ToolWarnedNames(result).join(", ");
            if (!trouble.isEmpty())
                mismatches << QStringLiteral("%1 MB, %2\n%3\ntool: %4")
                                  .arg(QString::number(flashMB[i]), trouble,
                                       Describe(lines, findings),
                                       QString::fromUtf8(QJsonDocument(result).toJson()));
            refused += toolRefuses;
        }
        qInfo("%lld tables, %d refused", tables.size(), refused);
        QVERIFY2(mismatches.isEmpty(), qPrintable(QStringLiteral("%1 disagreements; the first:\n%2")
                                                      .arg(mismatches.size())
                                                      .arg(mismatches.value(0))));
        QVERIFY(refused > tables.size() / 4 && refused < tables.size() * 3 / 4);
    }

    // Bootloader and partition table entries as ESP-IDF's own tables and
    // tests write them, through the tool as a build for the ESP32 runs it:
    // the bootloader at 0x1000, the table at 0x8000, no recovery bootloader.
    void agreesWithEspIdfOnBootloaderEntries()
    {
        ESPIDF_PART_TOOL_OR_SKIP(tool);

        const QStringList own = {"bootloader, bootloader, primary, N/A, N/A",
                                 "partition_table, partition_table, primary, N/A, N/A"};
        const QList<QStringList> tables = {
            QStringList{System[0]} + own + QStringList{"factory, app, factory, , 1M"},
            QStringList{System[0]} + own +
                QStringList{"factory, app, factory, , 1M", "bl_ota, bootloader, ota, , N/A",
                            "pt_ota, partition_table, ota, , N/A"},
            System + own,
            System + QStringList{"bl, bootloader, primary, 0x2000, 0x1000"},
            System + QStringList{"bl, bootloader, recovery, , "},
            System + QStringList{"bl, bootloader, primary, , ", "bl2, bootloader, primary, , "},
            System + QStringList{"bl_ota, bootloader, ota, 0x8000, "},
            System + QStringList{"bl_ota, bootloader, ota, 0x3F9000, "},
            System + QStringList{"bl_ota, bootloader, ota, 0x3FA000, "},
            System + QStringList{"bl_x, bootloader, 0x40, , ", "pt_x, partition_table, 5, , "},
        };
        const QList<int> flashMB(tables.size(), 4);
        const ToolRun run = RunPartTool(tool, tables, flashMB);
        QCOMPARE(run.Results.size(), tables.size());
        int refused = 0;
        for (qsizetype i = 0; i < tables.size(); ++i) {
            const QList<EspIdfFinding> findings = CheckForEspIdf(tables[i], 4 << 20);
            const QJsonObject result = run.Results.at(i).toObject();
            const bool toolRefuses = result["exit"].toInt() != 0;
            QVERIFY2(Has(findings, Kind::Refused) == toolRefuses,
                     qPrintable(QStringLiteral("the tool %1\n%2")
                                    .arg(toolRefuses ? "refuses" : "accepts",
                                         Describe(tables[i], findings))));
            QVERIFY2(!Has(findings, Kind::Changed), qPrintable(Describe(tables[i], findings)));
            refused += toolRefuses;
        }
        QCOMPARE(refused, 4);
    }

    // Random grids as the user fills them in, built by the program, then
    // through ESP-IDF's partition tool: a refusal exactly where the tool stops,
    // a change exactly where its binary holds another table than our CSV, and
    // a warning where the tool warns.
    void agreesWithEspIdfOnRandomGrids()
    {
        ESPIDF_PART_TOOL_OR_SKIP(tool);

        const QList<QString> names = {"factory",
                                      "ota_0",
                                      "ota_1",
                                      "nvs",
                                      "otadata",
                                      "phy_init",
                                      "storage",
                                      "data",
                                      "app",
                                      "coredump",
                                      "test",
                                      "ota",
                                      "fw",
                                      "fw",
                                      "",
                                      " spaced",
                                      "firmware_storage",
                                      "firmware_storage_a",
                                      "firmware_storage_b",
                                      "very_long_partition_name",
                                      "łódź",
                                      "dane_użytkownika",
                                      "abcdefghijklmnoł",
                                      "数据分区存储空间",
                                      "#hidden",
                                      "$fw",
                                      "${fw}",
                                      "fw$x",
                                      "\u00A0nbsp",
                                      "primary"};
        const QList<QString> subTypes = {
            "nvs",      "ota",   "phy",     "factory",   "spiffs", "coredump", "nvs_keys", "efuse",
            "esphttpd", "fat",   "spiffs",  "undefined", "",       "test",     "littlefs", "0x40",
            "custom",   "ota_3", "tee_ota", "0x99",      "300",    "ota "};
        const QList<QString> appSubTypes = {"factory", "ota", "ota", "test"};
        const QList<QString> dataSubTypes = {"nvs",      "spiffs",   "fat",       "littlefs",
                                             "coredump", "nvs_keys", "undefined", ""};
        const QList<QString> megabytes = {"0.3",  "0.5",    "1", "1.1", "1.5",
                                          "0.25", "0.0625", "2", "0.1", "1"};
        const QList<QString> kilobytes = {"4",   "8",   "12",  "16", "24",  "64",   "100", "128",
                                          "300", "0.5", "1.5", "2",  "8.5", "1000", "256"};
        const QList<QString> wholeMegabytes = {"1", "0.5", "0.25", "1.5", "2", "0.125"};
        const QList<QString> wholeKilobytes = {"4", "8", "12", "16", "64", "100", "128", "256"};
        constexpr int Grids = 500;

        QRandomGenerator random(20240612);
        QList<QStringList> tables;
        QList<int> flashMB;
        for (int grid = 0; grid < Grids; ++grid) {
            std::array<PartitionRow, 8> rows;
            for (int i = 0; i < 8; ++i) {
                PartitionRow &row = rows[i];
                row.Enabled = random.bounded(8) < 3;
                row.Name =
                    random.bounded(3) ? QStringLiteral("part%1").arg(i) : Pick(random, names);
                const int type = random.bounded(40);
                row.PartType = type < 19 ? "app" : type < 38 ? "data" : "";
                if (random.bounded(10) < 1)
                    row.SubType = Pick(random, subTypes);
                else
                    row.SubType = Pick(random, row.PartType == "app" ? appSubTypes : dataSubTypes);
                const bool mb = random.bounded(2);
                const bool whole = random.bounded(4);
                row.SizeText = Pick(random, whole ? (mb ? wholeMegabytes : wholeKilobytes)
                                                  : (mb ? megabytes : kilobytes));
                row.UnitText = mb ? "MB" : "KB";
            }
            QStringList lines;
            try {
                BuildPartitionTable(lines, rows);
            } catch (const PartitionError &) {
                continue;
            }
            tables << lines;
            flashMB << (2 << random.bounded(7));
        }

        QElapsedTimer clock;
        clock.start();
        const ToolRun run = RunPartTool(tool, tables, flashMB);
        QCOMPARE(run.Results.size(), tables.size());

        int refused = 0, changed = 0, warned = 0;
        QStringList mismatches;
        for (qsizetype i = 0; i < tables.size(); ++i) {
            const QStringList &lines = tables.at(i);
            const QList<EspIdfFinding> findings = CheckForEspIdf(lines, qint64{flashMB[i]} << 20);
            const QJsonObject result = run.Results.at(i).toObject();
            const bool toolRefuses = result["exit"].toInt() != 0;
            QString trouble;
            if (Has(findings, Kind::Refused) != toolRefuses)
                trouble = toolRefuses ? "the tool refuses" : "the tool accepts";
            if (!toolRefuses && trouble.isEmpty()) {
                const QJsonArray written = EntriesAsWritten(lines, run, trouble);
                const bool differs = !result["readable"].toBool() || result["entries"] != written;
                if (trouble.isEmpty() && Has(findings, Kind::Changed) != differs)
                    trouble = differs ? "the tool changes the table" : "the tool keeps the table";
                if (trouble.isEmpty() && WarnedNames(lines, findings) != ToolWarnedNames(result))
                    trouble = "the tool warns about " + ToolWarnedNames(result).join(", ");
            }
            if (toolRefuses && trouble.isEmpty()) {
                for (const QString &name : ToolWarnedNames(result)) {
                    if (!WarnedNames(lines, findings).contains(name))
                        trouble = "the tool warns about " + name;
                }
            }
            if (!trouble.isEmpty())
                mismatches << QStringLiteral("%1 MB, %2\n%3\ntool: %4")
                                  .arg(QString::number(flashMB[i]), trouble,
                                       Describe(lines, findings),
                                       QString::fromUtf8(QJsonDocument(result).toJson()));
            refused += toolRefuses;
            changed += !toolRefuses && Has(findings, Kind::Changed);
            warned += Has(findings, Kind::Warned);
        }
        qInfo("%lld tables in %lld ms: %d refused, %d changed, %d warned", tables.size(),
              clock.elapsed(), refused, changed, warned);
        QVERIFY2(mismatches.isEmpty(), qPrintable(QStringLiteral("%1 disagreements; the first:\n%2")
                                                      .arg(mismatches.size())
                                                      .arg(mismatches.value(0))));
        QVERIFY(refused > 0 && changed > 0 && refused < tables.size());
    }
};

QTEST_GUILESS_MAIN(TestEspIdfCheck)
#include "tst_espidfcheck.moc"
