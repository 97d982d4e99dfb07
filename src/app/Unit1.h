#pragma once

#include "Form.h"
#include "PartitionTable.h"
#include "ProjectCheck.h"
#include "UpdateCheck.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QKeySequence>
#include <QStringList>
#include <array>
#include <future>
#include <optional>

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QAction;
class QLineEdit;
class QPushButton;
class QTimer;
class GlowButton;
class OfficeStatusBar;
class RichEdit;
class TKivFormSR;
class WebUpdate;
class WebUpdateWizard;

// The generated partition table, one line per entry; created at start-up,
// filled by Create, freed when the window is destroyed.
extern QStringList *PartitionLines;
// The help page shown in the console view, -1 for none.
extern int HelpStep;
// What the background update check found: a newer release, and the version
// text of the release that the update server names.
extern bool UpdateAvailable;
extern QString NewVersionText;
// Once-flags: the check's result has been handled and shown.
extern bool UpdateMessageHandled;
extern bool UpdateStatusShown;
// Where and how the background check asks; the window starts it with these.
extern UpdateCheckSettings UpdateCheckConfig;

// The main window: the flash size list, the partition grid, Create, the CSV
// view, the console view with its help step bar, the banner and the status
// bar.
class TForm1 : public TForm
{
    Q_OBJECT

public:
    explicit TForm1(QWidget *Parent = nullptr);
    ~TForm1() override;

    // Banner
    QFrame *Panel3;
    QLabel *Image3;
    QLabel *Image1;
    QLabel *Image2;
    QLabel *Image5;
    QLabel *lbKalvoroWeb;
    QFrame *Panel4;

    // Partition group
    QGroupBox *GroupBox7;
    QLabel *Label1;
    QComboBox *cbxFlashSize;
    QCheckBox *cbxDalton;
    QLabel *Label2;
    QLabel *Label3;
    QLabel *Label4;
    QLabel *Label5;
    QLabel *Label6;
    std::array<QCheckBox *, 8> cbxPart;
    std::array<QLineEdit *, 8> edPName;
    std::array<QComboBox *, 8> cbxType;
    std::array<QComboBox *, 8> cbxSubType;
    std::array<QLineEdit *, 8> edFlashSize;
    std::array<QComboBox *, 8> cbxMBKB;
    GlowButton *Button4;

    // CSV view
    QFrame *Panel2;
    QLabel *Label7;
    QLabel *Label8;
    RichEdit *Memo1;
    // The CSV view's commands, in its context menu: copy the selection or
    // the whole table, save the table to a file (Ctrl+S in the window), open
    // a table file into the grid (Ctrl+O).
    QAction *actCopyTable;
    QAction *actSaveTable;
    QAction *actOpenTable;

    // Console view
    QFrame *Panel1;
    RichEdit *Memo2;
    // The language of the help pages, offered in the console view's context
    // menu; one of them is checked.
    QAction *miHelpPolish;
    QAction *miHelpEnglish;

    // Help step bar
    GlowButton *btnPrev;
    GlowButton *btnNext;
    QLabel *Label9;
    QPushButton *Button2;
    QPushButton *Button1;

    OfficeStatusBar *StatusBar1;

    // Fires once, 2500 ms after the window was created, to fetch the advert.
    QTimer *Timer1;
    // Where the advert picture is fetched from.
    QString AdvertPictureUrl;

    // Keeps the window's position and size from one run to the next.
    TKivFormSR *KivFormSR1;
    // The update component and its wizard, opened from status panel 1.
    WebUpdate *WebUpdate1;
    WebUpdateWizard *WebUpdateWizard1 = nullptr;

    // Whether a size synchronisation is writing into the grid.
    bool FUpdating = false;
    // Whether a Create has put a table into the CSV view.
    bool FTableCreated = false;

    void FormCreate(QObject *Sender);
    void FormDestroy(QObject *Sender);
    void Button4Click(QObject *Sender);
    void ColorizeCsvView();
    void Memo1DblClick(QObject *Sender);
    void Memo1ContextPopup(const QPoint &MousePos);
    void actCopyTableExecute(QObject *Sender);
    void actSaveTableExecute(QObject *Sender);
    void actOpenTableExecute(QObject *Sender);
    // Opens a table file into the grid as Open… does: what the grid cannot
    // hold is listed first and the user chooses whether to go on; then the
    // grid and the flash size take the table and Create runs.
    void OpenTableFile(const QString &Path);
    void edFlashSize1Change(QObject *Sender);
    void SyncAppPartitionSizes(const QString &SourceName, const QString &SizeText, int UnitIndex);

