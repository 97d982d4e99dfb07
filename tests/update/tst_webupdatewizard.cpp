#include "TestHttpServer.h"
#include "TestRelease.h"
#include "UpdateSerialStore.h"
#include "WebUpdate.h"
#include "WebUpdateWizard.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

const QByteArray OldProgram = FakeProgram(QStringLiteral("1.0.0"));

QByteArray ReadAll(const QString &Path)
{
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

// What a label puts on the screen: its text, or what its markup renders to.
QString ShownText(const QLabel &Label)
{
    const bool Rich = Label.textFormat() == Qt::RichText ||
                      (Label.textFormat() == Qt::AutoText && Qt::mightBeRichText(Label.text()));
    if (!Rich)
        return Label.text();
    QTextDocument Document;
    Document.setHtml(Label.text());
    return Document.toPlainText();
}

const QString Markup = QStringLiteral("<h1>Update</h1><a href=\"https://x.example/\">now</a>&amp;");

} // namespace

class TestWebUpdateWizard : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void autoStartShowsNewVersion();
    void eachOpeningChecksAgain();
    void results_data();
    void results();
    void slowCheckGivesUp();
    void outsideTextShowsAsText_data();
    void outsideTextShowsAsText();
    void cancelDownload();
    void executeInstallsAndRestarts_data();
    void executeInstallsAndRestarts();

private:
    void MakeUpdate(const QString &ProgramPath,
                    const std::function<void(WebUpdateOptions &)> &Adjust = {});
    template <typename T> T *Child(WebUpdateWizard &Wizard, const char *Name)
    {
        return Wizard.findChild<T *>(QString::fromLatin1(Name));
    }

    std::unique_ptr<QTemporaryDir> FFolder;
    std::unique_ptr<TestHttpServer> FServer;
    std::unique_ptr<TestRelease> FRelease;
    std::unique_ptr<WebUpdate> FUpdate;
    QString FProgram;
    bool FQuit = false;
};

