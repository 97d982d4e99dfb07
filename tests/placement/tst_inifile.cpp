#include "FileFaults.h"
#include "IniFile.h"
#include "Registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray ReadAll(const QString &Path)
{
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

// Text in one of the encodings an INI file comes in: "utf8", "utf8bom",
// "utf16lebom", "utf16bebom".
QByteArray Encode(const QString &Text, const QString &Encoding)
{
    if (Encoding.startsWith("utf8"))
        return (Encoding == "utf8bom" ? QByteArray("\xef\xbb\xbf") : QByteArray()) + Text.toUtf8();
    const bool BigEndian = Encoding == "utf16bebom";
    QByteArray Bytes = BigEndian ? "\xfe\xff" : "\xff\xfe";
    for (const QChar C : Text) {
        const char High = char(C.unicode() >> 8), Low = char(C.unicode() & 0xff);
        Bytes += BigEndian ? High : Low;
        Bytes += BigEndian ? Low : High;
    }
    return Bytes;
}

} // namespace

class TestIniFile : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir FDir;

private slots:
    void init() { qputenv("XDG_CONFIG_HOME", FDir.path().toUtf8()); }

    // Writes change only their own line; other sections, comments and
    // entries stay as they were.
    void writesKeepTheRestOfTheFile()
    {
        const QString Path = FDir.filePath("keep.ini");
        QFile File(Path);
        QVERIFY(File.open(QIODevice::WriteOnly));
        File.write("; settings\r\n[Other]\r\nTop=1\r\n\r\n[form1]\r\nwidth = 10\r\nColour=red\r\n");
        File.close();

        IniFile Ini(Path);
        Ini.WriteInteger("Form1", "Width", 925);
        Ini.WriteInteger("Form1", "Top", -116);
        Ini.WriteInteger("New", "Left", 3);
        QCOMPARE(ReadAll(Path),
                 QByteArray("; settings\r\n[Other]\r\nTop=1\r\n\r\n[form1]\r\nWidth=925\r\n"
                            "Colour=red\r\nTop=-116\r\n[New]\r\nLeft=3\r\n"));
        QCOMPARE(Ini.ReadInteger("FORM1", "width", 0), 925);
        QCOMPARE(Ini.ReadInteger("Form1", "Top", 0), -116);
        QCOMPARE(Ini.ReadInteger("Other", "Top", 0), 1);
    }

    // Text in another encoding, a byte order mark and a missing last line
    // break stay as they were.
    void foreignBytesStayAsTheyWere()
    {
        const QString Path = FDir.filePath("latin1.ini");
        QFile File(Path);
        QVERIFY(File.open(QIODevice::WriteOnly));
        File.write("\xef\xbb\xbf[Fran\xe7"
                   "ais]\nNom=Gr\xfc\xdf\n[Form1]\nTop=1");
        File.close();

        IniFile Ini(Path);
        Ini.WriteInteger("Form1", "Left", 2);
        Ini.WriteInteger("Form1", "Top", 5);
        QCOMPARE(ReadAll(Path), QByteArray("\xef\xbb\xbf[Fran\xe7"
                                           "ais]\nNom=Gr\xfc\xdf\n[Form1]\nTop=5\nLeft=2\n"));
        QCOMPARE(Ini.ReadInteger("Form1", "Top", 0), 5);
    }

    // A file as other systems and editors write it: lines that end in CR
    // alone, a UTF-8 byte order mark before the first section, UTF-16 text.
    // Its first section is read, and a write changes its lines in its own
    // encoding and line breaks.
    void readsAndWritesTheFormOfTheFile_data()
    {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("lineBreak");
        QTest::newRow("CR alone") << "utf8"
                                  << "\r";
        QTest::newRow("UTF-8 with BOM") << "utf8bom"
                                        << "\n";
        QTest::newRow("UTF-16 LE") << "utf16lebom"
                                   << "\r\n";
        QTest::newRow("UTF-16 BE") << "utf16bebom"
                                   << "\n";
    }
    void readsAndWritesTheFormOfTheFile()
    {
        QFETCH(QString, encoding);
        QFETCH(QString, lineBreak);
        const QString Path = FDir.filePath("form.ini");
        const QString Before = "[Form1]\nTop=1\n\n[Gr\u00fc\u00dfe]\nName=Zo\u00eb \U0001F600\n";
        QFile File(Path);
        QVERIFY(File.open(QIODevice::WriteOnly));
        File.write(Encode(QString(Before).replace("\n", lineBreak), encoding));
        File.close();

        IniFile Ini(Path);
        QCOMPARE(Ini.ReadInteger("Form1", "Top", 0), 1);
        Ini.WriteInteger("Form1", "Top", 5);
        Ini.WriteInteger("Form1", "Left", 3);
        Ini.WriteInteger("Gr\u00fc\u00dfe", "Width", 7);
        const QString After =
            "[Form1]\nTop=5\nLeft=3\n\n[Gr\u00fc\u00dfe]\nName=Zo\u00eb \U0001F600\n"
            "Width=7\n";
        QCOMPARE(ReadAll(Path), Encode(QString(After).replace("\n", lineBreak), encoding));
        QCOMPARE(Ini.ReadInteger("Gr\u00fc\u00dfe", "Width", 0), 7);
    }

