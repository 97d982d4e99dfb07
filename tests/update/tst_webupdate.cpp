#include "TestHttpServer.h"
#include "TestRelease.h"
#include "UpdateDescription.h"
#include "UpdateFetch.h"
#include "UpdateSerialStore.h"
#include "WebUpdate.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <thread>

using namespace std::chrono_literals;

namespace {

WebUpdateOptions TestOptions(const TestRelease &Release, const QString &StorePath)
{
    WebUpdateOptions Options;
    Options.PublicKeys = {Release.Key.PublicKey};
    Options.RunningVersion = QStringLiteral("1.0.0");
    Options.Platform = QStringLiteral("linux-x86_64");
    Options.SerialStore = std::make_shared<FileSerialStore>(StorePath);
    Options.AllowLoopbackHttp = true;
    Options.TransferTimeout = 400ms;
    Options.CheckDeadline = 3s;
    Options.Now = [] { return QDateTime(QDate(2030, 6, 1), QTime(12, 0), Qt::UTC); };
    return Options;
}

// Prepares the server (and may bend the options); returns the address to check.
using Setup = std::function<QUrl(TestHttpServer &, const TestRelease &, WebUpdateOptions &)>;

QUrl Published(TestHttpServer &Server, const TestRelease &Release, WebUpdateOptions &)
{
    Release.Publish(Server);
    return Server.Url("/update.json");
}

Setup WithJson(const std::function<void(TestResponse &, const TestRelease &)> &Bend)
{
    return [Bend](TestHttpServer &Server, const TestRelease &Release, WebUpdateOptions &Options) {
        const QUrl Url = Published(Server, Release, Options);
        TestResponse Json;
        Json.Body = Release.Json();
        Bend(Json, Release);
        Server.Route("/update.json", Json);
        return Url;
    };
}

} // namespace

Q_DECLARE_METATYPE(Setup)

class TestWebUpdate : public QObject
{
    Q_OBJECT

private slots:
    void versions_data();
    void versions();
    void faults_data();
    void faults();
    void descriptionAtTheSizeLimit();
    void serialIsRemembered();
    void serialStoreFaults_data();
    void serialStoreFaults();
    void nextKeyStartsItsOwnSerials();
    void abortFromAnotherThread();
    void initPathSetsFolder();

private:
    QTemporaryDir FFolder;
};

void TestWebUpdate::versions_data()
{
    QTest::addColumn<QString>("running");
    QTest::addColumn<QString>("offered");
    QTest::addColumn<bool>("available");
    QTest::addColumn<QString>("info");

    QTest::newRow("newer") << "1.0.0"
                           << "1.1.0" << true << "1.1.0";
    QTest::newRow("equal") << "1.0.0"
                           << "1.0.0" << false << "1.0.0";
    QTest::newRow("lower") << "1.0.0"
                           << "0.9.9" << false << "0.9.9";
    QTest::newRow("pre-release of a later patch") << "1.0.0"
                                                  << "1.0.1-beta.1" << true << "1.0.1-beta.1";
    QTest::newRow("release after own pre-release") << "1.1.0-beta.2"
                                                   << "1.1.0" << true << "1.1.0";
    QTest::newRow("pre-release before own release") << "1.1.0"
                                                    << "1.1.0-rc.1" << false << "1.1.0-rc.1";
    QTest::newRow("garbage version") << "1.0.0"
                                     << "1.x" << false << "";
}

void TestWebUpdate::versions()
{
    QFETCH(QString, running);
    QFETCH(QString, offered);
    QFETCH(bool, available);
    QFETCH(QString, info);

    TestHttpServer Server;
    TestRelease Release(offered);
    Release.Publish(Server);
    WebUpdateOptions Options = TestOptions(Release, FFolder.filePath(QTest::currentDataTag()));
    Options.RunningVersion = running;
    WebUpdate Update(Options);
    Update.SetURL(Server.Url("/update.json").toString());

    QCOMPARE(Update.NewVersionAvailable(false), available);
    QCOMPARE(Update.NewVersionInfo(), info);
    QCOMPARE(Update.LastError().isEmpty(), !info.isEmpty());
    QCOMPARE(Server.Requests(), QStringList({"/update.json", "/update.json.sig"}));
}

