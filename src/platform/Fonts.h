#pragma once

#include <QFont>
#include <thread>

// Fonts by the family the layout names, at a height in pixels. Where the
// family is missing a face of the same kind stands in: monospaced text stays
// monospaced, so boxes drawn with "+", "-" and "|" still line up.
QFont MonospacedFont(int PixelSize, const QString &Family = QStringLiteral("Consolas"));
QFont SansFont(const QString &Family, int PixelSize);
// The family to show text in that names Family: for a family that is missing
// and has stand-ins (InstallFontSubstitutions), the first stand-in installed,
// which the toolkit then takes directly instead of asking the system for a
// fallback face; otherwise Family itself.
QString ShownFamily(const QString &Family);

// Maps the families that the window layout and the help pages name (Consolas,
// Courier New, Segoe UI, Verdana, Tahoma, Aptos) to faces of the same kind
// where they are missing. Called once at start, before any text is shown.
void InstallFontSubstitutions();

// Loads the system's font configuration, which the toolkit reads through
// fontconfig, on a thread of its own: the toolkit would read it on the GUI
// thread when the window asks for its first font, and it is the longest part
// of the start. Made before the application object, so that the loading runs
// while that connects to the display; Finish waits for it and is called
// before the first font is used. Where the toolkit does not use fontconfig,
// nothing is loaded.
class FontConfigurationLoad
{
public:
    FontConfigurationLoad();
    ~FontConfigurationLoad();
    FontConfigurationLoad(const FontConfigurationLoad &) = delete;
    FontConfigurationLoad &operator=(const FontConfigurationLoad &) = delete;

    void Finish();

private:
    std::thread FThread;
};
