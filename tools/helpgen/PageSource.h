#pragma once

#include "PageLanguage.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <functional>

// Builds the RTF of one page in Language from its readable source. Every line of the
// source is one paragraph; "{{colour}}" switches the colour of the rest of the
// line ("{{}}" back to light green) and "{{free:scheme}}" stands for the free
// kilobytes of a scheme's map report. Lines that begin with "@" are
// directives:
//   @body courier            the page's text is a listing in Courier New
//   @picture name            the page's picture, drawn by Picture(name)
//   @aptos                   an empty paragraph whose mark is in Aptos
//   @csv scheme [colour]     the scheme's CSV lines
//   @map scheme [colour]     the scheme's flash map report
//   @align scheme            how each app partition's offset follows from the
//                            end of the partition before it, and the free space
// Throws std::runtime_error on an unknown directive, colour or scheme.
QByteArray BuildPage(const QString &Source, PageLanguage Language,
                     const std::function<QImage(const QString &Name)> &Picture);
