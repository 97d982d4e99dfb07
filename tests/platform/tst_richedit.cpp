#include "ClipboardFormats.h"
#include "RichEdit.h"
#include "RtfReader.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QMimeData>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

namespace {

QByteArray PngBytes()
{
    QImage image(6, 4, QImage::Format_RGB888);
    image.fill(QColor(10, 200, 30));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// A page in the help page dialect: a picture, coloured monospaced lines, a
// Polish letter, a few bold characters and the closing empty paragraph.
QByteArray SamplePage()
{
    return "{\\rtf1\\ansi\\ansicpg1250\\deff0\\nouicompat\\deflang1045{\\fonttbl{"
           "\\f0\\fnil\\fcharset238 "
           "Consolas;}}{\\colortbl ;\\red128\\green255\\blue128;\\red0\\green255\\blue0;"
           "\\red255\\green51\\blue204;}\\pard{\\pict\\pngblip\\picw159\\pich106\\picwgoal90"
           "\\pichgoal60 " +
           PngBytes().toHex() +
           "}\\par\\cf2\\f0\\fs18 +----+ Pami\\'ea\\'e6 \\cf3\\b Flash\\b0\\par"
           "\\cf2 | nvs|\\par\\cf1\\fs22\\par}";
}

// The runs of a document: text with the attributes the views rely on.
struct Run
{
    QString Text;
    QColor Foreground;
    int Weight;
    double PointSize;
    QStringList Families;
    QSizeF Picture;
    bool operator==(const Run &) const = default;
};

QList<Run> RunsOf(const QTextDocument &Document)
{
    QList<Run> runs;
    for (QTextBlock block = Document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            const QTextImageFormat image = format.toImageFormat();
            runs << Run{it.fragment().text(),
                        format.foreground().color(),
                        format.fontWeight(),
                        format.fontPointSize(),
                        format.fontFamilies().toStringList(),
                        format.isImageFormat() ? QSizeF(image.width(), image.height()) : QSizeF()};
        }
        runs << Run{QStringLiteral("<par>"), {}, 0, 0, {}, {}};
    }
    return runs;
}

QTextCharFormat FormatAt(const QTextDocument &Document, int Position)
{
    QTextCursor cursor(const_cast<QTextDocument *>(&Document));
    cursor.setPosition(Position + 1);
    return cursor.charFormat();
}

class PaintCounter : public QObject
{
public:
    int Paints = 0;

protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override
    {
        if (Event->type() == QEvent::Paint)
            ++Paints;
        return QObject::eventFilter(Watched, Event);
    }
};

} // namespace

class TestRichEdit : public QObject
{
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
    void addLine();
    void selectRange_data();
    void selectRange();
    void selectionColouringKeepsOtherAttributes();
    void beginEndUpdateRepaintsOnce();
    void paste_data();
    void paste();
    void copyOffersRtfBesideText();
    void streamRoundTrip();
    void insertAtCursorReplacesSelectionAsOneStep();
    void pastedPicturesComeDecodedAhead();
};

void TestRichEdit::lines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QList<int>>("starts");

    QTest::newRow("three lines") << QStringLiteral("ab\ncde\nf") << QStringList{"ab", "cde", "f"}
                                 << QList<int>{0, 3, 7};
    QTest::newRow("empty lines inside")
        << QStringLiteral("a\n\n\nb") << QStringList{"a", "", "", "b"} << QList<int>{0, 2, 3, 4};
    QTest::newRow("UTF-16 code units")
        << QStringLiteral("\U0001F600x\ny") << QStringList{"\U0001F600x", "y"} << QList<int>{0, 4};
    // An empty last paragraph is where the next line goes, not a line; its
    // start can still be asked for.
    QTest::newRow("trailing line break")
        << QStringLiteral("a\nb\n") << QStringList{"a", "b"} << QList<int>{0, 2, 4};
    QTest::newRow("empty") << QString() << QStringList{} << QList<int>{0};
}

