#include "ProgramVersion.h"
#include "SemVer.h"
#include "TestHttpServer.h"
#include "TestRelease.h"
#include "UpdateCheck.h"
#include "UpdateSerialStore.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>

using namespace std::chrono_literals;

namespace {

class Receiver : public QObject
{
public:
    QList<std::pair<bool, QString>> Results;

protected:
    bool event(QEvent *Event) override
    {
        if (Event->type() != WM_UPDATE_RESULT)
            return QObject::event(Event);
        const auto *Result = static_cast<UpdateResultEvent *>(Event);
        Results.append({Result->UpdateAvailable(), Result->NewVersionText()});
        return true;
    }
};

// A store whose reading fails, as an error raised inside the check.
class BrokenStore : public UpdateSerialStore
{
public:
    QHash<QByteArray, quint64> HighestSerials() const override
    {
        Asked = true;
        throw std::runtime_error("store broken");
    }
    void RecordSerial(const QByteArray &, quint64) override {}
    mutable std::atomic<bool> Asked{false};
};

UpdateCheckSettings SettingsFor(const TestRelease &Release, const QUrl &Url, const QString &Store)
{
    UpdateCheckSettings Settings;
    Settings.URL = Url.toString();
    Settings.LogFileName = QStringLiteral("C:\\dev\\kiv\\log\\");
    Settings.Options.PublicKeys = {Release.Key.PublicKey};
    Settings.Options.RunningVersion = QStringLiteral("1.0.0");
    Settings.Options.Platform = QStringLiteral("linux-x86_64");
    Settings.Options.SerialStore = std::make_shared<FileSerialStore>(Store);
    Settings.Options.AllowLoopbackHttp = true;
    Settings.Options.TransferTimeout = 500ms;
    return Settings;
}

} // namespace

class TestUpdateCheck : public QObject
{
    Q_OBJECT

private slots:
    void checkWaitsForTheGate();
    void resultIsPosted_data();
    void resultIsPosted();
    void runSetsAddressAndLog();
    void errorPostsNothing();
    void versionOption();
    void programEndsWhileCheckWaits_data();
    void programEndsWhileCheckWaits();

private:
    QTemporaryDir FFolder;
};

// A window opens the gate once it is on screen; until then its check does
// not reach the network. Runs first: nothing else opens the gate.
void TestUpdateCheck::checkWaitsForTheGate()
{
    TestHttpServer Server;
    TestRelease Release;
    Release.Publish(Server);
    UpdateCheckSettings Settings =
        SettingsFor(Release, Server.Url("/update.json"), FFolder.filePath("gate"));
    Settings.WaitForGate = true;
    Receiver Window;
    StartUpdateCheck(&Window, Settings);

    QTest::qWait(500);
    QVERIFY(Server.Requests().isEmpty());
    OpenUpdateCheckGate();
    QTRY_COMPARE_WITH_TIMEOUT(Window.Results.size(), 1, 5000);
    QCOMPARE(Window.Results.front(), std::make_pair(true, QStringLiteral("1.1.0")));
}

void TestUpdateCheck::resultIsPosted_data()
{
    QTest::addColumn<QString>("offered"); // empty: the server has no file
    QTest::addColumn<bool>("available");
    QTest::addColumn<QString>("text");

    QTest::newRow("newer release") << "1.1.0" << true << "1.1.0";
    QTest::newRow("up to date") << "1.0.0" << false << "1.0.0";
    QTest::newRow("check failed") << "" << false << "";
}

void TestUpdateCheck::resultIsPosted()
{
    QFETCH(QString, offered);
    QFETCH(bool, available);
    QFETCH(QString, text);

    TestHttpServer Server;
    TestRelease Release(offered.isEmpty() ? QStringLiteral("1.0.0") : offered);
    if (!offered.isEmpty())
        Release.Publish(Server);
    Receiver Window;
    StartUpdateCheck(&Window, SettingsFor(Release, Server.Url("/update.json"),
                                          FFolder.filePath(QTest::currentDataTag())));

    QTRY_COMPARE_WITH_TIMEOUT(Window.Results.size(), 1, 5000);
    QCOMPARE(Window.Results.front(), std::make_pair(available, text));
    QTest::qWait(100);
    QCOMPARE(Window.Results.size(), 1);
}

void TestUpdateCheck::runSetsAddressAndLog()
{
    TestHttpServer Server;
    TestRelease Release;
    Release.Publish(Server);
    const UpdateCheckSettings Settings =
        SettingsFor(Release, Server.Url("/update.json"), FFolder.filePath("run"));
    WebUpdate Update(Settings.Options);
    QList<std::pair<bool, QString>> Reports;
    RunUpdateCheck(Update, Settings, [&](bool Available, const QString &Text) {
        Reports.append({Available, Text});
    });
    QCOMPARE(Update.URL(), Settings.URL);
    QCOMPARE(Update.LogFileName(), Settings.LogFileName);
    QCOMPARE(Reports, (QList<std::pair<bool, QString>>{{true, "1.1.0"}}));
}

void TestUpdateCheck::errorPostsNothing()
{
    TestHttpServer Server;
    TestRelease Release;
    Release.Publish(Server);
    auto Store = std::make_shared<BrokenStore>();
    UpdateCheckSettings Settings = SettingsFor(Release, Server.Url("/update.json"), {});
    Settings.Options.SerialStore = Store;
    Receiver Window;
    StartUpdateCheck(&Window, Settings);

    QTRY_VERIFY_WITH_TIMEOUT(Store->Asked, 5000);
    QTest::qWait(300);
    QVERIFY(Window.Results.isEmpty());
}

// "--version" prints the semantic version, which the self-test of an update
// compares with the signed version text.
void TestUpdateCheck::versionOption()
{
    QVERIFY(SemVer::Parse(ProgramVersion()));
    QProcess Program;
    Program.start(QStringLiteral(UPDATECHECK_PROBE), {"--version"});
    QVERIFY(Program.waitForFinished(5000));
    QCOMPARE(Program.exitCode(), 0);
    QCOMPARE(Program.readAllStandardOutput(), ProgramVersion().toUtf8() + '\n');
}

void TestUpdateCheck::programEndsWhileCheckWaits_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("main returns") << "return";
    QTest::newRow("exit() from the event loop") << "exit";
    QTest::newRow("receiver destroyed first") << "destroy";
}

// The check waits on a server that never answers, with a minute's timeout;
// the program must still end at once, with code 0 and no complaint.
void TestUpdateCheck::programEndsWhileCheckWaits()
{
    QFETCH(QString, mode);
    TestHttpServer Server;
    TestResponse Silent;
    Silent.Mode = TestResponse::Silent;
    Server.Route("/update.json", Silent);

    QProcess Probe;
    QSignalSpy Finished(&Probe, &QProcess::finished);
    Probe.start(QStringLiteral(UPDATECHECK_PROBE), {Server.Url("/update.json").toString(), mode});
    QVERIFY(Probe.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(Server.Requests().size(), 1, 5000);
    QElapsedTimer Clock;
    Clock.start();
    QVERIFY(Finished.wait(5000) || Probe.state() == QProcess::NotRunning);
    QVERIFY2(Clock.elapsed() < 2500, qPrintable(QString::number(Clock.elapsed())));
    QCOMPARE(Probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(Probe.exitCode(), 0);
    QCOMPARE(Probe.readAllStandardError(), QByteArray());
}

QTEST_GUILESS_MAIN(TestUpdateCheck)
#include "tst_updatecheck.moc"
