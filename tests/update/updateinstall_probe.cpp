// A small program for tst_updateinstall, which kills it while it works:
//   updateinstall_probe selftest PROGRAM
//       runs the self-test of PROGRAM as version 1.1.0, with a minute to answer
//   updateinstall_probe update PROGRAM NEW FOLDER WATCH_MS
//       publishes the file NEW as version 1.1.0 on a server of its own,
//       checks, downloads and installs it over PROGRAM (keeping its serials
//       in FOLDER), starts it and watches it for WATCH_MS
// Ends with code 0 when its step succeeds, 1 with the reason on stderr when
// it fails, 2 for wrong arguments.
#include "TestHttpServer.h"
#include "TestRelease.h"
#include "UpdateError.h"
#include "UpdateInstall.h"
#include "UpdateSerialStore.h"
#include "WebUpdate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>

using namespace std::chrono_literals;

namespace {

int Update(const QString &Program, const QString &NewPath, const QString &Folder,
           std::chrono::milliseconds Watch)
{
    QFile New(NewPath);
    if (!New.open(QIODevice::ReadOnly))
        throw UpdateError("Cannot read the new version.");
    const QByteArray Bytes = New.readAll();

    TestHttpServer Server;
    TestRelease Release;
    Release.SetArtifact(QStringLiteral("linux-x86_64"), Server.Url(QStringLiteral("/kiv")), Bytes);
    Release.Publish(Server);
    TestResponse Served;
    Served.Body = Bytes;
    Server.Route(QStringLiteral("/kiv"), Served);

    WebUpdateOptions Options;
    Options.PublicKeys = {Release.Key.PublicKey};
    Options.RunningVersion = QStringLiteral("1.0.0");
    Options.Platform = QStringLiteral("linux-x86_64");
    Options.ProgramPath = Program;
    Options.SerialStore = std::make_shared<FileSerialStore>(QDir(Folder).filePath("serial"));
    Options.AllowLoopbackHttp = true;
    Options.StartWatch = Watch;
    WebUpdate Updater(Options);
    Updater.SetURL(Server.Url(QStringLiteral("/update.json")).toString());
    Updater.OnAppRestart = [](QObject *, bool &Allow) { Allow = true; };
    if (!Updater.NewVersionAvailable(false))
        throw UpdateError(Updater.LastError().toStdString());
    Updater.DownloadUpdate();
    Updater.InstallUpdate();

    QString Failure;
    QObject::connect(&Updater, &WebUpdate::RestartFinished, [&](const QString &Reason) {
        Failure = Reason;
        QCoreApplication::quit();
    });
    Updater.RestartApplication();
    QCoreApplication::exec();
    if (!Failure.isEmpty())
        throw UpdateError(Failure.toStdString());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication App(argc, argv);
    const QStringList Arguments = App.arguments();
    try {
        if (Arguments.size() == 3 && Arguments[1] == u"selftest") {
            UpdateInstall::SelfTest(Arguments[2], QStringLiteral("1.1.0"), 60s);
            return 0;
        }
        if (Arguments.size() == 6 && Arguments[1] == u"update")
            return Update(Arguments[2], Arguments[3], Arguments[4],
                          std::chrono::milliseconds(Arguments[5].toLongLong()));
    } catch (const UpdateError &Error) {
        std::fprintf(stderr, "%s\n", Error.what());
        return 1;
    }
    return 2;
}
