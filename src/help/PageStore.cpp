#include "PageStore.h"

#include <QBuffer>
#include <QResource>
#include <iterator>

// The page resources live in this static library; naming their initialisers
// keeps the linker from dropping them. Each language's pages are a resource
// file of their own.
static void InitHelpPageResources()
{
    Q_INIT_RESOURCE(help_pages);
    Q_INIT_RESOURCE(help_pages_en);
}

TPageStore::TPageStore(QList<TItem> Items) : FItems(std::move(Items)), FStreams(FItems.size())
{
    InitHelpPageResources();
}

TPageStore::~TPageStore() = default;

int TPageStore::Count() const
{
    return static_cast<int>(FItems.size());
}

void TPageStore::CheckIndex(int Index) const
{
    if (Index < 0 || Index >= Count())
        throw PageStoreError(QStringLiteral("Page index out of range: %1").arg(Index));
}

QString TPageStore::ItemName(int Index) const
{
    CheckIndex(Index);
    return FItems[Index].Name;
}

QIODevice *TPageStore::Stream(int Index)
{
    CheckIndex(Index);
    std::unique_ptr<QBuffer> &stream = FStreams[Index];
    if (!stream) {
        const QResource resource(FItems[Index].Resource);
        if (!resource.isValid())
            throw PageStoreError(
                QStringLiteral("Page resource missing: %1").arg(resource.fileName()));
        stream = std::make_unique<QBuffer>();
        stream->setData(resource.uncompressedData());
    }
    if (!stream->isOpen())
        stream->open(QIODevice::ReadOnly);
    stream->seek(0);
    return stream.get();
}

QIODevice *TPageStore::StreamByName(const QString &Name)
{
    for (int i = 0; i < Count(); ++i) {
        if (FItems[i].Name == Name)
            return Stream(i);
    }
    throw PageStoreError(QStringLiteral("Page not found: %1").arg(Name));
}

namespace {

HelpLanguage CurrentLanguage = HelpLanguage::Polish;

const QString PolishCode = QStringLiteral("pl");
const QString EnglishCode = QStringLiteral("en");

// Where a language's pages lie in the resources.
QString ResourceFolder(HelpLanguage Language)
{
    return Language == HelpLanguage::English ? QStringLiteral(":/help/en/")
                                             : QStringLiteral(":/help/");
}

QList<TPageStore::TItem> HelpPageItems(HelpLanguage Language)
{
    static const char *const names[] = {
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
    QList<TPageStore::TItem> items(std::size(names));
    for (qsizetype i = 0; i < items.size(); ++i) {
        items[i].Name = QString::fromUtf8(names[i]);
        items[i].Resource =
            ResourceFolder(Language) + QStringLiteral("page%1.rtf").arg(i, 2, 10, QLatin1Char('0'));
    }
    return items;
}

QList<TPageStore::TItem> IntroItems(HelpLanguage Language)
{
    return {{QStringLiteral("rurl_png_rtf.txt"),
             ResourceFolder(Language) + QStringLiteral("intro.rtf")}};
}

} // namespace

HelpLanguage CurrentHelpLanguage()
{
    return CurrentLanguage;
}

void SetHelpLanguage(HelpLanguage Language)
{
    CurrentLanguage = Language;
}

QString HelpLanguageCode(HelpLanguage Language)
{
    return Language == HelpLanguage::English ? EnglishCode : PolishCode;
}

HelpLanguage HelpLanguageOfCode(const QString &Code)
{
    return Code == EnglishCode ? HelpLanguage::English : HelpLanguage::Polish;
}

TPageStore &HelpPageStore(HelpLanguage Language)
{
    // Each store is made when its language is first asked for.
    if (Language == HelpLanguage::English) {
        static TPageStore english(HelpPageItems(HelpLanguage::English));
        return english;
    }
    static TPageStore polish(HelpPageItems(HelpLanguage::Polish));
    return polish;
}

TPageStore &HelpPageStore()
{
    return HelpPageStore(CurrentLanguage);
}

TPageStore &IntroPage(HelpLanguage Language)
{
    if (Language == HelpLanguage::English) {
        static TPageStore english(IntroItems(HelpLanguage::English));
        return english;
    }
    static TPageStore polish(IntroItems(HelpLanguage::Polish));
    return polish;
}

TPageStore &IntroPage()
{
    return IntroPage(CurrentLanguage);
}
