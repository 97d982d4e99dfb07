#include "PartitionError.h"
#include "PartitionFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

QByteArray Contents(const QString &Path)
{
    QFile file(Path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool WriteBytes(const QString &Path, const QByteArray &Bytes)
{
    QFile file(Path);
    return file.open(QIODevice::WriteOnly) && file.write(Bytes) == Bytes.size();
}

QString ErrorOf(const std::function<void()> &Run)
{
    try {
        Run();
    } catch (const PartitionError &Error) {
        return QString::fromUtf8(Error.what());
    }
    return {};
}

#ifdef Q_OS_UNIX
// While it lives, files of this process cannot grow beyond Bytes, as on a
// full disk; writing further fails instead of raising a signal.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t Bytes)
    {
        getrlimit(RLIMIT_FSIZE, &FSaved);
        FSavedHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = FSaved;
        limit.rlim_cur = Bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &FSaved);
        std::signal(SIGXFSZ, FSavedHandler);
    }

private:
    rlimit FSaved{};
    void (*FSavedHandler)(int) = nullptr;
};
#endif

} // namespace

class TestPartitionFile : public QObject
{
    Q_OBJECT

    QTemporaryDir Dir;

private slots:
    void init() { QVERIFY(Dir.isValid()); }

    void savedTextHasLfLineEnds()
    {
        const QStringList lines = {"# Name   | Type", "nvs      , data",
                                   "fw  , app  # za\u017C\u00F3\u0142\u0107"};
        const QString path = Dir.filePath("partitions.csv");
        WritePartitionFile(path, PartitionFileText(lines));
        QCOMPARE(Contents(path), lines.join('\n').toUtf8() + '\n');
        QCOMPARE(ReadPartitionFile(path), Contents(path));
        QCOMPARE(PartitionFileText({}), QString());
    }

    void savesBytesAsTheyAre()
    {
        const QByteArray bytes =
            QByteArray("\xAA\x50\x01\x02\0\x90\0\0\r\n\x1A", 11) + QByteArray(0xC00 - 11, '\xFF');
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("partition-table.bin");
        WritePartitionFileBytes(path, bytes);
        QCOMPARE(Contents(path), bytes);
    }

    void saveReplacesAnExistingFile()
    {
        const QString path = Dir.filePath("partitions.csv");
        QVERIFY(WriteBytes(path, "an older and much longer table\n\n\n"));
        WritePartitionFile(path, "new\n");
        QCOMPARE(Contents(path), QByteArray("new\n"));
    }

    void failedSaveNamesThePathAndKeepsTheOldFile()
    {
        const QString path = Dir.filePath("partitions.csv");
        const QByteArray old = "# the user's own table\n";
        QVERIFY(WriteBytes(path, old));
        const QString notAFolder = Dir.filePath("partitions.csv/partitions.csv");
        const QString error = ErrorOf([&] { WritePartitionFile(notAFolder, "x\n"); });
        QVERIFY2(error.startsWith("The partition table could not be saved to " + notAFolder + ": "),
                 qPrintable(error));
        QVERIFY(error.size() >
                QString("The partition table could not be saved to " + notAFolder + ": ").size());
#ifdef Q_OS_UNIX
        // A disk that fills up while the table is written.
        QString fullDisk;
        {
            FileSizeLimit limit(4);
            fullDisk = ErrorOf([&] { WritePartitionFile(path, QString(4096, 'x')); });
        }
        QVERIFY2(fullDisk.startsWith("The partition table could not be saved to " + path + ": "),
                 qPrintable(fullDisk));
#endif
        QCOMPARE(Contents(path), old);
        QCOMPARE(QDir(Dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"partitions.csv"});
    }

    void readRefusals_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << "missing.csv" << qint64(-1) << "";
        QTest::newRow("over 1 MiB")
            << "big.csv" << MaxPartitionFileBytes + 1
            << "the file is larger than 1 MiB, too large for a partition table";
        QTest::newRow("a folder") << "." << qint64(-1) << "";
    }
    void readRefusals()
    {
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(QString, reason);
        const QString path = Dir.filePath(name);
        if (size >= 0)
            QVERIFY(WriteBytes(path, QByteArray(size, '#')));
        const QString error = ErrorOf([&] { ReadPartitionFile(path); });
        const QString head = "The partition table could not be read from " + path + ": ";
        QVERIFY2(error.startsWith(head) && error.size() > head.size(), qPrintable(error));
        if (!reason.isEmpty())
            QCOMPARE(error.mid(head.size()), reason);
    }

    // A dump of a board's flash from the table to the flash's end: the start
    // is enough to hold the table.
    void readsTheStartOfALargeFlashDump()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("flash.bin");
        const QByteArray table = QByteArray("\xAA\x50\x01\x02", 4) + QByteArray(28, '\0');
        QVERIFY(WriteBytes(path, table + QByteArray(2 * MaxPartitionFileBytes, '\x5A')));
        const QByteArray read = ReadPartitionFile(path);
        QCOMPARE(read.size(), MaxPartitionFileBytes);
        QVERIFY(read.startsWith(table));
    }

    void readsAFileOfExactlyTheLimit()
    {
        const QString path = Dir.filePath("limit.csv");
        QVERIFY(WriteBytes(path, QByteArray(MaxPartitionFileBytes, '#')));
        QCOMPARE(ReadPartitionFile(path).size(), MaxPartitionFileBytes);
    }
};

QTEST_GUILESS_MAIN(TestPartitionFile)
#include "tst_partitionfile.moc"
