#include "EspIdfCheck.h"
#include "EspIdfTool.h"
#include "HexText.h"
#include "PageStore.h"
#include "PartitionMap.h"

#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cctype>
#include <utility>

namespace {

const QList<std::pair<const char *, HelpLanguage>> Languages = {
    {"pl", HelpLanguage::Polish},
    {"en", HelpLanguage::English},
};

// The Polish letters in code page 1250.
QChar Cp1250(unsigned char Byte)
{
    static const QHash<unsigned char, QChar> letters = {
        {0xB9, u'ą'}, {0xA5, u'Ą'}, {0xE6, u'ć'}, {0xC6, u'Ć'}, {0xEA, u'ę'}, {0xCA, u'Ę'},
        {0xB3, u'ł'}, {0xA3, u'Ł'}, {0xF1, u'ń'}, {0xD1, u'Ń'}, {0xF3, u'ó'}, {0xD3, u'Ó'},
        {0x9C, u'ś'}, {0x8C, u'Ś'}, {0x9F, u'ź'}, {0x8F, u'Ź'}, {0xBF, u'ż'}, {0xAF, u'Ż'},
    };
    return letters.value(Byte, QChar(QChar::ReplacementCharacter));
}

// The letters of code page 1252 from 0xA0 on, which are those of Latin-1.
QChar Cp1252(unsigned char Byte)
{
    return Byte >= 0xA0 ? QChar(Byte) : QChar(QChar::ReplacementCharacter);
}

bool StartsGroupToSkip(const QByteArray &Rtf, qsizetype Brace)
{
    for (const char *destination : {"\\fonttbl", "\\colortbl", "\\*", "\\pict"}) {
        if (Rtf.mid(Brace + 1).startsWith(destination))
            return true;
    }
    return false;
}

// The visible text of a page: \par ends a line, \'xx is a byte of the
// language's code page, the font and colour tables, pictures and
// destinations are skipped.
QString PageText(const QByteArray &Rtf, HelpLanguage Language)
{
    QString text;
    int depth = 0, skipFrom = 0;
    for (qsizetype i = 0; i < Rtf.size();) {
        const char c = Rtf[i];
        const bool shown = skipFrom == 0;
        if (c == '{') {
            ++depth;
            if (shown && StartsGroupToSkip(Rtf, i))
                skipFrom = depth;
            ++i;
        } else if (c == '}') {
            if (skipFrom == depth)
                skipFrom = 0;
            --depth;
            ++i;
        } else if (c == '\\' && QByteArray("\\{}").contains(Rtf[i + 1])) {
            if (shown)
                text += QLatin1Char(Rtf[i + 1]);
            i += 2;
        } else if (c == '\\' && Rtf[i + 1] == '\'') {
            if (shown) {
                const auto byte = static_cast<unsigned char>(Rtf.mid(i + 2, 2).toUInt(nullptr, 16));
                text += Language == HelpLanguage::English ? Cp1252(byte) : Cp1250(byte);
            }
            i += 4;
        } else if (c == '\\') {
            qsizetype end = i + 1;
            while (end < Rtf.size() && std::isalpha(static_cast<unsigned char>(Rtf[end])))
                ++end;
            const QByteArray word = Rtf.mid(i + 1, end - i - 1);
            while (end < Rtf.size() &&
                   (std::isdigit(static_cast<unsigned char>(Rtf[end])) || Rtf[end] == '-'))
                ++end;
            if (end < Rtf.size() && Rtf[end] == ' ')
                ++end;
            if (shown && word == "par")
                text += u'\n';
            i = end;
        } else {
            if (shown && c != '\r' && c != '\n')
                text += QLatin1Char(c);
            ++i;
        }
    }
    return text;
}

QByteArray Group(const QByteArray &Rtf, const QByteArray &Start)
{
    const qsizetype from = Rtf.indexOf("{" + Start);
    int depth = 0;
    for (qsizetype i = from; from >= 0 && i < Rtf.size(); ++i) {
        if (Rtf[i] == '\\')
            ++i;
        else if (Rtf[i] == '{')
            ++depth;
        else if (Rtf[i] == '}' && --depth == 0)
            return Rtf.mid(from, i - from + 1);
    }
    return QByteArray();
}

struct Font
{
    int Number, Charset;
    QString Name;
};

QList<Font> FontTable(const QByteArray &Rtf)
{
    static const QRegularExpression entry(
        QStringLiteral("\\{\\\\f(\\d+)\\\\f[a-z]+\\\\fcharset(\\d+) ([^;]+);\\}"));
    QList<Font> fonts;
    const QString table = QString::fromLatin1(Group(Rtf, "\\fonttbl"));
    for (const QRegularExpressionMatch &m : entry.globalMatch(table))
        fonts.append({m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3)});
    return fonts;
}