void TestWebUpdateWizard::init()
{
    FFolder = std::make_unique<QTemporaryDir>();
    FServer = std::make_unique<TestHttpServer>();
    FRelease = std::make_unique<TestRelease>();
    FProgram = FFolder->filePath("kiv");
    QFile Program(FProgram);
    QVERIFY(Program.open(QIODevice::WriteOnly));
    Program.write(OldProgram);
    Program.close();
    QVERIFY(Program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    FQuit = false;
    MakeUpdate(FProgram);
}

void TestWebUpdateWizard::MakeUpdate(const QString &ProgramPath,
                                     const std::function<void(WebUpdateOptions &)> &Adjust)
{
    WebUpdateOptions Options;
    Options.PublicKeys = {FRelease->Key.PublicKey};
    Options.RunningVersion = QStringLiteral("1.0.0");
    Options.Platform = QStringLiteral("linux-x86_64");
    Options.ProgramPath = ProgramPath;
    Options.SerialStore = std::make_shared<FileSerialStore>(FFolder->filePath("serial"));
    Options.AllowLoopbackHttp = true;
    Options.TransferTimeout = 2s;
    Options.StartWatch = 300ms;
    Options.Quit = [this] { FQuit = true; };
    if (Adjust)
        Adjust(Options);
    FUpdate = std::make_unique<WebUpdate>(Options);
    FUpdate->SetURL(FServer->Url("/update.json").toString());
}

void TestWebUpdateWizard::autoStartShowsNewVersion()
{
    FRelease->SetArtifact("linux-x86_64", FServer->Url("/kiv"), "new", "Faster flash map");
    FRelease->Publish(*FServer);
    WebUpdateWizard Wizard;
    Wizard.SetWebUpdate(FUpdate.get());
    Wizard.SetAutoStart(true);
    QCOMPARE(Wizard.windowTitle(), QStringLiteral("Kiv ESP32 Partition Generator"));
    QCOMPARE(WebUpdateWizard::Billboard().size(), QSize(116, 201));
    Wizard.show();

    QTRY_COMPARE(Wizard.CurrentPage(), WebUpdateWizard::wpResult);
    QCOMPARE(Wizard.MessageText(),
             QStringLiteral("Version 1.1.0 is available. You have version 1.0.0."));
    QVERIFY(Child<QTextBrowser>(Wizard, "tbNotes")->isVisible());
    QCOMPARE(Child<QTextBrowser>(Wizard, "tbNotes")->toPlainText(),
             QStringLiteral("Faster flash map"));
    QVERIFY(Child<QPushButton>(Wizard, "btnNext")->isVisible());
    QVERIFY(!Child<QLabel>(Wizard, "lbDownloadLink")->isVisible());
}

// The wizard is made once and opened again and again; every opening asks
// the server afresh and shows its own answer.
void TestWebUpdateWizard::eachOpeningChecksAgain()
{
    FRelease->Root["version"] = "1.0.0";
    FRelease->Publish(*FServer);
    WebUpdateWizard Wizard;
    Wizard.SetWebUpdate(FUpdate.get());
    Wizard.SetAutoStart(true);
    QStringList Answers;
    QTimer Closer;
    QObject::connect(&Closer, &QTimer::timeout, [&] {
        if (Wizard.isVisible() && Wizard.CurrentPage() == WebUpdateWizard::wpResult) {
            Answers << Wizard.MessageText();
            Wizard.close();
        }
    });
    Closer.start(10);

    Wizard.Execute(false);
    FRelease->Root["version"] = "1.1.0";
    FRelease->Publish(*FServer);
    Wizard.Execute(false);

    QCOMPARE(FServer->Requests().count("/update.json"), 2);
    QCOMPARE(Answers, QStringList({"You have the newest version (1.0.0).",
                                   "Version 1.1.0 is available. You have version 1.0.0."}));
}

void TestWebUpdateWizard::results_data()
{
    QTest::addColumn<QString>("offered"); // empty: nothing published
    QTest::addColumn<bool>("programFound");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("linkShown");

    QTest::newRow("up to date") << "1.0.0" << true << "You have the newest version (1.0.0)."
                                << false;
    QTest::newRow("check failed") << "" << true
                                  << "The update check failed: The server answered 404" << false;
    QTest::newRow("cannot install here")
        << "1.1.0" << false << "Version 1.1.0 is available. You have version 1.0.0." << true;
}

void TestWebUpdateWizard::results()
{
    QFETCH(QString, offered);
    QFETCH(bool, programFound);
    QFETCH(QString, message);
    QFETCH(bool, linkShown);

    if (!offered.isEmpty()) {
        FRelease->Root["version"] = offered;
        FRelease->SetArtifact("linux-x86_64", QUrl("https://example.com/get/kiv"), "new");
        FRelease->Publish(*FServer);
    }
    if (!programFound)
        MakeUpdate(FFolder->filePath("missing"));
    WebUpdateWizard Wizard;
    Wizard.SetWebUpdate(FUpdate.get());
    Wizard.show();
    QCOMPARE(Wizard.CurrentPage(), WebUpdateWizard::wpStart);
    Child<QPushButton>(Wizard, "btnStart")->click();

    QCOMPARE(Wizard.CurrentPage(), WebUpdateWizard::wpResult);
    QVERIFY2(Wizard.MessageText().startsWith(message), qPrintable(Wizard.MessageText()));
    QVERIFY(!Child<QPushButton>(Wizard, "btnNext")->isVisible());
    QLabel *Link = Child<QLabel>(Wizard, "lbDownloadLink");
    QCOMPARE(Link->isVisible(), linkShown);
    if (linkShown)
        QVERIFY(Link->text().contains("<a href=\"https://example.com/get/kiv\">"));
}

// A description file that drips in, never silent long enough to time out,
// is given up after one window of the minimum speed, not after the whole
// check's deadline, and the wizard says why.
void TestWebUpdateWizard::slowCheckGivesUp()
{
    FRelease->Publish(*FServer);
    TestResponse Dripping;
    Dripping.Body = FRelease->Json();
    Dripping.Mode = TestResponse::Trickle;
    FServer->Route("/update.json", Dripping);
    MakeUpdate(FProgram, [](WebUpdateOptions &Options) { Options.SpeedWindow = 400ms; });
    WebUpdateWizard Wizard;
    Wizard.SetWebUpdate(FUpdate.get());
    Wizard.show();

    QElapsedTimer Clock;
    Clock.start();
    Child<QPushButton>(Wizard, "btnStart")->click();
    QVERIFY2(Clock.elapsed() < 3000, qPrintable(QString::number(Clock.elapsed())));
    QCOMPARE(Wizard.CurrentPage(), WebUpdateWizard::wpResult);
    QCOMPARE(Wizard.MessageText(),
             QStringLiteral("The update check failed: The transfer is too slow: fewer than 1024 "
                            "bytes per second for 0.4 s."));
    QVERIFY(Child<QPushButton>(Wizard, "btnStart")->isVisible());
    QCOMPARE(Child<QPushButton>(Wizard, "btnStart")->text(), QStringLiteral("Retry"));
}

void TestWebUpdateWizard::outsideTextShowsAsText_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("label");
    QTest::newRow("reason phrase of the description") << "check"
                                                      << "lbMessage";
    QTest::newRow("reason phrase of the download") << "download"
                                                   << "lbMessage";
    QTest::newRow("file name beside the download link") << "program"
                                                        << "lbDownloadLink";
}