void TestRichEdit::lines()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QFETCH(QList<int>, starts);

    RichEdit edit;
    edit.setPlainText(text);
    QCOMPARE(edit.Lines(), lines);
    QCOMPARE(edit.LineCount(), lines.size());
    for (int i = 0; i < starts.size(); ++i)
        QCOMPARE(edit.LineIndex(i), starts[i]);
    QCOMPARE(edit.LineIndex(int(starts.size())), -1);
    QCOMPARE(edit.LineIndex(-1), -1);
}

void TestRichEdit::addLine()
{
    RichEdit edit;
    edit.setTextColor(QColor(0x80, 0xFF, 0x80));
    edit.AddLine(QStringLiteral("# Name"));
    edit.AddLine(QStringLiteral("+---+\r\n| 1 |\r\n+---+"));
    QCOMPARE(edit.Lines(), (QStringList{"# Name", "+---+", "| 1 |", "+---+"}));
    QCOMPARE(FormatAt(*edit.document(), edit.LineIndex(2)).foreground().color(),
             QColor(0x80, 0xFF, 0x80));

    // A line break at the end leaves an empty paragraph, which the next line fills.
    edit.AddLine(QStringLiteral("summary\r\n"));
    QCOMPARE(edit.LineCount(), 5);
    edit.AddLine(QStringLiteral("next"));
    QCOMPARE(edit.Lines().last(), QStringLiteral("next"));
    QCOMPARE(edit.document()->blockCount(), 6);
}

void TestRichEdit::selectRange_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("selectionStart");
    QTest::addColumn<int>("selectionEnd");

    QTest::newRow("inside") << 1 << 2 << 1 << 3;
    QTest::newRow("across the line break") << 2 << 3 << 2 << 5;
    QTest::newRow("past the end") << 5 << 100 << 5 << 7;
    QTest::newRow("before the start") << -3 << 2 << 0 << 2;
    QTest::newRow("start past the end") << 100 << 2 << 7 << 7;
    QTest::newRow("negative length") << 2 << -1 << 2 << 2;
}

void TestRichEdit::selectRange()
{
    QFETCH(int, start);
    QFETCH(int, length);
    QFETCH(int, selectionStart);
    QFETCH(int, selectionEnd);

    RichEdit edit;
    edit.setPlainText(QStringLiteral("abc\ndef"));
    edit.SelectRange(start, length);
    QCOMPARE(edit.textCursor().selectionStart(), selectionStart);
    QCOMPARE(edit.textCursor().selectionEnd(), selectionEnd);
}

void TestRichEdit::selectionColouringKeepsOtherAttributes()
{
    RichEdit edit;
    QTextCursor cursor(edit.document());
    cursor.insertText(QStringLiteral("nvs , "));
    QTextCharFormat styled;
    styled.setFontItalic(true);
    styled.setFontUnderline(true);
    styled.setFontFamilies({QStringLiteral("Consolas")});
    styled.setFontPointSize(9);
    cursor.insertText(QStringLiteral("app"), styled);
    cursor.insertBlock();
    cursor.insertText(QStringLiteral("otadata"), QTextCharFormat());

    const QColor cyan(0, 255, 255);
    const QColor grey(0x4E, 0x4E, 0x4E);
    const int length = int(edit.Lines()[0].size());
    edit.SelectRange(edit.LineIndex(0), length);
    edit.SetSelectionTextColor(cyan);
    edit.SetSelectionBackground(grey);
    edit.SetSelectionBold(true);

    const QTextDocument &document = *edit.document();
    for (int i = 0; i < length; ++i) {
        const QTextCharFormat format = FormatAt(document, i);
        QCOMPARE(format.foreground().color(), cyan);
        QCOMPARE(format.background().color(), grey);
        QCOMPARE(format.fontWeight(), int(QFont::Bold));
        const bool inStyledPart = i >= 6;
        QCOMPARE(format.fontItalic(), inStyledPart);
        QCOMPARE(format.fontUnderline(), inStyledPart);
        QCOMPARE(format.fontPointSize(), inStyledPart ? 9.0 : 0.0);
    }
    const QTextCharFormat untouched = FormatAt(document, edit.LineIndex(1));
    QVERIFY(!untouched.hasProperty(QTextFormat::ForegroundBrush));
    QVERIFY(!untouched.hasProperty(QTextFormat::BackgroundBrush));
    QVERIFY(!untouched.hasProperty(QTextFormat::FontWeight));

    // Taking bold away leaves colours and the rest alone.
    edit.SetSelectionBold(false);
    const QTextCharFormat last = FormatAt(document, length - 1);
    QCOMPARE(last.fontWeight(), int(QFont::Normal));
    QCOMPARE(last.foreground().color(), cyan);
    QCOMPARE(last.background().color(), grey);
    QVERIFY(last.fontItalic());
    QCOMPARE(edit.textCursor().selectedText(), QStringLiteral("nvs , app"));
}

