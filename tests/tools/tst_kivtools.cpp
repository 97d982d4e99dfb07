#include "ClipboardFormats.h"
#include "KivTools.h"
#include "MessageBox.h"
#include "RichEdit.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextImageFormat>
#include <cstring>
#include <limits>

namespace {

// A stream that claims more bytes than it can deliver.
class ShortStream : public QIODevice
{
public:
    explicit ShortStream(QByteArray Bytes, qint64 Claimed)
        : FBytes(std::move(Bytes)), FClaimed(Claimed)
    {
        open(QIODevice::ReadOnly);
    }
    qint64 size() const override { return FClaimed; }

protected:
    qint64 readData(char *Data, qint64 MaxSize) override
    {
        const qint64 count = qMin(MaxSize, qint64(FBytes.size()) - pos());
        if (count <= 0)
            return -1;
        memcpy(Data, FBytes.constData() + pos(), size_t(count));
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray FBytes;
    qint64 FClaimed;
};

void PutTextOnClipboard(const QString &Text)
{
    QGuiApplication::clipboard()->setText(Text);
    QCOMPARE(QGuiApplication::clipboard()->text(), Text);
}

QString ErrorOf(const std::function<void()> &Run)
{
    try {
        Run();
    } catch (const std::exception &Error) {
        return QString::fromUtf8(Error.what());
    }
    return {};
}

// A page in the style of the help pages: a picture, then coloured text.
QByteArray SamplePage()
{
    QImage image(4, 3, QImage::Format_RGB888);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return "{\\rtf1\\ansi\\ansicpg1250\\deff0\\deflang1045{\\fonttbl{\\f0\\fnil\\fcharset238 "
           "Consolas;}}{\\colortbl ;\\red128\\green255\\blue128;\\red255\\green153\\blue0;}"
           "\\pard{\\pict\\pngblip\\picw106\\pich79\\picwgoal60\\pichgoal45 " +
           png.toHex() +
           "}\\par\\cf2\\f0\\fs18 +---+ body\\par typed \\\\fs12 by the user\\par\\cf1\\fs22\\par}";
}

} // namespace

class TestKivTools : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void scaleRtfFontSizes_data();
    void scaleRtfFontSizes();
    void scaleRtfFontSizesRejectsHugeSize_data();
    void scaleRtfFontSizesRejectsHugeSize();
    void sizesMeetAtTheLimitsAndMoveTogether();
    void scaleRichEditFontChangesOnlySizes();

    void versionText_data();
    void versionText();
    void appVersionFollowsProjectVersion();

    void zOrderChoice_data();
    void zOrderChoice();
    void setWindowZOrderKeepsPlaceAndVisibility();

    void formatRegistryNumbering();
    void rtfFormatRegistration();

    void putRtfOnClipboardReplacesContent();
    void pasteRtfStreamLeavesTheClipboardAlone();
    void putRtfOnClipboardFailures_data();
    void putRtfOnClipboardFailures();

    void messageBoxFlags_data();
    void messageBoxFlags();
};

void TestKivTools::initTestCase()
{
    RegisterRtfClipboardFormat();
}

void TestKivTools::cleanup()
{
    SetMessageBoxHandler({});
}

