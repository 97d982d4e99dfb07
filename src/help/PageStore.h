#pragma once

#include <QList>
#include <QString>
#include <memory>
#include <stdexcept>
#include <vector>

class QBuffer;
class QIODevice;

// A failed look-up in a page store. The message is English; what() returns
// it as UTF-8.
class PageStoreError : public std::runtime_error
{
public:
    explicit PageStoreError(const QString &Message) : std::runtime_error(Message.toStdString()) {}
};

// Named RTF pages carried in the program's resources, compressed. A page is
// unpacked the first time it is asked for, so that start-up only pays for the
// pages it shows.
class TPageStore
{
public:
    struct TItem
    {
        QString Name;     // identifies the page
        QString Resource; // the page's path in the resources
    };

    explicit TPageStore(QList<TItem> Items);
    ~TPageStore();
    TPageStore(const TPageStore &) = delete;
    TPageStore &operator=(const TPageStore &) = delete;

    int Count() const;
    // Throws PageStoreError for an index outside 0 to Count() - 1.
    QString ItemName(int Index) const;

    // The page's RTF bytes as a read-only, seekable stream positioned at 0.
    // The stream belongs to the store and stays valid as long as the store;
    // callers read it and neither delete nor keep it. Asking again for the
    // same page returns the same stream, rewound. Throws PageStoreError for
    // an index outside 0 to Count() - 1.
    QIODevice *Stream(int Index);
    // The same for the page with the item name Name; throws PageStoreError
    // when no page has that name.
    QIODevice *StreamByName(const QString &Name);

private:
    void CheckIndex(int Index) const;

    QList<TItem> FItems;
    std::vector<std::unique_ptr<QBuffer>> FStreams;
};

// The languages the help pages are written in; each has its own stores.
enum class HelpLanguage
{
    Polish,
    English
};

// The language of the stores that HelpPageStore() and IntroPage() answer
// with: Polish until another one is set.
HelpLanguage CurrentHelpLanguage();
void SetHelpLanguage(HelpLanguage Language);

// The language as the settings keep it: "pl" or "en". Any other text,
// an empty one included, reads as Polish.
QString HelpLanguageCode(HelpLanguage Language);
HelpLanguage HelpLanguageOfCode(const QString &Code);

// The thirteen help pages, index 0 to 12, in the order they are shown. A page
// has the same index and item name in every language.
TPageStore &HelpPageStore(HelpLanguage Language);
TPageStore &HelpPageStore();

// The intro page, a store of one page named "rurl_png_rtf.txt".
TPageStore &IntroPage(HelpLanguage Language);
TPageStore &IntroPage();
