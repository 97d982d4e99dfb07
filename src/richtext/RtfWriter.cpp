/*
 * Turns a QTextDocument into RTF bytes in two passes over its blocks. CollectTables first gathers
 * every font family, and the non-ASCII characters each family shows, so it can pick a code page
 * for that font; it also gathers every text colour, and the tables are written from these results.
 * Write then walks the blocks again: it writes paragraph properties when they change and character
 * control words when the run state changes, then escapes text in the current font's code page and
 * writes pictures as hex. FNeedSpace records whether a control word is waiting for its delimiter,
 * and FState with FRunOpen hold the character state already written, so runs only state what
 * changed.
 */
#include "RtfWriter.h"

#include "CodePage.h"
#include "RtfImage.h"
#include "RtfReader.h"

#include <QBuffer>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace {

// Bounds applied to twip distances and half-point sizes: every such value is clamped into them
// before it is written.
constexpr int MaxTwips = 31680;
constexpr int MaxHalfPoints = 3276;
constexpr int MaxGoal = 4096 * 15; // twips: the largest picture the reader shows

// Code pages tried, in this order, for the text of a font: the first that
// holds every character the font shows names its charset.
constexpr int CandidateCodePages[] = {1250, 1251, 1252, 1253, 1254, 1257, 1255, 1256, 1258, 874};

struct FontInfo
{
    QString Name;
    bool Fixed = false;
    std::vector<char16_t> Chars; // non-ASCII characters shown in this font
    int CodePage = 1250;
};

// The character state last written. Font starts at -1, which no index matches, so the first run
// always writes \f. Colour 0 is the empty first colour-table entry, meaning no explicit colour.
struct RunState
{
    int Font = -1; // the first run names its font
    int Foreground = 0;
    int Background = 0;
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool Strike = false;
    QTextCharFormat::VerticalAlignment VerticalAlignment = QTextCharFormat::AlignNormal;
    // Size in half points: 12 pt is 24.
    int HalfPoints = 0;

    bool operator==(const RunState &) const = default;
};

// Paragraph properties in twips. LineSpacing 0 writes no \sl; a negative value is an exact height
// and a positive one is a minimum or, with LineMultiple, a multiple of single spacing.
struct ParaProps
{
    int Alignment = 0; // 0 left, 1 centre, 2 right, 3 justified
    int SpaceBefore = 0;
    int SpaceAfter = 0;
    int LeftIndent = 0;
    int RightIndent = 0;
    int FirstIndent = 0;
    int LineSpacing = 0;
    bool LineMultiple = false;

    bool operator==(const ParaProps &) const = default;
};

// Rounds half away from zero and clamps while still a double, so the cast never sees an
// out-of-range value: 2.5 gives 3.
int RoundedWithin(double Value, int Low, int High)
{
    return static_cast<int>(std::clamp(std::round(Value), double(Low), double(High)));
}

// Fifteen twips per pixel: 10 px gives 150, and 3000 px gives 45000, which is clamped to 31680.
int Twips(qreal Pixels)
{
    return RoundedWithin(Pixels * 15.0, -MaxTwips, MaxTwips);
}

// At 96 pixels per inch, 96 px gives 2540. The floor of 1 keeps a zero size from being written as
// 0.
int HundredthsOfMillimetre(int Pixels)
{
    return RoundedWithin(Pixels * 2540.0 / 96.0, 1, std::numeric_limits<int>::max());
}

QString FamilyOf(const QTextCharFormat &Format, const QString &DefaultFamily)
{
    const QString Family = RtfFamilyName(Format);
    return Family.isEmpty() ? DefaultFamily : Family;
}

// Only an explicitly set TypeWriter or Monospace hint counts as fixed pitch.
bool IsFixedPitch(const QTextCharFormat &Format)
{
    const QFont::StyleHint Hint = Format.fontStyleHint();
    return Format.hasProperty(QTextFormat::FontStyleHint) &&
           (Hint == QFont::TypeWriter || Hint == QFont::Monospace);
}

// Alpha is forced to opaque because the colour table carries only red, green and blue, so colours
// that differ only in alpha share one entry.
std::optional<QRgb> BrushColor(const QTextCharFormat &Format, int Property)
{
    if (!Format.hasProperty(Property)) {
        return std::nullopt;
    }
    const QBrush Brush = Format.brushProperty(Property);
    if (Brush.style() == Qt::NoBrush) {
        return std::nullopt;
    }
    return Brush.color().rgb() | 0xFF000000u;
}