    // Help viewer
    void btnNextClick(QObject *Sender);
    void btnPrevClick(QObject *Sender);
    void Button1Click(QObject *Sender);
    void Button2Click(QObject *Sender);
    void Memo2ContextPopup(const QPoint &MousePos);
    void miHelpLanguageClick(QObject *Sender);

    // Advert and web link
    void Timer1Timer(QObject *Sender);
    void lbKalvoroWebClick(QObject *Sender);
    void lbKalvoroWebMouseEnter(QObject *Sender);
    void lbKalvoroWebMouseLeave(QObject *Sender);

    // Update check
    void WMUpdateResult(UpdateResultEvent *Message);
    void StatusBar1PanelClick(QObject *Sender, int PanelIndex);
    void WebUpdate1AppRestart(QObject *Sender, bool &Allow);

    // A line of text below the report in the console view: broken to the
    // map's width or whole, in its colour or the report's plain one.
    struct ConsoleText
    {
        QString Text;
        std::optional<QColor> Color;
        bool Wrap;
    };
    // Adds lines below the report of the last Create, in place of those an
    // earlier Save added; where the console shows a page instead, they stand
    // alone on black, as a report does.
    void ShowAfterReport(const QList<ConsoleText> &Texts);
    // Texts, then one line per finding of a project's verdict.
    void ShowProjectVerdict(const ProjectVerdict &Verdict, QList<ConsoleText> Texts);

    // Background of the console view and its frame panel.
    void SetConsoleBackground(const QColor &Color);

protected:
    bool event(QEvent *Event) override;
    void keyPressEvent(QKeyEvent *Event) override;
    void dragEnterEvent(QDragEnterEvent *Event) override;
    void dragMoveEvent(QDragMoveEvent *Event) override;
    void dropEvent(QDropEvent *Event) override;
    void resizeEvent(QResizeEvent *Event) override;
    void showEvent(QShowEvent *Event) override;
    void moveEvent(QMoveEvent *Event) override;
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    void CreateBanner();
    void CreatePartitionGroup();
    void CreateViews();
    void CreateHelpBar();
    void CreateHelpLanguageMenu();
    void CreateStatusBar();
    void SetTabOrder();
    void CreateTableActions();
    void AcceptFileDrops();
    // Handles a drag of files over the window or any of its controls: one
    // local file is taken and opened, anything else with addresses is
    // refused. False for a drag without addresses, which the control takes
    // as its own.
    bool FileDragEvent(QEvent *Event);
    QAction *MakeTableAction(const QString &Name, const QString &Text,
                             QKeySequence::StandardKey Key,
                             void (TForm1::*Execute)(QObject *Sender));
    // The folder the file dialogs start in: the one used last, else home.
    QString TableFolder();
    void FillGrid(const std::array<PartitionRow, 8> &Rows);
    // The CSV view's text as the copy takes it: its lines, each followed by
    // CR LF.
    QString CsvViewText() const;
    void ResetHelpStep();
    void ShowHelpPage();
    void ShowIntroPage();
    void ShowAdvert();
    void ShowUpdateStatus();
    void ShowHelpStepLabel();
    void UpdateMinimumSize();

    // Where the lines after the last Create's report begin in the console
    // view; -1 when the view shows something else.
    int FReportEnd = -1;
    // That report is in the colour-blind view's plain white.
    bool FReportPlain = false;
    // The console view has been painted once: the update check may ask.
    bool FConsolePainted = false;
    // The view still shows the intro page, unchanged since it was put there.
    bool FIntroShown = false;
    // The intro page's pictures, decoded on a worker thread while the window
    // is built; FormCreate pastes the page with them.
    std::future<QHash<QString, QImage>> FIntroPictures;
};

extern TForm1 *Form1;

// Creates the advert window, hidden, as a window of Form: it clears Form's
// console view when its picture has arrived.
void CreateAdvertWindow(TForm1 *Form);
