#include "Unit1.h"

#include "AdvertConfig.h"
#include "ErrorBox.h"
#include "EspIdfCheck.h"
#include "FileDialog.h"
#include "Fonts.h"
#include "GlowButton.h"
#include "HexText.h"
#include "KivFormSR.h"
#include "KivTools.h"
#include "OfficeStatusBar.h"
#include "PageStore.h"
#include "PartitionBinary.h"
#include "PartitionCsv.h"
#include "PartitionError.h"
#include "PartitionFile.h"
#include "PartitionImport.h"
#include "PartitionMap.h"
#include "PartitionTable.h"
#include "ProjectCheck.h"
#include "RawPicture.h"
#include "RichEdit.h"
#include "RtfReader.h"
#include "TableOpening.h"
#include "WebUpdate.h"
#include "WebUpdateWizard.h"
#include "frm_reklamaU.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCompleter>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QValidator>
#include <QWindow>
#include <memory>

QStringList *PartitionLines = nullptr;
int HelpStep = -1;
bool UpdateAvailable = false;
QString NewVersionText;
bool UpdateMessageHandled = false;
bool UpdateStatusShown = false;
UpdateCheckSettings UpdateCheckConfig;
TForm1 *Form1 = nullptr;

namespace {

constexpr int DesignedClientWidth = 909;
constexpr int DesignedClientHeight = 581;
constexpr int MinimumOuterWidth = 925;
constexpr int MinimumOuterHeight = 620;

const QColor Azure(0x00, 0x80, 0xFF);
const QColor Blue(0x00, 0x00, 0xFF);
const QColor Pink(0xFF, 0x00, 0x80);
const QColor Grey(0x80, 0x80, 0x80);
const QColor Lime(0x80, 0xFF, 0x00);
const QColor LightYellow(0xFF, 0xFF, 0x80);
const QColor LightGreen(0x80, 0xFF, 0x80);

// Console colours of what ESP-IDF will do with the table
const QColor RefusalRed(0xFF, 0x00, 0x00);
const QColor ChangeYellow(0xFF, 0xFF, 0x00);

// CSV view colours
const QColor HeaderText(0x00, 0xFF, 0xFF);
const QColor HeaderBackground(0x4E, 0x4E, 0x4E);
const QColor OddBackground(0xEC, 0xFF, 0xD9);
const QColor EvenBackground(0xFF, 0xFF, 0xE8);

// The placement component keeps this value with the window's other settings.
const QString LastFolderSetting = QStringLiteral("LastFolder");
const QString CsvFileType = QStringLiteral("Partition tables (*.csv)");
const QString BinaryFileType = QStringLiteral("ESP-IDF binary partition table (*.bin)");
const QString AnyFileType = QStringLiteral("All files (*)");
const QString CsvFileName = QStringLiteral("partitions.csv");
const QString BinaryFileName = QStringLiteral("partition-table.bin");

// The intro page in its page store.
const QString IntroPageName = QStringLiteral("rurl_png_rtf.txt");

const int RowTops[8] = {101, 131, 161, 191, 221, 251, 281, 310};
const int CheckBoxTops[8] = {107, 136, 166, 195, 227, 256, 285, 316};

// Letters typed into the edit are turned to lower case as they are typed.
class LowerCaseValidator : public QValidator
{
public:
    using QValidator::QValidator;
    State validate(QString &Input, int &) const override
    {
        Input = Input.toLower();
        return Acceptable;
    }
};

QLabel *MakeLabel(QWidget *Parent, const QString &Text, const QFont &Font, const QColor &Color,
                  const QString &Name)
{
    auto *label = new QLabel(Text, Parent);
    label->setObjectName(Name);
    label->setFont(Font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Color);
    label->setPalette(palette);
    label->adjustSize();
    return label;
}

QFrame *MakePanel(QWidget *Parent, const QString &Name, const QColor &Color, bool Border)
{
    auto *panel = new QFrame(Parent);
    panel->setObjectName(Name);
    panel->setAutoFillBackground(true);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, Color);
    panel->setPalette(palette);
    if (Border) {
        panel->setFrameShape(QFrame::Box);
        panel->setFrameShadow(QFrame::Plain);
        panel->setLineWidth(1);
        palette.setColor(QPalette::WindowText, QColor(0x64, 0x64, 0x64));
        panel->setPalette(palette);
    }
    return panel;
}

// The drawing that suits the screen: the @2x drawing on high-density
// screens, the plain one elsewhere, each drawn at the size of its place. The
// drawings are kept as the pixels that are drawn, and the pixmap shares them
// with the program's resources.
QPixmap LoadPicture(const QString &Name, qreal Ratio)
{
    if (Ratio > 1.0) {
        QImage dense =
            RawPictureResource(QStringLiteral(":/pixels/") + Name + QLatin1String("@2x"));
        if (!dense.isNull()) {
            dense.setDevicePixelRatio(2.0);
            return QPixmap::fromImage(std::move(dense));
        }
    }
    return QPixmap::fromImage(RawPictureResource(QStringLiteral(":/pixels/") + Name));
}

QLabel *MakePicture(QWidget *Parent, const QString &Name, const QString &Picture,
                    const QRect &Geometry)
{
    auto *picture = new QLabel(Parent);
    picture->setObjectName(Name);
    picture->setPixmap(LoadPicture(Picture, picture->devicePixelRatioF()));
    picture->setGeometry(Geometry);
    picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return picture;
}

RichEdit *MakeView(QWidget *Parent, const QString &Name, const QColor &Background,
                   const QColor &Text)
{
    auto *view = new RichEdit(Parent);
    view->setObjectName(Name);
    view->setFrameShape(QFrame::NoFrame);
    view->setLineWrapMode(QTextEdit::NoWrap);
    view->document()->setDocumentMargin(2);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QFont font = MonospacedFont(12);
    font.setPointSize(9);
    view->setFont(font);
    view->document()->setDefaultFont(font);
    // Tab moves on to the next control: a tab character typed into a view
    // would end up in the copied table.
    view->setTabChangesFocus(true);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Base, Background);
    palette.setColor(QPalette::Text, Text);
    view->setPalette(palette);
    return view;
}

// The intro page's pictures, decoded on a worker thread. None where the page
// cannot be read or the thread cannot start: FormCreate then reads and
// decodes the page itself, and reports what fails.
std::future<QHash<QString, QImage>> DecodeIntroPicturesAhead()
{
    try {
        const QByteArray page = IntroPage().StreamByName(IntroPageName)->readAll();
        return std::async(std::launch::async, DecodeRtfPictures, page);
    } catch (const std::exception &) {
        return {};
    }
}

void ConfirmTableCopied()
{
    ShowMessageBox(QStringLiteral("Partition table copied to clipboard"),
                   QStringLiteral(" INFORMACJA"), 0x40);
}

void SetBackground(QWidget *Widget, QPalette::ColorRole Role, const QColor &Color)
{
    QPalette palette = Widget->palette();
    palette.setColor(Role, Color);
    Widget->setPalette(palette);
}

