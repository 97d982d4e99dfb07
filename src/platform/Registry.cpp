#include "Registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QByteArray HiveHeader = "Windows Registry Editor Version 5.00";
const QString RootPrefix = QStringLiteral("HKEY_CURRENT_USER");

// Sort key of a path: folded case, and a separator below every character so
// that "A\B" sorts right after "A" and before "A B".
QString SortKey(const QString &Path)
{
    QString Key = Path.toCaseFolded();
    Key.replace(QLatin1Char('\\'), QChar(1));
    return Key;
}

bool SameName(const QString &A, const QString &B)
{
    return A.compare(B, Qt::CaseInsensitive) == 0;
}

QString Quote(const QString &Text)
{
    QString Result = Text;
    Result.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    Result.replace(QLatin1String("\""), QLatin1String("\\\""));
    return QLatin1Char('"') + Result + QLatin1Char('"');
}

// Reads a quoted text starting at Pos (on the opening quote); Pos ends after
// the closing quote.
std::optional<QString> Unquote(const QString &Line, qsizetype &Pos)
{
    if (Pos >= Line.size() || Line[Pos] != QLatin1Char('"'))
        return std::nullopt;
    QString Result;
    for (++Pos; Pos < Line.size(); ++Pos) {
        const QChar C = Line[Pos];
        if (C == QLatin1Char('"')) {
            ++Pos;
            return Result;
        }
        if (C == QLatin1Char('\\')) {
            if (++Pos >= Line.size())
                return std::nullopt;
            const QChar Escaped = Line[Pos];
            if (Escaped != QLatin1Char('\\') && Escaped != QLatin1Char('"'))
                return std::nullopt;
            Result += Escaped;
        } else {
            Result += C;
        }
    }
    return std::nullopt;
}

QByteArray HexList(const QByteArray &Bytes)
{
    QByteArray Result;
    for (qsizetype I = 0; I < Bytes.size(); ++I) {
        if (I)
            Result += ',';
        Result += QByteArray::number(static_cast<uchar>(Bytes[I]), 16).rightJustified(2, '0');
    }
    return Result;
}

std::optional<QByteArray> ParseHexList(const QString &Text)
{
    QByteArray Result;
    const QString Trimmed = Text.trimmed();
    if (Trimmed.isEmpty())
        return Result;
    for (const QString &Part : Trimmed.split(QLatin1Char(','))) {
        const QString Byte = Part.trimmed();
        bool Ok = false;
        const uint Value = Byte.toUInt(&Ok, 16);
        if (!Ok || Byte.size() > 2)
            return std::nullopt;
        Result += static_cast<char>(Value);
    }
    return Result;
}

// Text with line breaks or other control characters cannot stand between
// quotes on one line; it is written as the REG_SZ bytes instead.
bool NeedsHexForm(const QString &Text)
{
    for (const QChar C : Text) {
        if (C.unicode() < 0x20 || C.unicode() == 0x7f)
            return true;
    }
    return false;
}

QByteArray Utf16Bytes(const QString &Text)
{
    QByteArray Bytes;
    for (const QChar C : Text) {
        Bytes += static_cast<char>(C.unicode() & 0xff);
        Bytes += static_cast<char>(C.unicode() >> 8);
    }
    Bytes.append(2, '\0');
    return Bytes;
}

QString FromUtf16Bytes(const QByteArray &Bytes)
{
    QString Text;
    for (qsizetype I = 0; I + 1 < Bytes.size(); I += 2) {
        const char16_t Unit = static_cast<char16_t>(static_cast<uchar>(Bytes[I]) |
                                                    (static_cast<uchar>(Bytes[I + 1]) << 8));
        if (Unit == 0)
            break;
        Text += QChar(Unit);
    }
    return Text;
}

