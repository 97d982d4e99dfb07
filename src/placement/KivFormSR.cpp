#include "KivFormSR.h"

#include "ErrorBox.h"
#include "IniFile.h"
#include "Registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>
#include <QScreen>

#include <grp.h>
#include <unistd.h>
#include <vector>

namespace {

const QString RunKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Run\\");

TForm *RequireForm(QObject *Owner)
{
    auto *Form = qobject_cast<TForm *>(Owner);
    if (!Form)
        throw EInvalidCast("Invalid class typecast");
    return Form;
}

QString ExePath()
{
    return QCoreApplication::applicationFilePath();
}

// The executable's full path with its extension changed to ".ini" (one is
// added when the name has none).
QString ExeIniPath()
{
    const QString Path = ExePath();
    const qsizetype Slash = Path.lastIndexOf(QLatin1Char('/'));
    const qsizetype Dot = Path.lastIndexOf(QLatin1Char('.'));
    return (Dot > Slash ? Path.left(Dot) : Path) + QLatin1String(".ini");
}

QString ConfigHome()
{
    // A relative XDG_CONFIG_HOME is invalid and ignored.
    const QString Base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (Base.isEmpty() || QDir::isRelativePath(Base))
        return QDir::homePath() + QLatin1String("/.config");
    return Base;
}

// A value of the string type in a desktop entry.
QString DesktopString(const QString &Text)
{
    QString Result;
    for (const QChar C : Text) {
        if (C == QLatin1Char('\\'))
            Result += QLatin1String("\\\\");
        else if (C == QLatin1Char('\n'))
            Result += QLatin1String("\\n");
        else if (C == QLatin1Char('\r'))
            Result += QLatin1String("\\r");
        else if (C == QLatin1Char('\t'))
            Result += QLatin1String("\\t");
        else
            Result += C;
    }
    return Result;
}

// One argument of an Exec line: quoted, with the characters that are
// special inside quotes escaped and the percent sign doubled so that it is
// no field code.
QString ExecArgument(const QString &Argument)
{
    QString Quoted = QStringLiteral("\"");
    for (const QChar C : Argument) {
        if (C == QLatin1Char('"') || C == QLatin1Char('`') || C == QLatin1Char('$') ||
            C == QLatin1Char('\\'))
            Quoted += QLatin1Char('\\');
        if (C == QLatin1Char('%'))
            Quoted += QLatin1Char('%');
        Quoted += C;
    }
    return Quoted + QLatin1Char('"');
}

bool InGroup(const char *Name, const std::vector<gid_t> &Groups)
{
    group Entry{};
    group *Found = nullptr;
    std::vector<char> Buffer(16384);
    if (getgrnam_r(Name, &Entry, Buffer.data(), Buffer.size(), &Found) != 0 || !Found)
        return false;
    for (const gid_t Gid : Groups) {
        if (Gid == Found->gr_gid)
            return true;
    }
    return false;
}

} // namespace

TKivFormSR::TKivFormSR(QObject *AOwner) : QObject(RequireForm(AOwner))
{
    FMasterForm = static_cast<TForm *>(AOwner);
    // The system chooses where the window first appears; the designed size
    // stays.
    FMasterForm->SetPosition(TForm::poDefaultPosOnly);
    FMainAppRegKey = QLatin1String("\\Software\\") + AppRegName();
}

TKivFormSR::~TKivFormSR()
{
    if (FHooked && !FMasterFormGone)
        UnhookMasterForm();
}

QString TKivFormSR::AppRegNameOf(const QString &ExeFileName)
{
    // The extension goes ("Tool.exe" gives "Tool"); a name without one, as
    // executables usually have on Linux, is kept whole.
    const QString Name = QFileInfo(ExeFileName).fileName();
    if (Name.size() > 4 && Name[Name.size() - 4] == QLatin1Char('.'))
        return Name.left(Name.size() - 4);
    return Name;
}

QString TKivFormSR::RunValueNameOf(const QString &ExeFileName)
{
    const QString Name = QFileInfo(ExeFileName).fileName();
    const qsizetype At = Name.indexOf(QLatin1String(".exe"), 0, Qt::CaseSensitive);
    return At < 0 ? Name : Name.left(At);
}

QString TKivFormSR::AppRegName() const
{
    return AppRegNameOf(ExePath());
}

QString TKivFormSR::RunValueName() const
{
    return RunValueNameOf(ExePath());
}

void TKivFormSR::SetIniFileName(const QString &Value)
{
    if (Value.trimmed() != AppIniPlaceholder)
        FTypeIniName = asCustom;
    FIniFileName = FTypeIniName == asCustom ? Value : ExeIniPath();
}

void TKivFormSR::SetTypeIniName(TApplicationIniName Value)
{
    FTypeIniName = Value;
    if (Value == asAppIniName)
        SetIniFileName(AppIniPlaceholder);
}

