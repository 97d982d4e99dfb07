#include "ErrorBox.h"
#include "GlowButton.h"
#include "KivFormSR.h"
#include "PageStore.h"
#include "RichEdit.h"
#include "RtfReader.h"
#include "Unit1.h"
#include "WindowFixture.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <memory>

namespace {

bool HasPicture(const QTextDocument *Document)
{
    for (QTextBlock block = Document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isImageFormat())
                return true;
        }
    }
    return false;
}

// The largest font size of the text in the view, in points.
qreal LargestTextSize(const QTextDocument *Document)
{
    qreal largest = 0;
    for (QTextBlock block = Document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isImageFormat() && !fragment.text().trimmed().isEmpty())
                largest = std::max(largest, fragment.charFormat().fontPointSize());
        }
    }
    return largest;
}

// The font sizes in the view, in half points, as its RTF states them: those
// of the empty paragraphs too, which is all a page of one picture has.
QList<int> FontSizes(const RichEdit *View)
{
    static const QRegularExpression size(QStringLiteral("\\\\fs(\\d+)"));
    QList<int> sizes;
    for (const QRegularExpressionMatch &m :
         size.globalMatch(QString::fromLatin1(View->StreamOutRtf())))
        sizes << m.captured(1).toInt();
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

// What a view shows: its text and its pictures, named after their bytes.
struct Content
{
    QString Text;
    QStringList Pictures;
    friend bool operator==(const Content &, const Content &) = default;
};

Content ContentOf(const QTextDocument *Document)
{
    Content content{Document->toPlainText(), {}};
    for (QTextBlock block = Document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat())
                content.Pictures << format.toImageFormat().name();
        }
    }
    return content;
}

// A page of the store, as the program's reader shows it; step -1 is the
// intro page.
Content PageContent(HelpLanguage Language, int Step)
{
    QIODevice *page = Step < 0 ? IntroPage(Language).StreamByName("rurl_png_rtf.txt")
                               : HelpPageStore(Language).Stream(Step);
    QTextDocument document;
    QTextCursor cursor(&document);
    InsertRtf(cursor, page->readAll());
    return ContentOf(&document);
}

} // namespace

class TestHelpViewer : public QObject
{
    Q_OBJECT

    WindowFixture Window;
    TForm1 *Form = nullptr;
    // The settings of each test start empty.
    std::unique_ptr<QTemporaryDir> Config;

    void Click(QPushButton *Button, int Times = 1)
    {
        for (int i = 0; i < Times; ++i)
            QTest::mouseClick(Button, Qt::LeftButton);
    }

    // Clicks: N = NEXT, P = PREV, C = Create.
    void Clicks(const QString &Buttons)
    {
        for (const QChar c : Buttons)
            Click(c == 'N' ? Form->btnNext : c == 'P' ? Form->btnPrev : Form->Button4);
    }

    // The console view's context menu, opened as a right click opens it.
    QMenu *OpenConsoleMenu()
    {
        QWidget *viewport = Form->Memo2->viewport();
        const QPoint at(20, 20);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &event);
        return qobject_cast<QMenu *>(QApplication::activePopupWidget());
    }

    // Chooses a language in the console view's context menu.
    bool ChooseLanguage(const QString &Item)
    {
        QMenu *menu = OpenConsoleMenu();
        if (!menu)
            return false;
        const QList<QAction *> items = menu->actions();
        const auto found = std::find_if(items.begin(), items.end(),
                                        [&](QAction *action) { return action->text() == Item; });
        if (found == items.end())
            return false;
        (*found)->trigger();
        menu->close();
        return true;
    }

