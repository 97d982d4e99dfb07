#include "PageSource.h"

#include "HexText.h"
#include "RtfPage.h"
#include "Schemes.h"

#include <QHash>
#include <QRegularExpression>
#include <stdexcept>

namespace {

// The colours of the pages, chosen for a black ground, and the syntax colours
// of code listings.
QColor Colour(const QString &Name)
{
    static const QHash<QString, QColor> colours = {
        {QString(), LightGreen()},
        {QStringLiteral("lightgreen"), LightGreen()},
        {QStringLiteral("green"), QColor(0, 255, 0)},
        {QStringLiteral("white"), QColor(255, 255, 255)},
        {QStringLiteral("pink"), QColor(255, 51, 204)},
        {QStringLiteral("orange"), QColor(255, 153, 0)},
        {QStringLiteral("yellow"), QColor(255, 255, 0)},
        {QStringLiteral("cyan"), QColor(0, 255, 255)},
        {QStringLiteral("grey"), QColor(232, 232, 232)},
        {QStringLiteral("red"), QColor(255, 0, 0)},
        {QStringLiteral("lightred"), QColor(255, 147, 147)},
        {QStringLiteral("blue"), QColor(0, 102, 255)},
        {QStringLiteral("deepblue"), QColor(0, 0, 255)},
        {QStringLiteral("comment"), QColor(78, 167, 46)},
        {QStringLiteral("string"), QColor(0, 127, 85)},
        {QStringLiteral("variable"), QColor(255, 192, 0)},
        {QStringLiteral("keyword"), QColor(0, 176, 240)},
    };
    const auto found = colours.constFind(Name);
    if (found == colours.constEnd())
        throw std::runtime_error("Unknown colour: " + Name.toStdString());
    return *found;
}

QList<RtfRun> Runs(const QString &Line)
{
    static const QRegularExpression token(QStringLiteral("\\{\\{([^}]*)\\}\\}"));
    QList<RtfRun> runs;
    QColor colour = LightGreen();
    qsizetype at = 0;
    for (const QRegularExpressionMatch &match : token.globalMatch(Line)) {
        runs.append({colour, Line.mid(at, match.capturedStart() - at)});
        const QString name = match.captured(1);
        if (name.startsWith(QLatin1String("free:")))
            runs.append({colour, QString::number(SchemeFreeKB(name.mid(5)))});
        else
            colour = Colour(name);
        at = match.capturedEnd();
    }
    runs.append({colour, Line.mid(at)});
    return runs;
}

void AddLines(RtfPage &Page, const QStringList &Lines, const QColor &Colour)
{
    for (const QString &line : Lines)
        Page.AddParagraph({{Colour, line}});
}

// For every app partition: the end of the partition before it, rounded up to
// the next 64 KB boundary; then the space behind the last partition.
void AddAlignment(RtfPage &Page, const QString &Scheme, PageLanguage Language)
{
    const QColor name = Colour(QStringLiteral("cyan"));
    const QColor result = Colour(QStringLiteral("yellow"));
    const QList<SchemeRow> rows = SchemeRows(Scheme);
    for (qsizetype i = 1; i < rows.size(); ++i) {
        if (rows[i].Type != QLatin1String("app"))
            continue;
        const SchemeRow &before = rows[i - 1];
        const int end = before.Offset + before.Size;
        Page.AddParagraph(
            {{name, QStringLiteral("  %1").arg(before.Name + u':', -10)},
             {LightGreen(),
              QStringLiteral("%1 + %2 = ").arg(FormatHex6(before.Offset), FormatHex6(before.Size))},
             {result, FormatHex6(end)}});
        const QString how = end == rows[i].Offset
                                ? Localized(Language, QStringLiteral("  (już na granicy 64 KB)"),
                                            QStringLiteral("  (already on a 64 KB boundary)"))
                                : Localized(Language, QStringLiteral("  (w górę do granicy 64 KB)"),
                                            QStringLiteral("  (rounded up to a 64 KB boundary)"));
        Page.AddParagraph(
            {{LightGreen(), QStringLiteral("            -> ")},
             {name, rows[i].Name},
             {LightGreen(), Localized(Language, QStringLiteral(" od "), QStringLiteral(" at "))},
             {result, FormatHex6(rows[i].Offset)},
             {LightGreen(), how}});
    }
    const SchemeRow &last = rows.last();
    const int end = last.Offset + last.Size;
    const int free = SchemeFlashBytes - end;
    Page.AddParagraph(
        {{name, QStringLiteral("  %1").arg(
                    Localized(Language, QStringLiteral("wolne:"), QStringLiteral("free:")), -10)},
         {LightGreen(), QStringLiteral("%1 - %2 = %3 = %4 B")
                            .arg(FormatHex6(SchemeFlashBytes), FormatHex6(end), FormatHex6(free))
                            .arg(free)},
         {result, QStringLiteral(" = %1 KB").arg(SchemeFreeKB(Scheme))}});
}

} // namespace

QByteArray BuildPage(const QString &Source, PageLanguage Language,
                     const std::function<QImage(const QString &Name)> &Picture)
{
    // Sources edited on Windows may end their lines in CR LF.
    QStringList lines = QString(Source).remove(u'\r').split(u'\n');
    if (lines.last().isEmpty())
        lines.removeLast();

    const bool courier = lines.contains(QLatin1String("@body courier"));
    RtfPage page(courier ? BodyFont::CourierNew : BodyFont::Consolas, Language);
    for (const QString &line : std::as_const(lines)) {
        if (!line.startsWith(u'@')) {
            page.AddParagraph(Runs(line));
            continue;
        }
        const QStringList words = line.mid(1).split(u' ', Qt::SkipEmptyParts);
        const QString directive = words.value(0);
        const QColor colour = Colour(words.value(2));
        if (directive == QLatin1String("body") && words.value(1) == QLatin1String("courier"))
            continue;
        if (directive == QLatin1String("picture") && words.size() == 2)
            page.AddPicture(Picture(words[1]));
        else if (directive == QLatin1String("aptos") && words.size() == 1)
            page.AddAptosParagraphEnd();
        else if (directive == QLatin1String("csv") && words.size() >= 2)
            AddLines(page, SchemeLines(words[1]), colour);
        else if (directive == QLatin1String("map") && words.size() >= 2)
            AddLines(page, SchemeMap(words[1]).split(QLatin1String("\r\n"), Qt::SkipEmptyParts),
                     colour);
        else if (directive == QLatin1String("align") && words.size() == 2)
            AddAlignment(page, words[1], Language);
        else
            throw std::runtime_error("Unknown directive: " + line.toStdString());
    }
    return page.Rtf();
}