void TKivFormSR::Loaded()
{
    if (FHooked)
        return;
    // A stored layout always applies the type, which turns the placeholder
    // into the executable's INI file; an owner that did not gets the same.
    if (FTypeIniName == asAppIniName && FIniFileName == AppIniPlaceholder)
        SetIniFileName(AppIniPlaceholder);
    HookMasterForm();
    FIniFile = std::make_unique<IniFile>(FIniFileName);
}

void TKivFormSR::HookMasterForm()
{
    FSaveFormShow = FMasterForm->OnShow;
    FMasterForm->OnShow = [this](QObject *Sender) { MasterFormShow(Sender); };
    FSaveFormCloseQuery = FMasterForm->OnCloseQuery;
    FMasterForm->OnCloseQuery = [this](QObject *Sender, bool &CanClose) {
        MasterFormCloseQuery(Sender, CanClose);
    };
    FSaveFormDestroy = FMasterForm->OnDestroy;
    FMasterForm->OnDestroy = [this](QObject *Sender) { MasterFormDestroy(Sender); };
    FHooked = true;
}

void TKivFormSR::UnhookMasterForm()
{
    FMasterForm->OnShow = FSaveFormShow;
    FMasterForm->OnCloseQuery = FSaveFormCloseQuery;
    FMasterForm->OnDestroy = FSaveFormDestroy;
    FHooked = false;
}

void TKivFormSR::MasterFormShow(QObject *Sender)
{
    try {
        RestorePos();
    } catch (const std::exception &Error) {
        HandleException(Error);
    }
    if (FSaveFormShow)
        FSaveFormShow(Sender);
}

void TKivFormSR::MasterFormCloseQuery(QObject *Sender, bool &CanClose)
{
    if (FSaveFormCloseQuery)
        FSaveFormCloseQuery(Sender, CanClose);
}

void TKivFormSR::MasterFormDestroy(QObject *Sender)
{
    FMasterFormGone = true;
    if (bPosCanSave) {
        try {
            SavePos();
        } catch (const std::exception &Error) {
            HandleException(Error);
        }
    }
    if (FSaveFormDestroy)
        FSaveFormDestroy(Sender);
}

IniFile &TKivFormSR::EnsureIniFile()
{
    // A component that never got Loaded() has no INI object yet.
    if (!FIniFile)
        FIniFile = std::make_unique<IniFile>(FIniFileName);
    return *FIniFile;
}

QList<QRect> TKivFormSR::Screens() const
{
    if (FScreensQuery)
        return FScreensQuery();
    QList<QRect> Result;
    const QScreen *Primary = QGuiApplication::primaryScreen();
    if (Primary)
        Result << Primary->geometry();
    for (const QScreen *Screen : QGuiApplication::screens()) {
        if (Screen != Primary)
            Result << Screen->geometry();
    }
    return Result;
}

// A stored position that puts the whole window outside every screen present
// (a monitor unplugged since it was saved) would leave the window where
// nobody can reach it; the window then opens centred on the primary screen
// instead, with the size it has. What is stored stays as it is.
void TKivFormSR::KeepOnAScreen(const QList<QRect> &ScreenList)
{
    if (ScreenList.isEmpty())
        return;
    const QRect Window(FMasterForm->Left(), FMasterForm->Top(), FMasterForm->Width(),
                       FMasterForm->Height());
    for (const QRect &Screen : ScreenList) {
        if (Screen.intersects(Window))
            return;
    }
    const QRect &Primary = ScreenList.first();
    FMasterForm->SetTop(Primary.y() + (Primary.height() - FMasterForm->Height()) / 2);
    FMasterForm->SetLeft(Primary.x() + (Primary.width() - FMasterForm->Width()) / 2);
}

void TKivFormSR::ComputeAppRegKey()
{
    FAppRegKey = QLatin1String("\\Software\\") + AppRegName() + QLatin1Char('\\') +
                 FMasterForm->objectName();
    if (FTypeIniName == asCustom)
        FAppRegKey += QLatin1Char('_') + FIniFileName;
}