void TestKivTools::scaleRtfFontSizes_data()
{
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<int>("delta");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("18 up 3") << QByteArray("\\fs18 a") << 3 << QByteArray("\\fs24 a");
    QTest::newRow("20 up 3") << QByteArray("\\fs20 a") << 3 << QByteArray("\\fs26 a");
    QTest::newRow("22 up 3") << QByteArray("\\fs22 a") << 3 << QByteArray("\\fs28 a");
    QTest::newRow("18 up 1") << QByteArray("\\fs18 a") << 1 << QByteArray("\\fs20 a");
    QTest::newRow("18 down 1") << QByteArray("\\fs18 a") << -1 << QByteArray("\\fs16 a");
    QTest::newRow("16 stays") << QByteArray("\\fs16 a") << -1 << QByteArray("\\fs16 a");
    QTest::newRow("lower limit") << QByteArray("\\fs7") << 0 << QByteArray("\\fs16");
    QTest::newRow("upper limit") << QByteArray("\\fs150") << 0 << QByteArray("\\fs144");
    QTest::newRow("leading zero") << QByteArray("\\fs018") << 0 << QByteArray("\\fs18");
    QTest::newRow("many leading zeros")
        << QByteArray("\\fs000000000000020") << 0 << QByteArray("\\fs20");
    QTest::newRow("largest size, no overflow")
        << QByteArray("\\fs2147483647") << 1 << QByteArray("\\fs144");
    QTest::newRow("extreme delta down")
        << QByteArray("\\fs40") << std::numeric_limits<int>::min() << QByteArray("\\fs16");
    QTest::newRow("extreme delta up")
        << QByteArray("\\fs40") << std::numeric_limits<int>::max() << QByteArray("\\fs144");
    QTest::newRow("font family word") << QByteArray("{\\f0\\fswiss\\fcharset0 Arial;}") << 3
                                      << QByteArray("{\\f0\\fswiss\\fcharset0 Arial;}");
    QTest::newRow("negative size") << QByteArray("\\fs-4 a") << 3 << QByteArray("\\fs-4 a");
    QTest::newRow("at the very end") << QByteArray("a\\fs") << 3 << QByteArray("a\\fs");
    QTest::newRow("case-sensitive")
        << QByteArray("\\FS18\\Fs18") << 3 << QByteArray("\\FS18\\Fs18");
    QTest::newRow("words back to back")
        << QByteArray("\\fs20\\fs22") << 1 << QByteArray("\\fs22\\fs24");
    QTest::newRow("user text with escaped backslash")
        << QByteArray("\\fs18 see \\\\fs12 here") << 3 << QByteArray("\\fs24 see \\\\fs12 here");
    QTest::newRow("escaped backslash before a control word")
        << QByteArray("\\\\\\fs12") << 3 << QByteArray("\\\\\\fs18");
    QTest::newRow("two escaped backslashes")
        << QByteArray("\\\\\\\\fs12") << 3 << QByteArray("\\\\\\\\fs12");
    QTest::newRow("page fragment")
        << QByteArray("{\\rtf1\\ansi{\\fonttbl{\\f0\\fmodern Consolas;}}\\f0\\fs18 "
                      "x\\fs22\\par\\fs20 y}")
        << 3
        << QByteArray("{\\rtf1\\ansi{\\fonttbl{\\f0\\fmodern Consolas;}}\\f0\\fs24 "
                      "x\\fs28\\par\\fs26 y}");
    QTest::newRow("bytes above 127 pass unchanged")
        << QByteArray("\xea\\fs18\xff") << 1 << QByteArray("\xea\\fs20\xff");
    QTest::newRow("empty") << QByteArray() << 3 << QByteArray();
}

void TestKivTools::scaleRtfFontSizes()
{
    QFETCH(QByteArray, rtf);
    QFETCH(int, delta);
    QFETCH(QByteArray, expected);
    QCOMPARE(ScaleRtfFontSizes(rtf, delta), expected);
}

void TestKivTools::scaleRtfFontSizesRejectsHugeSize_data()
{
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QString>("message");

    QTest::newRow("eleven digits") << QByteArray("\\fs18 a\\fs99999999999 b")
                                   << QStringLiteral("'99999999999' is not a valid integer value");
    QTest::newRow("one past the largest")
        << QByteArray("\\fs2147483648")
        << QStringLiteral("'2147483648' is not a valid integer value");
}

void TestKivTools::scaleRtfFontSizesRejectsHugeSize()
{
    QFETCH(QByteArray, rtf);
    QFETCH(QString, message);
    QCOMPARE(ErrorOf([&] { ScaleRtfFontSizes(rtf, 1); }), message);
}

void TestKivTools::sizesMeetAtTheLimitsAndMoveTogether()
{
    QByteArray rtf("\\fs18 a\\fs40 b\\fs144 c");
    for (int i = 0; i < 70; ++i)
        rtf = ScaleRtfFontSizes(rtf, -1);
    QCOMPARE(rtf, QByteArray("\\fs16 a\\fs16 b\\fs16 c"));
    rtf = ScaleRtfFontSizes(ScaleRtfFontSizes(rtf, 1), 1);
    QCOMPARE(rtf, QByteArray("\\fs20 a\\fs20 b\\fs20 c"));
}

