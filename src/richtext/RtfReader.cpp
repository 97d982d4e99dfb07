#include "RtfReader.h"

#include "CodePage.h"
#include "RtfImage.h"

#include <QBuffer>
#include <QColor>
#include <QHash>
#include <QImageReader>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace {

// Limits that keep any input, however malformed, within bounded time and
// memory. Groups nested deeper than MaxGroupDepth share the state of the
// deepest group that has one: their text, paragraphs and special characters
// are read, their formatting words are not, and a destination among them is
// skipped to its end; numbers are clamped to 32 bits and then to what each word allows; \bin
// takes at most the bytes that remain. Everything inserted, characters,
// paragraphs and pictures, takes input bytes of its own, so the document
// grows at most linearly with the input.
constexpr std::size_t MaxGroupDepth = 200;
constexpr qsizetype MaxPictureBytes = 16 * 1024 * 1024;
constexpr int MaxPictureSide = 4096; // pixels
constexpr int MaxTwips = 31680;
constexpr std::ptrdiff_t MaxWordLength = 32;
constexpr int DefaultHalfPoints = 24;
constexpr int MaxHalfPoints = 3276;

// A character format property that nothing displays: the family name again.
constexpr int FamilyKeyProperty = QTextFormat::UserProperty + 0x5246;
// The stand-in family that a run is shown in instead of the named one.
constexpr int ShownFamilyProperty = QTextFormat::UserProperty + 0x5247;

enum class Word : std::uint8_t
{
    Unknown,
    // document
    Rtf,
    Ansi,
    AnsiCodePage,
    Mac,
    Pc,
    Pca,
    DefaultFont,
    UnicodeSkip,
    Unicode,
    Bin,
    // destinations
    FontTable,
    ColorTable,
    Picture,
    ShapePicture,
    NonShapePicture,
    FieldResult,
    SkippedDestination,
    // text
    Par,
    Line,
    Tab,
    Cell,
    EmDash,
    EnDash,
    EmSpace,
    EnSpace,
    Bullet,
    LeftQuote,
    RightQuote,
    LeftDoubleQuote,
    RightDoubleQuote,
    // character format
    Plain,
    Font,
    FontSize,
    Bold,
    Italic,
    Underline,
    UnderlineNone,
    Strike,
    ForeColor,
    Highlight,
    CharBackground,
    Hidden,
    Subscript,
    Superscript,
    NoSuperSub,
    // paragraph format
    Pard,
    AlignLeft,
    AlignRight,
    AlignCenter,
    AlignJustify,
    SpaceBefore,
    SpaceAfter,
    LineSpacing,
    LineMultiple,
    LeftIndent,
    RightIndent,
    FirstIndent,
    // font table
    Charset,
    FontModern,
    FontPitch,
    // colour table
    Red,
    Green,
    Blue,
    // pictures
    PngBlip,
    JpegBlip,
    OtherBlip,
    PicWidthGoal,
    PicHeightGoal,
    PicScaleX,
    PicScaleY,
};

struct WordEntry
{
    std::string_view Name;
    Word Id;
};