void TKivFormSR::RestorePos()
{
    bPosCanSave = true;
    const QList<QRect> ScreenList = Screens();
    const QRect Primary = ScreenList.isEmpty() ? QRect() : ScreenList.first();
    // Centred on the primary screen; the halves truncate toward zero.
    const auto DefaultTop = [&] {
        return Primary.y() + (Primary.height() - FMasterForm->Height()) / 2;
    };
    const auto DefaultLeft = [&] {
        return Primary.x() + (Primary.width() - FMasterForm->Width()) / 2;
    };
    TForm &Form = *FMasterForm;

    if (!FUseRegistry) {
        IniFile &Ini = EnsureIniFile();
        const QString Section = Form.objectName();
        if (!FRestoreOnlyPosition) {
            Form.SetWidth(Ini.ReadInteger(Section, QStringLiteral("Width"), Form.Width()));
            Form.SetHeight(Ini.ReadInteger(Section, QStringLiteral("Height"), Form.Height()));
        }
        Form.SetTop(Ini.ReadInteger(Section, QStringLiteral("Top"), DefaultTop()));
        Form.SetLeft(Ini.ReadInteger(Section, QStringLiteral("Left"), DefaultLeft()));
        KeepOnAScreen(ScreenList);
    } else {
        // Every value opens the key on its own; the hive is read once.
        const RegistrySession Session(RegistrySession::Read);
        ComputeAppRegKey();
        if (ReadFormRegInt(QStringLiteral("maximized"), 0) == TForm::wsMaximized) {
            Form.SetWindowState(TForm::wsMaximized);
        } else {
            // A stored minimized state is not applied: the form opens normal.
            if (!FRestoreOnlyPosition) {
                Form.SetWidth(ReadFormRegInt(QStringLiteral("Width"), Form.Width()));
                Form.SetHeight(ReadFormRegInt(QStringLiteral("Height"), Form.Height()));
            }
            Form.SetTop(ReadFormRegInt(QStringLiteral("Top"), DefaultTop()));
            Form.SetLeft(ReadFormRegInt(QStringLiteral("Left"), DefaultLeft()));
            KeepOnAScreen(ScreenList);
        }
    }
    bWasReadPos = true;
}

void TKivFormSR::SavePos()
{
    TForm &Form = *FMasterForm;
    const TForm::TWindowState State = Form.WindowState();
    if (!bWasReadPos)
        return;
    if (!FUseRegistry) {
        IniFile &Ini = EnsureIniFile();
        const QString Section = Form.objectName();
        Ini.WriteInteger(Section, QStringLiteral("Top"), Form.Top());
        Ini.WriteInteger(Section, QStringLiteral("Left"), Form.Left());
        Ini.WriteInteger(Section, QStringLiteral("Width"), Form.Width());
        Ini.WriteInteger(Section, QStringLiteral("Height"), Form.Height());
        return;
    }
    // Every value opens the key on its own; the hive is read once and
    // written once, and a failure passes silently.
    RegistrySession Session(RegistrySession::Write);
    ComputeAppRegKey();
    SaveFormRegInt(QStringLiteral("maximized"), State);
    SaveFormRegInt(QStringLiteral("Width"), Form.Width());
    SaveFormRegInt(QStringLiteral("Height"), Form.Height());
    SaveFormRegInt(QStringLiteral("Top"), Form.Top());
    SaveFormRegInt(QStringLiteral("Left"), Form.Left());
    Session.Commit();
}

void TKivFormSR::ResetPos()
{
    const QList<QRect> ScreenList = Screens();
    const QRect Primary = ScreenList.isEmpty() ? QRect() : ScreenList.first();
    TForm &Form = *FMasterForm;
    Form.SetTop(Primary.y() + Primary.height() / 2 - Form.Height() / 2);
    Form.SetLeft(Primary.x() + Primary.width() / 2 - Form.Width() / 2);
    bWasReadPos = true;
}

namespace {

// Reads one value of KeyPath, opened without creating it: Default when the
// name is empty, the key or value is missing, or anything fails.
template <typename T, typename Read>
T ReadRegistryValue(const QString &KeyPath, const QString &Name, T Default, Read &&ReadValue)
{
    if (Name.isEmpty())
        return Default;
    try {
        Registry Reg;
        if (!Reg.OpenKey(KeyPath, false) || !Reg.ValueExists(Name))
            return Default;
        return ReadValue(Reg);
    } catch (const std::exception &) {
        return Default;
    }
}

// Writes one value of KeyPath, created if missing: false when the name is
// empty or anything fails. The hive is read once for it.
template <typename Write>
bool WriteRegistryValue(const QString &KeyPath, const QString &Name, Write &&WriteValue)
{
    if (Name.isEmpty())
        return false;
    try {
        RegistrySession Session(RegistrySession::Write);
        Registry Reg;
        if (!Reg.OpenKey(KeyPath, true))
            return false;
        WriteValue(Reg);
        return Session.Commit();
    } catch (const std::exception &) {
        return false;
    }
}

// Decimal text as an integer; Default for anything else.
int ReadIntegerText(Registry &Reg, const QString &Name, int Default)
{
    bool Ok = false;
    const int Value = Reg.ReadString(Name).toInt(&Ok);
    return Ok ? Value : Default;
}

} // namespace

// Each value opens and closes the key on its own.
int TKivFormSR::ReadFormRegInt(const QString &Key, int Default)
{
    return ReadRegistryValue(FAppRegKey, Key, Default,
                             [&](Registry &Reg) { return ReadIntegerText(Reg, Key, Default); });
}