void TestWebUpdate::faults_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("reason"); // a regular expression

    QTest::newRow("404") << Setup([](TestHttpServer &S, const TestRelease &, WebUpdateOptions &) {
        return S.Url("/update.json");
    }) << "answered 404";
    QTest::newRow("500") << WithJson([](TestResponse &R, const TestRelease &) { R.Status = 500; })
                         << "answered 500";
    QTest::newRow("signature missing")
        << Setup([](TestHttpServer &S, const TestRelease &R, WebUpdateOptions &) {
               TestResponse Json;
               Json.Body = R.Json();
               S.Route("/update.json", Json);
               return S.Url("/update.json");
           })
        << "answered 404 .*update.json.sig";
    QTest::newRow("refused connection")
        << Setup([](TestHttpServer &, const TestRelease &, WebUpdateOptions &) {
               return QUrl(QStringLiteral("http://127.0.0.1:%1/update.json").arg(ClosedPort()));
           })
        << "refused";
    QTest::newRow("silent server")
        << WithJson([](TestResponse &R, const TestRelease &) { R.Mode = TestResponse::Silent; })
        << "did not answer in time";
    QTest::newRow("overall deadline")
        << Setup([](TestHttpServer &S, const TestRelease &R, WebUpdateOptions &O) {
               // Each byte comes in time, the whole file does not.
               O.CheckDeadline = 600ms;
               TestResponse Json;
               Json.Body = R.Json();
               Json.Mode = TestResponse::Trickle;
               S.Route("/update.json", Json);
               return S.Url("/update.json");
           })
        << "took too long";
    QTest::newRow("redirect loop") << WithJson([](TestResponse &R, const TestRelease &) {
        R.Status = 302;
        R.Headers = {{"Location", "/update.json"}};
    }) << "redirected too many times";
    QTest::newRow("redirect off loopback") << WithJson([](TestResponse &R, const TestRelease &) {
        R.Status = 301;
        R.Headers = {{"Location", "http://localhost:1/update.json"}};
    }) << "redirected to an address that is not allowed";
    QTest::newRow("http in the shipped configuration")
        << Setup([](TestHttpServer &S, const TestRelease &R, WebUpdateOptions &O) {
               O.AllowLoopbackHttp = false;
               return Published(S, R, O);
           })
        << "address is not allowed";
    QTest::newRow("oversized body") << WithJson([](TestResponse &R, const TestRelease &) {
        R.Body += QByteArray(64 * 1024, ' ');
    }) << "larger than expected";
    QTest::newRow("oversized body, length not announced")
        << WithJson([](TestResponse &R, const TestRelease &) { R.Mode = TestResponse::Endless; })
        << "larger than expected";
    QTest::newRow("body longer than its Content-Length")
        << WithJson(
               [](TestResponse &R, const TestRelease &) { R.ContentLength = R.Body.size() - 9; })
        << "signature of the update description is not valid";
    QTest::newRow("close in the middle") << WithJson([](TestResponse &R, const TestRelease &) {
        R.Mode = TestResponse::CloseMidway;
    }) << "closed|ended before the whole file";
    QTest::newRow("tampered in transit")
        << WithJson([](TestResponse &R, const TestRelease &) { R.Body.replace("1.1.0", "9.1.0"); })
        << "signature of the update description is not valid";
    QTest::newRow("lower than the program's own serial")
        << Setup([](TestHttpServer &S, const TestRelease &R, WebUpdateOptions &O) {
               O.ReleaseSerial = 6;
               return Published(S, R, O);
           })
        << "older \\(serial 5\\) than this program \\(serial 6\\)";
    QTest::newRow("untrusted key")
        << Setup([](TestHttpServer &S, const TestRelease &R, WebUpdateOptions &O) {
               O.PublicKeys = {TestRelease().Key.PublicKey};
               return Published(S, R, O);
           })
        << "signature of the update description is not valid";
}

