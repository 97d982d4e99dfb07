#include "CommandLine.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>

using Action = CommandLine::Action;

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName("Kiv ESP32 Partition generator");
        QCoreApplication::setApplicationVersion("1.0.0");
    }

    void parses_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<Action>("action");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("text"); // a part of the text to print

        const QString here = QDir::current().absoluteFilePath("partitions.csv");
        QTest::newRow("nothing") << QStringList{} << Action::Run << ""
                                 << "";
        QTest::newRow("a file") << QStringList{"partitions.csv"} << Action::Run << here << "";
        QTest::newRow("an absolute file")
            << QStringList{"/tmp/x/partitions.csv"} << Action::Run << "/tmp/x/partitions.csv"
            << "";
        QTest::newRow("a file after --") << QStringList{"--", "--help"} << Action::Run
                                         << QDir::current().absoluteFilePath("--help") << "";
        QTest::newRow("help") << QStringList{"--help"} << Action::Help << ""
                              << "[file]";
        QTest::newRow("short help") << QStringList{"-h"} << Action::Help << ""
                                    << "--version";
        QTest::newRow("help with a file")
            << QStringList{"partitions.csv", "--help"} << Action::Help << ""
            << "Usage:";
        QTest::newRow("version") << QStringList{"-v"} << Action::Version << ""
                                 << "1.0.0\n";
        QTest::newRow("unknown option") << QStringList{"--bogus"} << Action::Refused << ""
                                        << "Unknown option 'bogus'.";
        QTest::newRow("two files") << QStringList{"a.csv", "b.csv"} << Action::Refused << ""
                                   << "Only one file can be opened, not 2.";
    }
    void parses()
    {
        QFETCH(QStringList, arguments);
        QFETCH(Action, action);
        QFETCH(QString, file);
        QFETCH(QString, text);
        const CommandLine line =
            ParseCommandLine(QStringList{"kiv-esp32-partition-generator"} + arguments);
        QCOMPARE(line.What, action);
        QCOMPARE(line.File, file);
        QVERIFY2(line.Text.contains(text), qPrintable(line.Text));
        if (action == Action::Refused)
            QVERIFY2(line.Text.contains("Usage: " + QCoreApplication::arguments().first()),
                     qPrintable(line.Text));
        QCOMPARE(AsksForHelpOrVersion(QStringList{"kiv-esp32-partition-generator"} + arguments),
                 action == Action::Help || action == Action::Version);
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
