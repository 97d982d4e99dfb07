#pragma once

#include "PageLanguage.h"

#include <QImage>
#include <QSize>
#include <QString>

// The pictures of the help pages, labelled in the pages' language and drawn
// with QPainter in DejaVu Sans and DejaVu Sans Mono so that every run paints
// the same pixels:
//   flash_map      a flash layout as stacked blocks (white ground)
//   menu_single, menu_large, menu_two_ota, menu_custom
//                  the project configuration menu with its partition table
//                  option set to one of the schemes
//   size_warning   the warning that the app partition is nearly full
//   ota_states     four flash maps: the factory state and three OTA updates
//   build_ok       a build console that prints the partition table
//   build_failed   a build console whose partition table step fails
//   intro          the advert for the maker's ESP32 course
// Throws std::runtime_error for an unknown name.
QImage DrawPicture(const QString &Name, PageLanguage Language);

// Throws std::runtime_error unless both DejaVu families are installed.
void RequireDrawingFonts();
