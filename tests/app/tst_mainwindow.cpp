#include "AdvertConfig.h"
#include "ErrorBox.h"
#include "FileDialog.h"
#include "Fonts.h"
#include "GlowButton.h"
#include "MessageBox.h"
#include "OfficeStatusBar.h"
#include "PartitionBinary.h"
#include "PartitionCsv.h"
#include "PartitionFile.h"
#include "RichEdit.h"
#include "Unit1.h"
#include "WindowFixture.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QUrl>

namespace {

const QStringList DefaultTable = {
    "# Name   | Type     |  SubType  |  Offset  |    Size    ",
    "nvs      , data     ,  nvs      ,  0x009000,   0x004000",
    "otadata  , data     ,  ota      ,  0x00D000,   0x002000",
    "phy_init , data     ,  phy      ,  0x00F000,   0x001000",
    "factory  , app      ,  factory  ,  0x010000,   0x100000",
    "ota_0    , app      ,  ota_0    ,  0x110000,   0x100000",
    "ota_1    , app      ,  ota_1    ,  0x210000,   0x100000",
};

struct LineLook
{
    QColor Text;
    QColor Background;
    bool Bold;
};

LineLook LookOf(const RichEdit *View, int Line)
{
    const QTextBlock block = View->document()->findBlockByNumber(Line);
    QTextCursor cursor(block);
    cursor.setPosition(block.position() + 1);
    const QTextCharFormat format = cursor.charFormat();
    return {format.foreground().color(),
            format.hasProperty(QTextFormat::BackgroundBrush) ? format.background().color()
                                                             : QColor(),
            format.fontWeight() >= QFont::Bold};
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

    WindowFixture Window;
    TForm1 *Form = nullptr;
    QStringList &Errors = Window.Errors;
    QList<QPair<QString, QString>> Boxes;
    QList<QMessageBox::Icon> BoxIcons;
    bool BoxTextSelectable = false;
    QMessageBox::StandardButton BoxAnswer = QMessageBox::Ok;

    // The grid as the user sees it, one text per row.
    QStringList Grid() const
    {
        QStringList rows;
        for (int i = 0; i < 8; ++i)
            rows << QStringList{Form->cbxPart[i]->isChecked() ? "on" : "off",
                                Form->edPName[i]->text(),
                                Form->cbxType[i]->currentText(),
                                Form->cbxSubType[i]->currentText(),
                                Form->edFlashSize[i]->text(),
                                Form->cbxMBKB[i]->currentText()}
                        .join('|');
        return rows;
    }

    static bool WriteFile(const QString &Path, const QByteArray &Bytes)
    {
        QFile file(Path);
        return file.open(QIODevice::WriteOnly) && file.write(Bytes) == Bytes.size();
    }

private slots:
    void initTestCase() { QVERIFY(Window.Listen()); }

    void init()
    {
        BoxAnswer = QMessageBox::Ok;
        Boxes.clear();
        BoxIcons.clear();
        SetMessageBoxHandler([this](QMessageBox &Box) {
            Boxes.append({Box.text(), Box.windowTitle()});
            BoxIcons.append(Box.icon());
            BoxTextSelectable = Box.textInteractionFlags().testFlag(Qt::TextSelectableByMouse);
            return BoxAnswer;
        });
        QVERIFY(Window.Open());
        Form = Window.Form;
    }

    void cleanup()
    {
        Window.Close();
        SetMessageBoxHandler({});
        SetFileDialogHandler({});
    }

    // Each banner picture is the drawing made for the screen's density, at
    // the size of its place: sharp at a scale factor of 2 (this test runs
    // again with QT_SCALE_FACTOR=2), and never scaled. It shows the pixels of
    // the drawing's PNG file.
    void picturesSuitTheScreen()
    {
        const qreal Ratio = Form->devicePixelRatioF();
        const QString Density = Ratio > 1.0 ? QStringLiteral("@2x") : QString();
        const QList<QPair<QLabel *, QString>> Pictures = {{Form->Image1, "banner_listing"},
                                                          {Form->Image2, "banner_title"},
                                                          {Form->Image3, "portrait"},
                                                          {Form->Image5, "logo_badge"}};
        for (const auto &[Picture, Drawing] : Pictures) {
            const QPixmap Shown = Picture->pixmap();
            QCOMPARE(Shown.devicePixelRatio(), Ratio > 1.0 ? 2.0 : 1.0);
            QCOMPARE(Shown.deviceIndependentSize().toSize(), Picture->size());
            const QImage Png(QStringLiteral(":/resources/%1%2.png").arg(Drawing, Density));
            QCOMPARE(Shown.toImage(), Png.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        }
    }

    void startsWithItsDefaults()
    {
        QCOMPARE(Form->windowTitle(), "Kiv ESP32 Partition generator   ver: 1.0.0");
        QVERIFY(PartitionLines && PartitionLines->isEmpty());
        QCOMPARE(Form->cbxFlashSize->currentIndex(), 1);
        QCOMPARE(Form->cbxFlashSize->currentText(), " 4 MB");
        QCOMPARE(Form->cbxSubType[7]->count(), 12);
        QCOMPARE(Form->cbxSubType[0]->itemText(4), "spiffs");
        QCOMPARE(Form->cbxSubType[0]->itemText(10), "spiffs");
        for (int i = 0; i < 8; ++i) {
            const bool on = i < 3;
            QCOMPARE(Form->cbxPart[i]->isChecked(), on);
            QCOMPARE(Form->cbxType[i]->currentText(), on ? "app" : "");
            QCOMPARE(Form->edFlashSize[i]->text(), on ? "1" : "");
            QCOMPARE(Form->cbxMBKB[i]->currentText(), "MB");
        }
        QCOMPARE(Form->edPName[1]->text(), "ota_0");
        QCOMPARE(Form->cbxSubType[0]->currentText(), "factory");
        QVERIFY(!Form->btnPrev->isEnabled());
        QVERIFY(Form->btnNext->isEnabled());
        QCOMPARE(Form->Label9->text(), "Help step: 0");
        QCOMPARE(Form->StatusBar1->Panel(1).Text, "wait for update check ...");
        QCOMPARE(Form->Memo2->palette().color(QPalette::Base), QColor(Qt::black));
        QCOMPARE(Form->Memo2->palette().color(QPalette::Text), QColor(0x80, 0xFF, 0x80));
        QVERIFY(Form->Memo1->toPlainText().isEmpty());
        QVERIFY(!Form->cbxDalton->isChecked());
        QCOMPARE(Form->cbxDalton->text(), "Dla daltonistów");
        QCOMPARE(Form->findChild<QGroupBox *>("GroupBox7")->title(),
                 " Custom partitions table parameters ");
    }

    void layout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("group") << "GroupBox7" << QRect(8, 96, 389, 417);
        QTest::newRow("csv panel") << "Panel2" << QRect(432, 96, 433, 175);
        QTest::newRow("create") << "Button4" << QRect(169, 367, 210, 25);
        QTest::newRow("prev") << "btnPrev" << QRect(8, 519, 90, 25);
        QTest::newRow("next") << "btnNext" << QRect(104, 519, 90, 25);
        QTest::newRow("minus") << "Button2" << QRect(349, 520, 20, 25);
        QTest::newRow("plus") << "Button1" << QRect(375, 520, 20, 25);
        QTest::newRow("last size edit") << "edFlashSize8" << QRect(268, 310, 56, 23);
        QTest::newRow("first check box") << "cbxPart1" << QRect(9, 107, 16, 17);
        QTest::newRow("link") << "lbKalvoroWeb" << QRect(134, 51, 78, 13);
    }
    void layout()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        auto *widget = Form->findChild<QWidget *>(name);
        QVERIFY(widget);
        QCOMPARE(widget->geometry(), geometry);
    }