// Adds one line in the given colour to the console view; the view keeps
// that colour for what follows.
void AddConsoleLine(RichEdit *View, const QString &Text, const QColor &Color)
{
    QTextCharFormat format = View->currentCharFormat();
    format.setForeground(Color);
    View->setCurrentCharFormat(format);
    View->AddLine(Text);
}

// The console view's font, in the given colour.
QTextCharFormat ConsoleFormat(const QColor &Color)
{
    QTextCharFormat format;
    format.setFont(MonospacedFont(12));
    format.setFontPointSize(9);
    format.setForeground(Color);
    return format;
}

// Adds text below the map, broken into lines no wider than the map, all
// in the given colour.
void AddConsoleText(RichEdit *View, const QString &Text, const QColor &Color)
{
    for (const QString &line : WrapConsoleText(Text))
        AddConsoleLine(View, line, Color);
}

// The local file that a drag carries, when it carries exactly one and
// nothing else; else empty.
QString DraggedFile(const QMimeData *Data)
{
    if (!Data || !Data->hasUrls())
        return QString();
    const QList<QUrl> urls = Data->urls();
    return urls.size() == 1 && urls.first().isLocalFile() ? urls.first().toLocalFile() : QString();
}

} // namespace

void CreateAdvertWindow(TForm1 *Form)
{
    frm_reklama = new Tfrm_reklama(Form);
    frm_reklama->OnAdvertShown = [Form] { Form->Memo2->clear(); };
}

TForm1::TForm1(QWidget *Parent) : TForm(Parent)
{
    // First, so that the worker decodes while the controls are made.
    FIntroPictures = DecodeIntroPicturesAhead();
    setObjectName(QStringLiteral("Form1"));
    setFont(SansFont(QStringLiteral("Segoe UI"), 12));
    resize(DesignedClientWidth, DesignedClientHeight);

    CreateBanner();
    CreatePartitionGroup();
    CreateViews();
    CreateHelpBar();
    CreateHelpLanguageMenu();
    CreateStatusBar();
    CreateTableActions();
    AcceptFileDrops();
    SetTabOrder();
    UpdateMinimumSize();

    AdvertPictureUrl = QLatin1String(AdvertConfig::PictureUrl);
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(2500);
    connect(Timer1, &QTimer::timeout, this, [this] { Guarded([this] { Timer1Timer(Timer1); }); });
    Timer1->start();

    WebUpdate1 = new WebUpdate;
    WebUpdate1->setParent(this);
    WebUpdate1->SetURL(UpdateCheckConfig.URL);
    WebUpdate1->SetLogFileName(UpdateCheckConfig.LogFileName);
    WebUpdate1->OnAppRestart = [this](QObject *Sender, bool &Allow) {
        WebUpdate1AppRestart(Sender, Allow);
    };

    // The window's own destroy handler is in place before the placement
    // component takes the events over, so that it runs after the save.
    OnDestroy = [this](QObject *Sender) { FormDestroy(Sender); };
    KivFormSR1 = new TKivFormSR(this);
    KivFormSR1->setObjectName(QStringLiteral("KivFormSR1"));
    KivFormSR1->SetIniFileName(TKivFormSR::AppIniPlaceholder);
    KivFormSR1->SetTypeIniName(TKivFormSR::asAppIniName);
    KivFormSR1->Loaded();

    Guarded([this] { FormCreate(this); });
}

TForm1::~TForm1()
{
    DoDestroy();
}

void TForm1::CreateBanner()
{
    Panel3 = MakePanel(this, QStringLiteral("Panel3"), Qt::white, false);
    Panel3->setGeometry(0, 0, DesignedClientWidth, 76);
    // Drawn in this order, each over the ones before it.
    Image3 = MakePicture(Panel3, QStringLiteral("Image3"), QStringLiteral("portrait"),
                         QRect(830, 0, 80, 80));
    Image1 = MakePicture(Panel3, QStringLiteral("Image1"), QStringLiteral("banner_listing"),
                         QRect(261, 1, 638, 76));
    Image2 = MakePicture(Panel3, QStringLiteral("Image2"), QStringLiteral("banner_title"),
                         QRect(0, 0, 638, 76));
    Image5 = MakePicture(Panel3, QStringLiteral("Image5"), QStringLiteral("logo_badge"),
                         QRect(75, 48, 51, 20));
    lbKalvoroWeb = MakeLabel(Panel3, QString(), SansFont(QStringLiteral("Tahoma"), 11), Grey,
                             QStringLiteral("lbKalvoroWeb"));
    lbKalvoroWeb->setGeometry(134, 51, 78, 13);
    lbKalvoroWeb->setAlignment(Qt::AlignCenter);
    lbKalvoroWeb->setCursor(Qt::PointingHandCursor);
    lbKalvoroWeb->setText(QLatin1String(AdvertConfig::WebCaption));
    lbKalvoroWeb->installEventFilter(this);

    Panel4 = new QFrame(this);
    Panel4->setObjectName(QStringLiteral("Panel4"));
    Panel4->setFrameShape(QFrame::HLine);
    Panel4->setFrameShadow(QFrame::Plain);
    Panel4->setGeometry(0, 76, DesignedClientWidth, 1);
}

