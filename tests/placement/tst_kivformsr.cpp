#include "ErrorBox.h"
#include "IniFile.h"
#include "KivFormSR.h"
#include "Registry.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <sys/inotify.h>
#include <unistd.h>

using Screens = QList<QRect>;

namespace {

const QRect FullHd(0, 0, 1920, 1080);

QString ExeFile()
{
    return QCoreApplication::applicationFilePath();
}

QString FormKey(const QString &Suffix = QString())
{
    return "\\Software\\" + TKivFormSR::AppRegNameOf(ExeFile()) + "\\Form1" + Suffix;
}

QString RunKey()
{
    return QStringLiteral("\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
}

// Stores values under a key: texts as REG_SZ, numbers as REG_DWORD.
void Store(const QString &Key, const QVariantMap &Values)
{
    Registry Reg;
    QVERIFY(Reg.OpenKey(Key, true));
    for (auto It = Values.begin(); It != Values.end(); ++It) {
        if (It.value().typeId() == QMetaType::QString)
            Reg.WriteString(It.key(), It.value().toString());
        else
            Reg.WriteInteger(It.key(), It.value().toInt());
    }
}

// The value as stored: a text for REG_SZ, a number for REG_DWORD, nothing
// when it is missing.
QVariant Stored(const QString &Key, const QString &Name)
{
    Registry Reg;
    if (!Reg.OpenKeyReadOnly(Key) || !Reg.ValueExists(Name))
        return {};
    if (Reg.GetDataType(Name) == Registry::DataType::DWord)
        return Reg.ReadInteger(Name);
    return Reg.ReadString(Name);
}

QByteArray ReadAll(const QString &Path)
{
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

// Counts the openings of the hive file, as the kernel reports them.
class HiveOpenings
{
public:
    HiveOpenings()
    {
        const QFileInfo Hive(Registry::HivePath());
        QDir().mkpath(Hive.absolutePath());
        FFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (FFd >= 0)
            inotify_add_watch(FFd, QFile::encodeName(Hive.absolutePath()).constData(), IN_OPEN);
    }
    ~HiveOpenings()
    {
        if (FFd >= 0)
            close(FFd);
    }
    bool Watching() const { return FFd >= 0; }

    // The openings since the last call.
    int Take()
    {
        const QByteArray Name = QFile::encodeName(QFileInfo(Registry::HivePath()).fileName());
        int Count = 0;
        alignas(inotify_event) char Buffer[4096];
        for (;;) {
            const ssize_t Length = read(FFd, Buffer, sizeof Buffer);
            if (Length <= 0)
                return Count;
            for (ssize_t Pos = 0; Pos < Length;) {
                const auto *Event = reinterpret_cast<const inotify_event *>(Buffer + Pos);
                if (Event->len && Name == Event->name)
                    ++Count;
                Pos += ssize_t(sizeof(inotify_event) + Event->len);
            }
        }
    }

private:
    int FFd = -1;
};

// A form as the main window is built: its own handlers and designed size
// first, then the component, its properties, and the end of loading.
struct Window
{
    QStringList Log; // outlives the form, whose destroy handler writes to it
    std::unique_ptr<TForm> Form;
    TKivFormSR *Component = nullptr;

    explicit Window(const Screens &ScreenList = {FullHd}, QSize Designed = {925, 620},
                    const std::function<void(TKivFormSR &)> &Configure = {})
        : Form(std::make_unique<TForm>())
    {
        Form->setObjectName("Form1");
        Form->SetWidth(Designed.width());
        Form->SetHeight(Designed.height());
        Form->OnShow = [this](QObject *) {
            Log << QString("show at %1,%2").arg(Form->Left()).arg(Form->Top());
        };
        Form->OnCloseQuery = [this](QObject *, bool &) { Log << "close query"; };
        Form->OnDestroy = [this](QObject *) {
            Log << "destroy, stored Left " + Stored(FormKey(), "Left").toString();
        };
        Component = new TKivFormSR(Form.get());
        Component->SetScreensQuery([ScreenList] { return ScreenList; });
        Component->SetIniFileName(TKivFormSR::AppIniPlaceholder);
        Component->SetTypeIniName(TKivFormSR::asAppIniName);
        if (Configure)
            Configure(*Component);
        Component->Loaded();
    }

    QRect Outer() const { return {Form->Left(), Form->Top(), Form->Width(), Form->Height()}; }
};

} // namespace

class TestKivFormSR : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> FConfig;
    QStringList FErrors;

private slots:
    void init()
    {
        FConfig = std::make_unique<QTemporaryDir>();
        QVERIFY(FConfig->isValid());
        qputenv("XDG_CONFIG_HOME", FConfig->path().toUtf8());
        FErrors.clear();
        SetErrorBoxHandler([this](const QString &Message) { FErrors << Message; });
    }
    void cleanup()
    {
        SetErrorBoxHandler({});
        FConfig.reset();
    }

    void restoresStoredPlacement_data()
    {
        QTest::addColumn<Screens>("screens");
        QTest::addColumn<QSize>("designed");
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<bool>("onlyPosition");
        QTest::addColumn<QRect>("expected");
        QTest::addColumn<int>("state");

        const QSize Designed(925, 620);
        QTest::newRow("first start, centred") << Screens{FullHd} << Designed << QVariantMap{}
                                              << false << QRect(497, 230, 925, 620) << 0;
        QTest::newRow("odd height rounds toward zero")
            << Screens{FullHd} << QSize(925, 621) << QVariantMap{} << false
            << QRect(497, 229, 925, 621) << 0;
        QTest::newRow("taller than the screen: -116, not -117")
            << Screens{{0, 0, 1366, 768}} << QSize(925, 1001) << QVariantMap{} << false
            << QRect(220, -116, 925, 1001) << 0;
        QTest::newRow("stored bounds") << Screens{FullHd} << Designed
                                       << QVariantMap{{"maximized", "0"},
                                                      {"Width", "800"},
                                                      {"Height", "600"},
                                                      {"Top", "40"},
                                                      {"Left", "30"}}
                                       << false << QRect(30, 40, 800, 600) << 0;
        QTest::newRow("stored size, default position centres that size")
            << Screens{FullHd} << Designed << QVariantMap{{"Width", "1000"}, {"Height", "600"}}
            << false << QRect(460, 240, 1000, 600) << 0;
        QTest::newRow("maximized 2 reads nothing more")
            << Screens{FullHd} << Designed
            << QVariantMap{{"maximized", "2"}, {"Width", "800"}, {"Height", "600"}} << false
            << QRect(0, 0, 925, 620) << 2;
        QTest::newRow("minimized 1 opens normal at the stored bounds")
            << Screens{FullHd} << Designed
            << QVariantMap{{"maximized", "1"},
                           {"Width", "800"},
                           {"Height", "600"},
                           {"Top", "40"},
                           {"Left", "30"}}
            << false << QRect(30, 40, 800, 600) << 0;
        QTest::newRow("width not a number")
            << Screens{FullHd} << Designed << QVariantMap{{"Width", "wide"}} << false
            << QRect(497, 230, 925, 620) << 0;
        QTest::newRow("width stored as REG_DWORD")
            << Screens{FullHd} << Designed << QVariantMap{{"Width", 800}} << false
            << QRect(497, 230, 925, 620) << 0;
        QTest::newRow("maximized stored as REG_DWORD is no maximized")
            << Screens{FullHd} << Designed << QVariantMap{{"maximized", 2}, {"Left", "30"}} << false
            << QRect(30, 230, 925, 620) << 0;
        QTest::newRow("only position: size not read")
            << Screens{FullHd} << Designed
            << QVariantMap{{"Width", "800"}, {"Height", "600"}, {"Top", "40"}, {"Left", "30"}}
            << true << QRect(30, 40, 925, 620) << 0;
        QTest::newRow("partly off the screen stays")
            << Screens{FullHd} << Designed << QVariantMap{{"Top", "-100"}, {"Left", "1800"}}
            << false << QRect(1800, -100, 925, 620) << 0;
        QTest::newRow("on a second screen stays")
            << Screens{FullHd, {1920, 0, 1920, 1080}} << Designed
            << QVariantMap{{"Top", "100"}, {"Left", "3000"}} << false << QRect(3000, 100, 925, 620)
            << 0;
        QTest::newRow("screen gone on the right: centred, stored size")
            << Screens{FullHd} << Designed
            << QVariantMap{{"Width", "800"}, {"Height", "600"}, {"Top", "100"}, {"Left", "3000"}}
            << false << QRect(560, 240, 800, 600) << 0;
        QTest::newRow("screen gone on the left: centred")
            << Screens{FullHd} << Designed << QVariantMap{{"Top", "100"}, {"Left", "-2000"}}
            << false << QRect(497, 230, 925, 620) << 0;
        QTest::newRow("just touching the edge is outside")
            << Screens{FullHd} << Designed << QVariantMap{{"Top", "1080"}, {"Left", "0"}} << false
            << QRect(497, 230, 925, 620) << 0;
        QTest::newRow("primary screen not at the origin")
            << Screens{{1920, 0, 1920, 1080}, FullHd} << Designed << QVariantMap{} << false
            << QRect(2417, 230, 925, 620) << 0;
    }
    void restoresStoredPlacement()
    {
        QFETCH(Screens, screens);
        QFETCH(QSize, designed);
        QFETCH(QVariantMap, stored);
        QFETCH(bool, onlyPosition);
        QFETCH(QRect, expected);
        QFETCH(int, state);
        if (!stored.isEmpty())
            Store(FormKey(), stored);

        Window W(screens, designed, [&](TKivFormSR &C) { C.SetRestoreOnlyPosition(onlyPosition); });
        W.Form->show();
        QCOMPARE(int(W.Form->WindowState()), state);
        if (state == TForm::wsMaximized)
            QCOMPARE(W.Form->normalGeometry().size() + W.Form->FrameExtra(), expected.size());
        else
            QCOMPARE(W.Outer(), expected);
        QCOMPARE(W.Component->AppRegKey(), FormKey());
        // Restoring, also to a screen that is there, changes nothing stored.
        for (auto It = stored.begin(); It != stored.end(); ++It)
            QCOMPARE(Stored(FormKey(), It.key()), It.value());
    }

    // However many values they touch, a restore and a save each read the
    // hive once, a big hive with other programs' keys included.
    void restoreAndSaveReadTheHiveOnce()
    {
        for (int I = 0; I < 50; ++I)
            Store("\\Software\\Other" + QString::number(I), {{"Value", "x"}});
        Store(FormKey(), {{"Width", "800"}, {"Left", "30"}});
        HiveOpenings Openings;
        QVERIFY(Openings.Watching());
        Window W;
        W.Form->show();
        QCOMPARE(W.Outer(), QRect(30, 230, 800, 620));
        QCOMPARE(Openings.Take(), 1);
        W.Form->SetLeft(60);
        W.Component->SavePos();
        QCOMPARE(Openings.Take(), 1);
        QCOMPARE(Stored(FormKey(), "Left"), QVariant("60"));
        QCOMPARE(Stored("\\Software\\Other49", "Value"), QVariant("x"));
    }

    // The first run stores the centred placement as texts in their order;
    // the second run comes back to it, and the form's own handlers run
    // after the restore and after the save.
    void savesOnDestroyAndComesBack()
    {
        {
            Window W;
            W.Form->show();
            QVERIFY(W.Form->close());
        }
        QVERIFY(ReadAll(Registry::HivePath())
                    .contains("[Software\\" + TKivFormSR::AppRegNameOf(ExeFile()).toUtf8() +
                              "\\Form1]\n"
                              "\"maximized\"=\"0\"\n\"Width\"=\"925\"\n\"Height\"=\"620\"\n"
                              "\"Top\"=\"230\"\n\"Left\"=\"497\"\n"));

        Window W;
        W.Form->show();
        W.Form->SetLeft(100);
        W.Form->SetWidth(700);
        W.Form->hide();
        W.Form->show(); // shown again: the stored placement, not the last one
        QCOMPARE(W.Outer(), QRect(497, 230, 925, 620));
        W.Form->SetLeft(101);
        W.Form->close();
        W.Form.reset();
        QCOMPARE(W.Log, (QStringList{"show at 497,230", "show at 497,230", "close query",
                                     "destroy, stored Left 101"}));
        QVERIFY(FErrors.isEmpty());
    }

    void maximizedIsStoredAndRestored()
    {
        {
            Window W;
            W.Form->show();
            W.Form->SetWindowState(TForm::wsMaximized);
        }
        QCOMPARE(Stored(FormKey(), "maximized"), QVariant("2"));
        Window W;
        W.Form->show();
        QCOMPARE(W.Form->WindowState(), TForm::wsMaximized);
    }

    void onlyPositionStillSavesTheSize()
    {
        {
            Window W({FullHd}, {925, 620}, [](TKivFormSR &C) { C.SetRestoreOnlyPosition(true); });
            W.Form->show();
            W.Form->SetWidth(640);
        }
        QCOMPARE(Stored(FormKey(), "Width"), QVariant("640"));
    }

    void neverShownSavesNothing_data()
    {
        QTest::addColumn<bool>("reset");
        QTest::newRow("closed before showing") << false;
        QTest::newRow("reset but not shown") << true;
    }
    void neverShownSavesNothing()
    {
        {
            Window W;
            QFETCH(bool, reset);
            if (reset)
                W.Component->ResetPos();
        }
        QVERIFY(!QFile::exists(Registry::HivePath()));
    }

    void resetPosCentresAndAllowsAnExplicitSave()
    {
        Window W({FullHd}, {925, 621});
        W.Component->SavePos();
        QVERIFY(!QFile::exists(Registry::HivePath()));
        W.Component->ResetPos();
        QCOMPARE(W.Outer(), QRect(498, 230, 925, 621));
        W.Component->SavePos();
        QCOMPARE(Stored(FormKey(), "Top"), QVariant("230"));
        QCOMPARE(Stored(FormKey(), "Left"), QVariant("498"));
    }

    void closeRefusedByTheFormKeepsItOpenAndSavesNothing()
    {
        TForm Form;
        Form.setObjectName("Form1");
        Form.OnCloseQuery = [](QObject *, bool &CanClose) { CanClose = false; };
        TKivFormSR C(&Form);
        C.Loaded();
        Form.show();
        QVERIFY(!Form.close());
        QVERIFY(Form.isVisible());
        QVERIFY(!QFile::exists(Registry::HivePath()));
    }

    void iniBackEnd()
    {
        const QString Path = FConfig->filePath("app.ini");
        const auto UseIni = [&](TKivFormSR &C) {
            C.SetUseRegistry(false);
            C.SetIniFileName(Path);
        };
        {
            Window W({FullHd}, {925, 620}, UseIni);
            W.Form->show();
            QCOMPARE(W.Outer(), QRect(497, 230, 925, 620));
            W.Form->SetTop(50);
            W.Form->SetLeft(100);
            W.Form->SetWidth(800);
            W.Form->SetHeight(600);
        }
        QCOMPARE(ReadAll(Path), QByteArray("[Form1]\nTop=50\nLeft=100\nWidth=800\nHeight=600\n"));
        {
            Window W({FullHd}, {925, 620}, UseIni);
            W.Form->show();
            QCOMPARE(W.Outer(), QRect(100, 50, 800, 600));
            W.Form->SetWindowState(TForm::wsMaximized);
        }
        QVERIFY(!ReadAll(Path).contains("maximized"));
        Window W({FullHd}, {925, 620}, UseIni);
        W.Form->show();
        QCOMPARE(W.Form->WindowState(), TForm::wsNormal);
        QVERIFY(!QFile::exists(Registry::HivePath()));
    }

    void failedIniSaveIsReportedAndDestructionGoesOn()
    {
        const QString Path = FConfig->filePath("no/such/folder/app.ini");
        Window W({FullHd}, {925, 620}, [&](TKivFormSR &C) {
            C.SetUseRegistry(false);
            C.SetIniFileName(Path);
        });
        W.Form->show();
        W.Form.reset();
        QCOMPARE(FErrors, QStringList{"Unable to write to " + Path});
        QCOMPARE(W.Log.last(), QString("destroy, stored Left "));
    }

    void customIniNameGivesItsOwnKey_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");
        QTest::newRow("plain") << "N" << FormKey("_N");
        QTest::newRow("backslashes nest") << "a\\b" << FormKey("_a\\b");
    }
    void customIniNameGivesItsOwnKey()
    {
        QFETCH(QString, name);
        QFETCH(QString, key);
        {
            Window W({FullHd}, {925, 620}, [&](TKivFormSR &C) { C.SetIniFileName(name); });
            W.Form->show();
            QCOMPARE(W.Component->AppRegKey(), key);
        }
        QCOMPARE(Stored(key, "Left"), QVariant("497"));
        QVERIFY(!Stored(FormKey(), "Left").isValid());
        Registry Reg;
        QVERIFY(Reg.OpenKeyReadOnly(FormKey("_a")) == name.contains('\\'));
    }

