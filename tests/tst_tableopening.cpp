#include "PartitionCsv.h"
#include "TableOpening.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTest>
#include <optional>

namespace {

// The system partitions as Create writes them.
const QByteArray System = "nvs, data, nvs, 0x9000, 0x4000\n"
                          "otadata, data, ota, 0xd000, 0x2000\n"
                          "phy_init, data, phy, 0xf000, 0x1000\n";

QStringList Summary(const QList<EspIdfFinding> &Findings)
{
    QStringList summary;
    for (const EspIdfFinding &finding : Findings)
        summary << QStringLiteral("%1%2")
                       .arg(finding.kind == EspIdfFinding::Kind::Refused ? "R" : "C")
                       .arg(finding.line);
    return summary;
}

} // namespace

class TestTableOpening : public QObject
{
    Q_OBJECT

private slots:
    void init() { QLocale::setDefault(QLocale::c()); }

    void tableEnd()
    {
        // Of partitions starting last, the first in the table ends it.
        QCOMPARE(PartitionTableEnd(ReadPartitionCsv("a, data, fat, 0x20000, 0x1000\n"
                                                    "b, data, fat, 0x10000, 0x80000\n"
                                                    "c, data, fat, 0x20000, 0x10000\n")),
                 0x21000);
        QCOMPARE(PartitionTableEnd({}), 0);
    }

    void flashSizeAndFindings_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("selected");
        QTest::addColumn<std::optional<int>>("projectMB");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("afterCreate");

