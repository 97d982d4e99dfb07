#include "PartitionFile.h"

#include "PartitionBinary.h"
#include "PartitionError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#endif

namespace {

[[noreturn]] void SaveFailed(const QString &Path, const QString &Reason)
{
    throw PartitionError(QStringLiteral("The partition table could not be saved to %1: %2")
                             .arg(QDir::toNativeSeparators(Path), Reason));
}

[[noreturn]] void OpenFailed(const QString &Path, const QString &Reason)
{
    throw PartitionError(QStringLiteral("The partition table could not be read from %1: %2")
                             .arg(QDir::toNativeSeparators(Path), Reason));
}

#ifdef Q_OS_UNIX
QString SystemError(int Code)
{
    return QString::fromStdString(std::generic_category().message(Code));
}

// Why a file of this mode is no table file; empty for a regular file.
QString NotARegularFile(mode_t Mode)
{
    if (S_ISREG(Mode))
        return {};
    if (S_ISFIFO(Mode))
        return QStringLiteral("it is a FIFO (named pipe), not a regular file");
    if (S_ISSOCK(Mode))
        return QStringLiteral("it is a socket, not a regular file");
    if (S_ISCHR(Mode) || S_ISBLK(Mode))
        return QStringLiteral("it is a device, not a regular file");
    if (S_ISDIR(Mode))
        return QStringLiteral("it is a folder, not a regular file");
    return QStringLiteral("it is not a regular file");
}
#endif

// The file that a save to Path replaces: Path itself, or the file that a
// symbolic link there leads to, found as the system follows the link (a
// ".." after a linked folder goes up from where that link leads). Throws
// when what is there is not a regular file, so that a FIFO, a socket, a
// device or a folder is never replaced by a file.
QString SaveTarget(const QString &Path)
{
#ifdef Q_OS_UNIX
    struct stat info;
    if (::stat(QFile::encodeName(Path).constData(), &info) != 0) {
        if (errno == ELOOP)
            SaveFailed(Path, QStringLiteral("it is a symbolic link that leads round in a loop"));
        // Nothing there yet, or a link to nothing: the file is made. Other
        // reasons are told by the save itself.
        return Path;
    }
    const QString refusal = NotARegularFile(info.st_mode);
    if (!refusal.isEmpty())
        SaveFailed(Path, refusal);
#else
    const QFileInfo info(Path);
    if (info.exists() && !info.isFile())
        SaveFailed(Path, QStringLiteral("it is not a regular file"));
#endif
    const QString canonical = QFileInfo(Path).canonicalFilePath();
    return canonical.isEmpty() ? Path : canonical;
}

} // namespace

QString PartitionFileText(const QStringList &Lines)
{
    QString text;
    for (const QString &line : Lines)
        text += line + QLatin1Char('\n');
    return text;
}

void WritePartitionFileBytes(const QString &Path, const QByteArray &Bytes)
{
    QSaveFile file(SaveTarget(Path));
    // Unbuffered, so that a write the disk cannot take shows at once; a
    // buffered one can fail at the commit without a word.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        SaveFailed(Path, file.errorString());
    for (qsizetype done = 0; done < Bytes.size();) {
        const qint64 written = file.write(Bytes.constData() + done, Bytes.size() - done);
        if (written <= 0) {
            const QString reason = file.errorString();
            file.cancelWriting();
            SaveFailed(Path, reason);
        }
        done += written;
    }
    if (!file.commit())
        SaveFailed(Path, file.errorString());
}

void WritePartitionFile(const QString &Path, const QString &Text)
{
    WritePartitionFileBytes(Path, Text.toUtf8());
}

QByteArray ReadPartitionFile(const QString &Path)
{
    QFile file;
#ifdef Q_OS_UNIX
    // A FIFO, a socket or a device is refused before it is opened, as
    // opening some devices does something. The file is then opened without
    // waiting, in case a FIFO has taken its place since, and refused again
    // unless what was opened is a regular file.
    const QByteArray nativePath = QFile::encodeName(Path);
    struct stat info;
    if (::stat(nativePath.constData(), &info) != 0)
        OpenFailed(Path, SystemError(errno));
    if (const QString refusal = NotARegularFile(info.st_mode); !refusal.isEmpty())
        OpenFailed(Path, refusal);
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        OpenFailed(Path, SystemError(errno));
    if (::fstat(fd, &info) != 0) {
        const int code = errno;
        ::close(fd);
        OpenFailed(Path, SystemError(code));
    }
    if (const QString refusal = NotARegularFile(info.st_mode); !refusal.isEmpty()) {
        ::close(fd);
        OpenFailed(Path, refusal);
    }
    // The handle is the file's from here on, closed with it also when this
    // fails.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        OpenFailed(Path, file.errorString());
#else
    file.setFileName(Path);
    if (QFileInfo(Path).exists() && !QFileInfo(Path).isFile())
        OpenFailed(Path, QStringLiteral("it is not a regular file"));
    if (!file.open(QIODevice::ReadOnly))
        OpenFailed(Path, file.errorString());
#endif
    // One byte more than allowed tells a file that is too large, also one
    // whose size the file system does not report (as in /proc).
    QByteArray bytes = file.read(MaxPartitionFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        OpenFailed(Path, file.errorString());
    if (bytes.size() > MaxPartitionFileBytes) {
        if (!IsPartitionBinary(bytes))
            OpenFailed(Path, QStringLiteral("the file is larger than 1 MiB, too large for a "
                                            "partition table"));
        bytes.truncate(MaxPartitionFileBytes);
    }
    return bytes;
}