// The colour table's entries; entry 0 is the "auto" colour.
QList<QColor> ColourTable(const QByteArray &Rtf)
{
    static const QRegularExpression entry(
        QStringLiteral("^\\\\red(\\d+)\\\\green(\\d+)\\\\blue(\\d+)$"));
    QList<QColor> colours;
    QByteArray table = Group(Rtf, "\\colortbl");
    table = table.mid(10, table.size() - 11).trimmed();
    for (const QByteArray &item : table.split(';')) {
        const QRegularExpressionMatch m = entry.match(QString::fromLatin1(item.trimmed()));
        colours.append(m.hasMatch() ? QColor(m.captured(1).toInt(), m.captured(2).toInt(),
                                             m.captured(3).toInt())
                                    : QColor());
    }
    colours.removeLast(); // after the last ';'
    return colours;
}

// What comes after the font and colour tables.
QByteArray Body(const QByteArray &Rtf)
{
    const QByteArray colours = Group(Rtf, "\\colortbl");
    return Rtf.mid(Rtf.indexOf(colours) + colours.size());
}

// The last value of a control word before Position, or Default.
int LastValue(const QByteArray &Body, const char *Word, qsizetype Position, int Default)
{
    const QRegularExpression word(QStringLiteral("\\\\%1(\\d+)(?![0-9])").arg(Word));
    int value = Default;
    for (const QRegularExpressionMatch &m : word.globalMatch(QString::fromLatin1(Body))) {
        if (m.capturedStart() >= Position)
            break;
        value = m.captured(1).toInt();
    }
    return value;
}

// Control words and white space only.
bool NoText(const QByteArray &Rtf)
{
    static const QRegularExpression controls(QStringLiteral("\\\\[a-z]+-?\\d* ?|\\s"));
    return QString::fromLatin1(Rtf).remove(controls).isEmpty();
}

const QColor LightGreen(128, 255, 128);

QByteArray Page(HelpLanguage Language, int Index)
{
    QIODevice *stream = Index < 0 ? IntroPage(Language).StreamByName("rurl_png_rtf.txt")
                                  : HelpPageStore(Language).Stream(Index);
    return stream->readAll();
}

struct Report
{
    QString Csv, Map;
};

// The CSV table that a page shows (from its "# Name" header to the next empty
// line) and the map report below it (from its top border to its summary).
Report ReportOn(const QString &Text)
{
    const QStringList lines = Text.split(u'\n');
    qsizetype at = 0;
    while (at < lines.size() && !lines[at].startsWith(QLatin1String("# Name")))
        ++at;
    QStringList csv;
    for (; at < lines.size() && !lines[at].trimmed().isEmpty(); ++at)
        csv << lines[at];
    while (at < lines.size() && !lines[at].startsWith(QLatin1String("+====")))
        ++at;
    QStringList map;
    for (; at < lines.size(); ++at) {
        map << lines[at];
        if (lines[at].contains(QLatin1String("***[ FLASH size:")))
            break;
    }
    return {csv.join(QLatin1String("\r\n")) + QLatin1String("\r\n"),
            map.join(QLatin1String("\r\n")) + QLatin1String("\r\n")};
}

// One row for each language, in a column "language".
void AddLanguageRows()
{
    QTest::addColumn<HelpLanguage>("language");
    for (const auto &[code, language] : Languages)
        QTest::newRow(code) << language;
}

