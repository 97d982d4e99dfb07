#include "DocumentDescription.h"
#include "RoundTrip.h"
#include "RtfReader.h"
#include "RtfWriter.h"
#include "TestPictures.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextImageFormat>
#include <QtTest>

namespace {

QTextCharFormat Run(const QString &Family, qreal Points, const QColor &Foreground = {})
{
    QTextCharFormat Format;
    Format.setFontFamilies({Family});
    Format.setFontPointSize(Points);
    if (Foreground.isValid()) {
        Format.setForeground(Foreground);
    }
    return Format;
}

QByteArray ReadWrite(const QByteArray &Rtf)
{
    QTextDocument Document;
    QTextCursor Cursor(&Document);
    InsertRtf(Cursor, Rtf);
    return WriteRtf(Document);
}

// A view that shows Consolas in a stand-in face.
QString ConsolasStandIn(const QString &Name)
{
    return Name == QLatin1String("Consolas") ? QStringLiteral("Stand-in Mono") : Name;
}

QString PlainTextOf(const QByteArray &Rtf)
{
    QTextDocument Document;
    QTextCursor Cursor(&Document);
    InsertRtf(Cursor, Rtf);
    return Document.toRawText();
}

} // namespace

class TestRtfWriter : public QObject
{
    Q_OBJECT

private slots:
    void WritesHelpPageDialect();
    void WritesRunAttributes();
    void EscapesText_data();
    void EscapesText();
    void WritesPictureBlock_data();
    void WritesPictureBlock();
    void KeepsOriginalPictureInCopiedFragment();
    void FormatSurvivesWriterAndReader_data();
    void FormatSurvivesWriterAndReader();
    void RoundTripKeepsDocument_data();
    void RoundTripKeepsDocument();
    void WritesFamilyTheTableNamed_data();
    void WritesFamilyTheTableNamed();
};

void TestRtfWriter::WritesHelpPageDialect()
{
    const QColor LightGreen(128, 255, 128);
    QTextDocument Document;
    QTextCursor Cursor(&Document);
    Cursor.insertText(QString::fromUtf8("Pamięć "), Run(QStringLiteral("Consolas"), 9, LightGreen));
    QTextCharFormat Bold = Run(QStringLiteral("Consolas"), 9, LightGreen);
    Bold.setFontWeight(QFont::Bold);
    Cursor.insertText(QStringLiteral("Flash"), Bold);
    Cursor.insertBlock(QTextBlockFormat(), Run(QStringLiteral("Consolas"), 9, LightGreen));

    QCOMPARE(
        WriteRtf(Document),
        QByteArray("{\\rtf1\\ansi\\ansicpg1250\\deff0\\nouicompat\\deflang1045"
                   "{\\fonttbl{\\f0\\fnil\\fcharset238 Consolas;}}\r\n"
                   "{\\colortbl ;\\red128\\green255\\blue128;}\r\n"
                   "{\\*\\generator Kiv ESP32 Partition generator " KIV_DISPLAY_VERSION ";}"
                   "\\viewkind4\\uc1\\pard\\cf1\\f0\\fs18 Pami\\'ea\\'e6 \\b\\fs18 Flash\\par\r\n"
                   "\\b0\\fs18\\par\r\n"
                   "}\r\n"));
}

void TestRtfWriter::WritesRunAttributes()
{
    const QColor Red(255, 0, 0);
    QTextDocument Document;
    QTextCursor Cursor(&Document);
    const QString Mono = QStringLiteral("Courier New");
    QTextCharFormat Format = Run(Mono, 10);
    Cursor.insertText(QStringLiteral("n"), Format);
    Format.setFontItalic(true);
    Format.setFontUnderline(true);
    Cursor.insertText(QStringLiteral("iu"), Format);
    Format = Run(Mono, 10);
    Format.setFontStrikeOut(true);
    Format.setBackground(Red);
    Cursor.insertText(QStringLiteral("sh"), Format);
    Format = Run(QStringLiteral("Not Installed Family"), 11.5, Red);
    Cursor.insertText(QStringLiteral("c"), Format);

    const QByteArray Rtf = WriteRtf(Document);
    QVERIFY2(Rtf.contains("{\\f0\\fnil\\fcharset238 Courier New;}{\\f1\\fnil\\fcharset238 "
                          "Not Installed Family;}}"),
             Rtf.constData());
    QVERIFY2(Rtf.contains("{\\colortbl ;\\red255\\green0\\blue0;}"), Rtf.constData());
    QVERIFY2(
        Rtf.contains("\\pard\\f0\\fs20 n\\i\\ul\\fs20 iu\\highlight1\\i0\\ulnone\\strike\\fs20 "
                     "sh\\cf1\\highlight0\\strike0\\f1\\fs23 c\\par"),
        Rtf.constData());
}

