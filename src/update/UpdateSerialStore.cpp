#include "UpdateSerialStore.h"

#include "UpdateDescription.h"
#include "UpdateError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

constexpr qint64 MaxStoreSize = 64 * 1024;
constexpr int LockWaitMs = 5000;

[[noreturn]] void Fail(const QString &Reason)
{
    throw UpdateError(Reason.toStdString());
}

} // namespace

FileSerialStore::FileSerialStore(QString Path) : FPath(std::move(Path)) {}

QHash<QByteArray, quint64> FileSerialStore::HighestSerials() const
{
    QHash<QByteArray, quint64> Serials;
    QFile File(FPath);
    if (!File.exists())
        return Serials;
    if (!File.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("The update serial file %1 cannot be read: %2")
                 .arg(QDir::toNativeSeparators(FPath), File.errorString()));
    const QByteArray Text = File.read(MaxStoreSize + 1);
    bool Valid = Text.size() <= MaxStoreSize;
    for (const QByteArray &Line : Text.split('\n')) {
        const QList<QByteArray> Fields = Line.simplified().split(' ');
        bool Number = false;
        if (Fields.size() == 1) {
            // A blank line, or the earlier format's one serial that named no
            // key; the program's own serial stands in for that one.
            Fields[0].toULongLong(&Number);
            if (Fields[0].isEmpty() || Number)
                continue;
        }
        const QByteArray Key =
            Fields.size() == 2
                ? QByteArray::fromBase64(Fields[0], QByteArray::AbortOnBase64DecodingErrors)
                : QByteArray();
        const quint64 Serial = Fields.size() == 2 ? Fields[1].toULongLong(&Number) : 0;
        if (Key.isEmpty() || !Number) {
            Valid = false;
            break;
        }
        Serials.insert(Key, std::max(Serials.value(Key), Serial));
    }
    if (!Valid)
        Fail(QStringLiteral("The update serial file %1 is damaged; remove it to go on.")
                 .arg(QDir::toNativeSeparators(FPath)));
    return Serials;
}

void FileSerialStore::RecordSerial(const QByteArray &Key, quint64 Serial)
{
    const QString Folder = QFileInfo(FPath).absolutePath();
    const auto CannotKeep = [&](const QString &Why) {
        Fail(QStringLiteral("The update serial cannot be kept in %1: %2")
                 .arg(QDir::toNativeSeparators(FPath), Why));
    };
    if (!QDir().mkpath(Folder))
        CannotKeep(QStringLiteral("the folder cannot be made."));
    // Two programs checking at once must not lower each other's serial.
    QLockFile Lock(FPath + QStringLiteral(".lock"));
    if (!Lock.tryLock(LockWaitMs))
        CannotKeep(QStringLiteral("it stays locked."));
    QHash<QByteArray, quint64> Serials = HighestSerials();
    if (Serial <= Serials.value(Key))
        return;
    Serials.insert(Key, Serial);

    QList<QByteArray> Keys = Serials.keys();
    std::sort(Keys.begin(), Keys.end());
    QByteArray Text;
    for (const QByteArray &Each : Keys)
        Text += Each.toBase64() + ' ' + QByteArray::number(Serials.value(Each)) + '\n';
    QSaveFile File(FPath);
    if (!File.open(QIODevice::WriteOnly) || File.write(Text) != Text.size() || !File.commit())
        CannotKeep(File.errorString());
}

QString FileSerialStore::DefaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' +
           QString::fromLatin1(ProductName) + QStringLiteral("/update-serial");
}