// Sorted by name for binary search.
constexpr WordEntry Words[] = {
    {"annotation", Word::SkippedDestination},
    {"ansi", Word::Ansi},
    {"ansicpg", Word::AnsiCodePage},
    {"b", Word::Bold},
    {"bin", Word::Bin},
    {"blue", Word::Blue},
    {"bullet", Word::Bullet},
    {"cb", Word::CharBackground},
    {"cell", Word::Cell},
    {"cf", Word::ForeColor},
    {"chcbpat", Word::CharBackground},
    {"colorschememapping", Word::SkippedDestination},
    {"colortbl", Word::ColorTable},
    {"datastore", Word::SkippedDestination},
    {"deff", Word::DefaultFont},
    {"dibitmap", Word::OtherBlip},
    {"emdash", Word::EmDash},
    {"emfblip", Word::OtherBlip},
    {"emspace", Word::EmSpace},
    {"endash", Word::EnDash},
    {"enspace", Word::EnSpace},
    {"f", Word::Font},
    {"fcharset", Word::Charset},
    {"fi", Word::FirstIndent},
    {"fldinst", Word::SkippedDestination},
    {"fldrslt", Word::FieldResult},
    {"fmodern", Word::FontModern},
    {"fonttbl", Word::FontTable},
    {"footer", Word::SkippedDestination},
    {"footerf", Word::SkippedDestination},
    {"footerl", Word::SkippedDestination},
    {"footerr", Word::SkippedDestination},
    {"footnote", Word::SkippedDestination},
    {"fprq", Word::FontPitch},
    {"fs", Word::FontSize},
    {"green", Word::Green},
    {"header", Word::SkippedDestination},
    {"headerf", Word::SkippedDestination},
    {"headerl", Word::SkippedDestination},
    {"headerr", Word::SkippedDestination},
    {"highlight", Word::Highlight},
    {"i", Word::Italic},
    {"info", Word::SkippedDestination},
    {"jpegblip", Word::JpegBlip},
    {"latentstyles", Word::SkippedDestination},
    {"ldblquote", Word::LeftDoubleQuote},
    {"li", Word::LeftIndent},
    {"lin", Word::LeftIndent},
    {"line", Word::Line},
    {"listoverridetable", Word::SkippedDestination},
    {"listtable", Word::SkippedDestination},
    {"lquote", Word::LeftQuote},
    {"mac", Word::Mac},
    {"macpict", Word::OtherBlip},
    {"nonshppict", Word::NonShapePicture},
    {"nosupersub", Word::NoSuperSub},
    {"objdata", Word::SkippedDestination},
    {"page", Word::Par},
    {"par", Word::Par},
    {"pard", Word::Pard},
    {"pc", Word::Pc},
    {"pca", Word::Pca},
    {"pichgoal", Word::PicHeightGoal},
    {"picscalex", Word::PicScaleX},
    {"picscaley", Word::PicScaleY},
    {"pict", Word::Picture},
    {"picwgoal", Word::PicWidthGoal},
    {"plain", Word::Plain},
    {"pmmetafile", Word::OtherBlip},
    {"pngblip", Word::PngBlip},
    {"qc", Word::AlignCenter},
    {"qj", Word::AlignJustify},
    {"ql", Word::AlignLeft},
    {"qr", Word::AlignRight},
    {"rdblquote", Word::RightDoubleQuote},
    {"red", Word::Red},
    {"revtbl", Word::SkippedDestination},
    {"ri", Word::RightIndent},
    {"rin", Word::RightIndent},
    {"row", Word::Par},
    {"rquote", Word::RightQuote},
    {"rsidtbl", Word::SkippedDestination},
    {"rtf", Word::Rtf},
    {"rxe", Word::SkippedDestination},
    {"sa", Word::SpaceAfter},
    {"sb", Word::SpaceBefore},
    {"sect", Word::Par},
    {"shppict", Word::ShapePicture},
    {"sl", Word::LineSpacing},
    {"slmult", Word::LineMultiple},
    {"strike", Word::Strike},
    {"striked", Word::Strike},
    {"stylesheet", Word::SkippedDestination},
    {"sub", Word::Subscript},
    {"super", Word::Superscript},
    {"tab", Word::Tab},
    {"tc", Word::SkippedDestination},
    {"themedata", Word::SkippedDestination},
    {"txe", Word::SkippedDestination},
    {"u", Word::Unicode},
    {"uc", Word::UnicodeSkip},
    {"ul", Word::Underline},
    {"uld", Word::Underline},
    {"uldash", Word::Underline},
    {"uldashd", Word::Underline},
    {"uldashdd", Word::Underline},
    {"uldb", Word::Underline},
    {"ulhwave", Word::Underline},
    {"ulnone", Word::UnderlineNone},
    {"ulth", Word::Underline},
    {"ulw", Word::Underline},
    {"ulwave", Word::Underline},
    {"v", Word::Hidden},
    {"wbitmap", Word::OtherBlip},
    {"wmetafile", Word::OtherBlip},
    {"xe", Word::SkippedDestination},
    {"xmlnstbl", Word::SkippedDestination},
};

static_assert(std::is_sorted(std::begin(Words), std::end(Words),
                             [](const WordEntry &A, const WordEntry &B) {
                                 return A.Name < B.Name;
                             }));

Word LookUp(std::string_view Name)
{
    const auto It =
        std::lower_bound(std::begin(Words), std::end(Words), Name,
                         [](const WordEntry &E, std::string_view N) { return E.Name < N; });
    return It != std::end(Words) && It->Name == Name ? It->Id : Word::Unknown;
}

constexpr std::array<std::int8_t, 256> HexValues = [] {
    std::array<std::int8_t, 256> Table{};
    for (int I = 0; I < 256; ++I) {
        Table[I] = -1;
    }
    for (int I = 0; I < 10; ++I) {
        Table['0' + I] = static_cast<std::int8_t>(I);
    }
    for (int I = 0; I < 6; ++I) {
        Table['a' + I] = static_cast<std::int8_t>(10 + I);
        Table['A' + I] = static_cast<std::int8_t>(10 + I);
    }
    return Table;
}();

bool IsLetter(char C)
{
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z');
}

bool IsDigit(char C)
{
    return C >= '0' && C <= '9';
}

int Clamp(int Value, int Low, int High)
{
    return std::clamp(Value, Low, High);
}

enum class Destination : std::uint8_t
{
    Text,
    FontTable,
    ColorTable,
    Picture,
    Skip
};

struct CharState
{
    int Font = -1; // -1: the document's default font
    int HalfPoints = DefaultHalfPoints;
    int Foreground = 0; // colour table indexes; 0 is "automatic"
    int Highlight = 0;
    int Background = 0;
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool Strike = false;
    bool Hidden = false;
    QTextCharFormat::VerticalAlignment VerticalAlignment = QTextCharFormat::AlignNormal;

    bool operator==(const CharState &) const = default;
};

struct ParaState
{
    Qt::Alignment Alignment = {};
    int SpaceBefore = 0; // twips
    int SpaceAfter = 0;
    int LineSpacing = 0;
    bool LineMultiple = false;
    int LeftIndent = 0;
    int RightIndent = 0;
    int FirstIndent = 0;
};

struct GroupState
{
    CharState Char;
    ParaState Para;
    int UnicodeSkip = 1;
    Destination Dest = Destination::Text;
    bool Ignorable = false;
};

struct FontEntry
{
    QString Name;
    QString Shown;
    int Charset = -1;
    bool Fixed = false;
};

struct PictureState
{
    bool Active = false;
    std::size_t Depth = 0;
    bool OtherKind = false;
    bool TooLarge = false;
    int WidthGoal = 0;
    int HeightGoal = 0;
    int ScaleX = 100;
    int ScaleY = 100;
    int HighNibble = -1;
    QByteArray Data;
};

