#include "CMakeScript.h"

namespace {

class Reader
{
public:
    explicit Reader(QStringView Text) : Text(Text) {}

    QList<CMakeCommand> Commands()
    {
        QList<CMakeCommand> commands;
        while (Pos < Text.size()) {
            const QChar c = Text[Pos];
            if (c.isSpace() || c == QChar(0xFEFF)) {
                ++Pos;
            } else if (c == u'#') {
                SkipComment();
            } else if (IsNameStart(c)) {
                CMakeCommand command;
                command.Name = ReadName().toLower();
                SkipBlanks();
                if (Pos < Text.size() && Text[Pos] == u'(') {
                    ++Pos;
                    command.Arguments = ReadArguments();
                    commands.append(command);
                } else {
                    SkipLine();
                }
            } else {
                SkipLine();
            }
        }
        return commands;
    }

private:
    static bool IsNameStart(QChar C) { return C == u'_' || (C.isLetter() && C.unicode() < 0x80); }
    static bool IsNameChar(QChar C)
    {
        return IsNameStart(C) || (C.isDigit() && C.unicode() < 0x80);
    }

    QString ReadName()
    {
        const qsizetype start = Pos;
        while (Pos < Text.size() && IsNameChar(Text[Pos]))
            ++Pos;
        return Text.sliced(start, Pos - start).toString();
    }

    void SkipBlanks()
    {
        while (Pos < Text.size() && (Text[Pos] == u' ' || Text[Pos] == u'\t'))
            ++Pos;
    }

    void SkipLine()
    {
        while (Pos < Text.size() && Text[Pos] != u'\n')
            ++Pos;
    }

    // "[[", "[=[", ... at Pos: the number of '=', else -1.
    int BracketOpening() const
    {
        if (Pos >= Text.size() || Text[Pos] != u'[')
            return -1;
        qsizetype i = Pos + 1;
        while (i < Text.size() && Text[i] == u'=')
            ++i;
        if (i >= Text.size() || Text[i] != u'[')
            return -1;
        return static_cast<int>(i - Pos - 1);
    }

    // The text of a bracket argument or comment opening at Pos, up to its
    // closing brackets; a newline right after the opening is no part of it.
    QString ReadBracket(int Level)
    {
        Pos += Level + 2;
        if (Pos < Text.size() && Text[Pos] == u'\n')
            ++Pos;
        const QString closing = u']' + QString(Level, u'=') + u']';
        const qsizetype end = Text.indexOf(closing, Pos);
        const qsizetype stop = end < 0 ? Text.size() : end;
        const QString content = Text.sliced(Pos, stop - Pos).toString();
        Pos = end < 0 ? Text.size() : end + closing.size();
        return content;
    }

    void SkipComment()
    {
        ++Pos;
        if (const int level = BracketOpening(); level >= 0)
            ReadBracket(level);
        else
            SkipLine();
    }

    // An escape sequence at Pos, which is the backslash.
    QString ReadEscape()
    {
        ++Pos;
        if (Pos >= Text.size())
            return QString();
        const QChar c = Text[Pos++];
        if (c == u'n')
            return QStringLiteral("\n");
        if (c == u't')
            return QStringLiteral("\t");
        if (c == u'r')
            return QStringLiteral("\r");
        if (c == u'\n') // a line continued in a quoted argument
            return QString();
        return QString(c);
    }

    QString ReadQuoted()
    {
        ++Pos;
        QString value;
        while (Pos < Text.size() && Text[Pos] != u'"') {
            if (Text[Pos] == u'\\')
                value += ReadEscape();
            else
                value += Text[Pos++];
        }
        ++Pos;
        return value;
    }

    QString ReadUnquoted()
    {
        QString value;
        while (Pos < Text.size()) {
            const QChar c = Text[Pos];
            if (c.isSpace() || c == u'(' || c == u')' || c == u'#')
                break;
            if (c == u'\\') {
                value += ReadEscape();
            } else if (c == u'"') {
                value += ReadQuoted();
            } else {
                value += c;
                ++Pos;
            }
        }
        return value;
    }

    QStringList ReadArguments()
    {
        QStringList arguments;
        int depth = 0;
        while (Pos < Text.size()) {
            const QChar c = Text[Pos];
            if (c.isSpace()) {
                ++Pos;
            } else if (c == u'#') {
                SkipComment();
            } else if (c == u'(') {
                ++depth;
                ++Pos;
                arguments.append(QStringLiteral("("));
            } else if (c == u')') {
                ++Pos;
                if (depth-- == 0)
                    break;
                arguments.append(QStringLiteral(")"));
            } else if (c == u'"') {
                arguments.append(ReadQuoted());
            } else if (const int level = BracketOpening(); level >= 0) {
                arguments.append(ReadBracket(level));
            } else {
                for (const QString &item : ReadUnquoted().split(u';', Qt::SkipEmptyParts))
                    arguments.append(item);
            }
        }
        return arguments;
    }

    QStringView Text;
    qsizetype Pos = 0;
};

} // namespace

QList<CMakeCommand> ReadCMakeCommands(QStringView Text)
{
    return Reader(Text).Commands();
}
