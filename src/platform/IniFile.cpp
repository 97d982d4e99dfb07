#include "IniFile.h"

#include "Registry.h"

#include <QIODevice>
#include <vector>

namespace {

// The text of an INI file as read: UTF-16 (with its byte order mark) is
// held as UTF-8, and written back as UTF-16 from it; other text is held as
// it is, a UTF-8 byte order mark no part of its first line.
struct IniText
{
    SettingsFile::Status State = SettingsFile::Missing;
    QByteArray Text;
    qsizetype Start = 0; // after a UTF-8 byte order mark
    bool Utf16 = false;
    bool BigEndian = false;
    QByteArray OddTail; // a last byte of UTF-16 text that makes no code unit

    static IniText Load(const QString &FileName)
    {
        SettingsFile File = SettingsFile::Load(FileName);
        IniText Result;
        Result.State = File.State;
        const QByteArray &Raw = File.Bytes;
        if (Raw.startsWith("\xff\xfe") || Raw.startsWith("\xfe\xff")) {
            Result.Utf16 = true;
            Result.BigEndian = Raw.startsWith("\xfe\xff");
            const QByteArrayView Units = QByteArrayView(Raw).sliced(2);
            if (Units.size() % 2)
                Result.OddTail = Units.last(1).toByteArray();
            Result.Text = Utf16ToUtf8(Units, Result.BigEndian);
        } else {
            Result.Text = std::move(File.Bytes);
            if (Result.Text.startsWith("\xef\xbb\xbf"))
                Result.Start = 3;
        }
        return Result;
    }

    // Writes pieces of the text to Device in the file's encoding, the byte
    // order mark and the odd last byte around them.
    bool Write(QIODevice &Device, const std::vector<QByteArrayView> &Pieces) const
    {
        if (Utf16 && Device.write(BigEndian ? "\xfe\xff" : "\xff\xfe", 2) != 2)
            return false;
        for (const QByteArrayView Piece : Pieces) {
            const QByteArray Encoded = Utf16 ? Utf8ToUtf16(Piece, BigEndian) : QByteArray();
            const QByteArrayView Out = Utf16 ? QByteArrayView(Encoded) : Piece;
            if (Device.write(Out.data(), Out.size()) != Out.size())
                return false;
        }
        return Device.write(OddTail) == OddTail.size();
    }
};

// One line of the text: where it starts and ends (after its line break)
// and its text without the break.
struct Line
{
    qsizetype Begin;
    qsizetype End;
    QByteArrayView Text;

    qsizetype BreakBegin() const { return Begin + Text.size(); }
};

// A line ends at CR LF, LF or CR alone, as files from any system come.
std::vector<Line> SplitLines(const QByteArray &Raw, qsizetype Start)
{
    std::vector<Line> Lines;
    const char *Data = Raw.constData();
    const qsizetype Size = Raw.size();
    qsizetype Pos = Start;
    while (Pos < Size) {
        qsizetype Break = Pos;
        while (Break < Size && Data[Break] != '\n' && Data[Break] != '\r')
            ++Break;
        qsizetype End = Break;
        if (End < Size)
            End += Data[End] == '\r' && End + 1 < Size && Data[End + 1] == '\n' ? 2 : 1;
        Lines.push_back({Pos, End, QByteArrayView(Data + Pos, Break - Pos)});
        Pos = End;
    }
    return Lines;
}

// The section name of a "[name]" line, or a null string for other lines.
QString SectionOf(QByteArrayView Line)
{
    const QByteArrayView Trimmed = Line.trimmed();
    if (Trimmed.startsWith('[') && Trimmed.endsWith(']'))
        return QString::fromUtf8(Trimmed.sliced(1, Trimmed.size() - 2)).trimmed();
    return {};
}

// The entry name of a "name=value" line, or a null string for other lines.
QString IdentOf(QByteArrayView Line)
{
    const QByteArrayView Trimmed = Line.trimmed();
    if (Trimmed.startsWith(';'))
        return {};
    const qsizetype Equals = Trimmed.indexOf('=');
    return Equals <= 0 ? QString() : QString::fromUtf8(Trimmed.first(Equals)).trimmed();
}

bool Same(const QString &A, const QString &B)
{
    return A.compare(B, Qt::CaseInsensitive) == 0;
}

bool HasLineBreak(const QString &Text)
{
    return Text.contains(QLatin1Char('\n')) || Text.contains(QLatin1Char('\r'));
}

} // namespace