void TForm1::CreatePartitionGroup()
{
    GroupBox7 = new QGroupBox(QStringLiteral(" Custom partitions table parameters "), this);
    GroupBox7->setObjectName(QStringLiteral("GroupBox7"));
    GroupBox7->setGeometry(8, 96, 389, 417);
    // The grid's edits and lists take their font from an invisible panel
    // under the group's other controls, which covers the group from its
    // corner, so that positions inside it are the group's. A list whose own
    // font is set builds its pop-up list there and then; one that inherits
    // its font builds it when it is first opened.
    auto *grid = new QWidget(GroupBox7);
    grid->setGeometry(GroupBox7->rect());
    grid->setFont(MonospacedFont(13));
    // The flash size list takes its larger font the same way, from a panel
    // of its own that reaches from the group's corner to the list's.
    auto *flashSizePanel = new QWidget(GroupBox7);
    flashSizePanel->setFont(MonospacedFont(16));

    Label1 = MakeLabel(GroupBox7, QStringLiteral("FLASH Size:"),
                       SansFont(QStringLiteral("Segoe UI"), 16), Azure, QStringLiteral("Label1"));
    Label1->move(9, 28);

    cbxFlashSize = new QComboBox(flashSizePanel);
    cbxFlashSize->setObjectName(QStringLiteral("cbxFlashSize"));
    cbxFlashSize->addItems(FlashSizeItems);
    cbxFlashSize->setCurrentIndex(1);
    SetBackground(cbxFlashSize, QPalette::ButtonText, Blue);
    SetBackground(cbxFlashSize, QPalette::Text, Blue);
    // 74 wide, or wider where the face shows "128 MB" wider than that box
    // holds; the space up to the colour-blind box is free.
    const int flashSizeWidth = std::max(74, cbxFlashSize->sizeHint().width());
    flashSizePanel->setGeometry(0, 0, 107 + flashSizeWidth, 27 + 27);
    cbxFlashSize->setGeometry(107, 27, flashSizeWidth, 27);

    cbxDalton = new QCheckBox(QStringLiteral("Dla daltonistów"), GroupBox7);
    cbxDalton->setObjectName(QStringLiteral("cbxDalton"));
    cbxDalton->setFont(SansFont(QStringLiteral("Verdana"), 12));
    cbxDalton->setGeometry(256, 17, 123, 17);

    Label2 = MakeLabel(GroupBox7, QStringLiteral("Add custom partitions:"),
                       SansFont(QStringLiteral("Verdana"), 13), Pink, QStringLiteral("Label2"));
    Label2->move(9, 64);

    const QFont headingFont = SansFont(QStringLiteral("Segoe UI"), 12);
    Label3 =
        MakeLabel(GroupBox7, QStringLiteral("Name"), headingFont, Grey, QStringLiteral("Label3"));
    Label4 =
        MakeLabel(GroupBox7, QStringLiteral("Type"), headingFont, Grey, QStringLiteral("Label4"));
    Label5 = MakeLabel(GroupBox7, QStringLiteral("SubType"), headingFont, Grey,
                       QStringLiteral("Label5"));
    Label6 =
        MakeLabel(GroupBox7, QStringLiteral("Size"), headingFont, Grey, QStringLiteral("Label6"));
    Label3->move(31, 83);
    Label4->move(107, 83);
    Label5->move(169, 83);
    Label6->move(269, 83);

    // An editable list makes a completer over its items for its edit unless
    // the edit comes with one. The subtype lists complete nothing: their
    // edits come with this empty one, which each list drops again.
    QCompleter noCompletion;
    for (int i = 0; i < 8; ++i) {
        const QString n = QString::number(i + 1);
        const bool defaultRow = i < 3;
        const int top = RowTops[i];

        cbxPart[i] = new QCheckBox(GroupBox7);
        cbxPart[i]->setObjectName(QStringLiteral("cbxPart") + n);
        cbxPart[i]->setGeometry(9, CheckBoxTops[i], 16, 17);
        cbxPart[i]->setChecked(defaultRow);

        edPName[i] = new QLineEdit(grid);
        edPName[i]->setObjectName(QStringLiteral("edPName") + n);
        edPName[i]->setValidator(new LowerCaseValidator(edPName[i]));
        // As long a name as Open puts into the grid.
        edPName[i]->setMaxLength(GridFieldLength);
        edPName[i]->setGeometry(31, top, 70, 23);
        if (defaultRow)
            edPName[i]->setText(QStringList{"factory", "ota_0", "ota_1"}.at(i));

        cbxType[i] = new QComboBox(grid);
        cbxType[i]->setObjectName(QStringLiteral("cbxType") + n);
        cbxType[i]->addItems({QStringLiteral("app"), QStringLiteral("data")});
        cbxType[i]->setCurrentIndex(defaultRow ? 0 : -1);
        cbxType[i]->setGeometry(107, top, 56, 23);

        cbxSubType[i] = new QComboBox(grid);
        cbxSubType[i]->setObjectName(QStringLiteral("cbxSubType") + n);
        // Editable through an edit of its own: setEditable(true) would build
        // the pop-up list at once.
        auto *subTypeEdit = new QLineEdit(cbxSubType[i]);
        subTypeEdit->setCompleter(&noCompletion);
        cbxSubType[i]->setLineEdit(subTypeEdit);
        cbxSubType[i]->setInsertPolicy(QComboBox::NoInsert);
        cbxSubType[i]->addItems(PartitionSubTypeItems);
        cbxSubType[i]->setCompleter(nullptr);
        cbxSubType[i]->lineEdit()->setValidator(new LowerCaseValidator(cbxSubType[i]));
        cbxSubType[i]->lineEdit()->setMaxLength(GridFieldLength);
        cbxSubType[i]->setCurrentIndex(-1);
        cbxSubType[i]->setEditText(defaultRow ? QStringList{"factory", "ota", "ota"}.at(i)
                                              : QString());
        cbxSubType[i]->setGeometry(169, top, 93, 23);

        edFlashSize[i] = new QLineEdit(grid);
        edFlashSize[i]->setObjectName(QStringLiteral("edFlashSize") + n);
        edFlashSize[i]->setGeometry(268, top, 56, 23);
        if (defaultRow)
            edFlashSize[i]->setText(QStringLiteral("1"));
        connect(edFlashSize[i], &QLineEdit::textChanged, this,
                [this, edit = edFlashSize[i]] { Guarded([&] { edFlashSize1Change(edit); }); });

        cbxMBKB[i] = new QComboBox(grid);
        cbxMBKB[i]->setObjectName(QStringLiteral("cbxMBKB") + n);
        cbxMBKB[i]->addItems({QStringLiteral("MB"), QStringLiteral("KB")});
        cbxMBKB[i]->setCurrentIndex(0);
        cbxMBKB[i]->setGeometry(329, top, 50, 23);
    }

    Button4 = new GlowButton(QStringLiteral("Create"), Lime, GroupBox7);
    Button4->setObjectName(QStringLiteral("Button4"));
    Button4->setGeometry(169, 367, 210, 25);
    connect(Button4, &QPushButton::clicked, this,
            [this] { Guarded([this] { Button4Click(Button4); }); });
}

void TForm1::CreateViews()
{
    Panel2 = MakePanel(this, QStringLiteral("Panel2"), Qt::white, true);
    Panel2->setGeometry(432, 96, 433, 175);
    const QFont noteFont = SansFont(QStringLiteral("Segoe UI"), 12);
    Label7 = MakeLabel(Panel2, QStringLiteral("Double click on table - copy to clipboard"),
                       noteFont, Grey, QStringLiteral("Label7"));
    Label7->move(20, 4);
    Label8 = MakeLabel(Panel2, QStringLiteral("and paste to eclipse"), noteFont, Grey,
                       QStringLiteral("Label8"));
    // Right-aligned: where the stand-in face is wider, the text grows to
    // the left and keeps its right edge.
    Label8->setAlignment(Qt::AlignRight | Qt::AlignTop);
    const int label8Width = std::max(104, Label8->sizeHint().width());
    Label8->setGeometry(298 + 104 - label8Width, 4, label8Width, Label8->height());

    Memo1 =
        MakeView(Panel2, QStringLiteral("Memo1"), Qt::white, palette().color(QPalette::WindowText));
    Memo1->setFont(MonospacedFont(12));
    Memo1->document()->setDefaultFont(MonospacedFont(12));
    Memo1->viewport()->installEventFilter(this);
    Memo1->installEventFilter(this);
    auto *csvLayout = new QVBoxLayout(Panel2);
    // Margins count from inside the panel's border.
    csvLayout->setContentsMargins(20, 26, 5, 3);
    csvLayout->addWidget(Memo1);

    Panel1 = MakePanel(this, QStringLiteral("Panel1"), Qt::black, true);
    Panel1->setGeometry(408, 277, 491, 273);
    Memo2 = MakeView(Panel1, QStringLiteral("Memo2"), Qt::black, LightGreen);
    auto *consoleLayout = new QVBoxLayout(Panel1);
    consoleLayout->setContentsMargins(21, 3, 10, 3);
    consoleLayout->addWidget(Memo2);
}

