#include "ErrorBox.h"
#include "MessageBox.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTextDocument>
#include <functional>
#include <stdexcept>

namespace {

// What the box's text label puts on the screen: its text, or what its markup
// renders to.
QString ShownText(const QMessageBox &Box)
{
    const auto *Label = Box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    if (!Label)
        return QStringLiteral("<no label>");
    const bool Rich = Label->textFormat() == Qt::RichText ||
                      (Label->textFormat() == Qt::AutoText && Qt::mightBeRichText(Label->text()));
    if (!Rich)
        return Label->text();
    QTextDocument Document;
    Document.setHtml(Label->text());
    return Document.toPlainText();
}

using Show = std::function<void(const QString &Text)>;

} // namespace

Q_DECLARE_METATYPE(Show)

class TestErrorBox : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void guardedPassesFailuresToTheBox();
    void defaultBoxIsAnErrorBoxWithTheMessage();
    void markupShowsAsText_data();
    void markupShowsAsText();
};

void TestErrorBox::cleanup()
{
    SetErrorBoxHandler({});
    SetMessageBoxHandler({});
}

void TestErrorBox::guardedPassesFailuresToTheBox()
{
    QStringList shown;
    SetErrorBoxHandler([&](const QString &Message) { shown << Message; });

    bool ran = false;
    Guarded([&] { ran = true; });
    QVERIFY(ran);
    QVERIFY(shown.isEmpty());

    Guarded([] { throw std::runtime_error("Nie można zapisać \"Form1\""); });
    Guarded([] { throw std::out_of_range("Invalid partition size: 0x"); });
    QCOMPARE(shown, (QStringList{QStringLiteral("Nie można zapisać \"Form1\""),
                                 QStringLiteral("Invalid partition size: 0x")}));
}

void TestErrorBox::defaultBoxIsAnErrorBoxWithTheMessage()
{
    QApplication::setApplicationName(QStringLiteral("Kiv ESP32 Partition generator"));
    int boxes = 0;
    SetMessageBoxHandler([&](QMessageBox &Box) {
        ++boxes;
        [&] {
            QCOMPARE(Box.icon(), QMessageBox::Critical);
            QCOMPARE(Box.standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
            QCOMPARE(Box.windowTitle(), QStringLiteral("Kiv ESP32 Partition generator"));
            QCOMPARE(Box.text(), QStringLiteral("<i>Stream read error</i>"));
            QCOMPARE(Box.textFormat(), Qt::PlainText);
        }();
        return QMessageBox::Ok;
    });

    Guarded([] { throw std::runtime_error("<i>Stream read error</i>"); });
    QCOMPARE(boxes, 1);
}

void TestErrorBox::markupShowsAsText_data()
{
    QTest::addColumn<Show>("show");
    QTest::addColumn<QString>("text");

    const Show ErrorBox = [](const QString &Text) {
        Guarded([&] { throw std::runtime_error(Text.toStdString()); });
    };
    const Show MessageBox = [](const QString &Text) {
        ApplicationMessageBox(Text, QStringLiteral("Kiv"), MessageBoxFlag::IconInformation);
    };
    const QString Heading = QStringLiteral("<h1>Cannot open</h1> <a href=\"https://x.example/\">"
                                           "fix</a>");
    const QString FileName = QStringLiteral("Cannot read /tmp/<b>table</b>&amp;.csv");
    QTest::newRow("error box, server text") << ErrorBox << Heading;
    QTest::newRow("error box, file name") << ErrorBox << FileName;
    QTest::newRow("message box, server text") << MessageBox << Heading;
    QTest::newRow("message box, file name") << MessageBox << FileName;
}

// Error strings and file names reach the box from outside: their tags and
// entities show as written.
void TestErrorBox::markupShowsAsText()
{
    QFETCH(Show, show);
    QFETCH(QString, text);
    QStringList shown;
    SetMessageBoxHandler([&](QMessageBox &Box) {
        shown << ShownText(Box);
        return QMessageBox::Ok;
    });
    show(text);
    QCOMPARE(shown, QStringList{text});
}

QTEST_MAIN(TestErrorBox)
#include "tst_errorbox.moc"