void TestRichEdit::beginEndUpdateRepaintsOnce()
{
    RichEdit edit;
    edit.resize(300, 400);
    QStringList lines;
    for (int i = 0; i < 40; ++i)
        lines << QStringLiteral("line %1 app").arg(i);
    edit.setPlainText(lines.join(QLatin1Char('\n')));
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    PaintCounter counter;
    edit.viewport()->installEventFilter(&counter);
    QApplication::processEvents();
    counter.Paints = 0;

    edit.BeginUpdate();
    edit.BeginUpdate();
    for (int i = 0; i < edit.LineCount(); ++i) {
        edit.SelectRange(edit.LineIndex(i), int(edit.Lines()[i].size()));
        edit.SetSelectionBackground(i % 2 ? QColor(0xFF, 0xFF, 0xE8) : QColor(0xEC, 0xFF, 0xD9));
        edit.SetSelectionBold(true);
        QApplication::processEvents();
    }
    edit.EndUpdate();
    QApplication::processEvents();
    QCOMPARE(counter.Paints, 0);

    edit.EndUpdate();
    QApplication::processEvents();
    QCOMPARE(counter.Paints, 1);

    // An unbalanced end does not disturb later updates.
    edit.EndUpdate();
    QVERIFY(edit.updatesEnabled());
}

void TestRichEdit::paste_data()
{
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<QList<QByteArray>>("payloads");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("expected");

    const QByteArray rtf("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Liberation Serif;}}\\f0\\fs24 rich}");
    const QByteArray html("<html><body><b>html</b></body></html>");
    const QByteArray plain("plain");

    QTest::newRow("RTF beside HTML, as LibreOffice offers it")
        << QStringList{"text/html", "text/rtf", "text/plain"} << QList<QByteArray>{html, rtf, plain}
        << false << QStringLiteral("[rich]");
    QTest::newRow("application/rtf")
        << QStringList{"application/rtf", "text/plain"} << QList<QByteArray>{rtf, plain} << false
        << QStringLiteral("[rich]");
    QTest::newRow("text/richtext") << QStringList{"text/richtext"} << QList<QByteArray>{rtf}
                                   << false << QStringLiteral("[rich]");
    QTest::newRow("HTML without RTF")
        << QStringList{"text/html", "text/plain"} << QList<QByteArray>{html, plain} << false
        << QStringLiteral("[html]");
    QTest::newRow("empty RTF is passed over")
        << QStringList{"text/rtf", "text/plain"} << QList<QByteArray>{QByteArray(), plain} << false
        << QStringLiteral("[plain]");
    QTest::newRow("read-only edit takes nothing")
        << QStringList{"text/rtf"} << QList<QByteArray>{rtf} << true << QStringLiteral("[]");
}

void TestRichEdit::paste()
{
    QFETCH(QStringList, types);
    QFETCH(QList<QByteArray>, payloads);
    QFETCH(bool, readOnly);
    QFETCH(QString, expected);

    auto *data = new QMimeData;
    for (int i = 0; i < types.size(); ++i)
        data->setData(types[i], payloads[i]);
    QGuiApplication::clipboard()->setMimeData(data);

    RichEdit edit;
    edit.setPlainText(QStringLiteral("[]"));
    edit.SelectRange(1, 0);
    edit.setReadOnly(readOnly);
    edit.paste();
    QCOMPARE(edit.toPlainText(), expected);
}