void TForm1::CreateHelpBar()
{
    btnPrev = new GlowButton(QStringLiteral("PREV"), LightYellow, this);
    btnPrev->setObjectName(QStringLiteral("btnPrev"));
    btnPrev->setGeometry(8, 519, 90, 25);
    btnPrev->setEnabled(false);

    btnNext = new GlowButton(QStringLiteral("NEXT"), LightYellow, this);
    btnNext->setObjectName(QStringLiteral("btnNext"));
    btnNext->setGeometry(104, 519, 90, 25);
    connect(btnPrev, &QPushButton::clicked, this,
            [this] { Guarded([this] { btnPrevClick(btnPrev); }); });
    connect(btnNext, &QPushButton::clicked, this,
            [this] { Guarded([this] { btnNextClick(btnNext); }); });

    Label9 = new QLabel(QStringLiteral("Help step: 0"), this);
    Label9->setObjectName(QStringLiteral("Label9"));
    Label9->move(215, 525);
    Label9->setMinimumWidth(100);
    Label9->adjustSize();

    Button2 = new QPushButton(QStringLiteral("-"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(349, 520, 20, 25);
    Button2->setAutoDefault(true);

    Button1 = new QPushButton(QStringLiteral("+"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(375, 520, 20, 25);
    Button1->setAutoDefault(true);
    connect(Button1, &QPushButton::clicked, this,
            [this] { Guarded([this] { Button1Click(Button1); }); });
    connect(Button2, &QPushButton::clicked, this,
            [this] { Guarded([this] { Button2Click(Button2); }); });
}

void TForm1::CreateStatusBar()
{
    StatusBar1 = new OfficeStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFont(SansFont(QStringLiteral("Verdana"), 11));
    StatusBar1->setGeometry(0, DesignedClientHeight - 25, DesignedClientWidth, 25);

    TStatusPanel panel0;
    panel0.Width = 114;
    panel0.AutoSize = true;
    StatusBar1->AddPanel(panel0);

    TStatusPanel panel1;
    panel1.Width = 50;
    panel1.Style = psHTML;
    panel1.Button = true;
    panel1.Text = QStringLiteral("wait for update check ...");
    StatusBar1->AddPanel(panel1);
    connect(StatusBar1, &OfficeStatusBar::PanelClick, this, [this](int PanelIndex) {
        Guarded([&] { StatusBar1PanelClick(StatusBar1, PanelIndex); });
    });
}

void TForm1::SetTabOrder()
{
    QList<QWidget *> order;
    for (int i = 0; i < 8; ++i)
        order << cbxPart[i] << edPName[i] << edFlashSize[i];
    for (QComboBox *box : cbxSubType)
        order << box;
    for (QComboBox *box : cbxMBKB)
        order << box;
    for (QComboBox *box : cbxType)
        order << box;
    order << Button4 << cbxFlashSize << cbxDalton;
    order << Memo1 << Memo2 << btnPrev << btnNext << Button2 << Button1;
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order.at(i - 1), order.at(i));
}

void TForm1::FormCreate(QObject *)
{
    setWindowTitle(QStringLiteral("Kiv ESP32 Partition generator   ") + GetAppVersionText());
    RegisterRtfClipboardFormat();
    PartitionLines = new QStringList;

    // The worker posts its result to this window object, which exists from
    // here on; the event needs no native window, which is made when the
    // window is shown, with its placement already set. The check waits
    // until the console view has been painted once.
    UpdateCheckSettings check = UpdateCheckConfig;
    check.WaitForGate = true;
    StartUpdateCheck(this, check);
    Memo2->viewport()->installEventFilter(this);

    // The help speaks the language the user chose last time.
    SetHelpLanguage(HelpLanguageOfCode(KivFormSR1->ReadRegINI(
        QStringLiteral("HelpLanguage"), HelpLanguageCode(HelpLanguage::Polish))));
    ShowIntroPage();
    connect(Memo2, &QTextEdit::textChanged, this, [this] {
        FIntroShown = false;
        FReportEnd = -1;
    });
}

void TForm1::ShowIntroPage()
{
    // The intro page goes into the console view as every page does, pasted
    // without the clipboard, which keeps what the user had there.
    Memo2->clear();
    PasteRtfStream(Memo2, *IntroPage().StreamByName(IntroPageName),
                   FIntroPictures.valid() ? FIntroPictures.get() : QHash<QString, QImage>());
    FIntroShown = true;
}

void TForm1::FormDestroy(QObject *)
{
    delete PartitionLines;
    PartitionLines = nullptr;
}

void TForm1::SetConsoleBackground(const QColor &Color)
{
    SetBackground(Memo2, QPalette::Base, Color);
    SetBackground(Panel1, QPalette::Window, Color);
}

void TForm1::Button4Click(QObject *)
{
    SetConsoleBackground(Qt::black);

    // A start-up that failed early has not made the list yet.
    if (!PartitionLines)
        PartitionLines = new QStringList;

    std::array<PartitionRow, 8> rows;
    for (int i = 0; i < 8; ++i) {
        rows[i] = PartitionRow{cbxPart[i]->isChecked(),   edPName[i]->text(),
                               cbxType[i]->currentText(), cbxSubType[i]->currentText(),
                               edFlashSize[i]->text(),    cbxMBKB[i]->currentText()};
    }
    BuildPartitionTable(*PartitionLines, rows);

    // The new table starts from the view's plain font: nothing of the
    // colours of an earlier table carries over.
    Memo1->setCurrentCharFormat(QTextCharFormat());
    Memo1->setPlainText(PartitionLines->join(QLatin1Char('\n')));
    QTextCursor all(Memo1->document());
    all.select(QTextCursor::Document);
    all.setCharFormat(QTextCharFormat());
    if (!cbxDalton->isChecked())
        ColorizeCsvView();
    FTableCreated = true;
    // The lines are read from their start, whatever the cursor's line holds.
    Memo1->horizontalScrollBar()->setValue(0);

    QString csvText;
    for (const QString &line : *PartitionLines)
        csvText += line + QLatin1String("\r\n");
    const int flashSizeIndex = cbxFlashSize->currentIndex();
    const QString report = TrimBlanks(BuildPartitionMap(csvText, flashSizeIndex));
    const QList<EspIdfFinding> findings =
        CheckForEspIdf(*PartitionLines, qint64{FlashSizeMB(flashSizeIndex)} << 20);

    const bool plain = cbxDalton->isChecked();
    const QColor fontColor = plain ? QColor(Qt::white) : LightGreen;
    SetBackground(Memo2, QPalette::Text, fontColor);
    Memo2->clear();
    Memo2->setCurrentCharFormat(ConsoleFormat(fontColor));
    // The summary closes the report; a table that passes the flash shows it
    // as a refusal.
    QStringList reportLines = report.split(QLatin1String("\r\n"));
    const QString summary = reportLines.takeLast();
    Memo2->AddLine(reportLines.join(u'\n'));
    AddConsoleLine(Memo2, summary,
                   !plain && summary.contains(QLatin1String("FREE: -")) ? RefusalRed : fontColor);
    for (const EspIdfFinding &finding : findings) {
        switch (finding.kind) {
        case EspIdfFinding::Kind::Refused:
            AddConsoleText(Memo2, QLatin1String("ESP-IDF refuses: ") + finding.message,
                           plain ? fontColor : RefusalRed);
            break;
        case EspIdfFinding::Kind::Changed:
            AddConsoleText(Memo2, QLatin1String("ESP-IDF changes: ") + finding.message,
                           plain ? fontColor : ChangeYellow);
            break;
        case EspIdfFinding::Kind::Warned:
            AddConsoleText(Memo2, QLatin1String("ESP-IDF warns: ") + finding.message,
                           plain ? fontColor : LightYellow);
            break;
        }
    }
    AddConsoleLine(Memo2, QString(), fontColor);
    Memo2->moveCursor(QTextCursor::End);
    Memo2->ensureCursorVisible();
    FReportEnd = Memo2->document()->lastBlock().position();
    FReportPlain = plain;

    ResetHelpStep();
}

void TForm1::ShowAfterReport(const QList<ConsoleText> &Texts)
{
    const QColor plainColor = FReportPlain ? QColor(Qt::white) : LightGreen;
    if (FReportEnd < 0) {
        // The console shows a page: the lines stand alone, as a report would.
        SetConsoleBackground(Qt::black);
        SetBackground(Memo2, QPalette::Text, plainColor);
        Memo2->clear();
        Memo2->setCurrentCharFormat(ConsoleFormat(plainColor));
        ResetHelpStep();
    } else {
        // They take the place of those that an earlier Save added.
        QTextCursor after(Memo2->document());
        after.setPosition(FReportEnd);
        after.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        after.removeSelectedText();
    }
    const int start = Memo2->document()->lastBlock().position();
    for (const ConsoleText &text : Texts) {
        const QColor color = FReportPlain ? plainColor : text.Color.value_or(plainColor);
        if (text.Wrap)
            AddConsoleText(Memo2, text.Text, color);
        else
            AddConsoleLine(Memo2, text.Text, color);
    }
    AddConsoleLine(Memo2, QString(), plainColor);
    Memo2->moveCursor(QTextCursor::End);
    Memo2->ensureCursorVisible();
    FReportEnd = start;
}

void TForm1::ShowProjectVerdict(const ProjectVerdict &Verdict, QList<ConsoleText> Texts)
{
    for (const ProjectFinding &finding : Verdict.findings) {
        std::optional<QColor> color;
        switch (finding.kind) {
        case ProjectFinding::Kind::Refuses:
            color = RefusalRed;
            break;
        case ProjectFinding::Kind::Ignores:
            color = ChangeYellow;
            break;
        case ProjectFinding::Kind::Warns:
        case ProjectFinding::Kind::Unreadable:
            color = LightYellow;
            break;
        case ProjectFinding::Kind::Agrees:
            break;
        }
        Texts.append({ProjectFindingText(finding), color, true});
    }
    if (!Texts.isEmpty() || FReportEnd >= 0)
        ShowAfterReport(Texts);
}

void TForm1::ResetHelpStep()
{
    HelpStep = -1;
    btnPrev->setEnabled(HelpStep > 0);
    btnNext->setEnabled(HelpStep < 13);
    ShowHelpStepLabel();
}

void TForm1::ShowHelpStepLabel()
{
    Label9->setText(QStringLiteral("Help step: %1").arg(HelpStep + 1));
    Label9->adjustSize();
}

void TForm1::ShowHelpPage()
{
    // The two drawings on white ground are shown on white.
    SetConsoleBackground(HelpStep == 1 || HelpStep == 8 ? Qt::white : Qt::black);
    Memo2->clear();
    PasteRtfStream(Memo2, *HelpPageStore().Stream(HelpStep));
    ShowHelpStepLabel();
    btnPrev->setEnabled(HelpStep > 0);
}

void TForm1::btnNextClick(QObject *)
{
    if (HelpStep < 13)
        ++HelpStep;
    btnNext->setEnabled(HelpStep < 12);
    if (HelpStep > 12)
        HelpStep = 12;
    ShowHelpPage();
    // The last page gets a smaller step: its picture is wide already.
    ScaleRichEditFont(Memo2, HelpStep < 12 ? 3 : 1);
}

void TForm1::btnPrevClick(QObject *)
{
    if (HelpStep > -1)
        --HelpStep;
    ShowHelpPage();
    btnNext->setEnabled(HelpStep < 13);
    ScaleRichEditFont(Memo2, 3);
}

void TForm1::Button1Click(QObject *)
{
    ScaleRichEditFont(Memo2, 1);
}

void TForm1::Button2Click(QObject *)
{
    ScaleRichEditFont(Memo2, -1);
}

void TForm1::CreateHelpLanguageMenu()
{
    auto *languages = new QActionGroup(this);
    miHelpPolish = languages->addAction(QStringLiteral("Pomoc po polsku"));
    miHelpPolish->setObjectName(QStringLiteral("miHelpPolish"));
    miHelpEnglish = languages->addAction(QStringLiteral("Help in English"));
    miHelpEnglish->setObjectName(QStringLiteral("miHelpEnglish"));
    for (QAction *item : {miHelpPolish, miHelpEnglish}) {
        item->setCheckable(true);
        connect(item, &QAction::triggered, this,
                [this, item] { Guarded([&] { miHelpLanguageClick(item); }); });
    }
    Memo2->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Memo2, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &Pos) { Guarded([&] { Memo2ContextPopup(Pos); }); });
}

// The view's own editing commands, then the language of the help pages.
void TForm1::Memo2ContextPopup(const QPoint &MousePos)
{
    // The view hands over a point of its viewport; the menu wants the point
    // in the document, for the link under it.
    const QPoint scrolled(Memo2->horizontalScrollBar()->value(),
                          Memo2->verticalScrollBar()->value());
    QMenu *menu = Memo2->createStandardContextMenu(MousePos + scrolled);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    (CurrentHelpLanguage() == HelpLanguage::English ? miHelpEnglish : miHelpPolish)
        ->setChecked(true);
    menu->addAction(miHelpPolish);
    menu->addAction(miHelpEnglish);
    menu->popup(Memo2->viewport()->mapToGlobal(MousePos));
}

void TForm1::miHelpLanguageClick(QObject *Sender)
{
    const HelpLanguage language =
        Sender == miHelpEnglish ? HelpLanguage::English : HelpLanguage::Polish;
    if (language == CurrentHelpLanguage())
        return;
    SetHelpLanguage(language);
    KivFormSR1->SaveRegINI(QStringLiteral("HelpLanguage"), HelpLanguageCode(language));

    // A page in the view comes again in the new language: the help page of
    // the step, zoomed as its step zooms it, or the intro page.
    if (HelpStep >= 0) {
        ShowHelpPage();
        ScaleRichEditFont(Memo2, HelpStep < 12 ? 3 : 1);
    } else if (FIntroShown) {
        ShowIntroPage();
    }
}

void TForm1::ColorizeCsvView()
{
    Memo1->BeginUpdate();
    struct EndUpdate
    {
        RichEdit *View;
        ~EndUpdate() { View->EndUpdate(); }
    } endUpdate{Memo1};

    const QStringList lines = Memo1->Lines();
    bool odd = true;
    for (int i = 0; i < lines.size(); ++i) {
        Memo1->SelectRange(Memo1->LineIndex(i), static_cast<int>(lines.at(i).size()));
        if (i == 0) {
            Memo1->SetSelectionTextColor(HeaderText);
            Memo1->SetSelectionBold(true);
            Memo1->SetSelectionBackground(HeaderBackground);
            continue;
        }
        Memo1->SetSelectionBackground(odd ? OddBackground : EvenBackground);
        const bool app = lines.at(i).contains(QLatin1String("app"));
        Memo1->SetSelectionTextColor(app ? Blue : QColor(Qt::black));
        Memo1->SetSelectionBold(app);
        odd = !odd;
    }
    // The view shows no selection while it has no focus: the cursor stays
    // on the last line, but its highlight would hide that line's colours.
    QTextCursor cursor = Memo1->textCursor();
    cursor.clearSelection();
    Memo1->setTextCursor(cursor);
}

QString TForm1::CsvViewText() const
{
    QString text;
    for (const QString &line : Memo1->Lines())
        text += line + QLatin1String("\r\n");
    return text;
}

void TForm1::Memo1DblClick(QObject *)
{
    QGuiApplication::clipboard()->setText(CsvViewText());
    QTextCursor cursor = Memo1->textCursor();
    cursor.clearSelection();
    Memo1->setTextCursor(cursor);
    Memo2->setFocus();
    ConfirmTableCopied();
}

QAction *TForm1::MakeTableAction(const QString &Name, const QString &Text,
                                 QKeySequence::StandardKey Key,
                                 void (TForm1::*Execute)(QObject *Sender))
{
    auto *action = new QAction(Text, this);
    action->setObjectName(Name);
    action->setShortcut(Key);
    connect(action, &QAction::triggered, this,
            [this, action, Execute] { Guarded([&] { (this->*Execute)(action); }); });
    return action;
}

void TForm1::CreateTableActions()
{
    // Copy's key is shown in the menu; the view itself takes it
    // (eventFilter). Save and Open work anywhere in the window.
    actCopyTable = MakeTableAction(QStringLiteral("actCopyTable"), QStringLiteral("Copy"),
                                   QKeySequence::Copy, &TForm1::actCopyTableExecute);
    actSaveTable = MakeTableAction(QStringLiteral("actSaveTable"), QStringLiteral("Save as\u2026"),
                                   QKeySequence::Save, &TForm1::actSaveTableExecute);
    actOpenTable = MakeTableAction(QStringLiteral("actOpenTable"), QStringLiteral("Open\u2026"),
                                   QKeySequence::Open, &TForm1::actOpenTableExecute);
    addActions({actSaveTable, actOpenTable});

    Memo1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Memo1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &Pos) { Guarded([&] { Memo1ContextPopup(Pos); }); });
}