private slots:
    void initTestCase() { QVERIFY(Window.Listen()); }

    // What the user had copied, in two formats, one of them a program's own.
    static QMimeData *UsersClipboard()
    {
        auto *data = new QMimeData;
        data->setText("the user's text");
        data->setData("application/x-users-own-format", QByteArray("\0\1binary", 8));
        return data;
    }

    static void VerifyClipboardIsTheUsers()
    {
        const QMimeData *data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data);
        const std::unique_ptr<QMimeData> expected(UsersClipboard());
        QCOMPARE(data->formats(), expected->formats());
        for (const QString &format : expected->formats())
            QCOMPARE(data->data(format), expected->data(format));
    }

    void init()
    {
        Config = std::make_unique<QTemporaryDir>();
        QVERIFY(Config->isValid());
        qputenv("XDG_CONFIG_HOME", Config->path().toUtf8());
        QGuiApplication::clipboard()->setMimeData(UsersClipboard());
        QVERIFY(Window.Open());
        Form = Window.Form;
    }

    void cleanup() { QCOMPARE(Window.Close(), QStringList()); }

    void startShowsTheIntroPage()
    {
        QVERIFY(HasPicture(Form->Memo2->document()));
        // Its picture is held decoded, ready to be drawn.
        const QHash<QString, QImage> pictures =
            DecodeRtfPictures(IntroPage().StreamByName("rurl_png_rtf.txt")->readAll());
        QCOMPARE(pictures.size(), 1);
        const QVariant shown = Form->Memo2->document()->resource(QTextDocument::ImageResource,
                                                                 QUrl(pictures.cbegin().key()));
        QCOMPARE(shown.userType(), QMetaType::QPixmap);
        QCOMPARE(shown.value<QPixmap>().toImage(),
                 QPixmap::fromImage(pictures.cbegin().value()).toImage());
        QVERIFY(Form->Memo2->toPlainText()
                    .trimmed()
                    .remove(QChar::ObjectReplacementCharacter)
                    .isEmpty());
        QCOMPARE(HelpStep, -1);
        QCOMPARE(Form->Label9->text(), "Help step: 0");
        QVERIFY(!Form->btnPrev->isEnabled());
        QVERIFY(Form->btnNext->isEnabled());
    }

    void steps_data()
    {
        QTest::addColumn<QString>("clicks");
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("prevEnabled");
        QTest::addColumn<bool>("nextEnabled");
        QTest::addColumn<QColor>("background");
        const QColor black(Qt::black), white(Qt::white);
        QTest::newRow("first page") << "N" << 0 << false << true << black;
        QTest::newRow("drawing on white") << "NN" << 1 << true << true << white;
        QTest::newRow("back to black") << "NNN" << 2 << true << true << black;
        QTest::newRow("second drawing on white") << QString(9, 'N') << 8 << true << true << white;
        QTest::newRow("last page") << QString(13, 'N') << 12 << true << false << black;
        QTest::newRow("back from the last page")
            << QString(13, 'N') + "P" << 11 << true << true << black;
        QTest::newRow("back to the first page") << "NNP" << 0 << false << true << black;
        QTest::newRow("create resets") << "NNNC" << -1 << false << true << black;
        QTest::newRow("next after create") << "NNNCN" << 0 << false << true << black;
    }
    void steps()
    {
        QFETCH(QString, clicks);
        QFETCH(int, step);
        QFETCH(bool, prevEnabled);
        QFETCH(bool, nextEnabled);
        QFETCH(QColor, background);
        Clicks(clicks);
        QCOMPARE(HelpStep, step);
        QCOMPARE(Form->Label9->text(), QString("Help step: %1").arg(step + 1));
        QCOMPARE(Form->btnPrev->isEnabled(), prevEnabled);
        QCOMPARE(Form->btnNext->isEnabled(), nextEnabled);
        QCOMPARE(Form->Memo2->palette().color(QPalette::Base), background);
        QCOMPARE(Form->Panel1->palette().color(QPalette::Window), background);
    }

    void theUsersClipboardIsLeftAsItWas()
    {
        VerifyClipboardIsTheUsers();
        Click(Form->btnNext, 10);
        Click(Form->btnPrev, 2);
        QCOMPARE(HelpStep, 7);
        VerifyClipboardIsTheUsers();
    }

    void pagesAreZoomedByTheirStep()
    {
        Click(Form->btnNext);
        QCOMPARE(LargestTextSize(Form->Memo2->document()), 12.0);
        Click(Form->Button1, 3);
        QCOMPARE(LargestTextSize(Form->Memo2->document()), 15.0);
        Click(Form->btnNext, 2);
        QCOMPARE(LargestTextSize(Form->Memo2->document()), 12.0);
        Click(Form->Button2, 20);
        QCOMPARE(LargestTextSize(Form->Memo2->document()), 8.0);
    }

    // The last page is a wide picture and its caption above an empty 9-point
    // paragraph; its zoom step is one point, the other pages' three.
    void lastPageGetsTheSmallerStep()
    {
        Click(Form->btnNext, 13);
        QCOMPARE(HelpStep, 12);
        QCOMPARE(Form->Memo2->document()->lastBlock().charFormat().fontPointSize(), 10.0);
    }

    void zoomScalesTheReport()
    {
        Click(Form->Button4);
        QCOMPARE(LargestTextSize(Form->Memo2->document()), 9.0);
        Click(Form->Button1);
        QCOMPARE(LargestTextSize(Form->Memo2->document()), 10.0);
        QVERIFY(Form->Memo2->toPlainText().contains("FREE: 960 KB"));
    }

    void consoleMenuOffersTheLanguages()
    {
        QMenu *menu = OpenConsoleMenu();
        QVERIFY(menu);
        const QList<QAction *> items = menu->actions();
        // The view's own commands stay, the languages come last, after a line.
        QStringList texts;
        for (const QAction *item : items)
            texts << item->text();
        QVERIFY2(texts.filter("Copy").size() == 1 && texts.filter("Select All").size() == 1,
                 qPrintable(texts.join(", ")));
        QVERIFY(items.size() > 3);
        QVERIFY(items[items.size() - 3]->isSeparator());
        QAction *polish = items[items.size() - 2];
        QAction *english = items[items.size() - 1];
        QCOMPARE(polish->text(), "Pomoc po polsku");
        QCOMPARE(english->text(), "Help in English");
        QVERIFY(polish->isCheckable() && english->isCheckable());
        QVERIFY(polish->isChecked());
        QVERIFY(!english->isChecked());
        english->trigger();
        menu->close();

        menu = OpenConsoleMenu();
        QVERIFY(menu);
        QVERIFY(!menu->actions().at(menu->actions().size() - 2)->isChecked());
        QVERIFY(menu->actions().last()->isChecked());
        menu->close();
    }

    // The page in the view comes again in the other language, at the same
    // step, on the same ground and with the zoom its step gives it; a view
    // without a page keeps what it shows.
    void switchingShowsTheSamePage_data()
    {
        QTest::addColumn<QString>("clicks");
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("page");
        QTest::newRow("intro page") << "" << -1 << true;
        QTest::newRow("first page") << "N" << 0 << true;
        QTest::newRow("drawing on white") << "NN" << 1 << true;
        QTest::newRow("second drawing on white") << QString(9, 'N') << 8 << true;
        QTest::newRow("page with a report") << QString(8, 'N') << 7 << true;
        QTest::newRow("last page, smaller zoom") << QString(13, 'N') << 12 << true;
        QTest::newRow("back from the last page") << QString(13, 'N') + "P" << 11 << true;
        QTest::newRow("map report after Create") << "NNC" << -1 << false;
    }
    void switchingShowsTheSamePage()
    {
        QFETCH(QString, clicks);
        QFETCH(int, step);
        QFETCH(bool, page);
        Clicks(clicks);
        const Content before = ContentOf(Form->Memo2->document());
        if (page)
            QCOMPARE(before, PageContent(HelpLanguage::Polish, step));
        const QString label = Form->Label9->text();
        const bool prev = Form->btnPrev->isEnabled(), next = Form->btnNext->isEnabled();
        const QColor background = Form->Memo2->palette().color(QPalette::Base);
        const QList<int> sizes = FontSizes(Form->Memo2);

        for (const auto &[item, language] : {std::pair{"Help in English", HelpLanguage::English},
                                             std::pair{"Pomoc po polsku", HelpLanguage::Polish}}) {
            QVERIFY(ChooseLanguage(item));
            QCOMPARE(CurrentHelpLanguage(), language);
            const Content shown = ContentOf(Form->Memo2->document());
            QCOMPARE(shown, page ? PageContent(language, step) : before);
            QCOMPARE(HelpStep, step);
            QCOMPARE(Form->Label9->text(), label);
            QCOMPARE(Form->btnPrev->isEnabled(), prev);
            QCOMPARE(Form->btnNext->isEnabled(), next);
            QCOMPARE(Form->Memo2->palette().color(QPalette::Base), background);
            QCOMPARE(Form->Panel1->palette().color(QPalette::Window), background);
            QCOMPARE(FontSizes(Form->Memo2), sizes);
        }
        QVERIFY(page || ContentOf(Form->Memo2->document()).Text.contains("FREE: 960 KB"));
    }

    // The choice is kept with the window's settings: a new start shows the
    // intro page and the help pages in the language chosen last.
    void choiceSurvivesARestart()
    {
        QCOMPARE(CurrentHelpLanguage(), HelpLanguage::Polish);
        QVERIFY(ChooseLanguage("Help in English"));
        QCOMPARE(Window.Close(), QStringList());

        QVERIFY(Window.Open());
        Form = Window.Form;
        QCOMPARE(Form->KivFormSR1->ReadRegINI(QStringLiteral("HelpLanguage"), "none"), "en");
        QCOMPARE(CurrentHelpLanguage(), HelpLanguage::English);
        QCOMPARE(ContentOf(Form->Memo2->document()), PageContent(HelpLanguage::English, -1));
        QMenu *menu = OpenConsoleMenu();
        QVERIFY(menu);
        QVERIFY(menu->actions().last()->isChecked());
        menu->close();
        Click(Form->btnNext);
        QCOMPARE(ContentOf(Form->Memo2->document()), PageContent(HelpLanguage::English, 0));

        QVERIFY(ChooseLanguage("Pomoc po polsku"));
        QCOMPARE(Window.Close(), QStringList());
        QVERIFY(Window.Open());
        Form = Window.Form;
        QCOMPARE(CurrentHelpLanguage(), HelpLanguage::Polish);
        QCOMPARE(ContentOf(Form->Memo2->document()), PageContent(HelpLanguage::Polish, -1));
    }

    void everyPageShowsSomething()
    {
        for (int step = 0; step < 13; ++step) {
            Click(Form->btnNext);
            const bool text = !Form->Memo2->toPlainText()
                                   .remove(QChar::ObjectReplacementCharacter)
                                   .trimmed()
                                   .isEmpty();
            QVERIFY2(text || HasPicture(Form->Memo2->document()),
                     qPrintable(QString::number(step)));
        }
    }
};

QTEST_MAIN(TestHelpViewer)
#include "tst_helpviewer.moc"
