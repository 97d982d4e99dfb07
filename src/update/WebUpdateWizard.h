#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTextBrowser;
class WebUpdate;

// The update wizard: a modal dialog that checks for a new version with its
// WebUpdate component, shows the result, downloads the new version with a
// progress bar, installs it and restarts the program.
class WebUpdateWizard : public QDialog
{
    Q_OBJECT

public:
    enum TPage
    {
        wpStart,
        wpChecking,
        wpResult,
        wpDownload,
        wpInstall,
        wpFinish
    };

    explicit WebUpdateWizard(QWidget *Parent = nullptr);

    // The component that checks and installs; not owned.
    WebUpdate *GetWebUpdate() const { return FWebUpdate; }
    void SetWebUpdate(WebUpdate *Value);

    // When on, the check starts as soon as the wizard opens, at every opening.
    bool AutoStart() const { return FAutoStart; }
    void SetAutoStart(bool Value) { FAutoStart = Value; }

    // Shows the wizard modally and returns when the user closes it. With
    // InitPath the current directory is first set to the executable's folder.
    void Execute(bool InitPath);

    TPage CurrentPage() const;
    // The main text of the page shown.
    QString MessageText() const;

    // The billboard picture beside the pages, 116 x 201 pixels.
    static QPixmap Billboard();

public slots:
    // Checks for a new version (the Start button).
    void Start();
    // Downloads, installs and restarts (the Next button on the result page).
    void DownloadAndInstall();

    void reject() override;

protected:
    void showEvent(QShowEvent *Event) override;

private:
    void RestartFinished(const QString &Failure);
    void ShowStartPage();
    void ShowPage(TPage Page, const QString &Title, const QString &Message);
    void ShowFailure(const QString &Reason);
    void SetButtons(bool Start, bool Next, bool Cancel, bool Close);

    WebUpdate *FWebUpdate = nullptr;
    bool FAutoStart = false;
    bool FBusy = false;
    bool FRestarting = false; // the new version is being started and watched

    QStackedWidget *FPages;
    QLabel *FTitle[wpFinish + 1];
    QLabel *FMessage[wpFinish + 1];
    QTextBrowser *tbNotes;
    QLabel *lbDownloadLink;
    QProgressBar *pbDownload;
    QPushButton *btnStart;
    QPushButton *btnNext;
    QPushButton *btnCancel;
    QPushButton *btnClose;
};