// Every fault ends the check quickly with false, no version text and a reason.
void TestWebUpdate::faults()
{
    QFETCH(Setup, setup);
    QFETCH(QString, reason);

    TestHttpServer Server;
    TestRelease Release;
    WebUpdateOptions Options = TestOptions(Release, FFolder.filePath("faults"));
    const QUrl Url = setup(Server, Release, Options);
    WebUpdate Update(Options);
    Update.SetURL(Url.toString());

    QElapsedTimer Clock;
    Clock.start();
    QVERIFY(!Update.NewVersionAvailable(false));
    QVERIFY2(Clock.elapsed() < 2500, qPrintable(QString::number(Clock.elapsed())));
    QCOMPARE(Update.NewVersionInfo(), QString());
    QVERIFY(!Update.Description());
    QVERIFY2(Update.LastError().contains(QRegularExpression(reason)),
             qPrintable(Update.LastError()));
    QVERIFY(Server.Requests().size() <= 2 + MaxRedirects);
    if (!Options.AllowLoopbackHttp)
        QCOMPARE(Server.Connections(), 0);
}

void TestWebUpdate::descriptionAtTheSizeLimit()
{
    TestHttpServer Server;
    TestRelease Release;
    Release.Root["padding"] = QString();
    Release.Root["padding"] = QString(MaxDescriptionSize - Release.Json().size(), u'x');
    QCOMPARE(Release.Json().size(), MaxDescriptionSize);
    Release.Publish(Server);
    WebUpdate Update(TestOptions(Release, FFolder.filePath("limit")));
    Update.SetURL(Server.Url("/update.json").toString());
    QVERIFY2(Update.NewVersionAvailable(false), qPrintable(Update.LastError()));
}

// A signed but older description replayed later is refused, across runs.
void TestWebUpdate::serialIsRemembered()
{
    const QString Store = FFolder.filePath("serial/update-serial");
    TestHttpServer Server;
    TestRelease Current(QStringLiteral("1.2.0"), 7);
    Current.Publish(Server);
    {
        WebUpdate Update(TestOptions(Current, Store));
        Update.SetURL(Server.Url("/update.json").toString());
        QVERIFY(Update.NewVersionAvailable(false));
    }
    QCOMPARE(FileSerialStore(Store).HighestSerials().value(Current.Key.PublicKey), 7u);

    TestRelease Replayed(QStringLiteral("1.1.0"), 6);
    Replayed.Key = Current.Key;
    Replayed.Publish(Server);
    WebUpdate Update(TestOptions(Current, Store));
    Update.SetURL(Server.Url("/update.json").toString());
    QVERIFY(!Update.NewVersionAvailable(false));
    QVERIFY2(Update.LastError().contains("older (serial 6)"), qPrintable(Update.LastError()));
    QCOMPARE(FileSerialStore(Store).HighestSerials().value(Current.Key.PublicKey), 7u);
    QCOMPARE(Server.Requests().size(), 4); // nothing came from a cache
}

void TestWebUpdate::serialStoreFaults_data()
{
    QTest::addColumn<QString>("store");      // relative to the test's folder, or absolute
    QTest::addColumn<QByteArray>("content"); // written there first, when not empty
    QTest::addColumn<QString>("reason");

    QTest::newRow("cannot be written") << "/dev/null/kiv/update-serial" << QByteArray()
                                       << "update serial cannot be kept in /dev/null/kiv";
    QTest::newRow("cannot be read") << "." << QByteArray() << "cannot be read";
    QTest::newRow("damaged") << "damaged" << QByteArray("7 7 7\n") << "is damaged";
}

