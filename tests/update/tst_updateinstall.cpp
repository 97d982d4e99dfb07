#include "TestHttpServer.h"
#include "TestRelease.h"
#include "UpdateCheck.h"
#include "UpdateError.h"
#include "UpdateInstall.h"
#include "UpdateSerialStore.h"
#include "WebUpdate.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const QString ProgramName = QStringLiteral("kiv-esp32-partition-generator");
const QByteArray OldProgram = FakeProgram(QStringLiteral("1.0.0"));
constexpr QFile::Permissions ProgramMode =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup;

QByteArray ReadAll(const QString &Path)
{
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray("<missing>");
}

// Ended: no such process any more, or one that only waits to be reaped.
bool HasEnded(qint64 Pid)
{
    QFile Stat(QStringLiteral("/proc/%1/stat").arg(Pid));
    if (!Stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray Text = Stat.readAll();
    return Text.mid(Text.lastIndexOf(')') + 2, 1) == "Z";
}

// The process number that a started program wrote into Path; 0 until then.
qint64 WrittenPid(const QString &Path)
{
    return ReadAll(Path).trimmed().toLongLong();
}

// Kills a process that a failed test would leave running.
class EndAtExit
{
public:
    explicit EndAtExit(qint64 Pid) : FPid(Pid) {}
    ~EndAtExit()
    {
        if (!HasEnded(FPid))
            ::kill(static_cast<pid_t>(FPid), SIGKILL);
    }
    EndAtExit(const EndAtExit &) = delete;
    EndAtExit &operator=(const EndAtExit &) = delete;

private:
    qint64 FPid;
};

bool WriteProgram(const QString &Path, const QByteArray &Text)
{
    QFile File(Path);
    return File.open(QIODevice::WriteOnly) && File.write(Text) == Text.size() &&
           File.setPermissions(ProgramMode);
}

unsigned ModeBits(const QString &Path)
{
    struct stat Info;
    return ::stat(QFile::encodeName(Path).constData(), &Info) == 0 ? Info.st_mode & 07777 : 0;
}

// Root writes wherever it likes; without these capabilities in effect the
// mode bits of a folder hold for this thread as for any user.
class WithoutFileOverride
{
public:
    WithoutFileOverride()
    {
        FHeader.version = _LINUX_CAPABILITY_VERSION_3;
        syscall(SYS_capget, &FHeader, FSaved);
        __user_cap_data_struct Reduced[2] = {FSaved[0], FSaved[1]};
        Reduced[0].effective &=
            ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        syscall(SYS_capset, &FHeader, Reduced);
    }
    ~WithoutFileOverride() { syscall(SYS_capset, &FHeader, FSaved); }

private:
    __user_cap_header_struct FHeader{};
    __user_cap_data_struct FSaved[2]{};
};

} // namespace

class TestUpdateInstall : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void installsAndRestarts();
    void declinedRestartKeepsNewVersion();
    void askingTheUser();
    void faults_data();
    void faults();
    void readOnlyFolderRefusedBeforeDownload();
    void leftoverDownloadsRemovedAtStart();
    void selfTestLeavesNothingRunning_data();
    void selfTestLeavesNothingRunning();
    void selfTestEndsWithItsParent();
    void rollbackAfterInstallerKilled();
    void lostWatchIsReported();
    void watchHoldsNoFileOfTheProgram();

private:
    // Publishes a release whose download is Served while the description
    // signs Signed (normally the same bytes), and runs the check.
    void Publish(const QByteArray &Signed, const TestResponse &Served);
    QStringList FolderContents() const;
    // Publishes New, downloads and installs it, and allows the restart.
    void InstallForRestart(const QByteArray &New);
    // Restarts and waits for the watch of the new version to end; throws
    // UpdateError with the reason when it failed.
    void RestartAndWatch();
    void VerifyOldProgramIntact() const;

    std::unique_ptr<QTemporaryDir> FFolder;
    std::unique_ptr<QTemporaryDir> FOutside;
    std::unique_ptr<TestHttpServer> FServer;
    std::unique_ptr<TestRelease> FRelease;
    WebUpdateOptions FOptions;
    std::unique_ptr<WebUpdate> FUpdate;
    QString FProgram;
    QString FMarker;
    bool FQuit = false;
};