// Horizontal centre is tested first, then right or trailing, then justify; anything else,
// including left or no flag, stays 0. Negative space before and after is clamped to 0, while
// indents keep their sign. A proportional height of 150 percent becomes 150 × 240 / 100 = 360 with
// \slmult1.
ParaProps PropsOf(const QTextBlockFormat &Format)
{
    ParaProps Props;
    const Qt::Alignment Horizontal = Format.alignment() & Qt::AlignHorizontal_Mask;
    if (Horizontal & Qt::AlignHCenter) {
        Props.Alignment = 1;
    } else if (Horizontal & (Qt::AlignRight | Qt::AlignTrailing)) {
        Props.Alignment = 2;
    } else if (Horizontal & Qt::AlignJustify) {
        Props.Alignment = 3;
    }
    Props.SpaceBefore = std::max(Twips(Format.topMargin()), 0);
    Props.SpaceAfter = std::max(Twips(Format.bottomMargin()), 0);
    Props.LeftIndent = Twips(Format.leftMargin());
    Props.RightIndent = Twips(Format.rightMargin());
    Props.FirstIndent = Twips(Format.textIndent());
    switch (Format.lineHeightType()) {
    case QTextBlockFormat::ProportionalHeight:
        Props.LineSpacing = RoundedWithin(Format.lineHeight() * 240.0 / 100.0, 1, MaxTwips);
        Props.LineMultiple = true;
        break;
    case QTextBlockFormat::MinimumHeight:
        Props.LineSpacing = std::max(Twips(Format.lineHeight()), 0);
        break;
    case QTextBlockFormat::FixedHeight:
        Props.LineSpacing = -std::max(Twips(Format.lineHeight()), 0);
        break;
    default:
        break;
    }
    return Props;
}

// The encoded bytes of a picture: the original PNG or JPEG where the format
// or the document keeps it, otherwise the image encoded as PNG.
struct PictureData
{
    QByteArray Bytes;
    RtfImage::Kind Kind = RtfImage::Kind::None;
    QSize Natural;
};

// Uses the bytes stored on the format under EncodedBytesProperty when they are PNG or JPEG.
// Otherwise it takes the document resource named by the format, which may be bytes, a QImage or a
// QPixmap. Bytes of any other format are decoded and re-encoded as PNG. The natural size comes
// from the decoded image, or else from QImageReader reading the kept bytes. An empty size returns
// Kind None so that the writer skips the picture.
PictureData PictureOf(const QTextDocument &Document, const QTextImageFormat &Format)
{
    PictureData Picture;
    QByteArray Bytes = Format.property(RtfImage::EncodedBytesProperty).toByteArray();
    QImage Image;
    if (RtfImage::KindOf(Bytes) == RtfImage::Kind::None) {
        const QVariant Resource =
            Document.resource(QTextDocument::ImageResource, QUrl(Format.name()));
        switch (Resource.userType()) {
        case QMetaType::QByteArray:
            Bytes = Resource.toByteArray();
            break;
        case QMetaType::QImage:
            Image = Resource.value<QImage>();
            break;
        case QMetaType::QPixmap:
            Image = Resource.value<QPixmap>().toImage();
            break;
        default:
            break;
        }
        if (RtfImage::KindOf(Bytes) == RtfImage::Kind::None) {
            if (Image.isNull() && !Bytes.isEmpty()) {
                Image = QImage::fromData(Bytes);
            }
            Bytes.clear();
            if (!Image.isNull()) {
                QBuffer Buffer(&Bytes);
                Buffer.open(QIODevice::WriteOnly);
                Image.save(&Buffer, "PNG");
            }
        }
    }
    Picture.Kind = RtfImage::KindOf(Bytes);
    if (Picture.Kind == RtfImage::Kind::None) {
        return Picture;
    }
    if (!Image.isNull()) {
        Picture.Natural = Image.size();
    } else {
        QBuffer Buffer(&Bytes);
        Buffer.open(QIODevice::ReadOnly);
        Picture.Natural = QImageReader(&Buffer).size();
    }
    if (Picture.Natural.isEmpty()) {
        Picture.Kind = RtfImage::Kind::None;
        return Picture;
    }
    Picture.Bytes = std::move(Bytes);
    return Picture;
}