void TForm1::AcceptFileDrops()
{
    // A file dropped anywhere on the window opens; the views and edits,
    // which take dropped text themselves, leave dropped files to the window.
    setAcceptDrops(true);
    for (QWidget *child : findChildren<QWidget *>()) {
        if (child->acceptDrops())
            child->installEventFilter(this);
    }
    Memo1->viewport()->installEventFilter(this);
    Memo2->viewport()->installEventFilter(this);
}

bool TForm1::FileDragEvent(QEvent *Event)
{
    switch (Event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *drag = static_cast<QDragMoveEvent *>(Event);
        if (!drag->mimeData()->hasUrls())
            return false;
        if (DraggedFile(drag->mimeData()).isEmpty())
            drag->ignore();
        else
            drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(Event);
        if (!drop->mimeData()->hasUrls())
            return false;
        const QString file = DraggedFile(drop->mimeData());
        if (file.isEmpty()) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        // After the drop has ended: the box Open may show would hold the
        // program the file came from.
        QMetaObject::invokeMethod(
            this, [this, file] { Guarded([&] { OpenTableFile(file); }); }, Qt::QueuedConnection);
        return true;
    }
    default:
        return false;
    }
}

void TForm1::dragEnterEvent(QDragEnterEvent *Event)
{
    if (!FileDragEvent(Event))
        TForm::dragEnterEvent(Event);
}