    void constructionAndNames()
    {
        TForm Form;
        Form.SetPosition(TForm::poDesigned);
        TKivFormSR C(&Form);
        QCOMPARE(Form.Position(), TForm::poDefaultPosOnly);
        QCOMPARE(C.IniFileName(), QString("[ApplicationExeName.ini]"));
        QCOMPARE(C.TypeIniName(), TKivFormSR::asAppIniName);
        QCOMPARE(C.Version(), QString("1.3"));
        QVERIFY(C.UseRegistry());
        QVERIFY(!C.RestoreOnlyPosition());
        QCOMPARE(C.MainAppRegKey(), "\\Software\\" + TKivFormSR::AppRegNameOf(ExeFile()));
        QCOMPARE(C.GetIniFile(), nullptr);

        QObject NotAForm;
        for (QObject *Owner : {&NotAForm, static_cast<QObject *>(nullptr)}) {
            try {
                TKivFormSR Bad(Owner);
                QFAIL("an owner that is not a form was taken");
            } catch (const EInvalidCast &Error) {
                QCOMPARE(QString(Error.what()), QString("Invalid class typecast"));
            }
        }
    }

    void namesFromTheExecutable_data()
    {
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("appRegName");
        QTest::addColumn<QString>("runValueName");
        QTest::newRow("Tool.exe") << "C:/Tools/Tool.exe"
                                  << "Tool"
                                  << "Tool";
        QTest::newRow("TOOL.EXE") << "TOOL.EXE"
                                  << "TOOL"
                                  << "TOOL.EXE";
        QTest::newRow("my.exe.tool.exe") << "my.exe.tool.exe"
                                         << "my.exe.tool"
                                         << "my";
        QTest::newRow("other extension") << "Tool.bin"
                                         << "Tool"
                                         << "Tool.bin";
        QTest::newRow("Linux executable") << "/usr/bin/kiv-esp32-partition-generator"
                                          << "kiv-esp32-partition-generator"
                                          << "kiv-esp32-partition-generator";
        QTest::newRow("short name") << "/opt/kiv"
                                    << "kiv"
                                    << "kiv";
    }
    void namesFromTheExecutable()
    {
        QFETCH(QString, exe);
        QFETCH(QString, appRegName);
        QFETCH(QString, runValueName);
        QCOMPARE(TKivFormSR::AppRegNameOf(exe), appRegName);
        QCOMPARE(TKivFormSR::RunValueNameOf(exe), runValueName);
    }