class RtfWriter
{
public:
    // A font sized in pixels has pointSizeF of -1, so the default size falls back to 24 half
    // points.
    explicit RtfWriter(const QTextDocument &Document) : FDocument(Document)
    {
        const QFont Default = Document.defaultFont();
        FDefaultFamily = Default.families().value(0, Default.family());
        FDefaultHalfPoints = Default.pointSizeF() > 0 ? HalfPoints(Default.pointSizeF()) : 24;
    }

    QByteArray Write()
    {
        CollectTables();
        // The header names font 0 as the default font, so CollectTables must have created at least
        // one font entry before this line.
        FOut.append("{\\rtf1\\ansi\\ansicpg1250\\deff0\\nouicompat\\deflang1045{\\fonttbl");
        for (std::size_t I = 0; I < FFonts.size(); ++I) {
            WriteFontEntry(static_cast<int>(I), FFonts[I]);
        }
        // The colour table opens with an empty entry, which is why ColorIndex numbers colours from
        // 1.
        FOut.append("}\r\n{\\colortbl ;");
        for (const QRgb Color : FColors) {
            FOut.append("\\red").append(QByteArray::number(qRed(Color)));
            FOut.append("\\green").append(QByteArray::number(qGreen(Color)));
            FOut.append("\\blue").append(QByteArray::number(qBlue(Color))).append(';');
        }
        // Readers that meet RTF without a generator take it for a word
        // processor's and turn runs of spaces into narrower ones; the named
        // generator keeps the columns of tables and reports in line.
        FOut.append("}\r\n{\\*\\generator " KIV_RTF_GENERATOR ";}\\viewkind4\\uc1");
        // The header ends in a control word, so the first literal needs a delimiting space.
        FNeedSpace = true;
        bool FirstBlock = true;
        ParaProps Previous;
        for (QTextBlock Block = FDocument.begin(); Block.isValid(); Block = Block.next()) {
            const ParaProps Props = PropsOf(Block.blockFormat());
            // The first block always writes its properties. Later blocks write them only when they
            // differ, and because \pard resets every property, all nonzero ones are written again
            // each time.
            if (FirstBlock || !(Props == Previous)) {
                WriteParagraphProps(Props);
            }
            FirstBlock = false;
            Previous = Props;
            WriteBlock(Block);
            Word("par");
            FOut.append("\r\n");
            // The CR LF after \par already delimits the word. Clearing FRunOpen makes the next
            // paragraph's first run state its size again.
            FNeedSpace = false;
            FRunOpen = false;
        }
        FOut.append("}\r\n");
        return FOut;
    }

private:
    // 10.5 pt gives 21.
    static int HalfPoints(qreal Points) { return RoundedWithin(Points * 2.0, 1, MaxHalfPoints); }

    // Keyed by family string, so every run of one family shares one entry; a new family gets the
    // next index, and its code page is settled later in CollectTables.
    int FontIndex(const QTextCharFormat &Format)
    {
        const QString Family = FamilyOf(Format, FDefaultFamily);
        const auto It = FFontIndex.constFind(Family);
        if (It != FFontIndex.cend()) {
            return *It;
        }
        const int Index = static_cast<int>(FFonts.size());
        FFonts.push_back(FontInfo{Family, false, {}, 1250});
        FFontIndex.insert(Family, Index);
        return Index;
    }

    // Returns a 1-based index in the order colours are first met, matching the table after its
    // empty first entry.
    int ColorIndex(QRgb Color)
    {
        const auto It = FColorIndex.constFind(Color);
        if (It != FColorIndex.cend()) {
            return *It;
        }
        FColors.push_back(Color);
        const int Index = static_cast<int>(FColors.size());
        FColorIndex.insert(Color, Index);
        return Index;
    }

    // Only characters at 0x80 and above are recorded, because ASCII is written literally in any
    // code page. Fixed is sticky: one fixed-pitch run marks the whole family. Registering the
    // colours here puts every colour that WriteCharFormat later asks for into the table before the
    // table is written.
    void CollectFormat(const QTextCharFormat &Format, QStringView Text)
    {
        FontInfo &Font = FFonts[static_cast<std::size_t>(FontIndex(Format))];
        Font.Fixed = Font.Fixed || IsFixedPitch(Format);
        for (const QChar C : Text) {
            if (C.unicode() >= 0x80) {
                Font.Chars.push_back(C.unicode());
            }
        }
        if (const auto Color = BrushColor(Format, QTextFormat::ForegroundBrush)) {
            ColorIndex(*Color);
        }
        if (const auto Color = BrushColor(Format, QTextFormat::BackgroundBrush)) {
            ColorIndex(*Color);
        }
    }

