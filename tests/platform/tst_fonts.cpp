#include "Fonts.h"

#include <QApplication>
#include <QFontInfo>
#include <QTest>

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
