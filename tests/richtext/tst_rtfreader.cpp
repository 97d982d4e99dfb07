#include "DocumentDescription.h"
#include "RtfImage.h"
#include "RtfReader.h"
#include "TestPictures.h"

#include <QCryptographicHash>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QtTest>
#include <future>

namespace {

// A header with the three kinds of font the tests use and two colours.
const QByteArray Header =
    R"({\rtf1\ansi\ansicpg1250\deff0\nouicompat\deflang1045)"
    R"({\fonttbl{\f0\fnil\fcharset238 Consolas;}{\f1\fswiss\fcharset0 Arial;}{\f2\froman\fcharset204 Times;}})"
    R"({\colortbl ;\red128\green255\blue128;\red255\green0\blue0;})"
    "\r\n\\viewkind4\\uc1 \\pard ";

QByteArray Hex(const QByteArray &Bytes)
{
    return Bytes.toHex();
}

// Hex broken by the white space that writers put into picture data.
QByteArray SpacedHex(const QByteArray &Bytes)
{
    const QByteArray Plain = Bytes.toHex();
    QByteArray Result;
    for (qsizetype I = 0; I < Plain.size(); I += 2) {
        Result += Plain.mid(I, 2);
        Result += I % 7 == 0 ? "\r\n" : (I % 5 == 0 ? "\t" : " ");
    }
    return Result;
}

QString Fingerprint(const QByteArray &Bytes)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(Bytes, QCryptographicHash::Sha1).toHex().left(8));
}

QByteArray Expand(QByteArray Rtf)
{
    Rtf.replace("%H%", Header);
    Rtf.replace("%PNG%", Hex(TestPng()));
    Rtf.replace("%JPG%", Hex(TestJpeg()));
    Rtf.replace("%PNGSPACED%", SpacedHex(TestPng()));
    Rtf.replace("%PNGBIN%", "\\bin" + QByteArray::number(TestPng().size()) + " " + TestPng());
    return Rtf;
}

QString Expand(QString Expected)
{
    Expected.replace(QStringLiteral("%PNG%"), Fingerprint(TestPng()));
    Expected.replace(QStringLiteral("%JPG%"), Fingerprint(TestJpeg()));
    return Expected;
}

QString Read(const QByteArray &Rtf)
{
    QTextDocument Document;
    QTextCursor Cursor(&Document);
    InsertRtf(Cursor, Rtf);
    return DescribeDocument(Document);
}

} // namespace

class TestRtfReader : public QObject
{
    Q_OBJECT

private slots:
    void ReadsTextAndFormats_data();
    void ReadsTextAndFormats();
    void ReadsPictures_data();
    void ReadsPictures();
    void InsertsAtCursor_data();
    void InsertsAtCursor();
    void InsertionIsOneUndoStep();
    void InsertionKeepsTheParagraphFormat();
    void PictureIsShown();
    void DecodesPicturesAhead_data();
    void DecodesPicturesAhead();
    void SurvivesDeepNesting_data();
    void SurvivesDeepNesting();
};