    // An empty block, of length 1 for its separator only, is registered by its block character
    // format because WriteBlock writes that format for it. Image fragments are skipped. After
    // sorting and removing duplicates, each font takes the first candidate code page that can
    // encode every character it shows; a font with no such characters takes 1250.
    void CollectTables()
    {
        for (QTextBlock Block = FDocument.begin(); Block.isValid(); Block = Block.next()) {
            if (Block.length() == 1) {
                CollectFormat(Block.charFormat(), {});
            }
            for (auto It = Block.begin(); !It.atEnd(); ++It) {
                const QTextFragment Fragment = It.fragment();
                if (!Fragment.charFormat().isImageFormat()) {
                    CollectFormat(Fragment.charFormat(), Fragment.text());
                }
            }
        }
        if (FFonts.empty()) {
            FontIndex(QTextCharFormat());
        }
        for (FontInfo &Font : FFonts) {
            std::sort(Font.Chars.begin(), Font.Chars.end());
            Font.Chars.erase(std::unique(Font.Chars.begin(), Font.Chars.end()), Font.Chars.end());
            for (const int Page : CandidateCodePages) {
                if (std::all_of(Font.Chars.begin(), Font.Chars.end(), [Page](char16_t C) {
                        return RtfCodePage::EncodeChar(Page, C) >= 0;
                    })) {
                    Font.CodePage = Page;
                    break;
                }
            }
        }
    }

    // The name is encoded in the font's own code page. A semicolon would end the entry early, so
    // it goes out as the hex escape.
    void WriteFontEntry(int Index, const FontInfo &Font)
    {
        FOut.append("{\\f").append(QByteArray::number(Index));
        FOut.append(Font.Fixed ? "\\fmodern\\fprq1" : "\\fnil");
        FOut.append("\\fcharset").append(QByteArray::number(RtfCodePage::CharsetOf(Font.CodePage)));
        FNeedSpace = true;
        for (const QChar C : Font.Name) {
            if (C == u';') {
                FOut.append("\\'3b");
                FNeedSpace = false;
            } else {
                TextChar(C.unicode(), Font.CodePage);
            }
        }
        FOut.append(";}");
    }

    // Any letter or digit written next would be read as part of the word, so a space is owed
    // before the next literal.
    void Word(const char *Name)
    {
        FOut.append('\\').append(Name);
        FNeedSpace = true;
    }

    void Word(const char *Name, int Value)
    {
        FOut.append('\\').append(Name).append(QByteArray::number(Value));
        FNeedSpace = true;
    }

    // Writes the owed space only when a literal follows a word: \b followed by x gives "\b x".
    void Literal(char C)
    {
        if (FNeedSpace) {
            FOut.append(' ');
            FNeedSpace = false;
        }
        FOut.append(C);
    }

    // Control symbols and hex escapes end by themselves, so no space is owed.
    void Symbol(const char *Text)
    {
        FOut.append(Text);
        FNeedSpace = false;
    }

    void TextChar(char16_t C, int CodePage)
    {
        static constexpr char Hex[] = "0123456789abcdef";
        switch (C) {
        case u'\\':
            Symbol("\\\\");
            return;
        case u'{':
            Symbol("\\{");
            return;
        case u'}':
            Symbol("\\}");
            return;
        case u'\t':
            Word("tab");
            return;
        case QChar::LineSeparator:
            Word("line");
            return;
        case QChar::Nbsp:
            Symbol("\\~");
            return;
        case QChar::SoftHyphen:
            Symbol("\\-");
            return;
        case 0x2011:
            Symbol("\\_");
            return;
        default:
            break;
        }
        if (C >= 0x20 && C < 0x7F) {
            Literal(static_cast<char>(C));
            return;
        }
        if (RtfCodePage::IsDroppedChar(C)) {
            return;
        }
        const int Byte = RtfCodePage::EncodeChar(CodePage, C);
        if (Byte >= 0) {
            const char Escape[] = {'\\', '\'', Hex[Byte >> 4], Hex[Byte & 15], 0};
            Symbol(Escape);
            return;
        }
        FOut.append("\\u").append(QByteArray::number(C > 0x7FFF ? int(C) - 0x10000 : int(C)));
        FOut.append('?');
        FNeedSpace = false;
    }

