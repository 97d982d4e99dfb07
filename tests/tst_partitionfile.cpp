#include "FileFaults.h"
#include "PartitionError.h"
#include "PartitionFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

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

#ifdef Q_OS_LINUX
// What is no regular file, for the reader and the writer: a "kind" that
// FileFaults::MakeNode makes, and the reason given for refusing it.
void NodeRows()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("FIFO") << "fifo"
                          << "it is a FIFO (named pipe), not a regular file";
    QTest::newRow("socket") << "socket"
                            << "it is a socket, not a regular file";
    QTest::newRow("device") << "device"
                            << "it is a device, not a regular file";
}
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
        QTest::newRow("a folder") << "." << qint64(-1) << "it is a folder, not a regular file";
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

#ifdef Q_OS_LINUX
    // Only a regular file is read. A FIFO is refused at once, not waited on
    // until something writes to it; so are a socket and a device.
    void readRefusesWhatIsNoRegularFile_data()
    {
        NodeRows();
    }
    void readRefusesWhatIsNoRegularFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir local;
        QString path = local.filePath("partitions.csv");
        if (kind == "device")
            path = "/dev/null";
        else
            QVERIFY(FileFaults::MakeNode(kind, path));
        QString error;
        QVERIFY2(FileFaults::EndsWithoutWaiting(
                     path, [&] { error = ErrorOf([&] { ReadPartitionFile(path); }); }),
                 "the read waited for a writer");
        QCOMPARE(error, "The partition table could not be read from " + path + ": " + reason);
    }

    // Save replaces a regular file, or the one a link leads to, and nothing
    // else: what stands there stays as it was and nothing is written beside
    // it.
    void saveRefusesWhatIsNoRegularFile_data()
    {
        NodeRows();
        QTest::newRow("folder") << "folder"
                                << "it is a folder, not a regular file";
        QTest::newRow("loop of links") << "loop"
                                       << "it is a symbolic link that leads round in a loop";
        QTest::newRow("link to a FIFO") << "link to fifo"
                                        << "it is a FIFO (named pipe), not a regular file";
    }
    void saveRefusesWhatIsNoRegularFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir local;
        const QString path = local.filePath("partitions.csv");
        QString kindThere = kind;
        if (kind == "folder") {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == "link to fifo") {
            QVERIFY(FileFaults::MakeNode("fifo", local.filePath("fifo")));
            QVERIFY(QFile::link("fifo", path));
            kindThere = "link";
        } else if (!FileFaults::MakeNode(kind, path)) {
            QSKIP("only a privileged user can make a device node");
        }
        if (kind == "loop")
            kindThere = "link";
        const QStringList before =
            QDir(local.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);

        const QString error = ErrorOf([&] { WritePartitionFile(path, "nvs, data, nvs\n"); });
        QCOMPARE(error, "The partition table could not be saved to " + path + ": " + reason);
        QCOMPARE(FileFaults::KindAt(path), kindThere);
        QCOMPARE(
            QDir(local.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            before);
    }

    // A link is followed as the system follows it, also through a linked
    // folder and "..", and stays a link; the file it leads to is replaced
    // and keeps its mode.
    void saveFollowsALinkToItsFile()
    {
        QTemporaryDir local;
        QVERIFY(QDir(local.path()).mkpath("real/deep"));
        QVERIFY(QDir(local.path()).mkpath("links"));
        const QString target = local.filePath("real/table.csv");
        const QString decoy = local.filePath("links/table.csv");
        QVERIFY(WriteBytes(target, "old\n"));
        QVERIFY(WriteBytes(decoy, "not this one\n"));
        QVERIFY(
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        const int mode = FileFaults::ModeOf(target);
        QVERIFY(QFile::link("../real/deep", local.filePath("links/deep")));
        const QString link = local.filePath("links/partitions.csv");
        QVERIFY(QFile::link("deep/../table.csv", link));
        QCOMPARE(ReadPartitionFile(link), QByteArray("old\n"));

        WritePartitionFile(link, "new\n");
        QCOMPARE(Contents(target), QByteArray("new\n"));
        QCOMPARE(Contents(decoy), QByteArray("not this one\n"));
        QCOMPARE(FileFaults::KindAt(link), QString("link"));
        QCOMPARE(FileFaults::ModeOf(target), mode);
    }

    // The last step of a save, putting the new file in the old one's place,
    // can fail, as it does for a file mounted on its own (a container's bind
    // mount): the save says so, and the old file stays with nothing beside
    // it. The mount is made in a namespace of a child process.
    void failedReplaceIsReported()
    {
        QProcess probe;
        probe.start("unshare", {"--user", "--map-root-user", "--mount", "true"});
        if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit ||
            probe.exitCode() != 0)
            QSKIP("no user and mount namespace can be made here");

        QTemporaryDir local;
        const QString path = local.filePath("partitions.csv");
        const QString mounted = local.filePath("mounted.csv");
        QVERIFY(WriteBytes(path, "# the user's own table\n"));
        QVERIFY(WriteBytes(mounted, "# mounted on it\n"));
        QProcess child;
        child.start("unshare", {"--user", "--map-root-user", "--mount", "sh", "-c",
                                "mount --bind \"$1\" \"$2\" && exec \"$3\" --save \"$2\"", "sh",
                                mounted, path, QCoreApplication::applicationFilePath()});
        QVERIFY(child.waitForFinished(60000));
        const QString said = QString::fromUtf8(child.readAllStandardOutput());
        const QString head = "The partition table could not be saved to " + path + ": ";
        QVERIFY2(said.startsWith(head) && said.size() > head.size(),
                 qPrintable(said + child.readAllStandardError()));
        QCOMPARE(child.exitCode(), 1);
        QCOMPARE(Contents(path), QByteArray("# the user's own table\n"));
        QCOMPARE(QDir(local.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList({"mounted.csv", "partitions.csv"}));
    }
#endif

    void readsAFileOfExactlyTheLimit()
    {
        const QString path = Dir.filePath("limit.csv");
        QVERIFY(WriteBytes(path, QByteArray(MaxPartitionFileBytes, '#')));
        QCOMPARE(ReadPartitionFile(path).size(), MaxPartitionFileBytes);
    }
};

int main(int argc, char **argv)
{
    // The child of failedReplaceIsReported: saves a table to the path given
    // and prints the error, or "saved".
    if (argc == 3 && qstrcmp(argv[1], "--save") == 0) {
        try {
            WritePartitionFile(QString::fromLocal8Bit(argv[2]), "nvs, data, nvs\n");
        } catch (const PartitionError &Error) {
            std::fputs(Error.what(), stdout);
            return 1;
        }
        std::fputs("saved", stdout);
        return 0;
    }
    QCoreApplication App(argc, argv);
    TestPartitionFile Test;
    return QTest::qExec(&Test, argc, argv);
}
#include "tst_partitionfile.moc"