// ESP-IDF builds for a 2 MB flash until the project sets another size.
constexpr qint64 DefaultFlashBytes = 2 << 20;

// Where the table of a page's CSV ends, 0 for a page without one.
qint64 TableEnd(const QString &Csv)
{
    qint64 end = 0;
    for (const QString &line : Csv.trimmed().split(QLatin1String("\r\n")).mid(1)) {
        const QStringList fields = line.split(u',');
        if (fields.size() < 5)
            continue;
        const qint64 offset = ParseHex32(fields[3].trimmed().mid(2)).value_or(0);
        const qint64 size = ParseHex32(fields[4].trimmed().mid(2)).value_or(0);
        end = std::max(end, offset + size);
    }
    return end;
}

// The smallest flash size of ESP-IDF's choice that holds Bytes.
int FlashMBFor(qint64 Bytes)
{
    int megabytes = 1;
    while (qint64{megabytes} << 20 < Bytes)
        megabytes *= 2;
    return megabytes;
}

} // namespace

class TestHelpPages : public QObject
{
    Q_OBJECT

private slots:
    void rtfTraits_data()
    {
        QTest::addColumn<HelpLanguage>("language");
        QTest::addColumn<int>("index");
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<bool>("text");
        QTest::addColumn<bool>("aptos");
        QTest::addColumn<bool>("listing");
        const QSize none;
        for (const auto &[code, language] : Languages) {
            const auto row = [&, code = code](const char *Name) -> QTestData & {
                return QTest::addRow("%s %s", code, Name) << language;
            };
            row("0 flash diagram") << 0 << none << true << false << false;
            row("1 flash map drawing") << 1 << QSize(468, 343) << false << false << false;
            row("2 partition table") << 2 << none << true << false << false;
            row("3 first sector") << 3 << none << true << false << false;
            row("4 single factory") << 4 << QSize(461, 74) << true << true << false;
            row("5 size warning") << 5 << QSize(518, 147) << false << false << false;
            row("6 single factory large") << 6 << QSize(449, 74) << true << false << false;
            row("7 factory and two OTA") << 7 << QSize(457, 72) << true << true << false;
            row("8 OTA states") << 8 << QSize(874, 509) << false << false << false;
            row("9 custom CSV") << 9 << QSize(465, 102) << true << false << false;
            row("10 CMakeLists") << 10 << none << true << true << true;
            row("11 good build") << 11 << QSize(470, 424) << false << false << false;
            row("12 failed build") << 12 << QSize(467, 187) << true << false << false;
            row("intro") << -1 << QSize(222, 151) << false << false << false;
        }
    }
    void rtfTraits()
    {
        QFETCH(HelpLanguage, language);
        QFETCH(int, index);
        QFETCH(QSize, picture);
        QFETCH(bool, text);
        QFETCH(bool, aptos);
        QFETCH(bool, listing);
        const QByteArray rtf = Page(language, index);
        const bool english = language == HelpLanguage::English;

        // Polish pages are written in code page 1250 for Polish, English ones
        // in code page 1252 for English (United States).
        QVERIFY(rtf.startsWith(english
                                   ? "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat\\deflang1033"
                                   : "{\\rtf1\\ansi\\ansicpg1250\\deff0\\nouicompat\\deflang1045"));
        // Letters beyond ASCII travel as \'xx escapes: the page is 7-bit text.
        QVERIFY(std::all_of(rtf.begin(), rtf.end(), [](char c) { return c > 0; }));

        const QList<Font> fonts = FontTable(rtf);
        QMap<QString, int> charsets;
        int aptosNumber = -1;
        for (const Font &font : fonts) {
            charsets.insert(font.Name, font.Charset);
            if (font.Name == QLatin1String("Aptos"))
                aptosNumber = font.Number;
        }
        const int charset = english ? 0 : 238;
        QMap<QString, int> expectedCharsets = {{"Consolas", charset}};
        if (listing)
            expectedCharsets.insert("Courier New", charset);
        if (aptos)
            expectedCharsets.insert("Aptos", 0);
        QCOMPARE(charsets, expectedCharsets);
        QCOMPARE(fonts.size(), expectedCharsets.size());

        const QByteArray body = Body(rtf);
        QSet<int> sizes;
        static const QRegularExpression fontSize(QStringLiteral("\\\\fs(\\d+)"));
        for (const QRegularExpressionMatch &m : fontSize.globalMatch(QString::fromLatin1(body)))
            sizes.insert(m.captured(1).toInt());
        QSet<int> allowed = {18};
        if (listing)
            allowed.insert(20);
        if (aptos)
            allowed.insert(22);
        QStringList used;
        for (const int size : sizes)
            used << QStringLiteral("\\fs%1").arg(size);
        used.sort();
        QVERIFY2(allowed.contains(sizes), qPrintable(used.join(u' ')));

        // Aptos sets exactly one paragraph end, 11 pt, with no text.
        if (aptos) {
            const QByteArray word = "\\f" + QByteArray::number(aptosNumber);
            const QRegularExpression use(QStringLiteral("\\\\f%1(?![0-9])").arg(aptosNumber));
            QCOMPARE(QString::fromLatin1(body).count(use), 1);
            const qsizetype from = body.indexOf(word);
            const qsizetype par = body.indexOf("\\par", from);
            QVERIFY(NoText(body.mid(from, par - from)));
            QCOMPARE(LastValue(body, "fs", par, 18), 22);
        }

        const QList<QColor> colours = ColourTable(rtf);
        QVERIFY(colours.size() >= 2 && colours.size() <= 10);
        QVERIFY(!colours[0].isValid());
        QVERIFY(colours.indexOf(LightGreen) > 0);

        // The page closes with an empty paragraph in light green.
        const qsizetype lastPar = body.lastIndexOf("\\par");
        const qsizetype parBefore = body.lastIndexOf("\\par", lastPar - 1);
        QVERIFY(lastPar > 0);
        QVERIFY(NoText(body.mid(parBefore + 4, lastPar - parBefore - 4)));
        QCOMPARE(body.mid(lastPar + 4).trimmed(), QByteArray("}"));
        QCOMPARE(colours.value(LastValue(body, "cf", lastPar, 0)), LightGreen);

        const QString shown = PageText(rtf, language);
        QCOMPARE(!shown.trimmed().isEmpty(), text);

        static const QRegularExpression pict(
            QStringLiteral("\\{\\\\pict((?:\\\\[a-z]+-?\\d*)+)\\s+([0-9a-f\\s]+)\\}"));
        const QString all = QString::fromLatin1(rtf);
        QCOMPARE(all.count(QLatin1String("{\\pict")), picture.isValid() ? 1 : 0);
        if (!picture.isValid())
            return;
        const QRegularExpressionMatch m = pict.match(all);
        QVERIFY(m.hasMatch());
        const QString words = m.captured(1);
        const auto value = [&](const char *name) {
            const QRegularExpression word(QStringLiteral("\\\\%1(\\d+)").arg(name));
            return word.match(words).captured(1).toInt();
        };
        QVERIFY(words.startsWith(QLatin1String("\\pngblip")));
        QCOMPARE(words.count(QLatin1String("blip")), 1);
        QCOMPARE(QSize(value("picwgoal"), value("pichgoal")), picture * 15);
        QCOMPARE(value("picw"), qRound(picture.width() * 2540.0 / 96.0));
        QCOMPARE(value("pich"), qRound(picture.height() * 2540.0 / 96.0));

        const QByteArray png =
            QByteArray::fromHex(m.captured(2).remove(QRegularExpression("\\s")).toLatin1());
        QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
        QCOMPARE(png.mid(12, 4), QByteArray("IHDR"));
        QCOMPARE(int(png[24]), 8); // bits per sample
        QCOMPARE(int(png[25]), 2); // red, green and blue, no alpha
        const QImage image = QImage::fromData(png, "PNG");
        QCOMPARE(image.size(), picture);
        QVERIFY(!image.hasAlphaChannel());
    }

