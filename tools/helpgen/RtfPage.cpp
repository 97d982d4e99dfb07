#include "RtfPage.h"

#include "CodePage.h"

#include <QBuffer>
#include <algorithm>
#include <stdexcept>

namespace {

constexpr int MaxColours = 9;
constexpr int HexPerLine = 128;

// What a page's header and font table state for its language.
struct LanguageTraits
{
    int CodePage;
    int LanguageId;
    int Charset;
};

LanguageTraits TraitsOf(PageLanguage Language)
{
    if (Language == PageLanguage::English)
        return {1252, 1033, 0};
    return {1250, 1045, 238};
}

QByteArray ColourEntry(const QColor &Color)
{
    return "\\red" + QByteArray::number(Color.red()) + "\\green" +
           QByteArray::number(Color.green()) + "\\blue" + QByteArray::number(Color.blue()) + ';';
}

// Keeps track of the character formatting in force and writes only the
// control words that change it.
class FormatState
{
public:
    void Set(QByteArray &Out, int Colour, int Font, int HalfPoints)
    {
        if (Colour != FColour)
            Word(Out, "\\cf", FColour = Colour);
        if (Font != FFont)
            Word(Out, "\\f", FFont = Font);
        if (HalfPoints != FHalfPoints)
            Word(Out, "\\fs", FHalfPoints = HalfPoints);
    }
    // Text right after a control word needs the space that ends the word.
    void Text(QByteArray &Out, const QByteArray &Text)
    {
        if (FDelimit)
            Out += ' ';
        Out += Text;
        FDelimit = false;
    }
    // Groups and paragraph marks that end in a character other than a letter.
    void Raw(QByteArray &Out, const QByteArray &Bytes)
    {
        Out += Bytes;
        FDelimit = false;
    }

private:
    void Word(QByteArray &Out, const char *Name, int Value)
    {
        Out += Name + QByteArray::number(Value);
        FDelimit = true;
    }

    // The state the header leaves: light green Consolas at 9 pt.
    int FColour = 1, FFont = 0, FHalfPoints = 18;
    bool FDelimit = true;
};

} // namespace

QColor LightGreen()
{
    return QColor(128, 255, 128);
}

QByteArray RtfText(const QString &Text, PageLanguage Language)
{
    const int codePage = TraitsOf(Language).CodePage;
    QByteArray out;
    for (const QChar ch : Text) {
        const char16_t code = ch.unicode();
        if (code == u'\\' || code == u'{' || code == u'}') {
            out += '\\';
            out += static_cast<char>(code);
        } else if (code >= 0x20 && code < 0x7F) {
            out += static_cast<char>(code);
        } else {
            // Control characters have no place in a page's text.
            const int byte = code < 0xA0 ? -1 : RtfCodePage::EncodeChar(codePage, code);
            if (byte < 0)
                throw std::runtime_error(QStringLiteral("Character U+%1 is not in code page %2")
                                             .arg(static_cast<int>(code), 4, 16, QLatin1Char('0'))
                                             .arg(codePage)
                                             .toStdString());
            out += "\\'" + QByteArray::number(byte, 16);
        }
    }
    return out;
}

QByteArray RgbPng(const QImage &Image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!Image.convertToFormat(QImage::Format_RGB888).save(&buffer, "PNG"))
        throw std::runtime_error("PNG encoding failed");
    return png;
}

RtfPage::RtfPage(BodyFont Body, PageLanguage Language) : FBody(Body), FLanguage(Language) {}

void RtfPage::AddPicture(const QImage &Image)
{
    if (!FPng.isEmpty())
        throw std::runtime_error("A page holds at most one picture");
    FPng = RgbPng(Image);
    FPictureSize = Image.size();
    FParagraphs.append(Paragraph{Paragraph::Picture, {}});
}

void RtfPage::AddParagraph(const QList<RtfRun> &Runs)
{
    FParagraphs.append(Paragraph{Paragraph::Text, Runs});
}

void RtfPage::AddAptosParagraphEnd()
{
    FParagraphs.append(Paragraph{Paragraph::AptosEnd, {}});
}

QByteArray RtfPage::Rtf() const
{
    const bool courier = FBody == BodyFont::CourierNew;
    bool aptos = false;
    QList<QRgb> colours = {LightGreen().rgb()};
    for (const Paragraph &paragraph : FParagraphs) {
        aptos = aptos || paragraph.Type == Paragraph::AptosEnd;
        for (const RtfRun &run : paragraph.Runs) {
            if (!colours.contains(run.Color.rgb()))
                colours.append(run.Color.rgb());
        }
    }
    if (colours.size() > MaxColours)
        throw std::runtime_error("More than nine colours on one page");

    const int bodyFont = courier ? 1 : 0;
    const int bodySize = courier ? 20 : 18;
    const int aptosFont = courier ? 2 : 1;

    const LanguageTraits traits = TraitsOf(FLanguage);
    const QByteArray charset = QByteArray::number(traits.Charset);
    QByteArray out = "{\\rtf1\\ansi\\ansicpg" + QByteArray::number(traits.CodePage) +
                     "\\deff0\\nouicompat\\deflang" + QByteArray::number(traits.LanguageId) +
                     "{\\fonttbl{\\f0\\fnil\\fcharset" + charset + " Consolas;}";
    if (courier)
        out += "{\\f1\\fnil\\fcharset" + charset + " Courier New;}";
    if (aptos)
        out += "{\\f" + QByteArray::number(aptosFont) + "\\fnil\\fcharset0 Aptos;}";
    out += "}\r\n{\\colortbl ;";
    for (const QRgb rgb : colours)
        out += ColourEntry(QColor(rgb));
    out += "}\r\n{\\*\\generator kiv-helpgen;}\\viewkind4\\uc1 \r\n\\pard\\cf1\\f0\\fs18";

    FormatState state;
    for (const Paragraph &paragraph : FParagraphs) {
        switch (paragraph.Type) {
        case Paragraph::Picture: {
            QByteArray picture =
                "{\\pict\\pngblip\\picw" +
                QByteArray::number(qRound(FPictureSize.width() * 2540.0 / 96.0)) + "\\pich" +
                QByteArray::number(qRound(FPictureSize.height() * 2540.0 / 96.0)) + "\\picwgoal" +
                QByteArray::number(FPictureSize.width() * 15) + "\\pichgoal" +
                QByteArray::number(FPictureSize.height() * 15) + "\r\n";
            const QByteArray hex = FPng.toHex();
            for (qsizetype at = 0; at < hex.size(); at += HexPerLine)
                picture += hex.mid(at, HexPerLine) + "\r\n";
            state.Raw(out, picture + '}');
            break;
        }
        case Paragraph::AptosEnd:
            state.Set(out, 1, aptosFont, 22);
            break;
        case Paragraph::Text:
            // An empty line is an empty paragraph in the body font.
            if (std::all_of(paragraph.Runs.begin(), paragraph.Runs.end(),
                            [](const RtfRun &run) { return run.Text.isEmpty(); }))
                state.Set(out, 1, bodyFont, bodySize);
            for (const RtfRun &run : paragraph.Runs) {
                if (run.Text.isEmpty())
                    continue;
                state.Set(out, static_cast<int>(colours.indexOf(run.Color.rgb())) + 1, bodyFont,
                          bodySize);
                state.Text(out, RtfText(run.Text, FLanguage));
            }
            break;
        }
        state.Raw(out, "\\par\r\n");
    }
    // The closing empty paragraph carries the view's own colour and font.
    state.Set(out, 1, 0, 18);
    state.Raw(out, "\\par\r\n}\r\n");
    return out;
}
