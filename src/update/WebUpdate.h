#pragma once

#include "UpdateDescription.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class UpdateSerialStore;
namespace UpdateInstall {
class ProgramStart;
}

// What WebUpdate trusts and how long it waits. The defaults are the shipped
// configuration; tests replace keys, versions, addresses and timeouts.
struct WebUpdateOptions
{
    QList<QByteArray> PublicKeys; // default: the keys built into the program
    QString RunningVersion;       // default: ProgramVersion()
    // The running release's serial; descriptions with a lower one are older
    // than the program. Default: the serial built into the program.
    std::optional<quint64> ReleaseSerial;
    QString Platform;             // default: CurrentPlatformName()
    QString ProgramPath;          // the program to replace; default: this executable
    QStringList RestartArguments; // given to the new program when it is started
    std::shared_ptr<UpdateSerialStore> SerialStore; // default: FileSerialStore
    // Lets http://127.0.0.1 addresses through; never set in the shipped program.
    bool AllowLoopbackHttp = false;
    std::chrono::milliseconds TransferTimeout{20000};
    std::chrono::milliseconds CheckDeadline{60000};
    std::chrono::milliseconds DownloadDeadline{30 * 60 * 1000};
    // A transfer (the check's files or the download) slower than this over a
    // whole window ends.
    qint64 MinimumSpeed = 1024; // bytes per second
    std::chrono::milliseconds SpeedWindow{30000};
    std::chrono::milliseconds SelfTestTimeout{10000};
    // How long a started new version must keep running (or end with code 0)
    // to be kept: its start-up, first paint, update check and the advert
    // picture shown 2.5 s after start, with time to spare on a slow machine.
    std::chrono::milliseconds StartWatch{10000};
    std::function<QDateTime()> Now; // default: the current UTC time
    std::function<void()> Quit;     // ends this program after a restart; default: quit()
};

// The web update component: checks the signed description file on the update
// server, downloads and installs a newer release over the running program,
// and restarts it. Used on one thread at a time; Abort may be called from any.
class WebUpdate : public QObject
{
    Q_OBJECT

public:
    using TAppRestartEvent = std::function<void(QObject *Sender, bool &Allow)>;

    explicit WebUpdate(WebUpdateOptions Options = {});
    ~WebUpdate() override;

    QString URL() const { return FURL; }
    void SetURL(const QString &Value) { FURL = Value; }
    // Where a log would go; nothing is logged.
    QString LogFileName() const { return FLogFileName; }
    void SetLogFileName(const QString &Value) { FLogFileName = Value; }

    // Fetches and checks the description file, blocking until done; needs no
    // event loop on the calling thread. True when it names a newer release
    // than the running one. With InitPath the current directory is first set
    // to the executable's folder. A refused file or failed transfer gives
    // false; LastError() then says why.
    bool NewVersionAvailable(bool InitPath);
    // The version text of the last description file that passed every check;
    // empty when none did.
    QString NewVersionInfo() const;
    QString LastError() const { return FLastError; }
    const std::optional<UpdateDescription> &Description() const { return FDescription; }
    QString RunningVersion() const { return FOptions.RunningVersion; }
    // The program file that an update replaces (links resolved).
    QString ProgramPath() const;

    // Stops the transfer of the step in progress, or of the next step when
    // none runs; that step then fails as cancelled.
    void Abort();

    // Runs when the program is about to be restarted after an update. Without
    // a handler the user is asked.
    TAppRestartEvent OnAppRestart;

    // Removes download files that earlier runs left next to the program.
    void RemoveLeftoverDownloads() const;

    // Installing the release that the last successful check found, in order.
    // Empty when the program's folder can take it; otherwise why not.
    QString InstallProblem() const;
    // Downloads the release next to the program while hashing it and checks
    // its size and SHA-256. Throws UpdateError; nothing is left behind then.
    // The download is claimed for this run until it is installed or dropped,
    // so that RemoveLeftoverDownloads of another run leaves it alone.
    void DownloadUpdate(const std::function<void(qint64 Received, qint64 Total)> &Progress = {});
    // Lets the download prove itself (it must report the signed version), keeps
    // the old program as a backup and renames the new one into its place.
    // Throws UpdateError; the program is then unchanged.
    void InstallUpdate();
    // Asks OnAppRestart (or the user). False when the restart was declined:
    // the new version starts next time. Otherwise starts the new program and
    // returns at once, while the event loop watches it for StartWatch. When it
    // keeps running (or ends with code 0), RestartFinished reports success
    // and this program ends through Quit; when it fails, the backup is put
    // back and RestartFinished gives the reason. The backup is put back even
    // when this program is killed while the new version is watched.
    bool RestartApplication();

signals:
    // Failure is empty when the new version runs.
    void RestartFinished(const QString &Failure);

private:
    // Marks one step: clears the last error at its start and a pending abort
    // at its end.
    class StepScope
    {
    public:
        explicit StepScope(WebUpdate &Owner);
        ~StepScope();
        StepScope(const StepScope &) = delete;
        StepScope &operator=(const StepScope &) = delete;

    private:
        WebUpdate &FOwner;
    };

    WebUpdateOptions FOptions;
    QString FURL;
    QString FLogFileName;
    QString FLastError;
    std::optional<UpdateDescription> FDescription;
    void DropDownload();

    QString FDownloadPath; // the verified download, until it is installed
    int FDownloadClaim = -1;
    UpdateInstall::ProgramStart *FRestart = nullptr; // while a started version is watched
    bool FInstalled = false;
    std::atomic<bool> FAbort{false};
};