class RtfParser
{
public:
    RtfParser(QTextCursor &Cursor, const QByteArray &Rtf, RtfFamilyChoice Families)
        : FCursor(Cursor), FPos(Rtf.constData()), FEnd(Rtf.constData() + Rtf.size()),
          FFamilyChoice(Families)
    {
    }

    void Run()
    {
        FFirstBlockMidText = FCursor.positionInBlock() > 0;
        while (FPos < FEnd && !FDone) {
            const char C = *FPos;
            if (C == '{') {
                ++FPos;
                OpenGroup();
            } else if (C == '}') {
                ++FPos;
                CloseGroup();
            } else if (C == '\\') {
                ++FPos;
                ControlSequence();
            } else {
                TextRun();
            }
        }
        Finish();
    }

private:
    // --- groups -------------------------------------------------------------

    GroupState &Top() { return FStack.back(); }

    bool Skipping() const { return FOverflowSkip > 0 || FStack.back().Dest == Destination::Skip; }

    void OpenGroup()
    {
        FlushMultiByte();
        FSkipCount = 0;
        if (FOverflow > 0 || FStack.size() >= MaxGroupDepth) {
            ++FOverflow;
            Top().Ignorable = false;
            return;
        }
        if (FStack.empty()) {
            FStack.emplace_back();
        } else {
            FStack.push_back(FStack.back());
            FStack.back().Ignorable = false;
        }
    }

    void CloseGroup()
    {
        FlushMultiByte();
        FSkipCount = 0;
        if (FOverflow > 0) {
            if (FOverflowSkip == FOverflow) {
                FOverflowSkip = 0;
            }
            --FOverflow;
            return;
        }
        if (FStack.back().Dest == Destination::FontTable) {
            CommitFont();
        }
        // The outermost group stays on the stack: its state serves the end of
        // the document, and bytes after its closing brace are ignored.
        if (FStack.size() == 1) {
            FDone = true;
            if (FPicture.Active) {
                FinishPicture();
            }
            return;
        }
        FStack.pop_back();
        if (FPicture.Active && FStack.size() < FPicture.Depth) {
            FinishPicture();
        }
    }

    // --- control words and symbols -----------------------------------------

    void ControlSequence()
    {
        if (FPos >= FEnd) {
            return;
        }
        if (!IsLetter(*FPos)) {
            ControlSymbol(*FPos++);
            return;
        }
        const char *NameStart = FPos;
        while (FPos < FEnd && IsLetter(*FPos)) {
            ++FPos;
        }
        const std::string_view Name(NameStart, static_cast<std::size_t>(FPos - NameStart));
        bool HasParam = false;
        int Param = 0;
        const bool Negative = FPos + 1 < FEnd && *FPos == '-' && IsDigit(FPos[1]);
        if (Negative) {
            ++FPos;
        }
        if (FPos < FEnd && IsDigit(*FPos)) {
            HasParam = true;
            std::int64_t Value = 0;
            while (FPos < FEnd && IsDigit(*FPos)) {
                Value = std::min<std::int64_t>(Value * 10 + (*FPos - '0'), INT32_MAX);
                ++FPos;
            }
            Param = static_cast<int>(Negative ? -Value : Value);
        }
        if (FPos < FEnd && *FPos == ' ') {
            ++FPos;
        }
        const Word Id = Name.size() <= MaxWordLength ? LookUp(Name) : Word::Unknown;
        if (Id == Word::Bin) {
            Binary(HasParam ? Param : 0);
            return;
        }
        FlushMultiByte();
        ControlWord(Id, HasParam, Param);
    }

    void ControlSymbol(char C)
    {
        if (C == '\'') {
            HexByte();
            return;
        }
        FlushMultiByte();
        if (Skipping()) {
            return;
        }
        if (C == '*') {
            Top().Ignorable = true;
            return;
        }
        if (FSkipCount > 0) {
            --FSkipCount;
            return;
        }
        switch (C) {
        case '\\':
        case '{':
        case '}':
            PutChar(static_cast<char16_t>(C));
            break;
        case '~':
            PutChar(0x00A0);
            break;
        case '_':
            PutChar(0x2011);
            break;
        case '-':
            PutChar(0x00AD);
            break;
        case '\r':
        case '\n':
            Paragraph();
            break;
        default:
            break;
        }
    }