    // The flash size list starts where it was designed, 74 wide or wider
    // where the face needs more room to show every size whole.
    void flashSizeListShowsEverySize()
    {
        QComboBox *list = Form->cbxFlashSize;
        QCOMPARE(list->pos(), QPoint(107, 27));
        QCOMPARE(list->height(), 27);
        QVERIFY(list->width() >= 74);
        QVERIFY(list->geometry().right() < Form->cbxDalton->x());
        QStringList items;
        for (int i = 0; i < list->count(); ++i)
            items << list->itemText(i);
        QCOMPARE(items,
                 QStringList({" 2 MB", " 4 MB", " 8 MB", "16 MB", "32 MB", "64 MB", "128 MB"}));
        QStyleOptionComboBox option;
        option.initFrom(list);
        option.editable = false;
        const QRect field = list->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                          QStyle::SC_ComboBoxEditField, list);
        for (const QString &item : items)
            QVERIFY2(list->fontMetrics().horizontalAdvance(item) <= field.width(),
                     qPrintable(item));
    }

    // The controls keep their designed distances to the edges they are
    // anchored to; the designed client area is 909 x 581.
    void resizingMovesOnlyTheAnchoredControls()
    {
        Form->resize(1009, 681);
        QCOMPARE(Form->Panel3->width(), 1009);
        QCOMPARE(Form->Panel4->width(), 1009);
        QCOMPARE(Form->Image3->pos(), QPoint(930, 0));
        QCOMPARE(Form->Panel1->geometry(), QRect(408, 277, 591, 373));
        QCOMPARE(Form->StatusBar1->geometry(), QRect(0, 656, 1009, 25));
        QCOMPARE(Form->GroupBox7->pos(), QPoint(8, 96));
        QCOMPARE(Form->Panel2->geometry(), QRect(432, 96, 433, 175));
        QCOMPARE(Form->btnPrev->pos(), QPoint(8, 519));
        QCOMPARE(Form->minimumWidth() + Form->FrameExtra().width(), 925);
        QCOMPARE(Form->minimumHeight() + Form->FrameExtra().height(), 620);
        Form->resize(100, 100);
        QCOMPARE(Form->Width(), 925);
        QCOMPARE(Form->Height(), 620);
    }

    // Each control of the partition group is the one under the pointer when
    // it is over the control: what holds the grid lies over none of them.
    void nothingCoversTheGroupControls()
    {
        QList<QWidget *> controls = {Form->Label1, Form->cbxFlashSize, Form->cbxDalton,
                                     Form->Label2, Form->Label6,       Form->Button4};
        for (int i = 0; i < 8; ++i)
            controls << Form->cbxPart[i] << Form->edPName[i] << Form->cbxType[i]
                     << Form->cbxSubType[i] << Form->edFlashSize[i] << Form->cbxMBKB[i];
        for (QWidget *control : controls) {
            const QPoint centre = control->mapTo(Form, control->rect().center());
            QWidget *hit = Form->childAt(centre);
            QVERIFY2(hit == control || control->isAncestorOf(hit),
                     qPrintable(control->objectName()));
        }
    }

    // The grid's edits and lists show Consolas, or its monospaced stand-in,
    // at 13 pixels, the flash size list at 16; their pop-up lists show the
    // same.
    void gridShowsTheMonospacedFont()
    {
        const QFont grid = MonospacedFont(13);
        QVERIFY(QFontInfo(grid).fixedPitch());
        for (int i = 0; i < 8; ++i) {
            for (QWidget *control : std::initializer_list<QWidget *>{
                     Form->edPName[i], Form->cbxType[i], Form->cbxSubType[i], Form->edFlashSize[i],
                     Form->cbxMBKB[i]})
                QCOMPARE(control->font(), grid);
        }
        for (QComboBox *list : {Form->cbxType[7], Form->cbxSubType[7], Form->cbxMBKB[7]}) {
            list->showPopup();
            QCOMPARE(list->view()->font(), grid);
            list->hidePopup();
        }
        // The flash size list and its pop-up show the same face at 16 pixels.
        const QFont flashSize = MonospacedFont(16);
        QCOMPARE(Form->cbxFlashSize->font(), flashSize);
        Form->cbxFlashSize->showPopup();
        QCOMPARE(Form->cbxFlashSize->view()->font(), flashSize);
        Form->cbxFlashSize->hidePopup();
    }

    void createShowsTheColouredTableAndTheReport()
    {
        QTest::mouseClick(Form->Button4, Qt::LeftButton);
        QCOMPARE(Errors, QStringList());
        QCOMPARE(*PartitionLines, DefaultTable);
        QCOMPARE(Form->Memo1->Lines(), DefaultTable);

        const QColor cyan(0x00, 0xFF, 0xFF), grey(0x4E, 0x4E, 0x4E), green(0xEC, 0xFF, 0xD9),
            yellow(0xFF, 0xFF, 0xE8), blue(0x00, 0x00, 0xFF), black(Qt::black);
        const QList<LineLook> expected = {{cyan, grey, true},     {black, green, false},
                                          {black, yellow, false}, {black, green, false},
                                          {blue, yellow, true},   {blue, green, true},
                                          {blue, yellow, true}};
        for (int i = 0; i < expected.size(); ++i) {
            const LineLook look = LookOf(Form->Memo1, i);
            QCOMPARE(look.Text, expected[i].Text);
            QCOMPARE(look.Background, expected[i].Background);
            QCOMPARE(look.Bold, expected[i].Bold);
        }

        const QStringList report = Form->Memo2->toPlainText().split('\n');
        QCOMPARE(report.first(), "+=============================================================+");
        QCOMPARE(report.at(report.size() - 2),
                 "       ***[ FLASH size: 4 MB,    FREE: 960 KB ]***");
        QCOMPARE(report.last(), "");
        QCOMPARE(LookOf(Form->Memo2, 0).Text, QColor(0x80, 0xFF, 0x80));
        QCOMPARE(Form->Label9->text(), "Help step: 0");
    }

    void colourBlindModeShowsPlainTable()
    {
        QTest::mouseClick(Form->Button4, Qt::LeftButton);
        Form->cbxDalton->setChecked(true);
        QCOMPARE(LookOf(Form->Memo1, 4).Bold, true); // ticking alone changes nothing
        QTest::mouseClick(Form->Button4, Qt::LeftButton);
        QTest::mouseClick(Form->Button4, Qt::LeftButton);
        for (int i = 0; i < DefaultTable.size(); ++i) {
            const LineLook look = LookOf(Form->Memo1, i);
            QVERIFY(!look.Background.isValid());
            QVERIFY(!look.Bold);
            QCOMPARE(look.Text, Form->Memo1->palette().color(QPalette::Text));
        }
        QCOMPARE(LookOf(Form->Memo2, 3).Text, QColor(Qt::white));

        Form->cbxDalton->setChecked(false);
        QTest::mouseClick(Form->Button4, Qt::LeftButton);
        QCOMPARE(LookOf(Form->Memo1, 4).Bold, true);
        QCOMPARE(LookOf(Form->Memo2, 3).Text, QColor(0x80, 0xFF, 0x80));
    }

    void createReportsTheChosenFlashSize()
    {
        Form->cbxFlashSize->setCurrentIndex(0);
        QTest::mouseClick(Form->Button4, Qt::LeftButton);
        const QStringList report = Form->Memo2->toPlainText().split('\n');
        QVERIFY(report.contains("       ***[ FLASH size: 2 MB,    FREE: -1088 KB ]***"));
    }

    // Below the map, one line per thing ESP-IDF will do with the table, in
    // the colour of its kind; in colour-blind mode in the report's white.
    void espIdfFindingsFollowTheMap_data()
    {
        QTest::addColumn<int>("flashSizeIndex");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("size");
        QTest::addColumn<bool>("colourBlind");
        QTest::addColumn<QStringList>("findings");
        QTest::addColumn<QList<QColor>>("colours"); // of the summary and of each finding

        const QColor green(0x80, 0xFF, 0x80), white(Qt::white), red(0xFF, 0x00, 0x00),
            yellow(0xFF, 0xFF, 0x00), lightYellow(0xFF, 0xFF, 0x80);
        const QString tenths = "0" + QLocale().decimalPoint() + "3";
        const QStringList misaligned = {
            "ESP-IDF refuses: app partition 'factory' is 0x04CCCD bytes long, which is not a "
            "multiple of 4 KB; make it 304 KB or 308 KB.",
            "ESP-IDF refuses: app partition 'ota_0' is 0x04CCCD bytes long",
            "ESP-IDF refuses: app partition 'ota_1' is 0x04CCCD bytes long"};
        QTest::newRow("app of 0.3 MB") << 1 << "factory" << tenths << false << misaligned
                                       << QList<QColor>{green, red, red, red};
        QTest::newRow("app of 0.3 MB, colour-blind")
            << 1 << "factory" << tenths << true << misaligned
            << QList<QColor>{white, white, white, white};
        const QStringList overrun = {"ESP-IDF refuses: the partitions end at 0x310000, behind "
                                     "the end of the 2 MB flash at 0x200000; make them 1088 KB "
                                     "smaller or choose a larger flash size."};
        QTest::newRow("table passes the flash")
            << 0 << "factory"
            << "1" << false << overrun << QList<QColor>{red, red};
        QTest::newRow("table passes the flash, colour-blind")
            << 0 << "factory"
            << "1" << true << overrun << QList<QColor>{white, white};
        QTest::newRow("name cut")
            << 1 << "firmware_factory_image"
            << "1" << false
            << QStringList{"ESP-IDF changes: it keeps only the first 16 bytes of the name "
                           "'firmware_factory_image'"}
            << QList<QColor>{green, yellow};
        QTest::newRow("name of a type")
            << 1 << "data"
            << "1" << false
            << QStringList{"ESP-IDF warns: partition 'data' carries the name of the type data"}
            << QList<QColor>{green, lightYellow};
    }
    void espIdfFindingsFollowTheMap()
    {
        QFETCH(int, flashSizeIndex);
        QFETCH(QString, name);
        QFETCH(QString, size);
        QFETCH(bool, colourBlind);
        QFETCH(QStringList, findings);
        QFETCH(QList<QColor>, colours);
        Form->cbxFlashSize->setCurrentIndex(flashSizeIndex);
        Form->edPName[0]->setText(name);
        Form->edFlashSize[0]->setText(size);
        Form->cbxDalton->setChecked(colourBlind);
        QTest::mouseClick(Form->Button4, Qt::LeftButton);
        QCOMPARE(Errors, QStringList());

        const QStringList shown = Form->Memo2->toPlainText().split('\n');
        const qsizetype summary =
            shown.indexOf(QRegularExpression("^       \\*\\*\\*\\[ FLASH size.*"));
        QVERIFY(summary > 0);
        QCOMPARE(shown.last(), "");
        QCOMPARE(LookOf(Form->Memo2, summary).Text, colours[0]);
        // Each finding takes a line and as many indented lines after it as
        // it needs to stay within the map's width, all in its colour.
        qsizetype line = summary + 1;
        for (qsizetype i = 0; i < findings.size(); ++i) {
            QString finding = shown[line];
            QCOMPARE(LookOf(Form->Memo2, line).Text, colours[i + 1]);
            while (shown[line].size() <= 63 && shown[line + 1].startsWith("  ")) {
                ++line;
                QVERIFY2(shown[line].size() <= 63, qPrintable(shown[line]));
                QCOMPARE(LookOf(Form->Memo2, line).Text, colours[i + 1]);
                finding += ' ' + shown[line].mid(2);
            }
            QVERIFY2(finding.startsWith(findings[i]), qPrintable(finding));
            ++line;
        }
        QCOMPARE(line, shown.size() - 1);
        QCOMPARE(Form->Memo1->Lines(), *PartitionLines);
    }

    void dataPartitionNamedLikeAnAppIsHighlighted()
    {
        Form->cbxPart[3]->setChecked(true);
        Form->edPName[3]->setText("myapp");
        Form->cbxType[3]->setCurrentIndex(1);
        Form->cbxSubType[3]->setEditText("spiffs");
        Form->edFlashSize[3]->setText("64");
        Form->cbxMBKB[3]->setCurrentIndex(1);
        QTest::mouseClick(Form->Button4, Qt::LeftButton);
        QCOMPARE(Form->Memo1->Lines().at(7),
                 "myapp    , data     ,  spiffs   ,  0x310000,   0x010000");
        QCOMPARE(LookOf(Form->Memo1, 7).Text, QColor(Qt::blue));
        QVERIFY(LookOf(Form->Memo1, 7).Bold);
    }

    void rejectedRowStopsCreate()
    {
        QTest::mouseClick(Form->Button4, Qt::LeftButton);
        const QString report = Form->Memo2->toPlainText();
        Form->SetConsoleBackground(Qt::white);
        Form->edFlashSize[1]->setText("1.5.5");
        QTest::mouseClick(Form->Button4, Qt::LeftButton);
        QCOMPARE(Errors, QStringList{"'1.5.5' is not a valid floating point value"});
        QCOMPARE(Form->Memo1->Lines(), DefaultTable);
        QCOMPARE(Form->Memo2->toPlainText(), report);
        QCOMPARE(Form->Memo2->palette().color(QPalette::Base), QColor(Qt::black));
        QCOMPARE(Form->Panel1->palette().color(QPalette::Window), QColor(Qt::black));
    }

    void doubleClickCopiesTheTable()
    {
        QTest::mouseDClick(Form->Memo1->viewport(), Qt::LeftButton);
        QTRY_COMPARE(Boxes.size(), 1);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());

        QTest::mouseClick(Form->Button4, Qt::LeftButton);
        QTest::mouseDClick(Form->Memo1->viewport(), Qt::LeftButton, {}, QPoint(20, 8));
        QTRY_COMPARE(Boxes.size(), 2);
        QCOMPARE(Boxes.last(),
                 qMakePair(QString("Partition table copied to clipboard"), QString(" INFORMACJA")));
        QCOMPARE(QGuiApplication::clipboard()->text(), DefaultTable.join("\r\n") + "\r\n");
        QCOMPARE(BoxIcons.last(), QMessageBox::Information);
        QVERIFY(!Form->Memo1->textCursor().hasSelection());

        QTextCursor cursor(Form->Memo1->document());
        cursor.insertText("# mine\n");
        QTest::mouseDClick(Form->Memo1->viewport(), Qt::LeftButton);
        QTRY_COMPARE(Boxes.size(), 3);
        QVERIFY(QGuiApplication::clipboard()->text().startsWith("# mine\r\n# Name"));
    }

    void copyKeyCopiesTheSelectionOrTheWholeTable()
    {
        QTest::mouseClick(Form->Button4, Qt::LeftButton);
        Form->Memo1->setFocus();
        Form->Memo1->SelectRange(Form->Memo1->LineIndex(4), 7);
        QTest::keyClick(Form->Memo1, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), "factory");
        QVERIFY(QGuiApplication::clipboard()->mimeData()->hasFormat("text/rtf"));
        QVERIFY(Boxes.isEmpty());

        Form->Memo1->SelectRange(0, 0);
        QTest::keyClick(Form->Memo1, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), DefaultTable.join("\r\n") + "\r\n");
        QCOMPARE(Boxes.size(), 1);
        QCOMPARE(Boxes.last().first, "Partition table copied to clipboard");
    }

    void csvViewMenuLeadsWithTheTableCommands()
    {
        QStringList shown;
        QTimer::singleShot(0, this, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction *action : menu->actions())
                shown << (action->isSeparator() ? "-" : action->text().section('\t', 0, 0));
            menu->close();
        });
        Form->Memo1->customContextMenuRequested(QPoint(10, 10));
        QVERIFY2(shown.mid(0, 4) == QStringList({"Copy", "Save as\u2026", "Open\u2026", "-"}),
                 qPrintable(shown.join('|')));
        QCOMPARE(shown.count("Copy"), 1);
        QVERIFY(shown.contains("Select All"));
    }

    void saveWritesTheCopiedTextWithLfLineEnds()
    {
        QTemporaryDir dir;
        QStringList startPaths;
        QString answer = dir.filePath("first/partitions.csv");
        QVERIFY(QDir(dir.path()).mkpath("first"));
        SetFileDialogHandler([&](const FileDialogRequest &Request) {
            startPaths << Request.StartPath;
            return answer;
        });

        QTest::keyClick(Form, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(Boxes.size(), 1);
        QCOMPARE(Boxes.last().first,
                 "There is no partition table to save yet: press Create first.");
        QVERIFY(startPaths.isEmpty());

        QTest::mouseClick(Form->Button4, Qt::LeftButton);
        QTextCursor(Form->Memo1->document()).insertText("# edited\n");
        QTest::keyClick(Form, Qt::Key_S, Qt::ControlModifier);
        QFile saved(answer);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), ("# edited\n" + DefaultTable.join('\n') + '\n').toUtf8());
        QCOMPARE(startPaths, QStringList{QDir::home().filePath("partitions.csv")});

        // The next dialog starts in the folder last used, also in a later run.
        Window.Close();
        QVERIFY(Window.Open());
        Form = Window.Form;
        QTest::mouseClick(Form->Button4, Qt::LeftButton);
        answer.clear();
        Form->actSaveTable->trigger();
        QCOMPARE(startPaths.last(), dir.filePath("first/partitions.csv"));
        QCOMPARE(Errors, QStringList());
    }

    void failedSaveNamesThePathAndTheReason()
    {
        QTemporaryDir dir;
        const QString blocked = dir.filePath("a file/partitions.csv");
        QFile file(dir.filePath("a file"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("kept") == 4);
        file.close();
        SetFileDialogHandler([&](const FileDialogRequest &) { return blocked; });
        QTest::mouseClick(Form->Button4, Qt::LeftButton);
        Form->actSaveTable->trigger();
        QCOMPARE(Errors.size(), 1);
        const QString head = "The partition table could not be saved to " + blocked + ": ";
        QVERIFY2(Errors.first().startsWith(head) && Errors.first().size() > head.size(),
                 qPrintable(Errors.first()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("kept"));
        Errors.clear();
    }

    void openedTableFillsTheGridAndIsCreated()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("partitions.csv");
        SetFileDialogHandler([&](const FileDialogRequest &) { return path; });
        Form->cbxPart[3]->setChecked(true);
        Form->edPName[3]->setText("storage");
        Form->cbxType[3]->setCurrentText("data");
        Form->cbxSubType[3]->setEditText("spiffs");
        Form->edFlashSize[3]->setText(QLocale().toString(1.5));
        Form->cbxMBKB[3]->setCurrentText("KB");
        QTest::mouseClick(Form->Button4, Qt::LeftButton);
        const QStringList table = Form->Memo1->Lines();
        Form->actSaveTable->trigger();

        const QStringList grid = Grid();
        for (int i = 0; i < 8; ++i)
            Form->cbxPart[i]->setChecked(false);
        QTest::mouseClick(Form->Button4, Qt::LeftButton);
        QTest::keyClick(Form, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(Boxes, {});
        QCOMPARE(Grid(), grid);
        QCOMPARE(Form->Memo1->Lines(), table);
        QVERIFY(Form->Memo2->toPlainText().contains("| storage | data | spiffs    |"));
        QCOMPARE(Errors, QStringList());
    }

    void openedTableThatDiffersAsksFirst()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("singleapp.csv");
        QVERIFY(WriteFile(path, "# Name,   Type, SubType, Offset,  Size, Flags\n"
                                "nvs,      data, nvs,     ,        0x6000,\n"
                                "phy_init, data, phy,     ,        0x1000,\n"
                                "factory,  app,  factory, ,        1M,\n"));
        SetFileDialogHandler([&](const FileDialogRequest &) { return path; });
        const QStringList grid = Grid();

        BoxAnswer = QMessageBox::No;
        Form->actOpenTable->trigger();
        QCOMPARE(Boxes.size(), 1);
        QVERIFY2(Boxes.first().first.startsWith("singleapp.csv does not fit the grid"),
                 qPrintable(Boxes.first().first));
        QVERIFY2(Boxes.first().first.contains("line 2: nvs"), qPrintable(Boxes.first().first));
        QCOMPARE(Grid(), grid);
        QVERIFY(Form->Memo1->Lines().isEmpty());

        BoxAnswer = QMessageBox::Yes;
        Form->actOpenTable->trigger();
        QCOMPARE(Form->Memo1->Lines().mid(4),
                 QStringList{"factory  , app      ,  factory  ,  0x010000,   0x100000"});
        QCOMPARE(Grid().first(), "on|factory|app|factory|1|MB");
        QCOMPARE(Grid().at(1), "off|||||MB");
    }

    // Each app row keeps the size the file gives it: filling the grid does
    // not copy one app's size to the others.
    void openedAppsKeepTheirOwnSizes()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("apps.csv");
        QVERIFY(WriteFile(path, "nvs, data, nvs, 0x9000, 0x4000\n"
                                "otadata, data, ota, 0xd000, 0x2000\n"
                                "phy_init, data, phy, 0xf000, 0x1000\n"
                                "factory, app, factory, 0x10000, 1M\n"
                                "ota_0, app, ota_0, 0x110000, 2M\n"
                                "ota_1, app, ota_1, 0x310000, 512K\n"));
        SetFileDialogHandler([&](const FileDialogRequest &) { return path; });
        Form->actOpenTable->trigger();
        QCOMPARE(Boxes, {});
        QCOMPARE(Grid().mid(0, 4),
                 QStringList({"on|factory|app|factory|1|MB", "on|ota_0|app|ota|2|MB",
                              "on|ota_1|app|ota|512|KB", "off|||||MB"}));
        QCOMPARE(Form->Memo1->Lines().mid(5),
                 QStringList({"ota_0    , app      ,  ota_0    ,  0x110000,   0x200000",
                              "ota_1    , app      ,  ota_1    ,  0x310000,   0x080000"}));
    }

    // Open selects the flash size that holds the file's partitions and says
    // so; a table that fits keeps the flash size; what ESP-IDF will refuse
    // after Create is said before the question.
    void openChoosesTheFlashSize_data()
    {
        QTest::addColumn<QByteArray>("partitions");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("box");
        const QByteArray system = "nvs, data, nvs, 0x9000, 0x4000\n"
                                  "otadata, data, ota, 0xd000, 0x2000\n"
                                  "phy_init, data, phy, 0xf000, 0x1000\n";
        QTest::newRow("16 MB table")
            << system + "factory, app, factory, , 8M\nstorage, data, fat, , 4M\n"
            << 3
            << "table.csv goes into the grid as it stands.\n\nflash size: 4 MB \u2192 16 MB\n\n"
               "Put it into the grid and run Create?";
        QTest::newRow("2 MB table") << system + "factory, app, factory, , 1M\n" << 1 << "";
        QTest::newRow("Create passes the flash")
            << system + "factory, app, factory, 0x10000, 0x3E0000\nd1, data, fat, , 4K\n"
                        "d2, data, fat, , 60K\n"
            << 1
            << "table.csv does not fit the grid as it stands:\n\n"
               "line 6: d2 goes to 0x400000, where ESP-IDF would put it at 0x3F1000\n\n"
               "After Create, ESP-IDF refuses: the partitions end at 0x40F000, behind the end "
               "of the 4 MB flash at 0x400000; make them 60 KB smaller or choose a larger flash "
               "size.\n\nPut what the grid can hold into it and run Create?";
    }
    void openChoosesTheFlashSize()
    {
        QFETCH(QByteArray, partitions);
        QFETCH(int, index);
        QFETCH(QString, box);
        QTemporaryDir dir;
        const QString path = dir.filePath("table.csv");
        QVERIFY(WriteFile(path, partitions));
        SetFileDialogHandler([&](const FileDialogRequest &) { return path; });
        BoxAnswer = QMessageBox::Yes;
        Form->actOpenTable->trigger();
        QCOMPARE(Boxes.size(), box.isEmpty() ? 0 : 1);
        if (!box.isEmpty())
            QCOMPARE(Boxes.first().first, box);
        QCOMPARE(Form->cbxFlashSize->currentIndex(), index);
        QVERIFY(Form->Memo2->toPlainText().contains(
            QStringLiteral("FLASH size: %1 MB").arg(QList<int>{2, 4, 8, 16}.at(index))));
        QCOMPARE(Errors, QStringList());
    }

    // A table saved as a binary opens again into the same grid and table;
    // after the save the console shows how to flash it, in its plain colour.
    void binaryTableSavesAndOpens()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("partition-table.bin");
        QString answer = path;
        QStringList defaultNames;
        SetFileDialogHandler([&](const FileDialogRequest &Request) {
            defaultNames = Request.DefaultNames;
            if (Request.SelectedFilter)
                *Request.SelectedFilter = "Partition tables (*.csv)";
            return answer;
        });
        Form->cbxPart[3]->setChecked(true);
        Form->edPName[3]->setText("storage");
        Form->cbxType[3]->setCurrentText("data");
        Form->cbxSubType[3]->setEditText("spiffs");
        Form->edFlashSize[3]->setText("256");
        Form->cbxMBKB[3]->setCurrentText("KB");
        QTest::mouseClick(Form->Button4, Qt::LeftButton);
        const QStringList grid = Grid();
        const QStringList table = Form->Memo1->Lines();
        Form->actSaveTable->trigger();
        QCOMPARE(Errors, QStringList());
        QCOMPARE(defaultNames, QStringList({"partitions.csv", "partition-table.bin"}));
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(),
                 PartitionBinary(ReadPartitionCsv(PartitionFileText(table).toUtf8())));
        const QStringList console = Form->Memo2->toPlainText().split('\n');
        const qsizetype command =
            console.indexOf("esptool --chip esp32 -p PORT write-flash 0x8000 " + path);
        QVERIFY2(command > 0, qPrintable(console.join('\n')));
        QCOMPARE(console.at(command - 1), "Saved as a binary table; flash it at 0x8000 with:");
        QCOMPARE(LookOf(Form->Memo2, command).Text, QColor(0x80, 0xFF, 0x80));

        for (int i = 0; i < 8; ++i)
            Form->cbxPart[i]->setChecked(false);
        QTest::mouseClick(Form->Button4, Qt::LeftButton);
        Form->actOpenTable->trigger();
        QCOMPARE(Boxes, {});
        QCOMPARE(Grid(), grid);
        QCOMPARE(Form->Memo1->Lines(), table);
        QCOMPARE(Errors, QStringList());
    }

    // A table ESP-IDF refuses has no binary form: the error box gives the
    // refusal and nothing is written.
    void refusedTableIsNotSavedAsBinary()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("table.bin");
        SetFileDialogHandler([&](const FileDialogRequest &) { return path; });
        Form->cbxFlashSize->setCurrentIndex(0);
        QTest::mouseClick(Form->Button4, Qt::LeftButton);
        Form->actSaveTable->trigger();
        QCOMPARE(Errors.size(), 1);
        QVERIFY2(Errors.first().startsWith("The partition table was not saved to " + path +
                                           ": ESP-IDF refuses this table, so it has no binary "
                                           "form: the partitions end at 0x310000"),
                 qPrintable(Errors.first()));
        QVERIFY(!QFile::exists(path));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
        Errors.clear();
    }

    // Saved into an ESP-IDF project, the table is judged as its build will
    // take it: below the report, what the project does with the file and how
    // to change that, until the project builds with it.
    void saveJudgesTheProject()
    {
        QTemporaryDir dir;
        QVERIFY(WriteFile(dir.filePath("CMakeLists.txt"),
                          "cmake_minimum_required(VERSION 3.16)\n"
                          "include($ENV{IDF_PATH}/tools/cmake/project.cmake)\n"
                          "project(blink)\n"));
        const QString path = dir.filePath("partitions.csv");
        SetFileDialogHandler([&](const FileDialogRequest &) { return path; });
        QTest::mouseClick(Form->Button4, Qt::LeftButton);
        const QString report = Form->Memo2->toPlainText();
        Form->actSaveTable->trigger();
        QCOMPARE(Errors, QStringList());

        // After the report, each finding broken to the map's width.
        QString shown = Form->Memo2->toPlainText();
        QVERIFY2(shown.startsWith(report), qPrintable(shown));
        QStringList findings;
        for (const QString &line : shown.mid(report.size()).split('\n', Qt::SkipEmptyParts)) {
            QVERIFY2(line.size() <= 63, qPrintable(line));
            if (line.startsWith("  "))
                findings.last() += ' ' + line.mid(2);
            else
                findings << line;
        }
        QCOMPARE(findings.size(), 2);
        QVERIFY2(findings[0].startsWith("Project ignores: this file") &&
                     findings[0].contains("Partition Table → Partition Table → Custom partition "
                                          "table CSV") &&
                     findings[0].contains("CONFIG_PARTITION_TABLE_CUSTOM=y"),
                 qPrintable(findings[0]));
        QVERIFY2(findings[1].startsWith("Project refuses: the partitions end at 0x310000") &&
                     findings[1].contains("Serial flasher config → Flash size") &&
                     findings[1].contains("CONFIG_ESPTOOLPY_FLASHSIZE_4MB=y"),
                 qPrintable(findings[1]));
        const int refusal =
            static_cast<int>(shown.left(shown.indexOf("Project refuses")).count('\n'));
        QCOMPARE(LookOf(Form->Memo2, refusal).Text, QColor(0xFF, 0x00, 0x00));

        // With the settings mended, the same Save agrees, in place of the
        // findings before.
        QVERIFY(WriteFile(dir.filePath("sdkconfig"),
                          "CONFIG_ESPTOOLPY_FLASHSIZE_4MB=y\n"
                          "CONFIG_PARTITION_TABLE_CUSTOM=y\n"
                          "CONFIG_PARTITION_TABLE_CUSTOM_FILENAME=\"partitions.csv\"\n"));
        const QStringList before = QDir(dir.path()).entryList(QDir::Files);
        Form->actSaveTable->trigger();
        shown = Form->Memo2->toPlainText();
        QVERIFY2(shown.startsWith(report), qPrintable(shown));
        const QString agreement = shown.mid(report.size()).simplified();
        QVERIFY2(agreement.startsWith("Project agrees: the ESP-IDF project 'blink' builds with "
                                      "'partitions.csv'") &&
                     !agreement.contains("Project refuses"),
                 qPrintable(agreement));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), before);
    }

    // A project file that cannot be read is one line, never a box, and the
    // project is left as it was; opened from a project, a table takes the
    // project's flash size.
    void openJudgesTheProject()
    {
        QTemporaryDir dir;
        QVERIFY(WriteFile(dir.filePath("CMakeLists.txt"),
                          "include($ENV{IDF_PATH}/tools/cmake/project.cmake)\nproject(fw)\n"));
        QVERIFY(WriteFile(dir.filePath("sdkconfig.defaults"),
                          "CONFIG_ESPTOOLPY_FLASHSIZE_8MB=y\nCONFIG_PARTITION_TABLE_CUSTOM=y\n"));
        const QString path = dir.filePath("partitions.csv");
        QVERIFY(WriteFile(path, "nvs, data, nvs, 0x9000, 0x4000\n"
                                "otadata, data, ota, 0xd000, 0x2000\n"
                                "phy_init, data, phy, 0xf000, 0x1000\n"
                                "factory, app, factory, 0x10000, 1M\n"));
        SetFileDialogHandler([&](const FileDialogRequest &) { return path; });
        BoxAnswer = QMessageBox::Yes;
        Form->actOpenTable->trigger();
        QCOMPARE(Boxes.size(), 1);
        QVERIFY2(Boxes.first().first.contains("flash size: 4 MB \u2192 8 MB, the flash size of the "
                                              "project in the file's folder"),
                 qPrintable(Boxes.first().first));
        QCOMPARE(Form->cbxFlashSize->currentIndex(), 2);
        QVERIFY(Form->Memo2->toPlainText().contains("Project agrees: the ESP-IDF project 'fw'"));

        QVERIFY(WriteFile(dir.filePath("sdkconfig"), QByteArray("CONFIG_\0\x01\x02", 11)));
        const QStringList before = QDir(dir.path()).entryList(QDir::Files);
        Boxes.clear();
        Form->actOpenTable->trigger();
        QCOMPARE(Boxes, {});
        const QString shown = Form->Memo2->toPlainText().simplified();
        QVERIFY2(shown.contains("Project: sdkconfig cannot be read"), qPrintable(shown));
        QCOMPARE(Errors, QStringList());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), before);
    }

    // One local file dropped on the window, or on a view or edit of it,
    // opens as Open… opens it; several files, or an address that is no
    // local file, are refused and change nothing.
    void droppedFileOpens_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<bool>("opens");
        QTest::newRow("one file on the window") << "Form1" << QStringList{"table.csv"} << true;
        QTest::newRow("one file on the CSV view") << "Memo1" << QStringList{"table.csv"} << true;
        QTest::newRow("one file on a name field") << "edPName2" << QStringList{"table.csv"} << true;
        QTest::newRow("two files") << "Form1" << QStringList{"table.csv", "other.csv"} << false;
        QTest::newRow("two files on the console view")
            << "Memo2" << QStringList{"table.csv", "other.csv"} << false;
        QTest::newRow("a web address")
            << "Memo1" << QStringList{"https://example.invalid/partitions.csv"} << false;
    }
    void droppedFileOpens()
    {
        QFETCH(QString, target);
        QFETCH(QStringList, urls);
        QFETCH(bool, opens);
        QTemporaryDir dir;
        const QByteArray table = "nvs, data, nvs, 0x9000, 0x4000\n"
                                 "otadata, data, ota, 0xd000, 0x2000\n"
                                 "phy_init, data, phy, 0xf000, 0x1000\n"
                                 "dropped, app, factory, 0x10000, 1M\n";
        QVERIFY(WriteFile(dir.filePath("table.csv"), table));
        QVERIFY(WriteFile(dir.filePath("other.csv"), table));
        QList<QUrl> addresses;
        for (const QString &url : urls)
            addresses << (url.contains(':') ? QUrl(url) : QUrl::fromLocalFile(dir.filePath(url)));
        QMimeData data;
        data.setUrls(addresses);

        QWidget *widget = target == "Form1" ? Form : Form->findChild<QWidget *>(target);
        QVERIFY(widget);
        if (auto *view = qobject_cast<QAbstractScrollArea *>(widget))
            widget = view->viewport();
        const QPoint centre = widget->rect().center();
        QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &enter);
        QCOMPARE(enter.isAccepted(), opens);
        QDropEvent drop(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &drop);
        QCOMPARE(drop.isAccepted(), opens);
        QCoreApplication::processEvents();

        const QStringList grid = Grid();
        QCOMPARE(grid.first(),
                 opens ? "on|dropped|app|factory|1|MB" : "on|factory|app|factory|1|MB");
        QCOMPARE(Form->Memo1->Lines().size(), opens ? 5 : 0);
        QCOMPARE(Form->edPName[1]->text(), opens ? "" : "ota_0");
        QCOMPARE(Boxes, {});
        QCOMPARE(Errors, QStringList());
    }

    // The Save dialog starts in the folder used last, by Save or by Open,
    // and in the home folder when that folder is gone.
    void saveStartsInTheFolderUsedLast()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("opened"));
        const QString opened = dir.filePath("opened/table.csv");
        QVERIFY(WriteFile(opened, "nvs, data, nvs, 0x9000, 0x4000\n"
                                  "otadata, data, ota, 0xd000, 0x2000\n"
                                  "phy_init, data, phy, 0xf000, 0x1000\n"));
        QStringList startPaths;
        SetFileDialogHandler([&](const FileDialogRequest &Request) {
            startPaths << Request.StartPath;
            return Request.Mode == FileDialogRequest::Kind::Open ? opened : QString();
        });
        Form->actOpenTable->trigger();
        Form->actSaveTable->trigger();
        QCOMPARE(startPaths.last(), dir.filePath("opened/partitions.csv"));

        QVERIFY(QDir(dir.filePath("opened")).removeRecursively());
        Form->actSaveTable->trigger();
        QCOMPARE(startPaths.last(), QDir::home().filePath("partitions.csv"));
        QCOMPARE(Errors, QStringList());
    }

    // However much a file gives to say, the box that asks fits the screen;
    // its details list everything.
    void openQuestionFitsTheScreen()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("long.csv");
        QByteArray file;
        // Every line says something long about a long name.
        for (int i = 0; i < 8; ++i)
            file += "Name" + QByteArray::number(i) + QByteArray(20000, 'x') + ", data, fat, 0x" +
                    QByteArray::number(0x300000 + i * 0x3000, 16) + ", 4K, readonly\n";
        for (int i = 0; i < 30; ++i)
            file += "Custom" + QByteArray::number(i) + QByteArray(20000, 'y') + ", 0x40, 0, , 4K\n";
        QVERIFY(WriteFile(path, file));
        QSize boxSize;
        QString details;
        SetMessageBoxHandler([&](QMessageBox &Box) {
            // Laid out as it is shown.
            Box.show();
            boxSize = Box.frameGeometry().size();
            Box.hide();
            details = Box.detailedText();
            return QMessageBox::No;
        });
        SetFileDialogHandler([&](const FileDialogRequest &) { return path; });
        Form->actOpenTable->trigger();
        QVERIFY2(boxSize.isValid(), qPrintable(Errors.join("\n")));
        const QRect screen = Form->screen()->availableGeometry();
        QVERIFY2(boxSize.height() <= screen.height() && boxSize.width() <= screen.width(),
                 qPrintable(QStringLiteral("%1 x %2 on %3 x %4")
                                .arg(boxSize.width())
                                .arg(boxSize.height())
                                .arg(screen.width())
                                .arg(screen.height())));
        QVERIFY(details.contains("line 38: "));
        QCOMPARE(Errors, QStringList());
    }

    void fileThatIsNoTableChangesNothing()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("firmware.bin");
        QVERIFY(WriteFile(path, "# Name, Type\nfactory, app, factory, , 1M\n\xE9\x00\x01\x02\n"));
        SetFileDialogHandler([&](const FileDialogRequest &) { return path; });
        const QStringList grid = Grid();
        QTest::keyClick(Form, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(Errors.size(), 1);
        QVERIFY2(Errors.first().startsWith(path + ": line 3: "), qPrintable(Errors.first()));
        QCOMPARE(Grid(), grid);
        QVERIFY(Boxes.isEmpty());
        Errors.clear();
    }

    // Tab walks from the grid through both views to the help step bar and
    // never types into a view.
    void tabLeavesTheViews()
    {
        QTest::mouseClick(Form->Button4, Qt::LeftButton);
        QTest::mouseClick(Form->btnNext, Qt::LeftButton);
        QTest::mouseClick(Form->btnNext, Qt::LeftButton);
        const QString csv = Form->Memo1->toPlainText();
        const QString console = Form->Memo2->toPlainText();
        Form->activateWindow();
        Form->cbxDalton->setFocus();
        QStringList forward;
        for (int i = 0; i < 6; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            forward << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(forward,
                 QStringList({"Memo1", "Memo2", "btnPrev", "btnNext", "Button2", "Button1"}));
        QStringList backward;
        for (int i = 0; i < 5; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            backward << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(backward, QStringList({"Button2", "btnNext", "btnPrev", "Memo2", "Memo1"}));
        QCOMPARE(Form->Memo1->toPlainText(), csv);
        QCOMPARE(Form->Memo2->toPlainText(), console);
    }

    void createShowsTheStartOfTheLines()
    {
        Form->edPName[2]->setText(QString(120, 'n'));
        QTest::mouseClick(Form->Button4, Qt::LeftButton);
        QVERIFY(Form->Memo1->horizontalScrollBar()->maximum() > 0);
        QCOMPARE(Form->Memo1->horizontalScrollBar()->value(), 0);
        QApplication::processEvents();
        QCOMPARE(Form->Memo1->horizontalScrollBar()->value(), 0);
    }

    void webLinkWithoutBrowserShowsTheAddress()
    {
        // The test platform starts no browser.
        QTest::mouseClick(Form->lbKalvoroWeb, Qt::LeftButton);
        QCOMPARE(Boxes.size(), 1);
        QVERIFY2(Boxes.first().first.endsWith("\n\n" + QString(AdvertConfig::WebUrl)),
                 qPrintable(Boxes.first().first));
        QVERIFY(BoxTextSelectable);
    }

    void enterInAnEditRunsCreate()
    {
        Form->edFlashSize[0]->setFocus();
        QTest::keyClick(Form->edFlashSize[0], Qt::Key_Return);
        QCOMPARE(Form->Memo1->Lines(), DefaultTable);
    }

    void namesAreLowerCasedWhileTyping()
    {
        Form->edPName[4]->clear();
        QTest::keyClicks(Form->edPName[4], "MyApp");
        QCOMPARE(Form->edPName[4]->text(), "myapp");
        QTest::keyClicks(Form->cbxSubType[4]->lineEdit(), "SPIFFS");
        QCOMPARE(Form->cbxSubType[4]->currentText(), "spiffs");
    }

    // Each step is "<control><row>=<value>"; sizes are typed, the others set.
    void sizeSynchronisation_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("sizes");
        QTest::addColumn<QStringList>("units");
        const QStringList mb(8, "MB");
        QTest::newRow("app size goes to the other app rows")
            << QStringList{"size1=2"} << QStringList{"2", "2", "2", "", "", "", "", ""} << mb;
        QTest::newRow("unit follows the size")
            << QStringList{"unit3=KB", "size3=512"}
            << QStringList{"512", "512", "512", "", "", "", "", ""}
            << QStringList{"KB", "KB", "KB", "MB", "MB", "MB", "MB", "MB"};
        QTest::newRow("a unit change alone copies nothing")
            << QStringList{"unit1=KB"} << QStringList{"1", "1", "1", "", "", "", "", ""}
            << QStringList{"KB", "MB", "MB", "MB", "MB", "MB", "MB", "MB"};
        QTest::newRow("disabled app row is not written")
            << QStringList{"part2=0", "size1=3"} << QStringList{"3", "1", "3", "", "", "", "", ""}
            << mb;
        QTest::newRow("disabled app row still drives")
            << QStringList{"part2=0", "size2=4"} << QStringList{"4", "4", "4", "", "", "", "", ""}
            << mb;
        QTest::newRow("data row drives nothing")
            << QStringList{"type2=data", "size2=7"}
            << QStringList{"1", "7", "1", "", "", "", "", ""} << mb;
        QTest::newRow("row turned to data is left out")
            << QStringList{"type3=data", "size1=5"}
            << QStringList{"5", "5", "1", "", "", "", "", ""} << mb;
        QTest::newRow("row turned to app joins in")
            << QStringList{"part5=1", "type5=app", "size1=6"}
            << QStringList{"6", "6", "6", "", "6", "", "", ""} << mb;
        QTest::newRow("last row follows") << QStringList{"part8=1", "type8=app", "size2=9"}
                                          << QStringList{"9", "9", "9", "", "", "", "", "9"} << mb;
        QTest::newRow("empty size is copied")
            << QStringList{"size1="} << QStringList{"", "", "", "", "", "", "", ""} << mb;
    }
    void sizeSynchronisation()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, sizes);
        QFETCH(QStringList, units);
        for (const QString &step : steps) {
            const QString control = step.section('=', 0, 0);
            const QString value = step.section('=', 1);
            const int row = control.right(1).toInt() - 1;
            if (control.startsWith("size")) {
                Form->edFlashSize[row]->selectAll();
                if (value.isEmpty())
                    QTest::keyClick(Form->edFlashSize[row], Qt::Key_Delete);
                else
                    QTest::keyClicks(Form->edFlashSize[row], value);
            } else if (control.startsWith("unit")) {
                Form->cbxMBKB[row]->setCurrentText(value);
            } else if (control.startsWith("type")) {
                Form->cbxType[row]->setCurrentText(value);
            } else if (control.startsWith("part")) {
                Form->cbxPart[row]->setChecked(value == "1");
            }
        }
        QStringList actualSizes, actualUnits;
        for (int i = 0; i < 8; ++i) {
            actualSizes << Form->edFlashSize[i]->text();
            actualUnits << Form->cbxMBKB[i]->currentText();
        }
        QCOMPARE(actualSizes, sizes);
        QCOMPARE(actualUnits, units);
        QVERIFY(!Form->FUpdating);
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