void TestKivTools::scaleRichEditFontChangesOnlySizes()
{
    RichEdit edit;
    edit.StreamInRtf(SamplePage());
    const QString text = edit.toPlainText();

    ScaleRichEditFont(&edit, 3);

    QCOMPARE(edit.toPlainText(), text);
    QVERIFY(text.contains(QLatin1String("typed \\fs12 by the user")));
    bool sawPicture = false;
    bool sawText = false;
    for (QTextBlock block = edit.document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat()) {
                sawPicture = true;
                QCOMPARE(format.toImageFormat().width(), 4.0);
                QCOMPARE(format.toImageFormat().height(), 3.0);
            } else if (it.fragment().text().contains(QLatin1String("body"))) {
                sawText = true;
                QCOMPARE(format.fontPointSize(), 12.0);
                QCOMPARE(format.foreground().color(), QColor(255, 153, 0));
                QCOMPARE(format.fontFamilies().toStringList(), QStringList{"Consolas"});
            }
        }
    }
    QVERIFY(sawPicture);
    QVERIFY(sawText);

    ScaleRichEditFont(&edit, -1);
    QVERIFY(edit.StreamOutRtf().contains("\\fs22"));
}

void TestKivTools::versionText_data()
{
    QTest::addColumn<QList<int>>("version");
    QTest::addColumn<QString>("expected");

    QTest::newRow("1.0.0.0") << QList<int>{1, 0, 0, 0} << QStringLiteral("ver: 1.0.0");
    QTest::newRow("release is not shown") << QList<int>{1, 2, 3, 4} << QStringLiteral("ver: 1.2.4");
    QTest::newRow("no leading zeros, full range")
        << QList<int>{65535, 10, 9, 300} << QStringLiteral("ver: 65535.10.300");
}

void TestKivTools::versionText()
{
    QFETCH(QList<int>, version);
    QFETCH(QString, expected);
    QCOMPARE(FormatVersionText(quint16(version[0]), quint16(version[1]), quint16(version[2]),
                               quint16(version[3])),
             expected);
}

void TestKivTools::appVersionFollowsProjectVersion()
{
    QList<quint16> parts;
    for (const auto &part : QStringLiteral(KIV_PROJECT_VERSION).split(QLatin1Char('.')))
        parts << part.toUShort();
    while (parts.size() < 4)
        parts << 0;
    QCOMPARE(GetAppVersionText(), FormatVersionText(parts[0], parts[1], parts[2], parts[3]));
}

void TestKivTools::zOrderChoice_data()
{
    QTest::addColumn<bool>("topmost");
    QTest::addColumn<bool>("activate");
    QTest::addColumn<qintptr>("insertAfter");
    QTest::addColumn<quint32>("flags");

    QTest::newRow("advert: topmost, no activate") << true << false << qintptr(-1) << 0x13u;
    QTest::newRow("not topmost, activate") << false << true << qintptr(-2) << 0x03u;
    QTest::newRow("topmost, activate") << true << true << qintptr(-1) << 0x03u;
    QTest::newRow("not topmost, no activate") << false << false << qintptr(-2) << 0x13u;
}

void TestKivTools::zOrderChoice()
{
    QFETCH(bool, topmost);
    QFETCH(bool, activate);
    QFETCH(qintptr, insertAfter);
    QFETCH(quint32, flags);
    const WindowZOrder expected{insertAfter, flags};
    QCOMPARE(ChooseWindowZOrder(topmost, activate), expected);

    QWidget window;
    SetWindowZOrder(&window, topmost, activate);
    QCOMPARE(LastWindowZOrderCall().Window, &window);
    QCOMPARE(LastWindowZOrderCall().Choice, expected);
}

