#include "WebUpdate.h"

#include "ProgramVersion.h"
#include "UpdateError.h"
#include "UpdateFetch.h"
#include "UpdateInstall.h"
#include "UpdateSerialStore.h"
#include "UpdateSignature.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QRandomGenerator>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

std::chrono::milliseconds Remaining(const QDeadlineTimer &Deadline)
{
    return std::chrono::milliseconds(std::max<qint64>(1, Deadline.remainingTime()));
}

// The limits of every transfer: the check's files and the download share the
// silence timeout and the minimum speed.
FetchLimits TransferLimits(const WebUpdateOptions &Options, const std::atomic<bool> &Abort,
                           qint64 MaxBytes, std::chrono::milliseconds Deadline)
{
    return {.MaxBytes = MaxBytes,
            .TransferTimeout = Options.TransferTimeout,
            .Deadline = Deadline,
            .AllowLoopbackHttp = Options.AllowLoopbackHttp,
            .Abort = &Abort,
            .MinimumSpeed = Options.MinimumSpeed,
            .SpeedWindow = Options.SpeedWindow};
}

} // namespace

WebUpdate::WebUpdate(WebUpdateOptions Options) : FOptions(std::move(Options))
{
    if (FOptions.PublicKeys.isEmpty())
        FOptions.PublicKeys = UpdateSignature::BuiltInPublicKeys();
    if (FOptions.RunningVersion.isEmpty())
        FOptions.RunningVersion = ProgramVersion();
    if (!FOptions.ReleaseSerial)
        FOptions.ReleaseSerial = ProgramReleaseSerial();
    if (FOptions.Platform.isEmpty())
        FOptions.Platform = CurrentPlatformName();
    if (!FOptions.SerialStore)
        FOptions.SerialStore = std::make_shared<FileSerialStore>();
    if (!FOptions.Now)
        FOptions.Now = [] { return QDateTime::currentDateTimeUtc(); };
    if (!FOptions.Quit)
        FOptions.Quit = [] { QCoreApplication::quit(); };
}

WebUpdate::~WebUpdate()
{
    DropDownload();
}

void WebUpdate::DropDownload()
{
    if (!FDownloadPath.isEmpty())
        QFile::remove(FDownloadPath);
    FDownloadPath.clear();
    UpdateInstall::Unclaim(FDownloadClaim);
    FDownloadClaim = -1;
}

WebUpdate::StepScope::StepScope(WebUpdate &Owner) : FOwner(Owner)
{
    FOwner.FLastError.clear();
}

WebUpdate::StepScope::~StepScope()
{
    // An abort is kept until the step it was meant for has ended, even when
    // it came before the step began.
    FOwner.FAbort = false;
}

void WebUpdate::Abort()
{
    FAbort = true;
}

bool WebUpdate::NewVersionAvailable(bool InitPath)
{
    const StepScope Step(*this);
    FDescription.reset();
    DropDownload();
    FInstalled = false;
    if (InitPath)
        QDir::setCurrent(QCoreApplication::applicationDirPath());
    try {
        const QDeadlineTimer Deadline(FOptions.CheckDeadline);
        const QUrl Url(FURL, QUrl::StrictMode);
        FetchLimits Limits =
            TransferLimits(FOptions, FAbort, MaxDescriptionSize, Remaining(Deadline));
        const QByteArray Json = FetchBytes(Url, Limits);

        QUrl SignatureUrl = Url;
        SignatureUrl.setPath(Url.path() + QStringLiteral(".sig"));
        Limits.MaxBytes = MaxSignatureFileSize;
        Limits.Deadline = Remaining(Deadline);
        const QByteArray Signature = FetchBytes(SignatureUrl, Limits);

        UpdateTrust Trust;
        Trust.PublicKeys = FOptions.PublicKeys;
        Trust.Platform = FOptions.Platform;
        Trust.Now = FOptions.Now();
        Trust.ReleaseSerial = *FOptions.ReleaseSerial;
        Trust.HighestSerialSeen = FOptions.SerialStore->HighestSerials();
        Trust.AllowLoopbackHttp = FOptions.AllowLoopbackHttp;
        UpdateDescription Found = VerifyDescription(Json, Signature, Trust);

        const auto Running = SemVer::Parse(FOptions.RunningVersion);
        if (!Running)
            throw UpdateError("The running version is not a semantic version.");
        FOptions.SerialStore->RecordSerial(Found.SigningKey, Found.Serial);
        FDescription = std::move(Found);
        return CompareVersions(FDescription->Version, *Running) > 0;
    } catch (const UpdateError &Error) {
        FLastError = QString::fromUtf8(Error.what());
        return false;
    }
}

QString WebUpdate::NewVersionInfo() const
{
    return FDescription ? FDescription->VersionText : QString();
}

QString WebUpdate::ProgramPath() const
{
    const QString Path = FOptions.ProgramPath.isEmpty() ? QCoreApplication::applicationFilePath()
                                                        : FOptions.ProgramPath;
    // Replace the file itself, not a link that leads to it.
    const QString Target = QFileInfo(Path).canonicalFilePath();
    return Target.isEmpty() ? Path : Target;
}