// Rollback protection never turns itself off: a store that cannot keep or
// give the serial fails the check, with the reason.
void TestWebUpdate::serialStoreFaults()
{
    QFETCH(QString, store);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);

    const QString Path = QDir(FFolder.path()).filePath(store);
    if (!content.isEmpty()) {
        QFile File(Path);
        QVERIFY(File.open(QIODevice::WriteOnly));
        File.write(content);
    }
    TestHttpServer Server;
    TestRelease Release;
    Release.Publish(Server);
    WebUpdate Update(TestOptions(Release, Path));
    Update.SetURL(Server.Url("/update.json").toString());

    QVERIFY(!Update.NewVersionAvailable(false));
    QVERIFY(!Update.Description());
    QVERIFY2(Update.LastError().contains(reason), qPrintable(Update.LastError()));
}

// A description signed with a runaway serial binds only its own key: once
// the next key signs, its serials count from the start, while the old key's
// files stay refused below the runaway serial.
void TestWebUpdate::nextKeyStartsItsOwnSerials()
{
    constexpr quint64 Runaway = quint64(1) << 53;
    const QString Store = FFolder.filePath("rotation/update-serial");
    TestHttpServer Server;
    TestRelease Old(QStringLiteral("1.1.0"), Runaway);
    TestRelease Next(QStringLiteral("1.2.0"), 3);
    WebUpdateOptions Options = TestOptions(Old, Store);
    Options.PublicKeys = {Old.Key.PublicKey, Next.Key.PublicKey};
    const auto Check = [&](const TestRelease &Release) {
        Release.Publish(Server);
        WebUpdate Update(Options);
        Update.SetURL(Server.Url("/update.json").toString());
        Update.NewVersionAvailable(false);
        return Update.LastError();
    };

    QCOMPARE(Check(Old), QString());
    QCOMPARE(Check(Next), QString());
    TestRelease Replayed(QStringLiteral("1.2.0"), 3);
    Replayed.Key = Old.Key;
    QCOMPARE(Check(Replayed), QStringLiteral("The update description is older (serial 3) than "
                                             "one already seen (serial 9007199254740992)."));
    const auto Kept = FileSerialStore(Store).HighestSerials();
    QCOMPARE(Kept.value(Old.Key.PublicKey), Runaway);
    QCOMPARE(Kept.value(Next.Key.PublicKey), 3u);
}

void TestWebUpdate::abortFromAnotherThread()
{
    TestHttpServer Server;
    TestResponse Silent;
    Silent.Mode = TestResponse::Silent;
    Server.Route("/update.json", Silent);
    TestRelease Release;
    WebUpdateOptions Options = TestOptions(Release, FFolder.filePath("abort"));
    Options.TransferTimeout = 30s;
    Options.CheckDeadline = 30s;
    WebUpdate Update(Options);
    Update.SetURL(Server.Url("/update.json").toString());

    std::thread Stopper([&] {
        std::this_thread::sleep_for(300ms);
        Update.Abort();
    });
    QElapsedTimer Clock;
    Clock.start();
    const bool Available = Update.NewVersionAvailable(false);
    Stopper.join();
    QVERIFY(!Available);
    QVERIFY(Clock.elapsed() < 2000);
    QVERIFY2(Update.LastError().contains("cancelled"), qPrintable(Update.LastError()));
    QCOMPARE(Server.Connections(), 1);

    // The abort belonged to that check only.
    Server.Route("/update.json", TestResponse{});
    Release.Publish(Server);
    QVERIFY(Update.NewVersionAvailable(false));
}

void TestWebUpdate::initPathSetsFolder()
{
    const QString Before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(FFolder.path()));
    WebUpdate Update(TestOptions(TestRelease(), FFolder.filePath("init")));
    Update.SetURL("not an address");
    QVERIFY(!Update.NewVersionAvailable(false));
    QCOMPARE(QDir::currentPath(), QDir(FFolder.path()).canonicalPath());
    QVERIFY(!Update.NewVersionAvailable(true));
    QCOMPARE(QDir::currentPath(), QCoreApplication::applicationDirPath());
    QDir::setCurrent(Before);
}

QTEST_GUILESS_MAIN(TestWebUpdate)
#include "tst_webupdate.moc"
