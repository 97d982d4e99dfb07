#include "Fonts.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QStringList>

#include <algorithm>

#ifdef KIV_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

namespace {

// Advance of one character of Consolas, in ems.
constexpr qreal ConsolasAdvance = 0.55;
// A stand-in's advance is measured at the size of the views' text, which the
// window shows anyway: every other size would cost a font of its own, loaded
// only to be measured.
constexpr int MeasuringPixelSize = 12;

// The first of Candidates that is installed, looked up once per list: a
// family that is missing would otherwise send every font of the window
// through the system's fallback search.
QString InstalledFamily(const QStringList &Candidates)
{
    static QHash<QStringList, QString> chosen;
    const auto known = chosen.constFind(Candidates);
    if (known != chosen.constEnd())
        return *known;
    // The list of installed families, not a query per family: asking for a
    // missing family runs the system's alias search each time.
    static const QStringList installed = QFontDatabase::families();
    // Spelled as installed: fonts that differ only in the case of their
    // family are cached apart, each loaded from the system on its own.
    QString family = Candidates.last();
    for (const QString &candidate : Candidates) {
        const auto found =
            std::find_if(installed.cbegin(), installed.cend(), [&](const QString &f) {
                return f.compare(candidate, Qt::CaseInsensitive) == 0;
            });
        if (found != installed.cend()) {
            family = *found;
            break;
        }
    }
    chosen.insert(Candidates, family);
    return family;
}

const QStringList MonospacedStandIns = {QStringLiteral("DejaVu Sans Mono"),
                                        QStringLiteral("Liberation Mono"),
                                        QStringLiteral("Noto Mono"), QStringLiteral("monospace")};
// Verdana is a wide face, Tahoma and Segoe UI narrow ones: each gets a
// stand-in of about its width, so that captions fit their designed boxes.
const QStringList WideStandIns = {QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                                  QStringLiteral("Noto Sans"), QStringLiteral("sans-serif")};
const QStringList NarrowStandIns = {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                    QStringLiteral("DejaVu Sans"), QStringLiteral("sans-serif")};

QStringList StandInsFor(const QString &Family)
{
    if (Family == QLatin1String("Consolas") || Family == QLatin1String("Courier New"))
        return MonospacedStandIns;
    if (Family == QLatin1String("Segoe UI") || Family == QLatin1String("Tahoma"))
        return NarrowStandIns;
    return WideStandIns;
}

// The advance of one character of Font's face, in ems; measured once per face.
qreal AdvanceInEms(const QFont &Font)
{
    static QHash<QString, qreal> measured;
    const auto known = measured.constFind(Font.family());
    if (known != measured.constEnd())
        return *known;
    QFont reference(Font);
    reference.setPixelSize(MeasuringPixelSize);
    const qreal advance =
        QFontMetricsF(reference).horizontalAdvance(QLatin1Char('0')) / MeasuringPixelSize;
    measured.insert(Font.family(), advance);
    return advance;
}

} // namespace

QFont MonospacedFont(int PixelSize, const QString &Family)
{
    QFont font;
    font.setFamily(InstalledFamily(QStringList{Family} + MonospacedStandIns));
    // The style hint alone asks for a monospaced face where the family is
    // missing. A fixed pitch set as well would keep the font apart from the
    // rich text shown in it: a run of a view resolves the pitch from the
    // view's font but not whether to ignore it, and fonts that differ only
    // there are loaded from the system twice.
    font.setStyleHint(QFont::Monospace, QFont::PreferMatch);
    font.setPixelSize(PixelSize);
    // The stand-in faces are wider than Consolas; a smaller stand-in keeps
    // the designed number of columns inside the designed widths.
    if (Family == QLatin1String("Consolas") && font.family() != Family) {
        const qreal advance = AdvanceInEms(font);
        if (advance > ConsolasAdvance)
            font.setPixelSize(std::max(1, qRound(PixelSize * ConsolasAdvance / advance)));
    }
    return font;
}

QFont SansFont(const QString &Family, int PixelSize)
{
    QFont font;
    font.setFamily(InstalledFamily(QStringList{Family} + StandInsFor(Family)));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(PixelSize);
    return font;
}

QString ShownFamily(const QString &Family)
{
    const QStringList standIns = QFont::substitutes(Family);
    if (standIns.isEmpty())
        return Family;
    const QString shown = InstalledFamily(QStringList{Family} + standIns);
    return shown.compare(Family, Qt::CaseInsensitive) == 0 ? Family : shown;
}

void InstallFontSubstitutions()
{
    for (const char *family : {"Consolas", "Courier New", "Segoe UI", "Tahoma", "Verdana", "Aptos"})
        QFont::insertSubstitutions(QLatin1String(family), StandInsFor(QLatin1String(family)));
}

FontConfigurationLoad::FontConfigurationLoad()
{
#ifdef KIV_HAVE_FONTCONFIG
    // The configuration that FcInit loads becomes the current one, which the
    // toolkit's own FcInit then finds loaded.
    FThread = std::thread([] { FcInit(); });
#endif
}

FontConfigurationLoad::~FontConfigurationLoad()
{
    Finish();
}

void FontConfigurationLoad::Finish()
{
    if (FThread.joinable())
        FThread.join();
}
