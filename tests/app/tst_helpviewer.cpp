#include "ErrorBox.h"
#include "GlowButton.h"
#include "PageStore.h"
#include "RichEdit.h"
#include "RtfReader.h"
#include "Unit1.h"
#include "WindowFixture.h"

#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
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