void TestRtfWriter::EscapesText_data()
{
    QTest::addColumn<QString>("Text");
    QTest::addColumn<QByteArray>("Expected");
    QTest::addColumn<int>("Charset");

    QTest::newRow("backslash and braces")
        << QStringLiteral("a\\b{c}") << QByteArray(" a\\\\b\\{c\\}") << 238;
    QTest::newRow("Polish letters in cp1250")
        << QString::fromUtf8("zażółć") << QByteArray(" za\\'bf\\'f3\\'b3\\'e6") << 238;
    QTest::newRow("euro sign in cp1250") << QString::fromUtf8("€") << QByteArray("\\'80") << 238;
    QTest::newRow("Cyrillic alone takes cp1251")
        << QString::fromUtf8("При") << QByteArray("\\'cf\\'f0\\'e8") << 204;
    QTest::newRow("Polish with Cyrillic keeps cp1250")
        << QString::fromUtf8("ąП") << QByteArray("\\'b9\\u1055?") << 238;
    QTest::newRow("CJK as unicode") << QString::fromUtf8("中") << QByteArray("\\u20013?") << 238;
    QTest::newRow("beyond the BMP as signed surrogates")
        << QString::fromUtf8("😀") << QByteArray("\\u-10179?\\u-8704?") << 238;
    QTest::newRow("tab, line break, no-break space, soft and hard hyphen")
        << QString::fromUtf8("a\tb\u2028c\u00a0d\u00ade\u2011f")
        << QByteArray(" a\\tab b\\line c\\~d\\-e\\_f") << 238;
}

void TestRtfWriter::EscapesText()
{
    QFETCH(QString, Text);
    QFETCH(QByteArray, Expected);
    QFETCH(int, Charset);

    QTextDocument Document;
    QTextCursor Cursor(&Document);
    Cursor.insertText(Text, Run(QStringLiteral("Consolas"), 12));
    const QByteArray Rtf = WriteRtf(Document);
    QVERIFY2(Rtf.contains("\\f0\\fs24" + Expected + "\\par"), Rtf.constData());
    QVERIFY2(Rtf.contains("\\fcharset" + QByteArray::number(Charset) + " Consolas;"),
             Rtf.constData());
    QCOMPARE(PlainTextOf(Rtf), Text);
}

void TestRtfWriter::WritesPictureBlock_data()
{
    QTest::addColumn<QByteArray>("Rtf");
    QTest::addColumn<QByteArray>("Blip");
    QTest::addColumn<QByteArray>("Bytes");
    QTest::addColumn<QSize>("Natural");
    QTest::addColumn<QSize>("Shown");

    QTest::newRow("png keeps its bytes")
        << "{\\rtf1{\\pict\\pngblip\\picwgoal600\\pichgoal450 " + TestPng().toHex() + "}}"
        << QByteArray("pngblip") << TestPng() << QSize(8, 6) << QSize(40, 30);
    QTest::newRow("jpeg keeps its bytes")
        << "{\\rtf1{\\pict\\jpegblip " + TestJpeg().toHex() + "}}" << QByteArray("jpegblip")
        << TestJpeg() << QSize(10, 5) << QSize(10, 5);
}

