#include "PageStore.h"

#include <QDirIterator>
#include <QIODevice>
#include <QResource>
#include <QTest>
#include <functional>
#include <utility>

namespace {

const QStringList HelpPageNames = {
    "01_instrukcja_partycja",
    "01a_instrukcja_mapa_flash",
    "02_instrukcja_partycja",
    "03_instrukcja_partycja",
    "04_instrukcja_partycja_SingleFactory_no_ota",
    "04a_instrukcja_partycja_SingleFactory_no_ota_WARNING",
    "05_instrukcja_partycja_SingleFactory_LARGE_no_ota",
    "06_instrukcja_partycja_Factory_and_two_ota",
    "06a_instrukcja_partycja_Factory_and_two_ota_działanie",
    "07_instrukcja_partycja_CUSTOM_from_CSV",
    "08_instrukcja_Main_CmakeList_txt",
    "09_instrukcja_Prawidłowa_kompilacja_w_Console",
    "10_instrukcja_BŁĘDNA_kompilacja_w_Console",
};

const QList<std::pair<const char *, HelpLanguage>> Languages = {
    {"pl", HelpLanguage::Polish},
    {"en", HelpLanguage::English},
};

// Index -1 stands for the intro page.
QIODevice *PageStream(HelpLanguage Language, int index)
{
    return index < 0 ? IntroPage(Language).StreamByName("rurl_png_rtf.txt")
                     : HelpPageStore(Language).Stream(index);
}

void AddLanguages()
{
    QTest::addColumn<HelpLanguage>("language");
    for (const auto &[code, language] : Languages)
        QTest::newRow(code) << language;
}

void AddEveryPage()
{
    QTest::addColumn<HelpLanguage>("language");
    QTest::addColumn<int>("index");
    for (const auto &[code, language] : Languages) {
        for (int i = 0; i < HelpPageNames.size(); ++i)
            QTest::addRow("%s %s", code, qPrintable(HelpPageNames[i])) << language << i;
        QTest::addRow("%s intro", code) << language << -1;
    }
}

} // namespace

class TestPageStore : public QObject
{
    Q_OBJECT

private slots:
    void storesHoldTheirPagesInOrder_data() { AddLanguages(); }
    void storesHoldTheirPagesInOrder()
    {
        QFETCH(HelpLanguage, language);
        TPageStore &store = HelpPageStore(language);
        QCOMPARE(store.Count(), 13);
        QStringList names;
        for (int i = 0; i < store.Count(); ++i)
            names << store.ItemName(i);
        QCOMPARE(names, HelpPageNames);
        QCOMPARE(IntroPage(language).Count(), 1);
        QCOMPARE(IntroPage(language).ItemName(0), QString("rurl_png_rtf.txt"));
    }

    // The stores without a language are those of the language set last,
    // Polish to begin with; the settings keep it as a code.
    void currentLanguageChoosesTheStores()
    {
        QCOMPARE(CurrentHelpLanguage(), HelpLanguage::Polish);
        QCOMPARE(&HelpPageStore(), &HelpPageStore(HelpLanguage::Polish));
        QCOMPARE(&IntroPage(), &IntroPage(HelpLanguage::Polish));
        QVERIFY(&HelpPageStore(HelpLanguage::English) != &HelpPageStore(HelpLanguage::Polish));

        SetHelpLanguage(HelpLanguage::English);
        QCOMPARE(CurrentHelpLanguage(), HelpLanguage::English);
        QCOMPARE(&HelpPageStore(), &HelpPageStore(HelpLanguage::English));
        QCOMPARE(&IntroPage(), &IntroPage(HelpLanguage::English));
        SetHelpLanguage(HelpLanguage::Polish);
        QCOMPARE(&HelpPageStore(), &HelpPageStore(HelpLanguage::Polish));
    }