void TForm1::dragMoveEvent(QDragMoveEvent *Event)
{
    if (!FileDragEvent(Event))
        TForm::dragMoveEvent(Event);
}

void TForm1::dropEvent(QDropEvent *Event)
{
    if (!FileDragEvent(Event))
        TForm::dropEvent(Event);
}

void TForm1::Memo1ContextPopup(const QPoint &MousePos)
{
    // The table's commands first, then the view's own editing commands; its
    // own Copy takes only a selection, so ours stands in its place.
    const std::unique_ptr<QMenu> menu(Memo1->createStandardContextMenu(MousePos));
    menu->setObjectName(QStringLiteral("Memo1Menu"));
    for (QAction *action : menu->actions()) {
        if (action->objectName() == QLatin1String("edit-copy"))
            menu->removeAction(action);
    }
    QAction *first = menu->actions().value(0);
    menu->insertActions(first, {actCopyTable, actSaveTable, actOpenTable});
    menu->insertSeparator(first);
    menu->exec(Memo1->viewport()->mapToGlobal(MousePos));
}

void TForm1::actCopyTableExecute(QObject *)
{
    if (Memo1->textCursor().hasSelection()) {
        Memo1->copy();
        return;
    }
    QGuiApplication::clipboard()->setText(CsvViewText());
    ConfirmTableCopied();
}

void TForm1::actSaveTableExecute(QObject *)
{
    if (!FTableCreated) {
        ShowMessageBox(QStringLiteral("There is no partition table to save yet: press Create "
                                      "first."),
                       QStringLiteral(" INFORMACJA"), 0x40);
        return;
    }
    QString fileType;
    const QString path = GetSaveFileName(
        this, QStringLiteral("Save partition table"), QDir(TableFolder()).filePath(CsvFileName),
        QStringList{CsvFileType, BinaryFileType, AnyFileType}.join(";;"),
        {CsvFileName, BinaryFileName}, &fileType);
    if (path.isEmpty())
        return;
    // The file holds what the copy would give: as a partitions.csv with its
    // line ends, or as the binary table the build would make of it.
    const QStringList lines = Memo1->Lines();
    if (SavesAsBinary(path, fileType == BinaryFileType)) {
        QByteArray binary;
        try {
            binary = PartitionBinaryOfLines(lines, qint64{FlashSizeMB(cbxFlashSize->currentIndex())}
                                                       << 20);
        } catch (const PartitionError &Error) {
            throw PartitionError(
                QStringLiteral("The partition table was not saved to %1: %2")
                    .arg(QDir::toNativeSeparators(path), QString::fromUtf8(Error.what())));
        }
        WritePartitionFileBytes(path, binary);
        KivFormSR1->SaveRegINI(LastFolderSetting, QFileInfo(path).absolutePath());
        ShowAfterReport(
            {{QStringLiteral("Saved as a binary table; flash it at 0x8000 with:"), {}, false},
             {FlashCommandText(path), {}, false}});
        return;
    }
    const QString text = PartitionFileText(lines);
    WritePartitionFile(path, text);
    KivFormSR1->SaveRegINI(LastFolderSetting, QFileInfo(path).absolutePath());
    // What the build of a project in that folder will make of the file.
    QList<PartitionCsvEntry> table;
    QList<ConsoleText> unread;
    try {
        table = ReadPartitionCsv(text.toUtf8());
    } catch (const PartitionError &Error) {
        unread.append({QStringLiteral("Project: the saved table is not one ESP-IDF reads (%1), "
                                      "so the project's settings go unjudged.")
                           .arg(QString::fromUtf8(Error.what())),
                       LightYellow, true});
    }
    const ProjectVerdict verdict = JudgeProject(path, table);
    if (verdict.project != ProjectVerdict::Kind::None && !unread.isEmpty())
        ShowAfterReport(unread);
    else
        ShowProjectVerdict(verdict, {});
}