    // \pard comes first because it resets every property; zero values are then left out as the
    // defaults. \slmult always follows \sl: 1 for proportional spacing, 0 for minimum or exact
    // spacing.
    void WriteParagraphProps(const ParaProps &Props)
    {
        Word("pard");
        static const char *const Alignments[] = {nullptr, "qc", "qr", "qj"};
        if (Props.Alignment) {
            Word(Alignments[Props.Alignment]);
        }
        if (Props.SpaceBefore) {
            Word("sb", Props.SpaceBefore);
        }
        if (Props.SpaceAfter) {
            Word("sa", Props.SpaceAfter);
        }
        if (Props.LeftIndent) {
            Word("li", Props.LeftIndent);
        }
        if (Props.RightIndent) {
            Word("ri", Props.RightIndent);
        }
        if (Props.FirstIndent) {
            Word("fi", Props.FirstIndent);
        }
        if (Props.LineSpacing) {
            Word("sl", Props.LineSpacing);
            Word("slmult", Props.LineMultiple ? 1 : 0);
        }
    }

    // Puts out the words that take the written character state to the one
    // of Format; the size is written on every run.
    void WriteCharFormat(const QTextCharFormat &Format)
    {
        RunState Next;
        Next.Font = FontIndex(Format);
        const auto Foreground = BrushColor(Format, QTextFormat::ForegroundBrush);
        Next.Foreground = Foreground ? ColorIndex(*Foreground) : 0;
        const auto Background = BrushColor(Format, QTextFormat::BackgroundBrush);
        Next.Background = Background ? ColorIndex(*Background) : 0;
        // DemiBold and heavier weights count as bold.
        Next.Bold = Format.fontWeight() >= QFont::DemiBold;
        Next.Italic = Format.fontItalic();
        Next.Underline = Format.fontUnderline();
        Next.Strike = Format.fontStrikeOut();
        Next.VerticalAlignment = Format.verticalAlignment();
        // Only superscript and subscript are written; every other vertical alignment counts as
        // normal.
        if (Next.VerticalAlignment != QTextCharFormat::AlignSubScript &&
            Next.VerticalAlignment != QTextCharFormat::AlignSuperScript) {
            Next.VerticalAlignment = QTextCharFormat::AlignNormal;
        }

        // A run with no point size set takes the document default.
        const qreal Points = Format.fontPointSize();
        Next.HalfPoints = Points > 0 ? HalfPoints(Points) : FDefaultHalfPoints;
        // Fragments that differ only in what RTF does not carry continue the
        // run; every paragraph's first run and every change states the size.
        if (FRunOpen && Next == FState) {
            return;
        }
        FRunOpen = true;
        // \pard and \par leave character state in force, so only fields that differ from FState
        // are written.
        if (Next.Foreground != FState.Foreground) {
            Word("cf", Next.Foreground);
        }
        if (Next.Background != FState.Background) {
            Word("highlight", Next.Background);
        }
        if (Next.Bold != FState.Bold) {
            Word(Next.Bold ? "b" : "b0");
        }
        if (Next.Italic != FState.Italic) {
            Word(Next.Italic ? "i" : "i0");
        }
        if (Next.Underline != FState.Underline) {
            Word(Next.Underline ? "ul" : "ulnone");
        }
        if (Next.Strike != FState.Strike) {
            Word(Next.Strike ? "strike" : "strike0");
        }
        if (Next.VerticalAlignment != FState.VerticalAlignment) {
            Word(Next.VerticalAlignment == QTextCharFormat::AlignSuperScript ? "super"
                 : Next.VerticalAlignment == QTextCharFormat::AlignSubScript ? "sub"
                                                                             : "nosupersub");
        }
        if (Next.Font != FState.Font) {
            Word("f", Next.Font);
        }
        Word("fs", Next.HalfPoints);
        FState = Next;
    }