    void languageCodes_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<HelpLanguage>("language");
        QTest::addColumn<bool>("roundTrip");
        QTest::newRow("pl") << "pl" << HelpLanguage::Polish << true;
        QTest::newRow("en") << "en" << HelpLanguage::English << true;
        QTest::newRow("none stored") << QString() << HelpLanguage::Polish << false;
        QTest::newRow("other case") << "EN" << HelpLanguage::Polish << false;
        QTest::newRow("unknown") << "de" << HelpLanguage::Polish << false;
    }
    void languageCodes()
    {
        QFETCH(QString, code);
        QFETCH(HelpLanguage, language);
        QFETCH(bool, roundTrip);
        QCOMPARE(HelpLanguageOfCode(code), language);
        QCOMPARE(HelpLanguageCode(language) == code, roundTrip);
    }

    void streamIsReadOnlySeekableAndAtStart_data() { AddEveryPage(); }
    void streamIsReadOnlySeekableAndAtStart()
    {
        QFETCH(HelpLanguage, language);
        QFETCH(int, index);
        QIODevice *stream = PageStream(language, index);
        QVERIFY(stream);
        QVERIFY(stream->isReadable());
        QVERIFY(!stream->isWritable());
        QVERIFY(!stream->isSequential());
        QCOMPARE(stream->pos(), 0);

        const QByteArray page = stream->readAll();
        QVERIFY(page.startsWith("{\\rtf1"));
        QCOMPARE(page.size(), stream->size());
        QVERIFY(stream->atEnd());
        QCOMPARE(stream->write("x"), -1);

        // Asked again, the store hands out the same stream, rewound, even
        // after a reader closed it.
        stream->close();
        QIODevice *again = PageStream(language, index);
        QCOMPARE(again, stream);
        QVERIFY(again->isReadable());
        QCOMPARE(again->pos(), 0);
        QCOMPARE(again->readAll(), page);
    }

    void streamByNameIsTheStreamOfThatIndex_data() { AddEveryPage(); }
    void streamByNameIsTheStreamOfThatIndex()
    {
        QFETCH(HelpLanguage, language);
        QFETCH(int, index);
        if (index < 0)
            QCOMPARE(IntroPage(language).StreamByName("rurl_png_rtf.txt"),
                     IntroPage(language).Stream(0));
        else
            QCOMPARE(HelpPageStore(language).StreamByName(HelpPageNames[index]),
                     HelpPageStore(language).Stream(index));
    }

    // Every page differs from every other, across both languages: the
    // English store holds English pages of its own.
    void pagesDiffer()
    {
        QSet<QByteArray> pages;
        for (const auto &[code, language] : Languages) {
            for (int i = -1; i < HelpPageNames.size(); ++i)
                pages.insert(PageStream(language, i)->readAll());
        }
        QCOMPARE(pages.size(), 2 * (HelpPageNames.size() + 1));
    }

    void failedLookUpsThrow_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("index -1") << -1 << QString() << "Page index out of range: -1";
        QTest::newRow("index 13") << 13 << QString() << "Page index out of range: 13";
        QTest::newRow("unknown name") << 0 << "rurl_png_rtf"
                                      << "Page not found: rurl_png_rtf";
        QTest::newRow("intro name in the help store") << 0 << "rurl_png_rtf.txt"
                                                      << "Page not found: rurl_png_rtf.txt";
        QTest::newRow("name differs in case") << 0 << "01_INSTRUKCJA_PARTYCJA"
                                              << "Page not found: 01_INSTRUKCJA_PARTYCJA";
    }
    void failedLookUpsThrow()
    {
        QFETCH(int, index);
        QFETCH(QString, name);
        QFETCH(QString, message);
        const auto expectError = [&](const std::function<void()> &lookUp) {
            try {
                lookUp();
                QFAIL("no exception");
            } catch (const PageStoreError &error) {
                QCOMPARE(QString::fromUtf8(error.what()), message);
            }
        };
        if (name.isEmpty()) {
            expectError([&] { HelpPageStore().Stream(index); });
            expectError([&] { HelpPageStore().ItemName(index); });
        } else {
            expectError([&] { HelpPageStore().StreamByName(name); });
        }
    }

    void pagesAreKeptZlibCompressed_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("pl") << ":/help";
        QTest::newRow("en") << ":/help/en";
    }
    void pagesAreKeptZlibCompressed()
    {
        QFETCH(QString, folder);
        int pages = 0;
        QDirIterator it(folder, QDir::Files);
        while (it.hasNext()) {
            const QResource resource(it.next());
            QCOMPARE(resource.compressionAlgorithm(), QResource::ZlibCompression);
            QVERIFY(resource.size() < resource.uncompressedSize());
            ++pages;
        }
        QCOMPARE(pages, 14);
    }
};

QTEST_GUILESS_MAIN(TestPageStore)
#include "tst_pagestore.moc"