    void ControlWord(Word Id, bool HasParam, int Param)
    {
        GroupState &State = Top();
        const bool Ignorable = State.Ignorable;
        State.Ignorable = false;
        if (Skipping()) {
            return;
        }
        if (FSkipCount > 0) {
            --FSkipCount;
            return;
        }
        if (FOverflow > 0) {
            // Beyond the depth limit a destination is skipped to the end of
            // its group, and only words that stand for text are read.
            if ((Ignorable && !IsReadDestination(Id)) || StartsDestination(Id)) {
                FOverflowSkip = FOverflow;
                return;
            }
            if (!InsertsText(Id)) {
                return;
            }
        }
        if (Ignorable && !IsReadDestination(Id)) {
            State.Dest = Destination::Skip;
            return;
        }
        const bool On = !HasParam || Param != 0;
        CharState &Char = State.Char;
        ParaState &Para = State.Para;
        switch (Id) {
        case Word::Rtf:
        case Word::Ansi:
            break;
        case Word::AnsiCodePage:
            FAnsiCodePage = Param;
            break;
        case Word::Mac:
            FAnsiCodePage = 10000;
            break;
        case Word::Pc:
            FAnsiCodePage = 437;
            break;
        case Word::Pca:
            FAnsiCodePage = 850;
            break;
        case Word::DefaultFont:
            FDefaultFont = Param;
            break;
        case Word::UnicodeSkip:
            State.UnicodeSkip = Clamp(Param, 0, 255);
            break;
        case Word::Unicode:
            UnicodeChar(Param);
            break;
        case Word::FontTable:
            State.Dest = Destination::FontTable;
            break;
        case Word::ColorTable:
            State.Dest = Destination::ColorTable;
            FColorParts = {};
            break;
        case Word::Picture:
            StartPicture();
            break;
        case Word::ShapePicture:
        case Word::FieldResult:
            break;
        case Word::NonShapePicture:
        case Word::SkippedDestination:
            State.Dest = Destination::Skip;
            break;
        case Word::Par:
            Paragraph();
            break;
        case Word::Line:
            PutChar(QChar::LineSeparator);
            break;
        case Word::Tab:
        case Word::Cell:
            PutChar(u'\t');
            break;
        case Word::EmDash:
            PutChar(0x2014);
            break;
        case Word::EnDash:
            PutChar(0x2013);
            break;
        case Word::EmSpace:
            PutChar(0x2003);
            break;
        case Word::EnSpace:
            PutChar(0x2002);
            break;
        case Word::Bullet:
            PutChar(0x2022);
            break;
        case Word::LeftQuote:
            PutChar(0x2018);
            break;
        case Word::RightQuote:
            PutChar(0x2019);
            break;
        case Word::LeftDoubleQuote:
            PutChar(0x201C);
            break;
        case Word::RightDoubleQuote:
            PutChar(0x201D);
            break;
        case Word::Plain:
            Char = CharState{};
            break;
        case Word::Font:
            if (State.Dest == Destination::FontTable) {
                StartFont(Param);
            } else {
                Char.Font = Param;
            }
            break;
        case Word::FontSize:
            Char.HalfPoints = Param > 0 ? std::min(Param, MaxHalfPoints) : DefaultHalfPoints;
            break;
        case Word::Bold:
            Char.Bold = On;
            break;
        case Word::Italic:
            Char.Italic = On;
            break;
        case Word::Underline:
            Char.Underline = On;
            break;
        case Word::UnderlineNone:
            Char.Underline = false;
            break;
        case Word::Strike:
            Char.Strike = On;
            break;
        case Word::ForeColor:
            Char.Foreground = std::max(Param, 0);
            break;
        case Word::Highlight:
            Char.Highlight = std::max(Param, 0);
            break;
        case Word::CharBackground:
            Char.Background = std::max(Param, 0);
            break;
        case Word::Hidden:
            Char.Hidden = On;
            break;
        case Word::Subscript:
            Char.VerticalAlignment = QTextCharFormat::AlignSubScript;
            break;
        case Word::Superscript:
            Char.VerticalAlignment = QTextCharFormat::AlignSuperScript;
            break;
        case Word::NoSuperSub:
            Char.VerticalAlignment = QTextCharFormat::AlignNormal;
            break;
        case Word::Pard:
            Para = ParaState{};
            break;
        case Word::AlignLeft:
            Para.Alignment = {};
            break;
        case Word::AlignRight:
            Para.Alignment = Qt::AlignRight;
            break;
        case Word::AlignCenter:
            Para.Alignment = Qt::AlignHCenter;
            break;
        case Word::AlignJustify:
            Para.Alignment = Qt::AlignJustify;
            break;
        case Word::SpaceBefore:
            Para.SpaceBefore = Clamp(Param, 0, MaxTwips);
            break;
        case Word::SpaceAfter:
            Para.SpaceAfter = Clamp(Param, 0, MaxTwips);
            break;
        case Word::LineSpacing:
            Para.LineSpacing = Clamp(Param, -MaxTwips, MaxTwips);
            break;
        case Word::LineMultiple:
            Para.LineMultiple = On;
            break;
        case Word::LeftIndent:
            Para.LeftIndent = Clamp(Param, -MaxTwips, MaxTwips);
            break;
        case Word::RightIndent:
            Para.RightIndent = Clamp(Param, -MaxTwips, MaxTwips);
            break;
        case Word::FirstIndent:
            Para.FirstIndent = Clamp(Param, -MaxTwips, MaxTwips);
            break;
        case Word::Charset:
            FFont.Charset = Clamp(Param, 0, 255);
            break;
        case Word::FontModern:
            FFont.Fixed = true;
            break;
        case Word::FontPitch:
            FFont.Fixed = FFont.Fixed || Param == 1;
            break;
        case Word::Red:
            FColorParts.Red = Clamp(Param, 0, 255);
            FColorParts.Any = true;
            break;
        case Word::Green:
            FColorParts.Green = Clamp(Param, 0, 255);
            FColorParts.Any = true;
            break;
        case Word::Blue:
            FColorParts.Blue = Clamp(Param, 0, 255);
            FColorParts.Any = true;
            break;
        case Word::PngBlip:
        case Word::JpegBlip:
            break;
        case Word::OtherBlip:
            FPicture.OtherKind = true;
            break;
        case Word::PicWidthGoal:
            FPicture.WidthGoal = Clamp(Param, 0, MaxPictureSide * 15);
            break;
        case Word::PicHeightGoal:
            FPicture.HeightGoal = Clamp(Param, 0, MaxPictureSide * 15);
            break;
        case Word::PicScaleX:
            FPicture.ScaleX = Clamp(Param, 0, 100000);
            break;
        case Word::PicScaleY:
            FPicture.ScaleY = Clamp(Param, 0, 100000);
            break;
        case Word::Bin:
        case Word::Unknown:
            break;
        }
    }