void TestRtfWriter::WritesPictureBlock()
{
    QFETCH(QByteArray, Rtf);
    QFETCH(QByteArray, Blip);
    QFETCH(QByteArray, Bytes);
    QFETCH(QSize, Natural);
    QFETCH(QSize, Shown);

    const QString Written = QString::fromLatin1(ReadWrite(Rtf));
    static const QRegularExpression Block(
        QStringLiteral(R"(\{\\pict\\(\w+)\\picw(\d+)\\pich(\d+)\\picwgoal(\d+)\\pichgoal(\d+)\r\n)"
                       R"(((?:[0-9a-f]{1,78}\r\n)+)\})"));
    const QRegularExpressionMatch Match = Block.match(Written);
    QVERIFY2(Match.hasMatch(), qPrintable(Written));
    QCOMPARE(Match.captured(1).toLatin1(), Blip);
    QCOMPARE(Match.captured(2).toInt(), qRound(Natural.width() * 2540 / 96.0));
    QCOMPARE(Match.captured(3).toInt(), qRound(Natural.height() * 2540 / 96.0));
    QCOMPARE(Match.captured(4).toInt(), Shown.width() * 15);
    QCOMPARE(Match.captured(5).toInt(), Shown.height() * 15);
    const QStringList Lines = Match.captured(6).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    for (qsizetype I = 0; I + 1 < Lines.size(); ++I) {
        QCOMPARE(Lines[I].size(), 78);
    }
    QCOMPARE(QByteArray::fromHex(Lines.join(QString()).toLatin1()), Bytes);
}

void TestRtfWriter::KeepsOriginalPictureInCopiedFragment()
{
    // A picture copied into another document, which lacks the resource,
    // still goes out with its original bytes.
    QTextDocument Source;
    QTextCursor Cursor(&Source);
    InsertRtf(Cursor, "{\\rtf1 a{\\pict\\jpegblip " + TestJpeg().toHex() + "}b}");
    Cursor.select(QTextCursor::Document);
    QTextDocument Copy;
    QTextCursor(&Copy).insertFragment(QTextDocumentFragment(Cursor));
    QVERIFY(WriteRtf(Copy).contains("\\jpegblip"));
    QVERIFY(WriteRtf(Copy).contains(TestJpeg().toHex().left(78)));

    // An image that came from elsewhere is encoded as PNG.
    QTextDocument Document;
    QImage Image(6, 4, QImage::Format_RGB32);
    Image.fill(Qt::green);
    Document.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("mem:green")), Image);
    QTextImageFormat Format;
    Format.setName(QStringLiteral("mem:green"));
    Format.setWidth(12);
    QTextCursor(&Document).insertImage(Format);
    const QByteArray Rtf = WriteRtf(Document);
    QVERIFY2(Rtf.contains("{\\pict\\pngblip\\picw159\\pich106\\picwgoal180\\pichgoal120\r\n"),
             Rtf.constData());
    const qsizetype Start = Rtf.indexOf("\r\n", Rtf.indexOf("\\pict")) + 2;
    const QByteArray Hex = Rtf.mid(Start, Rtf.indexOf('}', Start) - Start);
    QCOMPARE(QImage::fromData(QByteArray::fromHex(Hex)).convertToFormat(QImage::Format_RGB32),
             Image);
}

void TestRtfWriter::FormatSurvivesWriterAndReader_data()
{
    QTest::addColumn<QTextFormat>("Block");
    QTest::addColumn<QTextFormat>("Char");
    QTest::addColumn<QString>("Expected");

    const QTextCharFormat Plain = Run(QStringLiteral("Consolas"), 9);
    QTextBlockFormat Fixed;
    Fixed.setLineHeight(20, QTextBlockFormat::FixedHeight);
    QTest::newRow("fixed line height")
        << QTextFormat(Fixed) << QTextFormat(Plain) << "[line2=20]x<Consolas 9pt>";
    QTextCharFormat SemiBold = Plain;
    SemiBold.setFontWeight(600);
    QTest::newRow("weight 600 is bold")
        << QTextFormat(QTextBlockFormat()) << QTextFormat(SemiBold) << "x<Consolas 9pt b>";
}

