#include "PartitionFile.h"

#include "PartitionBinary.h"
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

void WritePartitionFileBytes(const QString &Path, const QByteArray &Bytes)
{
    QSaveFile file(Path);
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
    QFile file(Path);
    if (!file.open(QIODevice::ReadOnly))
        OpenFailed(Path, file.errorString());
    // One byte more than allowed tells a file that is too large, also one
    // whose size the file system does not report (a pipe).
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