// Text from the server or the file system reaches the screen as it is: a
// reason phrase or a file name with markup shows its tags, not a heading.
void TestWebUpdateWizard::outsideTextShowsAsText()
{
    QFETCH(QString, where);
    QFETCH(QString, label);

    TestResponse Refused;
    Refused.Status = 503;
    Refused.Reason = Markup.toUtf8();
    QString Expected = Markup;
    if (where == "check") {
        FServer->Route("/update.json", Refused);
    } else {
        FRelease->SetArtifact("linux-x86_64", FServer->Url("/kiv"), FakeProgram("1.1.0"));
        FRelease->Publish(*FServer);
        FServer->Route("/kiv", Refused);
    }
    if (where == "program") {
        // A name without a slash, so that it stays one file name.
        Expected = QStringLiteral("<b>kiv&amp;");
        MakeUpdate(FFolder->filePath(Expected));
    }
    WebUpdateWizard Wizard;
    Wizard.SetWebUpdate(FUpdate.get());
    Wizard.show();
    Child<QPushButton>(Wizard, "btnStart")->click();
    if (where == "download")
        Child<QPushButton>(Wizard, "btnNext")->click();

    const QList<QLabel *> Labels = Wizard.findChildren<QLabel *>(label);
    const auto Shown = std::find_if(Labels.begin(), Labels.end(),
                                    [](const QLabel *Label) { return Label->isVisible(); });
    QVERIFY(Shown != Labels.end());
    QVERIFY2(ShownText(**Shown).contains(Expected), qPrintable(ShownText(**Shown)));
}

void TestWebUpdateWizard::cancelDownload()
{
    const QByteArray New = FakeProgram("1.1.0");
    FRelease->SetArtifact("linux-x86_64", FServer->Url("/kiv"), New);
    FRelease->Publish(*FServer);
    TestResponse Slow;
    Slow.Body = New;
    Slow.Mode = TestResponse::Trickle;
    FServer->Route("/kiv", Slow);
    WebUpdateWizard Wizard;
    Wizard.SetWebUpdate(FUpdate.get());
    Wizard.SetAutoStart(true);
    Wizard.show();
    QTRY_COMPARE(Wizard.CurrentPage(), WebUpdateWizard::wpResult);

    QTimer::singleShot(300, [&] {
        QCOMPARE(Wizard.CurrentPage(), WebUpdateWizard::wpDownload);
        Child<QPushButton>(Wizard, "btnCancel")->click();
    });
    Child<QPushButton>(Wizard, "btnNext")->click();
    QCOMPARE(Wizard.CurrentPage(), WebUpdateWizard::wpFinish);
    QVERIFY2(Wizard.MessageText().contains("cancelled"), qPrintable(Wizard.MessageText()));
    QVERIFY(Wizard.isVisible()); // Cancel stopped the download, not the wizard
    QCOMPARE(ReadAll(FProgram), OldProgram);
    QCOMPARE(QDir(FFolder->path()).entryList(QDir::Files), QStringList({"kiv", "serial"}));
}

void TestWebUpdateWizard::executeInstallsAndRestarts_data()
{
    QTest::addColumn<QByteArray>("body"); // %1: a file that the new version makes
    QTest::addColumn<bool>("kept");
    QTest::addColumn<QString>("message");
    QTest::newRow("new version runs") << QByteArray("touch '%1'") << true
                                      << "Version 1.1.0 is installed. The program restarts now.";
    QTest::newRow("new version crashes") << QByteArray("touch '%1'\nkill -SEGV $$") << false
                                         << "The new version crashed at start. The previous "
                                            "version has been restored.";
}

// The whole way through the modal wizard: check, Next, download, install,
// restart without a question; the wizard closes once the new version runs,
// and says so when it does not.
void TestWebUpdateWizard::executeInstallsAndRestarts()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, kept);
    QFETCH(QString, message);
    const QString Marker = FFolder->filePath("started");
    const QByteArray New = FakeProgram("1.1.0", QString::fromUtf8(body).arg(Marker).toUtf8());
    FRelease->SetArtifact("linux-x86_64", FServer->Url("/kiv"), New);
    FRelease->Publish(*FServer);
    TestResponse Served;
    Served.Body = New;
    FServer->Route("/kiv", Served);
    FUpdate->OnAppRestart = [](QObject *, bool &Allow) { Allow = true; };

    WebUpdateWizard Wizard;
    Wizard.SetWebUpdate(FUpdate.get());
    Wizard.SetAutoStart(true);
    QTimer Driver;
    QObject::connect(&Driver, &QTimer::timeout, [&] {
        if (Wizard.CurrentPage() == WebUpdateWizard::wpResult)
            Child<QPushButton>(Wizard, "btnNext")->click();
        else if (Wizard.CurrentPage() == WebUpdateWizard::wpFinish)
            Child<QPushButton>(Wizard, "btnClose")->click();
    });
    Driver.start(20);
    Wizard.Execute(false);

    QCOMPARE(Wizard.MessageText(), message);
    QCOMPARE(FQuit, kept);
    QCOMPARE(ReadAll(FProgram), kept ? New : OldProgram);
    QTRY_VERIFY(QFile::exists(Marker));
}

QTEST_MAIN(TestWebUpdateWizard)
#include "tst_webupdatewizard.moc"