    void iniFileNameRules()
    {
        TForm Form;
        TKivFormSR C(&Form);
        const QString ExeIni = ExeFile() + ".ini"; // the test binary has no extension
        C.SetIniFileName("my.ini");
        QCOMPARE(C.TypeIniName(), TKivFormSR::asCustom);
        QCOMPARE(C.IniFileName(), QString("my.ini"));
        C.SetIniFileName(" [ApplicationExeName.ini] ");
        QCOMPARE(C.TypeIniName(), TKivFormSR::asCustom);
        QCOMPARE(C.IniFileName(), QString(" [ApplicationExeName.ini] "));
        C.SetTypeIniName(TKivFormSR::asAppIniName);
        QCOMPARE(C.IniFileName(), ExeIni);
        // The layout applies the file name before the type: the type wins.
        TKivFormSR Loaded(&Form);
        Loaded.SetIniFileName("custom.ini");
        Loaded.SetTypeIniName(TKivFormSR::asAppIniName);
        Loaded.Loaded();
        QCOMPARE(Loaded.GetIniFile()->FileName(), ExeIni);
    }

    // A component made in code without the end of loading hooks nothing.
    void withoutLoadedNothingIsHooked()
    {
        Store(FormKey(), {{"Left", "30"}, {"Top", "40"}});
        auto Form = std::make_unique<TForm>();
        Form->setObjectName("Form1");
        Form->SetLeft(5);
        Form->SetTop(6);
        int Shows = 0;
        Form->OnShow = [&](QObject *) { ++Shows; };
        new TKivFormSR(Form.get());
        Form->show();
        QCOMPARE(QPoint(Form->Left(), Form->Top()), QPoint(5, 6));
        QCOMPARE(Shows, 1);
    }