bool TKivFormSR::SaveFormRegInt(const QString &Key, int Value)
{
    return WriteRegistryValue(FAppRegKey, Key,
                              [&](Registry &Reg) { Reg.WriteString(Key, QString::number(Value)); });
}

int TKivFormSR::ReadRegINI(const QString &Key, int Default)
{
    return ReadRegistryValue(FMainAppRegKey, Key, Default,
                             [&](Registry &Reg) { return ReadIntegerText(Reg, Key, Default); });
}

QString TKivFormSR::ReadRegINI(const QString &Key, const QString &Default)
{
    return ReadRegistryValue(FMainAppRegKey, Key, Default,
                             [&](Registry &Reg) { return Reg.ReadString(Key); });
}

bool TKivFormSR::ReadRegINI(const QString &Key, bool Default)
{
    return ReadRegistryValue(FMainAppRegKey, Key, Default,
                             [&](Registry &Reg) { return Reg.ReadBool(Key); });
}

bool TKivFormSR::SaveRegINI(const QString &Key, int Value)
{
    return SaveRegINI(Key, QString::number(Value));
}

bool TKivFormSR::SaveRegINI(const QString &Key, const QString &Value)
{
    return WriteRegistryValue(FMainAppRegKey, Key,
                              [&](Registry &Reg) { Reg.WriteString(Key, Value); });
}

bool TKivFormSR::SaveRegINI(const QString &Key, bool Value)
{
    return WriteRegistryValue(FMainAppRegKey, Key,
                              [&](Registry &Reg) { Reg.WriteBool(Key, Value); });
}

bool TKivFormSR::StartWithWindows()
{
    FStartWithWindows = RunValueExists(RunValueName());
    return FStartWithWindows;
}

void TKivFormSR::SetStartWithWindows(bool Value)
{
    if (Value == FStartWithWindows)
        return;
    if (Value) {
        // The flag follows only a registration that was written, so that a
        // failed one can be tried again.
        if (!RunValueExists(RunValueName()))
            AddRunValue(RunValueName(), QDir::toNativeSeparators(ExePath()));
        FStartWithWindows = true;
    } else {
        FStartWithWindows = false;
        DeleteRunValue(RunValueName());
    }
}

QString TKivFormSR::AutostartEntryPath(const QString &RunValueName)
{
    return ConfigHome() + QLatin1String("/autostart/") + RunValueName + QLatin1String(".desktop");
}

QString TKivFormSR::AutostartEntryText(const QString &RunValueName, const QString &ExePath)
{
    return QLatin1String("[Desktop Entry]\n"
                         "Type=Application\n"
                         "Name=") +
           DesktopString(RunValueName) + QLatin1String("\nExec=") +
           DesktopString(ExecArgument(ExePath)) +
           QLatin1String("\nX-GNOME-Autostart-enabled=true\n");
}

bool TKivFormSR::RunValueExists(const QString &Name)
{
    Registry Reg;
    return Reg.OpenKey(RunKey, false) && Reg.ValueExists(Name);
}

// The session starts programs from its autostart entries, so the entry is
// written first; a Run value that cannot be written takes the entry back.
void TKivFormSR::AddRunValue(const QString &Name, const QString &Path)
{
    const QString EntryPath = AutostartEntryPath(Name);
    QSaveFile Entry(EntryPath);
    const QByteArray Text = AutostartEntryText(Name, Path).toUtf8();
    if (!QDir().mkpath(QFileInfo(EntryPath).absolutePath()) || !Entry.open(QIODevice::WriteOnly) ||
        Entry.write(Text) != Text.size() || !Entry.commit())
        throw ERegistryException(
            QStringLiteral("Failed to set data for '%1'").arg(Name).toStdString());
    try {
        Registry Reg;
        Reg.OpenKey(RunKey, true);
        Reg.WriteString(Name, Path);
        Reg.CloseKey();
    } catch (...) {
        QFile::remove(EntryPath);
        throw;
    }
}

void TKivFormSR::DeleteRunValue(const QString &Name)
{
    Registry Reg;
    if (Reg.OpenKey(RunKey, true) && Reg.ValueExists(Name))
        Reg.DeleteValue(Name);
    QFile::remove(AutostartEntryPath(Name));
}

bool TKivFormSR::IsWindowsAdmin()
{
    if (geteuid() == 0)
        return true;
    const int Count = getgroups(0, nullptr);
    if (Count < 0)
        return false;
    std::vector<gid_t> Groups(static_cast<size_t>(Count));
    if (Count > 0 && getgroups(Count, Groups.data()) < 0)
        return false;
    Groups.push_back(getegid());
    return InGroup("sudo", Groups) || InGroup("wheel", Groups) || InGroup("admin", Groups);
}
