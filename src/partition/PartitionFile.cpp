#include "PartitionFile.h"

#include "PartitionError.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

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

} // namespace

QString PartitionFileText(const QStringList &Lines)
{
    QString text;
    for (const QString &line : Lines)
        text += line + QLatin1Char('\n');
    return text;
}

void WritePartitionFile(const QString &Path, const QString &Text)
{
    QSaveFile file(Path);
    // Unbuffered, so that a write the disk cannot take shows at once; a
    // buffered one can fail at the commit without a word.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        SaveFailed(Path, file.errorString());
    const QByteArray bytes = Text.toUtf8();
    for (qsizetype done = 0; done < bytes.size();) {
        const qint64 written = file.write(bytes.constData() + done, bytes.size() - done);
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

QByteArray ReadPartitionFile(const QString &Path)
{
    QFile file(Path);
    if (!file.open(QIODevice::ReadOnly))
        OpenFailed(Path, file.errorString());
    // One byte more than allowed tells a file that is too large, also one
    // whose size the file system does not report (a pipe).
    const QByteArray bytes = file.read(MaxPartitionFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        OpenFailed(Path, file.errorString());
    if (bytes.size() > MaxPartitionFileBytes)
        OpenFailed(Path, QStringLiteral("the file is larger than 1 MiB, too large for a "
                                        "partition table"));
    return bytes;
}