    // Destroying the component hands the form its own handlers back.
    void destroyingTheComponentUnhooks()
    {
        Store(FormKey(), {{"Left", "30"}, {"Top", "40"}});
        Window W;
        delete W.Component;
        W.Form->SetLeft(5);
        W.Form->SetTop(6);
        W.Form->show();
        QCOMPARE(W.Log.size(), 1);
        QVERIFY(W.Log[0].startsWith("show at"));
        QTRY_COMPARE(QPoint(W.Form->Left(), W.Form->Top()), QPoint(5, 6));
    }

    void appValuesKeepTheirTypes()
    {
        TForm Form;
        TKivFormSR C(&Form);
        QVERIFY(C.SaveRegINI("Count", 42));
        QVERIFY(C.SaveRegINI("Name", "text"));
        QVERIFY(C.SaveRegINI("Empty", QString()));
        QVERIFY(C.SaveRegINI("On", true));
        QVERIFY(C.SaveRegINI("Off", false));
        QVERIFY(C.SaveRegINI("Zero", "0"));
        const QString Key = C.MainAppRegKey();
        QCOMPARE(Stored(Key, "Count"), QVariant("42"));
        QCOMPARE(Stored(Key, "Name"), QVariant("text"));
        QCOMPARE(Stored(Key, "Empty"), QVariant(""));
        QCOMPARE(Stored(Key, "On"), QVariant(1));
        QCOMPARE(Stored(Key, "Off"), QVariant(0));

        QCOMPARE(C.ReadRegINI("Count", 0), 42);
        QCOMPARE(C.ReadRegINI("Count", "d"), QString("42"));
        QCOMPARE(C.ReadRegINI("Name", "d"), QString("text"));
        QCOMPARE(C.ReadRegINI("Empty", "d"), QString(""));
        QCOMPARE(C.ReadRegINI("On", false), true);
        QCOMPARE(C.ReadRegINI("Off", true), false);
        // Each read takes only its own type; anything else gives the default.
        QCOMPARE(C.ReadRegINI("Name", 7), 7);
        QCOMPARE(C.ReadRegINI("On", 7), 7);
        QCOMPARE(C.ReadRegINI("On", "d"), QString("d"));
        QCOMPARE(C.ReadRegINI("Zero", true), true);
        QCOMPARE(C.ReadRegINI("Missing", 7), 7);
        QCOMPARE(C.ReadRegINI("Missing", "d"), QString("d"));
        QCOMPARE(C.ReadRegINI("Missing", true), true);
    }

