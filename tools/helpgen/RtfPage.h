#pragma once

#include "PageLanguage.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QString>

// One stretch of text in one colour.
struct RtfRun
{
    QColor Color;
    QString Text;
};

// The font that carries a page's text.
enum class BodyFont
{
    Consolas,
    CourierNew
};

// Writes one help page in the RTF dialect of the console view: the code page
// of the page's language (1250 with charset 238 for Polish, 1252 with charset
// 0 for English) with letters beyond ASCII as \'xx escapes, Consolas (and
// Courier New for code listings), a colour table whose first entry is the
// view's light green, one \par per line, at most one PNG picture, and a
// closing empty paragraph in light green.
class RtfPage
{
public:
    RtfPage(BodyFont Body, PageLanguage Language);

    // The page's picture, as 24-bit RGB PNG; only one per page.
    void AddPicture(const QImage &Image);
    // One line of text.
    void AddParagraph(const QList<RtfRun> &Runs);
    // An empty paragraph whose mark is set in Aptos 11 pt.
    void AddAptosParagraphEnd();

    QByteArray Rtf() const;

private:
    struct Paragraph
    {
        enum Kind
        {
            Text,
            Picture,
            AptosEnd
        } Type;
        QList<RtfRun> Runs;
    };

    BodyFont FBody;
    PageLanguage FLanguage;
    QList<Paragraph> FParagraphs;
    QByteArray FPng;
    QSize FPictureSize;
};

// The view's own text colour, first in every colour table.
QColor LightGreen();

// Text as RTF in the code page of Language: \, { and } escaped, characters
// above 0x7F as \'xx. Throws std::runtime_error for a character the code page
// lacks.
QByteArray RtfText(const QString &Text, PageLanguage Language);

// Image as PNG with 8-bit red, green and blue samples and no alpha.
QByteArray RgbPng(const QImage &Image);
