#include "PageStore.h"
#include "PartitionMap.h"
#include "RtfReader.h"

#include <QIODevice>
#include <QRegularExpression>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <utility>

namespace {

struct Shown
{
    QString Text;          // without the pictures' placeholders
    QList<QSize> Pictures; // display sizes in pixels
    QList<QTextCharFormat> TextFormats;
    QTextCharFormat Closing; // of the last paragraph
};

// A page as the console view shows it: read by the program's RTF reader.
Shown Show(QIODevice *Page)
{
    QTextDocument document;
    QTextCursor cursor(&document);
    InsertRtf(cursor, Page->readAll());

    Shown shown;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat()) {
                const QTextImageFormat image = format.toImageFormat();
                shown.Pictures.append(QSize(qRound(image.width()), qRound(image.height())));
            } else if (!fragment.text().trimmed().isEmpty()) {
                shown.TextFormats.append(format);
            }
        }
    }
    shown.Text = document.toPlainText().remove(QChar::ObjectReplacementCharacter);
    shown.Closing = document.lastBlock().charFormat();
    return shown;
}

const QColor LightGreen(128, 255, 128);

const QList<std::pair<const char *, HelpLanguage>> Languages = {
    {"pl", HelpLanguage::Polish},
    {"en", HelpLanguage::English},
};

} // namespace

class TestHelpRender : public QObject
{
    Q_OBJECT

private slots:
    void pagesShowTheirTextAndPicture_data()
    {
        QTest::addColumn<HelpLanguage>("language");
        QTest::addColumn<int>("index");
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("points");
        const QSize none;
        const QString consolas = "Consolas";
        for (const auto &[code, language] : Languages) {
            const auto row = [&, code = code](const char *Name) -> QTestData & {
                return QTest::addRow("%s %s", code, Name) << language;
            };
            row("0") << 0 << none << consolas << 9;
            row("1") << 1 << QSize(468, 343) << QString() << 0;
            row("2") << 2 << none << consolas << 9;
            row("3") << 3 << none << consolas << 9;
            row("4") << 4 << QSize(461, 74) << consolas << 9;
            row("5") << 5 << QSize(518, 147) << QString() << 0;
            row("6") << 6 << QSize(449, 74) << consolas << 9;
            row("7") << 7 << QSize(457, 72) << consolas << 9;
            row("8") << 8 << QSize(874, 509) << QString() << 0;
            row("9") << 9 << QSize(465, 102) << consolas << 9;
            row("10") << 10 << none << QString("Courier New") << 10;
            row("11") << 11 << QSize(470, 424) << QString() << 0;
            row("12") << 12 << QSize(467, 187) << consolas << 9;
            row("intro") << -1 << QSize(222, 151) << QString() << 0;
        }
    }
    void pagesShowTheirTextAndPicture()
    {
        QFETCH(HelpLanguage, language);
        QFETCH(int, index);
        QFETCH(QSize, picture);
        QFETCH(QString, family);
        QFETCH(int, points);
        const Shown shown = Show(index < 0 ? IntroPage(language).StreamByName("rurl_png_rtf.txt")
                                           : HelpPageStore(language).Stream(index));

        QCOMPARE(shown.Pictures, picture.isValid() ? QList<QSize>{picture} : QList<QSize>{});
        QCOMPARE(shown.Text.trimmed().isEmpty(), family.isEmpty());
        for (const QTextCharFormat &format : shown.TextFormats) {
            QCOMPARE(format.fontFamilies().toStringList().value(0), family);
            QCOMPARE(format.fontPointSize(), points);
            QVERIFY(format.foreground().color() != Qt::black);
        }
        QCOMPARE(shown.Closing.foreground().color(), LightGreen);
    }

    void reportsReadBackAsTheProgramPrintsThem_data()
    {
        QTest::addColumn<HelpLanguage>("language");
        QTest::addColumn<int>("index");
        for (const auto &[code, language] : Languages) {
            QTest::addRow("%s single factory app, no OTA", code) << language << 4;
            QTest::addRow("%s single factory app (large), no OTA", code) << language << 6;
            QTest::addRow("%s factory app, two OTA definitions", code) << language << 7;
            QTest::addRow("%s custom CSV", code) << language << 9;
        }
    }
    void reportsReadBackAsTheProgramPrintsThem()
    {
        QFETCH(HelpLanguage, language);
        QFETCH(int, index);
        const QString text = Show(HelpPageStore(language).Stream(index)).Text;
        const QStringList lines = text.split(u'\n');
        const qsizetype header = lines.indexOf(QRegularExpression("^# Name.*"));
        QVERIFY(header >= 0);
        const qsizetype blank = lines.indexOf(QString(), header);
        const QString csv = lines.mid(header, blank - header).join("\r\n") + "\r\n";
        const QString report = BuildPartitionMap(csv, 1);
        QVERIFY(text.contains(QString(report).replace("\r\n", "\n")));
    }
};

QTEST_MAIN(TestHelpRender)
#include "tst_helprender.moc"