void TestKivTools::setWindowZOrderKeepsPlaceAndVisibility()
{
    QWidget shown;
    shown.setGeometry(120, 90, 222, 151);
    shown.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shown));
    const QRect place = shown.geometry();

    SetWindowZOrder(&shown, true, false);
    QVERIFY(shown.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(shown.testAttribute(Qt::WA_ShowWithoutActivating));
    QVERIFY(shown.isVisible());
    QCOMPARE(shown.geometry(), place);

    SetWindowZOrder(&shown, false, true);
    QVERIFY(!shown.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(!shown.testAttribute(Qt::WA_ShowWithoutActivating));
    QVERIFY(shown.isVisible());
    QCOMPARE(shown.geometry(), place);

    QWidget hidden;
    hidden.resize(50, 40);
    SetWindowZOrder(&hidden, true, false);
    QVERIFY(hidden.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(!hidden.isVisible());
    QCOMPARE(hidden.size(), QSize(50, 40));
}

void TestKivTools::formatRegistryNumbering()
{
    ClipboardFormatRegistry registry;
    QCOMPARE(registry.Register(QStringLiteral("Rich Text Format")), 0xC000u);
    QCOMPARE(registry.Register(QStringLiteral("HTML Format")), 0xC001u);
    QCOMPARE(registry.Register(QStringLiteral("rich text format")), 0xC000u);
    QCOMPARE(registry.Register(QString()), 0u);
    QCOMPARE(registry.Name(0xC001), QStringLiteral("HTML Format"));
    QCOMPARE(registry.MimeTypes(0xC000), RtfMimeTypes());
    QVERIFY(registry.MimeTypes(0xC002).isEmpty());
    QVERIFY(registry.MimeTypes(0).isEmpty());

    // Numbers end at 0xFFFF; names known by then keep theirs.
    quint32 last = 0;
    for (int i = 0; last != 0xFFFF; ++i)
        last = registry.Register(QStringLiteral("format %1").arg(i));
    QCOMPARE(registry.Register(QStringLiteral("one too many")), 0u);
    QCOMPARE(registry.Register(QStringLiteral("HTML Format")), 0xC001u);
}

void TestKivTools::rtfFormatRegistration()
{
    const quint32 first = RtfClipboardFormat;
    QVERIFY(first >= 0xC000 && first <= 0xFFFF);
    RegisterRtfClipboardFormat();
    QCOMPARE(RtfClipboardFormat, first);
    QCOMPARE(ClipboardFormats().Name(first), QStringLiteral("Rich Text Format"));
    const QStringList types = ClipboardFormats().MimeTypes(first);
    for (const char *type : {"text/rtf", "application/rtf", "text/richtext"})
        QVERIFY2(types.contains(QLatin1String(type)), type);
}

void TestKivTools::putRtfOnClipboardReplacesContent()
{
    PutTextOnClipboard(QStringLiteral("what the user copied"));
    QByteArray page = SamplePage();
    QBuffer stream(&page);
    stream.open(QIODevice::ReadOnly);
    stream.seek(page.size() / 2);

    PutRtfOnClipboard(stream);

    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    QVERIFY(data);
    QStringList offered = data->formats();
    QStringList expected = RtfMimeTypes();
    offered.sort();
    expected.sort();
    QCOMPARE(offered, expected);
    for (const auto &type : expected)
        QCOMPARE(data->data(type), page);
    QVERIFY(!data->hasText());

    // What a rich edit pastes from there is the page.
    RichEdit edit;
    edit.paste();
    QVERIFY(edit.toPlainText().contains(QLatin1String("+---+ body")));
}

void TestKivTools::pasteRtfStreamLeavesTheClipboardAlone()
{
    PutTextOnClipboard(QStringLiteral("what the user copied"));
    QByteArray page = SamplePage();
    QBuffer stream(&page);
    stream.open(QIODevice::ReadOnly);
    stream.seek(page.size() / 2);
    RichEdit edit;
    edit.setPlainText(QStringLiteral("before after"));
    QTextCursor cursor = edit.textCursor();
    cursor.setPosition(7);
    edit.setTextCursor(cursor);

    PasteRtfStream(&edit, stream);

    QVERIFY(edit.toPlainText().startsWith(QLatin1String("before ")));
    QVERIFY(edit.toPlainText().contains(QLatin1String("+---+ body")));
    QVERIFY(edit.toPlainText().endsWith(QLatin1String("after")));
    QCOMPARE(QGuiApplication::clipboard()->mimeData()->formats(), QStringList{"text/plain"});
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("what the user copied"));

    ShortStream empty(QByteArray(), 0);
    QCOMPARE(ErrorOf([&] { PasteRtfStream(&edit, empty); }), QStringLiteral("GlobalLock failed"));
}

void TestKivTools::putRtfOnClipboardFailures_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("claimedSize");
    QTest::addColumn<bool>("registered");
    QTest::addColumn<QString>("message");

    QTest::newRow("empty stream") << QByteArray() << qint64(0) << true
                                  << QStringLiteral("GlobalLock failed");
    QTest::newRow("short read") << QByteArray("{\\rtf1 abc}") << qint64(400) << true
                                << QStringLiteral("Stream read error");
    QTest::newRow("format not registered")
        << QByteArray("{\\rtf1 abc}") << qint64(11) << false
        << QStringLiteral("The RTF clipboard format is not registered");
}

void TestKivTools::putRtfOnClipboardFailures()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, claimedSize);
    QFETCH(bool, registered);
    QFETCH(QString, message);

    PutTextOnClipboard(QStringLiteral("keep me"));
    ShortStream stream(bytes, claimedSize);
    const quint32 format = RtfClipboardFormat;
    if (!registered)
        RtfClipboardFormat = 0;
    const QString error = ErrorOf([&] { PutRtfOnClipboard(stream); });
    RtfClipboardFormat = format;

    QCOMPARE(error, message);
    QCOMPARE(QGuiApplication::clipboard()->mimeData()->formats(), QStringList{"text/plain"});
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("keep me"));
}

