#include "IniFile.h"

#include "Registry.h"

#include <QFile>
#include <QSaveFile>
#include <vector>

namespace {

QByteArray ReadFile(const QString &FileName)
{
    QFile File(FileName);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

// One line of the file: where it starts and ends (after its line break)
// and its text without the break.
struct Line
{
    qsizetype Begin;
    qsizetype End;
    QByteArrayView Text;
};

std::vector<Line> SplitLines(const QByteArray &Raw)
{
    std::vector<Line> Lines;
    // A byte order mark is no part of the first line's text.
    qsizetype Pos = Raw.startsWith("\xef\xbb\xbf") ? 3 : 0;
    while (Pos < Raw.size()) {
        const qsizetype Break = Raw.indexOf('\n', Pos);
        const qsizetype End = Break < 0 ? Raw.size() : Break + 1;
        QByteArrayView Text = QByteArrayView(Raw).sliced(Pos, End - Pos);
        if (Text.endsWith('\n'))
            Text.chop(1);
        if (Text.endsWith('\r'))
            Text.chop(1);
        Lines.push_back({Pos, End, Text});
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
    const QByteArray Raw = ReadFile(FFileName);
    bool InSection = false;
    for (const Line &L : SplitLines(Raw)) {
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
    const QByteArray Raw = ReadFile(FFileName);
    const std::vector<Line> Lines = SplitLines(Raw);
    // New lines take the line break the file has.
    const QByteArray Break = !Lines.empty() && Raw.sliced(0, Lines.front().End).endsWith("\r\n")
                                 ? QByteArray("\r\n")
                                 : QByteArray("\n");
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
            ReplaceEnd = L.Begin + L.Text.size();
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
        if (At > 0 && !Raw.sliced(0, At).endsWith('\n'))
            Insert += Break;
        if (SectionEnd < 0)
            Insert += '[' + Section.toUtf8() + ']' + Break;
        Insert += Entry + Break;
    }

    QSaveFile File(FFileName);
    if (!File.open(QIODevice::WriteOnly))
        Fail();
    const qsizetype Rest = Raw.size() - ReplaceEnd;
    if (File.write(Raw.constData(), ReplaceBegin) != ReplaceBegin ||
        File.write(Insert) != Insert.size() ||
        File.write(Raw.constData() + ReplaceEnd, Rest) != Rest || !File.commit())
        Fail();
}
