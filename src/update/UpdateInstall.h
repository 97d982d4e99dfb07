#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>

class QSocketNotifier;

// The file steps of installing a new program over the running one. Each
// step leaves the installed program whole: either the old one or the new one.
namespace UpdateInstall {

// Empty when the folder of ProgramPath can take an update of ArtifactSize
// bytes (writable, room for the download and a copy of the old program);
// otherwise the reason, for the user.
QString FolderProblem(const QString &ProgramPath, qint64 ArtifactSize);

// The name of a download next to ProgramPath: ProgramPath + ".download-" and
// eight hexadecimal digits.
QString DownloadPathFor(const QString &ProgramPath, quint32 Random);

// Claims the download file at Path for this run until Unclaim: from then on
// RemoveLeftoverDownloads of any run leaves it alone. Returns the claim, or
// -1 when Path is gone or being removed as a leftover.
int ClaimDownload(const QString &Path);
void Unclaim(int Claim);

// Removes the download files next to ProgramPath that no running program
// claims: those left behind by a program that was killed while it
// downloaded or installed. Failures are left for the next start.
void RemoveLeftoverDownloads(const QString &ProgramPath);

// Gives Path the permission bits of Reference.
void CopyFileMode(const QString &Reference, const QString &Path);

// Runs "Path --version" in a process group of its own and throws UpdateError
// unless it ends with exit code 0 within Timeout and the first line it
// prints is Version. Every process left in the group is killed at the end.
void SelfTest(const QString &Path, const QString &Version, std::chrono::milliseconds Timeout);

// Where the previous program is kept: ProgramPath + ".backup".
QString BackupPath(const QString &ProgramPath);

// Keeps the program as its backup, then renames NewPath over ProgramPath in
// one atomic step. Throws UpdateError; the program is then unchanged.
void ReplaceProgram(const QString &ProgramPath, const QString &NewPath);

// Starts the new version that ReplaceProgram put at Program, in a session of
// its own, and watches it for a while. The watch runs in a small process of
// its own, which outlives this program: when the new version cannot be
// started, or ends with another code than 0 or crashes within the watch,
// that process puts the backup back in place of Program, even when this
// program has ended or been killed meanwhile. Done is called once, from the
// event loop of the thread that made the object, which is never blocked:
// with an empty text when the new version still runs at the end of the watch
// or has ended with code 0 before; otherwise with the reason and whether the
// previous version is back. Destroying the object ends only the report.
class ProgramStart : public QObject
{
public:
    using TDone = std::function<void(const QString &Failure)>;

    ProgramStart(const QString &Program, const QStringList &Arguments,
                 std::chrono::milliseconds Watch, TDone Done, QObject *Parent = nullptr);
    ~ProgramStart() override;

private:
    void ReadReport();
    void Finish(const QString &Failure);

    TDone FDone;
    QTimer FLimit;                           // a watch that never reports
    QSocketNotifier *FReportReady = nullptr; // owned as a child
    int FReport = -1;                        // read end of the pipe on which the watch reports
};

} // namespace UpdateInstall
