#include "ErrorBox.h"
#include "OfficeStatusBar.h"
#include "Unit1.h"
#include "WebUpdate.h"
#include "WebUpdateWizard.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

namespace {

const QString Waiting = "wait for update check ...";
const QString Current = "It's current ver. of Kiv ESP32 Partition generator ver: 1.0.0";

} // namespace

class TestUpdateStatus : public QObject
{
    Q_OBJECT

    WindowFixture Window;
    TForm1 *Form = nullptr;

private slots:
    void initTestCase() { QVERIFY(Window.Listen()); }

    void init()
    {
        QVERIFY(Window.Open());
        Form = Window.Form;
    }

    void cleanup() { QCOMPARE(Window.Close(), QStringList()); }

    void panelShowsTheResult_data()
    {
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("appearance");
        QTest::newRow("update available")
            << true << "1.1.0"
            << "<FONT size=\"14\" face=\"Consolas\" color=\"#ff0044\"><B><blink>Click && get "
               "update: ver.1.1.0</blink></B></font>"
            << "Click & get update: ver.1.1.0" << int(psDark);
        QTest::newRow("update without a version text")
            << true << ""
            << "<FONT size=\"14\" face=\"Consolas\" color=\"#ff0044\"><B><blink>Click && get "
               "update: ver.</blink></B></font>"
            << "Click & get update: ver." << int(psDark);
        QTest::newRow("version text with markup")
            << true << "1.1.0<b>&amp;&&</b>"
            << "<FONT size=\"14\" face=\"Consolas\" color=\"#ff0044\"><B><blink>Click && get "
               "update: ver.1.1.0&lt;b&gt;&amp;amp;&amp;&amp;&lt;/b&gt;</blink></B></font>"
            << "Click & get update: ver.1.1.0<b>&amp;&&</b>" << int(psDark);
        QTest::newRow("current") << false << "1.0.0" << Current << Current << int(psLight);
        QTest::newRow("check error") << false << "" << Current + " (web check error)"
                                     << Current + " (web check error)" << int(psLight);
    }
    void panelShowsTheResult()
    {
        QFETCH(bool, available);
        QFETCH(QString, version);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QFETCH(int, appearance);
        QCOMPARE(Form->StatusBar1->Panel(1).Text, Waiting);

        QCoreApplication::postEvent(Form, new UpdateResultEvent(available, version));
        QTRY_COMPARE(Form->StatusBar1->Panel(1).Text, text);
        const TStatusPanel &panel = Form->StatusBar1->Panel(1);
        QCOMPARE(Form->StatusBar1->PanelDisplayText(1), shown);
        QCOMPARE(int(panel.Appearance), appearance);
        QCOMPARE(panel.Style, psHTML);
        QVERIFY(panel.Button);
        QCOMPARE(UpdateAvailable, available);
        QCOMPARE(NewVersionText, version);

        // Only the first result counts.
        QCoreApplication::postEvent(Form, new UpdateResultEvent(!available, "9.9.9"));
        QTest::qWait(50);
        QCOMPARE(Form->StatusBar1->Panel(1).Text, text);
    }

    void updateLineBlinks()
    {
        QCoreApplication::postEvent(Form, new UpdateResultEvent(true, "1.1.0"));
        QTRY_COMPARE(Form->StatusBar1->Panel(1).Appearance, psDark);
        const bool before = Form->StatusBar1->BlinkVisible();
        QTRY_VERIFY(Form->StatusBar1->BlinkVisible() != before);
    }

    void leftPressOnPanelOneOpensTheWizard_data()
    {
        QTest::addColumn<int>("panel");
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("opens");
        QTest::newRow("left on panel 1") << 1 << int(Qt::LeftButton) << true;
        QTest::newRow("right on panel 1") << 1 << int(Qt::RightButton) << false;
        QTest::newRow("left on panel 0") << 0 << int(Qt::LeftButton) << false;
    }
    void leftPressOnPanelOneOpensTheWizard()
    {
        QFETCH(int, panel);
        QFETCH(int, button);
        QFETCH(bool, opens);
        bool opened = false;
        QTimer closer;
        connect(&closer, &QTimer::timeout, this, [&] {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                opened = modal == Form->WebUpdateWizard1;
                modal->close();
            }
        });
        closer.start(50);
        const QRect rect = Form->StatusBar1->PanelRect(panel);
        QTest::mousePress(Form->StatusBar1, Qt::MouseButton(button), {}, rect.center());
        QTest::mouseRelease(Form->StatusBar1, Qt::MouseButton(button), {}, rect.center());
        QTest::qWait(150);
        QCOMPARE(opened, opens);
        if (opens)
            QCOMPARE(Form->WebUpdateWizard1->windowTitle(), "Kiv ESP32 Partition Generator");
        QCOMPARE(Form->StatusBar1->Panel(1).Text, Waiting);
    }

    void restartIsAllowedWithoutAQuestion()
    {
        bool allow = false;
        Form->WebUpdate1->OnAppRestart(Form->WebUpdate1, allow);
        QVERIFY(allow);
    }
};

QTEST_MAIN(TestUpdateStatus)
#include "tst_updatestatus.moc"