    void lettersAreInThePagesCodePage_data()
    {
        QTest::addColumn<HelpLanguage>("language");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("custom");
        QTest::newRow("pl") << HelpLanguage::Polish << "Pamięć Flash ESP32"
                            << "Własna tablica partycji";
        QTest::newRow("en") << HelpLanguage::English << "ESP32 flash memory"
                            << "Your own partition table";
    }
    void lettersAreInThePagesCodePage()
    {
        QFETCH(HelpLanguage, language);
        QFETCH(QString, first);
        QFETCH(QString, custom);
        QVERIFY(PageText(Page(language, 0), language).contains(first));
        QVERIFY(PageText(Page(language, 9), language).contains(custom));
        for (int i = 0; i < 13; ++i)
            QVERIFY(!PageText(Page(language, i), language)
                         .contains(QChar(QChar::ReplacementCharacter)));
    }

    void mapReportsAreTheProgramsOwn_data()
    {
        QTest::addColumn<HelpLanguage>("language");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("freeKB");
        QTest::addColumn<QString>("builtIn");
        QTest::addColumn<bool>("alignmentNotes");
        QTest::addColumn<bool>("refusedByEspIdf");
        for (const auto &[code, language] : Languages) {
            const auto row = [&, code = code](const char *Name) -> QTestData & {
                return QTest::addRow("%s %s", code, Name) << language;
            };
            // The built-in tables of ESP-IDF where the page shows one.
            row("single factory app, no OTA")
                << 4 << 3008
                << "nvs 0x009000 0x006000, phy_init 0x00F000 0x001000, factory 0x010000 0x100000"
                << false << false;
            row("single factory app (large), no OTA")
                << 6 << 2532
                << "nvs 0x009000 0x006000, phy_init 0x00F000 0x001000, factory 0x010000 0x177000"
                << false << false;
            row("factory app, two OTA definitions")
                << 7 << 960
                << "nvs 0x009000 0x004000, otadata 0x00D000 0x002000, phy_init 0x00F000 0x001000, "
                   "factory 0x010000 0x100000, ota_0 0x110000 0x100000, ota_1 0x210000 0x100000"
                << true << false;
            row("custom CSV, three apps of 0x11999A") << 9 << 89 << QString() << true << true;
        }
    }
    void mapReportsAreTheProgramsOwn()
    {
        QFETCH(HelpLanguage, language);
        QFETCH(int, index);
        QFETCH(int, freeKB);
        QFETCH(QString, builtIn);
        QFETCH(bool, alignmentNotes);
        QFETCH(bool, refusedByEspIdf);
        const QString text = PageText(Page(language, index), language);
        const Report report = ReportOn(text);

        QCOMPARE(report.Map, BuildPartitionMap(report.Csv, 1));
        QVERIFY(report.Map.endsWith(
            QStringLiteral("***[ FLASH size: 4 MB,    FREE: %1 KB ]***\r\n").arg(freeKB)));

        // The table keeps the ESP-IDF rules: apps on 64 KB boundaries, no
        // overlaps, everything inside the 4 MB chip, after the table at 0x8000.
        QStringList rows;
        qint64 end = 0x9000;
        for (const QString &line : report.Csv.trimmed().split(QLatin1String("\r\n")).mid(1)) {
            const QStringList fields = line.split(u',');
            const QString name = fields[0].trimmed();
            const int offset = ParseHex32(fields[3].trimmed().mid(2)).value_or(-1);
            const int size = ParseHex32(fields[4].trimmed().mid(2)).value_or(-1);
            QVERIFY2(offset >= end, qPrintable(name));
            if (fields[1].trimmed() == QLatin1String("app"))
                QCOMPARE(offset % 0x10000, 0);
            end = qint64{offset} + size;
            rows << name + u' ' + FormatHex6(offset) + u' ' + FormatHex6(size);
        }
        QVERIFY(end <= 4 << 20);
        if (!builtIn.isEmpty())
            QCOMPARE(rows.join(QLatin1String(", ")), builtIn);

        // Where the page works the alignment out, it ends at the report's figure.
        const QRegularExpression freeNote(
            QStringLiteral("%1: .* = (\\d+) KB\\n")
                .arg(language == HelpLanguage::English ? "free" : "wolne"));
        const QRegularExpressionMatch note = freeNote.match(text);
        QCOMPARE(note.hasMatch(), alignmentNotes);
        if (alignmentNotes)
            QCOMPARE(note.captured(1).toInt(), freeKB);

        // ESP-IDF takes the table, or the page quotes the program's words on
        // its refusal.
        QStringList refusals;
        for (const EspIdfFinding &finding :
             CheckForEspIdf(report.Csv.trimmed().split(QLatin1String("\r\n")), 4 << 20)) {
            if (finding.kind == EspIdfFinding::Kind::Refused)
                refusals << finding.message;
        }
        QCOMPARE(!refusals.isEmpty(), refusedByEspIdf);
        if (refusedByEspIdf) {
            const QString quoted =
                QLatin1String("ESP-IDF refuses: ") + refusals.first().section(" bytes", 0, 0);
            QVERIFY2(text.contains(quoted), qPrintable(quoted));
        }
    }

