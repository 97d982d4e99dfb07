#include "SemVer.h"

#include <QTest>

class TestSemVer : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void order_data();
    void order();
};

void TestSemVer::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("core");

    QTest::newRow("release") << "1.0.0" << true << "1.0.0";
    QTest::newRow("pre-release and build") << "1.2.3-rc.1+exp.sha.5114f85" << true << "1.2.3";
    QTest::newRow("leading zeros in build metadata") << "1.0.0+001" << true << "1.0.0";
    QTest::newRow("hyphen in pre-release") << "1.0.0-x-y-z.--" << true << "1.0.0";
    QTest::newRow("large number") << "18446744073709551615.0.0" << true
                                  << "18446744073709551615.0.0";
    QTest::newRow("overflow") << "18446744073709551616.0.0" << false << "";
    QTest::newRow("two parts") << "1.2" << false << "";
    QTest::newRow("four parts") << "1.0.0.0" << false << "";
    QTest::newRow("leading zero") << "01.0.0" << false << "";
    QTest::newRow("leading zero in numeric pre-release") << "1.0.0-01" << false << "";
    QTest::newRow("empty pre-release identifier") << "1.0.0-alpha..1" << false << "";
    QTest::newRow("empty build") << "1.0.0+" << false << "";
    QTest::newRow("prefix v") << "v1.0.0" << false << "";
    QTest::newRow("spaces") << " 1.0.0" << false << "";
    QTest::newRow("sign") << "1.-1.0" << false << "";
    QTest::newRow("non-ASCII digit") << QString::fromUtf8("1.\u0661.0") << false << "";
    QTest::newRow("garbage") << "latest" << false << "";
    QTest::newRow("empty") << "" << false << "";
}

void TestSemVer::parse()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, core);
    const auto Version = SemVer::Parse(text);
    QCOMPARE(Version.has_value(), valid);
    if (valid)
        QCOMPARE(
            QStringLiteral("%1.%2.%3").arg(Version->Major).arg(Version->Minor).arg(Version->Patch),
            core);
}

void TestSemVer::order_data()
{
    QTest::addColumn<QString>("lower");
    QTest::addColumn<QString>("higher");

    // The precedence chain of the semantic versioning rules, link by link.
    const QStringList Chain{"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                            "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                            "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                            "1.1.0",       "1.9.0",         "1.10.0",
                            "2.0.0"};
    for (qsizetype I = 0; I + 1 < Chain.size(); ++I)
        QTest::addRow("%s < %s", qPrintable(Chain[I]), qPrintable(Chain[I + 1]))
            << Chain[I] << Chain[I + 1];
    QTest::newRow("long numeric identifier") << "1.0.0-9"
                                             << "1.0.0-10000000000000000000000";
    QTest::newRow("numeric before alphanumeric") << "1.0.0-999"
                                                 << "1.0.0-a";
}

void TestSemVer::order()
{
    QFETCH(QString, lower);
    QFETCH(QString, higher);
    const SemVer A = *SemVer::Parse(lower);
    const SemVer B = *SemVer::Parse(higher);
    QVERIFY(CompareVersions(A, B) < 0);
    QVERIFY(CompareVersions(B, A) > 0);
    QCOMPARE(CompareVersions(A, A), 0);
    QCOMPARE(CompareVersions(*SemVer::Parse(lower + "+build.7"), A), 0);
}

QTEST_APPLESS_MAIN(TestSemVer)
#include "tst_semver.moc"