        const std::optional<int> none;
        QTest::newRow("16 MB table at 4 MB")
            << System + "factory, app, factory, , 8M\nstorage, data, fat, , 4M\n"
            << 1 << none << 3 << "flash size: 4 MB \u2192 16 MB" << QStringList{};
        QTest::newRow("ends exactly at 32 MB")
            << System + "factory, app, factory, , 0x1FF0000\n"
            << 1 << none << 4 << "flash size: 4 MB \u2192 32 MB" << QStringList{};
        QTest::newRow("one byte more takes 64 MB")
            << System + "factory, app, factory, , 0x1FF0000\nx, data, fat, 0x2000000, 1\n"
            << 1 << none << 5 << "flash size: 4 MB \u2192 64 MB" << QStringList{};
        QTest::newRow("2 MB table at 4 MB") << System + "factory, app, factory, , 1M\n"
                                            << 1 << none << 1 << "" << QStringList{};
        QTest::newRow("small table keeps a larger flash")
            << System + "factory, app, factory, , 1M\n"
            << 3 << none << 3 << "" << QStringList{};
        QTest::newRow("no selection is 4 MB") << System + "factory, app, factory, , 1M\n"
                                              << -1 << none << 1 << "" << QStringList{};
        QTest::newRow("larger than any flash") << System + "big, data, fat, , 0x8000000\n"
                                               << 1 << none << 1 << "" << QStringList{"R4"};
        QTest::newRow("the project's flash size")
            << System + "factory, app, factory, , 3M\n"
            << 1 << std::optional<int>(2) << 0
            << "flash size: 4 MB \u2192 2 MB, the flash size of the project in the file's folder"
            << QStringList{"R4"};
        QTest::newRow("a project flash size the list does not hold")
            << System + "factory, app, factory, , 3M\n"
            << 0 << std::optional<int>(1) << 1 << "flash size: 2 MB \u2192 4 MB" << QStringList{};
        // The file fills 4 MB; Create puts d2 on the next 64 KB and passes it.
        QTest::newRow("Create passes the flash")
            << System + "factory, app, factory, 0x10000, 0x3E0000\nd1, data, fat, , 4K\n"
                        "d2, data, fat, , 60K\n"
            << 1 << none << 1 << "" << QStringList{"R6"};
        QTest::newRow("Create keeps a name ESP-IDF cuts")
            << System + "a_name_of_twenty_chars, data, fat, , 64K\n"
            << 1 << none << 1 << "" << QStringList{"C4"};
    }
    void flashSizeAndFindings()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, selected);
        QFETCH(std::optional<int>, projectMB);
        QFETCH(int, index);
        QFETCH(QString, change);
        QFETCH(QStringList, afterCreate);
        const TableOpening opening = PlanTableOpening(ReadPartitionCsv(file), selected, projectMB);
        QCOMPARE(opening.FlashSizeIndex, index);
        QCOMPARE(opening.FlashSizeChange, change);
        QCOMPARE(Summary(opening.AfterCreate), afterCreate);

        const QString question = TableOpeningQuestion("partitions.csv", opening);
        QCOMPARE(question.isEmpty(),
                 change.isEmpty() && afterCreate.isEmpty() && opening.Import.Differences.isEmpty());
        if (!change.isEmpty())
            QVERIFY2(question.contains("\n" + change + "\n"), qPrintable(question));
        for (const EspIdfFinding &finding : opening.AfterCreate) {
            const QString line =
                (finding.kind == EspIdfFinding::Kind::Refused ? "After Create, ESP-IDF refuses: "
                                                              : "After Create, ESP-IDF changes: ") +
                finding.message;
            // Whole in the question, or its start there and whole in the details.
            QVERIFY2(question.contains("\n" + line + "\n") ||
                         (question.contains("\n" + line.left(100)) &&
                          TableOpeningDetails(opening).split('\n').contains(line)),
                     qPrintable(question));
        }
    }

    // The question lists the grid's differences, then what ESP-IDF makes of
    // the table, then asks.
    void questionReadsInOrder()
    {
        const TableOpening opening = PlanTableOpening(
            ReadPartitionCsv(System + "factory, app, factory, 0x10000, 0x3E0000, encrypted\n"
                                      "d1, data, fat, , 4K\nd2, data, fat, , 60K\n"),
            1);
        const QString question = TableOpeningQuestion("full.csv", opening);
        QVERIFY2(question.startsWith("full.csv does not fit the grid as it stands:\n\n"
                                     "line 4: the flags of factory (encrypted) are dropped"),
                 qPrintable(question));
        const qsizetype refusal = question.indexOf("\n\nAfter Create, ESP-IDF refuses: the "
                                                   "partitions end at 0x40F000");
        QVERIFY2(refusal > 0, qPrintable(question));
        QVERIFY(question.indexOf("Put what the grid can hold into it and run Create?") > refusal);

        const TableOpening fits = PlanTableOpening(
            ReadPartitionCsv(System + "factory, app, factory, , 8M\nstorage, data, fat, , 4M\n"),
            1);
        QCOMPARE(TableOpeningQuestion("big.csv", fits),
                 "big.csv goes into the grid as it stands.\n\nflash size: 4 MB \u2192 16 MB"
                 "\n\nPut it into the grid and run Create?");
    }

    // The differences of a binary table name its entries by number.
    void binaryTableNamesEntries()
    {
        const QList<PartitionCsvEntry> entries = ReadPartitionCsv(
            System + "factory, app, factory, , 1M\nStore, data, fat, , 64K, readonly\n");
        const QStringList differences =
            PlanTableOpening(entries, 1, std::nullopt, "entry").Import.Differences;
        QCOMPARE(differences, QStringList({"entry 5: name Store becomes store",
                                           "entry 5: the flags of Store (readonly) are dropped: "
                                           "the grid has none"}));
    }

    // However much there is to say, the question fits a small screen: a
    // few lines, none very long; the details list every line.
    void questionStaysShort()
    {
        QByteArray file = System;
        for (int i = 0; i < 8; ++i)
            file += "P" + QByteArray::number(i) + QByteArray(400, 'x') + ", data, fat, , 4K\n";
        for (int i = 0; i < 30; ++i)
            file += "custom" + QByteArray::number(i) + ", 0x40, 0, , 4K\n";
        const TableOpening opening = PlanTableOpening(ReadPartitionCsv(file), 1);
        const QString question = TableOpeningQuestion("many.csv", opening);
        const QStringList lines = question.split('\n');
        QVERIFY2(lines.size() <= 16, qPrintable(question));
        QVERIFY(question.contains(
            QRegularExpression("\\n\\.\\.\\. and \\d+ more, listed in the details\\n")));
        for (const QString &line : lines)
            QVERIFY2(line.size() <= 181, qPrintable(line));

        const QStringList details = TableOpeningDetails(opening).split('\n');
        QCOMPARE(details.size(), opening.Import.Differences.size() + opening.AfterCreate.size());
        QVERIFY(details.contains("line 12: custom0 has type 0x40, which the grid does not offer "
                                 "(app or data); left out"));
        for (const QString &line : details)
            QVERIFY2(line.size() <= 301, qPrintable(line));

        // A short question shows every line whole and needs no details.
        QCOMPARE(TableOpeningDetails(
                     PlanTableOpening(ReadPartitionCsv(System + "factory, app, factory, , 8M\n"
                                                                "storage, data, fat, , 4M\n"),
                                      1)),
                 QString());
    }

    // A long line is cut between letters: here the cut falls on a letter
    // beyond the BMP, whose two halves stay together.
    void questionCutsBetweenLetters()
    {
        const QByteArray smiles = QStringLiteral("\U0001F600").repeated(40).toUtf8();
        const QString question = TableOpeningQuestion(
            "smiles.csv",
            PlanTableOpening(ReadPartitionCsv(System + smiles + "x, data, fat, , 64K\n" + smiles +
                                              "y, data, fat, , 64K\n"),
                             1));
        QVERIFY2(question.contains(u'\u2026' + QStringLiteral("\n")), qPrintable(question));
        QVERIFY2(question.isValidUtf16(), qPrintable(question));
    }
};

QTEST_GUILESS_MAIN(TestTableOpening)
#include "tst_tableopening.moc"