    // A table beyond ESP-IDF's default 2 MB stops the build until the
    // project's flash size is set, so every page that shows one says where.
    void bigTablesNameTheFlashSize_data() { AddLanguageRows(); }
    void bigTablesNameTheFlashSize()
    {
        QFETCH(HelpLanguage, language);
        QList<int> pages;
        for (int index = 0; index < 13; ++index) {
            const QString text = PageText(Page(language, index), language);
            const qint64 end = TableEnd(ReportOn(text).Csv);
            if (end <= DefaultFlashBytes)
                continue;
            pages << index;
            const QString setting =
                QStringLiteral("CONFIG_ESPTOOLPY_FLASHSIZE_%1MB=y").arg(FlashMBFor(end));
            QVERIFY2(text.contains(QLatin1String("Serial flasher config -> Flash size")),
                     qPrintable(QString::number(index)));
            QVERIFY2(text.contains(setting) && text.contains(QLatin1String("sdkconfig.defaults")),
                     qPrintable(QStringLiteral("%1: %2").arg(index).arg(setting)));
        }
        QCOMPARE(pages, (QList<int>{7, 9}));
    }

    // Where ESP-IDF's tool stops the build of a page's table on ESP-IDF's
    // default 2 MB flash, the page quotes what the tool prints.
    void refusedTablesQuoteTheToolsMessage_data() { AddLanguageRows(); }
    void refusedTablesQuoteTheToolsMessage()
    {
        QFETCH(HelpLanguage, language);
        ESPIDF_PART_TOOL_OR_SKIP(tool);
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());

