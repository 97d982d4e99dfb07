#include "Registry.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QByteArray Version5Header = "Windows Registry Editor Version 5.00";
const QByteArray Version4Header = "REGEDIT4";
const QString RootName = QStringLiteral("HKEY_CURRENT_USER");
// How many copies of unreadable hive files are kept at most.
constexpr int MaxBadCopies = 1000;

bool SameName(const QString &A, const QString &B)
{
    return A.compare(B, Qt::CaseInsensitive) == 0;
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

QByteArray Quote(const QByteArray &Text)
{
    QByteArray Result = Text;
    Result.replace("\\", "\\\\");
    Result.replace("\"", "\\\"");
    return '"' + Result + '"';
}

// Reads a quoted text starting at Pos (on the opening quote); Pos ends after
// the closing quote.
std::optional<QByteArray> Unquote(QByteArrayView Line, qsizetype &Pos)
{
    if (Pos >= Line.size() || Line[Pos] != '"')
        return std::nullopt;
    QByteArray Result;
    for (++Pos; Pos < Line.size(); ++Pos) {
        const char C = Line[Pos];
        if (C == '"') {
            ++Pos;
            return Result;
        }
        if (C == '\\') {
            if (++Pos >= Line.size() || (Line[Pos] != '\\' && Line[Pos] != '"'))
                return std::nullopt;
        }
        Result += Line[Pos];
    }
    return std::nullopt;
}

QByteArray HexList(const QByteArray &Bytes)
{
    return Bytes.toHex(',');
}

std::optional<QByteArray> ParseHexList(QByteArrayView Text)
{
    QByteArray Result;
    const QByteArrayView Trimmed = Text.trimmed();
    if (Trimmed.isEmpty())
        return Result;
    for (const QByteArrayView Part : Trimmed.toByteArray().split(',')) {
        const QByteArrayView Byte = Part.trimmed();
        bool Ok = false;
        const uint Value = Byte.toUInt(&Ok, 16);
        if (!Ok || Byte.size() > 2 || Byte.startsWith('+') || Byte.startsWith('-'))
            return std::nullopt;
        Result += static_cast<char>(Value);
    }
    return Result;
}

QByteArray Utf16Bytes(const QString &Text)
{
    QByteArray Bytes;
    Bytes.reserve((Text.size() + 1) * 2);
    for (const QChar C : Text) {
        Bytes += static_cast<char>(C.unicode() & 0xff);
        Bytes += static_cast<char>(C.unicode() >> 8);
    }
    Bytes.append(2, '\0');
    return Bytes;
}

// The text of REG_SZ bytes: NULs inside it stay, the one that ends it goes.
QString TextOfBytes(const QByteArray &Bytes, bool Regedit4)
{
    if (Regedit4)
        return QString::fromUtf8(Bytes.endsWith('\0') ? Bytes.chopped(1) : Bytes);
    QString Text;
    for (qsizetype I = 0; I + 1 < Bytes.size(); I += 2)
        Text += QChar(static_cast<char16_t>(static_cast<uchar>(Bytes[I]) |
                                            (static_cast<uchar>(Bytes[I + 1]) << 8)));
    if (Text.endsWith(QChar(0)))
        Text.chop(1);
    return Text;
}

std::optional<RegistryValue> ParseData(QByteArrayView Data, bool Regedit4)
{
    RegistryValue Value;
    if (Data.startsWith('"')) {
        qsizetype Pos = 0;
        const auto Text = Unquote(Data, Pos);
        if (!Text || Pos != Data.size())
            return std::nullopt;
        Value.Type = RegistryValue::RegSz;
        Value.Text = QString::fromUtf8(*Text);
        return Value;
    }
    if (Data.startsWith("dword:")) {
        const QByteArrayView Digits = Data.sliced(6);
        bool Ok = false;
        Value.DWord = Digits.toUInt(&Ok, 16);
        if (!Ok || Digits.size() > 8 || Digits.startsWith('+') || Digits.startsWith('-'))
            return std::nullopt;
        Value.Type = RegistryValue::RegDword;
        return Value;
    }
    if (!Data.startsWith("hex"))
        return std::nullopt;
    const qsizetype Colon = Data.indexOf(':');
    if (Colon < 0)
        return std::nullopt;
    const QByteArrayView Kind = Data.first(Colon);
    if (Kind == "hex") {
        Value.Type = RegistryValue::RegBinary;
    } else if (Kind.startsWith("hex(") && Kind.endsWith(')')) {
        bool Ok = false;
        Value.Type = Kind.sliced(4, Kind.size() - 5).toUInt(&Ok, 16);
        if (!Ok)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    const auto Bytes = ParseHexList(Data.sliced(Colon + 1));
    if (!Bytes)
        return std::nullopt;
    if (Value.Type == RegistryValue::RegSz) {
        Value.Text = TextOfBytes(*Bytes, Regedit4);
    } else if (Value.Type == RegistryValue::RegDword) {
        // A number is four bytes, no more and no less.
        if (Bytes->size() != 4)
            return std::nullopt;
        Value.DWord = static_cast<uchar>((*Bytes)[0]) | static_cast<uchar>((*Bytes)[1]) << 8 |
                      static_cast<uchar>((*Bytes)[2]) << 16 |
                      static_cast<quint32>(static_cast<uchar>((*Bytes)[3])) << 24;
    } else {
        Value.Bytes = *Bytes;
    }
    return Value;
}

QByteArrayView WithoutLineBreak(QByteArrayView Line)
{
    if (Line.endsWith('\n'))
        Line.chop(1);
    if (Line.endsWith('\r'))
        Line.chop(1);
    return Line;
}

// One value line of a key's section, continued lines included.
struct BodyLine
{
    qsizetype Begin = 0;
    qsizetype End = 0; // after the line break
    bool Deletion = false;
    QByteArray NameField; // "@" or the quoted name as written
    QString Name;
    std::optional<RegistryValue> Value; // none for a line that cannot be read
};

// Whether a line sets or deletes the value of that name; a line that cannot
// be read does neither, and is never changed.
bool SpeaksOf(const BodyLine &Line, const QString &Name)
{
    return (Line.Deletion || Line.Value) && (Line.NameField == "@") == Name.isEmpty() &&
           SameName(Line.Name, Name);
}

// The value lines of a body; lines of other kinds are left out.
std::vector<BodyLine> ParseBody(QByteArrayView Body, bool Regedit4)
{
    std::vector<BodyLine> Lines;
    qsizetype Pos = 0;
    while (Pos < Body.size()) {
        const qsizetype Break = Body.indexOf('\n', Pos);
        qsizetype End = Break < 0 ? Body.size() : Break + 1;
        const QByteArrayView Line = WithoutLineBreak(Body.sliced(Pos, End - Pos));
        BodyLine Entry;
        Entry.Begin = Pos;
        qsizetype NameEnd = 0;
        if (Line.startsWith('@')) {
            NameEnd = 1;
        } else if (const auto Name = Unquote(Line, NameEnd)) {
            Entry.Name = QString::fromUtf8(*Name);
        } else {
            Pos = End;
            continue;
        }
        if (NameEnd >= Line.size() || Line[NameEnd] != '=') {
            Pos = End;
            continue;
        }
        Entry.NameField = Line.first(NameEnd).toByteArray();
        QByteArray Data = Line.sliced(NameEnd + 1).toByteArray();
        // Long byte lists go on over several lines, each ending in a backslash.
        if (Data.startsWith("hex")) {
            while (Data.endsWith('\\') && End < Body.size()) {
                const qsizetype Next = Body.indexOf('\n', End);
                const qsizetype NextEnd = Next < 0 ? Body.size() : Next + 1;
                Data.chop(1);
                Data += WithoutLineBreak(Body.sliced(End, NextEnd - End)).trimmed();
                End = NextEnd;
            }
        }
        Entry.End = End;
        if (Data == "-")
            Entry.Deletion = true;
        else
            Entry.Value = ParseData(Data, Regedit4);
        Lines.push_back(std::move(Entry));
        Pos = End;
    }
    return Lines;
}

// The next section header at or after From, a line start: the offset of its
// "[", or the end of the text.
qsizetype NextHeader(const QByteArray &Text, qsizetype From)
{
    const char *Data = Text.constData();
    const qsizetype Size = Text.size();
    qsizetype Pos = From;
    while (Pos < Size) {
        if (Data[Pos] == '[' && (Pos == 0 || Data[Pos - 1] == '\n'))
            return Pos;
        const void *Found = std::memchr(Data + Pos + 1, '[', size_t(Size - Pos - 1));
        if (!Found)
            return Size;
        Pos = static_cast<const char *>(Found) - Data;
    }
    return Size;
}

qsizetype LineEnd(const QByteArray &Text, qsizetype From)
{
    const qsizetype Break = Text.indexOf('\n', From);
    return Break < 0 ? Text.size() : Break + 1;
}

// A section header: the key it names (normalized), whether it deletes it,
// and nullopt for a header that cannot be read.
struct Header
{
    QString Path;
    bool Deletion = false;
};

std::optional<Header> ParseHeader(QByteArrayView Line)
{
    Line = WithoutLineBreak(Line);
    if (!Line.startsWith('[') || !Line.endsWith(']'))
        return std::nullopt;
    Header Result;
    Line = Line.sliced(1, Line.size() - 2);
    if (Line.startsWith('-')) {
        Result.Deletion = true;
        Line = Line.sliced(1);
    }
    QString Path = QString::fromUtf8(Line);
    if (Path.startsWith(RootName + QLatin1Char('\\'), Qt::CaseInsensitive))
        Path = Path.mid(RootName.size() + 1);
    else if (SameName(Path, RootName))
        return std::nullopt;
    Result.Path = RegistryHive::NormalizePath(Path);
    if (Result.Path.isEmpty())
        return std::nullopt;
    return Result;
}

// How a header's path relates to a key: the number of leading parts they
// share, and whether the header's path is the key or a key above it.
struct PathMatch
{
    int Common = 0;
    bool HeaderIsPrefix = false;
};

PathMatch MatchParts(const QStringList &HeaderParts, const QStringList &KeyParts)
{
    PathMatch Match;
    while (Match.Common < HeaderParts.size() && Match.Common < KeyParts.size() &&
           HeaderParts[Match.Common] == KeyParts[Match.Common])
        ++Match.Common;
    Match.HeaderIsPrefix = Match.Common == HeaderParts.size();
    return Match;
}

// The same for the raw header line, quickly for the plain ASCII headers that
// make up nearly every hive: nullopt where the header needs the full reading
// (non-ASCII text before it parts from the key, doubled or outer
// backslashes, the root alone, a header that cannot be read). The second
// member tells a deletion.
std::optional<std::pair<PathMatch, bool>> QuickMatch(QByteArrayView Line,
                                                     const QByteArray &FoldedKey)
{
    static const QByteArray RootPrefix = RootName.toLatin1() + '\\';
    Line = WithoutLineBreak(Line);
    if (Line.size() < 3 || !Line.endsWith(']'))
        return std::nullopt;
    QByteArrayView Path = Line.sliced(1, Line.size() - 2);
    const bool Deletion = Path.startsWith('-');
    if (Deletion)
        Path = Path.sliced(1);
    if (Path.size() >= RootPrefix.size() - 1 &&
        qstrnicmp(Path.data(), RootPrefix.constData(), RootPrefix.size() - 1) == 0) {
        if (Path.size() == RootPrefix.size() - 1)
            return std::nullopt;
        if (Path[RootPrefix.size() - 1] == '\\')
            Path = Path.sliced(RootPrefix.size());
    }
    if (Path.isEmpty() || Path.startsWith('\\') || Path.endsWith('\\'))
        return std::nullopt;

    PathMatch Match;
    qsizetype K = 0;
    for (qsizetype Pos = 0; Pos < Path.size(); ++Pos) {
        char C = Path[Pos];
        if (static_cast<uchar>(C) >= 0x80 ||
            (K < FoldedKey.size() && static_cast<uchar>(FoldedKey[K]) >= 0x80))
            return std::nullopt;
        if (C == '\\') {
            if (Path[Pos - 1] == '\\')
                return std::nullopt;
            if (K == FoldedKey.size()) {
                // The header goes on below the key.
                ++Match.Common;
                return std::make_pair(Match, Deletion);
            }
            if (FoldedKey[K] != '\\')
                return std::make_pair(Match, Deletion);
            ++Match.Common;
            ++K;
            continue;
        }
        if (C >= 'A' && C <= 'Z')
            C = char(C - 'A' + 'a');
        if (K >= FoldedKey.size() || FoldedKey[K] != C)
            return std::make_pair(Match, Deletion);
        ++K;
    }
    if (K == FoldedKey.size() || FoldedKey[K] == '\\') {
        ++Match.Common;
        Match.HeaderIsPrefix = true;
    }
    return std::make_pair(Match, Deletion);
}

QString ValueError(const char *Format, const QString &Name)
{
    return QString::fromLatin1(Format).arg(Name);
}

thread_local RegistrySession *CurrentSession = nullptr;
thread_local int LocksHeld = 0;

} // namespace

// RegistryHive

RegistryHive::RegistryHive() : FText(Version5Header + '\n') {}

QString RegistryHive::NormalizePath(const QString &Path)
{
    return Path.split(QLatin1Char('\\'), Qt::SkipEmptyParts).join(QLatin1Char('\\'));
}

std::optional<RegistryHive> RegistryHive::Parse(QByteArray File)
{
    RegistryHive Hive;
    if (File.startsWith("\xff\xfe") || File.startsWith("\xfe\xff")) {
        Hive.FEncoding = File.startsWith("\xff\xfe") ? Encoding::Utf16Le : Encoding::Utf16Be;
        Hive.FByteOrderMark = true;
    } else if (File.size() >= 2 && File[0] != 0 && File[1] == 0) {
        Hive.FEncoding = Encoding::Utf16Le;
    } else if (File.size() >= 2 && File[0] == 0 && File[1] != 0) {
        Hive.FEncoding = Encoding::Utf16Be;
    }
    if (Hive.FEncoding == Encoding::Utf8) {
        Hive.FText = std::move(File);
        if (Hive.FText.startsWith("\xef\xbb\xbf"))
            Hive.FStart = 3;
    } else {
        const QByteArrayView Units = QByteArrayView(File).sliced(Hive.FByteOrderMark ? 2 : 0);
        if (Units.size() % 2)
            Hive.FOddTail = Units.last(1).toByteArray();
        Hive.FText = Utf16ToUtf8(Units, Hive.FEncoding == Encoding::Utf16Be);
        File = {};
    }
    if (QByteArrayView(Hive.FText).sliced(Hive.FStart).trimmed().isEmpty())
        return RegistryHive();

    // The header comes first; blank lines and comments may stand before it.
    qsizetype Pos = Hive.FStart;
    for (;;) {
        if (Pos >= Hive.FText.size())
            return std::nullopt;
        const qsizetype End = LineEnd(Hive.FText, Pos);
        const QByteArrayView Line = QByteArrayView(Hive.FText).sliced(Pos, End - Pos).trimmed();
        if (Line == Version5Header || Line == Version4Header) {
            Hive.FRegedit4 = Line == Version4Header;
            if (Hive.FText.sliced(Pos, End - Pos).endsWith("\r\n"))
                Hive.FLineBreak = "\r\n";
            break;
        }
        if (!Line.isEmpty() && !Line.startsWith(';'))
            return std::nullopt;
        Pos = End;
    }
    return Hive;
}

const RegistryHive::KeyState &RegistryHive::State(const QString &Path) const
{
    const QString Normalized = NormalizePath(Path);
    if (FState && FState->Path == Normalized)
        return *FState;
    KeyState State;
    State.Path = Normalized;
    const QString Folded = Normalized.toCaseFolded();
    State.Parts = Folded.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    const QByteArray FoldedKey = Folded.toUtf8();
    const int KeyParts = int(State.Parts.size());
    State.Exists.assign(size_t(KeyParts), false);

    const auto Apply = [&](const PathMatch &Match, bool Deletion, SectionId Id) {
        if (Deletion) {
            // A deleted key takes every key below it along.
            if (!Match.HeaderIsPrefix)
                return;
            for (int Level = Match.Common - 1; Level < KeyParts; ++Level)
                State.Exists[size_t(Level)] = false;
            State.Live.clear();
            return;
        }
        // A section makes its key and every key above it.
        for (int Level = 0; Level < Match.Common; ++Level)
            State.Exists[size_t(Level)] = true;
        if (Match.HeaderIsPrefix && Match.Common == KeyParts)
            State.Live.push_back(Id);
    };
    const auto ApplyHeader = [&](QByteArrayView Line, SectionId Id) {
        if (const auto Quick = QuickMatch(Line, FoldedKey)) {
            Apply(Quick->first, Quick->second, Id);
        } else if (const auto Parsed = ParseHeader(Line)) {
            const QStringList Parts =
                Parsed->Path.toCaseFolded().split(QLatin1Char('\\'), Qt::SkipEmptyParts);
            Apply(MatchParts(Parts, State.Parts), Parsed->Deletion, Id);
        }
    };

    qsizetype Pos = NextHeader(FText, FStart);
    while (Pos < FText.size()) {
        const qsizetype BodyBegin = LineEnd(FText, Pos);
        ApplyHeader(QByteArrayView(FText).sliced(Pos, BodyBegin - Pos), BodyBegin);
        Pos = NextHeader(FText, BodyBegin);
    }
    for (size_t I = 0; I < FAdded.size(); ++I)
        ApplyHeader(FAdded[I].Header, -1 - SectionId(I));
    FState = std::move(State);
    return *FState;
}

QByteArray RegistryHive::Body(SectionId Id) const
{
    if (Id < 0)
        return FAdded[size_t(-1 - Id)].Body;
    const auto Changed = FChanged.find(Id);
    if (Changed != FChanged.end())
        return Changed->second.Body;
    return FText.sliced(Id, NextHeader(FText, Id) - Id);
}

void RegistryHive::SetBody(SectionId Id, const QByteArray &NewBody)
{
    if (Id < 0) {
        FAdded[size_t(-1 - Id)].Body = NewBody;
        return;
    }
    auto Changed = FChanged.find(Id);
    if (Changed == FChanged.end())
        Changed = FChanged.emplace(Id, ChangedBody{NextHeader(FText, Id), {}}).first;
    Changed->second.Body = NewBody;
}

RegistryHive::SectionId RegistryHive::AddSection(const QString &Path)
{
    AddedSection Added;
    // A key named like the root would read as the root: it takes the root's
    // name in front, which reading takes away again.
    const bool LikeRoot =
        Path.section(QLatin1Char('\\'), 0, 0).compare(RootName, Qt::CaseInsensitive) == 0;
    Added.Header = '[' + (LikeRoot ? RootName.toUtf8() + '\\' : QByteArray()) + Path.toUtf8() +
                   ']' + FLineBreak;
    FAdded.push_back(std::move(Added));
    FState.reset();
    return -SectionId(FAdded.size());
}

bool RegistryHive::HasKey(const QString &Path) const
{
    const KeyState &Key = State(Path);
    return !Key.Exists.empty() && Key.Exists.back();
}

void RegistryHive::CreateKey(const QString &Path)
{
    const QString Normalized = NormalizePath(Path);
    const std::vector<bool> Exists = State(Normalized).Exists;
    const QStringList Parts = Normalized.split(QLatin1Char('\\'));
    QString Current;
    for (qsizetype Level = 0; Level < Parts.size(); ++Level) {
        Current = Level ? Current + QLatin1Char('\\') + Parts[Level] : Parts[Level];
        if (!Exists[size_t(Level)])
            AddSection(Current);
    }
}

std::optional<RegistryValue> RegistryHive::Value(const QString &Path, const QString &Name) const
{
    std::optional<RegistryValue> Result;
    for (const SectionId Id : State(Path).Live) {
        for (const BodyLine &Line : ParseBody(Body(Id), FRegedit4)) {
            if (!SpeaksOf(Line, Name))
                continue;
            if (Line.Deletion) {
                Result.reset();
            } else if (Line.Value) {
                Result = Line.Value;
                Result->Name = Line.Name;
            }
        }
    }
    return Result;
}

QByteArray RegistryHive::ValueLine(const QByteArray &NameField, const RegistryValue &V) const
{
    QByteArray Line = NameField + '=';
    if (V.Type == RegistryValue::RegSz && !NeedsHexForm(V.Text)) {
        Line += Quote(V.Text.toUtf8());
    } else if (V.Type == RegistryValue::RegSz) {
        Line += "hex(1):" +
                HexList(FRegedit4 ? V.Text.toUtf8() + QByteArray(1, '\0') : Utf16Bytes(V.Text));
    } else if (V.Type == RegistryValue::RegDword) {
        Line += "dword:" + QByteArray::number(V.DWord, 16).rightJustified(8, '0');
    } else if (V.Type == RegistryValue::RegBinary) {
        Line += "hex:" + HexList(V.Bytes);
    } else {
        Line += "hex(" + QByteArray::number(V.Type, 16) + "):" + HexList(V.Bytes);
    }
    return Line;
}

void RegistryHive::SetValue(const QString &Path, const RegistryValue &Value)
{
    if (!HasKey(Path))
        return;
    const bool Default = Value.Name.isEmpty();
    QByteArray NameField = Default ? QByteArray("@") : Quote(Value.Name.toUtf8());
    std::vector<SectionId> Live = State(Path).Live;
    if (Live.empty())
        Live.push_back(AddSection(NormalizePath(Path)));

    // Every line that speaks of the value goes, except the last one, which
    // takes the new value; without one the value goes at the end of the
    // key's last section.
    std::vector<std::vector<BodyLine>> Lines;
    std::pair<size_t, size_t> Last{Live.size(), 0};
    for (size_t S = 0; S < Live.size(); ++S) {
        Lines.push_back(ParseBody(Body(Live[S]), FRegedit4));
        for (size_t L = 0; L < Lines.back().size(); ++L) {
            const BodyLine &Line = Lines.back()[L];
            if (!SpeaksOf(Line, Value.Name))
                continue;
            Last = {S, L};
            if (Line.Value && !Default)
                NameField = Line.NameField;
        }
    }
    const QByteArray NewLine = ValueLine(NameField, Value) + FLineBreak;
    for (size_t S = 0; S < Live.size(); ++S) {
        const QByteArray Old = Body(Live[S]);
        QByteArray New;
        qsizetype Pos = 0;
        bool Changed = false;
        for (size_t L = 0; L < Lines[S].size(); ++L) {
            const BodyLine &Line = Lines[S][L];
            if (!SpeaksOf(Line, Value.Name))
                continue;
            New += QByteArrayView(Old).sliced(Pos, Line.Begin - Pos);
            if (Last == std::pair{S, L})
                New += NewLine;
            Pos = Line.End;
            Changed = true;
        }
        if (Last.first == Live.size() && S + 1 == Live.size()) {
            // After the last line that is not blank.
            qsizetype At = Old.size();
            while (At > 0 && (Old[At - 1] == '\n' || Old[At - 1] == '\r' || Old[At - 1] == ' ' ||
                              Old[At - 1] == '\t'))
                --At;
            At = At > 0 ? LineEnd(Old, At - 1) : 0;
            New += QByteArrayView(Old).sliced(Pos, At - Pos);
            if (!New.isEmpty() && !New.endsWith('\n'))
                New += FLineBreak;
            New += NewLine;
            Pos = At;
            Changed = true;
        }
        if (!Changed)
            continue;
        New += QByteArrayView(Old).sliced(Pos);
        SetBody(Live[S], New);
    }
}

bool RegistryHive::DeleteValue(const QString &Path, const QString &Name)
{
    if (!Value(Path, Name))
        return false;
    for (const SectionId Id : State(Path).Live) {
        const QByteArray Old = Body(Id);
        QByteArray New;
        qsizetype Pos = 0;
        for (const BodyLine &Line : ParseBody(Old, FRegedit4)) {
            if (!SpeaksOf(Line, Name))
                continue;
            New += QByteArrayView(Old).sliced(Pos, Line.Begin - Pos);
            Pos = Line.End;
        }
        if (Pos == 0)
            continue;
        New += QByteArrayView(Old).sliced(Pos);
        SetBody(Id, New);
    }
    return true;
}

bool RegistryHive::WriteTo(QIODevice &Device) const
{
    const bool Utf16 = FEncoding != Encoding::Utf8;
    const bool BigEndian = FEncoding == Encoding::Utf16Be;
    char Last = '\n';
    const auto Emit = [&](QByteArrayView Piece) {
        if (Piece.isEmpty())
            return true;
        Last = Piece.back();
        if (!Utf16)
            return Device.write(Piece.data(), Piece.size()) == Piece.size();
        const QByteArray Encoded = Utf8ToUtf16(Piece, BigEndian);
        return Device.write(Encoded) == Encoded.size();
    };
    if (Utf16 && FByteOrderMark) {
        const QByteArray Mark = BigEndian ? "\xfe\xff" : "\xff\xfe";
        if (Device.write(Mark) != Mark.size())
            return false;
    }
    qsizetype Pos = 0;
    for (const auto &[Begin, Changed] : FChanged) {
        if (!Emit(QByteArrayView(FText).sliced(Pos, Begin - Pos)) || !Emit(Changed.Body))
            return false;
        Pos = Changed.End;
    }
    if (!Emit(QByteArrayView(FText).sliced(Pos)))
        return false;
    for (const AddedSection &Added : FAdded) {
        if ((Last != '\n' && !Emit(FLineBreak)) || !Emit(FLineBreak) || !Emit(Added.Header) ||
            !Emit(Added.Body))
            return false;
    }
    return FOddTail.isEmpty() || Device.write(FOddTail) == FOddTail.size();
}

QByteArray RegistryHive::Serialize() const
{
    QByteArray Out;
    QBuffer Buffer(&Out);
    Buffer.open(QIODevice::WriteOnly);
    WriteTo(Buffer);
    return Out;
}

// SettingsLock

SettingsLock::SettingsLock()
{
    // A thread that holds the lock already, as a registry session does,
    // holds it once more.
    if (LocksHeld > 0) {
        ++LocksHeld;
        FNested = true;
        return;
    }
    const QString Path = Registry::HivePath() + QLatin1String(".lock");
    if (!QDir().mkpath(QFileInfo(Path).absolutePath()))
        return;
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
        return;
    }
    ++LocksHeld;
}