#ifdef Q_OS_LINUX
    // A file that cannot be read may hold other programs' entries: it reads
    // as empty, without waiting on a FIFO, and it is never written over.
    void fileThatCannotBeReadIsNeverWritten_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("no read permission") << "unreadable";
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("loop of links") << "loop";
    }
    void fileThatCannotBeReadIsNeverWritten()
    {
        QFETCH(QString, kind);
        QTemporaryDir Local;
        const QString Path = Local.filePath("app.ini");
        const QByteArray Entries = "[Other]\nKey=1\n";
        if (kind == "unreadable") {
            QFile File(Path);
            QVERIFY(File.open(QIODevice::WriteOnly));
            File.write(Entries);
            File.close();
            QVERIFY(QFile::setPermissions(Path, QFile::WriteOwner));
        } else {
            QVERIFY(FileFaults::MakeNode(kind, Path));
        }

        bool Readable = false, Raised = false;
        int Read = 0;
        const auto ReadAndWrite = [&] {
            const FileFaults::WithoutReadOverride Plain;
            if (kind == "unreadable")
                Readable = !Plain.Active() || QFile(Path).open(QIODevice::ReadOnly);
            IniFile Ini(Path);
            Read = Ini.ReadInteger("Other", "Key", 77);
            try {
                Ini.WriteInteger("Form1", "Top", 5);
            } catch (const EIniFileException &) {
                Raised = true;
            }
        };
        QVERIFY2(FileFaults::EndsWithoutWaiting(Path, ReadAndWrite), "the file was waited on");
        if (Readable)
            QSKIP("a file cannot be made unreadable here");
        QCOMPARE(Read, 77);
        QVERIFY(Raised);
        QCOMPARE(FileFaults::KindAt(Path), kind == "loop"   ? QString("link")
                                           : kind == "fifo" ? QString("fifo")
                                                            : QString("file"));
        if (kind == "unreadable") {
            QCOMPARE(FileFaults::ModeOf(Path), 0200);
            QVERIFY(QFile::setPermissions(Path, QFile::ReadOwner | QFile::WriteOwner));
            QCOMPARE(ReadAll(Path), Entries);
        }
    }
