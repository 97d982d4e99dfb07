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

void WriteAll(const QString &Path, const QByteArray &Bytes)
{
    QDir().mkpath(QFileInfo(Path).absolutePath());
    QFile File(Path);
    QVERIFY(File.open(QIODevice::WriteOnly));
    File.write(Bytes);
}

// The child process of the concurrency test: writes Count values, each with
// its own open, write and close, as the placement save does.
int RunWriter(const QString &Prefix, int Count)
{
    for (int I = 0; I < Count; ++I) {
        Registry Reg;
        if (!Reg.OpenKey(QStringLiteral("\\Software\\Race"), true))
            return 2;
        try {
            Reg.WriteString(Prefix + QString::number(I), QString::number(I));
        } catch (const std::exception &) {
            return 3;
        }
    }
    return 0;
}

} // namespace

class TestRegistry : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir *FConfig = nullptr;

private slots:
    void init()
    {
        FConfig = new QTemporaryDir;
        QVERIFY(FConfig->isValid());
        qputenv("XDG_CONFIG_HOME", FConfig->path().toUtf8());
    }
    void cleanup()
    {
        delete FConfig;
        FConfig = nullptr;
    }

    void hivePathFollowsXdgConfigHome()
    {
        QCOMPARE(Registry::HivePath(), FConfig->path() + "/kiv-registry/HKEY_CURRENT_USER.reg");
        qputenv("XDG_CONFIG_HOME", "relative/dir");
        QCOMPARE(Registry::HivePath(),
                 QDir::homePath() + "/.config/kiv-registry/HKEY_CURRENT_USER.reg");
    }

    // The file is a registry export a person can read, with both value types
    // and regedit's escapes, and reads back to the same values.
    void fileFormatAndRoundTrip()
    {
        Registry Reg;
        QVERIFY(Reg.OpenKey("\\Software\\Kiv\\Form1", true));
        Reg.WriteString("Width", "925");
        Reg.WriteInteger("x", 1);
        Reg.WriteString("Path \"quoted\"", "C:\\Tools\\Tool.exe");
        Reg.WriteInteger("minus", -2);
        Reg.WriteString("lines", "one\ntwo");
        Reg.WriteString("", "default");
        Reg.CloseKey();

        QCOMPARE(ReadAll(Registry::HivePath()),
                 QByteArray("Windows Registry Editor Version 5.00\n"
                            "\n[Software]\n"
                            "\n[Software\\Kiv]\n"
                            "\n[Software\\Kiv\\Form1]\n"
                            "\"Width\"=\"925\"\n"
                            "\"x\"=dword:00000001\n"
                            "\"Path \\\"quoted\\\"\"=\"C:\\\\Tools\\\\Tool.exe\"\n"
                            "\"minus\"=dword:fffffffe\n"
                            "\"lines\"=hex(1):6f,00,6e,00,65,00,0a,00,74,00,77,00,6f,00,00,00\n"
                            "@=\"default\"\n"));

        Registry Again;
        QVERIFY(Again.OpenKeyReadOnly("\\Software\\Kiv\\Form1"));
        QCOMPARE(Again.GetDataType("Width"), Registry::DataType::String);
        QCOMPARE(Again.ReadString("Width"), QString("925"));
        QCOMPARE(Again.GetDataType("x"), Registry::DataType::DWord);
        QCOMPARE(Again.ReadInteger("x"), 1);
        QCOMPARE(Again.ReadInteger("minus"), -2);
        QCOMPARE(Again.ReadString("Path \"quoted\""), QString("C:\\Tools\\Tool.exe"));
        QCOMPARE(Again.ReadString("lines"), QString("one\ntwo"));
        QCOMPARE(Again.ReadString(""), QString("default"));
    }

    // A file exported by regedit: UTF-16 with BOM, CRLF, the root named in
    // the section, a REG_SZ given as bytes over continued lines, a binary
    // value that is kept with its type.
    void readsRegeditExport()
    {
        const QString Text = "Windows Registry Editor Version 5.00\r\n\r\n"
                             "; exported\r\n"
                             "[HKEY_CURRENT_USER\\Software\\Tool\\Form1]\r\n"
                             "\"maximized\"=\"2\"\r\n"
                             "\"Name\"=hex(1):41,00,\\\r\n  42,00,00,00\r\n"
                             "\"Blob\"=hex:01,ff\r\n";
        QByteArray Utf16("\xff\xfe");
        for (const QChar C : Text) {
            Utf16 += char(C.unicode() & 0xff);
            Utf16 += char(C.unicode() >> 8);
        }
        WriteAll(Registry::HivePath(), Utf16);

        Registry Reg;
        QVERIFY(Reg.OpenKey("\\Software\\Tool\\Form1", false));
        QCOMPARE(Reg.ReadString("maximized"), QString("2"));
        QCOMPARE(Reg.ReadString("Name"), QString("AB"));
        QCOMPARE(Reg.GetDataType("Blob"), Registry::DataType::Other);
        Reg.WriteString("Width", "800");
        QVERIFY(ReadAll(Registry::HivePath()).contains("\"Blob\"=hex:01,ff\n"));
        QVERIFY(!QFile::exists(Registry::HivePath() + ".bad"));
    }

    // A REG_DWORD of other than four bytes is no number; it keeps its bytes
    // when the hive is written back.
    void dwordOfWrongLengthKeepsItsBytes()
    {
        WriteAll(Registry::HivePath(), "Windows Registry Editor Version 5.00\n\n"
                                       "[Software\\App]\n"
                                       "\"Short\"=hex(4):01,02\n"
                                       "\"Long\"=hex(4):01,02,03,04,05\n");
        Registry Reg;
        QVERIFY(Reg.OpenKey("\\Software\\App", false));
        Reg.WriteString("Width", "1");
        const QByteArray File = ReadAll(Registry::HivePath());
        QVERIFY2(File.contains("\"Short\"=hex(4):01,02\n"), File.constData());
        QVERIFY2(File.contains("\"Long\"=hex(4):01,02,03,04,05\n"), File.constData());
    }

    void keysAndNamesIgnoreCaseButKeepSpelling()
    {
        Registry Reg;
        QVERIFY(Reg.OpenKey("\\Software\\MyApp\\Form1", true));
        Reg.WriteString("Width", "1");
        Reg.CloseKey();
        QVERIFY(Reg.OpenKey("software\\MYAPP\\form1\\", false));
        QCOMPARE(Reg.ReadString("WIDTH"), QString("1"));
        Reg.WriteString("width", "2");
        QVERIFY(Reg.OpenKeyReadOnly("\\Software"));
        QVERIFY(Reg.OpenKey("MyApp", false)); // below the open key
        QCOMPARE(Reg.CurrentPath(), QString("Software\\MyApp"));
        const QByteArray File = ReadAll(Registry::HivePath());
        QVERIFY(File.contains("[Software\\MyApp\\Form1]\n\"Width\"=\"2\"\n"));
        QVERIFY(!File.contains("width"));
    }

    void missingKeysValuesAndWrongTypes()
    {
        Registry Reg;
        QVERIFY(!Reg.OpenKey("\\Software\\Nothing", false));
        QVERIFY(!QFile::exists(Registry::HivePath()));
        QVERIFY_THROWS_EXCEPTION(ERegistryException, Reg.WriteString("a", "b"));

        QVERIFY(Reg.OpenKey("\\Software\\Some", true));
        Reg.WriteInteger("dw", 5);
        Reg.WriteString("sz", "5");
        QCOMPARE(Reg.ReadString("missing"), QString());
        QCOMPARE(Reg.GetDataType("missing"), Registry::DataType::None);
        try {
            Reg.ReadString("dw");
            QFAIL("a REG_DWORD read as text");
        } catch (const ERegistryException &Error) {
            QCOMPARE(QString(Error.what()), QString("Invalid data type for 'dw'"));
        }
        try {
            Reg.ReadInteger("sz");
            QFAIL("a REG_SZ read as a number");
        } catch (const ERegistryException &Error) {
            QCOMPARE(QString(Error.what()), QString("Invalid data type for 'sz'"));
        }
        try {
            Reg.ReadInteger("missing");
            QFAIL("a missing number read");
        } catch (const ERegistryException &Error) {
            QCOMPARE(QString(Error.what()), QString("Failed to get data for 'missing'"));
        }
        QVERIFY(Reg.DeleteValue("sz"));
        QVERIFY(!Reg.DeleteValue("sz"));
        QVERIFY(!Reg.ValueExists("sz"));

        QVERIFY(Reg.OpenKeyReadOnly("\\Software\\Some"));
        QVERIFY_THROWS_EXCEPTION(ERegistryException, Reg.WriteString("a", "b"));
    }

    // A value name with a line break would split its line; it is refused
    // and the hive stays readable.
    void namesThatWouldBreakTheFileAreRefused()
    {
        Registry Reg;
        QVERIFY(Reg.OpenKey("\\Software\\Safe", true));
        QVERIFY_THROWS_EXCEPTION(ERegistryException, Reg.WriteString("a\nb", "x"));
        QVERIFY(!Reg.OpenKey("\\Software\\Bad\nKey", true));
        Reg.OpenKey("\\Software\\Safe", false);
        Reg.WriteString("ok", "1");
        QVERIFY(RegistryHive::Parse(ReadAll(Registry::HivePath())).has_value());
    }

    void writeFailureRaises()
    {
        Registry Reg;
        QVERIFY(Reg.OpenKey("\\Software\\App", true));
        // Nothing can replace a folder standing where the hive file goes.
        QVERIFY(QFile::remove(Registry::HivePath()));
        QVERIFY(QDir().mkpath(Registry::HivePath()));
        try {
            Reg.WriteString("Width", "1");
            QFAIL("a write that could not be stored passed");
        } catch (const ERegistryException &Error) {
            QCOMPARE(QString(Error.what()), QString("Failed to set data for 'Width'"));
        }
        QVERIFY(!Reg.OpenKey("\\Software\\Other", true));
    }

    void corruptHiveReadsEmptyAndIsKeptAside()
    {
        const QByteArray Garbage = "Windows Registry Editor Version 5.00\n[Software\\App]\n\"Wid";
        WriteAll(Registry::HivePath(), Garbage);
        Registry Reg;
        QVERIFY(!Reg.OpenKey("\\Software\\App", false));
        QVERIFY(Reg.OpenKey("\\Software\\App", true));
        Reg.WriteString("Width", "925");
        QCOMPARE(ReadAll(Registry::HivePath() + ".bad"), Garbage);
        const auto Hive = RegistryHive::Parse(ReadAll(Registry::HivePath()));
        QVERIFY(Hive.has_value());
        QCOMPARE(Hive->Value("Software\\App", "Width")->Text, QString("925"));
    }

    void parseRejectsWhatIsNoExport_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("no header") << QByteArray("[Software]\n\"a\"=\"b\"\n");
        QTest::newRow("value before key")
            << QByteArray("Windows Registry Editor Version 5.00\n\"a\"=\"b\"\n");
        QTest::newRow("open quote")
            << QByteArray("Windows Registry Editor Version 5.00\n[A]\n\"a\"=\"b\n");
        QTest::newRow("bad escape")
            << QByteArray("Windows Registry Editor Version 5.00\n[A]\n\"a\"=\"\\q\"\n");
        QTest::newRow("dword too long")
            << QByteArray("Windows Registry Editor Version 5.00\n[A]\n\"a\"=dword:123456789\n");
        QTest::newRow("bad hex") << QByteArray(
            "Windows Registry Editor Version 5.00\n[A]\n\"a\"=hex:zz\n");
        QTest::newRow("deletion") << QByteArray("Windows Registry Editor Version 5.00\n[-A]\n");
        QTest::newRow("trailing text")
            << QByteArray("Windows Registry Editor Version 5.00\n[A]\n\"a\"=\"b\"c\n");
    }
    void parseRejectsWhatIsNoExport()
    {
        QFETCH(QByteArray, text);
        QVERIFY(!RegistryHive::Parse(text).has_value());
    }

    // Two programs saving at the same moment: every value of both survives
    // and the file stays whole.
    void concurrentWritersKeepEachOthersValues()
    {
        const int Count = 40;
        QProcess A, B;
        const QString Self = QCoreApplication::applicationFilePath();
        A.start(Self, {"--writer", "A", QString::number(Count)});
        B.start(Self, {"--writer", "B", QString::number(Count)});
        QVERIFY(A.waitForFinished(120000));
        QVERIFY(B.waitForFinished(120000));
        QCOMPARE(A.exitCode(), 0);
        QCOMPARE(B.exitCode(), 0);

        const auto Hive = RegistryHive::Parse(ReadAll(Registry::HivePath()));
        QVERIFY(Hive.has_value());
        for (const char *Prefix : {"A", "B"}) {
            for (int I = 0; I < Count; ++I) {
                const RegistryValue *Value =
                    Hive->Value("Software\\Race", Prefix + QString::number(I));
                QVERIFY2(Value, qPrintable(Prefix + QString::number(I)));
                QCOMPARE(Value->Text, QString::number(I));
            }
        }
        QVERIFY(!QFile::exists(Registry::HivePath() + ".bad"));
    }
};

int main(int argc, char **argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--writer") == 0)
        return RunWriter(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());
    QCoreApplication App(argc, argv);
    TestRegistry Test;
    return QTest::qExec(&Test, argc, argv);
}

#include "tst_registry.moc"
