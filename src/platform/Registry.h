#pragma once

#include "SettingsFile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class QIODevice;

// A registry operation that failed: "Failed to set data for 'x'",
// "Failed to get data for 'x'", "Invalid data type for 'x'".
class ERegistryException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One value of a registry key with its Windows type code (1 REG_SZ,
// 4 REG_DWORD; other types are kept as their raw bytes).
struct RegistryValue
{
    enum : quint32
    {
        RegSz = 1,
        RegBinary = 3,
        RegDword = 4
    };

    QString Name;
    quint32 Type = RegSz;
    QString Text;
    quint32 DWord = 0;
    QByteArray Bytes;

    friend bool operator==(const RegistryValue &, const RegistryValue &) = default;
};

// The text of one hive file, in the format of registry exports: a
// "Windows Registry Editor Version 5.00" or "REGEDIT4" header, then key
// sections ("[Path]", or "[-Path]" to delete a key and every key below it)
// with their value lines ("name"=data, or "name"=- to delete a value), in
// UTF-8 or UTF-16 with or without a byte order mark. The sections are read
// in order, as an import applies them. Key paths are written with
// backslashes and no leading or trailing one; keys and value names compare
// without regard to case, as on Windows, but keep the spelling they were
// created with.
//
// The hive keeps the text it was read from: a change rewrites only the
// lines of the value it changes, and adds new keys at the end, so that
// every other line, also one it cannot read, is written back byte for byte,
// in the encoding and with the line breaks it came in.
class RegistryHive
{
public:
    // An empty hive, as a new file starts.
    RegistryHive();

    // Reads the bytes of a hive file; nullopt when they are no registry
    // export at all (the header is missing). An empty file reads as an
    // empty hive.
    static std::optional<RegistryHive> Parse(QByteArray File);
    QByteArray Serialize() const;
    // Writes what Serialize() returns, piece by piece; false when the device
    // takes less.
    bool WriteTo(QIODevice &Device) const;

    bool HasKey(const QString &Path) const;
    // Creates the key and every missing key above it.
    void CreateKey(const QString &Path);
    std::optional<RegistryValue> Value(const QString &Path, const QString &Name) const;
    // Sets a value of an existing key, keeping the spelling of a value name
    // that already exists.
    void SetValue(const QString &Path, const RegistryValue &Value);
    bool DeleteValue(const QString &Path, const QString &Name);

    static QString NormalizePath(const QString &Path);

private:
    enum class Encoding
    {
        Utf8,
        Utf16Le,
        Utf16Be
    };
    // A section: >= 0 the offset of its body in FText, < 0 the index of a
    // section added since reading, as -1 - index.
    using SectionId = qsizetype;
    struct ChangedBody
    {
        qsizetype End; // end of the body as read
        QByteArray Body;
    };
    struct AddedSection
    {
        QByteArray Header;
        QByteArray Body;
    };
    // What the sections say about one key and the keys above it.
    struct KeyState
    {
        QString Path;      // normalized, as asked for
        QStringList Parts; // folded
        // Per level, top first: whether that key exists.
        std::vector<bool> Exists;
        // The key's own sections since it was last deleted, in order.
        std::vector<SectionId> Live;
    };

    const KeyState &State(const QString &Path) const;
    QByteArray Body(SectionId Id) const;
    void SetBody(SectionId Id, const QByteArray &Body);
    SectionId AddSection(const QString &Path);
    QByteArray ValueLine(const QByteArray &NameField, const RegistryValue &Value) const;

    // The text as read, as UTF-8; text read as UTF-16 is held in the
    // UTF-8 form that also carries unpaired surrogates.
    QByteArray FText;
    Encoding FEncoding = Encoding::Utf8;
    bool FByteOrderMark = false;
    // A last byte of UTF-16 text that makes no code unit.
    QByteArray FOddTail;
    // Where the text after a byte order mark starts.
    qsizetype FStart = 0;
    bool FRegedit4 = false;
    QByteArray FLineBreak = "\n";
    std::map<qsizetype, ChangedBody> FChanged;
    std::vector<AddedSection> FAdded;
    mutable std::optional<KeyState> FState;
};

// The lock that every writer of the program's settings, the hive and the
// INI files, takes for a read-modify-write, in this and in other processes:
// an advisory lock on a file beside the hive, held for the life of the
// object; a thread that holds it already takes it again at once. Locked() is
// false when it could not be taken.
class SettingsLock
{
public:
    SettingsLock();
    ~SettingsLock();
    SettingsLock(const SettingsLock &) = delete;
    SettingsLock &operator=(const SettingsLock &) = delete;

    bool Locked() const { return FNested || FFd >= 0; }

private:
    int FFd = -1;
    bool FNested = false;
};

// Groups the registry work of one task, such as restoring or saving a
// window's placement, so that the hive file is read once and written at
// most once. While a session lives, every Registry object on its thread
// works on the session's copy of the hive. A Write session holds the
// settings lock from the start and writes the changes at Commit() (or at
// its end); a Read session serves reads, while writes still go to the file
// one by one. A session started while another is running on the thread
// joins it.
class RegistrySession
{
public:
    enum Mode
    {
        Read,
        Write
    };

    explicit RegistrySession(Mode SessionMode);
    ~RegistrySession();
    RegistrySession(const RegistrySession &) = delete;
    RegistrySession &operator=(const RegistrySession &) = delete;

    // Writes the changes made so far; false when they could not be stored.
    // A joined session leaves this to the first one.
    bool Commit();

    // The session running on this thread, or null.
    static RegistrySession *Current();
    Mode SessionMode() const { return FMode; }
    RegistryHive &Hive() { return FHive; }
    void MarkChanged() { FChanged = true; }

private:
    Mode FMode;
    RegistrySession *FOuter;
    std::unique_ptr<SettingsLock> FLock;
    RegistryHive FHive;
    SettingsFile::Status FFileState = SettingsFile::Missing;
    bool FBroken = false;
    bool FChanged = false;
};

class Registry
{
public:
    enum class DataType
    {
        None,
        String,
        DWord,
        Other
    };

    Registry() = default;

    // The hive file. One that cannot be read (a file the user may not read,
    // a FIFO, a device, a folder, a loop of links) reads as empty and is
    // never written over: writes fail. A symbolic link stays a link; the
    // file it leads to keeps its mode.
    static QString HivePath();

    // A key name starting with a backslash, or any name while no key is
    // open, is taken from the root; otherwise it is below the open key.
    // Without CanCreate a missing key is not opened; with it the key and the
    // keys above it are created.
    bool OpenKey(const QString &Key, bool CanCreate);
    bool OpenKeyReadOnly(const QString &Key);
    void CloseKey();
    QString CurrentPath() const { return FCurrentPath.value_or(QString()); }

    bool ValueExists(const QString &Name) const;
    DataType GetDataType(const QString &Name) const;
    // A missing value reads as an empty text; a value of another type
    // raises "Invalid data type for 'Name'".
    QString ReadString(const QString &Name) const;
    // Reads a REG_DWORD; a missing value raises "Failed to get data for
    // 'Name'", another type "Invalid data type for 'Name'".
    int ReadInteger(const QString &Name) const;
    bool ReadBool(const QString &Name) const;

    // A write that cannot be stored raises "Failed to set data for 'Name'".
    void WriteString(const QString &Name, const QString &Value);
    void WriteInteger(const QString &Name, int Value);
    void WriteBool(const QString &Name, bool Value);
    bool DeleteValue(const QString &Name);

private:
    std::optional<RegistryValue> Find(const QString &Name) const;
    const RegistryHive &Hive() const;
    void Write(const RegistryValue &Value);

    std::optional<QString> FCurrentPath;
    bool FReadOnly = false;
    // The hive as this object read it; unused inside a session.
    RegistryHive FHive;
};