        QList<int> refused;
        for (int index = 0; index < 13; ++index) {
            const QString text = PageText(Page(language, index), language);
            const Report report = ReportOn(text);
            if (TableEnd(report.Csv) == 0)
                continue;
            QFile csv(scratch.filePath(QStringLiteral("partitions.csv")));
            QVERIFY(csv.open(QIODevice::WriteOnly));
            csv.write(report.Csv.toUtf8());
            csv.close();

            // The tool as ESP-IDF's build runs it, on the flash size of a new project.
            QProcess python;
            python.start(QStringLiteral("python3"),
                         {tool, QStringLiteral("-q"), QStringLiteral("--offset"),
                          QStringLiteral("0x8000"), QStringLiteral("--flash-size"),
                          QStringLiteral("2MB"), csv.fileName(),
                          scratch.filePath(QStringLiteral("partition-table.bin"))});
            QVERIFY(python.waitForFinished(60000));
            if (python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0)
                continue;
            refused << index;
            const QString message = QString::fromUtf8(python.readAllStandardError()).simplified();
            QVERIFY2(!message.isEmpty(), qPrintable(QString::number(index)));
            QVERIFY2(text.simplified().contains(message),
                     qPrintable(QStringLiteral("%1: %2").arg(index).arg(message)));
        }
        QCOMPARE(refused, (QList<int>{7, 9}));
    }
};

QTEST_MAIN(TestHelpPages)
#include "tst_helppages.moc"