SettingsLock::~SettingsLock()
{
    if (FNested || FFd >= 0)
        --LocksHeld;
    if (FFd >= 0)
        ::close(FFd);
}

namespace {

// Reads the hive file: an empty hive when there is none, or when it cannot
// be read (State tells). Broken is set for a file that is no registry
// export, which also reads as an empty hive.
RegistryHive LoadHive(SettingsFile::Status *State = nullptr, bool *Broken = nullptr)
{
    if (Broken)
        *Broken = false;
    SettingsFile File = SettingsFile::Load(Registry::HivePath());
    if (State)
        *State = File.State;
    if (File.State != SettingsFile::Read)
        return {};
    auto Hive = RegistryHive::Parse(std::move(File.Bytes));
    if (!Hive) {
        if (Broken)
            *Broken = true;
        return {};
    }
    return std::move(*Hive);
}

// Keeps a copy of the hive file under the first free name of .bad, .bad.1,
// .bad.2 and so on; a hard link where the file system has them.
bool KeepAside(const QString &Path)
{
    const QByteArray Source = QFile::encodeName(Path);
    for (int Number = 0; Number < MaxBadCopies; ++Number) {
        QString Aside = Path + QLatin1String(".bad");
        if (Number)
            Aside += QLatin1Char('.') + QString::number(Number);
        if (::link(Source.constData(), QFile::encodeName(Aside).constData()) == 0)
            return true;
        if (errno == EEXIST)
            continue;
        if (QFile::exists(Aside))
            continue;
        return QFile::copy(Path, Aside);
    }
    return false;
}

// Writes the hive over the file, atomically; a file that was no registry
// export is kept aside first, and one that could not be read is left
// alone. A new hive file is for its owner's eyes only. Call under the
// settings lock.
bool StoreHive(const RegistryHive &Hive, SettingsFile::Status State, bool Broken)
{
    const QString Path = Registry::HivePath();
    if (State == SettingsFile::Unreadable || (Broken && !KeepAside(Path)))
        return false;
    return SettingsFile::Replace(
        Path, State, [&](QIODevice &File) { return Hive.WriteTo(File); },
        QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Applies Change to the hive as it is on disk now and writes the result,
// all under the lock. Returns the hive as it stands afterwards, or nullopt
// when it could not be stored.
template <typename ChangeFn> std::optional<RegistryHive> ModifyHive(ChangeFn &&Change)
{
    const SettingsLock Lock;
    if (!Lock.Locked())
        return std::nullopt;
    SettingsFile::Status State;
    bool Broken = false;
    RegistryHive Hive = LoadHive(&State, &Broken);
    if (!Change(Hive))
        return Hive;
    if (!StoreHive(Hive, State, Broken))
        return std::nullopt;
    return Hive;
}

} // namespace

// RegistrySession

RegistrySession::RegistrySession(Mode SessionMode) : FMode(SessionMode), FOuter(CurrentSession)
{
    if (FOuter)
        return;
    if (FMode == Write)
        FLock = std::make_unique<SettingsLock>();
    FHive = LoadHive(&FFileState, &FBroken);
    CurrentSession = this;
}

RegistrySession::~RegistrySession()
{
    if (FOuter)
        return;
    Commit();
    CurrentSession = nullptr;
}

bool RegistrySession::Commit()
{
    if (FOuter || !FChanged)
        return true;
    if (!FLock || !FLock->Locked() || !StoreHive(FHive, FFileState, FBroken))
        return false;
    FChanged = false;
    FFileState = SettingsFile::Read;
    FBroken = false;
    return true;
}

RegistrySession *RegistrySession::Current()
{
    return CurrentSession;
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

const RegistryHive &Registry::Hive() const
{
    RegistrySession *Session = RegistrySession::Current();
    return Session ? Session->Hive() : FHive;
}

bool Registry::OpenKey(const QString &Key, bool CanCreate)
{
    const bool Absolute = Key.startsWith(QLatin1Char('\\')) || !FCurrentPath;
    const QString Path =
        RegistryHive::NormalizePath(Absolute ? Key : *FCurrentPath + QLatin1Char('\\') + Key);
    // A key name with a line break could not be written as one line.
    if (Path.isEmpty() || NeedsHexForm(Path))
        return false;
    RegistrySession *Session = RegistrySession::Current();
    if (Session && Session->SessionMode() == RegistrySession::Write) {
        if (!Session->Hive().HasKey(Path)) {
            if (!CanCreate)
                return false;
            Session->Hive().CreateKey(Path);
            Session->MarkChanged();
        }
    } else {
        std::optional<RegistryHive> Read;
        if (!Session)
            Read = LoadHive();
        if (!(Session ? Session->Hive() : *Read).HasKey(Path)) {
            if (!CanCreate)
                return false;
            Read = ModifyHive([&](RegistryHive &OnDisk) {
                if (OnDisk.HasKey(Path))
                    return false;
                OnDisk.CreateKey(Path);
                return true;
            });
            if (!Read)
                return false;
        }
        if (Read && Session)
            Session->Hive() = std::move(*Read);
        else if (Read)
            FHive = std::move(*Read);
    }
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

std::optional<RegistryValue> Registry::Find(const QString &Name) const
{
    if (!FCurrentPath)
        return std::nullopt;
    return Hive().Value(*FCurrentPath, Name);
}

bool Registry::ValueExists(const QString &Name) const
{
    return Find(Name).has_value();
}

Registry::DataType Registry::GetDataType(const QString &Name) const
{
    const auto Value = Find(Name);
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
    const auto Value = Find(Name);
    if (!Value)
        return {};
    if (Value->Type != RegistryValue::RegSz)
        throw ERegistryException(ValueError("Invalid data type for '%1'", Name).toStdString());
    return Value->Text;
}

int Registry::ReadInteger(const QString &Name) const
{
    const auto Value = Find(Name);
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
    RegistrySession *Session = RegistrySession::Current();
    if (Session && Session->SessionMode() == RegistrySession::Write) {
        Session->Hive().CreateKey(Path);
        Session->Hive().SetValue(Path, Value);
        Session->MarkChanged();
        return;
    }
    auto Written = ModifyHive([&](RegistryHive &OnDisk) {
        // Another process may have written the hive since this key was
        // opened; the key stays open, so it is there again.
        OnDisk.CreateKey(Path);
        OnDisk.SetValue(Path, Value);
        return true;
    });
    if (!Written)
        Fail();
    if (Session)
        Session->Hive() = std::move(*Written);
    else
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
    RegistrySession *Session = RegistrySession::Current();
    if (Session && Session->SessionMode() == RegistrySession::Write) {
        if (!Session->Hive().DeleteValue(Path, Name))
            return false;
        Session->MarkChanged();
        return true;
    }
    bool Deleted = false;
    auto Written = ModifyHive([&](RegistryHive &OnDisk) {
        Deleted = OnDisk.DeleteValue(Path, Name);
        return Deleted;
    });
    if (!Written)
        return false;
    if (Session)
        Session->Hive() = std::move(*Written);
    else
        FHive = std::move(*Written);
    return Deleted;
}