void TestRtfReader::ReadsTextAndFormats_data()
{
    QTest::addColumn<QByteArray>("Rtf");
    QTest::addColumn<QString>("Expected");

    const QString C = QStringLiteral("Consolas 12pt");
    QTest::newRow("not rtf: plain text")
        << QByteArray("hello\r\nworld\tx") << "hello<>|world\\tx<>";
    QTest::newRow("not rtf: utf-8")
        << QByteArray("za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87") << QString::fromUtf8("zażółć<>");
    QTest::newRow("cp1250 Polish letters")
        << QByteArray(
               R"(%H%\f0 \'b9\'e6\'ea\'b3\'f1\'f3\'9c\'9f\'bf\'a5\'c6\'ca\'a3\'d1\'d3\'8c\'8f\'af})")
        << QString::fromUtf8("ąćęłńóśźżĄĆĘŁŃÓŚŹŻ<") + C + u'>';
    QTest::newRow("raw byte in the font's code page")
        << QByteArray(R"(%H%\f0 )") + "\xea}" << QString::fromUtf8("ę<") + C + u'>';
    QTest::newRow("charset 0 is cp1252")
        << QByteArray(R"(%H%\f1 caf\'e9 \'80})") << QString::fromUtf8("café €<Arial 12pt>");
    QTest::newRow("charset 204 is cp1251")
        << QByteArray(R"(%H%\f2 \'cf\'f0\'e8})") << QString::fromUtf8("При<Times 12pt>");
    QTest::newRow("ansicpg without a font charset")
        << QByteArray(R"({\rtf1\ansi\ansicpg1251 \'cf})") << QString::fromUtf8("П<12pt>");
    QTest::newRow("double-byte charset")
        << QByteArray(R"({\rtf1{\fonttbl{\f0\fcharset128 Gothic;}}\f0\'82\'a0})")
        << QString::fromUtf8("あ<Gothic 12pt>");
    QTest::newRow("unicode with fallback, signed and surrogate pair")
        << QByteArray(R"(%H%\u321?\u-10179?\u-8704?x})") << QString::fromUtf8("Ł😀x<") + C + u'>';
    QTest::newRow("uc2 skips two fallback characters")
        << QByteArray(R"(%H%\uc2\u321\'a3\'a3x})") << QString::fromUtf8("Łx<") + C + u'>';
    QTest::newRow("uc0 skips nothing")
        << QByteArray(R"(%H%\uc0\u321 x})") << QString::fromUtf8("Łx<") + C + u'>';
    QTest::newRow("uc is restored with the group")
        << QByteArray(R"(%H%{\uc2\u321??}\u321?x})") << QString::fromUtf8("ŁŁx<") + C + u'>';
    QTest::newRow("a brace ends the fallback")
        << QByteArray(R"(%H%\uc3\u321?{x}y})") << QString::fromUtf8("Łxy<") + C + u'>';
    QTest::newRow("group restores character state")
        << QByteArray(R"(%H%\fs18 {\b\i\cf2 bold}plain})")
        << "bold<Consolas 9pt fg#ff0000 b i>plain<Consolas 9pt>";
    QTest::newRow("plain resets character state")
        << QByteArray(R"(%H%\b\i\ul\strike\fs30\f1 a\plain b\ulnone})")
        << "a<Arial 15pt b i u s>b<" + C + u'>';
    QTest::newRow("one space after a word is its delimiter")
        << QByteArray(R"(%H%\b  two\b0-x})") << " two<Consolas 12pt b>-x<" + C + u'>';
    QTest::newRow("escapes and special characters")
        << QByteArray(R"(%H%a\\b\{c\}\~\_\-\tab d\line e\emdash})")
        << QString::fromUtf8("a\\b{c}\u00a0\u2011\u00ad\\td\\ne\u2014<") + C + u'>';
    QTest::newRow("colour 0 and cf0 are automatic")
        << QByteArray(R"(%H%\cf2 r\cf0 a\cf1 g\highlight2 h\highlight0 n\cb1 c})")
        << "r<Consolas 12pt fg#ff0000>a<Consolas 12pt>g<Consolas 12pt fg#80ff80>"
           "h<Consolas 12pt fg#80ff80 bg#ff0000>n<Consolas 12pt fg#80ff80>"
           "c<Consolas 12pt fg#80ff80 bg#80ff80>";
    QTest::newRow("cf0 is automatic also when the first colour is given")
        << QByteArray(R"({\rtf1{\colortbl\red255\green0\blue0;\red0\green0\blue255;}\cf1 b\cf0 a})")
        << "b<12pt fg#0000ff>a<12pt>";
    QTest::newRow("skipped destinations and unknown words")
        << QByteArray(R"(%H%{\*\unknown secret}{\stylesheet{\s0 Normal;}}{\info{\title t}})"
                      R"({\*\generator Riched20 10.0;}\foo12 text})")
        << "text<" + C + u'>';
    QTest::newRow("field shows its result")
        << QByteArray(R"(%H%{\field{\*\fldinst HYPERLINK "http://x"}{\fldrslt link}}})")
        << "link<" + C + u'>';
    QTest::newRow("hidden text is not shown")
        << QByteArray(R"(%H%a{\v secret}b})") << "ab<" + C + u'>';
    QTest::newRow("bin data inside a skipped group may hold braces")
        << QByteArray(R"(%H%{\*\foo\bin3 }}{}x})") << "x<" + C + u'>';
    QTest::newRow("closing par adds no paragraph")
        << QByteArray(R"(%H%a\par b\par})") << "a<" + C + ">|b<" + C + u'>';
    QTest::newRow("empty closing paragraph keeps its format")
        << QByteArray(R"(%H%a\par\cf1\fs18\par})") << "a<" + C + ">|<Consolas 9pt fg#80ff80>";
    QTest::newRow("bytes after the closing brace are ignored")
        << QByteArray(R"(%H%a}\par junk{)") << "a<" + C + u'>';
    QTest::newRow("truncated document") << QByteArray(R"(%H%{\b abc)") << "abc<Consolas 12pt b>";
    QTest::newRow("paragraph alignment and spacing")
        << QByteArray(R"(%H%\qc\sb150\sa300\li600\ri300\fi-150 x\par\pard y})")
        << "[center top=10 bottom=20 left=40 right=20 indent=-10]x<" + C + ">|y<" + C + u'>';
    QTest::newRow("line spacing")
        << QByteArray(R"(%H%\sl360\slmult1 a\par\pard\sl-300\slmult0 b\par\pard\sl300 c\par)"
                      R"(\pard\sl240\slmult1\qr\qj d})")
        << "[line1=150]a<" + C + ">|[line2=20]b<" + C + ">|[line3=20]c<" + C + ">|[justify]d<" + C +
               u'>';
    QTest::newRow("default font from deff")
        << QByteArray(R"({\rtf1\deff1{\fonttbl{\f0 Alpha;}{\f1 Beta;}}x\f0 y})")
        << "x<Beta 12pt>y<Alpha 12pt>";
    QTest::newRow("font table without inner groups")
        << QByteArray(R"({\rtf1{\fonttbl\f0\fswiss Arial;\f1\fmodern Courier New;}\f1 x})")
        << "x<Courier New 12pt>";
    QTest::newRow("font name with alternative and escapes")
        << QByteArray(R"({\rtf1{\fonttbl{\f0\fcharset238{\*\falt Other}Ari\'b9l;}}\f0 x})")
        << QString::fromUtf8("x<Ariąl 12pt>");
    QTest::newRow("font size 0 is the default size")
        << QByteArray(R"(%H%\fs0 x\fs-8 y\fs99999 z})") << "xy<" + C + ">z<Consolas 1638pt>";
}

void TestRtfReader::ReadsTextAndFormats()
{
    QFETCH(QByteArray, Rtf);
    QFETCH(QString, Expected);
    QCOMPARE(Read(Expand(Rtf)), Expected);
}

void TestRtfReader::ReadsPictures_data()
{
    QTest::addColumn<QByteArray>("Rtf");
    QTest::addColumn<QString>("Expected");

    QTest::newRow("png at its goal size")
        << QByteArray(R"(%H%{\pict\pngblip\picw100\pich100\picwgoal600\pichgoal450 %PNG%}})")
        << "#<img 40x30 %PNG%>";
    QTest::newRow("goal size times scale")
        << QByteArray(
               R"(%H%{\pict\pngblip\picwgoal600\pichgoal450\picscalex50\picscaley200 %PNG%}})")
        << "#<img 20x60 %PNG%>";
    QTest::newRow("scale 0 is no scaling")
        << QByteArray(R"(%H%{\pict\pngblip\picwgoal600\pichgoal450\picscalex0\picscaley0 %PNG%}})")
        << "#<img 40x30 %PNG%>";
    QTest::newRow("image's own size without goal")
        << QByteArray(R"(%H%{\pict\pngblip\picscalex200 %PNG%}})") << "#<img 16x6 %PNG%>";
    QTest::newRow("jpeg") << QByteArray(R"(%H%{\pict\jpegblip %JPG%}})") << "#<img 10x5 %JPG%>";
    QTest::newRow("hex with white space")
        << QByteArray(R"(%H%{\pict\pngblip %PNGSPACED%}})") << "#<img 8x6 %PNG%>";
    QTest::newRow("binary data") << QByteArray(R"(%H%{\pict\pngblip%PNGBIN%}})")
                                 << "#<img 8x6 %PNG%>";
    QTest::newRow("picprop and blipuid inside pict")
        << QByteArray(R"(%H%{\pict{\*\picprop{\sp{\sn wzName}{\sv 12ab}}}\pngblip)"
                      R"({\*\blipuid 0123456789abcdef0123456789abcdef}%PNG%}})")
        << "#<img 8x6 %PNG%>";
    QTest::newRow("shppict used, nonshppict skipped")
        << QByteArray(R"(%H%{\*\shppict{\pict\pngblip %PNG%}}{\nonshppict{\pict\jpegblip %JPG%}}})")
        << "#<img 8x6 %PNG%>";
    QTest::newRow("picture between text") << QByteArray(R"(%H%a{\pict\pngblip %PNG%}b\par})")
                                          << "a<Consolas 12pt>#<img 8x6 %PNG%>b<Consolas 12pt>";
    QTest::newRow("other kinds become nothing")
        << QByteArray(R"(%H%{\pict\emfblip %PNG%}{\pict\wmetafile8 0100ff}x})")
        << "x<Consolas 12pt>";
    QTest::newRow("undecodable data becomes nothing")
        << QByteArray(R"(%H%{\pict\pngblip 89504e470d0a1a0a0011}x})") << "x<Consolas 12pt>";
}

void TestRtfReader::ReadsPictures()
{
    QFETCH(QByteArray, Rtf);
    QFETCH(QString, Expected);
    QCOMPARE(Read(Expand(Rtf)), Expand(Expected));
}

void TestRtfReader::InsertsAtCursor_data()
{
    QTest::addColumn<int>("Start");
    QTest::addColumn<int>("End");
    QTest::addColumn<QByteArray>("Rtf");
    QTest::addColumn<QString>("Expected");

    QTest::newRow("inside a paragraph the last par still breaks")
        << 1 << 1 << QByteArray(R"({\rtf1 a\par b\par})") << "Xa|b|Y";
    QTest::newRow("at the end the last par adds nothing")
        << 2 << 2 << QByteArray(R"({\rtf1 a\par b\par})") << "XYa|b";
    QTest::newRow("selection is replaced") << 0 << 2 << QByteArray(R"({\rtf1 ab})") << "ab";
    QTest::newRow("plain text") << 1 << 1 << QByteArray("a\nb") << "Xa|bY";
}

void TestRtfReader::InsertsAtCursor()
{
    QFETCH(int, Start);
    QFETCH(int, End);
    QFETCH(QByteArray, Rtf);
    QFETCH(QString, Expected);

    QTextDocument Document;
    Document.setPlainText(QStringLiteral("XY"));
    QTextCursor Cursor(&Document);
    Cursor.setPosition(Start);
    Cursor.setPosition(End, QTextCursor::KeepAnchor);
    InsertRtf(Cursor, Rtf);
    QCOMPARE(Document.toPlainText().replace(u'\n', u'|'), Expected);
}

void TestRtfReader::InsertionIsOneUndoStep()
{
    QTextDocument Document;
    Document.setPlainText(QStringLiteral("XY"));
    QTextCursor Cursor(&Document);
    Cursor.setPosition(1);
    InsertRtf(Cursor, Expand(QByteArray(R"(%H%a\par\b b{\pict\pngblip %PNG%}\par c})")));
    QCOMPARE(Document.toPlainText(), QString::fromUtf8("Xa\nb\uFFFC\ncY"));
    Document.undo();
    QCOMPARE(Document.toPlainText(), QStringLiteral("XY"));
}

// Text inserted into a paragraph becomes part of it: the paragraph keeps
// its alignment.
void TestRtfReader::InsertionKeepsTheParagraphFormat()
{
    QTextDocument Document;
    Document.setPlainText(QStringLiteral("XY"));
    QTextCursor Cursor(&Document);
    QTextBlockFormat Centred;
    Centred.setAlignment(Qt::AlignHCenter);
    Cursor.setBlockFormat(Centred);
    Cursor.setPosition(1);
    InsertRtf(Cursor, QByteArray(R"({\rtf1 a})"));
    QCOMPARE(DescribeDocument(Document), QStringLiteral("[center]X<>a<12pt>Y<>"));
}

void TestRtfReader::PictureIsShown()
{
    QTextDocument Document;
    Document.setDocumentMargin(0);
    QTextCursor Cursor(&Document);
    InsertRtf(Cursor,
              Expand(QByteArray(R"({\rtf1{\pict\pngblip\picwgoal600\pichgoal450 %PNG%}})")));

    QImage Page(60, 40, QImage::Format_RGB32);
    Page.fill(Qt::white);
    QPainter Painter(&Page);
    Document.drawContents(&Painter);
    Painter.end();
    // The 8 x 6 picture drawn at 40 x 30: blue first column, red elsewhere.
    QCOMPARE(QColor(Page.pixel(2, 10)), QColor(Qt::blue));
    QCOMPARE(QColor(Page.pixel(30, 20)), QColor(Qt::red));
    QCOMPARE(QColor(Page.pixel(50, 20)), QColor(Qt::white));
}

void TestRtfReader::DecodesPicturesAhead_data()
{
    QTest::addColumn<QByteArray>("Rtf");
    QTest::addColumn<QList<QByteArray>>("Pictures");
    QTest::newRow("none") << QByteArray(R"(%H%text\par})") << QList<QByteArray>();
    QTest::newRow("png and jpeg") << QByteArray(
                                         R"(%H%a{\pict\pngblip %PNG%}b{\pict\jpegblip %JPG%}})")
                                  << QList<QByteArray>{TestPng(), TestJpeg()};
    QTest::newRow("one picture twice")
        << QByteArray(R"(%H%{\pict\pngblip %PNG%}\par{\pict\pngblip %PNGSPACED%}})")
        << QList<QByteArray>{TestPng()};
    QTest::newRow("damaged picture left out")
        << QByteArray(R"(%H%{\pict\pngblip 89504e470d0a1a0a0011}{\pict\jpegblip %JPG%}})")
        << QList<QByteArray>{TestJpeg()};
}

// The pictures come decoded under the names the reader gives them, and the
// decoding needs no GUI thread.
void TestRtfReader::DecodesPicturesAhead()
{
    QFETCH(QByteArray, Rtf);
    QFETCH(QList<QByteArray>, Pictures);
    const QHash<QString, QImage> Decoded =
        std::async(std::launch::async, DecodeRtfPictures, Expand(Rtf)).get();
    QCOMPARE(Decoded.size(), Pictures.size());
    for (const QByteArray &Bytes : Pictures) {
        const QString Name = RtfImage::ResourceName(Bytes);
        QVERIFY2(Decoded.contains(Name), qPrintable(Name));
        QCOMPARE(Decoded.value(Name), QImage::fromData(Bytes));
    }
}

void TestRtfReader::SurvivesDeepNesting_data()
{
    QTest::addColumn<QByteArray>("Rtf");
    QTest::addColumn<QString>("Expected");

    const auto Nested = [](int Depth, const QByteArray &Inner) {
        return QByteArray(Depth, '{') + Inner + QByteArray(Depth, '}');
    };
    const QString C = QStringLiteral("<Consolas 12pt>");
    const QString Bold = QStringLiteral("<Consolas 12pt b>");
    QTest::newRow("text at depth 250") << "%H%a" + Nested(250, "x") + R"({\b b}c})"
                                       << "ax" + C + "b" + Bold + "c" + C;
    QTest::newRow("text at depth 10000") << "%H%a" + Nested(10000, "x") + "c}"
                                         << "axc" + C;
    QTest::newRow("deep paragraphs and special characters")
        << "%H%" + Nested(300, R"(x\par y\tab\'b9\u321?)") + "}"
        << "x" + C + "|y\\tąŁ" + C;
    QTest::newRow("formatting stops changing beyond the limit")
        << R"(%H%\b )" + Nested(250, R"(x\b0\i\fs48 y)") + "z}"
        << "xyz" + Bold;
    QTest::newRow("a deep destination is skipped, its siblings are read")
        << "%H%" + Nested(250, R"(a{\*\unknown hidden}b{\fonttbl{\f9 X;}}c)") + "}"
        << "abc" + C;
    QTest::newRow("the structure after the deep groups is intact")
        << "%H%" + Nested(5000, R"({\*\x y}z)") + R"({\b b}c})"
        << "z" + C + "b" + Bold + "c" + C;
}

void TestRtfReader::SurvivesDeepNesting()
{
    // However deep the groups, their text is read and the groups after them
    // keep their own formatting.
    QFETCH(QByteArray, Rtf);
    QFETCH(QString, Expected);
    QCOMPARE(Read(Expand(Rtf)), Expected);
}

QTEST_MAIN(TestRtfReader)
#include "tst_rtfreader.moc"
