#include "ProjectFile.h"

#include <QByteArray>
#include <QFile>
#include <QStringDecoder>
#include <algorithm>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QFileInfo>
#endif

namespace {

ProjectFileText Unreadable(const QString &Reason)
{
    return {ProjectFileText::State::Unreadable, QString(), Reason};
}

QString TooLarge(qint64 Bytes)
{
    return QStringLiteral("it is larger than 1 MiB (%1 bytes), too large for a project file")
        .arg(Bytes);
}

ProjectFileText Decoded(const QByteArray &Bytes)
{
    if (Bytes.contains('\0'))
        return Unreadable(QStringLiteral("it holds binary data (a zero byte), not text"));
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                       QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder(Bytes);
    if (decoder.hasError())
        return Unreadable(QStringLiteral("it is not UTF-8 text"));
    return {ProjectFileText::State::Read, text, QString()};
}

#ifdef Q_OS_UNIX

QString ErrorText(int Error)
{
    if (Error == EACCES || Error == EPERM)
        return QStringLiteral("permission denied");
    return QString::fromLocal8Bit(std::strerror(Error));
}

// Why a file of this mode is no project file.
QString NotAFile(mode_t Mode)
{
    if (S_ISDIR(Mode))
        return QStringLiteral("it is a folder, not a file");
    if (S_ISFIFO(Mode))
        return QStringLiteral("it is a named pipe (FIFO), not a file");
    if (S_ISCHR(Mode) || S_ISBLK(Mode))
        return QStringLiteral("it is a device, not a file");
    if (S_ISSOCK(Mode))
        return QStringLiteral("it is a socket, not a file");
    return QStringLiteral("it is not a regular file");
}

// Closes the descriptor on every way out.
class Descriptor
{
public:
    explicit Descriptor(int Fd) : Fd(Fd) {}
    ~Descriptor()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int Get() const { return Fd; }

private:
    int Fd;
};

#endif

} // namespace

#ifdef Q_OS_UNIX

ProjectFileText ReadProjectFile(const QString &Path)
{
    const QByteArray native = QFile::encodeName(Path);
    // The mode is looked at before the file is opened: opening a serial port
    // resets the board on it, and opening a pipe without a writer can wait.
    struct stat status = {};
    if (::stat(native.constData(), &status) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return {};
        return Unreadable(ErrorText(error));
    }
    if (!S_ISREG(status.st_mode))
        return Unreadable(NotAFile(status.st_mode));
    if (status.st_size > MaxProjectFileBytes)
        return Unreadable(TooLarge(status.st_size));

    // Non-blocking in case the file was swapped for a pipe since; the mode
    // of what was opened is checked again.
    const Descriptor file(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.Get() < 0)
        return Unreadable(ErrorText(errno));
    if (::fstat(file.Get(), &status) != 0)
        return Unreadable(ErrorText(errno));
    if (!S_ISREG(status.st_mode))
        return Unreadable(NotAFile(status.st_mode));

    // Room for one byte more than the file holds tells a file that grows
    // meanwhile; it may grow up to one byte beyond the limit.
    QByteArray bytes(status.st_size + 1, Qt::Uninitialized);
    qsizetype done = 0;
    for (;;) {
        if (done == bytes.size()) {
            if (done > MaxProjectFileBytes)
                break;
            bytes.resize(std::min<qsizetype>(2 * done, MaxProjectFileBytes + 1));
        }
        const ssize_t got = ::read(file.Get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Unreadable(ErrorText(errno));
        if (got == 0)
            break;
        done += got;
    }
    if (done > MaxProjectFileBytes)
        return Unreadable(TooLarge(done));
    bytes.truncate(done);
    return Decoded(bytes);
}

std::optional<qint64> RegularFileSize(const QString &Path)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(Path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return status.st_size;
}

#else

ProjectFileText ReadProjectFile(const QString &Path)
{
    const QFileInfo info(Path);
    if (!info.exists())
        return {};
    if (info.isDir())
        return Unreadable(QStringLiteral("it is a folder, not a file"));
    if (!info.isFile())
        return Unreadable(QStringLiteral("it is not a regular file"));
    if (info.size() > MaxProjectFileBytes)
        return Unreadable(TooLarge(info.size()));
    QFile file(Path);
    if (!file.open(QIODevice::ReadOnly))
        return Unreadable(file.errorString());
    const QByteArray bytes = file.read(MaxProjectFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return Unreadable(file.errorString());
    if (bytes.size() > MaxProjectFileBytes)
        return Unreadable(TooLarge(bytes.size()));
    return Decoded(bytes);
}

std::optional<qint64> RegularFileSize(const QString &Path)
{
    const QFileInfo info(Path);
    if (!info.isFile())
        return std::nullopt;
    return info.size();
}

#endif