    // The destinations that are read even when marked as ignorable.
    static bool IsReadDestination(Word Id)
    {
        return Id == Word::FontTable || Id == Word::ColorTable || Id == Word::Picture ||
               Id == Word::ShapePicture || Id == Word::FieldResult;
    }

    static bool StartsDestination(Word Id)
    {
        return Id == Word::FontTable || Id == Word::ColorTable || Id == Word::Picture ||
               Id == Word::NonShapePicture || Id == Word::SkippedDestination;
    }

    static bool InsertsText(Word Id)
    {
        switch (Id) {
        case Word::Unicode:
        case Word::Par:
        case Word::Line:
        case Word::Tab:
        case Word::Cell:
        case Word::EmDash:
        case Word::EnDash:
        case Word::EmSpace:
        case Word::EnSpace:
        case Word::Bullet:
        case Word::LeftQuote:
        case Word::RightQuote:
        case Word::LeftDoubleQuote:
        case Word::RightDoubleQuote:
            return true;
        default:
            return false;
        }
    }

    // Raw bytes after \binN: picture data inside a picture, skipped elsewhere.
    void Binary(int Length)
    {
        const std::ptrdiff_t Count = std::clamp<std::ptrdiff_t>(Length, 0, FEnd - FPos);
        const char *Data = FPos;
        FPos += Count;
        FlushMultiByte();
        Top().Ignorable = false;
        if (Skipping()) {
            return;
        }
        if (FSkipCount > 0) {
            --FSkipCount;
            return;
        }
        if (Top().Dest == Destination::Picture) {
            AppendPictureBytes(Data, Count);
        }
    }

    // --- text ---------------------------------------------------------------

    int CodePage(int Font) const
    {
        const auto It = FFonts.constFind(Font < 0 ? FDefaultFont : Font);
        if (It == FFonts.cend() || It->Charset < 0) {
            return FAnsiCodePage;
        }
        return RtfCodePage::ForCharset(It->Charset, FAnsiCodePage);
    }

    int TextCodePage()
    {
        GroupState &State = Top();
        if (State.Dest == Destination::FontTable) {
            return FFont.Charset < 0 ? FAnsiCodePage
                                     : RtfCodePage::ForCharset(FFont.Charset, FAnsiCodePage);
        }
        return CodePage(State.Char.Font);
    }

    void HexByte()
    {
        int Value = 0;
        int Digits = 0;
        while (Digits < 2 && FPos < FEnd && HexValues[static_cast<unsigned char>(*FPos)] >= 0) {
            Value = Value * 16 + HexValues[static_cast<unsigned char>(*FPos)];
            ++FPos;
            ++Digits;
        }
        Top().Ignorable = false;
        if (Digits == 0 || Skipping()) {
            return;
        }
        if (FSkipCount > 0) {
            --FSkipCount;
            return;
        }
        const Destination Dest = Top().Dest;
        if (Dest != Destination::Text && Dest != Destination::FontTable) {
            return;
        }
        const int Page = TextCodePage();
        if (Dest == Destination::Text && !RtfCodePage::IsSingleByte(Page)) {
            if (FMultiBytePage != Page) {
                FlushMultiByte();
                FMultiBytePage = Page;
            }
            FMultiByte.append(static_cast<char>(Value));
            return;
        }
        FlushMultiByte();
        PutChar(RtfCodePage::DecodeByte(Page, static_cast<unsigned char>(Value)));
    }

    void UnicodeChar(int Param)
    {
        const auto Unit = static_cast<char16_t>(Param & 0xFFFF);
        PutChar(Unit);
        FSkipCount = Top().UnicodeSkip;
    }

    // A run of plain bytes up to the next backslash or brace.
    void TextRun()
    {
        const char *Start = FPos;
        while (FPos < FEnd && *FPos != '\\' && *FPos != '{' && *FPos != '}') {
            ++FPos;
        }
        GroupState &State = Top();
        State.Ignorable = false;
        if (FOverflowSkip > 0) {
            return;
        }
        switch (State.Dest) {
        case Destination::Skip:
            return;
        case Destination::Picture:
            AppendPictureHex(Start, FPos);
            return;
        case Destination::ColorTable:
            for (const char *P = Start; P < FPos; ++P) {
                if (*P == ';') {
                    CommitColor();
                }
            }
            return;
        case Destination::FontTable:
            FontNameBytes(Start, FPos);
            return;
        case Destination::Text:
            TextBytes(Start, FPos);
            return;
        }
    }

