#include "UpdateInstall.h"

#include "UpdateError.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <vector>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace UpdateInstall {

namespace {

constexpr qint64 SpaceMargin = 1024 * 1024;
constexpr char DownloadInfix[] = ".download-";
constexpr int DownloadDigits = 8;

[[noreturn]] void Fail(const QString &Reason)
{
    throw UpdateError(Reason.toStdString());
}

QString SystemError(int Error)
{
    return QString::fromLocal8Bit(std::strerror(Error));
}

#ifdef Q_OS_UNIX
// Makes a rename in Folder durable; a failure here loses nothing.
void SyncFolder(const QString &Folder)
{
    const int Fd =
        ::open(QFile::encodeName(Folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Fd >= 0) {
        ::fsync(Fd);
        ::close(Fd);
    }
}
#endif

} // namespace

QString FolderProblem(const QString &ProgramPath, qint64 ArtifactSize)
{
#ifdef Q_OS_UNIX
    const QFileInfo Program(ProgramPath);
    if (!Program.isFile())
        return QStringLiteral("The program file %1 was not found.").arg(ProgramPath);
    const QString Folder = Program.absolutePath();
    // Root may write where the mode bits say no, so try it instead of asking.
    QTemporaryFile Probe(Folder + QStringLiteral("/.update-probe-XXXXXX"));
    if (!Probe.open())
        return QStringLiteral("The program's folder %1 cannot be written.")
            .arg(QDir::toNativeSeparators(Folder));
    Probe.close();
    const qint64 Needed = ArtifactSize + Program.size() + SpaceMargin;
    const QStorageInfo Storage(Folder);
    if (Storage.bytesAvailable() < Needed)
        return QStringLiteral("There is not enough free space in %1 (%2 bytes needed).")
            .arg(QDir::toNativeSeparators(Folder))
            .arg(Needed);
    return {};
#else
    Q_UNUSED(ProgramPath);
    Q_UNUSED(ArtifactSize);
    return QStringLiteral("Installing updates is not supported on this system.");
#endif
}

QString DownloadPathFor(const QString &ProgramPath, quint32 Random)
{
    return ProgramPath + QLatin1String(DownloadInfix) +
           QStringLiteral("%1").arg(Random, DownloadDigits, 16, QLatin1Char('0'));
}

#ifdef Q_OS_UNIX
namespace {

bool SameFile(const struct stat &A, const struct stat &B)
{
    return A.st_dev == B.st_dev && A.st_ino == B.st_ino;
}

// Opens Path and takes the lock of a claim (shared) or of a removal
// (exclusive) without waiting. The lock holds only while Path still names
// the opened file, so that a file removed in between is never claimed.
int OpenLocked(const QString &Path, int Lock)
{
    const QByteArray Name = QFile::encodeName(Path);
    const int Fd = ::open(Name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (Fd < 0)
        return -1;
    // Where the file system has no locks, a claim goes on without one and
    // nothing is removed.
    const bool Locked = ::flock(Fd, Lock | LOCK_NB) == 0;
    const bool Unlockable = !Locked && errno != EWOULDBLOCK && Lock == LOCK_SH;
    struct stat Opened;
    struct stat Named;
    if ((!Locked && !Unlockable) || ::fstat(Fd, &Opened) != 0 ||
        ::lstat(Name.constData(), &Named) != 0 || !SameFile(Opened, Named) ||
        !S_ISREG(Opened.st_mode)) {
        ::close(Fd);
        return -1;
    }
    return Fd;
}

} // namespace

// A claim is a shared lock on a read-only descriptor: the file can still be
// run (no descriptor open for writing remains), and a removal, which needs
// the exclusive lock, cannot get it while any run holds a claim.
int ClaimDownload(const QString &Path)
{
    return OpenLocked(Path, LOCK_SH);
}

void Unclaim(int Claim)
{
    if (Claim >= 0)
        ::close(Claim);
}

void RemoveLeftoverDownloads(const QString &ProgramPath)
{
    const QFileInfo Program(ProgramPath);
    const QRegularExpression Pattern(
        QStringLiteral("^%1%2[0-9a-f]{%3}$")
            .arg(QRegularExpression::escape(Program.fileName()),
                 QRegularExpression::escape(QLatin1String(DownloadInfix)))
            .arg(DownloadDigits));
    const QDir Folder = Program.absoluteDir();
    for (const QString &Name : Folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!Pattern.match(Name).hasMatch())
            continue;
        const QString Path = Folder.filePath(Name);
        const int Fd = OpenLocked(Path, LOCK_EX);
        if (Fd < 0)
            continue;
        ::unlink(QFile::encodeName(Path).constData());
        ::close(Fd);
    }
}
#else
int ClaimDownload(const QString &Path)
{
    return QFile::exists(Path) ? 0 : -1;
}

void Unclaim(int) {}

void RemoveLeftoverDownloads(const QString &) {}
#endif

void CopyFileMode(const QString &Reference, const QString &Path)
{
#ifdef Q_OS_UNIX
    struct stat Info;
    if (::stat(QFile::encodeName(Reference).constData(), &Info) != 0 ||
        ::chmod(QFile::encodeName(Path).constData(), Info.st_mode & 07777) != 0)
        Fail(QStringLiteral("Cannot set the mode of the new version: %1").arg(SystemError(errno)));
#else
    if (!QFile::setPermissions(Path, QFile::permissions(Reference)))
        Fail(QStringLiteral("Cannot set the mode of the new version."));
#endif
}

void SelfTest(const QString &Path, const QString &Version, std::chrono::milliseconds Timeout)
{
    QProcess Process;
    Process.setProgram(Path);
    Process.setArguments({QStringLiteral("--version")});
    Process.setStandardInputFile(QProcess::nullDevice());
    Process.setProcessChannelMode(QProcess::SeparateChannels);
#ifdef Q_OS_UNIX
    const pid_t Parent = ::getpid();
    Process.setChildProcessModifier([Parent] {
        // A group of its own, so that whatever it starts ends with it.
        ::setpgid(0, 0);
#ifdef Q_OS_LINUX
        // Killed when this program ends, even when it is killed itself. The
        // program may have ended before the request took hold: then it has
        // a new parent already.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != Parent)
            ::_exit(127);
#endif
    });
#endif

    QEventLoop Loop;
    QTimer Timer;
    Timer.setSingleShot(true);
    bool TimedOut = false;
    QObject::connect(&Timer, &QTimer::timeout, &Loop, [&] {
        TimedOut = true;
        Loop.quit();
    });
    QObject::connect(&Process, &QProcess::finished, &Loop, &QEventLoop::quit);
    QObject::connect(&Process, &QProcess::errorOccurred, &Loop, [&](QProcess::ProcessError Error) {
        if (Error == QProcess::FailedToStart)
            Loop.quit();
    });
    Timer.start(Timeout);
    Process.start();
    const qint64 Group = Process.processId();
    Loop.exec();
#ifdef Q_OS_UNIX
    // Nothing the self-test started may outlive it, whether it answered or not.
    if (Group > 0)
        ::kill(-static_cast<pid_t>(Group), SIGKILL);
#endif

    if (Process.error() == QProcess::FailedToStart)
        Fail(QStringLiteral("The new version cannot be run: %1").arg(Process.errorString()));
    if (TimedOut) {
        Process.kill();
        Process.waitForFinished(1000);
        Fail(QStringLiteral("The new version did not answer within %1 s.")
                 .arg(Timeout.count() / 1000.0));
    }
    if (Process.exitStatus() != QProcess::NormalExit || Process.exitCode() != 0)
        Fail(QStringLiteral("The new version failed its self-test."));
    const QByteArray Output = Process.readAllStandardOutput();
    const QString FirstLine = QString::fromUtf8(Output.left(Output.indexOf('\n'))).trimmed();
    if (FirstLine != Version)
        Fail(QStringLiteral("The new version reports \"%1\" instead of %2.")
                 .arg(FirstLine.left(80), Version));
}

QString BackupPath(const QString &ProgramPath)
{
    return ProgramPath + QStringLiteral(".backup");
}

#ifdef Q_OS_UNIX
void ReplaceProgram(const QString &ProgramPath, const QString &NewPath)
{
    const QByteArray Program = QFile::encodeName(ProgramPath);
    const QByteArray Backup = QFile::encodeName(BackupPath(ProgramPath));
    if (::unlink(Backup.constData()) != 0 && errno != ENOENT)
        Fail(QStringLiteral("Cannot remove the old backup: %1").arg(SystemError(errno)));
    // A hard link keeps the old program without copying it; where links are
    // not possible, a copy with the same mode does.
    if (::link(Program.constData(), Backup.constData()) != 0) {
        if (!QFile::copy(ProgramPath, BackupPath(ProgramPath)))
            Fail(QStringLiteral("Cannot keep a backup of the program."));
        CopyFileMode(ProgramPath, BackupPath(ProgramPath));
    }
    if (::rename(QFile::encodeName(NewPath).constData(), Program.constData()) != 0)
        Fail(QStringLiteral("Cannot put the new version in place: %1").arg(SystemError(errno)));
    SyncFolder(QFileInfo(ProgramPath).absolutePath());
}

void RestoreBackup(const QString &ProgramPath)
{
    if (::rename(QFile::encodeName(BackupPath(ProgramPath)).constData(),
                 QFile::encodeName(ProgramPath).constData()) != 0)
        Fail(QStringLiteral("Cannot restore the previous version: %1").arg(SystemError(errno)));
    SyncFolder(QFileInfo(ProgramPath).absolutePath());
}

namespace {

constexpr std::chrono::milliseconds PollInterval{20};

} // namespace

ProgramStart::ProgramStart(const QString &Program, const QStringList &Arguments,
                           std::chrono::milliseconds Watch, TDone Done, QObject *Parent)
    : QObject(Parent), FDone(std::move(Done)), FDeadline(Watch)
{
    connect(&FPoll, &QTimer::timeout, this, &ProgramStart::Poll);
    FPoll.setInterval(PollInterval);

    // Everything the child needs is made before fork: after it, only
    // async-signal-safe calls are allowed there.
    std::vector<QByteArray> Strings{QFile::encodeName(Program)};
    for (const QString &Argument : Arguments)
        Strings.push_back(Argument.toLocal8Bit());
    std::vector<char *> Argv;
    for (QByteArray &String : Strings)
        Argv.push_back(String.data());
    Argv.push_back(nullptr);

    // The child reports a failed exec through this pipe; a successful exec
    // closes it.
    int Pipe[2];
    if (::pipe2(Pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        const QString Reason = SystemError(errno);
        QTimer::singleShot(0, this, [this, Reason] { Finish(Reason); });
        return;
    }
    const pid_t Pid = ::fork();
    if (Pid < 0) {
        const QString Reason = SystemError(errno);
        ::close(Pipe[0]);
        ::close(Pipe[1]);
        QTimer::singleShot(0, this, [this, Reason] { Finish(Reason); });
        return;
    }
    if (Pid == 0) {
        ::setsid();
        ::execv(Argv[0], Argv.data());
        const int Error = errno;
        [[maybe_unused]] const ssize_t Written = ::write(Pipe[1], &Error, sizeof Error);
        ::_exit(127);
    }
    ::close(Pipe[1]);
    FPid = Pid;
    FExecReport = Pipe[0];
    FPoll.start();
}

ProgramStart::~ProgramStart()
{
    if (FExecReport >= 0)
        ::close(FExecReport);
}

void ProgramStart::Poll()
{
    if (!FExecuted) {
        int ExecError = 0;
        const ssize_t Count = ::read(FExecReport, &ExecError, sizeof ExecError);
        if (Count == sizeof ExecError) {
            ::waitpid(static_cast<pid_t>(FPid), nullptr, 0); // it ends right after the report
            Finish(QStringLiteral("The new version cannot be started: %1")
                       .arg(SystemError(ExecError)));
            return;
        }
        FExecuted = Count == 0 || (Count < 0 && errno != EAGAIN && errno != EINTR);
    }
    int Status = 0;
    if (::waitpid(static_cast<pid_t>(FPid), &Status, WNOHANG) == FPid) {
        if (WIFEXITED(Status) && WEXITSTATUS(Status) == 0)
            Finish({});
        else if (WIFEXITED(Status))
            Finish(QStringLiteral("The new version ended at start with code %1.")
                       .arg(WEXITSTATUS(Status)));
        else
            Finish(QStringLiteral("The new version crashed at start."));
        return;
    }
    if (FExecuted && FDeadline.hasExpired())
        Finish({});
}

void ProgramStart::Finish(const QString &Failure)
{
    FPoll.stop();
    if (FExecReport >= 0)
        ::close(FExecReport);
    FExecReport = -1;
    if (TDone Done = std::exchange(FDone, {}))
        Done(Failure);
}
#else
void ReplaceProgram(const QString &, const QString &)
{
    Fail(QStringLiteral("Installing updates is not supported on this system."));
}

void RestoreBackup(const QString &)
{
    Fail(QStringLiteral("Installing updates is not supported on this system."));
}

ProgramStart::ProgramStart(const QString &Program, const QStringList &Arguments,
                           std::chrono::milliseconds, TDone Done, QObject *Parent)
    : QObject(Parent), FDone(std::move(Done))
{
    const bool Started = QProcess::startDetached(Program, Arguments);
    QTimer::singleShot(0, this, [this, Started] {
        Finish(Started ? QString() : QStringLiteral("The new version cannot be started."));
    });
}

ProgramStart::~ProgramStart() = default;

void ProgramStart::Poll() {}

void ProgramStart::Finish(const QString &Failure)
{
    if (TDone Done = std::exchange(FDone, {}))
        Done(Failure);
}
#endif

} // namespace UpdateInstall