std::optional<RegistryValue> ParseData(const QString &Data)
{
    RegistryValue Value;
    if (Data.startsWith(QLatin1Char('"'))) {
        qsizetype Pos = 0;
        const auto Text = Unquote(Data, Pos);
        if (!Text || Pos != Data.size())
            return std::nullopt;
        Value.Type = RegistryValue::RegSz;
        Value.Text = *Text;
        return Value;
    }
    if (Data.startsWith(QLatin1String("dword:"))) {
        const QString Digits = Data.mid(6);
        bool Ok = false;
        Value.DWord = Digits.toUInt(&Ok, 16);
        if (!Ok || Digits.size() > 8 || Digits.startsWith(QLatin1Char('+')) ||
            Digits.startsWith(QLatin1Char('-')))
            return std::nullopt;
        Value.Type = RegistryValue::RegDword;
        return Value;
    }
    if (!Data.startsWith(QLatin1String("hex")))
        return std::nullopt;
    const qsizetype Colon = Data.indexOf(QLatin1Char(':'));
    if (Colon < 0)
        return std::nullopt;
    const QString Kind = Data.left(Colon);
    if (Kind == QLatin1String("hex")) {
        Value.Type = RegistryValue::RegBinary;
    } else if (Kind.startsWith(QLatin1String("hex(")) && Kind.endsWith(QLatin1Char(')'))) {
        bool Ok = false;
        Value.Type = Kind.mid(4, Kind.size() - 5).toUInt(&Ok, 16);
        if (!Ok)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    const auto Bytes = ParseHexList(Data.mid(Colon + 1));
    if (!Bytes)
        return std::nullopt;
    if (Value.Type == RegistryValue::RegSz) {
        Value.Text = FromUtf16Bytes(*Bytes);
    } else if (Value.Type == RegistryValue::RegDword && Bytes->size() == 4) {
        Value.DWord = static_cast<uchar>((*Bytes)[0]) | static_cast<uchar>((*Bytes)[1]) << 8 |
                      static_cast<uchar>((*Bytes)[2]) << 16 |
                      static_cast<quint32>(static_cast<uchar>((*Bytes)[3])) << 24;
    } else {
        Value.Bytes = *Bytes;
    }
    return Value;
}

QString DecodeText(const QByteArray &Raw)
{
    if (Raw.startsWith("\xff\xfe")) {
        QStringDecoder Decoder(QStringDecoder::Utf16LE);
        return Decoder(Raw.mid(2));
    }
    return QString::fromUtf8(Raw.startsWith("\xef\xbb\xbf") ? Raw.mid(3) : Raw);
}

// An exclusive advisory lock on the lock file beside the hive, held for the
// life of the object.
class HiveLock
{
public:
    explicit HiveLock(const QString &Path)
    {
        FFd = ::open(QFile::encodeName(Path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (FFd < 0)
            return;
        int Result;
        do {
            Result = ::flock(FFd, LOCK_EX);
        } while (Result != 0 && errno == EINTR);
        if (Result != 0) {
            ::close(FFd);
            FFd = -1;
        }
    }
    ~HiveLock()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    HiveLock(const HiveLock &) = delete;
    HiveLock &operator=(const HiveLock &) = delete;

    bool Locked() const { return FFd >= 0; }

private:
    int FFd = -1;
};

RegistryHive LoadHive(const QString &Path, bool *Broken = nullptr)
{
    if (Broken)
        *Broken = false;
    QFile File(Path);
    if (!File.open(QIODevice::ReadOnly))
        return {};
    const QByteArray Raw = File.readAll();
    if (Raw.trimmed().isEmpty())
        return {};
    auto Hive = RegistryHive::Parse(Raw);
    if (!Hive) {
        if (Broken)
            *Broken = true;
        return {};
    }
    return *Hive;
}

// Applies Change to the hive as it is on disk now and writes the result,
// all under the lock. Returns the hive written, or nullopt when it could not
// be stored.
template <typename ChangeFn> std::optional<RegistryHive> ModifyHive(ChangeFn &&Change)
{
    const QString Path = Registry::HivePath();
    const QFileInfo Info(Path);
    if (!QDir().mkpath(Info.absolutePath()))
        return std::nullopt;
    HiveLock Lock(Path + QLatin1String(".lock"));
    if (!Lock.Locked())
        return std::nullopt;
    bool Broken = false;
    RegistryHive Hive = LoadHive(Path, &Broken);
    if (!Change(Hive))
        return Hive;
    if (Broken) {
        const QString Aside = Path + QLatin1String(".bad");
        QFile::remove(Aside);
        if (!QFile::rename(Path, Aside))
            return std::nullopt;
    }
    QSaveFile File(Path);
    if (!File.open(QIODevice::WriteOnly))
        return std::nullopt;
    File.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray Text = Hive.Serialize();
    if (File.write(Text) != Text.size() || !File.commit())
        return std::nullopt;
    return Hive;
}

QString ValueError(const char *Format, const QString &Name)
{
    return QString::fromLatin1(Format).arg(Name);
}

} // namespace

// RegistryHive

QString RegistryHive::NormalizePath(const QString &Path)
{
    return Path.split(QLatin1Char('\\'), Qt::SkipEmptyParts).join(QLatin1Char('\\'));
}

RegistryHive::Key *RegistryHive::Find(const QString &Path)
{
    const auto It = FKeys.find(SortKey(NormalizePath(Path)));
    return It == FKeys.end() ? nullptr : &It->second;
}

const RegistryHive::Key *RegistryHive::Find(const QString &Path) const
{
    const auto It = FKeys.find(SortKey(NormalizePath(Path)));
    return It == FKeys.end() ? nullptr : &It->second;
}

bool RegistryHive::HasKey(const QString &Path) const
{
    return Find(Path) != nullptr;
}

void RegistryHive::CreateKey(const QString &Path)
{
    const QStringList Parts = NormalizePath(Path).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    QString Current;
    for (const QString &Part : Parts) {
        Current = Current.isEmpty() ? Part : Current + QLatin1Char('\\') + Part;
        FKeys.try_emplace(SortKey(Current), Key{Current, {}});
    }
}

const RegistryValue *RegistryHive::Value(const QString &Path, const QString &Name) const
{
    const Key *K = Find(Path);
    if (!K)
        return nullptr;
    for (const RegistryValue &V : K->Values) {
        if (SameName(V.Name, Name))
            return &V;
    }
    return nullptr;
}

void RegistryHive::SetValue(const QString &Path, const RegistryValue &Value)
{
    Key *K = Find(Path);
    if (!K)
        return;
    for (RegistryValue &V : K->Values) {
        if (SameName(V.Name, Value.Name)) {
            const QString Spelling = V.Name;
            V = Value;
            V.Name = Spelling;
            return;
        }
    }
    K->Values.append(Value);
}

bool RegistryHive::DeleteValue(const QString &Path, const QString &Name)
{
    Key *K = Find(Path);
    if (!K)
        return false;
    return K->Values.removeIf([&](const RegistryValue &V) { return SameName(V.Name, Name); }) > 0;
}

std::optional<RegistryHive> RegistryHive::Parse(const QByteArray &Text)
{
    QStringList Lines = DecodeText(Text).split(QLatin1Char('\n'));
    for (QString &Line : Lines) {
        if (Line.endsWith(QLatin1Char('\r')))
            Line.chop(1);
    }
    RegistryHive Hive;
    bool HeaderSeen = false;
    std::optional<QString> Current;
    for (qsizetype I = 0; I < Lines.size(); ++I) {
        QString Line = Lines[I];
        if (Line.trimmed().isEmpty() || Line.startsWith(QLatin1Char(';')))
            continue;
        if (!HeaderSeen) {
            if (Line.trimmed() != QLatin1String(HiveHeader))
                return std::nullopt;
            HeaderSeen = true;
            continue;
        }
        if (Line.startsWith(QLatin1Char('['))) {
            if (!Line.endsWith(QLatin1Char(']')) || Line.startsWith(QLatin1String("[-")))
                return std::nullopt;
            QString Path = Line.mid(1, Line.size() - 2);
            if (SameName(Path, RootPrefix))
                return std::nullopt;
            if (Path.startsWith(RootPrefix + QLatin1Char('\\'), Qt::CaseInsensitive))
                Path = Path.mid(RootPrefix.size() + 1);
            Path = NormalizePath(Path);
            if (Path.isEmpty())
                return std::nullopt;
            Hive.CreateKey(Path);
            Current = Path;
            continue;
        }
        if (!Current)
            return std::nullopt;
        RegistryValue Value;
        qsizetype Pos = 0;
        if (Line.startsWith(QLatin1Char('@'))) {
            Pos = 1;
        } else {
            const auto Name = Unquote(Line, Pos);
            if (!Name)
                return std::nullopt;
            Value.Name = *Name;
        }
        if (Pos >= Line.size() || Line[Pos] != QLatin1Char('='))
            return std::nullopt;
        QString Data = Line.mid(Pos + 1);
        // Long byte lists go on over several lines, each ending in a backslash.
        if (Data.startsWith(QLatin1String("hex"))) {
            while (Data.endsWith(QLatin1Char('\\')) && I + 1 < Lines.size()) {
                Data.chop(1);
                Data += Lines[++I].trimmed();
            }
        }
        const auto Parsed = ParseData(Data);
        if (!Parsed)
            return std::nullopt;
        const QString Name = Value.Name;
        Value = *Parsed;
        Value.Name = Name;
        Hive.SetValue(*Current, Value);
    }
    if (!HeaderSeen)
        return std::nullopt;
    return Hive;
}

QByteArray RegistryHive::Serialize() const
{
    QByteArray Out = HiveHeader + "\n";
    for (const auto &[SortName, K] : FKeys) {
        Out += "\n[" + K.Path.toUtf8() + "]\n";
        for (const RegistryValue &V : K.Values) {
            Out += V.Name.isEmpty() ? QByteArray("@") : Quote(V.Name).toUtf8();
            Out += '=';
            if (V.Type == RegistryValue::RegSz && !NeedsHexForm(V.Text)) {
                Out += Quote(V.Text).toUtf8();
            } else if (V.Type == RegistryValue::RegSz) {
                Out += "hex(1):" + HexList(Utf16Bytes(V.Text));
            } else if (V.Type == RegistryValue::RegDword && V.Bytes.isEmpty()) {
                // A REG_DWORD read with other than four bytes keeps them.
                Out += "dword:" + QByteArray::number(V.DWord, 16).rightJustified(8, '0');
            } else if (V.Type == RegistryValue::RegBinary) {
                Out += "hex:" + HexList(V.Bytes);
            } else {
                Out += "hex(" + QByteArray::number(V.Type, 16) + "):" + HexList(V.Bytes);
            }
            Out += '\n';
        }
    }
    return Out;
}

// Registry

QString Registry::HivePath()
{
    // A relative XDG_CONFIG_HOME is invalid and ignored.
    QString Base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (Base.isEmpty() || QDir::isRelativePath(Base))
        Base = QDir::homePath() + QLatin1String("/.config");
    return Base + QLatin1String("/kiv-registry/HKEY_CURRENT_USER.reg");
}

bool Registry::OpenKey(const QString &Key, bool CanCreate)
{
    const bool Absolute = Key.startsWith(QLatin1Char('\\')) || !FCurrentPath;
    const QString Path =
        RegistryHive::NormalizePath(Absolute ? Key : *FCurrentPath + QLatin1Char('\\') + Key);
    // A key name with a line break could not be written as one line.
    if (Path.isEmpty() || NeedsHexForm(Path))
        return false;
    RegistryHive Hive = LoadHive(HivePath());
    if (!Hive.HasKey(Path)) {
        if (!CanCreate)
            return false;
        auto Written = ModifyHive([&](RegistryHive &OnDisk) {
            if (OnDisk.HasKey(Path))
                return false;
            OnDisk.CreateKey(Path);
            return true;
        });
        if (!Written)
            return false;
        Hive = std::move(*Written);
    }
    CloseKey();
    FHive = std::move(Hive);
    FCurrentPath = Path;
    FReadOnly = false;
    return true;
}

bool Registry::OpenKeyReadOnly(const QString &Key)
{
    if (!OpenKey(Key, false))
        return false;
    FReadOnly = true;
    return true;
}

void Registry::CloseKey()
{
    FCurrentPath.reset();
    FHive = {};
    FReadOnly = false;
}

const RegistryValue *Registry::Find(const QString &Name) const
{
    return FCurrentPath ? FHive.Value(*FCurrentPath, Name) : nullptr;
}

bool Registry::ValueExists(const QString &Name) const
{
    return Find(Name) != nullptr;
}

Registry::DataType Registry::GetDataType(const QString &Name) const
{
    const RegistryValue *Value = Find(Name);
    if (!Value)
        return DataType::None;
    if (Value->Type == RegistryValue::RegSz)
        return DataType::String;
    if (Value->Type == RegistryValue::RegDword)
        return DataType::DWord;
    return DataType::Other;
}

QString Registry::ReadString(const QString &Name) const
{
    const RegistryValue *Value = Find(Name);
    if (!Value)
        return {};
    if (Value->Type != RegistryValue::RegSz)
        throw ERegistryException(ValueError("Invalid data type for '%1'", Name).toStdString());
    return Value->Text;
}

int Registry::ReadInteger(const QString &Name) const
{
    const RegistryValue *Value = Find(Name);
    if (!Value)
        throw ERegistryException(ValueError("Failed to get data for '%1'", Name).toStdString());
    if (Value->Type != RegistryValue::RegDword)
        throw ERegistryException(ValueError("Invalid data type for '%1'", Name).toStdString());
    return static_cast<int>(Value->DWord);
}

bool Registry::ReadBool(const QString &Name) const
{
    return ReadInteger(Name) != 0;
}

void Registry::Write(const RegistryValue &Value)
{
    const auto Fail = [&] {
        throw ERegistryException(
            ValueError("Failed to set data for '%1'", Value.Name).toStdString());
    };
    if (!FCurrentPath || FReadOnly || NeedsHexForm(Value.Name))
        Fail();
    const QString Path = *FCurrentPath;
    auto Written = ModifyHive([&](RegistryHive &OnDisk) {
        // Another process may have written the hive since this key was
        // opened; the key stays open, so it is there again.
        OnDisk.CreateKey(Path);
        OnDisk.SetValue(Path, Value);
        return true;
    });
    if (!Written)
        Fail();
    FHive = std::move(*Written);
}

void Registry::WriteString(const QString &Name, const QString &Value)
{
    RegistryValue V;
    V.Name = Name;
    V.Type = RegistryValue::RegSz;
    V.Text = Value;
    Write(V);
}

void Registry::WriteInteger(const QString &Name, int Value)
{
    RegistryValue V;
    V.Name = Name;
    V.Type = RegistryValue::RegDword;
    V.DWord = static_cast<quint32>(Value);
    Write(V);
}

void Registry::WriteBool(const QString &Name, bool Value)
{
    WriteInteger(Name, Value ? 1 : 0);
}

bool Registry::DeleteValue(const QString &Name)
{
    if (!FCurrentPath || FReadOnly)
        return false;
    const QString Path = *FCurrentPath;
    bool Deleted = false;
    auto Written = ModifyHive([&](RegistryHive &OnDisk) {
        Deleted = OnDisk.DeleteValue(Path, Name);
        return Deleted;
    });
    if (!Written)
        return false;
    FHive = std::move(*Written);
    return Deleted;
}