void TestRichEdit::copyOffersRtfBesideText()
{
    RichEdit edit;
    edit.StreamInRtf(
        "{\\rtf1\\ansi{\\colortbl ;\\red255\\green0\\blue0;}\\cf1\\b bold red\\b0\\cf0 "
        " plain\\par second\\par}");
    const int start = int(QStringLiteral("bold ").size());
    const int end = edit.LineIndex(1) + 3;
    edit.SelectRange(start, end - start);
    edit.copy();

    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    QVERIFY(data);
    QCOMPARE(data->text(), QStringLiteral("red plain\nsec"));
    QVERIFY(!data->hasHtml());
    for (const auto &type : RtfMimeTypes())
        QVERIFY2(data->hasFormat(type), qPrintable(type));

    QTextDocument copied;
    QTextCursor cursor(&copied);
    InsertRtf(cursor, data->data(QStringLiteral("text/rtf")));
    QCOMPARE(copied.toPlainText(), QStringLiteral("red plain\nsec"));
    QCOMPARE(FormatAt(copied, 0).foreground().color(), QColor(255, 0, 0));
    QCOMPARE(FormatAt(copied, 0).fontWeight(), int(QFont::Bold));
    QCOMPARE(FormatAt(copied, 4).fontWeight(), int(QFont::Normal));

    // Pictures travel with the copy.
    edit.StreamInRtf(SamplePage());
    edit.selectAll();
    edit.copy();
    QTextDocument page;
    QTextCursor pageCursor(&page);
    InsertRtf(pageCursor,
              QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("text/rtf")));
    QCOMPARE(RunsOf(page), RunsOf(*edit.document()));
}

void TestRichEdit::streamRoundTrip()
{
    RichEdit edit;
    edit.StreamInRtf(SamplePage());
    QVERIFY(!edit.document()->isUndoAvailable());
    QCOMPARE(edit.textCursor().position(), 0);
    QCOMPARE(edit.Lines()[1], QStringLiteral("+----+ Pamięć Flash"));
    const QList<Run> runs = RunsOf(*edit.document());

    RichEdit again;
    again.setPlainText(QStringLiteral("replaced"));
    again.StreamInRtf(edit.StreamOutRtf());
    QCOMPARE(RunsOf(*again.document()), runs);

    bool sawPicture = false;
    for (const auto &run : runs)
        sawPicture = sawPicture || run.Picture == QSizeF(6, 4);
    QVERIFY(sawPicture);
}

void TestRichEdit::insertAtCursorReplacesSelectionAsOneStep()
{
    RichEdit edit;
    edit.setPlainText(QStringLiteral("0123"));
    edit.SelectRange(1, 2);
    edit.InsertRtfAtCursor("{\\rtf1\\ansi ab}");
    QCOMPARE(edit.toPlainText(), QStringLiteral("0ab3"));
    QCOMPARE(edit.textCursor().position(), 3);
    edit.undo();
    QCOMPARE(edit.toPlainText(), QStringLiteral("0123"));
}

// A paste shows the pictures decoded ahead, under their names, instead of
// decoding the page's bytes once more; without them it decodes the bytes.
void TestRichEdit::pastedPicturesComeDecodedAhead()
{
    const QHash<QString, QImage> decoded = DecodeRtfPictures(SamplePage());
    QCOMPARE(decoded.size(), 1);
    const QString name = decoded.cbegin().key();
    QCOMPARE(decoded.value(name), QImage::fromData(PngBytes()));

    QImage marked(6, 4, QImage::Format_RGB32);
    marked.fill(Qt::magenta);
    for (const bool ahead : {true, false}) {
        RichEdit edit;
        edit.PasteRtf(SamplePage(),
                      ahead ? QHash<QString, QImage>{{name, marked}} : QHash<QString, QImage>());
        const QVariant shown = edit.document()->resource(QTextDocument::ImageResource, QUrl(name));
        QCOMPARE(shown.userType(), QMetaType::QPixmap);
        QCOMPARE(shown.value<QPixmap>().toImage().pixel(1, 1),
                 ahead ? QColor(Qt::magenta).rgb() : QColor(10, 200, 30).rgb());
    }
}

QTEST_MAIN(TestRichEdit)
#include "tst_richedit.moc"
