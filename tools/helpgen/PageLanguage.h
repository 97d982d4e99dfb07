#pragma once

#include <QString>

// The language of a set of help pages. It decides the code page and the
// language that a page's RTF states, and the words that the generator writes
// itself: the pictures' labels and the alignment notes.
enum class PageLanguage
{
    Polish,
    English
};

// The text of Language out of the two.
inline QString Localized(PageLanguage Language, const QString &Polish, const QString &English)
{
    return Language == PageLanguage::English ? English : Polish;
}
