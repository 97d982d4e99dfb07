// kiv-helpgen: writes the help pages of the console view.
//
//   kiv-helpgen [--check] [--english] [SOURCE_DIR OUTPUT_DIR]
//
// Every SOURCE_DIR/<name>.txt becomes OUTPUT_DIR/<name>.rtf, a Polish page or
// with --english an English one. With --check nothing is written; the exit
// code is 1 when a page on disk differs from what its source gives. Without
// directories the generator works on the source tree it was built from: the
// Polish pages of pages/ and the English pages of pages/en/.

#include "Drawings.h"
#include "PageSource.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLocale>
#include <cstdio>
#include <exception>
#include <stdexcept>

namespace {

QByteArray ReadFile(const QString &Path)
{
    QFile file(Path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Cannot read " + Path.toStdString());
    return file.readAll();
}

void WriteFile(const QString &Path, const QByteArray &Bytes)
{
    QFile file(Path);
    if (!file.open(QIODevice::WriteOnly) || file.write(Bytes) != Bytes.size() || !file.flush())
        throw std::runtime_error("Cannot write " + Path.toStdString());
}

// Writes or checks the pages of one language; returns how many differ from
// their source.
int RunPageSet(const QDir &Source, const QDir &Output, PageLanguage Language, bool Check)
{
    const QStringList pages = Source.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
    if (pages.isEmpty())
        throw std::runtime_error("No page sources in " + Source.path().toStdString());
    if (!Check && !QDir().mkpath(Output.path()))
        throw std::runtime_error("Cannot create " + Output.path().toStdString());
    int differing = 0;
    for (const QString &page : pages) {
        const QString name = page.chopped(4) + QStringLiteral(".rtf");
        const QString text = QString::fromUtf8(ReadFile(Source.filePath(page)));
        const QByteArray rtf = BuildPage(text, Language, [Language](const QString &Picture) {
            return DrawPicture(Picture, Language);
        });
        const QString target = Output.filePath(name);
        const bool same = QFile::exists(target) && ReadFile(target) == rtf;
        if (Check) {
            if (!same) {
                std::printf("%s differs from its source\n", qPrintable(target));
                ++differing;
            }
        } else if (!same) {
            WriteFile(target, rtf);
            std::printf("wrote %s (%lld bytes)\n", qPrintable(target),
                        static_cast<long long>(rtf.size()));
        }
    }
    return differing;
}

int Run(const QStringList &Arguments)
{
    const bool check = Arguments.contains(QLatin1String("--check"));
    const bool english = Arguments.contains(QLatin1String("--english"));
    QStringList dirs = Arguments;
    dirs.removeAll(QLatin1String("--check"));
    dirs.removeAll(QLatin1String("--english"));
    if (dirs.size() != 0 && dirs.size() != 2) {
        std::fprintf(stderr, "usage: kiv-helpgen [--check] [--english] [SOURCE_DIR OUTPUT_DIR]\n");
        return 2;
    }

    // Fractional partition sizes in the schemes are written with a point.
    QLocale::setDefault(QLocale::c());
    RequireDrawingFonts();

    int differing = 0;
    if (dirs.isEmpty()) {
        const QDir source(QStringLiteral(KIV_HELPGEN_SOURCES));
        const QDir output(QStringLiteral(KIV_HELPGEN_OUTPUT));
        differing += RunPageSet(source, output, PageLanguage::Polish, check);
        differing +=
            RunPageSet(QDir(source.filePath(QStringLiteral("en"))),
                       QDir(output.filePath(QStringLiteral("en"))), PageLanguage::English, check);
    } else {
        differing += RunPageSet(QDir(dirs[0]), QDir(dirs[1]),
                                english ? PageLanguage::English : PageLanguage::Polish, check);
    }
    return differing == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    // The pictures need fonts, not a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    try {
        return Run(app.arguments().mid(1));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "kiv-helpgen: %s\n", error.what());
        return 2;
    }
}