void TestKivTools::messageBoxFlags_data()
{
    using B = QMessageBox::StandardButton;
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QList<B>>("buttons");
    QTest::addColumn<int>("defaultButton");
    QTest::addColumn<int>("pressed");
    QTest::addColumn<int>("id");

    QTest::newRow("copy confirmation: information, OK")
        << 0x40 << int(QMessageBox::Information) << QList<B>{B::Ok} << int(B::Ok) << int(B::Ok)
        << 1;
    QTest::newRow("stop, OK") << 0x10 << int(QMessageBox::Critical) << QList<B>{B::Ok} << int(B::Ok)
                              << int(B::Ok) << 1;
    QTest::newRow("question, OK/Cancel")
        << 0x21 << int(QMessageBox::Question) << QList<B>{B::Ok, B::Cancel} << int(B::Ok)
        << int(B::Cancel) << 2;
    QTest::newRow("warning, Abort/Retry/Ignore: abort")
        << 0x32 << int(QMessageBox::Warning) << QList<B>{B::Abort, B::Retry, B::Ignore}
        << int(B::Abort) << int(B::Abort) << 3;
    QTest::newRow("Abort/Retry/Ignore, third default: retry")
        << 0x202 << int(QMessageBox::NoIcon) << QList<B>{B::Abort, B::Retry, B::Ignore}
        << int(B::Ignore) << int(B::Retry) << 4;
    QTest::newRow("Abort/Retry/Ignore: ignore")
        << 0x02 << int(QMessageBox::NoIcon) << QList<B>{B::Abort, B::Retry, B::Ignore}
        << int(B::Abort) << int(B::Ignore) << 5;
    QTest::newRow("Yes/No/Cancel, second default: yes")
        << 0x123 << int(QMessageBox::Question) << QList<B>{B::Yes, B::No, B::Cancel} << int(B::No)
        << int(B::Yes) << 6;
    QTest::newRow("Yes/No: no") << 0x04 << int(QMessageBox::NoIcon) << QList<B>{B::Yes, B::No}
                                << int(B::Yes) << int(B::No) << 7;
    QTest::newRow("Retry/Cancel, third default falls back to the first")
        << 0x205 << int(QMessageBox::NoIcon) << QList<B>{B::Retry, B::Cancel} << int(B::Retry)
        << int(B::Cancel) << 2;
    QTest::newRow("unknown buttons and icon")
        << 0x5F << int(QMessageBox::NoIcon) << QList<B>{B::Ok} << int(B::Ok) << int(B::Ok) << 1;
}

void TestKivTools::messageBoxFlags()
{
    using B = QMessageBox::StandardButton;
    QFETCH(int, flags);
    QFETCH(int, icon);
    QFETCH(QList<B>, buttons);
    QFETCH(int, defaultButton);
    QFETCH(int, pressed);
    QFETCH(int, id);

    QWidget owner;
    owner.show();
    QApplication::setActiveWindow(&owner);
    QVERIFY(QTest::qWaitForWindowActive(&owner));

    int calls = 0;
    SetMessageBoxHandler([&](QMessageBox &Box) {
        ++calls;
        [&] {
            QCOMPARE(Box.parentWidget(), &owner);
            QCOMPARE(Box.text(), QStringLiteral("<b>Partition</b> table copied to clipboard"));
            QCOMPARE(Box.textFormat(), Qt::PlainText);
            QCOMPARE(Box.windowTitle(), QStringLiteral(" INFORMACJA"));
            QCOMPARE(int(Box.icon()), icon);
            QList<B> shown;
            for (auto *button : Box.buttons())
                shown << Box.standardButton(button);
            std::sort(shown.begin(), shown.end());
            QList<B> wanted = buttons;
            std::sort(wanted.begin(), wanted.end());
            QCOMPARE(shown, wanted);
            QCOMPARE(int(Box.standardButton(Box.defaultButton())), defaultButton);
        }();
        return B(pressed);
    });

    const int result = ShowMessageBox(QStringLiteral("<b>Partition</b> table copied to clipboard"),
                                      QStringLiteral(" INFORMACJA"), flags);
    QCOMPARE(calls, 1);
    QCOMPARE(result, id);
}

QTEST_MAIN(TestKivTools)
#include "tst_kivtools.moc"