    void TextBytes(const char *Start, const char *End)
    {
        const int Page = CodePage(Top().Char.Font);
        if (!RtfCodePage::IsSingleByte(Page)) {
            if (FMultiBytePage != Page) {
                FlushMultiByte();
                FMultiBytePage = Page;
            }
            for (const char *P = Start; P < End; ++P) {
                if (*P == '\r' || *P == '\n') {
                    continue;
                }
                if (FSkipCount > 0) {
                    --FSkipCount;
                    continue;
                }
                FMultiByte.append(*P);
            }
            return;
        }
        const char16_t *High = RtfCodePage::HighHalf(Page);
        for (const char *P = Start; P < End; ++P) {
            const auto Byte = static_cast<unsigned char>(*P);
            if (Byte == '\r' || Byte == '\n') {
                continue;
            }
            if (FSkipCount > 0) {
                --FSkipCount;
                continue;
            }
            PutChar(Byte < 0x80 ? char16_t(Byte) : High[Byte - 0x80]);
        }
    }

    void FlushMultiByte()
    {
        if (FMultiByte.isEmpty()) {
            return;
        }
        const QString Text = RtfCodePage::DecodeMultiByte(FMultiBytePage, FMultiByte);
        FMultiByte.clear();
        for (const QChar C : Text) {
            PutChar(C.unicode());
        }
    }

    // One character of text in the current destination.
    void PutChar(char16_t C)
    {
        const Destination Dest = Top().Dest;
        if (Dest == Destination::FontTable) {
            FontNameChar(C);
            return;
        }
        if (Dest != Destination::Text || Top().Char.Hidden) {
            return;
        }
        if (RtfCodePage::IsDroppedChar(C)) {
            return;
        }
        if (C == QChar::ParagraphSeparator) {
            Paragraph();
            return;
        }
        BeginContent();
        FPending.append(QChar(C));
    }

    // --- runs and paragraphs ------------------------------------------------

    QTextCharFormat BuildFormat(const CharState &State) const
    {
        QTextCharFormat Format;
        const auto Font = FFonts.constFind(State.Font < 0 ? FDefaultFont : State.Font);
        if (Font != FFonts.cend() && !Font->Name.isEmpty()) {
            // One family only: the toolkit asks the system at once for the
            // fallback faces of a font with more than one.
            Format.setFontFamilies(QStringList{Font->Shown});
            // Documents hash formats by their string properties but not by
            // family lists; without the name as a string, a document with
            // thousands of fonts compares every new format with all others.
            // The name is also what the font table said, for a writer.
            Format.setProperty(FamilyKeyProperty, Font->Name);
            if (Font->Shown != Font->Name) {
                Format.setProperty(ShownFamilyProperty, Font->Shown);
            }
            if (Font->Fixed) {
                Format.setFontStyleHint(QFont::TypeWriter);
            }
        }
        Format.setFontPointSize(State.HalfPoints / 2.0);
        if (State.Bold) {
            Format.setFontWeight(QFont::Bold);
        }
        if (State.Italic) {
            Format.setFontItalic(true);
        }
        if (State.Underline) {
            Format.setFontUnderline(true);
        }
        if (State.Strike) {
            Format.setFontStrikeOut(true);
        }
        if (State.VerticalAlignment != QTextCharFormat::AlignNormal) {
            Format.setVerticalAlignment(State.VerticalAlignment);
        }
        if (const auto Color = TableColor(State.Foreground)) {
            Format.setForeground(*Color);
        }
        if (const auto Color = TableColor(State.Highlight ? State.Highlight : State.Background)) {
            Format.setBackground(*Color);
        }
        return Format;
    }

    std::optional<QColor> TableColor(int Index) const
    {
        if (Index <= 0 || static_cast<std::size_t>(Index) >= FColors.size()) {
            return std::nullopt;
        }
        return FColors[static_cast<std::size_t>(Index)];
    }

    // Brings the run format up to date with the character state; a changed
    // format ends the pending run.
    void UpdateFormat()
    {
        const CharState &State = Top().Char;
        if (!FFormatStale && FFormatState == State) {
            return;
        }
        QTextCharFormat Format = BuildFormat(State);
        FFormatState = State;
        FFormatStale = false;
        if (Format != FFormat) {
            FlushRun();
            FFormat = std::move(Format);
        }
    }

    void BeginContent()
    {
        if (FParagraphPending) {
            FParagraphPending = false;
            FCursor.insertBlock();
            FBlockTouched = true;
        }
        UpdateFormat();
    }

    void FlushRun()
    {
        if (FPending.isEmpty()) {
            return;
        }
        // Unpaired surrogates from \u words become replacement characters.
        const qsizetype Length = FPending.size();
        QChar *Data = FPending.data();
        for (qsizetype I = 0; I < Length; ++I) {
            if (Data[I].isHighSurrogate() && I + 1 < Length && Data[I + 1].isLowSurrogate()) {
                ++I;
            } else if (Data[I].isSurrogate()) {
                Data[I] = QChar::ReplacementCharacter;
            }
        }
        FCursor.insertText(FPending, FFormat);
        FPending.clear();
        FBlockTouched = true;
    }

    QTextBlockFormat BlockFormat(const ParaState &Para) const
    {
        QTextBlockFormat Format;
        if (Para.Alignment) {
            Format.setAlignment(Para.Alignment);
        }
        if (Para.SpaceBefore) {
            Format.setTopMargin(Para.SpaceBefore / 15.0);
        }
        if (Para.SpaceAfter) {
            Format.setBottomMargin(Para.SpaceAfter / 15.0);
        }
        if (Para.LeftIndent) {
            Format.setLeftMargin(Para.LeftIndent / 15.0);
        }
        if (Para.RightIndent) {
            Format.setRightMargin(Para.RightIndent / 15.0);
        }
        if (Para.FirstIndent) {
            Format.setTextIndent(Para.FirstIndent / 15.0);
        }
        if (Para.LineSpacing != 0) {
            const int Spacing = std::abs(Para.LineSpacing);
            if (Para.LineMultiple) {
                // \sl240\slmult1 is single spacing, the default.
                if (Spacing != 240) {
                    Format.setLineHeight(Spacing * 100.0 / 240.0,
                                         QTextBlockFormat::ProportionalHeight);
                }
            } else if (Para.LineSpacing > 0) {
                Format.setLineHeight(Spacing / 15.0, QTextBlockFormat::MinimumHeight);
            } else {
                Format.setLineHeight(Spacing / 15.0, QTextBlockFormat::FixedHeight);
            }
        }
        return Format;
    }