    void appValuesWithoutAKeyNameOrAHive()
    {
        TForm Form;
        TKivFormSR C(&Form);
        QCOMPARE(C.ReadRegINI("", 5), 5);
        QCOMPARE(C.ReadRegINI("", "d"), QString("d"));
        QCOMPARE(C.ReadRegINI("", true), true);
        QVERIFY(!C.SaveRegINI("", 1));
        QVERIFY(!C.SaveRegINI("", "x"));
        QVERIFY(!C.SaveRegINI("", true));
        QVERIFY(!QFile::exists(Registry::HivePath()));
        QCOMPARE(C.ReadRegINI("Count", 5), 5);

        QVERIFY(QDir().mkpath(Registry::HivePath())); // nothing can be written
        QVERIFY(!C.SaveRegINI("Count", 1));
        QVERIFY(!C.SaveRegINI("Name", "x"));
        QVERIFY(!C.SaveRegINI("On", true));
    }

    void startWithTheSession()
    {
        TForm Form;
        TKivFormSR C(&Form);
        const QString Name = C.RunValueName();
        const QString Entry = TKivFormSR::AutostartEntryPath(Name);
        QCOMPARE(Entry, FConfig->path() + "/autostart/" + Name + ".desktop");
        QVERIFY(!C.StartWithWindows());

        C.SetStartWithWindows(true);
        QCOMPARE(Stored(RunKey(), Name), QVariant(ExeFile()));
        QCOMPARE(QString::fromUtf8(ReadAll(Entry)),
                 TKivFormSR::AutostartEntryText(Name, ExeFile()));
        QVERIFY(C.StartWithWindows());

        C.SetStartWithWindows(false);
        QVERIFY(!Stored(RunKey(), Name).isValid());
        QVERIFY(!QFile::exists(Entry));
        QVERIFY(!C.StartWithWindows());
    }