#endif

    // Two programs writing at the same moment: every entry of both survives.
    void concurrentWritersKeepEachOthersEntries()
    {
        const int Count = 40;
        const QString Path = FDir.filePath("race.ini");
        QProcess A, B;
        const QString Self = QCoreApplication::applicationFilePath();
        A.start(Self, {"--writer", Path, "A", QString::number(Count)});
        B.start(Self, {"--writer", Path, "B", QString::number(Count)});
        QVERIFY(A.waitForFinished(120000));
        QVERIFY(B.waitForFinished(120000));
        QCOMPARE(A.exitCode(), 0);
        QCOMPARE(B.exitCode(), 0);
        const IniFile Ini(Path);
        for (const char *Prefix : {"A", "B"}) {
            for (int I = 0; I < Count; ++I)
                QCOMPARE(Ini.ReadInteger("Race", Prefix + QString::number(I), -1), I);
        }
    }

    // The thread that holds the settings lock for a registry session does
    // not wait for itself.
    void writeWhileTheThreadHoldsTheLock()
    {
        const QString Path = FDir.filePath("nested.ini");
        const RegistrySession Session(RegistrySession::Write);
        IniFile(Path).WriteInteger("Form1", "Top", 7);
        QCOMPARE(IniFile(Path).ReadInteger("Form1", "Top", 0), 7);
    }

    void readsFallBackToTheDefault_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("no file") << QByteArray();
        QTest::newRow("other section") << QByteArray("[Other]\nWidth=5\n");
        QTest::newRow("no entry") << QByteArray("[Form1]\nHeight=5\n");
        QTest::newRow("not a number") << QByteArray("[Form1]\nWidth=abc\n");
        QTest::newRow("number with text") << QByteArray("[Form1]\nWidth=12px\n");
        QTest::newRow("beyond 32 bits") << QByteArray("[Form1]\nWidth=4294967296\n");
        QTest::newRow("empty") << QByteArray("[Form1]\nWidth=\n");
    }
    void readsFallBackToTheDefault()
    {
        QFETCH(QByteArray, content);
        const QString Path = FDir.filePath("defaults.ini");
        QFile::remove(Path);
        if (!content.isEmpty()) {
            QFile File(Path);
            QVERIFY(File.open(QIODevice::WriteOnly));
            File.write(content);
        }
        QCOMPARE(IniFile(Path).ReadInteger("Form1", "Width", 77), 77);
    }

    void failedWriteNamesTheFile()
    {
        const QString Path = FDir.filePath("missing/folder/app.ini");
        IniFile Ini(Path);
        try {
            Ini.WriteInteger("Form1", "Top", 1);
            QFAIL("a write into a missing folder passed");
        } catch (const EIniFileException &Error) {
            QCOMPARE(QString::fromUtf8(Error.what()), "Unable to write to " + Path);
        }
    }

    // A name that would change the structure of the file is not written.
    void namesThatWouldBreakTheFileAreRefused_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("ident");
        QTest::newRow("line break in section") << "A\n[B"
                                               << "Top";
        QTest::newRow("bracket in section") << "A]"
                                            << "Top";
        QTest::newRow("equals in entry") << "A"
                                         << "x=y";
        QTest::newRow("line break in entry") << "A"
                                             << "x\ny";
        QTest::newRow("empty entry") << "A"
                                     << "";
    }
    void namesThatWouldBreakTheFileAreRefused()
    {
        QFETCH(QString, section);
        QFETCH(QString, ident);
        const QString Path = FDir.filePath("refuse.ini");
        IniFile Ini(Path);
        QVERIFY_THROWS_EXCEPTION(EIniFileException, Ini.WriteInteger(section, ident, 1));
        QVERIFY(!QFile::exists(Path));
    }
};

int main(int argc, char **argv)
{
    // The child process of the concurrency test: writes Count entries, one
    // write each.
    if (argc == 5 && qstrcmp(argv[1], "--writer") == 0) {
        IniFile Ini(QString::fromLocal8Bit(argv[2]));
        const QString Prefix = QString::fromLocal8Bit(argv[3]);
        try {
            for (int I = 0; I < QByteArray(argv[4]).toInt(); ++I)
                Ini.WriteInteger("Race", Prefix + QString::number(I), I);
        } catch (const std::exception &) {
            return 3;
        }
        return 0;
    }
    QCoreApplication App(argc, argv);
    TestIniFile Test;
    return QTest::qExec(&Test, argc, argv);
}
#include "tst_inifile.moc"
