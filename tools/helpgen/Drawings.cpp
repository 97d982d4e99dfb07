#include "Drawings.h"

#include "HexText.h"
#include "PartitionTable.h"
#include "Schemes.h"

#include <QFontInfo>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <functional>
#include <stdexcept>

namespace {

const QString Sans = QStringLiteral("DejaVu Sans");
const QString Mono = QStringLiteral("DejaVu Sans Mono");

QFont Font(const QString &Family, int Pixels, bool Bold = false)
{
    QFont font(Family);
    font.setPixelSize(Pixels);
    font.setBold(Bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// A painter on a fresh RGB image filled with Ground.
struct Canvas
{
    Canvas(QSize Size, const QColor &Ground) : Image(Size, QImage::Format_RGB32)
    {
        Image.fill(Ground);
        Painter.begin(&Image);
        Painter.setRenderHint(QPainter::Antialiasing);
        Painter.setRenderHint(QPainter::TextAntialiasing);
    }
    QImage Finish()
    {
        Painter.end();
        return Image;
    }
    void Text(const QRectF &Box, int Flags, const QString &Text, const QColor &Colour,
              const QFont &Font)
    {
        Painter.setFont(Font);
        Painter.setPen(Colour);
        Painter.drawText(Box, Flags, Text);
    }
    void Block(const QRectF &Box, const QColor &Fill, const QColor &Edge, qreal Width = 1.0)
    {
        Painter.setPen(QPen(Edge, Width));
        Painter.setBrush(Fill);
        Painter.drawRect(Box);
        Painter.setBrush(Qt::NoBrush);
    }
    QImage Image;
    QPainter Painter;
};

QString SizeText(int Bytes)
{
    if (Bytes % (1 << 20) == 0)
        return QStringLiteral("%1 MB").arg(Bytes >> 20);
    return QStringLiteral("%1 KB").arg(Bytes / 1024);
}

// A flash layout from offset 0 down to the end of a 4 MB chip.
QImage FlashMap(QSize Size, PageLanguage Language)
{
    struct Area
    {
        QString Name, Kind;
        int Offset, Bytes, Height;
        QColor Fill;
        bool Free = false;
    };
    const QList<SchemeRow> rows = SchemeRows(QStringLiteral("single_factory"));
    const SchemeRow &nvs = rows[0], &phy = rows[1], &factory = rows[2];
    const int storage = AlignUp(factory.Offset + factory.Size, 0x10000);
    const int storageBytes = 1 << 20;
    const int free = storage + storageBytes;
    const QList<Area> areas = {
        {Localized(Language, QStringLiteral("bootloader + tablica partycji"),
                   QStringLiteral("bootloader + partition table")),
         QString(), 0, nvs.Offset, 26, QColor(205, 205, 205)},
        {nvs.Name, QStringLiteral("data, nvs"), nvs.Offset, nvs.Size, 28, QColor(255, 214, 102)},
        {phy.Name, QStringLiteral("data, phy"), phy.Offset, phy.Size, 24, QColor(255, 176, 128)},
        {factory.Name,
         Localized(Language, QStringLiteral("app, factory: aplikacja"),
                   QStringLiteral("app, factory: application")),
         factory.Offset, factory.Size, 70, QColor(128, 192, 255)},
        {QStringLiteral("storage"),
         Localized(Language, QStringLiteral("data, spiffs: pliki"),
                   QStringLiteral("data, spiffs: files")),
         storage, storageBytes, 70, QColor(144, 222, 144)},
        {Localized(Language, QStringLiteral("wolne"), QStringLiteral("free")), QString(), free,
         SchemeFlashBytes - free, 52, QColor(255, 255, 255), true},
    };

    Canvas c(Size, Qt::white);
    c.Text(QRectF(0, 6, Size.width(), 24), Qt::AlignCenter,
           Localized(Language, QStringLiteral("Mapa pamięci Flash 4 MB (przykład)"),
                     QStringLiteral("4 MB flash memory map (example)")),
           Qt::black, Font(Sans, 15, true));
    const QColor grey(110, 110, 110);
    const QFont small = Font(Sans, 11);
    c.Text(QRectF(10, 34, 94, 16), Qt::AlignRight | Qt::AlignVCenter,
           Localized(Language, QStringLiteral("adres"), QStringLiteral("offset")), grey, small);
    c.Text(QRectF(112, 34, 228, 16), Qt::AlignCenter,
           Localized(Language, QStringLiteral("partycja"), QStringLiteral("partition")), grey,
           small);
    c.Text(QRectF(350, 34, 110, 16), Qt::AlignLeft | Qt::AlignVCenter,
           Localized(Language, QStringLiteral("rozmiar"), QStringLiteral("size")), grey, small);

    qreal y = 54;
    for (const Area &area : areas) {
        const QRectF box(112, y, 228, area.Height);
        if (area.Free) {
            c.Painter.setPen(QPen(QColor(160, 160, 160), 1));
            c.Painter.setBrush(QBrush(QColor(215, 215, 215), Qt::BDiagPattern));
            c.Painter.drawRect(box);
            c.Painter.setBrush(Qt::NoBrush);
        } else {
            c.Block(box, area.Fill, QColor(60, 60, 60));
        }
        if (area.Kind.isEmpty()) {
            c.Text(box, Qt::AlignCenter, area.Name, Qt::black, Font(Sans, 12, true));
        } else if (area.Height < 40) {
            // Thin blocks carry name and kind on one line.
            const qreal middle = box.center().x();
            c.Text(QRectF(box.left(), box.top(), middle - box.left() - 4, box.height()),
                   Qt::AlignRight | Qt::AlignVCenter, area.Name, Qt::black, Font(Sans, 13, true));
            c.Text(QRectF(middle + 4, box.top(), box.right() - middle - 4, box.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, area.Kind, QColor(40, 40, 40), Font(Sans, 10));
        } else {
            c.Text(box.adjusted(0, 0, 0, -box.height() / 2 - 1), Qt::AlignHCenter | Qt::AlignBottom,
                   area.Name, Qt::black, Font(Sans, 13, true));
            c.Text(box.adjusted(0, box.height() / 2 + 3, 0, 0), Qt::AlignHCenter | Qt::AlignTop,
                   area.Kind, QColor(40, 40, 40), Font(Sans, 10));
        }
        c.Text(QRectF(4, y - 8, 100, 16), Qt::AlignRight | Qt::AlignVCenter,
               FormatHex6(area.Offset), QColor(0, 0, 150), Font(Mono, 12));
        c.Text(QRectF(350, y, 112, area.Height), Qt::AlignLeft | Qt::AlignVCenter,
               SizeText(area.Bytes), Qt::black, Font(Sans, 12, true));
        y += area.Height;
    }
    c.Text(QRectF(4, y - 8, 100, 16), Qt::AlignRight | Qt::AlignVCenter,
           FormatHex6(SchemeFlashBytes), QColor(0, 0, 150), Font(Mono, 12));
    c.Text(QRectF(112, y + 1, 228, 14), Qt::AlignCenter,
           Localized(Language, QStringLiteral("(wysokości bloków nie w skali)"),
                     QStringLiteral("(block heights not to scale)")),
           grey, Font(Sans, 10));
    return c.Finish();
}

// The project configuration menu in its terminal colours, with the
// "Partition Table" submenu open and its first entry selected.
QImage ConfigMenu(QSize Size, const QStringList &Items)
{
    const QColor screen(0, 0, 160);
    Canvas c(Size, screen);
    const QFont font = Font(Mono, 11);
    c.Text(QRectF(8, 2, Size.width() - 16, 15), Qt::AlignLeft | Qt::AlignVCenter,
           QStringLiteral("(Top) > Partition Table"), Qt::white, font);

    const QRectF box(6, 18, Size.width() - 16, Size.height() - 24);
    c.Painter.fillRect(box.translated(4, 3), Qt::black);
    c.Painter.fillRect(box, QColor(192, 192, 192));
    c.Painter.setPen(Qt::white);
    c.Painter.drawLine(box.topLeft(), box.topRight());
    c.Painter.drawLine(box.topLeft(), box.bottomLeft());
    c.Painter.setPen(QColor(96, 96, 96));
    c.Painter.drawLine(box.bottomLeft(), box.bottomRight());
    c.Painter.drawLine(box.topRight(), box.bottomRight());

    qreal y = box.top() + 4;
    for (qsizetype i = 0; i < Items.size(); ++i) {
        const QRectF row(box.left() + 4, y, box.width() - 8, 14);
        const bool selected = i == 0;
        if (selected)
            c.Painter.fillRect(row, screen);
        c.Text(row.adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, Items[i],
               selected ? Qt::white : Qt::black, font);
        y += 14;
    }
    return c.Finish();
}

QImage MenuSingle(QSize Size, PageLanguage)
{
    return ConfigMenu(Size,
                      {QStringLiteral("Partition Table (Single factory app, no OTA)  --->"),
                       QStringLiteral("(0x8000) Offset of partition table"),
                       QStringLiteral("[*] Generate an MD5 checksum for the partition table")});
}

QImage MenuLarge(QSize Size, PageLanguage)
{
    return ConfigMenu(Size,
                      {QStringLiteral("Partition Table (Single factory app (large), no OTA)  --->"),
                       QStringLiteral("(0x8000) Offset of partition table"),
                       QStringLiteral("[*] Generate an MD5 checksum for the partition table")});
}

QImage MenuTwoOta(QSize Size, PageLanguage)
{
    return ConfigMenu(Size,
                      {QStringLiteral("Partition Table (Factory app, two OTA definitions)  --->"),
                       QStringLiteral("(0x8000) Offset of partition table"),
                       QStringLiteral("[*] Generate an MD5 checksum for the partition table")});
}

QImage MenuCustom(QSize Size, PageLanguage)
{
    return ConfigMenu(Size,
                      {QStringLiteral("Partition Table (Custom partition table CSV)  --->"),
                       QStringLiteral("(partitions.csv) Custom partition CSV file"),
                       QStringLiteral("(0x8000) Offset of partition table"),
                       QStringLiteral("[*] Generate an MD5 checksum for the partition table")});
}

// The warning that the application image leaves less than 30 % of its
// partition free, with the offer to enlarge the partition.
QImage SizeWarning(QSize Size, PageLanguage)
{
    const int partitionKB = 1024;
    const int imageKB = 838;
    const int freeKB = partitionKB - imageKB;

    Canvas c(Size, QColor(240, 240, 240));
    const QRectF frame(0.5, 0.5, Size.width() - 1, Size.height() - 1);
    c.Painter.fillRect(QRectF(0, 0, Size.width(), 28), QColor(255, 255, 255));
    c.Painter.setPen(QColor(200, 200, 200));
    c.Painter.drawLine(QPointF(0, 28.5), QPointF(Size.width(), 28.5));
    c.Painter.setPen(QColor(120, 120, 120));
    c.Painter.drawRect(frame);
    c.Text(QRectF(12, 0, 300, 28), Qt::AlignLeft | Qt::AlignVCenter,
           QStringLiteral("Application partition size"), Qt::black, Font(Sans, 12));
    c.Painter.setPen(QPen(QColor(60, 60, 60), 1.5));
    c.Painter.drawLine(QPointF(Size.width() - 24, 9), QPointF(Size.width() - 14, 19));
    c.Painter.drawLine(QPointF(Size.width() - 14, 9), QPointF(Size.width() - 24, 19));

    QPainterPath triangle;
    triangle.moveTo(42, 42);
    triangle.lineTo(64, 82);
    triangle.lineTo(20, 82);
    triangle.closeSubpath();
    c.Painter.setPen(QPen(QColor(176, 128, 0), 2));
    c.Painter.setBrush(QColor(255, 204, 0));
    c.Painter.drawPath(triangle);
    c.Painter.setBrush(Qt::NoBrush);
    c.Text(QRectF(20, 50, 44, 32), Qt::AlignCenter, QStringLiteral("!"), Qt::black,
           Font(Sans, 22, true));

    const QFont text = Font(Sans, 12);
    c.Text(QRectF(80, 40, 430, 18), Qt::AlignLeft | Qt::AlignVCenter,
           QStringLiteral("Less than 30 % of the application partition is free."), Qt::black,
           Font(Sans, 12, true));
    c.Text(QRectF(80, 60, 430, 18), Qt::AlignLeft | Qt::AlignVCenter,
           QStringLiteral("factory (%1 KB): image %2 KB, free %3 KB (%4 %).")
               .arg(partitionKB)
               .arg(imageKB)
               .arg(freeKB)
               .arg(freeKB * 100 / partitionKB),
           Qt::black, text);
    c.Text(QRectF(80, 80, 430, 18), Qt::AlignLeft | Qt::AlignVCenter,
           QStringLiteral("Enlarge the partition in the partition table now?"), Qt::black, text);

    const QRectF enlarge(Size.width() - 250, Size.height() - 38, 136, 26);
    const QRectF later(Size.width() - 104, Size.height() - 38, 92, 26);
    c.Block(enlarge, QColor(225, 238, 252), QColor(0, 120, 215), 2);
    c.Block(later, QColor(253, 253, 253), QColor(173, 173, 173));
    c.Text(enlarge, Qt::AlignCenter, QStringLiteral("Enlarge partition"), Qt::black, text);
    c.Text(later, Qt::AlignCenter, QStringLiteral("Not now"), Qt::black, text);
    return c.Finish();
}

// Four flash maps side by side: the factory state and the states after the
// first, second and third OTA update. The OTA data entry selects the slot:
// ota_seq 1 boots ota_0, 2 boots ota_1, 3 boots ota_0 again.
QImage OtaStates(QSize Size, PageLanguage Language)
{
    struct State
    {
        QString Title, Note, Seq;
        int Boot; // 0 factory, 1 ota_0, 2 ota_1
        QString Slots[3];
        int Written; // the slot the update wrote, -1 for none
    };
    const auto say = [Language](const char *Polish, const char *English) {
        return Localized(Language, QString::fromUtf8(Polish), QString::fromUtf8(English));
    };
    const QString empty = say("pusty", "empty");
    const auto app = [&](int Version) { return say("program v%1", "app v%1").arg(Version); };
    const QList<State> states = {
        {say("1. Stan fabryczny", "1. Factory state"),
         say("wgrany przez USB", "flashed over USB"),
         say("pusta (0xFF)", "erased (0xFF)"),
         0,
         {app(1), empty, empty},
         -1},
        {say("2. Po 1. aktualizacji", "2. After update 1"),
         say("OTA zapisuje ota_0", "OTA writes ota_0"),
         QStringLiteral("ota_seq = 1"),
         1,
         {app(1), app(2), empty},
         1},
        {say("3. Po 2. aktualizacji", "3. After update 2"),
         say("OTA zapisuje ota_1", "OTA writes ota_1"),
         QStringLiteral("ota_seq = 2"),
         2,
         {app(1), app(2), app(3)},
         2},
        {say("4. Po 3. aktualizacji", "4. After update 3"),
         say("OTA znów zapisuje ota_0", "OTA writes ota_0 again"),
         QStringLiteral("ota_seq = 3"),
         1,
         {app(1), app(4), app(3)},
         1},
    };
    const QString slotNames[3] = {QStringLiteral("factory"), QStringLiteral("ota_0"),
                                  QStringLiteral("ota_1")};

    Canvas c(Size, Qt::white);
    c.Text(QRectF(0, 6, Size.width(), 28), Qt::AlignCenter,
           say("Aktualizacje OTA: który program startuje?", "OTA updates: which app boots?"),
           Qt::black, Font(Sans, 17, true));
    const QColor edge(60, 60, 60);
    const QColor arrow(210, 0, 0);
    for (qsizetype column = 0; column < states.size(); ++column) {
        const State &state = states[column];
        const qreal x = 15 + column * 218;
        c.Text(QRectF(x, 42, 190, 18), Qt::AlignHCenter | Qt::AlignVCenter, state.Title, Qt::black,
               Font(Sans, 13, true));
        c.Text(QRectF(x, 60, 190, 16), Qt::AlignHCenter | Qt::AlignVCenter,
               QStringLiteral("(%1)").arg(state.Note), QColor(90, 90, 90), Font(Sans, 11));

        const qreal left = x + 8, width = 144;
        qreal y = 86;
        auto area = [&](const QString &Name, qreal Height, const QColor &Fill) {
            const QRectF box(left, y, width, Height);
            c.Block(box, Fill, edge);
            c.Text(box, Qt::AlignCenter, Name, Qt::black, Font(Sans, 11));
            y += Height;
            return box;
        };
        area(QStringLiteral("bootloader"), 26, QColor(205, 205, 205));
        area(say("tablica partycji", "partition table"), 22, QColor(205, 205, 205));
        area(QStringLiteral("nvs"), 22, QColor(255, 236, 170));
        const QRectF otadata(left, y, width, 44);
        c.Block(otadata, QColor(255, 200, 120), edge);
        c.Text(otadata.adjusted(0, 4, 0, -22), Qt::AlignCenter, QStringLiteral("otadata"),
               Qt::black, Font(Sans, 12, true));
        c.Text(otadata.adjusted(0, 22, 0, -4), Qt::AlignCenter, state.Seq, QColor(120, 0, 0),
               Font(Mono, 11));
        y += 44;
        area(QStringLiteral("phy_init"), 22, QColor(255, 236, 170));

        QRectF slotBoxes[3];
        for (int slot = 0; slot < 3; ++slot) {
            const QRectF box(left, y, width, 80);
            const bool boots = slot == state.Boot;
            const bool filled = state.Slots[slot] != empty;
            c.Block(box,
                    boots    ? QColor(140, 225, 140)
                    : filled ? QColor(205, 228, 255)
                             : Qt::white,
                    boots ? QColor(0, 130, 0) : edge, boots ? 3 : 1);
            c.Text(box.adjusted(0, 10, 0, -50), Qt::AlignCenter, slotNames[slot], Qt::black,
                   Font(Sans, 13, true));
            const QString content =
                state.Slots[slot] + (slot == state.Written ? say(" (nowy)", " (new)") : QString());
            c.Text(box.adjusted(0, 32, 0, -28), Qt::AlignCenter, content,
                   filled ? Qt::black : QColor(140, 140, 140), Font(Sans, 11));
            if (boots)
                c.Text(box.adjusted(0, 54, 0, -6), Qt::AlignCenter, say("START", "BOOTS"),
                       QColor(0, 110, 0), Font(Sans, 11, true));
            slotBoxes[slot] = box;
            y += 80;
        }

        // The OTA data entry points at the slot that boots; an empty entry
        // leaves the choice to the factory app (dashed).
        const QRectF &target = slotBoxes[state.Boot];
        const qreal from = otadata.center().y(), to = target.center().y();
        const qreal right = left + width, bend = right + 26;
        c.Painter.setPen(QPen(arrow, 2, state.Boot == 0 ? Qt::DashLine : Qt::SolidLine));
        c.Painter.drawPolyline(QPolygonF({QPointF(right, from), QPointF(bend, from),
                                          QPointF(bend, to), QPointF(right + 8, to)}));
        c.Painter.setPen(Qt::NoPen);
        c.Painter.setBrush(arrow);
        c.Painter.drawPolygon(QPolygonF(
            {QPointF(right + 1, to), QPointF(right + 11, to - 6), QPointF(right + 11, to + 6)}));
        c.Painter.setBrush(Qt::NoBrush);

        c.Text(QRectF(x, y + 6, 190, 18), Qt::AlignHCenter | Qt::AlignVCenter,
               say("startuje: %1", "boots: %1").arg(slotNames[state.Boot]), QColor(0, 110, 0),
               Font(Sans, 13, true));
    }
    return c.Finish();
}

// A build console: a header strip, then lines of monospaced text.
struct ConsoleLine
{
    QString Text;
    QColor Colour;
};

constexpr int ConsoleTop = 26;
constexpr qreal ConsoleLineHeight = 12.5;

const QColor ConsoleGround(18, 18, 18);

void ConsoleLines(Canvas &C, const QList<ConsoleLine> &Lines)
{
    C.Painter.fillRect(QRectF(0, 0, C.Image.width(), 20), QColor(45, 45, 48));
    C.Text(QRectF(8, 0, 200, 20), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("CONSOLE"),
           QColor(200, 200, 200), Font(Sans, 10, true));
    const QFont font = Font(Mono, 10);
    qreal y = ConsoleTop;
    for (const ConsoleLine &line : Lines) {
        C.Text(QRectF(6, y, C.Image.width() - 10, ConsoleLineHeight),
               Qt::AlignLeft | Qt::AlignVCenter, line.Text, line.Colour, font);
        y += ConsoleLineHeight;
    }
}

QRectF ConsoleFrame(QSize Size, int FirstLine, int LineCount)
{
    return QRectF(2.5, ConsoleTop + FirstLine * ConsoleLineHeight - 1.5, Size.width() - 5,
                  LineCount * ConsoleLineHeight + 3);
}

// A partition line as the build prints it: offsets in lower-case hex, sizes
// in K or M where they are whole.
QString BuildToolLine(const SchemeRow &Row)
{
    QString size;
    if (Row.Size % (1 << 20) == 0)
        size = QStringLiteral("%1M").arg(Row.Size >> 20);
    else if (Row.Size % 1024 == 0)
        size = QStringLiteral("%1K").arg(Row.Size / 1024);
    else
        size = QStringLiteral("0x%1").arg(Row.Size, 0, 16);
    return QStringLiteral("%1,%2,%3,0x%4,%5,")
        .arg(Row.Name, Row.Type, Row.SubType)
        .arg(Row.Offset, 0, 16)
        .arg(size);
}

const QColor ConsoleGrey(170, 170, 170);
const QColor ConsoleWhite(240, 240, 240);

QImage BuildOk(QSize Size, PageLanguage Language)
{
    const QColor table(128, 255, 128), stars(255, 255, 0), done(0, 255, 0);
    const QString rule(74, u'*');
    const int imageBytes = 0xA2F50;
    const int slotBytes = 0x100000;
    const int freeBytes = slotBytes - imageBytes;
    const QString project =
        Localized(Language, QStringLiteral("projekt"), QStringLiteral("my_project"));

    QList<ConsoleLine> lines = {
        {QStringLiteral("$ idf.py build"), ConsoleWhite},
        {QStringLiteral("-- Building ESP-IDF components for target esp32"), ConsoleGrey},
        {QStringLiteral("-- Configuring done"), ConsoleGrey},
        {QStringLiteral("[1/912] Generating partition_table/partition-table.bin"), ConsoleGrey},
        {QStringLiteral("Partition table binary generated. Contents:"), ConsoleWhite},
        {rule, stars},
        {QStringLiteral("# ESP-IDF Partition Table"), table},
        {QStringLiteral("# Name, Type, SubType, Offset, Size, Flags"), table},
    };
    const int tableStart = static_cast<int>(lines.size()) - 3;
    for (const SchemeRow &row : SchemeRows(QStringLiteral("factory_two_ota")))
        lines.append({BuildToolLine(row), table});
    const int tableEnd = static_cast<int>(lines.size());
    lines.append(QList<ConsoleLine>{
        {rule, stars},
        {QStringLiteral("[2/912] Building C object esp-idf/log/CMakeFiles/..."), ConsoleGrey},
        {QStringLiteral("[3/912] Building C object esp-idf/esp_rom/CMakeFiles/..."), ConsoleGrey},
        {QStringLiteral("..."), ConsoleGrey},
        {QStringLiteral("[910/912] Building C object esp-idf/main/CMakeFiles/..."), ConsoleGrey},
        {QStringLiteral("[911/912] Linking CXX executable %1.elf").arg(project), ConsoleGrey},
        {QStringLiteral("[912/912] Generating binary image from built executable"), ConsoleGrey},
        {QStringLiteral("Generated /home/user/%1/build/%1.bin").arg(project), ConsoleGrey},
        {QStringLiteral("%1.bin binary size 0x%2 bytes. Smallest app partition")
             .arg(project)
             .arg(imageBytes, 0, 16),
         ConsoleWhite},
        {QStringLiteral("is 0x%1 bytes. 0x%2 bytes (%3%) free.")
             .arg(slotBytes, 0, 16)
             .arg(freeBytes, 0, 16)
             .arg(freeBytes * 100 / slotBytes),
         ConsoleWhite},
        {QString(), ConsoleGrey},
        {QStringLiteral("Project build complete. To flash, run:"), done},
        {QStringLiteral(" idf.py flash"), done},
    });

    Canvas c(Size, ConsoleGround);
    ConsoleLines(c, lines);
    // The printed table, between its two rules, stands out in a frame.
    c.Painter.setPen(QPen(QColor(0, 160, 0), 1.5));
    c.Painter.drawRect(ConsoleFrame(Size, tableStart, tableEnd - tableStart + 1));
    return c.Finish();
}

QImage BuildFailed(QSize Size, PageLanguage)
{
    const QColor failure(255, 110, 110);
    const QList<SchemeRow> rows = SchemeRows(QStringLiteral("custom_three_apps"));
    // The last partition's size typed as "1.1M": ESP-IDF's partition tool
    // reads sizes as whole numbers and stops at that line. The header and the
    // partition lines before it: line numbers count from 1.
    const int badLine = static_cast<int>(rows.size()) + 1;
    const QList<ConsoleLine> lines = {
        {QStringLiteral("[1/912] Generating partition_table/partition-table.bin"), ConsoleGrey},
        {QStringLiteral("FAILED: partition_table/partition-table.bin"), failure},
        {QStringLiteral("Error at line %1: Invalid field value 1.1").arg(badLine), failure},
        {QStringLiteral("Please check extra_partition_subtypes.inc file in build/config directory"),
         failure},
        {QStringLiteral("ninja: build stopped: subcommand failed."), failure},
        {QString(), ConsoleGrey},
        {QStringLiteral("-------------------------------------------------------"), ConsoleGrey},
        {QStringLiteral("Build complete, no errors"), ConsoleWhite},
        {QString(), ConsoleGrey},
        {QStringLiteral("Total time: 4 s"), ConsoleGrey},
    };

    Canvas c(Size, ConsoleGround);
    ConsoleLines(c, lines);
    c.Painter.setPen(QPen(QColor(230, 0, 0), 2));
    c.Painter.drawRect(ConsoleFrame(Size, 1, 4));
    c.Painter.setPen(QPen(QColor(0, 200, 0), 2));
    const QRectF summary = ConsoleFrame(Size, 7, 1);
    c.Painter.drawRect(summary.adjusted(0, 0, -(Size.width() - 200), 0));
    return c.Finish();
}

// The advert for the maker's course: a chip and the course's title.
QImage Intro(QSize Size, PageLanguage Language)
{
    Canvas c(Size, Qt::black);
    QLinearGradient ground(0, 0, 0, Size.height());
    ground.setColorAt(0, QColor(12, 34, 78));
    ground.setColorAt(1, QColor(0, 96, 128));
    c.Painter.fillRect(QRectF(0, 0, Size.width(), Size.height()), ground);

    const QRectF chip(16, 40, 66, 66);
    c.Painter.setPen(Qt::NoPen);
    c.Painter.setBrush(QColor(196, 196, 196));
    for (int pin = 0; pin < 7; ++pin) {
        const qreal at = chip.top() + 6 + pin * 8.6;
        c.Painter.drawRect(QRectF(chip.left() - 7, at, 7, 4));
        c.Painter.drawRect(QRectF(chip.right(), at, 7, 4));
        const qreal across = chip.left() + 6 + pin * 8.6;
        c.Painter.drawRect(QRectF(across, chip.top() - 7, 4, 7));
        c.Painter.drawRect(QRectF(across, chip.bottom(), 4, 7));
    }
    c.Painter.setPen(QPen(QColor(100, 100, 100), 1.5));
    c.Painter.setBrush(QColor(32, 32, 32));
    c.Painter.drawRoundedRect(chip, 4, 4);
    c.Painter.setBrush(QColor(110, 110, 110));
    c.Painter.setPen(Qt::NoPen);
    c.Painter.drawEllipse(QPointF(chip.left() + 9, chip.top() + 9), 3, 3);
    c.Painter.setBrush(Qt::NoBrush);
    c.Text(chip, Qt::AlignCenter, QStringLiteral("ESP32"), Qt::white, Font(Sans, 13, true));

    const QRectF text(98, 0, Size.width() - 104, Size.height());
    c.Text(QRectF(text.left(), 14, text.width(), 22), Qt::AlignLeft | Qt::AlignVCenter,
           Localized(Language, QStringLiteral("KURS"), QStringLiteral("COURSE")),
           QColor(255, 200, 0), Font(Sans, 17, true));
    c.Text(QRectF(text.left(), 36, text.width(), 32), Qt::AlignLeft | Qt::AlignVCenter,
           QStringLiteral("ESP32"), Qt::white, Font(Sans, 28, true));
    c.Text(QRectF(text.left(), 68, text.width(), 22), Qt::AlignLeft | Qt::AlignVCenter,
           Localized(Language, QStringLiteral("od podstaw"), QStringLiteral("from scratch")),
           Qt::white, Font(Sans, 16));
    c.Text(QRectF(text.left(), 94, text.width(), 16), Qt::AlignLeft | Qt::AlignVCenter,
           Localized(Language, QStringLiteral("praktyczny kurs online"),
                     QStringLiteral("online and hands-on")),
           QColor(180, 220, 255), Font(Sans, 10));

    const QRectF button(text.left(), 118, 100, 22);
    c.Painter.setPen(Qt::NoPen);
    c.Painter.setBrush(QColor(255, 153, 0));
    c.Painter.drawRoundedRect(button, 5, 5);
    c.Painter.setBrush(Qt::NoBrush);
    c.Text(button, Qt::AlignCenter,
           Localized(Language, QStringLiteral("Zapisz się!"), QStringLiteral("Sign up!")),
           Qt::black, Font(Sans, 12, true));
    return c.Finish();
}

struct Picture
{
    const char *Name;
    QSize Size;
    std::function<QImage(QSize, PageLanguage)> Draw;
};

const QList<Picture> &Pictures()
{
    static const QList<Picture> pictures = {
        {"flash_map", QSize(468, 343), FlashMap},       {"menu_single", QSize(461, 74), MenuSingle},
        {"size_warning", QSize(518, 147), SizeWarning}, {"menu_large", QSize(449, 74), MenuLarge},
        {"menu_two_ota", QSize(457, 72), MenuTwoOta},   {"ota_states", QSize(874, 509), OtaStates},
        {"menu_custom", QSize(465, 102), MenuCustom},   {"build_ok", QSize(470, 424), BuildOk},
        {"build_failed", QSize(467, 187), BuildFailed}, {"intro", QSize(222, 151), Intro},
    };
    return pictures;
}

const Picture &Find(const QString &Name)
{
    for (const Picture &picture : Pictures()) {
        if (Name == QLatin1String(picture.Name))
            return picture;
    }
    throw std::runtime_error("Unknown picture: " + Name.toStdString());
}

} // namespace

QImage DrawPicture(const QString &Name, PageLanguage Language)
{
    const Picture &picture = Find(Name);
    return picture.Draw(picture.Size, Language);
}

void RequireDrawingFonts()
{
    for (const QString &family : {Sans, Mono}) {
        if (QFontInfo(Font(family, 12)).family() != family)
            throw std::runtime_error(family.toStdString() +
                                     " is missing; install fonts-dejavu-core");
    }
}