void WebUpdate::RemoveLeftoverDownloads() const
{
    UpdateInstall::RemoveLeftoverDownloads(ProgramPath());
}

QString WebUpdate::InstallProblem() const
{
    if (!FDescription)
        return QStringLiteral("No update has been found.");
    return UpdateInstall::FolderProblem(ProgramPath(), FDescription->Artifact.Size);
}

void WebUpdate::DownloadUpdate(const std::function<void(qint64 Received, qint64 Total)> &Progress)
{
    const StepScope Step(*this);
    DropDownload();
    FInstalled = false;
    const QString Problem = InstallProblem();
    if (!Problem.isEmpty())
        throw UpdateError(Problem.toStdString());
    const UpdateArtifact &Artifact = FDescription->Artifact;

    // Next to the program, so that the final rename stays on one file
    // system. A plain file: the new program is run from it later, and no
    // descriptor open for writing may remain.
    QFile File;
    int Claim = -1;
    for (int Attempt = 0; Attempt < 100 && Claim < 0; ++Attempt) {
        File.setFileName(
            UpdateInstall::DownloadPathFor(ProgramPath(), QRandomGenerator::global()->generate()));
        if (!File.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                       QFile::ReadOwner | QFile::WriteOwner)) {
            if (File.error() != QFile::OpenError)
                break;
            continue;
        }
        // Another run that removes leftovers may have taken the new file
        // before it was claimed; it is gone then, and another name is tried.
        Claim = UpdateInstall::ClaimDownload(File.fileName());
        if (Claim < 0)
            File.close();
    }
    if (Claim < 0)
        throw UpdateError(QStringLiteral("Cannot create the download file: %1")
                              .arg(File.errorString())
                              .toStdString());
    try {
        QCryptographicHash Hash(QCryptographicHash::Sha256);
        const FetchLimits Limits =
            TransferLimits(FOptions, FAbort, Artifact.Size, FOptions.DownloadDeadline);
        qint64 Written = 0;
        Fetch(
            Artifact.Url, Limits,
            [&](const QByteArray &Chunk) {
                if (File.write(Chunk) != Chunk.size())
                    throw UpdateError(QStringLiteral("Cannot write the download: %1")
                                          .arg(File.errorString())
                                          .toStdString());
                Written += Chunk.size();
                Hash.addData(Chunk);
            },
            [&](qint64 Received, qint64) {
                if (Progress)
                    Progress(Received, Artifact.Size);
            });
        if (Written != Artifact.Size)
            throw UpdateError(QStringLiteral("The download has %1 bytes instead of %2.")
                                  .arg(Written)
                                  .arg(Artifact.Size)
                                  .toStdString());
        if (Hash.result() != Artifact.Sha256)
            throw UpdateError("The download does not match its SHA-256 checksum.");
        bool Stored = File.flush();
#ifdef Q_OS_UNIX
        Stored = Stored && ::fsync(File.handle()) == 0;
#endif
        if (!Stored)
            throw UpdateError("Cannot write the download to the disk.");
        File.close();
    } catch (...) {
        File.close();
        File.remove();
        UpdateInstall::Unclaim(Claim);
        throw;
    }
    FDownloadPath = File.fileName();
    FDownloadClaim = Claim;
}

void WebUpdate::InstallUpdate()
{
    const StepScope Step(*this);
    if (FDownloadPath.isEmpty())
        throw UpdateError("Nothing has been downloaded.");
    try {
        const QString Program = ProgramPath();
        UpdateInstall::CopyFileMode(Program, FDownloadPath);
        UpdateInstall::SelfTest(FDownloadPath, FDescription->VersionText, FOptions.SelfTestTimeout);
        UpdateInstall::ReplaceProgram(Program, FDownloadPath);
    } catch (...) {
        DropDownload();
        throw;
    }
    // The download is the program now.
    FDownloadPath.clear();
    UpdateInstall::Unclaim(FDownloadClaim);
    FDownloadClaim = -1;
    FInstalled = true;
}

bool WebUpdate::RestartApplication()
{
    if (!FInstalled)
        throw UpdateError("No update has been installed.");
    bool Allow = false;
    if (OnAppRestart) {
        OnAppRestart(this, Allow);
    } else {
        QMessageBox Question(
            QMessageBox::Question, QStringLiteral("Kiv ESP32 Partition Generator"),
            QStringLiteral("Version %1 has been installed. Restart the program now?")
                .arg(NewVersionInfo()),
            QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
        Question.setTextFormat(Qt::PlainText);
        Allow = Question.exec() == QMessageBox::Yes;
    }
    if (!Allow)
        return false;
    FInstalled = false;
    FRestart = new UpdateInstall::ProgramStart(
        ProgramPath(), FOptions.RestartArguments, FOptions.StartWatch,
        [this](const QString &Failure) {
            FRestart->deleteLater();
            FRestart = nullptr;
            if (Failure.isEmpty()) {
                const auto Quit = FOptions.Quit;
                emit RestartFinished({});
                Quit();
                return;
            }
            emit RestartFinished(Failure);
        },
        this);
    return true;
}