QString TForm1::TableFolder()
{
    const QString folder = KivFormSR1->ReadRegINI(LastFolderSetting, QString());
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

void TForm1::actOpenTableExecute(QObject *)
{
    const QString path =
        GetOpenFileName(this, QStringLiteral("Open partition table"), TableFolder(),
                        QStringLiteral("Partition tables (*.csv *.bin);;") + AnyFileType);
    if (!path.isEmpty())
        OpenTableFile(path);
}

void TForm1::OpenTableFile(const QString &Path)
{
    KivFormSR1->SaveRegINI(LastFolderSetting, QFileInfo(Path).absolutePath());

    const QByteArray bytes = ReadPartitionFile(Path);
    QList<PartitionCsvEntry> entries;
    try {
        entries = ReadPartitionTable(bytes);
    } catch (const PartitionError &Error) {
        throw PartitionError(QDir::toNativeSeparators(Path) + QLatin1String(": ") +
                             QString::fromUtf8(Error.what()));
    }
    // A partitions.csv in a project: the project's flash size counts, and
    // what its build makes of the file follows the report.
    // A binary table tells its entries by number.
    const bool binary = IsPartitionBinary(bytes);
    ProjectVerdict verdict;
    if (!binary)
        verdict = JudgeProject(Path, entries);
    std::optional<int> projectFlashMB;
    if (verdict.project == ProjectVerdict::Kind::EspIdf && verdict.flashBytes)
        projectFlashMB = static_cast<int>(*verdict.flashBytes >> 20);
    const TableOpening opening =
        PlanTableOpening(entries, cbxFlashSize->currentIndex(), projectFlashMB,
                         binary ? QStringLiteral("entry") : QStringLiteral("line"));
    const QString question = TableOpeningQuestion(QFileInfo(Path).fileName(), opening);
    if (!question.isEmpty() && ShowMessageBox(question, QStringLiteral("Open partition table"),
                                              0x24, TableOpeningDetails(opening)) != 6)
        return;
    FillGrid(opening.Import.Rows);
    cbxFlashSize->setCurrentIndex(opening.FlashSizeIndex);
    Button4Click(Button4);
    if (verdict.project != ProjectVerdict::Kind::None)
        ShowProjectVerdict(verdict, {});
}

void TForm1::FillGrid(const std::array<PartitionRow, 8> &Rows)
{
    // Each row keeps the size it is given: an app size set here is not
    // copied to the other app rows.
    FUpdating = true;
    struct Reset
    {
        bool &Flag;
        ~Reset() { Flag = false; }
    } reset{FUpdating};

    for (int i = 0; i < 8; ++i) {
        const PartitionRow &row = Rows[i];
        cbxPart[i]->setChecked(row.Enabled);
        edPName[i]->setText(row.Name);
        cbxType[i]->setCurrentIndex(cbxType[i]->findText(row.PartType));
        cbxSubType[i]->setCurrentIndex(-1);
        cbxSubType[i]->setEditText(row.SubType);
        edFlashSize[i]->setText(row.SizeText);
        cbxMBKB[i]->setCurrentIndex(std::max(0, cbxMBKB[i]->findText(row.UnitText)));
    }
}

void TForm1::edFlashSize1Change(QObject *Sender)
{
    auto *edit = qobject_cast<QLineEdit *>(Sender);
    if (!edit)
        return;
    bool ok = false;
    const int n = edit->objectName().mid(11).toInt(&ok);
    if (!ok)
        return;
    auto *type = findChild<QComboBox *>(QStringLiteral("cbxType%1").arg(n));
    auto *unit = findChild<QComboBox *>(QStringLiteral("cbxMBKB%1").arg(n));
    if (!type || !unit)
        return;
    if (type->currentText() == QLatin1String("app") && !FUpdating)
        SyncAppPartitionSizes(edit->objectName(), edit->text(), unit->currentIndex());
}

void TForm1::SyncAppPartitionSizes(const QString &SourceName, const QString &SizeText,
                                   int UnitIndex)
{
    if (FUpdating)
        return;
    FUpdating = true;
    struct Reset
    {
        bool &Flag;
        ~Reset() { Flag = false; }
    } reset{FUpdating};

    for (int i = 1; i <= 8; ++i) {
        auto *type = findChild<QComboBox *>(QStringLiteral("cbxType%1").arg(i));
        auto *size = findChild<QLineEdit *>(QStringLiteral("edFlashSize%1").arg(i));
        auto *enabled = findChild<QCheckBox *>(QStringLiteral("cbxPart%1").arg(i));
        auto *unit = findChild<QComboBox *>(QStringLiteral("cbxMBKB%1").arg(i));
        if (!type || !size || !enabled || !unit)
            continue;
        if (type->currentText() == QLatin1String("app") && size->objectName() != SourceName &&
            enabled->isChecked()) {
            size->setText(SizeText);
            unit->setCurrentIndex(UnitIndex);
        }
    }
}

bool TForm1::event(QEvent *Event)
{
    if (Event->type() == WM_UPDATE_RESULT) {
        Guarded([&] { WMUpdateResult(static_cast<UpdateResultEvent *>(Event)); });
        return true;
    }
    return TForm::event(Event);
}

void TForm1::WMUpdateResult(UpdateResultEvent *Message)
{
    if (UpdateMessageHandled)
        return;
    UpdateMessageHandled = true;
    UpdateAvailable = Message->UpdateAvailable();
    NewVersionText = Message->NewVersionText();
    ShowUpdateStatus();
}

void TForm1::ShowUpdateStatus()
{
    if (UpdateStatusShown)
        return;
    UpdateStatusShown = true;

    TStatusPanel panel = StatusBar1->Panel(1);
    if (UpdateAvailable) {
        panel.Style = psHTML;
        // The version text comes from the server: it shows as it is.
        panel.Text =
            QStringLiteral("<FONT size=\"14\" face=\"Consolas\" color=\"#ff0044\"><B><blink>"
                           "Click && get update: ver.") +
            NewVersionText.toHtmlEscaped() + QStringLiteral("</blink></B></font>");
        panel.Appearance = psDark;
        panel.Button = true;
    } else {
        QString text = QStringLiteral("It's current ver. of Kiv ESP32 Partition generator ") +
                       GetAppVersionText();
        if (NewVersionText.isEmpty())
            text += QStringLiteral(" (web check error)");
        panel.Text = text;
    }
    StatusBar1->SetPanel(1, panel);
}

void TForm1::StatusBar1PanelClick(QObject *, int PanelIndex)
{
    if (PanelIndex != 1)
        return;
    // Made when first needed: most runs never open it.
    if (!WebUpdateWizard1) {
        WebUpdateWizard1 = new WebUpdateWizard(this);
        WebUpdateWizard1->setObjectName(QStringLiteral("WebUpdateWizard1"));
        WebUpdateWizard1->SetWebUpdate(WebUpdate1);
        WebUpdateWizard1->SetAutoStart(true);
    }
    WebUpdateWizard1->Execute(true);
}

void TForm1::WebUpdate1AppRestart(QObject *, bool &Allow)
{
    Allow = true;
}

void TForm1::Timer1Timer(QObject *)
{
    Timer1->stop();
    ShowAdvert();
}

void TForm1::ShowAdvert()
{
    const bool shift = QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier;
    WebPicture *picture = frm_reklama ? frm_reklama->WebImage1->Picture() : nullptr;
    if (!picture || picture->Busy() || shift) {
        if (shift)
            Memo2->clear();
        return;
    }
    picture->LoadFromURL(AdvertPictureUrl);

    // Over the CSV view: positions as the layout gives them, inside the
    // panels' borders.
    const QPoint memo1 = Memo1->pos() - Panel2->contentsRect().topLeft();
    frm_reklama->move(Left() + Panel2->x() + memo1.x() + 10, Top() + Panel2->y() + memo1.y() + 25);
}

void TForm1::lbKalvoroWebClick(QObject *)
{
    const QString address = QLatin1String(AdvertConfig::WebUrl);
    if (!QDesktopServices::openUrl(QUrl(address)))
        ShowMessageBox(QStringLiteral("No web browser could be started. The address is:\n\n") +
                           address,
                       QStringLiteral(" INFORMACJA"), 0x40);
}

void TForm1::lbKalvoroWebMouseEnter(QObject *)
{
    QFont font = lbKalvoroWeb->font();
    font.setBold(true);
    font.setUnderline(true);
    lbKalvoroWeb->setFont(font);
    lbKalvoroWeb->move(lbKalvoroWeb->x() - 5, lbKalvoroWeb->y());
    SetBackground(lbKalvoroWeb, QPalette::WindowText, Blue);
}

void TForm1::lbKalvoroWebMouseLeave(QObject *)
{
    QFont font = lbKalvoroWeb->font();
    font.setBold(false);
    font.setUnderline(false);
    lbKalvoroWeb->setFont(font);
    lbKalvoroWeb->move(lbKalvoroWeb->x() + 5, lbKalvoroWeb->y());
    SetBackground(lbKalvoroWeb, QPalette::WindowText, Grey);
}

void TForm1::keyPressEvent(QKeyEvent *Event)
{
    // Enter that no control took, as from a name or size edit, runs Create.
    if ((Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) &&
        Event->modifiers() == Qt::NoModifier && Button4->isEnabled()) {
        Guarded([this] { Button4Click(Button4); });
        return;
    }
    TForm::keyPressEvent(Event);
}

bool TForm1::eventFilter(QObject *Watched, QEvent *Event)
{
    if (Watched != this && FileDragEvent(Event))
        return true;
    if (Event->type() == QEvent::Expose && Watched == windowHandle()) {
        // The frame is known from the first exposure on.
        const bool handled = TForm::eventFilter(Watched, Event);
        UpdateMinimumSize();
        return handled;
    }
    if (Watched == lbKalvoroWeb) {
        switch (Event->type()) {
        case QEvent::Enter:
            Guarded([this] { lbKalvoroWebMouseEnter(lbKalvoroWeb); });
            break;
        case QEvent::Leave:
            Guarded([this] { lbKalvoroWebMouseLeave(lbKalvoroWeb); });
            break;
        case QEvent::MouseButtonRelease: {
            const auto *mouse = static_cast<QMouseEvent *>(Event);
            if (mouse->button() == Qt::LeftButton &&
                lbKalvoroWeb->rect().contains(mouse->position().toPoint()))
                Guarded([this] { lbKalvoroWebClick(lbKalvoroWeb); });
            break;
        }
        default:
            break;
        }
    }
    if (Watched == Memo2->viewport() && Event->type() == QEvent::Paint && !FConsolePainted) {
        FConsolePainted = true;
        // Queued: the rest of the window is painted first.
        QTimer::singleShot(0, this, [] { OpenUpdateCheckGate(); });
    }
    if (Watched == Memo1 && Event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(Event)->matches(QKeySequence::Copy)) {
        Guarded([this] { actCopyTableExecute(Memo1); });
        return true;
    }
    if (Watched == Memo1->viewport() && Event->type() == QEvent::MouseButtonDblClick) {
        // The view selects the word first; the copy runs after that.
        QMetaObject::invokeMethod(
            this, [this] { Guarded([this] { Memo1DblClick(Memo1); }); }, Qt::QueuedConnection);
    }
    return TForm::eventFilter(Watched, Event);
}

// The smallest outer size is fixed; the client share of it depends on the
// frame, which the window system tells only once the window is on screen.
void TForm1::UpdateMinimumSize()
{
    const QSize frame = FrameExtra();
    const QSize minimum(MinimumOuterWidth - frame.width(), MinimumOuterHeight - frame.height());
    const QSize previous = minimumSize();
    if (previous == minimum)
        return;
    // A side held at the smallest size stays there as the frame turns out
    // other than estimated.
    QSize size = this->size();
    if (size.width() == previous.width())
        size.setWidth(minimum.width());
    if (size.height() == previous.height())
        size.setHeight(minimum.height());
    setMinimumSize(minimum);
    if (size != this->size() && windowState() == Qt::WindowNoState)
        resize(size.expandedTo(minimum));
}

void TForm1::showEvent(QShowEvent *Event)
{
    TForm::showEvent(Event);
    UpdateMinimumSize();
}

// The smallest size follows the frame before the form corrects its size
// for the frame.
void TForm1::moveEvent(QMoveEvent *Event)
{
    UpdateMinimumSize();
    TForm::moveEvent(Event);
}

void TForm1::resizeEvent(QResizeEvent *Event)
{
    if (isVisible())
        UpdateMinimumSize();
    TForm::resizeEvent(Event);
    const int dx = width() - DesignedClientWidth;
    const int dy = height() - DesignedClientHeight;
    Panel3->setGeometry(0, 0, width(), 76);
    Image3->move(830 + dx, 0);
    Panel4->setGeometry(0, 76, width(), 1);
    Panel1->setGeometry(408, 277, 491 + dx, 273 + dy);
    StatusBar1->setGeometry(0, height() - 25, width(), 25);
}