    void startWithTheSessionFollowsTheCachedFlag()
    {
        TForm Form;
        const QString Name = TKivFormSR::RunValueNameOf(ExeFile());
        Store(RunKey(), {{Name, "C:\\elsewhere.exe"}});
        {
            TKivFormSR C(&Form);
            C.SetStartWithWindows(true);
            QCOMPARE(Stored(RunKey(), Name), QVariant("C:\\elsewhere.exe"));
        }
        TKivFormSR Fresh(&Form);
        Fresh.SetStartWithWindows(false); // the cached flag is already False
        QCOMPARE(Stored(RunKey(), Name), QVariant("C:\\elsewhere.exe"));
        QVERIFY(Fresh.StartWithWindows());
        Fresh.SetStartWithWindows(false);
        QVERIFY(!Stored(RunKey(), Name).isValid());
    }

    // A registration that cannot be written is reported, leaves no
    // autostart entry behind, and is tried again on the next request.
    void failedRegistrationRaisesAndCanBeRetried()
    {
        TForm Form;
        TKivFormSR C(&Form);
        const QString Name = C.RunValueName();
        QVERIFY(QDir().mkpath(Registry::HivePath()));
        for (int Attempt = 0; Attempt < 2; ++Attempt) {
            try {
                C.SetStartWithWindows(true);
                QFAIL("a registration that could not be written passed");
            } catch (const ERegistryException &Error) {
                QCOMPARE(QString(Error.what()), "Failed to set data for '" + Name + "'");
            }
            QVERIFY(!QFile::exists(TKivFormSR::AutostartEntryPath(Name)));
        }
        QVERIFY(!C.StartWithWindows());
    }