IniFile::IniFile(const QString &FileName) : FFileName(FileName) {}

int IniFile::ReadInteger(const QString &Section, const QString &Ident, int Default) const
{
    const IniText File = IniText::Load(FFileName);
    bool InSection = false;
    for (const Line &L : SplitLines(File.Text, File.Start)) {
        const QString Name = SectionOf(L.Text);
        if (!Name.isNull()) {
            InSection = Same(Name, Section);
            continue;
        }
        if (!InSection || !Same(IdentOf(L.Text), Ident))
            continue;
        const QByteArrayView Text = L.Text.sliced(L.Text.indexOf('=') + 1).trimmed();
        bool Ok = false;
        const int Value = Text.toInt(&Ok, 10);
        return Ok ? Value : Default;
    }
    return Default;
}

void IniFile::WriteInteger(const QString &Section, const QString &Ident, int Value)
{
    const auto Fail = [this] {
        throw EIniFileException(("Unable to write to " + FFileName).toStdString());
    };
    // Names that would break the line structure of the file are refused.
    if (Section.trimmed().isEmpty() || Ident.trimmed().isEmpty() || HasLineBreak(Section) ||
        HasLineBreak(Ident) || Section.contains(QLatin1Char(']')) ||
        Ident.contains(QLatin1Char('=')) || Ident.trimmed().startsWith(QLatin1Char(';')) ||
        Ident.trimmed().startsWith(QLatin1Char('[')))
        Fail();

    // Writers in this and other processes take turns, so that none loses
    // another's entry. Where the lock cannot be had, nobody else has it
    // either, and the write goes ahead.
    const SettingsLock Lock;
    // A file that could not be read is never written over: the entries of
    // others in it would be lost.
    const IniText File = IniText::Load(FFileName);
    if (File.State == SettingsFile::Unreadable)
        Fail();
    const QByteArray &Raw = File.Text;
    const std::vector<Line> Lines = SplitLines(Raw, File.Start);
    // New lines take the line break the file has.
    QByteArray Break = "\n";
    if (!Lines.empty() && Lines.front().End > Lines.front().BreakBegin())
        Break =
            Raw.sliced(Lines.front().BreakBegin(), Lines.front().End - Lines.front().BreakBegin());
    const QByteArray Entry = Ident.toUtf8() + '=' + QByteArray::number(Value);

    // The one line that changes: the entry's own, or a new one after the
    // section's last line that is not blank, or a new section at the end.
    qsizetype ReplaceBegin = Raw.size();
    qsizetype ReplaceEnd = Raw.size();
    QByteArray Insert;
    qsizetype SectionEnd = -1;
    bool InSection = false;
    bool Found = false;
    for (const Line &L : Lines) {
        const QString Name = SectionOf(L.Text);
        if (!Name.isNull()) {
            InSection = Same(Name, Section);
            if (InSection)
                SectionEnd = L.End;
            continue;
        }
        if (!InSection)
            continue;
        if (Same(IdentOf(L.Text), Ident)) {
            ReplaceBegin = L.Begin;
            ReplaceEnd = L.BreakBegin();
            Insert = Entry;
            Found = true;
            break;
        }
        if (!L.Text.trimmed().isEmpty())
            SectionEnd = L.End;
    }
    if (!Found) {
        const qsizetype At = SectionEnd >= 0 ? SectionEnd : Raw.size();
        ReplaceBegin = ReplaceEnd = At;
        if (At > File.Start && !Raw.sliced(0, At).endsWith('\n') &&
            !Raw.sliced(0, At).endsWith('\r'))
            Insert += Break;
        if (SectionEnd < 0)
            Insert += '[' + Section.toUtf8() + ']' + Break;
        Insert += Entry + Break;
    }

    const QByteArrayView Text(Raw);
    const bool Written = SettingsFile::Replace(FFileName, File.State, [&](QIODevice &Device) {
        return File.Write(Device, {Text.first(ReplaceBegin), Insert, Text.sliced(ReplaceEnd)});
    });
    if (!Written)
        Fail();
}