    // Gives the block at the cursor the current paragraph format; an empty
    // block also takes the character format, which it shows when typed into.
    void FinishBlock()
    {
        if (!(FFirstBlock && FFirstBlockMidText)) {
            FCursor.setBlockFormat(BlockFormat(Top().Para));
        }
        if (FCursor.block().length() == 1) {
            UpdateFormat();
            FCursor.setBlockCharFormat(FFormat);
        }
        FFirstBlock = false;
    }

    // \par ends the paragraph; the next one begins only when content follows,
    // so the closing \par of a document adds no empty paragraph.
    void Paragraph()
    {
        if (Top().Dest != Destination::Text) {
            return;
        }
        if (FParagraphPending) {
            FParagraphPending = false;
            FCursor.insertBlock();
        }
        FlushRun();
        FinishBlock();
        FParagraphPending = true;
        FBlockTouched = true;
    }

    // --- font and colour tables --------------------------------------------

    void StartFont(int Number)
    {
        CommitFont();
        FFont = FontEntry{};
        FFontNumber = Number;
        FFontOpen = true;
    }

    void FontNameBytes(const char *Start, const char *End)
    {
        for (const char *P = Start; P < End; ++P) {
            const auto Byte = static_cast<unsigned char>(*P);
            if (Byte == '\r' || Byte == '\n') {
                continue;
            }
            if (FSkipCount > 0) {
                --FSkipCount;
                continue;
            }
            if (Byte == ';') {
                CommitFont();
                continue;
            }
            FontNameChar(RtfCodePage::DecodeByte(TextCodePage(), Byte));
        }
    }

    void FontNameChar(char16_t C)
    {
        if (FFontOpen && C != u'\t' && !RtfCodePage::IsDroppedChar(C) && FFont.Name.size() < 256) {
            FFont.Name.append(QChar(C));
        }
    }

    void CommitFont()
    {
        if (!FFontOpen) {
            return;
        }
        FFontOpen = false;
        FFont.Name = FFont.Name.trimmed();
        FFont.Shown = FFamilyChoice != nullptr && !FFont.Name.isEmpty() ? FFamilyChoice(FFont.Name)
                                                                        : FFont.Name;
        FFonts.insert(FFontNumber, FFont);
        FFormatStale = true;
    }

    void CommitColor()
    {
        if (FColorParts.Any) {
            FColors.emplace_back(QColor(FColorParts.Red, FColorParts.Green, FColorParts.Blue));
        } else {
            FColors.emplace_back(std::nullopt);
        }
        FColorParts = {};
        FFormatStale = true;
    }

    // --- pictures -----------------------------------------------------------

    void StartPicture()
    {
        if (FPicture.Active) {
            return;
        }
        FPicture = PictureState{};
        FPicture.Active = true;
        FPicture.Depth = FStack.size();
        Top().Dest = Destination::Picture;
    }

    void AppendPictureHex(const char *Start, const char *End)
    {
        if (FPicture.TooLarge) {
            return;
        }
        QByteArray &Data = FPicture.Data;
        const qsizetype Old = Data.size();
        const qsizetype Room = (End - Start) / 2 + 1;
        if (Old + Room > MaxPictureBytes + 1) {
            FPicture.TooLarge = true;
            Data.clear();
            return;
        }
        Data.resize(Old + Room);
        char *Out = Data.data() + Old;
        int High = FPicture.HighNibble;
        for (const char *P = Start; P < End; ++P) {
            const int Value = HexValues[static_cast<unsigned char>(*P)];
            if (Value < 0) {
                continue;
            }
            if (High < 0) {
                High = Value;
            } else {
                *Out++ = static_cast<char>(High << 4 | Value);
                High = -1;
            }
        }
        FPicture.HighNibble = High;
        Data.truncate(Out - Data.constData());
    }

    void AppendPictureBytes(const char *Data, std::ptrdiff_t Count)
    {
        if (FPicture.TooLarge) {
            return;
        }
        if (FPicture.Data.size() + Count > MaxPictureBytes) {
            FPicture.TooLarge = true;
            FPicture.Data.clear();
            return;
        }
        FPicture.Data.append(Data, Count);
    }

    static int DisplaySide(int Goal, int Natural, int Scale)
    {
        const double Twips = Goal > 0 ? Goal : Natural * 15.0;
        const double Pixels = Twips * (Scale > 0 ? Scale : 100) / 100.0 / 15.0;
        return static_cast<int>(std::clamp(std::round(Pixels), 1.0, double(MaxPictureSide)));
    }