void TestRtfWriter::FormatSurvivesWriterAndReader()
{
    QFETCH(QTextFormat, Block);
    QFETCH(QTextFormat, Char);
    QFETCH(QString, Expected);

    QTextDocument Document;
    QTextCursor Cursor(&Document);
    Cursor.setBlockFormat(Block.toBlockFormat());
    Cursor.insertText(QStringLiteral("x"), Char.toCharFormat());
    QTextDocument Back;
    QTextCursor BackCursor(&Back);
    InsertRtf(BackCursor, WriteRtf(Document));
    QCOMPARE(DescribeDocument(Back), Expected);
}

void TestRtfWriter::RoundTripKeepsDocument_data()
{
    QTest::addColumn<QString>("File");
    QTest::addColumn<QString>("Shows");

    // Each file read back shows this text or picture, so the round trip
    // below compares documents that hold something.
    QTest::newRow("help page text") << "richedit_helppage_text.rtf" << QString::fromUtf8("Pamięć");
    QTest::newRow("help page picture") << "richedit_helppage_picture.rtf"
                                       << "img 3x2";
    QTest::newRow("syntax colours") << "richedit_syntax_colours.rtf"
                                    << "Courier New 10pt fg#00b0f0";
    QTest::newRow("wordpad") << "wordpad.rtf"
                             << "left=48 indent=-24";
    QTest::newRow("wordpad jpeg") << "wordpad_picture.rtf"
                                  << "img 4x4";
    QTest::newRow("libreoffice") << "libreoffice.rtf"
                                 << "czerwony<Liberation Serif 12pt fg#ff0000>";
    QTest::newRow("word fields") << "word_fields_unicode.rtf" << QString::fromUtf8("stronę");
    QTest::newRow("lines and tabs") << "lines_and_tabs.rtf"
                                    << "a\\tb\\tc\\nd\\n\\ne";
}

void TestRtfWriter::RoundTripKeepsDocument()
{
    QFETCH(QString, File);
    QFETCH(QString, Shows);

    QFile Input(QDir(QStringLiteral(KIV_RICHTEXT_CORPUS)).filePath(File));
    QVERIFY(Input.open(QIODevice::ReadOnly));
    const QByteArray Rtf = Input.readAll();
    QTextDocument Document;
    QTextCursor Cursor(&Document);
    InsertRtf(Cursor, Rtf);
    QVERIFY2(DescribeDocument(Document).contains(Shows), qPrintable(DescribeDocument(Document)));
    QCOMPARE(CheckRoundTrip(Rtf), QString());
}

void TestRtfWriter::WritesFamilyTheTableNamed_data()
{
    QTest::addColumn<QString>("NewFamily");
    QTest::addColumn<QString>("Shown");
    QTest::addColumn<QByteArray>("Written");

    QTest::newRow("shown in a stand-in")
        << QString() << "Stand-in Mono" << QByteArray(" Consolas;");
    QTest::newRow("family set anew") << "Arial"
                                     << "Arial" << QByteArray(" Arial;");
}

// Text read in a stand-in face is written back in the family that the font
// table named, unless its family has been changed since.
void TestRtfWriter::WritesFamilyTheTableNamed()
{
    QFETCH(QString, NewFamily);
    QFETCH(QString, Shown);
    QFETCH(QByteArray, Written);

    QTextDocument Document;
    QTextCursor Cursor(&Document);
    InsertRtf(Cursor, QByteArrayLiteral("{\\rtf1\\ansi{\\fonttbl{\\f0\\fnil Consolas;}}\\f0 x}"),
              ConsolasStandIn);
    Cursor.select(QTextCursor::Document);
    if (!NewFamily.isEmpty()) {
        QTextCharFormat Family;
        Family.setFontFamilies({NewFamily});
        Cursor.mergeCharFormat(Family);
    }
    Cursor.setPosition(1);
    QCOMPARE(Cursor.charFormat().fontFamilies().toStringList(), QStringList{Shown});
    const QByteArray Rtf = WriteRtf(Document);
    QVERIFY2(Rtf.contains(Written), Rtf.constData());
    QVERIFY2(!Rtf.contains("Stand-in"), Rtf.constData());
}

QTEST_MAIN(TestRtfWriter)
#include "tst_rtfwriter.moc"
