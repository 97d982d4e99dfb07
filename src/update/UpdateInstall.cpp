#include "UpdateInstall.h"

#include "UpdateError.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <vector>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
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
// Makes a rename in Folder durable; a failure here loses nothing. Only
// async-signal-safe calls: the watch of a new version uses it too.
void SyncFolder(const char *Folder)
{
    const int Fd = ::open(Folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
    SyncFolder(QFile::encodeName(QFileInfo(ProgramPath).absolutePath()).constData());
}

namespace {

constexpr std::chrono::milliseconds PollInterval{20};
// How much longer than the watch its report may take before the watch counts
// as lost.
constexpr std::chrono::milliseconds ReportGrace{5000};

enum class WatchOutcome : int
{
    Kept,        // runs at the end of the watch, or ended with code 0
    CannotStart, // Detail: the errno of the failed start
    Ended,       // Detail: the exit code
    Crashed      // Detail: the signal
};

// What the watching process tells this program through a pipe: one record,
// written at once.
struct WatchReport
{
    WatchOutcome Outcome;
    int Detail;
    int RestoreError; // 0: the previous version is back, or was not needed
};

// Everything the watching process needs, made before it is forked: this
// program may have other threads, so from fork on only async-signal-safe
// calls are allowed there, to the end of that process.
struct WatchPlan
{
    std::vector<QByteArray> Strings; // the program, then its arguments
    std::vector<char *> Argv;
    QByteArray Program;
    QByteArray Backup;
    QByteArray Folder;
    qint64 WatchMs = 0;
    int Report = -1; // the write end of the report pipe
};

// Puts the backup back in place of the program; returns 0 or the errno.
int PutBackupBack(const WatchPlan &Plan)
{
    if (::rename(Plan.Backup.constData(), Plan.Program.constData()) != 0)
        return errno;
    SyncFolder(Plan.Folder.constData());
    return 0;
}

[[noreturn]] void Conclude(const WatchPlan &Plan, WatchOutcome Outcome, int Detail)
{
    WatchReport Report{Outcome, Detail, 0};
    if (Outcome != WatchOutcome::Kept)
        Report.RestoreError = PutBackupBack(Plan);
    [[maybe_unused]] const ssize_t Written = ::write(Plan.Report, &Report, sizeof Report);
    ::_exit(0);
}

void SetSignalAction(int Signal, void (*Handler)(int))
{
    struct sigaction Action = {};
    Action.sa_handler = Handler;
    ::sigaction(Signal, &Action, nullptr);
}

qint64 MonotonicMs()
{
    timespec Now{};
    ::clock_gettime(CLOCK_MONOTONIC, &Now);
    return static_cast<qint64>(Now.tv_sec) * 1000 + Now.tv_nsec / 1000000;
}

// The watching process: starts the new version in a session of its own,
// waits for the end of the watch or of the new version, puts the previous
// version back when the new one failed, and reports.
[[noreturn]] void WatchNewVersion(const WatchPlan &Plan)
{
    // A clean signal mask for the new version, and the exit status of the new
    // version for this process rather than for an inherited handler.
    sigset_t None;
    ::sigemptyset(&None);
    ::sigprocmask(SIG_SETMASK, &None, nullptr);
    SetSignalAction(SIGCHLD, SIG_DFL);

    // The new version reports a failed exec through this pipe; a successful
    // exec closes it.
    int Exec[2];
    if (::pipe2(Exec, O_CLOEXEC) != 0)
        Conclude(Plan, WatchOutcome::CannotStart, errno);
    const pid_t Pid = ::fork();
    if (Pid < 0)
        Conclude(Plan, WatchOutcome::CannotStart, errno);
    if (Pid == 0) {
        ::setsid();
        ::execv(Plan.Argv[0], Plan.Argv.data());
        const int Error = errno;
        [[maybe_unused]] const ssize_t Written = ::write(Exec[1], &Error, sizeof Error);
        ::_exit(127);
    }
    ::close(Exec[1]);
    // The program that waits for the report may be gone by then.
    SetSignalAction(SIGPIPE, SIG_IGN);

    int ExecError = 0;
    ssize_t Count;
    do
        Count = ::read(Exec[0], &ExecError, sizeof ExecError);
    while (Count < 0 && errno == EINTR);
    if (Count == sizeof ExecError) {
        ::waitpid(Pid, nullptr, 0);
        Conclude(Plan, WatchOutcome::CannotStart, ExecError);
    }
    const qint64 End = MonotonicMs() + Plan.WatchMs;
    for (;;) {
        int Status = 0;
        if (::waitpid(Pid, &Status, WNOHANG) == Pid) {
            if (!WIFEXITED(Status))
                Conclude(Plan, WatchOutcome::Crashed, WTERMSIG(Status));
            Conclude(Plan, WEXITSTATUS(Status) == 0 ? WatchOutcome::Kept : WatchOutcome::Ended,
                     WEXITSTATUS(Status));
        }
        if (MonotonicMs() >= End)
            Conclude(Plan, WatchOutcome::Kept, 0);
        ::poll(nullptr, 0, static_cast<int>(PollInterval.count()));
    }
}

// Closes every descriptor that the watching process inherited from this
// program but the standard streams and the report pipe, which it moves to
// descriptor 3 and returns: a window system connection or a lock of this
// program would otherwise live on for the whole watch, even when this
// program has been killed.
int KeepOnlyReport(int Report)
{
    constexpr int Kept = STDERR_FILENO + 1;
    if (Report != Kept && ::dup2(Report, Kept) != Kept)
        return Report;
    ::fcntl(Kept, F_SETFD, FD_CLOEXEC);
#ifdef Q_OS_LINUX
    if (::close_range(Kept + 1, ~0U, 0) == 0)
        return Kept;
#endif
    const long Limit = ::sysconf(_SC_OPEN_MAX);
    for (long Fd = Kept + 1; Fd < Limit; ++Fd)
        ::close(static_cast<int>(Fd));
    return Kept;
}

// The watching process ended without a report, or took far too long: what
// became of the new version is not known here.
QString LostWatch()
{
    return QStringLiteral("The start of the new version could not be watched to its end.");
}

QString WithRestoreResult(const QString &Failure, int RestoreError)
{
    if (RestoreError == 0)
        return Failure + QStringLiteral(" The previous version has been restored.");
    return Failure + QStringLiteral(" Cannot restore the previous version: %1")
                         .arg(SystemError(RestoreError));
}

QString Describe(const WatchReport &Report)
{
    switch (Report.Outcome) {
    case WatchOutcome::Kept:
        return {};
    case WatchOutcome::CannotStart:
        return WithRestoreResult(
            QStringLiteral("The new version cannot be started: %1").arg(SystemError(Report.Detail)),
            Report.RestoreError);
    case WatchOutcome::Ended:
        return WithRestoreResult(
            QStringLiteral("The new version ended at start with code %1.").arg(Report.Detail),
            Report.RestoreError);
    case WatchOutcome::Crashed:
        return WithRestoreResult(QStringLiteral("The new version crashed at start."),
                                 Report.RestoreError);
    }
    return LostWatch();
}

} // namespace

ProgramStart::ProgramStart(const QString &Program, const QStringList &Arguments,
                           std::chrono::milliseconds Watch, TDone Done, QObject *Parent)
    : QObject(Parent), FDone(std::move(Done))
{
    WatchPlan Plan;
    Plan.Program = QFile::encodeName(Program);
    Plan.Backup = QFile::encodeName(BackupPath(Program));
    Plan.Folder = QFile::encodeName(QFileInfo(Program).absolutePath());
    Plan.WatchMs = Watch.count();
    Plan.Strings.push_back(Plan.Program);
    for (const QString &Argument : Arguments)
        Plan.Strings.push_back(Argument.toLocal8Bit());
    for (QByteArray &String : Plan.Strings)
        Plan.Argv.push_back(String.data());
    Plan.Argv.push_back(nullptr);

    // Failing before anything was started, the previous version is put back
    // from here.
    const auto FailNow = [&](int Error) {
        const QString Reason = WithRestoreResult(
            QStringLiteral("The new version cannot be started: %1").arg(SystemError(Error)),
            PutBackupBack(Plan));
        QTimer::singleShot(0, this, [this, Reason] { Finish(Reason); });
    };
    int Report[2];
    if (::pipe2(Report, O_CLOEXEC | O_NONBLOCK) != 0) {
        FailNow(errno);
        return;
    }
    Plan.Report = Report[1];
    // The watch runs in a grandchild in a session of its own, which init
    // adopts at once: it goes on when this program ends or is killed, or when
    // its terminal goes, and it never waits here to be reaped.
    const pid_t Starter = ::fork();
    if (Starter == 0) {
        Plan.Report = KeepOnlyReport(Report[1]);
        ::setsid();
        const pid_t Watcher = ::fork();
        if (Watcher < 0)
            Conclude(Plan, WatchOutcome::CannotStart, errno);
        if (Watcher > 0)
            ::_exit(0);
        WatchNewVersion(Plan);
    }
    const int ForkError = errno;
    ::close(Report[1]);
    if (Starter < 0) {
        ::close(Report[0]);
        FailNow(ForkError);
        return;
    }
    while (::waitpid(Starter, nullptr, 0) < 0 && errno == EINTR) {
    }
    FReport = Report[0];
    FReportReady = new QSocketNotifier(FReport, QSocketNotifier::Read, this);
    connect(FReportReady, &QSocketNotifier::activated, this, &ProgramStart::ReadReport);
    FLimit.setSingleShot(true);
    connect(&FLimit, &QTimer::timeout, this, [this] { Finish(LostWatch()); });
    FLimit.start(Watch + ReportGrace);
}

ProgramStart::~ProgramStart()
{
    if (FReport >= 0)
        ::close(FReport);
}

void ProgramStart::ReadReport()
{
    WatchReport Report{};
    const ssize_t Count = ::read(FReport, &Report, sizeof Report);
    if (Count < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // Anything but a whole record: the watching process was killed.
    Finish(Count == sizeof Report ? Describe(Report) : LostWatch());
}

void ProgramStart::Finish(const QString &Failure)
{
    FLimit.stop();
    if (FReportReady)
        FReportReady->setEnabled(false);
    if (FReport >= 0)
        ::close(FReport);
    FReport = -1;
    if (TDone Done = std::exchange(FDone, {}))
        Done(Failure);
}
#else
void ReplaceProgram(const QString &, const QString &)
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

void ProgramStart::ReadReport() {}

void ProgramStart::Finish(const QString &Failure)
{
    if (TDone Done = std::exchange(FDone, {}))
        Done(Failure);
}
#endif

} // namespace UpdateInstall