    // A PNG or JPEG picture becomes an image resource shown at its display
    // size; other kinds and undecodable data become nothing.
    void FinishPicture()
    {
        PictureState Picture = std::move(FPicture);
        FPicture = PictureState{};
        const RtfImage::Kind Kind = RtfImage::KindOf(Picture.Data);
        if (Picture.OtherKind || Picture.TooLarge || Kind == RtfImage::Kind::None) {
            return;
        }
        QBuffer Buffer(&Picture.Data);
        Buffer.open(QIODevice::ReadOnly);
        QImageReader Reader(&Buffer, Kind == RtfImage::Kind::Png ? "png" : "jpeg");
        const QSize Natural = Reader.size();
        if (Natural.isEmpty()) {
            return;
        }
        BeginContent();
        FlushRun();
        const QString Name = RtfImage::ResourceName(Picture.Data);
        FCursor.document()->addResource(QTextDocument::ImageResource, QUrl(Name), Picture.Data);
        QTextImageFormat Format;
        Format.setName(Name);
        Format.setWidth(DisplaySide(Picture.WidthGoal, Natural.width(), Picture.ScaleX));
        Format.setHeight(DisplaySide(Picture.HeightGoal, Natural.height(), Picture.ScaleY));
        Format.setProperty(RtfImage::EncodedBytesProperty, Picture.Data);
        FCursor.insertImage(Format);
        FBlockTouched = true;
    }

    // --- end ----------------------------------------------------------------

    void Finish()
    {
        FlushMultiByte();
        if (FPicture.Active) {
            FinishPicture();
        }
        FlushRun();
        if (FParagraphPending) {
            // Inside a document the last paragraph mark still separates the
            // inserted text from what follows.
            if (!FCursor.atEnd()) {
                FCursor.insertBlock();
            }
        } else if (FBlockTouched) {
            FinishBlock();
        }
    }

    struct ColorParts
    {
        int Red = 0;
        int Green = 0;
        int Blue = 0;
        bool Any = false;
    };

    QTextCursor &FCursor;
    const char *FPos;
    const char *FEnd;
    RtfFamilyChoice FFamilyChoice;
    bool FDone = false;

    std::vector<GroupState> FStack;
    int FOverflow = 0;
    // The level beyond the depth limit whose group is skipped; 0 for none.
    int FOverflowSkip = 0;
    int FSkipCount = 0;

    int FAnsiCodePage = 1252;
    int FDefaultFont = 0;
    QHash<int, FontEntry> FFonts;
    FontEntry FFont;
    int FFontNumber = 0;
    bool FFontOpen = false;
    std::vector<std::optional<QColor>> FColors;
    ColorParts FColorParts;

    QByteArray FMultiByte;
    int FMultiBytePage = 0;

    QString FPending;
    QTextCharFormat FFormat;
    CharState FFormatState;
    bool FFormatStale = true;

    bool FParagraphPending = false;
    bool FBlockTouched = false;
    bool FFirstBlock = true;
    bool FFirstBlockMidText = false;

    PictureState FPicture;
};

QString DecodePlainText(const QByteArray &Bytes)
{
    QStringDecoder Utf8(QStringDecoder::Utf8);
    QString Text = Utf8.decode(Bytes);
    if (Utf8.hasError()) {
        Text.clear();
        Text.reserve(Bytes.size());
        const char16_t *High = RtfCodePage::HighHalf(1252);
        for (const char Byte : Bytes) {
            const auto B = static_cast<unsigned char>(Byte);
            Text.append(QChar(B < 0x80 ? char16_t(B) : High[B - 0x80]));
        }
    }
    // Line ends of any system become paragraph breaks; other control
    // characters and the document's own markers are dropped.
    Text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QString Clean;
    Clean.reserve(Text.size());
    for (const QChar C : Text) {
        const char16_t U = C.unicode();
        if (U == u'\r' || U == QChar::ParagraphSeparator) {
            Clean.append(u'\n');
        } else if (U == u'\n' || !RtfCodePage::IsDroppedChar(U)) {
            Clean.append(C);
        }
    }
    return Clean;
}

} // namespace

void InsertRtf(QTextCursor &Cursor, const QByteArray &Rtf, RtfFamilyChoice Families)
{
    if (Cursor.isNull()) {
        return;
    }
    Cursor.beginEditBlock();
    Cursor.removeSelectedText();
    if (Rtf.startsWith("{\\rtf")) {
        RtfParser(Cursor, Rtf, Families).Run();
    } else {
        Cursor.insertText(DecodePlainText(Rtf));
    }
    Cursor.endEditBlock();
}

QHash<QString, QImage> DecodeRtfPictures(const QByteArray &Rtf)
{
    QTextDocument document;
    QTextCursor cursor(&document);
    InsertRtf(cursor, Rtf);
    QHash<QString, QImage> pictures;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (!format.isImageFormat())
                continue;
            const QString name = format.toImageFormat().name();
            if (pictures.contains(name))
                continue;
            const QVariant bytes = document.resource(QTextDocument::ImageResource, QUrl(name));
            const QImage picture = QImage::fromData(bytes.toByteArray());
            if (!picture.isNull())
                pictures.insert(name, picture);
        }
    }
    return pictures;
}

QString RtfFamilyName(const QTextCharFormat &Format)
{
    const QString Family = Format.fontFamilies().toStringList().value(0);
    // A run whose family was set anew since keeps that.
    if (Format.hasProperty(ShownFamilyProperty) &&
        Format.stringProperty(ShownFamilyProperty) == Family) {
        return Format.stringProperty(FamilyKeyProperty);
    }
    return Family;
}