void TestUpdateInstall::init()
{
    FFolder = std::make_unique<QTemporaryDir>();
    FOutside = std::make_unique<QTemporaryDir>();
    FServer = std::make_unique<TestHttpServer>();
    FRelease = std::make_unique<TestRelease>();
    FProgram = FFolder->filePath(ProgramName);
    FMarker = FOutside->filePath("started");
    FQuit = false;
    QFile Program(FProgram);
    QVERIFY(Program.open(QIODevice::WriteOnly));
    Program.write(OldProgram);
    Program.close();
    QVERIFY(Program.setPermissions(ProgramMode));

    WebUpdateOptions Options;
    Options.PublicKeys = {FRelease->Key.PublicKey};
    Options.RunningVersion = QStringLiteral("1.0.0");
    Options.Platform = QStringLiteral("linux-x86_64");
    Options.ProgramPath = FProgram;
    Options.RestartArguments = {QStringLiteral("--restarted")};
    Options.SerialStore = std::make_shared<FileSerialStore>(FOutside->filePath("serial"));
    Options.AllowLoopbackHttp = true;
    Options.TransferTimeout = 500ms;
    Options.SpeedWindow = 700ms;
    Options.SelfTestTimeout = 1500ms;
    Options.StartWatch = 1500ms;
    Options.Quit = [this] { FQuit = true; };
    FOptions = Options;
    FUpdate = std::make_unique<WebUpdate>(Options);
    FUpdate->SetURL(FServer->Url("/update.json").toString());
}

void TestUpdateInstall::Publish(const QByteArray &Signed, const TestResponse &Served)
{
    FRelease->SetArtifact("linux-x86_64", FServer->Url("/download/kiv"), Signed, "Notes");
    FRelease->Publish(*FServer);
    FServer->Route("/download/kiv", Served);
    QVERIFY(FUpdate->NewVersionAvailable(false));
}

void TestUpdateInstall::InstallForRestart(const QByteArray &New)
{
    TestResponse Served;
    Served.Body = New;
    Publish(New, Served);
    FUpdate->OnAppRestart = [](QObject *, bool &Allow) { Allow = true; };
    FUpdate->DownloadUpdate();
    FUpdate->InstallUpdate();
}

void TestUpdateInstall::RestartAndWatch()
{
    QSignalSpy Finished(FUpdate.get(), &WebUpdate::RestartFinished);
    if (!FUpdate->RestartApplication())
        throw UpdateError("The restart was declined.");
    if (Finished.isEmpty() && !Finished.wait(5000))
        throw UpdateError("The watch did not end.");
    const QString Failure = Finished.front().front().toString();
    if (!Failure.isEmpty())
        throw UpdateError(Failure.toStdString());
}

