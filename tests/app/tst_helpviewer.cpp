#include "ErrorBox.h"
#include "GlowButton.h"
#include "PageStore.h"
#include "RichEdit.h"
#include "Unit1.h"
#include "WindowFixture.h"

#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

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

} // namespace

class TestHelpViewer : public QObject
{
    Q_OBJECT

    WindowFixture Window;
    TForm1 *Form = nullptr;

    void Click(QPushButton *Button, int Times = 1)
    {
        for (int i = 0; i < Times; ++i)
            QTest::mouseClick(Button, Qt::LeftButton);
    }

private slots:
    void initTestCase() { QVERIFY(Window.Listen()); }

    void init()
    {
        QGuiApplication::clipboard()->setText("the user's text");
        QVERIFY(Window.Open());
        Form = Window.Form;
    }

    void cleanup() { QCOMPARE(Window.Close(), QStringList()); }

    void startShowsTheIntroPageAndEmptiesTheClipboard()
    {
        QVERIFY(HasPicture(Form->Memo2->document()));
        QVERIFY(Form->Memo2->toPlainText()
                    .trimmed()
                    .remove(QChar::ObjectReplacementCharacter)
                    .isEmpty());
        const QMimeData *clipboard = QGuiApplication::clipboard()->mimeData();
        QVERIFY(!clipboard || clipboard->formats().isEmpty());
        QCOMPARE(HelpStep, -1);
        QCOMPARE(Form->Label9->text(), "Help step: 0");
        QVERIFY(!Form->btnPrev->isEnabled());
        QVERIFY(Form->btnNext->isEnabled());
    }

    // Clicks: N = NEXT, P = PREV, C = Create.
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
        for (const QChar c : clicks)
            Click(c == 'N' ? Form->btnNext : c == 'P' ? Form->btnPrev : Form->Button4);
        QCOMPARE(HelpStep, step);
        QCOMPARE(Form->Label9->text(), QString("Help step: %1").arg(step + 1));
        QCOMPARE(Form->btnPrev->isEnabled(), prevEnabled);
        QCOMPARE(Form->btnNext->isEnabled(), nextEnabled);
        QCOMPARE(Form->Memo2->palette().color(QPalette::Base), background);
        QCOMPARE(Form->Panel1->palette().color(QPalette::Window), background);
    }

    void pageTravelsThroughTheClipboard()
    {
        Click(Form->btnNext, 3);
        QIODevice *page = HelpPageStore().Stream(2);
        const QByteArray bytes = page->readAll();
        page->seek(0);
        const QMimeData *data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data->hasFormat("text/rtf"));
        QCOMPARE(data->data("text/rtf"), bytes);
        QVERIFY(!data->hasText());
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

    // The last page is a wide picture above an empty 9-point paragraph; its
    // zoom step is one point, the other pages' three.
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
