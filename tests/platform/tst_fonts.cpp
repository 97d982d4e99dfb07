#include "Fonts.h"
#include "RichEdit.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTest>
#include <QTextCursor>

// The window's fonts, matched with a font configuration that was loaded
// ahead, on a thread of its own, while the application object was made.
class TestFonts : public QObject
{
    Q_OBJECT

private slots:
    // Text in a monospaced font stays monospaced at every size the window
    // uses, whether Consolas is installed or a stand-in shows it.
    void monospacedStaysMonospaced_data()
    {
        QTest::addColumn<int>("PixelSize");
        for (int size : {12, 13, 16})
            QTest::newRow(qPrintable(QString::number(size))) << size;
    }
    void monospacedStaysMonospaced()
    {
        QFETCH(int, PixelSize);
        const QFont font = MonospacedFont(PixelSize);
        const QFontInfo shown(font);
        QVERIFY(shown.fixedPitch());
        QCOMPARE(shown.family(), font.family());
    }

    // Each family of the layout is shown by an installed face of its kind.
    void sansFamiliesAreInstalledFaces_data()
    {
        QTest::addColumn<QString>("Family");
        for (const char *family : {"Segoe UI", "Tahoma", "Verdana"})
            QTest::newRow(family) << QString::fromLatin1(family);
    }
    void sansFamiliesAreInstalledFaces()
    {
        QFETCH(QString, Family);
        const QFont font = SansFont(Family, 12);
        const QFontInfo shown(font);
        QCOMPARE(shown.family(), font.family());
        QVERIFY(!shown.fixedPitch());
    }

    // Rich text names the families of the help pages; it is shown in the
    // family that the window's fonts use, spelled as installed, while a
    // family the program has no stand-ins for is left to the toolkit.
    void shownFamilyIsInstalled_data()
    {
        QTest::addColumn<QString>("Family");
        QTest::addColumn<bool>("HasStandIns");
        for (const char *family : {"Consolas", "Courier New", "Segoe UI", "Verdana", "Aptos"})
            QTest::newRow(family) << QString::fromLatin1(family) << true;
        QTest::newRow("unknown family") << QStringLiteral("Kiv No Such Face") << false;
    }
    void shownFamilyIsInstalled()
    {
        QFETCH(QString, Family);
        QFETCH(bool, HasStandIns);
        const QString shown = ShownFamily(Family);
        if (!HasStandIns) {
            QCOMPARE(shown, Family);
            return;
        }
        QVERIFY2(QFontDatabase::families().contains(shown), qPrintable(shown));
        if (Family == QLatin1String("Consolas"))
            QCOMPARE(shown, MonospacedFont(12).family());
    }

    // A help page's text in Consolas 9 pt asks for exactly the font of the
    // console view that shows it, so both are one font loaded once.
    void pageTextUsesTheViewsFont()
    {
        RichEdit view;
        QFont viewFont = MonospacedFont(12);
        viewFont.setPointSize(9);
        view.setFont(viewFont);
        view.document()->setDefaultFont(viewFont);
        view.StreamInRtf(QByteArrayLiteral(
            "{\\rtf1\\ansi{\\fonttbl{\\f0\\fnil\\fcharset238 Consolas;}}\\f0\\fs18 text\\par}"));
        QTextCursor cursor(view.document());
        cursor.movePosition(QTextCursor::NextCharacter);
        const QFont run = cursor.charFormat().font().resolve(view.document()->defaultFont());
        QCOMPARE(run, QFont(viewFont));
    }
};

int main(int argc, char *argv[])
{
    FontConfigurationLoad fontConfiguration;
    QApplication app(argc, argv);
    fontConfiguration.Finish();
    InstallFontSubstitutions();
    TestFonts test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fonts.moc"
