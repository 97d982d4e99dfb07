#include "FileFaults.h"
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

// Text in one of the encodings a hive file comes in: "utf8", "utf8bom",
// "utf16le", "utf16lebom", "utf16bebom".
QByteArray Encode(const QString &Text, const QString &Encoding)
{
    if (Encoding.startsWith("utf8"))
        return (Encoding == "utf8bom" ? QByteArray("\xef\xbb\xbf") : QByteArray()) + Text.toUtf8();
    const bool BigEndian = Encoding.startsWith("utf16be");
    QByteArray Bytes =
        Encoding.endsWith("bom") ? QByteArray(BigEndian ? "\xfe\xff" : "\xff\xfe") : QByteArray();
    for (const QChar C : Text) {
        const char High = char(C.unicode() >> 8), Low = char(C.unicode() & 0xff);
        Bytes += BigEndian ? High : Low;
        Bytes += BigEndian ? Low : High;
    }
    return Bytes;
}

// The hive as stored now, parsed.
std::optional<RegistryHive> StoredHive()
{
    return RegistryHive::Parse(ReadAll(Registry::HivePath()));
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
        Reg.WriteString("cr", "a\rb");
        Reg.WriteString("tab", "a\tb");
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
                            "\"cr\"=hex(1):61,00,0d,00,62,00,00,00\n"
                            "\"tab\"=hex(1):61,00,09,00,62,00,00,00\n"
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
        QCOMPARE(Again.ReadString("cr"), QString("a\rb"));
        QCOMPARE(Again.ReadString("tab"), QString("a\tb"));
        QCOMPARE(Again.ReadString(""), QString("default"));
    }

    // A file exported by regedit: UTF-16 with BOM, CRLF, the root named in
    // the section, a REG_SZ given as bytes over continued lines, a binary
    // value. A change is written in the same form and leaves every other
    // line as it was.
    void readsRegeditExport()
    {
        const QString Text = "Windows Registry Editor Version 5.00\r\n\r\n"
                             "; exported\r\n"
                             "[HKEY_CURRENT_USER\\Software\\Tool\\Form1]\r\n"
                             "\"maximized\"=\"2\"\r\n"
                             "\"Name\"=hex(1):41,00,\\\r\n  42,00,00,00\r\n"
                             "\"Blob\"=hex:01,ff\r\n"
                             "\r\n";
        WriteAll(Registry::HivePath(), Encode(Text, "utf16lebom"));

        Registry Reg;
        QVERIFY(Reg.OpenKey("\\Software\\Tool\\Form1", false));
        QVERIFY(Reg.OpenKey("\\Software\\Tool", false)); // above a section of its own
        QVERIFY(Reg.OpenKey("Form1", false));
        QCOMPARE(Reg.ReadString("maximized"), QString("2"));
        QCOMPARE(Reg.ReadString("Name"), QString("AB"));
        QCOMPARE(Reg.GetDataType("Blob"), Registry::DataType::Other);
        Reg.WriteString("Width", "800");
        Reg.WriteString("maximized", "0");
        QString Expected = Text;
        Expected.replace("\"maximized\"=\"2\"", "\"maximized\"=\"0\"");
        Expected.replace("\"Blob\"=hex:01,ff\r\n", "\"Blob\"=hex:01,ff\r\n\"Width\"=\"800\"\r\n");
        QCOMPARE(ReadAll(Registry::HivePath()), Encode(Expected, "utf16lebom"));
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

    // Every header, encoding and line break a hive file comes in is read,
    // and a change is written in the same form: REG_SZ text as UTF-16 bytes
    // (as UTF-8 bytes in the older format), NULs inside it kept.
    void writesInTheFormOfTheFile_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("lineBreak");
        QTest::addColumn<QString>("encoding");
        const QString V5 = "Windows Registry Editor Version 5.00";
        QTest::newRow("UTF-8") << V5 << "\n"
                               << "utf8";
        QTest::newRow("UTF-8 with BOM") << V5 << "\n"
                                        << "utf8bom";
        QTest::newRow("REGEDIT4") << "REGEDIT4"
                                  << "\r\n"
                                  << "utf8";
        QTest::newRow("UTF-16 LE with BOM") << V5 << "\r\n"
                                            << "utf16lebom";
        QTest::newRow("UTF-16 LE without BOM") << V5 << "\r\n"
                                               << "utf16le";
        QTest::newRow("UTF-16 BE with BOM") << V5 << "\n"
                                            << "utf16bebom";
    }
    void writesInTheFormOfTheFile()
    {
        QFETCH(QString, header);
        QFETCH(QString, lineBreak);
        QFETCH(QString, encoding);
        const QString Before = header + "\n\n[HKEY_CURRENT_USER\\Software\\App]\n"
                                        "\"gone\"=\"1\"\n\"gone\"=-\n\"Name\"=\"Zo\u00eb\"\n\n"
                                        "[-HKEY_CURRENT_USER\\Software\\Old]\n";
        WriteAll(Registry::HivePath(), Encode(QString(Before).replace("\n", lineBreak), encoding));

        const QString Lines = QString::fromLatin1("one\ntwo\0three", 13);
        Registry Reg;
        QVERIFY(Reg.OpenKey("\\Software\\App", false));
        QVERIFY(!Reg.ValueExists("gone"));
        QCOMPARE(Reg.ReadString("Name"), QString("Zo\u00eb"));
        Reg.WriteString("lines", Lines);
        Reg.WriteString("Name", "\u2713");

        const QByteArray Bytes = header == "REGEDIT4"
                                     ? "6f,6e,65,0a,74,77,6f,00,74,68,72,65,65,00"
                                     : "6f,00,6e,00,65,00,0a,00,74,00,77,00,6f,00,00,"
                                       "00,74,00,68,00,72,00,65,00,65,00,00,00";
        QString After = Before;
        After.replace("\"Name\"=\"Zo\u00eb\"\n",
                      "\"Name\"=\"\u2713\"\n\"lines\"=hex(1):" + QString::fromLatin1(Bytes) + "\n");
        QCOMPARE(ReadAll(Registry::HivePath()), Encode(After.replace("\n", lineBreak), encoding));

        Registry Again;
        QVERIFY(Again.OpenKeyReadOnly("\\Software\\App"));
        QCOMPARE(Again.ReadString("lines"), Lines);
        QCOMPARE(Again.ReadString("Name"), QString("\u2713"));
        QVERIFY(!Again.OpenKey("\\Software\\Old", false));
    }

    // Sections are read in order, as an import applies them: a later line
    // deletes a value or a key with the keys below it, a later section makes
    // them again.
    void readsSectionsInOrder_data()
    {
        QTest::addColumn<QByteArray>("sections");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("expected");
        const QVariant Missing;
        QTest::newRow("value") << QByteArray("[A\\B]\n\"x\"=\"1\"\n") << "A\\B"
                               << "x" << QVariant("1");
        QTest::newRow("value deleted")
            << QByteArray("[A\\B]\n\"x\"=\"1\"\n[A\\B]\n\"x\"=-\n") << "A\\B"
            << "x" << Missing;
        QTest::newRow("value set after its deletion")
            << QByteArray("[A\\B]\n\"x\"=-\n\"x\"=dword:0000002a\n") << "A\\B"
            << "x" << QVariant(42u);
        QTest::newRow("key deleted above it") << QByteArray("[A\\B]\n\"x\"=\"1\"\n[-A]\n") << "A\\B"
                                              << "x" << Missing;
        QTest::newRow("key made again")
            << QByteArray("[A\\B]\n\"x\"=\"1\"\n[-a\\b]\n[A\\B]\n\"y\"=\"2\"\n") << "A\\B"
            << "y" << QVariant("2");
        QTest::newRow("earlier values stay deleted")
            << QByteArray("[A\\B]\n\"x\"=\"1\"\n[-a\\b]\n[A\\B]\n\"y\"=\"2\"\n") << "A\\B"
            << "x" << Missing;
        QTest::newRow("another key deleted")
            << QByteArray("[A\\B]\n\"x\"=\"1\"\n[-A\\Bc]\n[-A\\B\\C]\n") << "A\\B"
            << "x" << QVariant("1");
        QTest::newRow("the root itself is no key to delete")
            << QByteArray(
                   "[HKEY_CURRENT_USER\\HKEY_CURRENT_USER]\n\"x\"=\"1\"\n[-HKEY_CURRENT_USER]\n")
            << "HKEY_CURRENT_USER"
            << "x" << QVariant("1");
        QTest::newRow("NUL inside a text")
            << QByteArray("[A]\n\"x\"=hex(1):61,00,00,00,62,00,00,00\n") << "A"
            << "x" << QVariant(QString::fromLatin1("a\0b", 3));
        QTest::newRow("a TAB between quotes, as exports have it")
            << QByteArray("[A]\n\"x\"=\"a\tb\"\n") << "A"
            << "x" << QVariant("a\tb");
        QTest::newRow("a number of four bytes")
            << QByteArray("[A]\n\"x\"=hex(4):2a,00,00,01\n") << "A"
            << "x" << QVariant(0x0100002au);
        QTest::newRow("a number of another length is refused")
            << QByteArray("[A]\n\"x\"=hex(4):2a,00,00\n") << "A"
            << "x" << Missing;
    }
    void readsSectionsInOrder()
    {
        QFETCH(QByteArray, sections);
        QFETCH(QString, key);
        QFETCH(QString, name);
        QFETCH(QVariant, expected);
        const auto Hive =
            RegistryHive::Parse("Windows Registry Editor Version 5.00\n\n" + sections);
        QVERIFY(Hive.has_value());
        const auto Value = Hive->Value(key, name);
        QCOMPARE(Value.has_value(), expected.isValid());
        if (expected.typeId() == QMetaType::QString)
            QCOMPARE(Value->Text, expected.toString());
        else if (expected.isValid())
            QCOMPARE(Value->DWord, expected.toUInt());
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

    // A key that bears the root's name is a key like any other.
    void keyNamedLikeTheRoot()
    {
        Registry Reg;
        QVERIFY(Reg.OpenKey("\\HKEY_CURRENT_USER\\Inner", true));
        Reg.WriteString("x", "1");
        Registry Again;
        QVERIFY(Again.OpenKeyReadOnly("\\hkey_current_user\\inner"));
        QCOMPARE(Again.ReadString("x"), QString("1"));
        QVERIFY(!Again.OpenKey("\\Inner", false));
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

    // A file that is no registry export reads as empty; each one is kept
    // aside under a name of its own before the hive is written anew.
    void filesThatAreNoHiveAreKeptAside()
    {
        const QStringList Copies = {".bad", ".bad.1", ".bad.2"};
        for (int I = 0; I < Copies.size(); ++I) {
            const QByteArray Garbage = "not a registry file " + QByteArray::number(I) + "\n";
            WriteAll(Registry::HivePath(), Garbage);
            Registry Reg;
            QVERIFY(!Reg.OpenKey("\\Software\\App", false));
            QVERIFY(Reg.OpenKey("\\Software\\App", true));
            Reg.WriteString("Width", "925");
            const auto Hive = StoredHive();
            QVERIFY(Hive.has_value());
            QCOMPARE(Hive->Value("Software\\App", "Width")->Text, QString("925"));
            for (int K = 0; K <= I; ++K)
                QCOMPARE(ReadAll(Registry::HivePath() + Copies[K]),
                         "not a registry file " + QByteArray::number(K) + "\n");
        }
        QVERIFY(!QFile::exists(Registry::HivePath() + ".bad.3"));
    }

#ifdef Q_OS_LINUX
    // A hive file that cannot be read holds other programs' keys all the
    // same: it reads as empty, without waiting on a FIFO, so that the
    // window opens with its defaults, and it is never written over, not at
    // exit either.
    void hiveThatCannotBeReadIsNeverReplaced_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("no read permission") << "unreadable";
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("loop of links") << "loop";
        QTest::newRow("link to a FIFO") << "link to fifo";
    }
    void hiveThatCannotBeReadIsNeverReplaced()
    {
        QFETCH(QString, kind);
        const QString Path = Registry::HivePath();
        const QByteArray Keys = "Windows Registry Editor Version 5.00\n\n[Software\\Other]\n"
                                "\"Key\"=\"of another program\"\n";
        QString Fifo = Path;
        QString KindThere = "link";
        QVERIFY(QDir().mkpath(QFileInfo(Path).absolutePath()));
        if (kind == "unreadable") {
            WriteAll(Path, Keys);
            QVERIFY(QFile::setPermissions(Path, QFile::WriteOwner));
            KindThere = "file";
        } else if (kind == "link to fifo") {
            Fifo = Path + ".fifo";
            QVERIFY(FileFaults::MakeNode("fifo", Fifo));
            QVERIFY(QFile::link(Fifo, Path));
        } else {
            QVERIFY(FileFaults::MakeNode(kind, Path));
            if (kind == "fifo")
                KindThere = "fifo";
        }

        bool Readable = false, Opened = true, Created = true, Committed = true;
        // What the window does with the hive: read its placement when it
        // opens, and store it when it closes.
        const auto OpenAndClose = [&] {
            const FileFaults::WithoutReadOverride Plain;
            if (kind == "unreadable")
                Readable = !Plain.Active() || QFile(Path).open(QIODevice::ReadOnly);
            Registry Reg;
            Opened = Reg.OpenKey("\\Software\\Other", false);
            Created = Reg.OpenKey("\\Software\\App", true);
            RegistrySession Session(RegistrySession::Write);
            Registry InSession;
            InSession.OpenKey("\\Software\\App", true);
            InSession.WriteString("Width", "925");
            Committed = Session.Commit();
        };
        QVERIFY2(FileFaults::EndsWithoutWaiting(Fifo, OpenAndClose), "the hive was waited on");
        if (Readable)
            QSKIP("a file cannot be made unreadable here");
        QVERIFY(!Opened);
        QVERIFY(!Created);
        QVERIFY(!Committed);
        QCOMPARE(FileFaults::KindAt(Path), KindThere);
        if (kind == "unreadable") {
            QCOMPARE(FileFaults::ModeOf(Path), 0200);
            QVERIFY(QFile::setPermissions(Path, QFile::ReadOwner | QFile::WriteOwner));
            QCOMPARE(ReadAll(Path), Keys);
        }
        QCOMPARE(QDir(QFileInfo(Path).absolutePath())
                     .entryList({"*.bad*"}, QDir::AllEntries | QDir::Hidden | QDir::System),
                 QStringList());
    }

    // A hive that is a symbolic link, as into a folder of the user's
    // settings kept elsewhere, stays one: the file it leads to, found as the
    // system follows the link, takes the change and keeps its mode. A new
    // hive is for its owner's eyes only.
    void linkedHiveKeepsItsTargetAndMode()
    {
        Registry Reg;
        QVERIFY(Reg.OpenKey("\\Software\\App", true));
        QCOMPARE(FileFaults::ModeOf(Registry::HivePath()), 0600);

        const QDir Config(FConfig->path());
        QVERIFY(Config.mkpath("dotfiles/real/deep"));
        QVERIFY(Config.mkpath("dotfiles/links"));
        const QString Target = Config.filePath("dotfiles/real/hive.reg");
        const QString Decoy = Config.filePath("dotfiles/links/hive.reg");
        QVERIFY(QFile::rename(Registry::HivePath(), Target));
        QVERIFY(QFile::setPermissions(Target, QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ReadGroup | QFile::ReadOther));
        WriteAll(Decoy, "not the hive\n");
        QVERIFY(QFile::link("../real/deep", Config.filePath("dotfiles/links/deep")));
        QVERIFY(
            QFile::link(Config.filePath("dotfiles/links/deep/../hive.reg"), Registry::HivePath()));

        QVERIFY(Reg.OpenKey("\\Software\\App", false));
        Reg.WriteString("Width", "925");
        QCOMPARE(FileFaults::KindAt(Registry::HivePath()), QString("link"));
        QCOMPARE(FileFaults::ModeOf(Target), 0644);
        QVERIFY(RegistryHive::Parse(ReadAll(Target))->Value("Software\\App", "Width"));
        QCOMPARE(ReadAll(Decoy), QByteArray("not the hive\n"));
    }
#endif

    // A line the reader does not understand is no reason to give up the
    // hive: it stays in the file, byte for byte, wherever it stands, and the
    // values around it are read and written as ever.
    void linesItCannotReadAreKept_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("open quote") << QByteArray("\"Width\"=\"b");
        QTest::newRow("bad escape") << QByteArray("\"Width\"=\"\\q\"");
        QTest::newRow("dword too long") << QByteArray("\"Width\"=dword:123456789");
        QTest::newRow("bad hex") << QByteArray("\"Width\"=hex:zz");
        QTest::newRow("number of three bytes") << QByteArray("\"Width\"=hex(4):01,02,03");
        QTest::newRow("trailing text") << QByteArray("\"Width\"=\"b\"c");
        QTest::newRow("no value") << QByteArray("Width");
        QTest::newRow("bytes that are no UTF-8") << QByteArray("\"Gr\xfc\xdf\"=\"\xe9t\xe9\"");
    }
    void linesItCannotReadAreKept()
    {
        QFETCH(QByteArray, line);
        const QByteArray Before = "Windows Registry Editor Version 5.00\n"
                                  "\"Width\"=\"before any key\"\n"
                                  "\n[Software\\App]\n"
                                  "\"Width\"=\"925\"\n" +
                                  line +
                                  "\n\"Height\"=\"620\"\n"
                                  "\n[Software\\Other]\n"
                                  "\"Width\"=\"3\"\n" +
                                  line + "\n";
        WriteAll(Registry::HivePath(), Before);

        Registry Reg;
        QVERIFY(Reg.OpenKey("\\Software\\App", false));
        QCOMPARE(Reg.ReadString("Height"), QString("620"));
        Reg.WriteString("Width", "1000");
        Reg.WriteString("Top", "5");
        QVERIFY(Reg.OpenKey("\\Software\\Other", false));
        QCOMPARE(Reg.ReadString("Width"), QString("3"));

        QByteArray After = Before;
        After.replace("\"Width\"=\"925\"\n", "\"Width\"=\"1000\"\n");
        After.replace("\"Height\"=\"620\"\n", "\"Height\"=\"620\"\n\"Top\"=\"5\"\n");
        QCOMPARE(ReadAll(Registry::HivePath()), After);
        QVERIFY(!QFile::exists(Registry::HivePath() + ".bad"));
    }

    void parseRejectsWhatIsNoExport_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("no header") << QByteArray("[Software]\n\"a\"=\"b\"\n");
        QTest::newRow("header after a key")
            << QByteArray("[A]\nWindows Registry Editor Version 5.00\n");
        QTest::newRow("binary") << QByteArray("\x7f"
                                              "ELF\x02\x01\x01",
                                              7);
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
                const auto Value = Hive->Value("Software\\Race", Prefix + QString::number(I));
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