QStringList TestUpdateInstall::FolderContents() const
{
    return QDir(FFolder->path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

void TestUpdateInstall::VerifyOldProgramIntact() const
{
    QCOMPARE(ReadAll(FProgram), OldProgram);
    QCOMPARE(ModeBits(FProgram), 0750u);
    QCOMPARE(FolderContents(), QStringList{ProgramName});
    QVERIFY(!FQuit);
}

void TestUpdateInstall::installsAndRestarts()
{
    const QByteArray New =
        FakeProgram("1.1.0", "echo \"$@\" > '" + FMarker.toUtf8() + "'\nsleep 1");
    TestResponse Served;
    Served.Body = New;
    Publish(New, Served);
    QObject *Sender = nullptr;
    FUpdate->OnAppRestart = [&](QObject *From, bool &Allow) {
        Sender = From;
        Allow = true;
    };

    QCOMPARE(FUpdate->InstallProblem(), QString());
    qint64 LastReceived = 0;
    FUpdate->DownloadUpdate([&](qint64 Received, qint64 Total) {
        QCOMPARE(Total, New.size());
        LastReceived = Received;
    });
    QCOMPARE(LastReceived, New.size());
    QCOMPARE(ReadAll(FProgram), OldProgram); // nothing changes before the install step
    FUpdate->InstallUpdate();
    QCOMPARE(ReadAll(FProgram), New);
    QCOMPARE(ModeBits(FProgram), 0750u);
    QCOMPARE(ReadAll(FProgram + ".backup"), OldProgram);
    QCOMPARE(FolderContents(), QStringList({ProgramName, ProgramName + ".backup"}));

    // The restart returns at once; the new version is watched from the event
    // loop, and this program ends only once it has proved itself.
    QSignalSpy Finished(FUpdate.get(), &WebUpdate::RestartFinished);
    QVERIFY(FUpdate->RestartApplication());
    QCOMPARE(Sender, FUpdate.get());
    QVERIFY(!FQuit);
    QTRY_COMPARE(ReadAll(FMarker), QByteArray("--restarted\n"));
    QTRY_COMPARE_WITH_TIMEOUT(Finished.size(), 1, 5000);
    QCOMPARE(Finished.front().front().toString(), QString());
    QVERIFY(FQuit);
}

void TestUpdateInstall::declinedRestartKeepsNewVersion()
{
    const QByteArray New = FakeProgram("1.1.0", "echo started > '" + FMarker.toUtf8() + "'");
    TestResponse Served;
    Served.Body = New;
    Publish(New, Served);
    FUpdate->OnAppRestart = [](QObject *, bool &) {};
    FUpdate->DownloadUpdate();
    FUpdate->InstallUpdate();
    QVERIFY(!FUpdate->RestartApplication());
    QVERIFY(!FQuit);
    QCOMPARE(ReadAll(FProgram), New);
    QTest::qWait(200);
    QVERIFY(!QFile::exists(FMarker));
}

// Without a handler the component asks; "No" keeps this program running.
void TestUpdateInstall::askingTheUser()
{
    const QByteArray New = FakeProgram("1.1.0", "echo started > '" + FMarker.toUtf8() + "'");
    TestResponse Served;
    Served.Body = New;
    Publish(New, Served);
    FUpdate->DownloadUpdate();
    FUpdate->InstallUpdate();
    QString Question;
    QTimer::singleShot(50, [&] {
        auto *Box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(Box);
        Question = Box->text();
        Box->button(QMessageBox::No)->click();
    });
    QVERIFY(!FUpdate->RestartApplication());
    QCOMPARE(Question,
             QStringLiteral("Version 1.1.0 has been installed. Restart the program now?"));
    QVERIFY(!FQuit);
}

void TestUpdateInstall::faults_data()
{
    QTest::addColumn<QByteArray>("signedBytes");
    QTest::addColumn<QByteArray>("servedBytes");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("reason");

    const QByteArray Good = FakeProgram("1.1.0");
    QByteArray Altered = Good;
    Altered[Altered.size() - 2] = '1';
    const int Normal = TestResponse::Normal;

    QTest::newRow("hash mismatch") << Good << Altered << Normal << "SHA-256";
    QTest::newRow("shorter than signed")
        << Good << Good.chopped(3) << Normal << "has \\d+ bytes instead of \\d+";
    QTest::newRow("longer than signed") << Good << Good + "echo extra\n"
                                        << Normal << "larger than expected";
    QTest::newRow("close in the middle")
        << Good << Good << int(TestResponse::CloseMidway) << "closed|ended before";
    // One byte every 50 ms: never silent long enough to time out.
    QTest::newRow("too slow") << Good << Good << int(TestResponse::Trickle)
                              << "too slow: fewer than 1024 bytes per second for 0.7 s";
    const QByteArray WrongVersion = FakeProgram("1.0.9");
    QTest::newRow("self-test prints the wrong version")
        << WrongVersion << WrongVersion << Normal << "reports \"1.0.9\" instead of 1.1.0";
    const QByteArray Hangs = "#!/bin/sh\nexec sleep 10\n";
    QTest::newRow("self-test hangs") << Hangs << Hangs << Normal << "did not answer within 1.5 s";
    const QByteArray Broken = "#!/bin/sh\nexit 3\n";
    QTest::newRow("self-test fails") << Broken << Broken << Normal << "failed its self-test";
    const QByteArray NotAProgram = "\x7f"
                                   "ELF garbage";
    QTest::newRow("not a program") << NotAProgram << NotAProgram << Normal << "cannot be run";
    const QByteArray FailsToStart = FakeProgram("1.1.0", "exit 1");
    QTest::newRow("new program fails to start")
        << FailsToStart << FailsToStart << Normal << "ended at start with code 1.*restored";
    const QByteArray Crashes = FakeProgram("1.1.0", "kill -SEGV $$");
    QTest::newRow("new program crashes at start")
        << Crashes << Crashes << Normal << "crashed at start.*restored";
    const QByteArray CrashesLater = FakeProgram("1.1.0", "sleep 0.3\nkill -SEGV $$");
    QTest::newRow("new program crashes soon after start")
        << CrashesLater << CrashesLater << Normal << "crashed at start.*restored";
}

// Whatever goes wrong, the installed program stays the old one, whole, with
// its mode, and nothing is left behind in its folder.
void TestUpdateInstall::faults()
{
    QFETCH(QByteArray, signedBytes);
    QFETCH(QByteArray, servedBytes);
    QFETCH(int, mode);
    QFETCH(QString, reason);

    TestResponse Served;
    Served.Body = servedBytes;
    Served.Mode = static_cast<TestResponse::TMode>(mode);
    Publish(signedBytes, Served);
    FUpdate->OnAppRestart = [](QObject *, bool &Allow) { Allow = true; };
    try {
        FUpdate->DownloadUpdate();
        FUpdate->InstallUpdate();
        RestartAndWatch();
        QFAIL("The update went through.");
    } catch (const UpdateError &Error) {
        QVERIFY2(QString::fromUtf8(Error.what()).contains(QRegularExpression(reason)),
                 Error.what());
    }
    VerifyOldProgramIntact();
}

void TestUpdateInstall::readOnlyFolderRefusedBeforeDownload()
{
    const QByteArray New = FakeProgram("1.1.0");
    TestResponse Served;
    Served.Body = New;
    Publish(New, Served);
    QFile::Permissions Before = QFile::permissions(FFolder->path());
    QVERIFY(QFile::setPermissions(FFolder->path(), QFile::ReadOwner | QFile::ExeOwner |
                                                       QFile::ReadGroup | QFile::ExeGroup |
                                                       QFile::ReadOther | QFile::ExeOther));
    {
        const WithoutFileOverride AsUser;
        QVERIFY2(FUpdate->InstallProblem().contains("cannot be written"),
                 qPrintable(FUpdate->InstallProblem()));
        QVERIFY_THROWS_EXCEPTION(UpdateError, FUpdate->DownloadUpdate());
    }
    QVERIFY(QFile::setPermissions(FFolder->path(), Before));
    QVERIFY(!FServer->Requests().contains("/download/kiv"));
    VerifyOldProgramIntact();
}

// A killed run leaves its download behind, executable; the next start
// removes it, but not a download that a running program is working on, nor
// files that only look alike.
void TestUpdateInstall::leftoverDownloadsRemovedAtStart()
{
    const QByteArray New = FakeProgram("1.1.0");
    TestResponse Served;
    Served.Body = New;
    Publish(New, Served);
    const QStringList Leftovers = {ProgramName + ".download-0123abcd",
                                   ProgramName + ".download-ffffffff"};
    const QStringList LookAlikes = {ProgramName + ".download-0123abc",
                                    ProgramName + ".download-0123abcd.txt",
                                    "other.download-0123abcd"};
    for (const QString &Name : Leftovers + LookAlikes) {
        QFile File(FFolder->filePath(Name));
        QVERIFY(File.open(QIODevice::WriteOnly));
        File.write(New);
        QVERIFY(File.setPermissions(ProgramMode));
    }
    FUpdate->DownloadUpdate();
    const QStringList Downloaded = FolderContents();

    WebUpdate NextStart(FOptions);
    UpdateCheckSettings Settings;
    Settings.URL = FServer->Url("/update.json").toString();
    bool Checked = false;
    RunUpdateCheck(NextStart, Settings, [&](bool, const QString &) { Checked = true; });
    QVERIFY(Checked);

    QStringList Expected = Downloaded;
    for (const QString &Name : Leftovers)
        QVERIFY(Expected.removeOne(Name));
    QCOMPARE(FolderContents(), Expected);
    FUpdate->InstallUpdate();
    QCOMPARE(ReadAll(FProgram), New);
}

void TestUpdateInstall::selfTestLeavesNothingRunning_data()
{
    QTest::addColumn<QByteArray>("ending"); // after a child has been started
    QTest::addColumn<QString>("reason");    // empty: the self-test passes
    QTest::newRow("times out") << QByteArray("exec sleep 10") << "did not answer within";
    QTest::newRow("answers") << QByteArray("echo 1.1.0") << "";
}

// A self-test that starts a child of its own, and then hangs or answers:
// the child does not outlive the self-test.
void TestUpdateInstall::selfTestLeavesNothingRunning()
{
    QFETCH(QByteArray, ending);
    QFETCH(QString, reason);
    const QString ChildPid = FOutside->filePath("child");
    const QString Program = FOutside->filePath("selftest");
    QFile File(Program);
    QVERIFY(File.open(QIODevice::WriteOnly));
    File.write("#!/bin/sh\nsleep 30 &\necho $! > '" + ChildPid.toUtf8() + "'\n" + ending + "\n");
    File.close();
    QVERIFY(File.setPermissions(ProgramMode));

    try {
        UpdateInstall::SelfTest(Program, "1.1.0", 500ms);
        QVERIFY(reason.isEmpty());
    } catch (const UpdateError &Error) {
        QVERIFY2(!reason.isEmpty() && QString::fromUtf8(Error.what()).contains(reason),
                 Error.what());
    }
    bool Ok = false;
    const qint64 Pid = ReadAll(ChildPid).trimmed().toLongLong(&Ok);
    QVERIFY(Ok);
    QTRY_VERIFY(HasEnded(Pid));
}

// The program that runs a self-test is killed: the self-test ends with it.
void TestUpdateInstall::selfTestEndsWithItsParent()
{
    const QString PidFile = FOutside->filePath("selftest-pid");
    const QString Program = FOutside->filePath("selftest");
    QVERIFY(
        WriteProgram(Program, "#!/bin/sh\necho $$ > '" + PidFile.toUtf8() + "'\nexec sleep 30\n"));
    QProcess Probe;
    Probe.start(QStringLiteral(UPDATEINSTALL_PROBE), {"selftest", Program});
    QTRY_VERIFY_WITH_TIMEOUT(WrittenPid(PidFile) > 0, 5000);
    const qint64 Pid = WrittenPid(PidFile);
    const EndAtExit Stray(Pid);
    Probe.kill();
    QVERIFY(Probe.waitForFinished(5000));
    QTRY_VERIFY_WITH_TIMEOUT(HasEnded(Pid), 2000);
}

// The program that installed a new version is killed while the new version
// is being watched; when the new version then fails within the watch, the
// previous one is put back all the same.
void TestUpdateInstall::rollbackAfterInstallerKilled()
{
    const QString PidFile = FOutside->filePath("new-pid");
    const QString FailNow = FOutside->filePath("fail");
    const QString NewFile = FOutside->filePath("new");
    const QByteArray New =
        FakeProgram("1.1.0", "echo $$ > '" + PidFile.toUtf8() + "'\nwhile [ ! -e '" +
                                 FailNow.toUtf8() + "' ]; do sleep 0.05; done\nexit 1");
    QVERIFY(WriteProgram(NewFile, New));
    QProcess Probe;
    Probe.start(QStringLiteral(UPDATEINSTALL_PROBE),
                {"update", FProgram, NewFile, FOutside->path(), "5000"});
    QTRY_VERIFY2_WITH_TIMEOUT(WrittenPid(PidFile) > 0, Probe.readAllStandardError(), 10000);
    const EndAtExit Stray(WrittenPid(PidFile));
    Probe.kill();
    QVERIFY(Probe.waitForFinished(5000));
    QCOMPARE(ReadAll(FProgram), New);

    QVERIFY(QFile(FailNow).open(QIODevice::WriteOnly));
    QTRY_COMPARE_WITH_TIMEOUT(ReadAll(FProgram), OldProgram, 5000);
    QCOMPARE(ModeBits(FProgram), 0750u);
    QCOMPARE(FolderContents(), QStringList{ProgramName});
}

// The process that watches the new version is killed: the watch ends with a
// reason instead of waiting for ever, and nothing is put back.
void TestUpdateInstall::lostWatchIsReported()
{
    const QString WatcherPid = FOutside->filePath("watcher-pid");
    const QByteArray New =
        FakeProgram("1.1.0", "echo $PPID > '" + WatcherPid.toUtf8() + "'\nexec sleep 2");
    InstallForRestart(New);
    QSignalSpy Finished(FUpdate.get(), &WebUpdate::RestartFinished);
    QVERIFY(FUpdate->RestartApplication());
    QTRY_VERIFY(WrittenPid(WatcherPid) > 0);
    QVERIFY(WrittenPid(WatcherPid) != QCoreApplication::applicationPid());
    QCOMPARE(::kill(static_cast<pid_t>(WrittenPid(WatcherPid)), SIGKILL), 0);

    QTRY_COMPARE_WITH_TIMEOUT(Finished.size(), 1, 1000);
    QCOMPARE(Finished.front().front().toString(),
             QStringLiteral("The start of the new version could not be watched to its end."));
    QCOMPARE(ReadAll(FProgram), New);
    QVERIFY(!FQuit);
}

// The watch may outlive this program, so it keeps none of its files open: a
// window system connection or a lock would otherwise outlive it too.
void TestUpdateInstall::watchHoldsNoFileOfTheProgram()
{
    QFile Held(FOutside->filePath("held-by-the-program"));
    QVERIFY(Held.open(QIODevice::WriteOnly));
    const QString Listing = FOutside->filePath("watcher-files");
    const QByteArray New =
        FakeProgram("1.1.0", "ls -l /proc/$PPID/fd > '" + Listing.toUtf8() + ".part'\nmv '" +
                                 Listing.toUtf8() + ".part' '" + Listing.toUtf8() + "'");
    InstallForRestart(New);
    RestartAndWatch();

    QTRY_VERIFY(QFile::exists(Listing));
    const QByteArray Files = ReadAll(Listing);
    QVERIFY2(Files.contains("pipe:"), Files.constData());
    QVERIFY2(!Files.contains("held-by-the-program"), Files.constData());
}

QTEST_MAIN(TestUpdateInstall)
#include "tst_updateinstall.moc"