    void autostartEntryQuotesThePath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/usr/bin/kiv"
                               << "Exec=\"/usr/bin/kiv\"";
        QTest::newRow("space") << "/opt/My Apps/kiv"
                               << "Exec=\"/opt/My Apps/kiv\"";
        QTest::newRow("dollar and backtick") << "/opt/$HOME`id`/kiv"
                                             << "Exec=\"/opt/\\\\$HOME\\\\`id\\\\`/kiv\"";
        QTest::newRow("quote and backslash") << "/opt/a\"b\\c/kiv"
                                             << "Exec=\"/opt/a\\\\\"b\\\\\\\\c/kiv\"";
        QTest::newRow("percent is no field code") << "/opt/100%/kiv"
                                                  << "Exec=\"/opt/100%%/kiv\"";
    }
    void autostartEntryQuotesThePath()
    {
        QFETCH(QString, path);
        QFETCH(QString, exec);
        const QStringList Lines = TKivFormSR::AutostartEntryText("kiv", path).split('\n');
        QCOMPARE(Lines.value(0), QString("[Desktop Entry]"));
        QVERIFY(Lines.contains("Type=Application"));
        QVERIFY(Lines.contains("Name=kiv"));
        QVERIFY2(Lines.contains(exec), qPrintable(Lines.join(" | ")));
    }

    // Compared with what the system's own id tool says about this user.
    void adminMeansRootOrAnAdminGroup()
    {
        QProcess Uid, Groups;
        Uid.start("id", {"-u"});
        Groups.start("id", {"-Gn"});
        if (!Uid.waitForFinished() || !Groups.waitForFinished())
            QSKIP("no id tool");
        const QStringList Names = QString(Groups.readAllStandardOutput()).split(' ');
        const bool Expected = Uid.readAllStandardOutput().trimmed() == "0" ||
                              Names.contains("sudo") || Names.contains("wheel") ||
                              Names.contains("admin");
        QCOMPARE(TKivFormSR::IsWindowsAdmin(), Expected);
    }
};

QTEST_MAIN(TestKivFormSR)
#include "tst_kivformsr.moc"