    // An empty paragraph writes only its format, so the \par that follows carries its font and
    // size.
    void WriteBlock(const QTextBlock &Block)
    {
        if (Block.length() == 1) {
            WriteCharFormat(Block.charFormat());
            return;
        }
        for (auto It = Block.begin(); !It.atEnd(); ++It) {
            const QTextFragment Fragment = It.fragment();
            const QTextCharFormat Format = Fragment.charFormat();
            const QString Text = Fragment.text();
            if (Format.isImageFormat()) {
                // Each character of an image fragment is one object character, so each one writes
                // the picture once.
                for (qsizetype I = 0; I < Text.size(); ++I) {
                    WritePicture(Format.toImageFormat());
                }
                continue;
            }
            WriteCharFormat(Format);
            // The code page of the font that WriteCharFormat just selected.
            const int CodePage = FFonts[static_cast<std::size_t>(FState.Font)].CodePage;
            for (const QChar C : Text) {
                TextChar(C.unicode(), CodePage);
            }
        }
    }

    // A missing goal dimension keeps the natural aspect ratio: at 200×100 px natural size with a
    // width of 50, the height becomes 25. \picw and \pich carry the natural size in hundredths of
    // a millimetre, and the goal sizes are in twips clamped to MaxGoal.
    void WritePicture(const QTextImageFormat &Format)
    {
        const PictureData Picture = PictureOf(FDocument, Format);
        if (Picture.Kind == RtfImage::Kind::None) {
            return;
        }
        const QSize Natural = Picture.Natural;
        const bool HasWidth = Format.hasProperty(QTextFormat::ImageWidth) && Format.width() > 0;
        const bool HasHeight = Format.hasProperty(QTextFormat::ImageHeight) && Format.height() > 0;
        qreal Width = HasWidth ? Format.width() : Natural.width();
        qreal Height = HasHeight ? Format.height() : Natural.height();
        if (HasWidth && !HasHeight) {
            Height = Natural.height() * Width / Natural.width();
        } else if (HasHeight && !HasWidth) {
            Width = Natural.width() * Height / Natural.height();
        }
        FOut.append(Picture.Kind == RtfImage::Kind::Jpeg ? "{\\pict\\jpegblip"
                                                         : "{\\pict\\pngblip");
        FOut.append("\\picw").append(QByteArray::number(HundredthsOfMillimetre(Natural.width())));
        FOut.append("\\pich").append(QByteArray::number(HundredthsOfMillimetre(Natural.height())));
        FOut.append("\\picwgoal")
            .append(QByteArray::number(RoundedWithin(Width * 15.0, 1, MaxGoal)));
        FOut.append("\\pichgoal")
            .append(QByteArray::number(RoundedWithin(Height * 15.0, 1, MaxGoal)));
        FOut.append("\r\n");
        static constexpr char Hex[] = "0123456789abcdef";
        // The output is pre-sized to two hex digits per byte plus CR LF for each line, with a
        // partial last line counted too: 100 bytes make 3 lines and 206 characters.
        constexpr qsizetype BytesPerLine = 39;
        const qsizetype Count = Picture.Bytes.size();
        const auto *Data = reinterpret_cast<const unsigned char *>(Picture.Bytes.constData());
        const qsizetype Lines = (Count + BytesPerLine - 1) / BytesPerLine;
        const qsizetype Start = FOut.size();
        FOut.resize(Start + Count * 2 + Lines * 2);
        char *Out = FOut.data() + Start;
        for (qsizetype I = 0; I < Count; ++I) {
            *Out++ = Hex[Data[I] >> 4];
            *Out++ = Hex[Data[I] & 15];
            if ((I + 1) % BytesPerLine == 0 || I + 1 == Count) {
                *Out++ = '\r';
                *Out++ = '\n';
            }
        }
        FOut.append('}');
        FNeedSpace = false;
    }

    // FFonts and FColors are in table order. FFontIndex and FColorIndex map a family or colour to
    // its index. FOut collects the whole document.
    const QTextDocument &FDocument;
    QString FDefaultFamily;
    int FDefaultHalfPoints = 24;
    std::vector<FontInfo> FFonts;
    QHash<QString, int> FFontIndex;
    std::vector<QRgb> FColors;
    QHash<QRgb, int> FColorIndex;
    RunState FState;
    bool FNeedSpace = false;
    bool FRunOpen = false; // a run of the current paragraph is written
    QByteArray FOut;
};

} // namespace

// A fresh writer is built for each call, so tables and state start empty.
QByteArray WriteRtf(const QTextDocument &Document)
{
    return RtfWriter(Document).Write();
}
